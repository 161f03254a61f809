#pragma once
// A thread's queue of calls, in place of a thread's window messages: other
// threads post to it, its owner serves it. A thread names its queue as
// current while it serves it, the way a window's messages belonged to the
// thread that made the window.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tdx {
class Clock;
}

namespace rs232 {

class MsgQueue {
public:
    MsgQueue() = default;
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    // From any thread. False after Quit.
    bool Post(std::function<void()> call);
    // Runs the calls posted so far (and those they post); the number run.
    int RunPending();
    // Serves the queue until `ms` of the pump clock have passed; waits for
    // calls meanwhile and never spins.
    void Pump(uint32_t ms);
    // The clock every pump measures its time on (null: the clock service).
    // Under a clock that advances itself (a test's) an idle pump lets it
    // move in steps instead of waiting for it.
    static void SetPumpClock(tdx::Clock* clock);
    // Serves the queue until Quit.
    void Run();
    // Waits (real time, at most `wait`) until a call is queued or the queue quits.
    void WaitForCalls(std::chrono::milliseconds wait);
    // Ends Run; later posts are refused and calls still queued are dropped.
    void Quit();
    bool Quitting() const;
    size_t Size() const;

    // The queue the calling thread serves (null: none).
    static MsgQueue* Current();
    static void SetCurrent(MsgQueue* queue);

private:
    bool RunOne();
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
    bool quit_ = false;
};

// Makes `queue` current for the calling thread for the life of the object.
class CurrentQueue {
public:
    explicit CurrentQueue(MsgQueue& queue) : previous_(MsgQueue::Current()) { MsgQueue::SetCurrent(&queue); }
    ~CurrentQueue() { MsgQueue::SetCurrent(previous_); }

private:
    MsgQueue* previous_;
};

} // namespace rs232
