// The driver instance and the current one.
#include "driverx/driver.h"

#include <atomic>

#include "frame_state.h"

namespace drvx {

Driver::Driver() : slots_{}, state_(std::make_unique<FrameState>()) {
    for (S_DRIVERSLOT& c : slots_) c.Owner = this;
}

Driver::~Driver() = default;

bool Driver::Simulation() const { return state_->simulation; }

void Driver::Reset() {
    for (int i = 0; i < kContexts; ++i) {
        tables_[i].modules.clear();
        tables_[i].canIds.clear();
        tables_[i].line.reset();
        tables_[i].SetHolder({});
        slots_[i] = S_DRIVERSLOT{};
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

UseDriver::UseDriver(Driver& driver) : previous_(g_current.exchange(&driver)) {}
UseDriver::~UseDriver() { g_current = previous_; }

namespace {
thread_local Driver* t_lineDriver = nullptr;
}

Driver& LineDriver() { return t_lineDriver ? *t_lineDriver : CurrentDriver(); }

LineDriverScope::LineDriverScope(Driver* driver) : previous(t_lineDriver) {
    if (driver) t_lineDriver = driver;
}
LineDriverScope::~LineDriverScope() { t_lineDriver = previous; }

S_DRIVERSLOT& Slot(int n) { return CurrentDriver().Slot(n); }
SlotTables& Tables(int n) { return CurrentDriver().Tables(n); }
bool SimulationFlag() { return CurrentDriver().Simulation(); }
void ResetFrame() { CurrentDriver().Reset(); }

} // namespace drvx
