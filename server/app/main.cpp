// tellmar: the server program. The core loop serves the clients on a thread
// of its own; the main thread is the GUI thread (tray icon, message boxes)
// when there is a display, else it only waits for the core loop to end.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMetaObject>

#include <platform/debug.h>
#include <platform/display.h>
#include <platform/msgbox_qt.h>
#include <platform/ui/modal_windows.h>
#include <platform/ui/qt_language.h>

#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "tellmar_app/tray.h"

namespace {

// SIGINT and SIGTERM start the ordered shutdown. A shutdown always ends the
// server, whatever began it: when it has not ended the process within the
// grace time (a core loop or a driver call held by something that does not
// return), or when the same signal comes again, the process ends at once. A
// signal while the server ends on its own, or one of the other kind after the
// first (a terminal's SIGINT and a script's SIGTERM), is the same request: the
// ordered shutdown goes on. SIGUSR2 wakes the waiter (a shutdown begun
// elsewhere, or its own end).
class SignalWaiter {
public:
    SignalWaiter() : graceMs_(GraceMs()) {
        thread_ = std::thread([this] {
            const sigset_t set = Set();
            bool asked = false; // the grace time runs
            bool gotInt = false, gotTerm = false;
            for (;;) {
                int sig = 0;
                if (!asked) {
                    if (sigwait(&set, &sig) != 0) return;
                } else {
                    const timespec grace{time_t(graceMs_ / 1000), long(graceMs_ % 1000) * 1000000L};
                    sig = sigtimedwait(&set, nullptr, &grace);
                    if (sig < 0 && errno == EINTR) continue;
                    if (sig < 0 && !done_.load()) ForceExit(lastSignal_, "did not end within the grace time");
                }
                if (done_.load()) return;
                if (sig != SIGINT && sig != SIGTERM) {
                    // A shutdown begun by the last client or the tray: its grace time runs.
                    if (sig == SIGUSR2 && begun_.load()) asked = true;
                    continue;
                }
                bool& got = sig == SIGINT ? gotInt : gotTerm;
                if (got) ForceExit(sig, "asked again");
                got = true;
                lastSignal_ = sig;
                if (asked) continue; // the shutdown runs already; its grace time is not restarted
                asked = true;
                std::lock_guard lock(mutex_);
                asked_ = true;
                if (app_) app_->RequestShutdown();
            }
        });
    }
    ~SignalWaiter() {
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
    }
    // The shutdown has begun on the core loop (any cause).
    void Begun() {
        begun_.store(true);
        pthread_kill(thread_.native_handle(), SIGUSR2);
    }
    // The server runs: a signal that came during its start is served now.
    void Serve(tellmar::app::ServerApp& app) {
        std::lock_guard lock(mutex_);
        app_ = &app;
        if (asked_) app.RequestShutdown();
    }
    static sigset_t Set() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR2);
        return set;
    }

private:
    // TANDRIX_SHUTDOWN_GRACE_MS, else 10 seconds (a download ends at its next step).
    static unsigned GraceMs() {
        if (const char* env = std::getenv("TANDRIX_SHUTDOWN_GRACE_MS"); env && *env) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(env, &end, 10);
            if (*end == '\0' && v > 0 && v <= 3600000ul) return unsigned(v);
        }
        return 10000;
    }
    [[noreturn]] void ForceExit(int sig, const char* why) {
        char line[160];
        const int n = std::snprintf(line, sizeof line, "tellmar: the shutdown %s; ending at once\n", why);
        if (n > 0) (void)!::write(STDERR_FILENO, line, size_t(std::min<int>(n, int(sizeof line) - 1)));
        _exit(128 + sig);
    }

    const unsigned graceMs_;
    int lastSignal_ = SIGTERM;
    std::atomic<bool> done_{false};
    std::atomic<bool> begun_{false};
    std::mutex mutex_;
    tellmar::app::ServerApp* app_ = nullptr;
    bool asked_ = false;
    std::thread thread_;
};

