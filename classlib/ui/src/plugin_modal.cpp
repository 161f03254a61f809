#include "classlib/ui/plugin_modal.h"

#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/display.h"
#include "platform/msgbox.h"
#include "platform/msgbox_qt.h"
#include "platform/ui/qt_language.h"

namespace win {
namespace {

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool Usable(PluginModalPolicy::OwnApplication rule) {
    if (rule == PluginModalPolicy::OwnApplication::PlatformSet && Set("QT_QPA_PLATFORM")) return true;
    return tdx::DisplayAvailable();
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

} // namespace

PluginModalRoute RoutePluginModal(const PluginModalPolicy& policy) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app) {
        if (!qobject_cast<QApplication*>(app)) return PluginModalRoute::Refused;
        if (QThread::currentThread() == app->thread()) return PluginModalRoute::GuiThread;
        return policy.offThread == PluginModalPolicy::OffThread::RunOnGuiThread ? PluginModalRoute::WaitForGui
                                                                                : PluginModalRoute::Refused;
    }
    if (OnMainThread() && Usable(policy.ownApplication)) return PluginModalRoute::OwnApplication;
    return PluginModalRoute::Refused;
}

std::optional<int> RunPluginModal(const PluginModalPolicy& policy, const std::function<int()>& dialog) {
    switch (RoutePluginModal(policy)) {
    case PluginModalRoute::GuiThread: return WithBoxesOnScreen(dialog);
    case PluginModalRoute::WaitForGui: {
        int result = 0;
        QCoreApplication* app = QCoreApplication::instance();
        if (!QMetaObject::invokeMethod(
                app, [&] { result = WithBoxesOnScreen(dialog); }, Qt::BlockingQueuedConnection))
            return std::nullopt;
        return result;
    }
    case PluginModalRoute::OwnApplication: {
        static int argc = 1;
        static char name[] = "tandrix-plugin";
        static char* argv[] = {name, nullptr};
        tdx::ui::PrepareQtDates();
        auto app = std::make_unique<QApplication>(argc, argv);
        tdx::ui::UseProgramLanguageInQt();
        int result = WithBoxesOnScreen(dialog);
        app.reset();
        return result;
    }
    case PluginModalRoute::Refused: break;
    }
    tdx::DebugLine("%s not shown: %s\n", policy.who, Why());
    return std::nullopt;
}

} // namespace win
