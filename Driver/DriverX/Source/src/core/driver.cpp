// The driver instance and the current one.
#include "driverx/driver.h"

#include <atomic>
#include <exception>
#include <string>
#include <strings.h>

#include "driverx/description.h"

#include "frame_state.h"

namespace drvx {

// Each slot points back to its driver, so code handed only the slot, such as ReportStray, can
// reach the driver's state.
Driver::Driver() : slots_{}, state_(std::make_unique<FrameState>()) {
    for (S_DRIVERSLOT& c : slots_) c.Owner = this;
}

Driver::~Driver() = default;

bool Driver::Simulation() const { return state_->simulation; }

// Finds the part registered under a tag, building it on first use. The first pass takes no lock: a
// matching tag read with acquire guarantees that the part stored before it is visible.
DriverPart& Driver::FindPart(const void* tag, std::unique_ptr<DriverPart> (*make)(Driver&)) {
    for (PartSlot& p : parts_)
        if (p.tag.load(std::memory_order_acquire) == tag) return *p.part;
    std::lock_guard lock(partsMutex_);
    // Searched again under the lock, since another thread may have built the part after the first
    // pass. Slots fill from the front, so the first empty one ends the search.
    for (PartSlot& p : parts_) {
        const void* t = p.tag.load(std::memory_order_relaxed);
        if (t == tag) return *p.part;
        if (t) continue;
        p.part = make(*this);
        // Published last. Set before the part, the tag would let an unlocked reader dereference a
        // null pointer; if make throws, the slot stays free.
        p.tag.store(tag, std::memory_order_release);
        return *p.part;
    }
    std::terminate(); // more kinds of parts than an instance holds: a fault of the build
}

void Driver::Reset() {
    for (int i = 0; i < kContexts; ++i) {
        tables_[i].modules.Clear();
        tables_[i].canIds.clear();
        tables_[i].line.reset();
        tables_[i].holder.clear();
        slots_[i] = S_DRIVERSLOT{};
        // The assignment above wiped the back pointer too.
        slots_[i].Owner = this;
        state_->idle[i] = IdleState{};
    }
    state_->simulation = false;
    state_->sim = SimulatedModule{};
    ResetRadioCaches(*this);
    state_->progress[0] = 0;
}

namespace {
std::atomic<Driver*> g_current{nullptr};
}

Driver& PluginDriver() {
    static Driver driver;
    return driver;
}

Driver& CurrentDriver() {
    Driver* d = g_current.load(std::memory_order_acquire);
    return d ? *d : PluginDriver();
}

// Replaces the current driver for the whole process, not just this thread. Nested scopes must end
// in reverse order, or an older driver is put back too early.
UseDriver::UseDriver(Driver& driver) : previous_(g_current.exchange(&driver)) {}
UseDriver::~UseDriver() { g_current = previous_; }

namespace {
thread_local Driver* t_lineDriver = nullptr;
}

Driver& LineDriver() { return t_lineDriver ? *t_lineDriver : CurrentDriver(); }

// A null driver keeps the thread's present choice; the destructor restores the previous one either
// way.
LineDriverScope::LineDriverScope(Driver* driver) : previous(t_lineDriver) {
    if (driver) t_lineDriver = driver;
}
LineDriverScope::~LineDriverScope() { t_lineDriver = previous; }

LONG ReportStray(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* t, BYTE len) {
    // An installed receiver takes over completely, so the frame is counted as unmatched only
    // without one.
    if (StrayReceiver receive = DriverOf(c).State().stray) return receive(c, list, count, id, t, len);
    ++c->CountUnmatched;
    return -1;
}

LONG FindNamedSlot(Driver& driver, const std::string& key) {
    std::lock_guard lock(driver.State().names);
    for (int n = 0; n < 4; ++n)
        if (!driver.Tables(n).holder.empty() && driver.Tables(n).holder == key) return n;
    return -1;
}

LONG ClaimNamedSlot(Driver& driver, const std::string& key) {
    std::lock_guard lock(driver.State().names);
    // An existing holder is sought before a free slot: with slot 0 free and "B" in slot 1,
    // claiming "B" gives 1, not a second entry in 0.
    for (int n = 0; n < 4; ++n)
        if (!driver.Tables(n).holder.empty() && driver.Tables(n).holder == key) return n;
    for (int n = 0; n < 4; ++n)
        if (driver.Tables(n).holder.empty()) {
            driver.Tables(n).holder = key;
            return n;
        }
    return -1;
}

// Returns true once none of the four slots is held. Clearing and checking share one lock, so the
// answer matches this release.
bool ReleaseNamedSlot(Driver& driver, int slotNumber) {
    std::lock_guard lock(driver.State().names);
    driver.Tables(slotNumber).holder.clear();
    for (int n = 0; n < 4; ++n)
        if (!driver.Tables(n).holder.empty()) return false;
    return true;
}

void SetSlotHolder(Driver& driver, int n, const std::string& slot) {
    std::lock_guard lock(driver.State().names);
    driver.Tables(n).holder = slot;
}

bool SlotOpenTo(Driver& driver, int n, const char* slot) {
    if (Description().slotNumber) return true;
    std::lock_guard lock(driver.State().names);
    const std::string& holder = driver.Tables(n).holder;
    // Case is ignored here, unlike in the find and claim functions. A null name passes only while
    // the slot has no holder.
    return holder.empty() || (slot && strcasecmp(holder.c_str(), slot) == 0);
}

std::string NamedSlotHolder(Driver& driver, int slotNumber) {
    std::lock_guard lock(driver.State().names);
    // Returned as a copy, because the holder may change once the lock is released.
    return driver.Tables(slotNumber).holder;
}

S_DRIVERSLOT& Slot(int n) { return CurrentDriver().Slot(n); }
SlotTables& Tables(int n) { return CurrentDriver().Tables(n); }
bool SimulationFlag() { return CurrentDriver().Simulation(); }
void ResetFrame() { CurrentDriver().Reset(); }

} // namespace drvx
