#include "platform/ui/modal_windows.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace tdx::ui {
namespace {

constexpr const char* kName = "tdxModalWindows";

// A window's Show event comes before it is mapped, when its transient hint is written.
class ModalWindows : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show || !o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow() || w->windowModality() != Qt::ApplicationModal) return false;
        if (QWindow* window = w->windowHandle(); window && window->transientParent())
            window->setTransientParent(nullptr); // Qt then names the group's leader
        return false;
    }
};

} // namespace

void KeepModalWindowsWithTheProgram() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (app->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return;
    auto* filter = new ModalWindows(app);
    filter->setObjectName(QLatin1String(kName));
    app->installEventFilter(filter);
}

} // namespace tdx::ui
