// The client library's calls on their own thread while the windows' thread
// serves its events: what a held call lets through, what waits for it, and
// what comes back.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <platform/ui/blocked_close.h>

#include "classlib/ui/served_calls.h"
#include "dialog_fixture.h"

namespace {

using namespace dltest;

// A read held on the calls' thread until the windows' thread lets it go. A
// read on the windows' thread is not held: no event could let it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ADD_FAILURE() << "a client call ran on the windows' thread";
            return;
        }
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; }))
            ADD_FAILURE() << "the held call was never let go";
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// The main dialog on served calls, the next read held on demand.
class ServedWindows : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        fake_.onRead = [this](const Point&) {
            if (holdNext_.exchange(false)) gate_.Wait();
        };
        hexFile_ = (dir_.Path() / "userware.hex").string();
        std::ofstream(hexFile_) << ":00000001FF\n";
    }
    void TearDown() override {
        gate_.Open(); // a failed test leaves no call held
        DialogTest::TearDown();
        served_.reset();
    }
    dlui::CDownloadDialog& OpenServed() {
        served_ = std::make_unique<win::ServedCalls>(fake_);
        dlg_ = std::make_unique<dlui::CDownloadDialog>(app_, *served_);
        dlg_->Create(nullptr);
        dlg_->show();
        return *dlg_;
    }
    void HoldNextRead() { holdNext_ = true; }
    // The main dialog's next step with its read held: `during` runs on the
    // windows' thread while the call is out. The read is let go first, so that
    // no call `during` starts waits for it (a failure, not a hang); the call is
    // back only once the step has seen it. False when `during` did not run.
    bool StepWithHeldRead(const std::function<void()>& during) {
        bool ran = false;
        QTimer timer; // goes with this call: a step that served nothing runs nothing later
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ran = true;
            gate_.Open();
            EXPECT_TRUE(win::ServedCalls::Busy());
            during();
        });
        timer.start(0);
        HoldNextRead();
        ticks_.Fire();
        EXPECT_TRUE(ran) << "no event was served while the step's read was out";
        gate_.Open();
        return ran;
    }
    // A user, the file and "Download starten" in a userware download dialog.
    void StartTheDownload(dlui::CUserwareDownloadDialog* dlg) {
        static_cast<QLineEdit*>(dlg->GetDlgItem(dlui::IDC_DL_USER))->setText("Alf");
        dlg->FileEdit()->setText(QString::fromStdString(hexFile_));
        QTest::mouseClick(static_cast<QAbstractButton*>(dlg->GetDlgItem(win::IDOK)), Qt::LeftButton);
    }
    // Works a userware download dialog once it is up: user and file, Download
    // starten, one step, Abbrechen, and steps until it ends (at most 20).
    void CancelTheDownload(bool* ran, int* result) {
        WhenModal([this, ran, result](QWidget* w) {
            *ran = true;
            auto* dlg = dynamic_cast<dlui::CUserwareDownloadDialog*>(w);
            ASSERT_NE(dlg, nullptr);
            StartTheDownload(dlg);
            EXPECT_TRUE(dlg->TimerRunning());
            QTest::mouseClick(static_cast<QAbstractButton*>(dlg->GetDlgItem(win::IDCANCEL)), Qt::LeftButton);
            for (int i = 0; i < 20 && dlg->isVisible(); ++i) ticks_.Fire();
            *result = dlg->result();
            if (dlg->isVisible())
                static_cast<QDialog*>(dlg)->QDialog::done(-1); // the steps never came: a failure, not a hang
        });
    }

    std::unique_ptr<win::ServedCalls> served_;
    Gate gate_;
    std::atomic<bool> holdNext_{false};
    std::string hexFile_;
};

