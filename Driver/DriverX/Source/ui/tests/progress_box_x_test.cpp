// The server's boxes and its progress windows together on an X display of the
// test's own under a window manager (matchbox), set up as the server sets up
// its windows: a box shown for another thread (the server's "Ende" box, a
// driver's box) comes in front of the stay-on-top progress windows, also of
// one that starts after it, and a progress window takes the window manager's
// close and a click on "Abbrechen" while such a box is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <platform/msgbox_qt.h>
#include <platform/ui/modal_windows.h>

#include "classlib/ui/wkit.h"
#include "display_support.h"
#include "driverx/progress.h"
#include "driverx/ui/progress_window.h"
#include "x_input.h"

namespace {

namespace testing_ = tellmar::testing;

// Xvfb and the window manager, for the whole test program, before the application.
testing_::ProgramDisplay& Display() {
    static testing_::ProgramDisplay own("driverx-x", true);
    return own;
}

QApplication* App() {
    static int argc = 1;
    static char name[] = "driverx_x_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The window manager's view of the screen: the top-level windows under the
// root, bottom to top, and the manager's close of a window (as `wmctrl -c`).
class Screen {
public:
    explicit Screen(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Screen() { xcb_disconnect(c_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Place of the window (a frame the manager put it in, if any) among the
    // root's children, bottom to top; -1 when it is not there.
    int StackPlace(uint32_t window) {
        const uint32_t top = TopLevel(window);
        const std::vector<uint32_t> all = Children(root_);
        const auto at = std::find(all.begin(), all.end(), top);
        return at == all.end() ? -1 : int(at - all.begin());
    }
    // Asks the window manager to close the window (_NET_CLOSE_WINDOW).
    void Close(uint32_t window) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = Atom("_NET_CLOSE_WINDOW");
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = 2; // from a pager: a person's request
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

private:
    std::vector<uint32_t> Children(uint32_t window, uint32_t* parent = nullptr) {
        std::vector<uint32_t> out;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
        if (!r) return out;
        const xcb_window_t* kids = xcb_query_tree_children(r);
        out.assign(kids, kids + xcb_query_tree_children_length(r));
        if (parent) *parent = r->parent;
        std::free(r);
        return out;
    }
    uint32_t TopLevel(uint32_t window) {
        for (int depth = 0; depth < 16; ++depth) {
            uint32_t parent = 0;
            Children(window, &parent);
            if (parent == root_ || parent == 0) return window;
            window = parent;
        }
        return window;
    }
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::string(name).size()), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

bool Shown(QWidget* w) { return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }

QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); Shown(box)) return box;
    return nullptr;
}

// Starts instance's window from a worker (the driver's thread).
void StartWindow(int instance, const char* title, const char* text) {
    std::thread([&] { Progress_Start(instance, nullptr, nullptr, title, text, nullptr); }).join();
}

// The screen as a person sees it, kept with the build's screenshots.
void KeepScreenshot(const char* name) {
    const QString dir = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/driverx";
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name);
}

// Steps of a test run on the GUI thread from a timer, each once its
// condition holds: the timer also fires inside a waited-for box's own event
// loop, where a test's own waits would not return.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act = [] {};
    bool required = true; // else a step that does not come ready within its time fails and the run goes on
    int limitMs = 30000;
};

class Steps {
public:
    // Runs the steps; when one that is required does not come ready in
    // time, and after the last, the service's boxes are closed and the run ends.
    void Run(std::vector<Step> steps) {
        steps_ = std::move(steps);
        next_ = 0;
        since_.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
        timer.start(20);
        QElapsedTimer all;
        all.start();
        while (next_ < steps_.size() && all.elapsed() < 300000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(next_, steps_.size()) << "the steps took more than 5 minutes";
    }

private:
    void Tick() {
        if (next_ >= steps_.size()) return;
        Step& s = steps_[next_];
        const bool ready = s.ready();
        if (!ready && since_.elapsed() < s.limitMs) return;
        if (!ready) {
            ADD_FAILURE() << "not within " << s.limitMs << " ms: " << s.name;
            if (s.required) {
                next_ = steps_.size();
                CloseBoxes();
                return;
            }
        }
        ++next_;
        since_.restart();
        s.act();
        // The end: a box still open ends its loop, in which this may run.
        if (next_ == steps_.size()) CloseBoxes();
    }
    static void CloseBoxes() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    QElapsedTimer since_;
};

class ProgressAndBoxesOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Display().missing.empty()) GTEST_SKIP() << Display().missing;
        App();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        tdx::ui::KeepModalWindowsWithTheProgram(); // as the server does
        input_ = std::make_unique<testing_::XInput>(Display().name);
        ASSERT_TRUE(input_->Usable()) << "no XTEST on " << Display().name;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !Display().manager->Running() || input_->HasWindowManager(); }, 60000));
        ASSERT_TRUE(Display().manager->Running()) << Display().manager->Err();
        screen_ = std::make_unique<Screen>(Display().name);
        handler_ = std::make_unique<tdx::QtMessageBoxHandler>();
        drvx::progress::Reset();
        drvx::ui::InstallProgressWindows();
    }
    void TearDown() override {
        // A box still open is closed, and its caller returns.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
        while (asker_.joinable() && answer_ == 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (asker_.joinable()) asker_.join();
        drvx::ui::RemoveProgressWindows();
        drvx::progress::Reset();
        handler_.reset();
    }
    // A box waited for on a thread of its own, as the server's end and the driver show theirs.
    void Ask(const char* text, const char* caption, uint32_t type) {
        answer_ = 0;
        asker_ = std::thread([this, text, caption, type] { answer_ = tdx::MessageBox(text, caption, type); });
    }
    // Whether `box` is in front of `window` on the screen, as the window manager stacked them.
    bool InFront(QWidget* box, QWidget* window) {
        if (!box || !window) return false;
        const int b = screen_->StackPlace(uint32_t(box->winId())), w = screen_->StackPlace(uint32_t(window->winId()));
        return b >= 0 && w >= 0 && b > w;
    }
    // A click through the X server on the middle of a control.
    bool ClickOn(QWidget* control) {
        const QPoint at = control->mapTo(control->window(), control->rect().center());
        return input_->Click(uint32_t(control->window()->winId()), at.x(), at.y());
    }

    std::unique_ptr<testing_::XInput> input_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<tdx::QtMessageBoxHandler> handler_;
    std::thread asker_;
    std::atomic<int> answer_{0};
};

