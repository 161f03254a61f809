// tellmar: the server program. The core loop serves the clients on a thread
// of its own; the main thread is the GUI thread (tray icon, message boxes)
// when there is a display, else it only waits for the core loop to end.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <QApplication>
#include <QMetaObject>

#include <platform/display.h>
#include <platform/msgbox_qt.h>
#include <platform/ui/qt_language.h>

#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "tellmar_app/tray.h"

namespace {

// SIGINT and SIGTERM start the ordered shutdown; SIGUSR2 ends the waiter.
class SignalWaiter {
public:
    explicit SignalWaiter(tellmar::app::ServerApp& app) {
        thread_ = std::thread([this, &app] {
            sigset_t set = Set();
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0 || done_.load()) return;
                if (sig == SIGINT || sig == SIGTERM) app.RequestShutdown();
            }
        });
    }
    ~SignalWaiter() {
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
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
    std::atomic<bool> done_{false};
    std::thread thread_;
};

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
    // Blocked before any thread starts, so that only the waiter takes them.
    sigset_t set = SignalWaiter::Set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const bool gui = tdx::DisplayAvailable();
    std::unique_ptr<QApplication> qapp;
    std::unique_ptr<tdx::QtMessageBoxHandler> boxes;
    if (gui) {
        tdx::ui::PrepareQtDates();
        qapp = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        boxes = std::make_unique<tdx::QtMessageBoxHandler>();
    }

    tellmar::app::ServerApp app;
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

    {
        SignalWaiter waiter(app);
        if (gui) {
            tellmar::app::TrayIcon tray([&app] { app.StartMonitor(); }, [&app] { app.RequestShutdown(); });
            tray.Show();
            QApplication::exec();
            tray.Hide();
        }
        app.Wait();
    }
    return 0;
}