// While a call waits: a posted event is served, a second call runs after the
// first, the program's fixed wait runs, and a window's step whose timer fires
// is skipped (the main dialog reads nothing meanwhile, and does once it is back).
TEST_F(ServedWindows, AHeldCallLeavesTheEventsServedAndAStepsTimerSkipped) {
    OpenServed();
    ToPolling();
    win::ServedCalls& served = *served_;
    EXPECT_EQ(win::ServedCalls::Current(), &served);
    const uint32_t h = served.RegisterPlainDataPoint("D", "S", "L", "M4", "", kSerial, 1, dl::DT_ULONG, 1);
    ASSERT_NE(h, 0u);
    const int readsBefore = fake_.reads;
    bool busy = false, servedEvent = false;
    uint32_t secondHandle = 0;
    QTimer::singleShot(0, [&] {
        servedEvent = true;
        busy = win::ServedCalls::Busy();
        gate_.Open();  // the read is let go; the call is back once the loop has seen it
        ticks_.Fire(); // the main dialog's step meanwhile
        secondHandle = served.RegisterPlainDataPoint("D", "S", "L", "M4", "", kDerivative, 1, dl::DT_STRING, 10);
        dl::DownloadState s;
        dlui::WindowUi(s).Pause(1);
    });
    HoldNextRead();
    uint8_t buf[dl::kReadBufferSize] = {};
    EXPECT_EQ(served.ReadDataPoint(h, buf), 1);
    EXPECT_TRUE(servedEvent);
    EXPECT_TRUE(busy);
    EXPECT_NE(secondHandle, 0u);
    EXPECT_FALSE(win::ServedCalls::Busy());
    EXPECT_EQ(fake_.reads, readsBefore + 1) << "the main dialog's step ran while a call was out";
    uint32_t serial = 0;
    std::memcpy(&serial, buf, 4);
    EXPECT_EQ(serial, 12345u);
    EXPECT_EQ(served.GetLastError(), fake_.GetLastError());
    EXPECT_EQ(served.ClearDataPoint(h), 1);
    ticks_.Fire();
    EXPECT_GT(fake_.reads, readsBefore + 1) << "the main dialog's step reads nothing";
}

// "Download..." clicked while a step's call is out: the click waits for the
// call, then the transfer window opens, runs its steps and its Abbrechen
// cancels it (before, the window opened inside the call and skipped every
// step: the program hung).
TEST_F(ServedWindows, ADownloadClickedWhileACallIsOutRunsAndIsCancelled) {
    OpenServed();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ToPolling();
    ASSERT_TRUE(Enabled(dl::IDC_DOWNLOAD));
    bool ran = false, openedInsideTheCall = false;
    int result = 0;
    CancelTheDownload(&ran, &result);
    StepWithHeldRead([&] {
        QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_DOWNLOAD)), Qt::LeftButton);
        openedInsideTheCall = ran;
    });
    EXPECT_FALSE(openedInsideTheCall);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000)) << "the click was lost";
    EXPECT_EQ(result, int(win::IDCANCEL));
    EXPECT_TRUE(fake_.handlePoints.empty()) << "cancelled before the registration";
}

// A key or a close meant for the main dialog waits for its step's call as
// well, and comes in its order: Escape ends the dialog once the call is back.
TEST_F(ServedWindows, TheMainDialogsKeysWaitForItsStepsCall) {
    OpenServed();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ToPolling();
    bool visibleAfterKey = false;
    StepWithHeldRead([&] {
        QTest::keyClick(dlg_.get(), Qt::Key_Escape);
        visibleAfterKey = dlg_->isVisible();
    });
    EXPECT_TRUE(visibleAfterKey);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg_->isVisible(); }, 20000)) << "the key was lost";
    EXPECT_EQ(dlg_->result(), int(win::IDCANCEL));
}

// The program's loop: its main dialog on served calls; "Beenden" clicked
// while a step's call waits ends the program once the call is back, and the
// served calls go with the dialog.
TEST_F(ServedWindows, TheProgramsLoopServesItsCallsAndEndsAfterTheHeldCall) {
    bool ran = false, closedInsideTheCall = true, servedThere = false;
    WhenModal([&](QWidget* w) {
        ran = true;
        auto* main = dynamic_cast<dlui::CDownloadDialog*>(w);
        ASSERT_NE(main, nullptr);
        servedThere = win::ServedCalls::Current() != nullptr;
        for (int i = 0; i < 4; ++i) ticks_.Fire();
        const bool clicked = StepWithHeldRead([&] {
            QTest::mouseClick(static_cast<QAbstractButton*>(main->GetDlgItem(win::IDCANCEL)), Qt::LeftButton);
            closedInsideTheCall = !main->isVisible();
        });
        if (!clicked || !QTest::qWaitFor([&] { return !main->isVisible(); }, 20000)) {
            if (clicked) ADD_FAILURE() << "Beenden was lost";
            static_cast<QDialog*>(main)->QDialog::done(win::IDCANCEL);
        }
    });
    EXPECT_EQ(dlui::RunMainDialog(app_, fake_), int(win::IDCANCEL));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(servedThere);
    EXPECT_FALSE(closedInsideTheCall);
    EXPECT_EQ(win::ServedCalls::Current(), nullptr);
}

