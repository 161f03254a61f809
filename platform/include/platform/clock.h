#pragma once
// One clock and sleep service for the whole suite. Long fixed waits go
// through it so that tests can run them on a clock they drive.
#include <chrono>
#include <cstdint>
#include <memory>

namespace tdx {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic clock, wrapping at 2^32 like the old tick count.
    virtual uint32_t TickCount() = 0;
    // Milliseconds since local midnight (scheduler time).
    virtual uint32_t TimeOfDayMs() = 0;
    // Blocks the calling thread for the given time of this clock.
    virtual void Sleep(uint32_t ms) = 0;
    // The same for a wait shorter than a tick (a few characters of line time);
    // this clock rounds it up to whole milliseconds.
    virtual void SleepUs(uint32_t us) { Sleep((us + 999) / 1000); }
    // Waits until descriptor `fd` is ready for the poll `events` or `ms` of this
    // clock have passed; true when it is ready. This clock looks in 1 ms sleeps.
    virtual bool WaitReady(int fd, short events, uint32_t ms);
    // The real milliseconds that `ms` of this clock take, for waits on outside events (poll).
    virtual uint32_t RealMs(uint32_t ms) { return ms; }
    // The milliseconds of this clock that pass in `ms` real milliseconds: a
    // limit on an answer from outside (a line, a modem, a device) keeps its
    // real length on a faster clock.
    virtual uint32_t ClockMs(uint32_t ms) { return ms; }
    // Milliseconds since local midnight read from the system's local time;
    // false (and `ms` untouched) when the local time cannot be read.
    virtual bool ReadTimeOfDayMs(uint32_t& ms) {
        ms = TimeOfDayMs();
        return true;
    }
};

// The real clock: CLOCK_MONOTONIC, local time, nanosleep. With a scale
// factor > 1 every wait is that many times shorter and time runs that many
// times faster (set by TANDRIX_TIME_SCALE for tests with real processes).
class SystemClock : public Clock {
public:
    explicit SystemClock(double scale = 1.0);
    uint32_t TickCount() override;
    uint32_t TimeOfDayMs() override;
    bool ReadTimeOfDayMs(uint32_t& ms) override;
    void Sleep(uint32_t ms) override;
    void SleepUs(uint32_t us) override;
    // Waits in poll itself.
    bool WaitReady(int fd, short events, uint32_t ms) override;
    uint32_t RealMs(uint32_t ms) override;
    uint32_t ClockMs(uint32_t ms) override;

private:
    double scale_;
    int64_t startNs_;
    int64_t startDayMs_;
};

// A clock that moves only when a test advances it. Sleeping threads wake
// when the clock reaches their deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint32_t startTick = 0, uint32_t startTimeOfDayMs = 0);
    ~ManualClock() override;
    uint32_t TickCount() override;
    uint32_t TimeOfDayMs() override;
    // Fails while SetLocalTimeFails(true) holds.
    bool ReadTimeOfDayMs(uint32_t& ms) override;
    void SetLocalTimeFails(bool fails);
    void Sleep(uint32_t ms) override;
    // Sleeps to the microsecond: the clock keeps the fraction of a tick.
    void SleepUs(uint32_t us) override;
    void Advance(uint32_t ms);
    // Lets every Sleep return at once by advancing the clock itself.
    void SetAutoAdvance(bool on);
    // Stands for a run with this time scale: `scale` of its milliseconds pass
    // in one real one, so ClockMs gives `scale` times the milliseconds (1 by default).
    void SetTimeScale(uint32_t scale);
    uint32_t ClockMs(uint32_t ms) override;
    // Number of threads blocked in Sleep right now.
    int Sleepers();
    // Waits (real time, at most `wait`) until `sleepers` threads sleep with a
    // deadline ahead, then moves the clock to the earliest of those deadlines.
    // Threads then wake one deadline at a time, in the same order in every run.
    bool AdvanceToNextWake(int sleepers, std::chrono::milliseconds wait);
    // Waits (real time, at most `wait`) until `sleepers` threads sleep with a
    // deadline ahead, i.e. until they cannot go on before the clock moves.
    bool WaitBlocked(int sleepers, std::chrono::milliseconds wait);

private:
    void SleepUs64(uint64_t us);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// TANDRIX_TIME_SCALE (1 when unset or not positive): how much faster than real time
// the default clock runs.
double EnvironmentTimeScale();
// TANDRIX_ANSWER_SCALE (1 when unset or below 1): how many times as long as
// meant an answer from outside may take. For tests whose devices are
// simulated by processes on a busy machine, which cannot answer a cycle's
// telegrams within the cycle as a module on the bus does.
double EnvironmentAnswerScale();
// The scale a variable's text gives (1 when null, not a number or below `least`).
double ScaleOf(const char* text, double least);
// The process-wide clock. Defaults to a SystemClock scaled by EnvironmentTimeScale().
Clock& CurrentClock();
// Replaces the process-wide clock (nullptr restores the default). The caller keeps ownership.
void SetClock(Clock* clock);

inline uint32_t TickCount() { return CurrentClock().TickCount(); }
inline uint32_t TimeOfDayMs() { return CurrentClock().TimeOfDayMs(); }
inline void SleepMs(uint32_t ms) { CurrentClock().Sleep(ms); }
inline void SleepUs(uint32_t us) { CurrentClock().SleepUs(us); }
inline bool WaitReady(int fd, short events, uint32_t ms) { return CurrentClock().WaitReady(fd, events, ms); }
// A limit on an answer from outside, in the clock's milliseconds: as long as
// `ms` really are (times the answer scale). A time scale shortens the driver's
// own pauses, not the time a device, a modem or the far end of a line takes to answer.
uint32_t AnswerLimit(uint32_t ms);

} // namespace tdx
