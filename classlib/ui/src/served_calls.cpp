/*
 * Runs client calls on one thread of their own while the calling thread goes on serving its
 * windows. Run queues a piece of work for Loop and turns a nested event loop until it is done, so
 * to its caller it looks like an ordinary blocking call. Meanwhile InputHold keeps back the input
 * of the windows that were open when the call went out, and replays it once no call is out. The
 * globals have no lock, so Run belongs on the windows' thread.
 */
#include "classlib/ui/served_calls.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <platform/ui/blocked_close.h>

#include <atomic>
#include <memory>
#include <vector>

namespace win {

namespace {

ServedCalls* g_current = nullptr;
// A count and not a flag, because an event served during one call may send out another.
int g_out = 0; // calls out, on the windows' thread
constexpr int kLookMs = 2;
const char* const kTaken = "tdxTakenWhileCallsWait";

// The input of the windows that were open when a call went out, held until
// no call is out and then given to them in its order.
class InputHold : public QObject {
public:
    // The windows open now are held until the matching Release.
    void Hold() {
        // QPointer, since a window may be destroyed during the call; its entry then turns null and
        // matches nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) windows.emplace_back(w);
        held_.push_back(std::move(windows));
        // The filter is installed once, by the outermost call; nested calls only add their list of
        // windows.
        if (held_.size() == 1) qApp->installEventFilter(this);
    }
    void Release() {
        // Nested calls return in reverse order, so the last list belongs to the call that is
        // ending.
        held_.pop_back();
        if (!held_.empty()) return;
        qApp->removeEventFilter(this);
        // Queued, so that the replay starts from the event loop and not inside the Run that is
        // just returning.
        if (!events_.empty())
            QMetaObject::invokeMethod(
                this, [this] { Replay(); }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* e) override {
        // Qt delivers input to the QWindow first, which is no widget; it passes here and is caught
        // on its way to the widget.
        if (!IsInput(e) || e == replaying_ || !receiver->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(receiver);
        QWidget* window = widget->window();
        // Windows opened after the call went out are not in the lists, so they get their input at
        // once.
        if (!Held(window) || Taken(widget, window, e)) return false;
        // Qt keeps ownership of the event it delivers, so a clone is stored; returning true stops
        // the original.
        events_.push_back({widget, std::unique_ptr<QEvent>(e->clone())});
        return true;
    }

private:
    struct Event {
        QPointer<QWidget> receiver;
        std::unique_ptr<QEvent> event;
    };

    static bool IsInput(const QEvent* e) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu: return true;
        // A close() made by the program is not spontaneous and goes through.
        case QEvent::Close: return e->spontaneous(); // a window manager's close
        default: return false;
        }
    }
    bool Held(const QWidget* window) const {
        for (const auto& windows : held_)
            for (const auto& w : windows)
                if (w == window) return true;
        return false;
    }
    // The marked "Abbrechen", or Escape and the close of its window.
    static bool Taken(QWidget* widget, QWidget* window, const QEvent* e) {
        // Goes up the parents, so that input to a child of a marked widget counts as well.
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (w->property(kTaken).toBool()) return true;
        const bool escape = (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
                            static_cast<const QKeyEvent*>(e)->key() == Qt::Key_Escape;
        if (!escape && e->type() != QEvent::Close) return false;
        // Escape and close pass only when the window contains a marked widget; otherwise they are
        // held like other input.
        for (const QWidget* child : window->findChildren<QWidget*>())
            if (child->property(kTaken).toBool()) return true;
        return false;
    }
    void Replay() {
        // One at a time: what an event starts may send a call out again.
        while (!events_.empty() && held_.empty()) {
            // Taken off the queue before it is sent: a Replay that starts while this event is
            // being handled then goes on with the next one instead of sending this one twice.
            Event next = std::move(events_.front());
            events_.pop_front();
            // Gone, hidden, or now under a modal window that would have blocked it: dropped;
            // a window manager's close then reaches it as the close of a blocked window.
            if (!next.receiver || !next.receiver->isVisible()) continue;
            if (tdx::ui::BlockedByModalWindow(next.receiver->window())) {
                if (next.event->type() == QEvent::Close)
                    QCoreApplication::postEvent(next.receiver->window(), new QEvent(tdx::ui::BlockedCloseEvent()));
                continue;
            }
            // If the handling sends out a call, the filter is active again while this same event
            // may still travel on to a parent widget. The pointer lets it pass instead of being
            // held a second time.
            replaying_ = next.event.get();
            QCoreApplication::sendEvent(next.receiver, next.event.get());
            replaying_ = nullptr;
        }
    }

    // One list for each call that is out, the innermost last.
    std::vector<std::vector<QPointer<QWidget>>> held_;
    std::deque<Event> events_;
    QEvent* replaying_ = nullptr;
};

InputHold& Hold() {
    static InputHold* hold = new InputHold; // lives as long as the program's windows
    return *hold;
}

} // namespace

// Marks the button as a dynamic property, which the filter looks up for each input event to a held
// window.
void TakeWhileCallsWait(QWidget* button) { button->setProperty(kTaken, true); }

// The thread enters Loop at once, so the members that Loop uses must be declared before thread_ in
// the class.
ServedCalls::ServedCalls(tellmar::ClientCalls& inner) : inner_(inner), thread_([this] { Loop(); }) {
    // The first object stays the current one until it is destroyed; later ones do not replace it.
    if (!g_current) g_current = this;
}

// Work still queued is run before join returns, because Loop leaves only when the queue is empty.
ServedCalls::~ServedCalls() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (g_current == this) g_current = nullptr;
}

ServedCalls* ServedCalls::Current() { return g_current; }

bool ServedCalls::Busy() { return g_out > 0; }

// Work runs one piece at a time in the order queued, so a call sent out from a nested event loop
// waits for the one before it.
void ServedCalls::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        // Run without the lock, so that more work can be queued during a long call.
        work();
    }
}

