// The main window on an X display of the test's own under a window manager
// (matchbox), set up as the program sets up its windows: "Historie" clicked
// and the history closed with "Schließen" and with Escape, each given through
// the X server (XTEST) as a person's mouse and keyboard give them; a download
// whose call waits, while Abbrechen is clicked.
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <driverx/files/history.h>
#include <platform/ui/blocked_close.h>
#include <platform/ui/modal_windows.h>

#include "dialog_fixture.h"
#include "classlib/ui/served_calls.h"
#include "display_support.h"
#include "x_input.h"

namespace {

using namespace dltest;
namespace fs = std::filesystem;
namespace testing_ = tellmar::testing;

// Xvfb and the window manager, for the whole test program.
testing_::ProgramDisplay& Display() {
    static testing_::ProgramDisplay own("download-x", true);
    return own;
}

// Ends the window manager when the history has not come back within a
// minute and a half: a focus ping-pong between the manager and the program
// keeps Qt's event processing from returning, so nothing inside the program
// could end the wait; without the manager the test goes on, and fails.
class WindowManagerRescue {
public:
    explicit WindowManagerRescue(pid_t manager)
        : thread_([this, manager] {
              std::unique_lock lock(m_);
              if (!cv_.wait_for(lock, std::chrono::seconds(90), [this] { return done_; })) {
                  used_ = true;
                  ::kill(manager, SIGKILL);
              }
          }) {}
    ~WindowManagerRescue() { Done(); }
    WindowManagerRescue(const WindowManagerRescue&) = delete;
    WindowManagerRescue& operator=(const WindowManagerRescue&) = delete;
    void Done() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool Used() const { return used_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> used_{false};
    std::thread thread_;
};

class HistoryOnX : public DialogTest {
protected:
    void SetUp() override {
        if (!Display().missing.empty()) GTEST_SKIP() << Display().missing;
        DialogTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        tdx::ui::KeepModalWindowsWithTheProgram(); // as the program does
        input_ = std::make_unique<testing_::XInput>(Display().name);
        ASSERT_TRUE(input_->Usable()) << "no XTEST on " << Display().name;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !Display().manager->Running() || input_->HasWindowManager(); }, 60000));
        ASSERT_TRUE(Display().manager->Running()) << Display().manager->Err();
        // Two entries in the module's history.
        auto at = [](uint32_t address, const char* kind) {
            char text[64];
            std::snprintf(text, sizeof text, "1|Adr=%08x       |%s", address, kind);
            return std::string(text);
        };
        for (uint32_t i = 0; i < 8; ++i) {
            fake_.SetU32(at(0x1FE10 + 4 * i, "Datum"), i < 2 ? drvx::files::PackHistoryDate(2005, 3, 7 + i) : 0);
            fake_.SetU32(at(0x1FE30 + 4 * i, "Zeit"), drvx::files::PackHistoryTime(14, 5, 9));
            fake_.SetText(at(0x1FE50 + 20 * i, "Text"), "user" + std::to_string(i));
            fake_.SetText(at(0x1FEF0 + 20 * i, "Text"), "comment" + std::to_string(i));
        }
    }
    // A click through the X server on the middle of a control.
    bool ClickOn(QWidget* control) {
        const QPoint at = control->mapTo(control->window(), control->rect().center());
        return input_->Click(uint32_t(control->window()->winId()), at.x(), at.y());
    }
    std::unique_ptr<testing_::XInput> input_;
};

TEST_F(HistoryOnX, SchliessenAndEscapeEndTheHistoryUnderAWindowManager) {
    dlui::CDownloadDialog& main = Open();
    ToPolling();
    ASSERT_TRUE(Enabled(dl::IDC_HISTORY));

    struct Way {
        const char* name;
        std::function<void(QWidget* history)> close;
    } ways[] = {
        {"Schließen", [&](QWidget* history) { EXPECT_TRUE(ClickOn(win::GetDlgItem(history, win::IDCANCEL))); }},
        {"Escape", [&](QWidget*) { input_->Press({testing_::kKeyEscape}); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        bool shown = false, opened = false, wasActive = false, wasExposed = false;
        int looks = 0;
        QString title;
        int result = -1;
        // As a person clicks: on the window that shows as the active one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main)) << "the main window did not come back";
        // Inside the history's own loop: once the history is the active
        // window the way closes it; after a rescue the watch ends it.
        WindowManagerRescue rescue(Display().manager->Pid());
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++looks;
            auto* history = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!history) return;
            opened = true;
            if (rescue.Used()) {
                history->reject();
                return;
            }
            wasActive = wasActive || history->isActiveWindow();
            wasExposed = wasExposed || history->windowHandle()->isExposed();
            if (!shown && history->isActiveWindow() && history->windowHandle()->isExposed()) {
                shown = true;
                title = history->windowTitle();
                QObject::connect(history, &QDialog::finished, [&](int r) { result = r; });
                way.close(history);
            }
        });
        watch.start(50);
        ASSERT_TRUE(ClickOn(Item(dl::IDC_HISTORY)));
        // The click opens the history: this wait goes on once its call has returned.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (shown || rescue.Used()) && !QApplication::activeModalWidget(); }, 180000));
        watch.stop();
        rescue.Done();
        ASSERT_FALSE(rescue.Used()) << (shown    ? "the history was shown and then took neither click nor key"
                                        : opened ? "the history never became the active window"
                                                 : "the history was never seen open")
                                    << " (active " << wasActive << ", exposed " << wasExposed << ", " << looks
                                    << " looks); the window manager said: " << Display().manager->Err();
        EXPECT_EQ(title, "Userware Historie");
        EXPECT_EQ(result, int(win::IDCANCEL));
    }
    EXPECT_TRUE(rec_.Boxes().empty());
}