// The application object on the display the check found, or none. The check
// and Qt's own connection are two connections, and the display may go in
// between: Qt then falls back to its offscreen platform instead of aborting,
// and the server goes on as it does without a display.
std::unique_ptr<QApplication> MakeGuiApplication(int argc, char** argv) {
    static tdx::GuiArguments args(argc, argv);
    auto app = std::make_unique<QApplication>(args.Count(), args.Values());
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        tdx::ui::KeepModalWindowsWithTheProgram();
        return app;
    }
    tdx::DebugLine("Tellmar: the display did not take Qt's connection; running without the tray icon");
    return nullptr;
}

// Qt's X11 platform ends the process when the connection to the display
// breaks; the server cannot outlive its display, but it says why it ends.
constexpr const char* kDisplayGone =
    "tellmar: the display went away and the server ends with it; without a display "
    "(DISPLAY unset or QT_QPA_PLATFORM=offscreen) the server runs on its own\n";
std::atomic<bool>& DisplayOutlived() {
    static std::atomic<bool> outlived{false};
    return outlived;
}
// The handler before the server's own; messages may come on any thread.
std::atomic<QtMessageHandler>& QtMessages() {
    static std::atomic<QtMessageHandler> before{nullptr};
    return before;
}
// Qt's line on the broken connection comes right before its exit: the
// server's own line stands for it, and the server ends at once, since its
// threads still run and the program's statics would end under them.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("The X11 connection broke"))) {
        std::fputs(kDisplayGone, stderr);
        std::fflush(nullptr);
        _exit(1);
    }
    if (QtMessageHandler before = QtMessages().load()) before(type, context, text);
}
void SayWhenTheDisplayEndsTheServer() {
    QtMessages().store(qInstallMessageHandler(OnQtMessage));
    // Any other end from within Qt's loop.
    std::atexit([] {
        if (!DisplayOutlived().load()) std::fputs(kDisplayGone, stderr);
    });
}

void Usage(FILE* out) {
    std::fputs(
        "usage: tellmar [--help]\n"
        "The server: polls data points of the devices over the transport drivers and\n"
        "serves the client programs on <runtime folder>/Tellmar.sock. One server per\n"
        "user; it ends with SIGINT/SIGTERM, \"Ende\" in the tray menu or the logout of\n"
        "its last client. Install tree: \"Path\" under Software\\tandrix in the settings\n"
        "store, else the staged tree. TANDRIX_DEBUG=1 writes debug lines to stderr.\n"
        "Example:\n"
        "  TANDRIX_DEBUG=1 tellmar\n",
        out);
}

} // namespace

int main(int argc, char** argv) {
    // The server takes no arguments: anything but --help is refused before it starts.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "tellmar: unknown option '%s'\n", argv[i]);
        Usage(stderr);
        return 2;
    }
    // A peer gone mid-write (a client, or a display that closes Qt's
    // connection) is an error of that write, not the end of the server.
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so that only the waiter takes them.
    sigset_t set = SignalWaiter::Set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    bool gui = tdx::DisplayAvailable();
    std::unique_ptr<QApplication> qapp;
    std::unique_ptr<tdx::QtMessageBoxHandler> boxes;
    if (gui) {
        tdx::ui::PrepareQtDates();
        qapp = MakeGuiApplication(argc, argv);
        gui = qapp != nullptr;
    }
    if (gui) {
        QApplication::setQuitOnLastWindowClosed(false);
        boxes = std::make_unique<tdx::QtMessageBoxHandler>();
    }

    tellmar::app::ServerApp app;
    // From here on a signal ends the program, even one that comes during the
    // start (the waiter goes before the application object does).
    SignalWaiter waiter;
    app.OnShutdownBegun([&waiter] { waiter.Begun(); });
    if (gui) {
        app.OnStopped([] {
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        // The direct link's plug-in dialogs run on this thread; the link's thread waits.
        app.OnDialog(tellmar::app::RunOnGuiThread);
    }
    if (int code = app.Start()) return code;
    if (gui) tdx::ui::UseProgramLanguageInQt(); // the language the start-up loaded
    waiter.Serve(app);
    if (gui) {
        tellmar::app::TrayIcon tray([&app] { app.StartMonitor(); },
                                    [&app] { app.RequestShutdown(tellmar::app::ServerApp::ShutdownBy::Person); });
        tray.Show();
        SayWhenTheDisplayEndsTheServer();
        QApplication::exec();
        DisplayOutlived().store(true);
        tray.Hide();
    }
    app.Wait();
    return 0;
}
