// The monitor on the host's GUI thread: the dialog "on a thread of its own"
// is a modeless dialog there, made, fed and closed through queued calls.
#include <QApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <mutex>

#include <platform/clock.h>

#include "dialog.h"
#include "fill.h"
#include "front.h"

namespace tellview {

namespace {

constexpr uint32_t kEndWaitMs = 5000;

class QtFront : public Front {
public:
    LONG Start() override {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app) return 0; // headless host: nothing to show
        {
            std::lock_guard lock(running_);
            if (open_) return 1; // one monitor at a time
            open_ = true;
        }
        QMetaObject::invokeMethod(
            app, [this] { Open(); }, Qt::QueuedConnection);
        return 1;
    }

    LONG End() override {
        {
            std::lock_guard lock(running_);
            if (!open_) return 0;
        }
        Fill().Stop();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            std::lock_guard lock(running_);
            open_ = false;
            return 1;
        }
        if (QThread::currentThread() == app->thread()) {
            Close();
            return 1;
        }
        // "CDlgTellmarMonitorThread::Run": wait until the GUI thread has
        // closed the dialog, at most kEndWaitMs of the clock service.
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(
            app,
            [this, done] {
                Close();
                done->store(true, std::memory_order_release);
            },
            Qt::QueuedConnection);
        const uint32_t start = tdx::TickCount();
        while (!done->load(std::memory_order_acquire) && tdx::TickCount() - start < kEndWaitMs) tdx::SleepMs(5);
        return 1;
    }

    void HandOver(std::shared_ptr<StagedTree> tree, uint64_t number) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || !tree) return;
        QMetaObject::invokeMethod(
            app,
            [this, tree = std::move(tree), number] {
                if (dialog_) dialog_->ShowFill(*tree, number);
            },
            Qt::QueuedConnection);
    }

private:
    // GUI thread from here on.
    void Open() {
        if (dialog_) return;
        dialog_ = new CMonitorDialog([this] { ClosedByUser(); });
        dialog_->Create();
        dialog_->show();
        dialog_->RestoreRect();
    }

    void Close() {
        if (CMonitorDialog* d = dialog_) {
            dialog_ = nullptr;
            d->Teardown();
            delete d;
        }
        std::lock_guard lock(running_);
        open_ = false;
    }

    // OK or Cancel: the dialog goes once its click has been handled.
    void ClosedByUser() {
        if (CMonitorDialog* d = dialog_) {
            dialog_ = nullptr;
            d->Teardown();
            d->hide();
            d->deleteLater();
        }
        std::lock_guard lock(running_);
        open_ = false;
    }

    // "TELLVIEW_THREAD_IS_RUNNING_MUTEX": whether a monitor is open or on its way.
    std::mutex running_;
    bool open_ = false;
    QPointer<CMonitorDialog> dialog_;
};

} // namespace

Front& TheFront() {
    static Front* front = new QtFront; // outlives every late caller at exit
    return *front;
}

} // namespace tellview
