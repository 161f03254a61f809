/*
 * Turns a window manager's close request for a blocked window into a posted Qt event.
 * PassCloseOfBlockedWindows installs a native event filter on the application; the filter picks
 * the close message out of the X11 events, asks BlockedByModalWindow about the window it names and
 * posts BlockedCloseEvent to it. Without TANDRIX_HAVE_XCB nothing is installed, and the event type
 * and the modal check still work.
 */
#include "platform/ui/blocked_close.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#ifdef TANDRIX_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace tdx::ui {

QEvent::Type BlockedCloseEvent() {
    // Each registration yields a new number, so it is done once and kept: sender and receiver must
    // compare the same type.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool BlockedByModalWindow(const QWidget* window) {
    if (!QApplication::activeModalWidget()) return false;
    for (const QWidget* modal : QApplication::topLevelWidgets()) {
        if (!modal->isVisible() || !modal->isModal()) continue;
        bool own = false;
        // The walk starts at the window itself, so a dialog does not block itself, nor a window
        // opened from it: for a list L with modal parent D it goes L, D and stops.
        for (const QWidget* w = window; w && !own; w = w->parentWidget()) own = w == modal;
        if (own) continue;
        // A window-modal window blocks only the windows it was opened over:
        // one without a parent (a box shown for another thread) blocks none.
        const QWindow* handle = modal->windowHandle();
        if (modal->windowModality() == Qt::WindowModal && !modal->parentWidget() &&
            !(handle && handle->transientParent()))
            continue;
        return true;
    }
    return false;
}

#ifdef TANDRIX_HAVE_XCB
namespace {

constexpr const char* kCloseWatchName = "tdxBlockedClose";

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The WM_DELETE_WINDOW message of a window manager's close, seen before Qt drops it.
class CloseWatch : public QObject, public QAbstractNativeEventFilter {
public:
    CloseWatch(QObject* parent, xcb_connection_t* c)
        : QObject(parent), protocols_(Atom(c, "WM_PROTOCOLS")), delete_(Atom(c, "WM_DELETE_WINDOW")) {
        setObjectName(QLatin1String(kCloseWatchName));
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || protocols_ == XCB_ATOM_NONE) return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as a window manager's is: 161 & 0x7F
        // = 33, the client message.
        if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        if (m->type != protocols_ || m->format != 32 || m->data.data32[0] != delete_) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // internalWinId only reads the id; winId would create a native window for a widget
            // that has none.
            if (w->internalWinId() != WId(m->window) || !w->isVisible() || !BlockedByModalWindow(w)) continue;
            // Posted, so the window decides after this filter has returned; the event queue owns
            // the event.
            QCoreApplication::postEvent(w, new QEvent(BlockedCloseEvent()));
        }
        return false; // Qt goes on, and drops it
    }

private:
    xcb_atom_t protocols_, delete_;
};

} // namespace
#endif

void PassCloseOfBlockedWindows() {
#ifdef TANDRIX_HAVE_XCB
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (app->findChild<QObject*>(QLatin1String(kCloseWatchName), Qt::FindDirectChildrenOnly)) return;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    app->installNativeEventFilter(new CloseWatch(app, x11->connection()));
#endif
}

} // namespace tdx::ui
