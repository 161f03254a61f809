// Renders one dialog with every control of the library's dialogs to
// <build>/screenshots/wrex_qz1/gallery.png.
#include "selection/ui/gallery.h"

#include "sel_test_util.h"

#include <gtest/gtest.h>

TEST(GalleryTest, RendersEveryControl) {
    TestApp();
    sel::CGalleryDialog dlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(ShowActive(&dlg));
    Flush();
    // Every control kept its place in the template order.
    EXPECT_GE(win::ChildrenInOrder(&dlg).size(), 34u);
    const QString path = Screenshot(&dlg, "gallery");
    const QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), dlg.size() * dlg.devicePixelRatio());
}
