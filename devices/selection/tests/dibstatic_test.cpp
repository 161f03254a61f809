/*
 * Checks how a bitmap is placed in a picture control, first as plain geometry and then on real
 * pixels. The drawing test saves a good and a broken file to a temporary folder, loads them into
 * the same view and grabs it after each load. The order matters, since a failing load must also
 * remove the picture left by the good one.
 */
#include "selection/ui/dibstatic.h"

#include "platform/msgbox.h"
#include "sel_test_util.h"
#include "selection/blocks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wrex;

TEST(DibStaticTest, FittingGeometry) {
    struct Case {
        int w, h;
        sel::Rect want;
    } cases[] = {
        {50, 40, {25, 30, 75, 70}},   // smaller both ways: own size, centred
        {200, 100, {0, 25, 100, 75}}, // scaled to the width
        {100, 50, {0, 25, 100, 75}},  // not smaller: scaled (here 1:1)
        {50, 200, {37, 0, 62, 100}},  // scaled to the height
        {100, 100, {0, 0, 100, 100}},
    };
    // For 50x200 the height sets the scale, 100 / 200, so the width becomes 25 and the left edge
    // 37.5 is cut to 37.
    const sel::Rect frame{0, 0, 100, 100};
    for (const Case& c : cases) EXPECT_EQ(sel::FitBitmap(c.w, c.h, frame), c.want) << c.w << "x" << c.h;
}

namespace {

// Pure blue has an HSL lightness of 127, so a bitmap that is still showing does not pass for the
// black cross.
bool IsBlack(const QImage& img, QPoint p) { return img.pixelColor(p).lightness() < 60; }

} // namespace

TEST(DibStaticTest, LoadsAndDrawsOrShowsTheCross) {
    TestApp();
    tdx::MessageBoxRecorder rec;
    QTemporaryDir dir;
    QImage bmp(50, 40, QImage::Format_RGB888);
    bmp.fill(Qt::blue);
    const QString good = dir.filePath("modul.bmp");
    ASSERT_TRUE(bmp.save(good, "BMP"));
    const QString bad = dir.filePath("kaputt.bmp");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BM this is no bitmap");
    }
    CDibStatic view;
    view.resize(102, 102);
    EXPECT_TRUE(view.RealizePalette(FALSE)); // no bitmap yet
    ASSERT_TRUE(view.LoadFile(good));
    EXPECT_FALSE(view.RealizePalette(FALSE));
    // The 102 pixel view leaves 100 by 100 inside a one pixel edge: 1 + (100 - 50) / 2 = 26 and 1
    // + (100 - 40) / 2 = 31.
    EXPECT_EQ(view.BitmapRect(), QRect(26, 31, 50, 40));
    QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 50), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::white));
    Screenshot(&view, "cdibstatic_bitmap");

    for (const QString& path : {dir.filePath("fehlt.bmp"), bad}) {
        EXPECT_FALSE(view.LoadFile(path)) << path.toStdString();
        EXPECT_FALSE(view.HasBitmap());
        shot = view.grab().toImage();
        EXPECT_TRUE(IsBlack(shot, QPoint(51, 51))); // the cross
        EXPECT_TRUE(IsBlack(shot, QPoint(10, 10)));
        EXPECT_FALSE(IsBlack(shot, QPoint(10, 51)));
    }
    Screenshot(&view, "cdibstatic_cross");
}
