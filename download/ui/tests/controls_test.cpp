// The small window classes: gradient stripes, the wait object's bar, the
// file-name edit's browse start and drops, the help text.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "download/ui/controls.h"
#include "ui_test_util.h"

namespace {

using dlui::CFileNameEdit;
using dlui::CGradientLabel;
using dlui::CStatusBar;
using dlui::CStatusProgress;

// Paints, clicks and drops onto the small controls and compares what comes back with worked
// values. Static helpers such as StripeColor, BarRect and QtFilter are checked with plain numbers,
// while grabbed images and live widgets show what the controls themselves do. The palette, the
// main status bar and the browse runner are shared by the whole program, so a test that replaces
// one restores or clears it at its end; ButtonFace does this for the palette in its destructor.
QColor Pixel(const QImage& img, int x) { return img.pixelColor(x, img.height() / 2); }

struct ButtonFace {
    // Copies the palette before changing it, so the destructor puts back exactly what it found,
    // also when a failed ASSERT leaves the test early.
    explicit ButtonFace(QColor c) : saved(QApplication::palette()) {
        QPalette p = saved;
        p.setColor(QPalette::Button, c);
        QApplication::setPalette(p);
    }
    ~ButtonFace() { QApplication::setPalette(saved); }
    QPalette saved;
};

TEST(GradientLabel, StripesFollowTheWidthAndReachTheRightEdge) {
    dltest::App();
    ButtonFace face(QColor(240, 240, 240));
    // At most 60 stripes of whole pixels: width 300 gives 60 of 5, while 123 gives 60 of 2 with 3
    // pixels left over. Below 60 pixels there is one stripe per pixel.
    struct Case {
        int width, stripes, stripeWidth;
    } cases[] = {{30, 30, 1}, {300, 60, 5}, {123, 60, 2}, {59, 59, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CGradientLabel label;
        label.resize(c.width, 16);
        const QImage img = label.grab().toImage();
        ASSERT_EQ(img.width(), c.width);
        for (int k = 0; k < c.stripes; ++k) {
            const QColor want = win::ToQColor(CGradientLabel::StripeColor(k, c.stripes));
            // The last stripe takes the leftover pixels: at width 123 stripe 59 runs from 118 to
            // 122, while stripe 58 covers just 116 and 117.
            const int last = k == c.stripes - 1 ? c.width - 1 : (k + 1) * c.stripeWidth - 1;
            EXPECT_EQ(Pixel(img, k * c.stripeWidth), want) << "stripe " << k;
            EXPECT_EQ(Pixel(img, last), want) << "stripe " << k;
        }
        // The first stripe is the start colour; the last one stays one step short of the end colour.
        EXPECT_EQ(Pixel(img, 0), QColor(151, 142, 123));
        const QColor end = Pixel(img, c.width - 1);
        EXPECT_LT(end.red(), 212);
        // Red climbs by 61, from 151 to 212, so the last stripe may lie one step and one rounding
        // below the end: at least 210 for 60 stripes, 209 for 30.
        EXPECT_GE(end.red(), 212 - 61 / c.stripes - 1);
    }
}

TEST(GradientLabel, TheEndColourDependsOnTheButtonFace) {
    dltest::App();
    {
        ButtonFace face(QColor(192, 192, 192));
        EXPECT_EQ(CGradientLabel::EndColor(), win::RGB(192, 192, 192));
        // 1/256 steps: stripe 30 of 60 lies halfway, rounded down per channel.
        EXPECT_EQ(CGradientLabel::StripeColor(30, 60), win::RGB(171, 166, 157));
    }
    // The inner guard has already restored the palette at the end of its block, so this one saves
    // the original palette and not the 192 grey.
    ButtonFace face(QColor(200, 200, 200));
    EXPECT_EQ(CGradientLabel::EndColor(), win::RGB(212, 208, 200));
    EXPECT_EQ(CGradientLabel::StripeColor(0, 60), win::RGB(151, 142, 123));
    // The expected values fit a step per channel cut to 1/256: red 61 * 256 / 60 = 260, then 59 *
    // 260 / 256 = 59, and 151 + 59 = 210.
    EXPECT_EQ(CGradientLabel::StripeColor(59, 60), win::RGB(210, 206, 198));
}

TEST(StatusProgress, TheBarSitsBehindTheTextWithinThePart) {
    // The bar starts 2 pixels after the text and keeps 1 pixel free above and below. For the 250
    // wide part right() is 249, so 249 - 102 leaves 147; for the 80 wide part the start is pulled
    // back to right() = 79 and the width becomes 0.
    struct Case {
        QRect part;
        int textWidth;
        QRect bar;
    } cases[] = {
        {QRect(0, 2, 600, 20), 100, QRect(102, 3, 300, 18)}, // room for all 300 pixels
        {QRect(0, 2, 250, 20), 100, QRect(102, 3, 147, 18)}, // the end limited to right - 1
        {QRect(0, 2, 80, 20), 100, QRect(79, 3, 0, 18)},     // narrower than the text: collapsed
        {QRect(10, 0, 50, 10), 0, QRect(12, 1, 47, 8)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStatusProgress::BarRect(c.part, c.textWidth), c.bar) << c.part.width() << " " << c.textWidth;
    }
}

TEST(StatusProgress, ShowsItsTextAndBarAndEndsWithTheRememberedText) {
    dltest::App();
    CStatusBar bar;
    bar.resize(500, 22);
    bar.SetParts({460, -1});
    dlui::SetMainStatusBar(&bar);
    {
        CStatusProgress wait(QString::fromUtf8("Historie wird gelesen..."), 32);
        wait.SetEndTextId(dlui::IDS_CONNECTED);
        EXPECT_EQ(bar.Text(0), QString::fromUtf8("Historie wird gelesen..."));
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ASSERT_NE(wait.Bar(), nullptr);
        EXPECT_EQ(wait.Bar()->parent(), &bar);
        EXPECT_EQ(wait.Bar()->maximum(), 32);
        // The bar's place depends on the text's width, so the expected rectangle is measured with
        // the status bar's own font.
        const int tw = bar.fontMetrics().horizontalAdvance(bar.Text(0));
        EXPECT_EQ(wait.Bar()->geometry(), CStatusProgress::BarRect(bar.GetRect(0), tw));
        wait.StepIt();
        wait.StepIt(2);
        EXPECT_EQ(wait.Bar()->value(), 3);
    }
    // Leaving the block destroyed the wait object; that is when the text remembered by
    // SetEndTextId appears and the bar and the wait cursor go.
    EXPECT_EQ(bar.Text(0), QString::fromUtf8("Verbindung zum Gerät"));
    EXPECT_EQ(bar.findChildren<QProgressBar*>().size(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    { CStatusProgress idle; }
    EXPECT_EQ(bar.Text(0), "Bereit");
    // The status bar is a local of this test, so the global pointer must be cleared before it is
    // destroyed.
    dlui::SetMainStatusBar(nullptr);
}

TEST(FileNameEdit, TheBrowseButtonStartsWhereTheTextPoints) {
    dltest::App();
    QTemporaryDir dir;
    const QString initial = dir.path() + "/initial";
    const QString other = dir.path() + "/other";
    QDir().mkpath(initial);
    QDir().mkpath(other);
    QFile f(other + "/prog.hex");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    struct Case {
        QString text, folder, preset;
    } cases[] = {
        {"", initial, ""},                                 // empty: the initial folder
        {other + "/missing.hex", initial, ""},             // a missing file: the initial folder
        {other + "/prog.hex", other, other + "/prog.hex"}, // an existing file is preset
        {other + "/", other, ""},                          // a folder, trailing separator dropped
    };
    CFileNameEdit edit;
    edit.SetInitialFolder(initial);
    edit.SetTitle(QString::fromUtf8("Datei wählen"));
    edit.SetFilter("Hex-Dateien (*.hex; *.h86)|*.hex;*.h86|Scrivora-Dateien (*.mvl)|*.mvl||");
    edit.resize(300, 24);
    edit.show();
    std::vector<dlui::BrowseRequest> seen;
    // Stands in for the file dialog: it records the request and answers with a fixed path. It
    // refers to locals of this test, so it has to be replaced before they go.
    dlui::SetBrowseRunner([&](QWidget* owner, const dlui::BrowseRequest& r) {
        EXPECT_EQ(owner, &edit);
        seen.push_back(r);
        return QString(other + "/chosen.hex");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        edit.setText(c.text);
        // A real click on the edit's browse button.
        QToolButton* button = nullptr;
        // The edit may hold other tool buttons, so the right one is recognised by its default
        // action.
        for (QToolButton* b : edit.findChildren<QToolButton*>()) {
            if (b->defaultAction() == edit.BrowseAction()) button = b;
        }
        ASSERT_NE(button, nullptr);
        seen.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].folder, c.folder);
        EXPECT_EQ(seen[0].presetFile, c.preset);
        EXPECT_EQ(seen[0].title, QString::fromUtf8("Datei wählen"));
        EXPECT_EQ(edit.text(), other + "/chosen.hex");
    }
    // A cancelled dialog keeps the text.
    dlui::SetBrowseRunner([](QWidget*, const dlui::BrowseRequest&) { return QString(); });
    edit.setText("keep");
    edit.Browse();
    EXPECT_EQ(edit.text(), "keep");
    dlui::SetBrowseRunner({});
    // The patterns in brackets come from the second half of each pair, with blanks for semicolons;
    // a bracket already in the label is replaced, and a label without one, as in the next check,
    // gains it.
    EXPECT_EQ(CFileNameEdit::QtFilter(edit.Filter()), "Hex-Dateien (*.hex *.h86);;Scrivora-Dateien (*.mvl)");
    EXPECT_EQ(CFileNameEdit::QtFilter("Alle Dateien|*.*||"), "Alle Dateien (*.*)");
}

TEST(FileNameEdit, ADropTakesTheFirstFileWhole) {
    dltest::App();
    CFileNameEdit edit;
    edit.resize(300, 24);
    edit.show();
    const QString longName = "/tmp/" + QString(300, 'a') + ".hex"; // beyond 260 characters, kept whole
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(longName), QUrl::fromLocalFile("/tmp/second.hex")});
    // The event refers to the mime data without owning it, so `mime` must live until both events
    // have been sent.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &drop);
    EXPECT_EQ(edit.text(), longName);

    // A path past the system's limit is refused and the text stays.
    EXPECT_FALSE(edit.TakeDrop({"/" + QString(5000, 'b')}));
    EXPECT_EQ(edit.text(), longName);
    // An empty list has no first file to take and is refused as well.
    EXPECT_FALSE(edit.TakeDrop({}));
}

TEST(HelpRichEdit, IsReadOnlyOnTheButtonFace) {
    dltest::App();
    // The face is set before the control is made, so the colour is there when it sets itself up.
    ButtonFace face(QColor(10, 20, 30));
    dlui::CHelpRichEdit help;
    EXPECT_TRUE(help.isReadOnly());
    EXPECT_EQ(help.palette().color(QPalette::Base), QColor(10, 20, 30));
}

} // namespace
