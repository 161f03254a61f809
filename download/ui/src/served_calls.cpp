/*
 * Keeps the windows alive during slow client calls by running work on one separate thread. Run
 * puts a function into the queue, Loop takes it out on that thread, and Run handles the windows'
 * events in a nested loop until the function has finished, so the caller sees an ordinary blocking
 * call. As events run meanwhile, other code can start before the call is over; Busy tells it so.
 * The client methods pass the same call on inner_ to Call.
 */
#include "download/ui/served_calls.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>

namespace dlui {

namespace {

// The first instance becomes the current one and later ones do not replace it. When it is
// destroyed the pointer turns null, even if others still exist.
ServedCalls* g_current = nullptr;
// A count and not a flag, because an event handled inside Run may call Run again.
int g_out = 0; // calls out, on the windows' thread
constexpr int kLookMs = 2;

} // namespace

// The thread starts inside the initializer list and uses the lock, the condition, the queue and
// the stop flag at once, so these members have to be declared before thread_.
ServedCalls::ServedCalls(dl::Client& inner) : inner_(inner), thread_([this] { Loop(); }) {
    if (!g_current) g_current = this;
}

ServedCalls::~ServedCalls() {
    {
        // The flag is set under the lock, so the thread cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // Waits for work still queued as well, since Loop leaves only with an empty queue.
    thread_.join();
    if (g_current == this) g_current = nullptr;
}

ServedCalls* ServedCalls::Current() { return g_current; }

bool ServedCalls::Busy() { return g_out > 0; }

void ServedCalls::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
            // Woken with nothing to do can only mean stop_.
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        // Runs without the lock, so that Run can add work while a long call is under way.
        work();
    }
}

// Calls may nest, but one thread runs them in order. If a call takes 300 ms and an event at 100 ms
// starts another of 50 ms, the second ends at about 350 ms, and the first Run returns only after
// it.
void ServedCalls::Run(const std::function<void()>& work) {
    // Without an application there are no events to handle, so the work runs directly on the
    // caller's thread.
    if (!QCoreApplication::instance()) return work();
    std::atomic<bool> done{false};
    {
        std::lock_guard lock(m_);
        // The lambda refers to work and done in this frame, so both have to outlive the queued
        // item.
        work_.push_back([&] {
            work();
            // Release here and acquire in the checks below make everything the work has written
            // visible to the waiting thread.
            done.store(true, std::memory_order_release);
        });
    }
    cv_.notify_one();
    // Counted before the event loop starts, so that handlers running in it already find Busy()
    // true.
    ++g_out;
    // The windows' events meanwhile; a short timer looks whether the call has
    // run (nothing of Qt is touched from the calls' thread).
    QEventLoop loop;
    QTimer look;
    look.setInterval(kLookMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done.load(std::memory_order_acquire)) loop.quit();
    });
    look.start();
    // A call that has already finished skips the loop. One that finishes just after this check is
    // noticed at the next look, about 2 ms later.
    if (!done.load(std::memory_order_acquire)) loop.exec();
    --g_out;
}

// The lambda uses the caller's pointers, so the strings must stay valid and unchanged until the
// call returns, even if an event changes the settings meanwhile.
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

// The value is written through the caller's pointer, so the buffer may be read only after the
// return.
int32_t ServedCalls::ReadDataPoint(uint32_t handle, void* value) {
    return Call([&] { return inner_.ReadDataPoint(handle, value); });
}

int32_t ServedCalls::ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) {
    return Call([&] { return inner_.ReadDataPointTimestamp(handle, value, timestamp, readCount); });
}

// The buffer must not be changed by event handlers while the call is out.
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

// The result is the pointer that inner_ returns, passed on unchanged; the buffer must have room
// for size characters throughout the call.
char* ServedCalls::ProgressScan(char* text, int32_t size) {
    return Call([&] { return inner_.ProgressScan(text, size); });
}

int32_t ServedCalls::EscapeScan() {
    return Call([&] { return inner_.EscapeScan(); });
}

} // namespace dlui
