#pragma once
// The frame's own part of a driver instance: what the cycle, the simulated
// module and the radio dispatch keep between calls.
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "driverx/answer_stage.h"
#include "driverx/driver.h"
#include "driverx/radio.h"

namespace drvx {

// Idle unload and the userware message of one slot.
struct IdleState {
    DWORD lastUse = 0;
    bool unloaded = false;
    DWORD lastUserwareMessage = 0;
    bool userwareMessageShown = false;
};

// The module that answers the parameter services of slots without line.
struct SimulatedModule {
    DWORD main[128][16];
    WORD special[16][2];
    DWORD info[16];
    bool locked;
    DWORD pointer;
    DWORD remaining;
    BYTE memory[4096]; // the simulated memory image
};

// Answer caches of the radio devices and the heat-meter tolerances. They are
// shared by the instance's slots, while each slot's initialisation resets
// them: one lock, held through an answer's dispatch.
struct RadioState {
    using Cache = std::array<BYTE, RADIO_CACHE_SIZE>;
    struct Tolerance {
        bool integer;
        LONG i;
        float f;
    };
    std::unique_ptr<Cache> caches[2][1000];
    std::recursive_mutex mutex;
    Tolerance tolerance[30] = {};
};

// The list of the transmit call that runs on a slot: answers that arrive
// during a service's dialogue go there. A protocol-30 dialogue switches the
// context's protocol for its requests; the dispatch works with the slot's own.
struct CycleList {
    S_DATAPOINT** list = nullptr;
    LONG count = 0;
    bool switched = false;
    BYTE protocol = 0;
    WORD routingWord = 0;
};

// A slot's transmit, receive and idle calls hold `mutex` for their whole
// run; the start of a scan of the slot takes it too, so it waits for a call
// under way before the scan thread owns the slot's context.
struct SlotCalls {
    std::mutex mutex;
    std::atomic<int> scanStartsWaiting{0};
    // Calls made while the scan thread owns the context: counted into it once the context is free.
    std::atomic<DWORD> transmitsInScan{0}, receivesInScan{0};
    void FoldCounts(S_DRIVERSLOT& c) {
        c.CountTransmitCalls += transmitsInScan.exchange(0);
        c.CountReceiveCalls += receivesInScan.exchange(0);
    }
};

// A service telegram of a cycle sent without its answer at hand: a module
// answers its service telegrams in the order they came, so an answer counts
// only for the oldest one open at its module.
struct OpenService {
    DWORD modul;
    BYTE index;
    BYTE code;
};

// An older module's memory telegram of a cycle sent without its answer at
// hand. Its answer names no address, only the index and code the module
// echoes, in the order the telegrams came: it counts only for the entry at
// `position` that sent it. A write's address telegram is answered too, with
// no value for anyone.
struct OpenMemory {
    DWORD modul;
    LONG position;
    BYTE index;
    BYTE code; // 0x2E or 0xAF for a read or a write's address telegram, 0x2F for a write's data
    bool head; // a write's address telegram
};

// Protocol 2 of a slot: its block buffer and the last progress value sent.
struct Protocol2State {
    static constexpr size_t kBlock = 4096;
    std::array<BYTE, kBlock> block{};
    LONG lastProgress = -1;
};

// The cycle's answer dispatch for stray telegrams (the instance's receiver, cycle.cpp).
LONG CycleTakesStray(S_DRIVERSLOT* ctx, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* telegram, BYTE length);

struct FrameState {
    // Where layer 7 reports stray telegrams (ReportStray): the cycle, wired by the instance.
    StrayReceiver stray = CycleTakesStray;
    IdleState idle[Driver::kContexts];
    CycleList cycle[Driver::kContexts];
    Protocol2State protocol2[Driver::kContexts];
    SlotCalls calls[Driver::kContexts];
    std::deque<OpenService> openServices[Driver::kContexts];
    std::deque<OpenMemory> openMemory[Driver::kContexts];
    AnswerStage stages[Driver::kContexts]; // answers of a slot's list under way
    std::atomic<bool> simulation{false};   // read by every slot's thread
    SimulatedModule sim{};
    RadioState radio;
    char progress[128] = ""; // the scan progress text
    std::mutex names;        // the holders of slots named freely (ClaimNamedSlot)
};

inline FrameState& StateOf(const S_DRIVERSLOT* ctx) { return DriverOf(ctx).State(); }

} // namespace drvx
