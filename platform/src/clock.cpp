/*
 * Gives the program its time, sleeps and descriptor waits through a replaceable clock.
 * CurrentClock hands out the one set with SetClock, or else a SystemClock built on first use with
 * the scale read from the environment. SystemClock follows the monotonic clock and can run faster
 * or slower than real time. ManualClock moves by explicit advances, or by the sleeps themselves in
 * auto-advance mode. Its sleeping threads record their deadlines and wait on one condition
 * variable, and the time and the deadlines change under one mutex.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <set>

namespace tdx {

namespace {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Milliseconds since local midnight; false when the time or its local form cannot be read.
bool ReadLocalDayMs(int64_t& ms) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    time_t secs = ts.tv_sec;
    tm local{};
    if (!localtime_r(&secs, &local)) return false;
    ms = (int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + ts.tv_nsec / 1000000;
    return true;
}

int64_t LocalDayMs() {
    int64_t ms = 0;
    return ReadLocalDayMs(ms) ? ms : 0;
}

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// 1 when `fd` is ready for `events`, 0 when not, -1 when poll failed or the descriptor is gone.
int PollOnce(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    // A requested event wins over a hang-up reported with it, so data left in a closed pipe can
    // still be read.
    if (p.revents & events) return 1;
    return -1; // hung up, error or not a descriptor: waiting longer brings nothing
}

} // namespace

// Polls without blocking and sleeps on this clock between polls, so the time-out follows TickCount
// and not real time. The unsigned difference survives a wrap of the counter: from 0xFFFFFFFE to 3
// is 5 ms.
bool Clock::WaitReady(int fd, short events, uint32_t ms) {
    uint32_t start = TickCount();
    for (;;) {
        int r = PollOnce(fd, events, 0);
        if (r != 0) return r > 0;
        if (TickCount() - start >= ms) return false;
        Sleep(1);
    }
}

SystemClock::SystemClock(double scale)
    : scale_(scale > 0 ? scale : 1.0), startNs_(MonotonicNs()), startDayMs_(LocalDayMs()) {}

uint32_t SystemClock::TickCount() {
    int64_t ns = MonotonicNs();
    if (scale_ == 1.0) return uint32_t(ns / 1000000);
    // Only the time since construction is scaled, so the count starts at the real tick: at scale
    // 10, 500 ms after a start at 2000 gives 7000.
    return uint32_t(int64_t(double(ns - startNs_) * scale_ / 1e6) + startNs_ / 1000000);
}

uint32_t SystemClock::TimeOfDayMs() {
    if (scale_ == 1.0) return uint32_t(LocalDayMs());
    int64_t elapsed = int64_t(double(MonotonicNs() - startNs_) * scale_ / 1e6);
    return uint32_t((startDayMs_ + elapsed) % kDayMs);
}

bool SystemClock::ReadTimeOfDayMs(uint32_t& ms) {
    int64_t day = 0;
    if (!ReadLocalDayMs(day)) return false;
    // The real reading comes first even on a scaled clock, so that a local time that cannot be
    // read is reported there too.
    ms = scale_ == 1.0 ? uint32_t(day) : TimeOfDayMs();
    return true;
}

void SystemClock::Sleep(uint32_t ms) {
    double ns = double(ms) * 1e6 / scale_;
    timespec ts{time_t(ns / 1e9), long(int64_t(ns) % 1000000000LL)};
    // When a signal interrupts it, nanosleep leaves the remaining time in ts, and the next turn
    // sleeps only that.
    while (nanosleep(&ts, &ts) != 0) {}
}

void SystemClock::SleepUs(uint32_t us) {
    double ns = double(us) * 1e3 / scale_;
    timespec ts{time_t(ns / 1e9), long(int64_t(ns) % 1000000000LL)};
    while (nanosleep(&ts, &ts) != 0) {}
}

bool SystemClock::WaitReady(int fd, short events, uint32_t ms) {
    // The limit is in clock time and the deadline in real time: at scale 10, 50 ms ends after 5
    // real ones.
    const int64_t end = MonotonicNs() + int64_t(double(ms) * 1e6 / scale_);
    for (;;) {
        int64_t left = end - MonotonicNs();
        // poll rounds its time-out up to whole milliseconds; the last one waits at least 1.
        int r = PollOnce(fd, events, left <= 0 ? 0 : int((left + 999999) / 1000000));
        if (r != 0) return r > 0;
        if (left <= 0) return false;
    }
}

uint32_t SystemClock::RealMs(uint32_t ms) {
    if (scale_ == 1.0 || ms == 0) return ms;
    // Rounds to the nearest millisecond but keeps a non-zero wait from becoming 0: at scale 10, 25
    // gives 3 and 4 gives 1.
    return std::max<uint32_t>(1, uint32_t(double(ms) / scale_ + 0.5));
}

uint32_t SystemClock::ClockMs(uint32_t ms) {
    if (scale_ == 1.0) return ms;
    return uint32_t(std::min(double(ms) * scale_, double(UINT32_MAX)));
}

struct ManualClock::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t now = 0; // elapsed microseconds since construction
    uint32_t startTick = 0;
    uint32_t startDay = 0;
    bool autoAdvance = false;
    std::atomic<bool> localTimeFails{false};
    std::atomic<uint32_t> scale{1};
    int sleepers = 0;
    // A multiset, because two threads may sleep to the same microsecond; each erases its own entry
    // through the iterator it got.
    std::multiset<uint64_t> deadlines; // of the threads sleeping now
    // Threads whose deadline lies ahead, i.e. that cannot run before the clock moves.
    int Blocked() const { return int(std::distance(deadlines.upper_bound(now), deadlines.end())); }
};

ManualClock::ManualClock(uint32_t startTick, uint32_t startTimeOfDayMs) : impl_(std::make_unique<Impl>()) {
    impl_->startTick = startTick;
    impl_->startDay = startTimeOfDayMs;
}

ManualClock::~ManualClock() = default;

uint32_t ManualClock::TickCount() {
    std::lock_guard lock(impl_->mutex);
    return uint32_t(impl_->startTick + impl_->now / 1000);
}

uint32_t ManualClock::TimeOfDayMs() {
    std::lock_guard lock(impl_->mutex);
    return uint32_t((impl_->startDay + impl_->now / 1000) % kDayMs);
}

bool ManualClock::ReadTimeOfDayMs(uint32_t& ms) {
    if (impl_->localTimeFails) return false;
    ms = TimeOfDayMs();
    return true;
}

void ManualClock::SetLocalTimeFails(bool fails) { impl_->localTimeFails = fails; }

// Widened before the multiplication, which would overflow 32 bits from about 4.3 million
// milliseconds on.
void ManualClock::Sleep(uint32_t ms) { SleepUs64(uint64_t(ms) * 1000); }

void ManualClock::SleepUs(uint32_t us) { SleepUs64(us); }

void ManualClock::SleepUs64(uint64_t us) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->autoAdvance) {
        impl_->now += us;
        impl_->cv.notify_all();
        return;
    }
    uint64_t deadline = impl_->now + us;
    ++impl_->sleepers;
    auto entry = impl_->deadlines.insert(deadline);
    // Wakes AdvanceToNextWake and WaitBlocked, which count this thread from now on.
    impl_->cv.notify_all();
    // Switching auto-advance on also releases the sleepers, even those whose deadline is not
    // reached.
    impl_->cv.wait(lock, [&] { return impl_->now >= deadline || impl_->autoAdvance; });
    impl_->deadlines.erase(entry);
    --impl_->sleepers;
    impl_->cv.notify_all();
}

// Waits up to `wait` of real time for that many blocked threads, then jumps to the earliest
// deadline ahead. With deadlines 5000, 5000 and 8000 and now at 0, it moves to 5000 and wakes the
// first two. `sleepers` must be at least 1, which guarantees a deadline to jump to.
bool ManualClock::AdvanceToNextWake(int sleepers, std::chrono::milliseconds wait) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->cv.wait_for(lock, wait, [&] { return impl_->Blocked() >= sleepers; })) return false;
    impl_->now = *impl_->deadlines.upper_bound(impl_->now);
    impl_->cv.notify_all();
    return true;
}

bool ManualClock::WaitBlocked(int sleepers, std::chrono::milliseconds wait) {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, wait, [&] { return impl_->Blocked() >= sleepers; });
}

void ManualClock::Advance(uint32_t ms) {
    std::lock_guard lock(impl_->mutex);
    impl_->now += uint64_t(ms) * 1000;
    impl_->cv.notify_all();
}

// Changes only what ClockMs returns; the clock's own time and its sleeps are not scaled.
void ManualClock::SetTimeScale(uint32_t scale) { impl_->scale = std::max<uint32_t>(1, scale); }

uint32_t ManualClock::ClockMs(uint32_t ms) {
    return uint32_t(std::min<uint64_t>(uint64_t(ms) * impl_->scale, UINT32_MAX));
}

void ManualClock::SetAutoAdvance(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->autoAdvance = on;
    impl_->cv.notify_all();
}

int ManualClock::Sleepers() {
    std::lock_guard lock(impl_->mutex);
    return impl_->sleepers;
}

namespace {

std::atomic<Clock*> g_clock{nullptr};

Clock& DefaultClock() {
    static SystemClock clock(EnvironmentTimeScale());
    return clock;
}

} // namespace

double ScaleOf(const char* text, double least) {
    if (!text) return 1.0;
    char* end = nullptr;
    const double s = std::strtod(text, &end);
    // Text that does not begin with a number, an infinite or NaN value and one below `least` all
    // give 1.0. What follows the number is ignored, so "2x" gives 2.
    return end != text && std::isfinite(s) && s >= least && s > 0 ? s : 1.0;
}

double EnvironmentTimeScale() {
    static const double scale = ScaleOf(std::getenv("TANDRIX_TIME_SCALE"), 0);
    return scale;
}

double EnvironmentAnswerScale() {
    static const double scale = ScaleOf(std::getenv("TANDRIX_ANSWER_SCALE"), 1);
    return scale;
}

// Applies the answer scale first and the clock's scale second: 2000 ms with scales 3 and 10
// becomes 6000, then 60000 on the clock, which is 6 s of real time.
uint32_t AnswerLimit(uint32_t ms) {
    const double scale = EnvironmentAnswerScale();
    if (scale != 1.0) ms = uint32_t(std::min(double(ms) * scale, double(UINT32_MAX)));
    return CurrentClock().ClockMs(ms);
}

Clock& CurrentClock() {
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : DefaultClock();
}

// Stores the pointer without owning it, so the clock must outlive its use; null brings the default
// back. The release pairs with the acquire in CurrentClock, so a thread that sees the pointer sees
// the finished object.
void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

} // namespace tdx
