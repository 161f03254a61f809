// Progress windows on the GUI thread, driven from worker threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "classlib/ui/wkit.h"
#include "driverx/progress.h"
#include "driverx/ui/progress_window.h"

using namespace drvx;

namespace {

// Checks progress windows from both sides: short-lived worker threads make the Progress_ calls,
// and the test thread, which is the GUI thread, looks at the windows, texts and results that
// follow. Usually OnWorker joins the worker and then pumps events, so assertions see a settled
// state and no widget is touched by the worker. Tests that need the state between a queued call
// and its application start a std::thread themselves and pump later. The fixture resets the shared
// instance state and installs the windows before each test, then undoes both.
QApplication* App() {
    static int argc = 1;
    static char name[] = "driverx_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

void Pump() {
    // processEvents leaves deleteLater requests pending when no event loop is running, so they are
    // sent explicitly. Several rounds let an event that posts another one finish within the same
    // Pump.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the calls on a worker, then lets the GUI thread apply them.
template <class F>
void OnWorker(F f) {
    // The join blocks the GUI thread, so a worker call that waited for the GUI thread would hang
    // here.
    std::thread(f).join();
    Pump();
}

// Ids used with it: 1019 is the percentage, 1101 the text line and 2 the cancel button.
QString Text(int instance, int id) { return win::GetWindowText(win::GetDlgItem(ui::ProgressWindow(instance), id)); }
// The cast gives null if item 1017 is not a progress bar; callers dereference the result, so the
// window must be open.
QProgressBar* Bar(int instance) {
    return qobject_cast<QProgressBar*>(win::GetDlgItem(ui::ProgressWindow(instance), 1017));
}

class ProgressWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: Qt allows no widget before the QApplication exists.
        App();
        progress::Reset();
        ui::InstallProgressWindows();
    }
    void TearDown() override {
        ui::RemoveProgressWindows();
        progress::Reset();
    }
};

} // namespace

TEST_F(ProgressWindows, PositionsRangesAndTexts) {
    struct Case {
        int start, end, position;
        const char* percent;
        int bar;
    } cases[] = {
        {0, 100, 50, "50", 50},
        {20, 220, 70, "25", 70},
        {0, 100, -5, "0", 0},
        {30, 30, 10, "", 30}, // an equal range shows no percentage
    };
    // The percentage is relative to the range, while the bar holds the position itself: 70 in
    // 20..220 is 50 of 200, so "25" with the bar at 70. Position -5 is raised to the start, 0. In
    // the range 30..30 the bar shows 30, yet the window stays open although that is also the end.
    for (const Case& c : cases) {
        OnWorker([&] {
            Progress_Start(0, nullptr, nullptr, "CAN_VQB3.DLL V2.80.0", "Initialisiere", nullptr);
            Progress_SetRange(0, c.start, c.end);
            Progress_SetPos(0, c.position, nullptr);
        });
        QWidget* w = ui::ProgressWindow(0);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle(), "CAN_VQB3.DLL V2.80.0");
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(Text(0, 1019), c.percent) << c.start << ".." << c.end << " @" << c.position;
        EXPECT_EQ(Bar(0)->value(), c.bar);
        EXPECT_EQ(Text(0, 2), "Abbrechen");
    }

    // Null and empty texts keep the line; the end closes with result 1.
    OnWorker([] {
        // No range is set here although the last case left 30..30; "30" at position 30 shows that
        // a new start goes back to 0..100.
        Progress_Start(0, nullptr, nullptr, "T", "erste Zeile", nullptr);
        Progress_SetPos(0, 10, "zweite Zeile");
        Progress_SetPos(0, 20, nullptr);
        Progress_SetPos(0, 30, "");
    });
    EXPECT_EQ(Text(0, 1101), "zweite Zeile");
    EXPECT_EQ(Text(0, 1019), "30");
    // Reaching the end of the range closes the window and counts as ended, not as cancelled.
    OnWorker([] { Progress_SetPos(0, 100, nullptr); });
    EXPECT_EQ(ui::ProgressWindow(0), nullptr);
    EXPECT_EQ(progress::Result(0), progress::kEnded);
    EXPECT_FALSE(Progress_IsCancelled(0));
}

