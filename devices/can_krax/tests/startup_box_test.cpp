// The start-up's box about the localisation module in a program that shows
// boxes on its screen, met by the first selection export of the process: it is
// answered before the dialog opens, and the dialog leaves no window behind.
#include "../../wrex_qz1/tests/test_env.h"
#include "select_export_support.h"

#include <platform/msgbox_qt.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CpuStartupBox, TheFirstSelectionAnswersItBeforeItsDialogAndLeavesNoWindowBehind) {
    seltest::ExportTestApp();
    wrextest::ProgEnv env;
    env.SetMachine("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
    seltest::StagedPlugin plugin("CAN_KRAX");
    ASSERT_TRUE(plugin.Loaded()) << ::dlerror();
    tdx::QtMessageBoxHandler onScreen;
    seltest::BoxAnswerer boxes;
    size_t boxesBeforeTheDialog = 0;
    seltest::WhenDialogOpens([&](QDialog* dialog) {
        boxesBeforeTheDialog = boxes.texts.size();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    char node[20] = "M3", para[256] = "";
    EXPECT_EQ(plugin.Device()(nullptr, 0, node, int(sizeof node), para, int(sizeof para)), 2);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("CAN_KRAX.ENG"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(boxesBeforeTheDialog, 1u);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " \"" << w->windowTitle().toStdString()
                                     << "\" stayed open";
}

} // namespace