void ServedCalls::Run(const std::function<void()>& work) {
    // Without an application object there are no events to serve, and the work runs directly on
    // the caller's thread.
    if (!QCoreApplication::instance()) return work();
    std::atomic<bool> done{false};
    {
        std::lock_guard lock(m_);
        // Captures work and done by reference; both stay alive because Run waits for done before
        // it returns.
        work_.push_back([&] {
            work();
            // The release store pairs with the acquire loads below, so whatever the work wrote is
            // visible to the caller once done reads true.
            done.store(true, std::memory_order_release);
        });
    }
    cv_.notify_one();
    ++g_out;
    // A program without widgets has no window input to hold.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (widgets) Hold().Hold();
    // The windows' events meanwhile; a short timer looks whether the call has
    // run (nothing of Qt is touched from the calls' thread).
    QEventLoop loop;
    QTimer look;
    look.setInterval(kLookMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done.load(std::memory_order_acquire)) loop.quit();
    });
    look.start();
    // Work that has finished by now needs no event loop. With nested calls the outer loop returns
    // only after the inner one, even if its own work was done earlier.
    if (!done.load(std::memory_order_acquire)) loop.exec();
    if (widgets) Hold().Release();
    --g_out;
}

// The lambdas here and below capture by reference, so the arguments and the buffers they point to
// must stay valid until Call has run them.
int32_t ServedCalls::Init() {
    return Call([&] { return inner_.Init(); });
}

int32_t ServedCalls::SetDriverParameter(const char* driver, const char* slot, const char* parameter) {
    return Call([&] { return inner_.SetDriverParameter(driver, slot, parameter); });
}

int32_t ServedCalls::ClearSlotInformation(const char* driver, const char* slot) {
    return Call([&] { return inner_.ClearSlotInformation(driver, slot); });
}

int32_t ServedCalls::GetSlotMode(const char* driver, const char* slot) {
    return Call([&] { return inner_.GetSlotMode(driver, slot); });
}

int32_t ServedCalls::CheckDriverParameter(const char* driver, const char* deviceLib) {
    return Call([&] { return inner_.CheckDriverParameter(driver, deviceLib); });
}

uint32_t ServedCalls::RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                        const char* devicePara, const char* address, uint16_t access,
                                        DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax,
                                        uint32_t dataType, int32_t count) {
    return Call([&] {
        return inner_.RegisterDataPoint(driver, slot, deviceLib, node, devicePara, address, access, sigMin, sigMax,
                                        varMin, varMax, dataType, count);
    });
}

uint32_t ServedCalls::RegisterDataPointDirect(const char* driver, const char* slot, const char* deviceLib,
                                              const char* node, const char* devicePara, uint8_t addressMode,
                                              uint32_t address, uint16_t access, uint8_t readConverter,
                                              uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                                              DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t targetDataType,
                                              uint32_t dataType, int32_t count, DATABUFFER4 defaultValue) {
    return Call([&] {
        return inner_.RegisterDataPointDirect(driver, slot, deviceLib, node, devicePara, addressMode, address, access,
                                              readConverter, writeConverter, sigMin, sigMax, varMin, varMax,
                                              targetDataType, dataType, count, defaultValue);
    });
}

int32_t ServedCalls::ActivateDataPoint(uint32_t handle, int32_t on) {
    return Call([&] { return inner_.ActivateDataPoint(handle, on); });
}

int32_t ServedCalls::ReadDataPoint(uint32_t handle, void* value) {
    return Call([&] { return inner_.ReadDataPoint(handle, value); });
}

// The three output pointers go to inner_ as they are, without a test for null here.
int32_t ServedCalls::ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) {
    return Call([&] { return inner_.ReadDataPointTimestamp(handle, value, timestamp, readCount); });
}

int32_t ServedCalls::WriteDataPoint(uint32_t handle, const void* value) {
    return Call([&] { return inner_.WriteDataPoint(handle, value); });
}

uint16_t ServedCalls::ModeWriteDataPoint(uint32_t handle) {
    return Call([&] { return inner_.ModeWriteDataPoint(handle); });
}

int32_t ServedCalls::ClearDataPoint(uint32_t handle) {
    return Call([&] { return inner_.ClearDataPoint(handle); });
}

int32_t ServedCalls::SetPollTime(uint32_t handle, uint32_t ms) {
    return Call([&] { return inner_.SetPollTime(handle, ms); });
}

uint32_t ServedCalls::GetPollTime(uint32_t handle) {
    return Call([&] { return inner_.GetPollTime(handle); });
}

int32_t ServedCalls::SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count) {
    return Call([&] { return inner_.SetDataPointAddress(handle, addressMode, address, count); });
}

uint16_t ServedCalls::DeviceState(const char* driver, const char* slot, const char* node) {
    return Call([&] { return inner_.DeviceState(driver, slot, node); });
}

int32_t ServedCalls::StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) {
    return Call([&] { return inner_.StartScan(driver, slot, resultFile, parameter); });
}

char* ServedCalls::ProgressScan(char* text, int32_t size) {
    return Call([&] { return inner_.ProgressScan(text, size); });
}

int32_t ServedCalls::EscapeScan() {
    return Call([&] { return inner_.EscapeScan(); });
}

} // namespace win