TEST_F(ProgressWindows, AnimationNamesCarryOver) {
    OnWorker([] { Progress_Start(1, nullptr, nullptr, "T", "x", "ANFANG_AVI"); });
    EXPECT_EQ(ui::ProgressAnimationOf(ui::ProgressWindow(1)), "ANFANG_AVI");
    // A null name on a restart keeps the previous animation, whereas an unknown name, as in the
    // next start, clears it.
    OnWorker([] { Progress_Start(1, nullptr, nullptr, "T", "x", nullptr); });
    EXPECT_EQ(ui::ProgressAnimationOf(ui::ProgressWindow(1)), "ANFANG_AVI");
    OnWorker([] { Progress_Start(1, nullptr, nullptr, "T", "x", "UNBEKANNT_AVI"); });
    EXPECT_EQ(ui::ProgressAnimationOf(ui::ProgressWindow(1)), "");
}

TEST_F(ProgressWindows, CancelByMouseClick) {
    OnWorker([] { Progress_Start(2, nullptr, nullptr, "T", "x", nullptr); });
    QWidget* w = ui::ProgressWindow(2);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(Progress_IsCancelled(2));
    QTest::mouseClick(win::GetDlgItem(w, win::IDCANCEL), Qt::LeftButton);
    bool cancelled = false;
    // Asked from a worker without a Pump after the click, so the click itself has to set the
    // state; closing the window may wait for the Pump below.
    std::thread([&] { cancelled = Progress_IsCancelled(2); }).join();
    EXPECT_TRUE(cancelled);
    Pump();
    EXPECT_EQ(ui::ProgressWindow(2), nullptr);
    // A late position from the worker changes nothing.
    OnWorker([] { Progress_SetPos(2, 100, nullptr); });
    // 100 is the end of the default range and would give kEnded for an open window; the cancel
    // result must survive it.
    EXPECT_EQ(progress::Result(2), progress::kCancelled);
}

TEST_F(ProgressWindows, FourInstancesAtOnceAndInvalidOnesIgnored) {
    OnWorker([] {
        // -1 and 4 lie just outside the valid instances 0..3. Positions stay at 50 or below, so no
        // window closes by reaching its end.
        for (int i = -1; i <= 4; ++i) {
            std::string text = "Text " + std::to_string(i);
            // Both strings are gone before the GUI thread runs, so the texts checked below depend
            // on the call having copied them.
            Progress_Start(i, nullptr, nullptr, ("Titel " + std::to_string(i)).c_str(), text.c_str(), nullptr);
            Progress_SetPos(i, 10 * (i + 1), nullptr);
        }
    });
    for (int i = 0; i < progress::kInstances; ++i) {
        QWidget* w = ui::ProgressWindow(i);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), QString("Titel %1").arg(i));
        EXPECT_EQ(Text(i, 1101), QString("Text %1").arg(i));
        EXPECT_EQ(Text(i, 1019), QString::number(10 * (i + 1)));
    }
    int topLevelProgress = 0;
    // Counting by title also catches a window made for an invalid instance, which the lookup by
    // index would not show.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith("Titel")) ++topLevelProgress;
    EXPECT_EQ(topLevelProgress, 4);
}

TEST_F(ProgressWindows, ClosingPositionBeforeTheWindowExists) {
    // Both calls are queued before the GUI thread runs: no window stays.
    std::thread([] {
        Progress_Start(3, nullptr, nullptr, "T", "x", nullptr);
        Progress_SetPos(3, 100, nullptr);
    }).join();
    Pump();
    EXPECT_EQ(ui::ProgressWindow(3), nullptr);
    EXPECT_EQ(progress::Result(3), progress::kEnded);
}

TEST_F(ProgressWindows, BurstLeavesOnePendingUpdatePerInstance) {
    OnWorker([] { Progress_Start(0, nullptr, nullptr, "T", "x", nullptr); });
    // Taken after the start has been applied, so the difference below covers the burst alone.
    const uint64_t postsBefore = progress::PostCount();
    std::thread([] {
        Progress_SetRange(0, 0, 200000);
        for (int pos = 0; pos < 100000; ++pos) Progress_SetPos(0, pos, nullptr);
    }).join();
    // Checked before Pump: the range call and 100000 positions share a single post, because later
    // calls only update the state already waiting.
    EXPECT_EQ(progress::PendingCount(), 1);
    EXPECT_EQ(progress::PostCount() - postsBefore, 1u);
    Pump();
    EXPECT_EQ(progress::PendingCount(), 0);
    EXPECT_EQ(Bar(0)->value(), 99999);
    // 99999 of 200000 is 49.9995 percent, which is cut to 49, not rounded. The range is twice the
    // burst so that the last position does not end the progress.
    EXPECT_EQ(Text(0, 1019), "49");
}