// The transfer window's step whose tick comes while another window's call is
// out (the main dialog's polling) runs once that call is back, not a tick
// later: the step that reads the download's end runs then.
TEST_F(ServedWindows, ATransfersTickDuringAnotherWindowsCallRunsWhenTheCallIsBack) {
    fake_.SetText(kTag, ""); // no history to read
    OpenServed();
    ToPolling();
    fake_.writeStates = {1, 2};
    bool ran = false, ranWithoutATick = false;
    int result = 0;
    WhenModal([&](QWidget* w) {
        ran = true;
        auto* dlg = dynamic_cast<dlui::CUserwareDownloadDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        StartTheDownload(dlg);
        for (int i = 0; i < 20 && dlg->Job() && dlg->Job()->State() != 20; ++i) ticks_.Fire(); // 5, 6, 10
        ticks_.Fire();                                                                         // 20 reads 1
        ASSERT_EQ(dlg->Job()->State(), 20);
        // The main dialog's step is out on a call when the transfer's timer fires.
        bool firedDuringTheCall = false;
        QTimer::singleShot(0, dlg, [&, dlg] {
            firedDuringTheCall = win::ServedCalls::Busy();
            dlg->OnTimer();
            gate_.Open();
        });
        served_->Run([&] { gate_.Wait(); });
        EXPECT_TRUE(firedDuringTheCall);
        ranWithoutATick = QTest::qWaitFor([&] { return dlg->Job() && dlg->Job()->State() == 30; }, 20000);
        ticks_.Fire(); // 30: clear, pause, end
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->isVisible(); }, 20000));
        result = dlg->result();
        if (dlg->isVisible()) static_cast<QDialog*>(dlg)->QDialog::done(-1);
    });
    QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_DOWNLOAD)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
    EXPECT_TRUE(ranWithoutATick) << "the step waited for the next tick";
    EXPECT_EQ(result, int(win::IDOK));
}

// The window manager's close of the main dialog while a transfer window is
// over it (Qt blocks it and drops the close; the platform gives the dialog its
// own event instead): the transfer window takes it as its Abbrechen, which
// stops the transfer before its registration and cannot stop it after, and
// the main dialog ends once the transfer window has.
TEST_F(ServedWindows, TheWindowManagersCloseUnderATransferIsItsAbbrechenAndEndsTheProgram) {
    struct Case {
        const char* name;
        bool afterRegistration;
        int result;
    } const cases[] = {
        {"while the main dialog's step waits for its call", false, win::IDCANCEL},
        {"while the driver downloads", true, win::IDOK},
    };
    fake_.SetText(kTag, ""); // no history to read
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.Clear();
        fake_.handlePoints.clear();
        fake_.writeStates = {1, 1, 1, 2};
        OpenServed();
        ToPolling();
        ASSERT_TRUE(Enabled(dl::IDC_DOWNLOAD));
        bool ran = false, mainStayedWhileTransferRan = false;
        int result = 0;
        std::vector<std::string> titles; // of the transfer and the main window after a close it cannot stop
        const auto close = [&] {
            QCoreApplication::postEvent(dlg_.get(), new QEvent(tdx::ui::BlockedCloseEvent()));
            QCoreApplication::processEvents();
        };
        WhenModal([&](QWidget* w) {
            ran = true;
            auto* dlg = dynamic_cast<dlui::CUserwareDownloadDialog*>(w);
            ASSERT_NE(dlg, nullptr);
            QObject::connect(dlg, &QDialog::finished, [&] { mainStayedWhileTransferRan = dlg_->isVisible(); });
            StartTheDownload(dlg);
            if (!c.afterRegistration) StepWithHeldRead(close);
            for (int i = 0; i < 20 && dlg->isVisible(); ++i) {
                ticks_.Fire();
                if (c.afterRegistration && dlg->Job() && dlg->Job()->State() == 20 && !dlg_->CloseAsked()) {
                    close();
                    // At once, while the transfer runs on: the close is taken, and what it waits for.
                    titles = {dlg->windowTitle().toStdString(), dlg_->windowTitle().toStdString()};
                }
            }
            result = dlg->result();
            if (dlg->isVisible()) static_cast<QDialog*>(dlg)->QDialog::done(-1);
        });
        QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_DOWNLOAD)), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
        EXPECT_TRUE(dlg_->CloseAsked());
        EXPECT_TRUE(mainStayedWhileTransferRan);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake_.handlePoints.empty(), !c.afterRegistration);
        if (c.afterRegistration) {
            ASSERT_EQ(titles.size(), 2u);
            for (const std::string& title : titles)
                EXPECT_NE(title.find(" - Programm wird beendet, sobald die Übertragung fertig ist..."),
                          std::string::npos)
                    << title;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg_->isVisible(); }, 20000)) << "the close was lost";
        EXPECT_EQ(dlg_->result(), int(win::IDCANCEL));
        EXPECT_TRUE(rec_.Boxes().empty());
        dlg_.reset();
        served_.reset();
    }
}