// The server's end asked while a download programs: the "Tellmar" box comes
// in front of "Programmieren C167" and stays in front of the window that
// starts next ("Neustart"); OK clicked through the X server answers it.
TEST_F(ProgressAndBoxesOnX, TheServersBoxComesInFrontOfTheProgressWindows) {
    QPointer<QMessageBox> box;
    auto window = [](int instance) { return drvx::ui::ProgressWindow(instance); };
    Steps().Run({
        {"Programmieren shows", [] { return true; },
         [] { StartWindow(0, "Programmieren C167", "Programmiere Block 3"); }},
        {"Programmieren shows", [&] { return Shown(window(0)); },
         [&] {
             Ask("Tellmar wird beendet.\nEs sind jedoch noch Clients angemeldet, die nicht mehr funktionieren werden!",
                 "Tellmar", tdx::MB_OK | tdx::MB_ICONWARNING);
         }},
        {"the box shows", [&] { return (box = ShownBox()) != nullptr; }},
        {"the box in front of Programmieren", [&] { return InFront(box, window(0)); }, [] {}, false, 10000},
        {"the box active", [&] { return box && box->isActiveWindow(); },
         [&] {
             KeepScreenshot("ende_box_over_progress.png");
             StartWindow(1, "Neustart C167", "Neustart des Moduls");
         },
         false, 10000},
        {"Neustart shows", [&] { return Shown(window(1)); }},
        {"the box in front of Neustart", [&] { return InFront(box, window(1)) && InFront(box, window(0)); },
         [&] { EXPECT_TRUE(box && ClickOn(box->button(QMessageBox::Ok))); }, false, 10000},
        {"OK answered", [&] { return answer_ != 0; }},
    });
    EXPECT_EQ(answer_, tdx::IDOK);
}

// An earlier download's box still open ("… Userware löschen fehlgeschlagen!"):
// the next download's erase window takes the window manager's close and a
// click on its "Abbrechen" as a cancel, and the box stays.
TEST_F(ProgressAndBoxesOnX, AProgressWindowTakesItsCloseWhileABoxIsOpen) {
    struct Way {
        const char* name;
        std::function<void(QWidget* window)> close;
    } ways[] = {
        {"window manager's close", [&](QWidget* w) { screen_->Close(uint32_t(w->winId())); }},
        {"Abbrechen clicked", [&](QWidget* w) { EXPECT_TRUE(ClickOn(win::GetDlgItem(w, win::IDCANCEL))); }},
    };
    QPointer<QMessageBox> box;
    auto erase = [] { return drvx::ui::ProgressWindow(2); };
    auto cancelled = [] {
        bool yes = false;
        std::thread([&] { yes = Progress_IsCancelled(2); }).join();
        return yes;
    };
    std::vector<Step> steps = {
        {"ask", [] { return true; },
         [&] {
             Ask("DownloadRoutine:: Userware löschen fehlgeschlagen!", "CAN_VQB3",
                 tdx::MB_OK | tdx::MB_ICONINFORMATION | tdx::MB_SETFOREGROUND | tdx::MB_TOPMOST);
         }},
        {"the box shows", [&] { return (box = ShownBox()) != nullptr; }},
    };
    for (const Way& way : ways) {
        steps.push_back({way.name, [] { return true; }, [] { StartWindow(2, "Lösche C167", "Lösche Userware"); }});
        steps.push_back({"Lösche shows", [&] { return Shown(erase()); }});
        steps.push_back({"the box in front of Lösche", [&] { return InFront(box, erase()); },
                         [&, close = way.close] { close(erase()); }, false, 10000});
        steps.push_back({way.name, cancelled, [] {}, false});
        steps.push_back({"Lösche gone", [&] { return erase() == nullptr; }, [] {}, false});
        steps.push_back({"the box still there", [&] { return Shown(box) && answer_ == 0; }, [] {}, false, 0});
    }
    Steps().Run(std::move(steps));
}

} // namespace
