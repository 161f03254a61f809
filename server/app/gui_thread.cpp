/*
 * Work from other threads goes through the application object's event loop, and the caller stays
 * blocked until that loop handles it.
 */
#include "tellmar_app/gui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace tellmar::app {

void RunOnGuiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so fn is called directly there.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Capturing fn by reference holds only because the caller's frame outlives the blocking call.
    QMetaObject::invokeMethod(
        app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

} // namespace tellmar::app
