#pragma once
// The driver instance: one per loaded driver plug-in. It owns the slot
// contexts with their tables and what the frame keeps between calls (idle
// state, simulation flag, simulated module, radio caches, scan progress).
// Which context a slot name has is the description's rule (SlotIndex): each
// name the driver serves has its own, or shares one with a name that may
// hold it only while the other does not.
// A context knows its instance (S_DRIVERSLOT::Owner); the calls that start
// from a slot name take the instance, or use the current one.
#include <atomic>
#include <memory>
#include <mutex>

#include "driverx/frame.h"

namespace drvx {

struct FrameState; // the frame's own part of an instance (src/core/frame_state.h)
class Driver;

// What a plug-in's back-end or a library beside the core keeps per instance
// (its objects, its per-slot state): made from the instance at its first use,
// it lives as long as the instance.
struct DriverPart {
    virtual ~DriverPart() = default;
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Contexts: CAN_0..CAN_3 (NONE shares CAN_0's) and COM_1..COM_4 of the CAN drivers.
    static constexpr int kContexts = 8;

    // Context and tables of context n (taken modulo kContexts).
    S_DRIVERSLOT& Slot(int n) { return slots_[((n % kContexts) + kContexts) % kContexts]; }
    SlotTables& Tables(int n) { return tables_[((n % kContexts) + kContexts) % kContexts]; }
    // Number of one of this instance's contexts; -1 for any other.
    int IndexOf(const S_DRIVERSLOT* ctx) const {
        return ctx >= slots_ && ctx < slots_ + kContexts ? int(ctx - slots_) : -1;
    }
    // The simulation flag ("Mimrax_Communication_Active") of the last slot initialisation.
    bool Simulation() const;
    // Back to zero-filled contexts, empty tables and caches (the lines dropped).
    void Reset();
    FrameState& State() { return *state_; }
    // The instance's part of type T (a DriverPart made from the instance).
    template <class T>
    T& Part() {
        return static_cast<T&>(
            FindPart(&kPartTag<T>, [](Driver& d) -> std::unique_ptr<DriverPart> { return std::make_unique<T>(d); }));
    }

private:
    template <class T>
    static constexpr char kPartTag = 0;
    static constexpr int kMaxParts = 8;
    DriverPart& FindPart(const void* tag, std::unique_ptr<DriverPart> (*make)(Driver&));

    S_DRIVERSLOT slots_[kContexts];
    SlotTables tables_[kContexts];
    std::unique_ptr<FrameState> state_;
    // Parts are looked up without a lock (a tag is published after its part); made under the mutex.
    struct PartSlot {
        std::atomic<const void*> tag{nullptr};
        std::unique_ptr<DriverPart> part;
    };
    PartSlot parts_[kMaxParts];
    std::recursive_mutex partsMutex_;
};

// The instance of this plug-in (the frame linked into it); made at first use.
Driver& PluginDriver();
// The instance the calls without one work on: the plug-in's, unless a
// UseDriver scope put another in its place.
Driver& CurrentDriver();
// The instance of a context: its owner, else the current one.
inline Driver& DriverOf(const S_DRIVERSLOT* ctx) { return ctx && ctx->Owner ? *ctx->Owner : CurrentDriver(); }

// The instance whose line is at work on this thread (a back-end reached by
// channel number, without a context, finds its objects there), else the
// current one. A line puts its context's owner in place for the scope of a call.
Driver& LineDriver();
struct LineDriverScope {
    explicit LineDriverScope(Driver* driver);
    ~LineDriverScope();
    LineDriverScope(const LineDriverScope&) = delete;
    LineDriverScope& operator=(const LineDriverScope&) = delete;
    Driver* const previous;
};

// Makes an instance the current one for the scope (tests, benchmarks).
class UseDriver {
public:
    explicit UseDriver(Driver& driver);
    ~UseDriver();
    UseDriver(const UseDriver&) = delete;
    UseDriver& operator=(const UseDriver&) = delete;

private:
    Driver* previous_;
};

} // namespace drvx

// The slot-name entry points on a given instance (the generated exports pass
// the plug-in's); the forms without one in frame.h use the current instance.
BOOL L7_Drv_InitDriverSlot(drvx::Driver& driver, const char* slot, const char* parameter);
LONG L7_Drv_DeinitSlot(drvx::Driver& driver, const char* slot);
LONG L7_Drv_SlotTransmitData(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count);
LONG L7_Drv_SlotReceiveData(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count);
void L7_Drv_SlotIdle(drvx::Driver& driver, S_SLOT* slot, LONG flag);
LONG L7_Drv_DispatchReceivedTelegram(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count, DWORD id,
                                     const BYTE* telegram, BYTE length);
BOOL L7_Drv_GetRestartTelegram(drvx::Driver& driver, S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address,
                               BYTE* checkData, DWORD* checkFlag);