TEST_F(ProgressWindows, RemovedWithWindowsOpenAndUpdatesQueued) {
    OnWorker([] {
        Progress_Start(0, nullptr, nullptr, "T", "x", nullptr);
        Progress_Start(1, nullptr, nullptr, "T", "x", nullptr);
    });
    // A QPointer turns null when the widget is destroyed, so it proves deletion and not just a
    // failed lookup.
    QPointer<QWidget> w0 = ui::ProgressWindow(0);
    ASSERT_TRUE(w0);
    std::thread([] { Progress_SetPos(0, 40, nullptr); }).join(); // queued, not yet applied
    // Removed from another thread while the GUI thread serves the call.
    std::atomic<bool> done{false};
    // The GUI thread keeps processing events until done is set; joining at once would hang if the
    // removal has to wait for that thread.
    std::thread remover([&] {
        ui::RemoveProgressWindows();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    remover.join();
    // Runs the deferred deletions that the processEvents loop above does not deliver.
    Pump();
    EXPECT_FALSE(w0);
    EXPECT_EQ(ui::ProgressWindow(1), nullptr);
    // The core goes on without windows.
    Progress_SetPos(1, 100, nullptr);
    EXPECT_EQ(progress::Result(1), progress::kEnded);
}

// The frame's removal (the host's deinitialisation of all slots) takes the
// windows the installation made; a later use installs them again.
TEST_F(ProgressWindows, TheFramesRemovalTakesTheInstalledWindows) {
    OnWorker([] { Progress_Start(0, nullptr, nullptr, "T", "x", nullptr); });
    QPointer<QWidget> w = ui::ProgressWindow(0);
    ASSERT_TRUE(w);
    // Removes through the core instead of ui::RemoveProgressWindows, so the core's window pointer
    // must be null afterwards too.
    progress::RemoveWindow();
    Pump();
    EXPECT_FALSE(w);
    EXPECT_EQ(progress::CurrentWindow(), nullptr);
    progress::RemoveWindow(); // nothing left to remove
    ui::InstallProgressWindows();
    OnWorker([] { Progress_Start(1, nullptr, nullptr, "T", "y", nullptr); });
    EXPECT_NE(ui::ProgressWindow(1), nullptr);
}

TEST_F(ProgressWindows, ScreenshotTwoWindowsSideBySide) {
    OnWorker([] {
        Progress_Start(0, nullptr, nullptr, "CAN_VQB3.DLL V2.80.0", "Initialisiere CAN/VQB-3....", "ANFANG_AVI");
        Progress_SetPos(0, 50, nullptr);
        Progress_Start(1, nullptr, nullptr, "Download CAN_1", "Schreibe Block 3 von 8", "PROGRESS_AVI");
        Progress_SetRange(1, 0, 8);
        Progress_SetPos(1, 3, nullptr);
    });
    QWidget* a = ui::ProgressWindow(0);
    QWidget* b = ui::ProgressWindow(1);
    ASSERT_TRUE(a && b);
    QImage left = a->grab().toImage(), right = b->grab().toImage();
    // As wide as both windows plus a 10-pixel gap and as high as the taller one; the white fill
    // covers whatever neither picture reaches.
    QImage out(left.width() + right.width() + 10, std::max(left.height(), right.height()), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, left);
    p.drawImage(left.width() + 10, 0, right);
    p.end();
    const QString file = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/driverx/progress_two_windows.png";
    // QImage::save does not create missing folders.
    QDir().mkpath(QFileInfo(file).path());
    EXPECT_TRUE(out.save(file));
    // 3 of 8 is 37.5 percent, again cut to 37.
    EXPECT_EQ(Text(1, 1019), "37");
}