// A userware download with its client calls served as the program serves
// them: while a call waits (here a history read the test holds), the windows
// take a click on "Abbrechen" given through the X server and paint the main
// window again.
// Counts the paint events of a window once armed.
class PaintWatch : public QObject {
public:
    std::atomic<bool> armed{false}, painted{false};
    bool eventFilter(QObject*, QEvent* e) override {
        if (armed && e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// A read held on the calls' thread until the test lets it go.
class HeldRead {
public:
    void Hold() {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    // Waits (real time, at most `limit`) until the read is held.
    bool WaitEntered(std::chrono::seconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
};

class TransferOnX : public DialogTest {
protected:
    void SetUp() override {
        if (!Display().missing.empty()) GTEST_SKIP() << Display().missing;
        DialogTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        tdx::ui::KeepModalWindowsWithTheProgram(); // as the program does
        tdx::ui::PassCloseOfBlockedWindows();
        testing_::XInput probe(Display().name);
        ASSERT_TRUE(probe.Usable()) << "no XTEST on " << Display().name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Display().manager->Running() || probe.HasWindowManager(); }, 60000));
        ASSERT_TRUE(Display().manager->Running()) << Display().manager->Err();
        auto at = [](uint32_t address, const char* kind) {
            char text[64];
            std::snprintf(text, sizeof text, "1|Adr=%08x       |%s", address, kind);
            return std::string(text);
        };
        for (uint32_t i = 0; i < 8; ++i) {
            fake_.SetU32(at(0x1FE10 + 4 * i, "Datum"), drvx::files::PackHistoryDate(2005, 3, 7 + i));
            fake_.SetU32(at(0x1FE30 + 4 * i, "Zeit"), drvx::files::PackHistoryTime(14, 5, 9));
            fake_.SetText(at(0x1FE50 + 20 * i, "Text"), "user" + std::to_string(i));
            fake_.SetText(at(0x1FEF0 + 20 * i, "Text"), "comment" + std::to_string(i));
        }
        hexFile_ = (dir_.Path() / "userware.hex").string();
        std::ofstream(hexFile_) << ":00000001FF\n";
    }
    void TearDown() override {
        held_.Release(); // a failed test leaves no call held
        DialogTest::TearDown();
        served_.reset();
    }
    // The main dialog on served calls, shown, polling; the history reads of a
    // transfer held on demand (`holdNext_`).
    void OpenServedMain() {
        served_ = std::make_unique<win::ServedCalls>(fake_);
        dlg_ = std::make_unique<dlui::CDownloadDialog>(app_, *served_);
        dlg_->Create(nullptr);
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        ToPolling();
        ASSERT_TRUE(Enabled(dl::IDC_DOWNLOAD));
        fake_.onRead = [this](const Point& p) {
            if (p.address.find("|Datum") != std::string::npos && holdNext_.exchange(false)) held_.Hold();
        };
    }
    // A user, the file and "Download starten" in the transfer window once it shows.
    void StartTheDownload(dlui::CUserwareDownloadDialog* dlg) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        static_cast<QLineEdit*>(dlg->GetDlgItem(dlui::IDC_DL_USER))->setText("Alf");
        dlg->FileEdit()->setText(QString::fromStdString(hexFile_));
        QTest::mouseClick(static_cast<QAbstractButton*>(dlg->GetDlgItem(win::IDOK)), Qt::LeftButton);
    }
    // The transfer's steps (5, 6 with its history read held, 10, ...) until it
    // ends, at most 20. Meanwhile a person on another thread (the windows'
    // thread is inside the held call) does `act` through the X server (its
    // connection open until the read is let go), and the
    // read is let go once `taken` (an atomic's read) holds: true then, false
    // after 30 s, a bound for the failure only.
    bool StepsWithAPersonWhileHeld(QDialog* dlg, const std::function<void(testing_::XInput&)>& act,
                                   const std::function<bool()>& taken) {
        bool inTime = false;
        std::thread person([&] {
            if (!held_.WaitEntered(std::chrono::seconds(60))) return held_.Release();
            testing_::XInput input(Display().name);
            act(input);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!taken() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            inTime = taken();
            held_.Release();
        });
        holdNext_ = true;
        for (int i = 0; i < 20 && dlg->isVisible(); ++i) ticks_.Fire();
        person.join();
        return inTime;
    }
    std::unique_ptr<win::ServedCalls> served_;
    std::string hexFile_;
    HeldRead held_;
    std::atomic<bool> holdNext_{false};
};

TEST_F(TransferOnX, AbbrechenIsTakenAndTheWindowPaintsWhileACallWaits) {
    OpenServedMain();
    PaintWatch paints;
    dlg_->installEventFilter(&paints);

    std::atomic<bool> cancelTaken{false};
    bool servedWhileHeld = false, ran = false;
    int result = -1;
    WhenModal([&](QWidget* w) {
        ran = true;
        auto* dlg = dynamic_cast<dlui::CUserwareDownloadDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        StartTheDownload(dlg);
        ASSERT_TRUE(dlg->TimerRunning());
        auto* cancel = static_cast<QAbstractButton*>(dlg->GetDlgItem(win::IDCANCEL));
        QObject::connect(cancel, &QAbstractButton::clicked, [&] {
            cancelTaken = true;
            paints.armed = true;
            dlg_->update(); // as an exposed part of it asks
        });
        const QPoint at = cancel->mapTo(dlg, cancel->rect().center());
        const uint32_t window = uint32_t(dlg->winId());
        servedWhileHeld = StepsWithAPersonWhileHeld(
            dlg, [&](testing_::XInput& input) { input.Click(window, at.x(), at.y()); },
            [&] { return cancelTaken && paints.painted; });
        result = dlg->result();
        if (dlg->isVisible()) dlg->reject();
    });
    QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_DOWNLOAD)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 60000));
    EXPECT_TRUE(servedWhileHeld) << "Abbrechen taken: " << cancelTaken << ", painted: " << paints.painted;
    // Abbrechen before the registration ends the transfer there.
    EXPECT_EQ(result, int(win::IDCANCEL));
    EXPECT_TRUE(fake_.handlePoints.empty());
    fake_.onRead = nullptr;
}

