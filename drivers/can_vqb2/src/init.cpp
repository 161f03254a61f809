// The card's start-up: card or simulation, the card found at its ports, the
// bus timing, the handshake with the card's firmware and the ring indices.
#include <cstdio>

#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/progress.h>
#include <platform/clock.h>
#include <platform/regenum.h>

#include "card_state.h"

namespace vqb2 {

using detail::Slot;
using detail::SlotState;

namespace {

constexpr const char* kTitle = "CAN_VQB2.DLL V2.80.0";
constexpr const char* kAnimation = "ANFANG_AVI";
// Each failed attempt costs time: where the version byte reads 255, it takes 2 s plus 1 s, so four
// attempts last about 12 s.
constexpr int kAttempts = 4;

struct TimingRow {
    WORD kbit;
    BYTE byte0, byte1;
};
// Rates are matched exactly, with no rounding to a neighbour. kTimingRates lists the same 19 rates
// in the same order, so a change here must be made there too.
constexpr TimingRow kTiming[] = {
    {5, 0x2F, 0x7F},   {10, 0x1F, 0x7F},  {12, 0x5F, 0x2F},   {20, 0x4F, 0x7F},   {25, 0x0F, 0x4D},
    {33, 0x4B, 0x2F},  {50, 0x47, 0x3D},  {66, 0x45, 0x2F},   {100, 0x43, 0x3D},  {125, 0x03, 0x2B},
    {166, 0x02, 0x1C}, {250, 0x01, 0x2B}, {333, 0x01, 0x18},  {500, 0x00, 0x2B},  {615, 0x00, 0x28},
    {666, 0x00, 0x18}, {800, 0x00, 0x16}, {1000, 0x00, 0x14}, {1600, 0x00, 0x11},
};

void ReleaseAll(int slot) {
    for (WORD n = 0; n < 8; ++n) detail::ReleaseSemaphore(slot, n);
}

// Waits `ms` polling the tick count.
void PollWait(DWORD ms) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 0x20, that is 32 ms.
    uint32_t start = tdx::TickCount();
    while (tdx::TickCount() - start < ms) tdx::SleepMs(1);
}

// One attempt to find the card: true when it answered and granted semaphore 6 (held on return).
bool Attempt(int slot, WORD ioAddress, WORD kbit) {
    SlotState& s = Slot(slot);
    // Must come before the first port access: while this flag is false, CanCard_ReadPort returns 0
    // and CanCard_WritePort does nothing.
    detail::Layer().nt = true; // the port-access device is the only path here
    if (!CanCard_OpenPortDriver(slot)) {
        Drv_DebugPrint("CAN_VQB2[%d]: port-access device not opened\n", slot);
        return false;
    }
    // Slot 1 of a card at 0x300 gets base 0x700.
    s.portBase = WORD(ioAddress + slot * sim::kChannelStride);
    ReleaseAll(slot);
    tdx::SleepMs(2000);
    s.version = CanCard_ReadMemory(slot, sim::kVersion);
    // 0 is what a failed port request yields, and 255 is what ports of no channel read; both count
    // as no card. The semaphores are given back before the pause, so the next attempt starts
    // afresh.
    if (s.version == 0 || s.version == 255) {
        ReleaseAll(slot);
        tdx::SleepMs(1000);
        return false;
    }
    if (s.version >= 100 && s.version <= 199) return false;
    BYTE b0, b1;
    BusTiming(kbit, &b0, &b1);
    CanCard_WriteMemory(slot, sim::kTiming0, b0);
    CanCard_WriteMemory(slot, sim::kTiming1, b1);
    // Semaphore 6 stays held on success, because CanCard_Init writes the handshake request under
    // it and then releases it.
    return detail::RequestSemaphore(slot, 6, 10000);
}

// Up to three periods of 10 s for the card's answer 0xA5.
bool Handshake(int slot) {
    for (int period = 0; period < kHandshakePeriods; ++period) {
        uint32_t begin = tdx::TickCount();
        while (tdx::TickCount() - begin < kHandshakePeriodMs) {
            uint32_t elapsed = tdx::TickCount() - begin;
            // The wait shrinks over the first second of a period: at 300 ms elapsed it is at most
            // 700 ms, and from 1000 ms on the semaphore is tried just once per round.
            detail::RequestSemaphore(slot, 6, elapsed < 1000 ? 1000 - elapsed : 0);
            BYTE answer = CanCard_ReadMemory(slot, sim::kHandshake);
            detail::ReleaseSemaphore(slot, 6);
            if (answer == sim::kHandshakeAnswer) return true;
            tdx::SleepMs(1);
        }
    }
    return false;
}

// The simulator queues belong to slot 0, so starting another slot must leave them alone.
void RecreateQueues(int slot) {
    if (slot == 0) detail::Layer().queues.Recreate();
}

// Touches no port and cannot fail; the ten steps of 100 ms move the bar for about a second.
bool SimulationSetUp(int slot) {
    Progress_Start(slot, nullptr, nullptr, kTitle, Drv_LocalString(10016, "Initialisiere CAN/VQB-2 Simulation"),
                   kAnimation);
    for (int pos = 0; pos < 100; pos += 10) {
        Progress_SetPos(slot, pos, "");
        tdx::SleepMs(100);
    }
    Progress_SetPos(slot, 100, "");
    RecreateQueues(slot);
    return true;
}

} // namespace

