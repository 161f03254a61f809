#include "classlib/ui/plugin_modal.h"

#include <QApplication>
#include <QThread>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/display.h"
#include "platform/gui_check.h"
#include "platform/msgbox.h"
#include "platform/msgbox_qt.h"
#include "platform/ui/modal_windows.h"
#include "platform/ui/qt_language.h"

namespace win {
namespace {

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Empty when the call may make an application of its own, else why not.
// The display is tried first: Qt's X11 platform aborts the process when it cannot connect.
std::string NoOwnApplication(PluginModalPolicy::OwnApplication rule) {
    if (rule == PluginModalPolicy::OwnApplication::PlatformSet && Set("QT_QPA_PLATFORM"))
        return tdx::GuiPlatformProblem();
    return tdx::NoDisplayReason();
}

const char* Why() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && !qobject_cast<QApplication*>(app)) return "the program's application object has no widgets";
    if (app) return "called off the GUI thread";
    if (!OnMainThread()) return "no application object and not called on the main thread";
    return "no application object and no display";
}

// A plug-in's boxes during its dialog: on the screen when the process has one
// and no box handler of its own (a client program), else as the process shows them.
template <class F>
int WithBoxesOnScreen(F dialog) {
    std::unique_ptr<tdx::QtMessageBoxHandler> boxes;
    if (!tdx::CurrentMessageBoxHandler() && tdx::DisplayAvailable())
        boxes = std::make_unique<tdx::QtMessageBoxHandler>();
    return dialog();
}

// The hand-over to the GUI thread and back goes through a mutex and a
// condition of ours, not through Qt's blocking queued call: so the thread
// checker sees every step. The queued call takes `Gate()` before it touches
// what the caller made for it; the caller holds it until the call is queued.
std::mutex& Gate() {
    static std::mutex gate;
    return gate;
}

std::optional<int> RunOnGuiThread(const std::function<int()>& dialog) {
    struct Call {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        int result = 0;
    };
    auto call = std::make_shared<Call>();
    std::unique_lock gate(Gate());
    const bool queued = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call, &dialog] {
            { std::lock_guard opened(Gate()); }
            const int result = dialog();
            std::lock_guard lock(call->mutex);
            call->result = result;
            call->done = true;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    gate.unlock();
    if (!queued) return std::nullopt;
    std::unique_lock lock(call->mutex);
    call->cv.wait(lock, [&] { return call->done; });
    return call->result;
}

} // namespace

PluginModalRoute RoutePluginModal(const PluginModalPolicy& policy) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app) {
        if (!qobject_cast<QApplication*>(app)) return PluginModalRoute::Refused;
        if (QThread::currentThread() == app->thread()) return PluginModalRoute::GuiThread;
        return policy.offThread == PluginModalPolicy::OffThread::RunOnGuiThread ? PluginModalRoute::WaitForGui
                                                                                : PluginModalRoute::Refused;
    }
    if (OnMainThread() && NoOwnApplication(policy.ownApplication).empty()) return PluginModalRoute::OwnApplication;
    return PluginModalRoute::Refused;
}

std::optional<int> RunPluginModal(const PluginModalPolicy& policy, const std::function<int()>& dialog) {
    switch (RoutePluginModal(policy)) {
    case PluginModalRoute::GuiThread: return WithBoxesOnScreen(dialog);
    case PluginModalRoute::WaitForGui: return RunOnGuiThread([&] { return WithBoxesOnScreen(dialog); });
    case PluginModalRoute::OwnApplication: {
        static int argc = 1;
        static char name[] = "tandrix-plugin";
        static char* argv[] = {name, nullptr};
        tdx::ui::PrepareQtDates();
        auto app = std::make_unique<QApplication>(argc, argv);
        tdx::ui::UseProgramLanguageInQt();
        tdx::ui::KeepModalWindowsWithTheProgram();
        int result = WithBoxesOnScreen(dialog);
        app.reset();
        return result;
    }
    case PluginModalRoute::Refused: break;
    }
    // A program without a display learns why nothing came; the other refusals are the program's own doing.
    if (!QCoreApplication::instance() && OnMainThread()) {
        const std::string who = std::string(policy.who) + " not shown";
        if (policy.ownApplication == PluginModalPolicy::OwnApplication::PlatformSet && Set("QT_QPA_PLATFORM"))
            tdx::CheckGuiPlatform(who.c_str());
        else tdx::CheckDisplay(who.c_str());
    } else {
        tdx::DebugLine("%s not shown: %s\n", policy.who, Why());
    }
    return std::nullopt;
}

} // namespace win
