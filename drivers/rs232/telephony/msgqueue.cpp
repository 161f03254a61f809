#include "telephony/msgqueue.h"

#include <platform/clock.h>

namespace rs232 {

namespace {
thread_local MsgQueue* t_current = nullptr;
// A pump wakes at least this often to look at the clock service (which may be a test's).
constexpr auto kClockLook = std::chrono::milliseconds(5);
} // namespace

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
    const uint32_t start = tdx::TickCount();
    for (;;) {
        RunPending();
        if (tdx::TickCount() - start >= ms) return;
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kClockLook, [&] { return !calls_.empty(); });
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