const WORD kTimingRates[19] = {5, 10, 12, 20, 25, 33, 50, 66, 100, 125, 166, 250, 333, 500, 615, 666, 800, 1000, 1600};

// A rate without a row keeps the pair 0x44, 0xB7, which no row contains: 500 gives 0x00, 0x2B,
// while 123, a slot's initial rate, gives the fallback.
void BusTiming(WORD kbit, BYTE* byte0, BYTE* byte1) {
    *byte0 = 0x44;
    *byte1 = 0xB7;
    for (const TimingRow& r : kTiming)
        if (r.kbit == kbit) {
            *byte0 = r.byte0;
            *byte1 = r.byte1;
        }
}

// Chooses card or simulation, then finds the card, shakes hands and empties the transmit ring.
// False means no card was found or it did not answer; the progress window opens only after a card
// is found. The last parameter is not used.
bool CanCard_Init(int slot, WORD ioAddress, WORD kbit, BYTE) {
    slot &= 3;
    SlotState& s = Slot(slot);
    // Preset to 1, so the card is chosen unless the setting supplies a 0.
    BYTE value = 1;
    RegEnum_ReadBinaryByte(kSimulationKey, kSimulationValue, &value);
    s.present = value != 0;
    // Address and rate are kept even for simulation, because PollSimulation passes them back here
    // when the setting changes.
    s.ioAddress = ioAddress;
    s.kbit = kbit;
    if (!s.present) return SimulationSetUp(slot);

    bool found = false;
    for (int attempt = 0; attempt < kAttempts && !found; ++attempt) found = Attempt(slot, ioAddress, kbit);
    if (!found) {
        Drv_DebugPrint("CAN_VQB2[%d]: no card at %03Xh\n", slot, ioAddress);
        return false;
    }
    char text[256];
    snprintf(text, sizeof(text), Drv_LocalFormat(10183, "Initialisiere CAN/VQB-2 V%4.2f Slot%d,%dkB,%03Xh"),
             s.version * 0.01, slot, int(kbit), unsigned(ioAddress));
    Progress_Start(slot, nullptr, nullptr, kTitle, text, kAnimation);
    // The request is written while semaphore 6 is still held from Attempt; the release after it
    // lets the card side take the byte.
    CanCard_WriteMemory(slot, sim::kHandshake, sim::kHandshakeRequest);
    detail::ReleaseSemaphore(slot, 6);
    Progress_SetPos(slot, 40, "");
    PollWait(50);
    Progress_SetPos(slot, 60, "");
    if (!Handshake(slot)) {
        Drv_DebugPrint("CAN_VQB2[%d]: the card did not answer the handshake\n", slot);
        Progress_SetPos(slot, 100, "");
        return false;
    }
    Progress_SetPos(slot, 80, "");
    PollWait(100);
    // Equal indices mean an empty ring, so zeroing both discards leftover transmit entries. The
    // receive side is not zeroed: the slot takes over the card's read index and goes on from
    // there.
    CanCard_WriteMemory(slot, sim::kTxWrite, 0);
    CanCard_WriteMemory(slot, sim::kTxRead, 0);
    s.rxRead = CanCard_ReadMemory(slot, sim::kRxRead);
    s.txWrite = CanCard_ReadMemory(slot, sim::kTxWrite);
    s.txRead = 0;
    Progress_SetPos(slot, 100, "");
    RecreateQueues(slot);
    return true;
}

} // namespace vqb2