// The window manager's close of the main window while the transfer window
// is over it and the transfer's call waits: the transfer window takes it as
// its Abbrechen (before the registration: the transfer ends), and the main
// window ends after it.
TEST_F(TransferOnX, TheWindowManagersCloseOfTheMainWindowStopsTheTransferAndEndsTheWindow) {
    OpenServedMain();
    const uint32_t mainWindow = uint32_t(dlg_->winId());
    std::atomic<bool> closeTaken{false};
    bool ran = false, mainStayed = false;
    int result = -1;
    WhenModal([&](QWidget* w) {
        ran = true;
        auto* dlg = dynamic_cast<dlui::CUserwareDownloadDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        StartTheDownload(dlg);
        ASSERT_TRUE(dlg->TimerRunning());
        QObject::connect(dlg, &QDialog::finished, [&] { mainStayed = dlg_->isVisible(); });
        // The windows' thread sees the close taken while the call waits.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (dlg_->CloseAsked()) closeTaken = true;
        });
        look.start(10);
        StepsWithAPersonWhileHeld(
            dlg, [&](testing_::XInput& input) { input.Close(mainWindow); }, [&] { return closeTaken.load(); });
        result = dlg->result();
        if (dlg->isVisible()) dlg->reject();
    });
    QTest::mouseClick(static_cast<QAbstractButton*>(Item(dl::IDC_DOWNLOAD)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 60000));
    EXPECT_TRUE(closeTaken) << "the window manager's close never reached the program";
    EXPECT_EQ(result, int(win::IDCANCEL));
    EXPECT_TRUE(fake_.handlePoints.empty()) << "stopped before the registration";
    EXPECT_TRUE(mainStayed) << "the main window went before the transfer window";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg_->isVisible(); }, 30000)) << "the main window stayed";
    fake_.onRead = nullptr;
}

} // namespace