// The same close while the scan runs: the scan ends as by its Abbrechen, no
// device choice follows (although the scan left a result file), and the main
// dialog ends.
TEST_F(ServedWindows, TheWindowManagersCloseUnderTheScanEndsItAndTheProgram) {
    OpenServed();
    ToPolling();
    fake_.progress = {"Modul 1", "Modul 2", "Modul 3", "Modul 4", "Modul 5", "Modul 6"};
    bool ran = false, choiceOpened = false;
    int result = 0;
    // A choice that opened anyway is recorded and closed.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* choice = dynamic_cast<dlui::CScanResultDialog*>(QApplication::activeModalWidget())) {
            choiceOpened = true;
            choice->reject();
        }
    });
    watch.start(5);
    WhenModal([&](QWidget* w) {
        ran = true;
        auto* scan = dynamic_cast<dlui::CAutoScanDialog*>(w);
        ASSERT_NE(scan, nullptr);
        for (int i = 0; i < 4; ++i) ticks_.Fire(); // the scan runs
        std::ofstream(fake_.scanFile) << "[M3]\nCAN_KRAX\n\n\n\n\n\n";
        QCoreApplication::postEvent(dlg_.get(), new QEvent(tdx::ui::BlockedCloseEvent()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !scan->isVisible(); }, 20000));
        result = scan->result();
        if (scan->isVisible()) static_cast<QDialog*>(scan)->QDialog::done(-1);
    });
    QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_SCAN)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
    EXPECT_EQ(result, int(win::IDCANCEL));
    EXPECT_GE(fake_.escapes, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg_->isVisible(); }, 20000)) << "the close was lost";
    EXPECT_FALSE(choiceOpened);
}

// The program's steps run from timers: a call made in one returns, and
// another window's timer, firing meanwhile, finds a call out.
TEST(ServedCalls, ACallFromATimersStepReturnsWhileOtherTimersFire) {
    App();
    FakeClient fake;
    fake.CpuModuleAnswers();
    win::ServedCalls served(fake);
    const uint32_t h =
        served.RegisterPlainDataPoint("D", "S", "L", "M4", "", "0|Seriennummer       |112", 1, dl::DT_ULONG, 1);
    Gate gate;
    fake.onRead = [&](const Point&) { gate.Wait(); };
    int otherDuringCall = 0;
    QTimer other;
    other.setInterval(1);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (win::ServedCalls::Busy() && ++otherDuringCall == 3) gate.Open();
    });
    int32_t read = -1;
    QTimer step;
    step.setSingleShot(true);
    step.setInterval(1);
    QObject::connect(&step, &QTimer::timeout, [&] {
        uint8_t buf[dl::kReadBufferSize] = {};
        read = served.ReadDataPoint(h, buf);
    });
    other.start();
    step.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read >= 0; }, 20000));
    other.stop();
    EXPECT_EQ(read, 1);
    EXPECT_GE(otherDuringCall, 3);
}

} // namespace
