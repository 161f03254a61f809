#include "telephony/msgqueue.h"

#include <algorithm>
#include <atomic>

#include <platform/clock.h>

namespace rs232 {

namespace {
thread_local MsgQueue* t_current = nullptr;
// A pump wakes at least this often to look at the clock service (which may be a test's).
constexpr auto kClockLook = std::chrono::milliseconds(5);
std::atomic<tdx::Clock*> g_pumpClock{nullptr};
// With a pump clock of its own: the real time an idle pump gives other
// threads before it moves that clock, and the step it moves it by.
constexpr auto kStepLook = std::chrono::milliseconds(1);
constexpr uint32_t kPumpStepMs = 100;
} // namespace

void MsgQueue::SetPumpClock(tdx::Clock* clock) { g_pumpClock = clock; }

MsgQueue* MsgQueue::Current() { return t_current; }
void MsgQueue::SetCurrent(MsgQueue* queue) { t_current = queue; }

bool MsgQueue::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return false;
        calls_.push_back(std::move(call));
    }
    cv_.notify_all();
    return true;
}

bool MsgQueue::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        if (quit_ || calls_.empty()) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
    }
    call();
    return true;
}

int MsgQueue::RunPending() {
    int n = 0;
    while (RunOne()) ++n;
    return n;
}

void MsgQueue::Pump(uint32_t ms) {
    CurrentQueue current(*this);
    tdx::Clock* own = g_pumpClock.load();
    tdx::Clock& clock = own ? *own : tdx::CurrentClock();
    const uint32_t start = clock.TickCount();
    for (;;) {
        RunPending();
        const uint32_t elapsed = clock.TickCount() - start;
        if (elapsed >= ms) return;
        std::unique_lock lock(mutex_);
        // A queue that quits runs nothing more: there is nothing to wait for.
        if (quit_) return;
        const bool called = cv_.wait_for(lock, own ? kStepLook : kClockLook, [&] { return quit_ || !calls_.empty(); });
        if (own && !called) {
            lock.unlock();
            own->Sleep(std::min(ms - elapsed, kPumpStepMs));
        }
    }
}

void MsgQueue::Run() {
    CurrentQueue current(*this);
    for (;;) {
        RunPending();
        std::unique_lock lock(mutex_);
        if (quit_) return;
        cv_.wait(lock, [&] { return quit_ || !calls_.empty(); });
    }
}

void MsgQueue::WaitForCalls(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return quit_ || !calls_.empty(); });
}

void MsgQueue::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

bool MsgQueue::Quitting() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

size_t MsgQueue::Size() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

} // namespace rs232
