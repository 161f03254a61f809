// The transmit and receive rings on the card and the telegram exchange over
// them; in simulation the outside simulator's queues take the card's place.
#include <cstring>

#include <driverx/drvlog.h>
#include <driverx/driver.h>
#include <driverx/frame.h>
#include <platform/clock.h>
#include <platform/regenum.h>

#include "card_state.h"

namespace vqb2 {

using detail::Slot;
using detail::SlotState;

namespace {

constexpr DWORD kPutWaitMs = 1000;  // a ring that stays full
constexpr DWORD kSendRetryMs = 100; // repeated puts of a send or a lock request
constexpr DWORD kSimulationWaitMs = 100;
constexpr DWORD kPollPeriodMs = 5000;

// Holds the card mutex for a scope. It may be nested, as when CanCard_ReqConfirmedEx calls
// CanCard_GetReceiveQueue, because the mutex is recursive per thread. The destructor unlocks only
// what was really acquired.
class CardTurn {
public:
    CardTurn() { held_ = detail::CardMutex().Lock() == tdx::WaitResult::Acquired; }
    ~CardTurn() {
        if (held_) detail::CardMutex().Unlock();
    }
    CardTurn(const CardTurn&) = delete;
    CardTurn& operator=(const CardTurn&) = delete;

private:
    bool held_ = false;
};

// When the semaphore is not granted, `value` keeps its old content and there is nothing to
// release.
bool ReadUnder(int slot, WORD semaphore, WORD address, BYTE& value) {
    if (!detail::RequestSemaphore(slot, semaphore)) {
        Drv_DebugPrint("CAN_VQB2[%d]: semaphore %u not granted\n", slot, semaphore);
        return false;
    }
    value = CanCard_ReadMemory(slot, address);
    detail::ReleaseSemaphore(slot, semaphore);
    return true;
}

bool WriteUnder(int slot, WORD semaphore, WORD address, BYTE value) {
    if (!detail::RequestSemaphore(slot, semaphore)) {
        Drv_DebugPrint("CAN_VQB2[%d]: semaphore %u not granted\n", slot, semaphore);
        return false;
    }
    CanCard_WriteMemory(slot, address, value);
    detail::ReleaseSemaphore(slot, semaphore);
    return true;
}

// One place always stays free, since equal indices mean empty: the 64 entries hold at most 63
// telegrams. With txWrite 63 and txRead 0, (63 + 1) % 64 is 0, so the ring is full.
bool Full(const SlotState& s) { return (s.txWrite + 1) % sim::kTxEntries == s.txRead; }

// Steps 4 to 6 of a put: the entry at the slot's write index, written out and published.
bool WriteEntry(int slot, WORD sendId, WORD answerId, BYTE length, const BYTE* data, BYTE type) {
    SlotState& s = Slot(slot);
    // The slot's copy has the card's layout, so one offset serves both: index 2 lies at 12 + 17 *
    // 2 = 46.
    WORD at = WORD(sim::kTxRing + sim::kTxEntrySize * s.txWrite);
    BYTE* e = s.copy + at;
    WORD send = CanCard_SwapBytes16(sendId), answer = CanCard_SwapBytes16(answerId);
    memcpy(e + 7, &send, 2); // big-endian on the card
    memcpy(e + 0, &answer, 2);
    e[2] = type;
    e[3] = e[4] = e[5] = 0;
    e[6] = length;
    if (data) memcpy(e + 9, data, length);
    // The sum covers bytes 7 to 16, so placing it in bytes 3 and 6 does not alter it. A sum of
    // 0x5A with length 8 gives byte 3 = 0xA0 and byte 6 = 0x58; the length must therefore fit the
    // low four bits. Data bytes beyond the length keep old content, but are summed and written
    // alike.
    BYTE sum = sim::EntryChecksum(e);
    e[3] = BYTE(e[3] | sum << 4);
    e[6] = BYTE(e[6] | (sum & 0xF0));
    // The whole entry goes out before the write index moves; published earlier, the card could
    // take a half-written entry.
    for (int i = 0; i < sim::kTxEntrySize; ++i) CanCard_WriteMemory(slot, WORD(at + i), e[i]);
    s.txWrite = BYTE((s.txWrite + 1) % sim::kTxEntries);
    return WriteUnder(slot, 0, sim::kTxWrite, s.txWrite);
}

// The indices come from card memory, which can hold up to 255, while the ring's places and the
// full test work only for 0 to 63.
bool InRing(int slot, BYTE index, const char* what) {
    if (index < sim::kTxEntries) return true;
    Drv_DebugPrint("CAN_VQB2[%d]: transmit %s index %u out of range\n", slot, what, index);
    return false;
}

// Callers narrow the identifier to 16 bits afterwards, so without this check 0x10123 would go out
// as 0x0123.
bool IdOnCard(int slot, DWORD id) {
    if (id <= 0x7FF) return true;
    Drv_DebugPrint("CAN_VQB2[%d]: identifier 0x%X does not fit the card\n", slot, id);
    return false;
}

bool SendOnCard(int slot, DWORD id, BYTE length, const BYTE* data) {
    CardTurn turn;
    uint32_t start = tdx::TickCount();
    // The time is tested after a failed put, so at least one is made. A put that waited out its
    // own 1000 ms on a full ring has already used up the 100 ms and is not repeated.
    while (!CanCard_PutTelegram(slot, WORD(id), WORD(id), length, data, sim::kTypeSend))
        if (tdx::TickCount() - start > kSendRetryMs) return false;
    return true;
}

// Polls "Modul00" at most every 5 s (for all slots) and switches the slot between card and simulation.
void PollSimulation(int slot) {
    detail::CardLayer& l = detail::Layer();
    {
        // The lock covers only the time check and ends before CanCard_Init, which can take many
        // seconds.
        std::lock_guard<std::mutex> g(l.pollLock);
        uint32_t now = tdx::TickCount();
        // The signed test makes a last poll that seems to lie ahead of the current tick count as
        // due, instead of blocking polls.
        if (l.polled && int32_t(now - l.lastPoll) >= 0 && now - l.lastPoll < kPollPeriodMs) return;
        l.polled = true;
        l.lastPoll = now;
    }
    BYTE value = 1;
    RegEnum_ReadBinaryByte(kSimulationKey, kSimulationValue, &value);
    SlotState& s = Slot(slot);
    if (s.present == (value != 0)) return;
    Drv_DebugPrint("CAN_VQB2[%d]: Modul00=%u: switching to %s\n", slot, value, value ? "the card" : "simulation");
    CanCard_Init(slot, s.ioAddress, s.kbit, 1);
}

bool ReceiveSimulation(int slot, DWORD* id, WORD* time, BYTE* length, BYTE* data) {
    drvx::SimRecord r;
    for (;;) {
        // Records longer than 8 bytes are counted and skipped until a usable one comes or the
        // queue is empty, so the copy below fits an 8-byte buffer.
        if (!detail::Layer().queues.TakeReceived(r)) return false;
        if (r.length <= 8) break;
        ++Slot(slot).badLength;
        if (S_DRIVERSLOT* ctx = detail::HostContext(slot)) ++ctx->CountBadLength;
    }
    *id = r.id;
    *length = r.length;
    memcpy(data, r.data, r.length);
    *time = WORD(r.time / 10);
    return true;
}

} // namespace

namespace detail {

// A host callback takes precedence over the frame's driver. It may give a null context, which the
// callers check for.
S_DRIVERSLOT* HostContext(int slot) {
    if (Layer().host.context) return Layer().host.context(slot);
    return &drvx::CurrentDriver().Slot(slot);
}

bool HostMirrorReceived() {
    if (Layer().host.mirrorReceived) return Layer().host.mirrorReceived();
    return drvx::CurrentDriver().Simulation();
}

} // namespace detail

void SetHost(const Host& host) { detail::Layer().host = host; }

// Both indices are read afresh from the card before the entry is built. The identifiers must
// already fit the card, and false covers a refused length, a missing semaphore, a bad index and a
// ring that stayed full.
bool CanCard_PutTelegram(int slot, WORD sendId, WORD answerId, BYTE length, const BYTE* data, BYTE type) {
    if (length > 8) {
        Drv_DebugPrint("CAN_VQB2[%d]: a telegram of %u bytes is not sent\n", slot, length);
        return false;
    }
    SlotState& s = Slot(slot);
    if (!ReadUnder(slot, 1, sim::kTxRead, s.txRead) || !InRing(slot, s.txRead, "read")) return false;
    if (!ReadUnder(slot, 0, sim::kTxWrite, s.txWrite) || !InRing(slot, s.txWrite, "write")) return false;
    uint32_t start = tdx::TickCount();
    while (Full(s)) {
        if (tdx::TickCount() - start >= kPutWaitMs) return false;
        tdx::SleepMs(1);
        // Only the read index is read again, because the card moves it as it empties the ring; the
        // write index moves on this side.
        if (!ReadUnder(slot, 1, sim::kTxRead, s.txRead) || !InRing(slot, s.txRead, "read")) return false;
    }
    return WriteEntry(slot, sendId, answerId, length, data, type);
}

// Unlike CanCard_PutTelegram, it gives up at once on a full ring and uses the slot's own write
// index without reading the card's. CanCard_PutRequestRetry does the waiting.
bool CanCard_PutRequest(int slot, WORD id, BYTE type) {
    SlotState& s = Slot(slot);
    if (!ReadUnder(slot, 1, sim::kTxRead, s.txRead) || !InRing(slot, s.txRead, "read")) return false;
    if (Full(s)) return false;
    return WriteEntry(slot, id, id, 8, nullptr, type);
}

// In simulation there is no card to lock an identifier on, so it reports success without doing
// anything.
bool CanCard_PutRequestRetry(int slot, DWORD id, bool lock) {
    if (!Slot(slot).present) return true;
    if (!IdOnCard(slot, id)) return false;
    uint32_t start = tdx::TickCount();
    while (!CanCard_PutRequest(slot, WORD(id), lock ? sim::kTypeLock : sim::kTypeUnlock)) {
        if (tdx::TickCount() - start > kSendRetryMs) return false;
        tdx::SleepMs(1);
    }
    return true;
}

bool CanCard_ReqUnconfirmedEx(int slot, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* record) {
    if (length > 8) {
        Drv_DebugPrint("CAN_VQB2[%d]: a telegram of %u bytes is not sent\n", slot, length);
        return false;
    }
    if (Slot(slot).present) {
        if (!IdOnCard(slot, id) || !SendOnCard(slot, id, length, data)) return false;
    }
    // Reached for a card only after the send worked. In simulation this mirror is the whole send,
    // and slots other than 0 return true with nothing queued.
    if ((slot & 3) == 0)
        if (const S_DRIVERSLOT* ctx = detail::HostContext(0))
            detail::Layer().queues.MirrorSent(*ctx, id, length, data, kind, record);
    return true;
}

bool CanCard_ReqUnconfirmed(int slot, DWORD id, BYTE length, const BYTE* data) {
    return CanCard_ReqUnconfirmedEx(slot, id, length, data, 1, nullptr);
}

// Sends one telegram and waits for the one with `answerId`. `data` holds the request and is
// overwritten only by the answer, so it needs room for 8 bytes. Other telegrams received meanwhile
// are consumed and dropped, and the answer's length is not handed back.
bool CanCard_ReqConfirmedEx(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data, DWORD waitMs,
                            DWORD settleMs) {
    if (length > 8) {
        Drv_DebugPrint("CAN_VQB2[%d]: a telegram of %u bytes is not sent\n", slot, length);
        return false;
    }
    bool card = Slot(slot).present;
    if (card && (!IdOnCard(slot, sendId) || !IdOnCard(slot, answerId))) return false;
    if (!card) waitMs = kSimulationWaitMs;
    // Held for the whole exchange, so that no other user of the card mutex takes the answer out of
    // the ring; in simulation it stays empty.
    std::unique_ptr<CardTurn> turn;
    if (card) turn = std::make_unique<CardTurn>();
    uint32_t start = tdx::TickCount();
    bool sent = false;
    for (;;) {
        DWORD id;
        WORD time;
        BYTE len;
        BYTE answer[8];
        while (CanCard_GetReceiveQueue(slot, &id, &time, &len, answer)) {
            // The queue is drained once before the send. A match counts only after sending, so a
            // late answer to an earlier request is thrown away.
            if (sent && id == answerId) {
                memcpy(data, answer, len);
                return true;
            }
            // Tested inside the drain as well, since a steady stream of other telegrams would
            // otherwise keep the call here past its deadline.
            if (tdx::TickCount() - start >= waitMs) return false;
        }
        if (!sent) {
            if (card) {
                uint32_t put = tdx::TickCount();
                while (
                    !CanCard_PutTelegram(slot, WORD(sendId), WORD(answerId), length, data, sim::kTypeSendExpectAnswer))
                    if (tdx::TickCount() - put > kSendRetryMs) return false;
            } else if (!CanCard_ReqUnconfirmed(slot, sendId, length, data)) {
                return false;
            }
            sent = true;
            // The jump back skips the deadline test below: with a settle time of 300 ms and a wait
            // of 250 ms, the queue is still read and an answer at its head is accepted.
            if (settleMs) {
                tdx::SleepMs(settleMs);
                continue;
            }
        }
        if (tdx::TickCount() - start >= waitMs) return false;
        if (card) kovdev::WaitForCard(slot, 1);
        else tdx::SleepMs(1);
    }
}

bool CanCard_ReqConfirmed(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data) {
    return CanCard_ReqConfirmedEx(slot, sendId, answerId, length, data, 250);
}

// Repeating is possible because a failed try leaves `data` unchanged. Three tries wait about 750
// ms for answers on a card; with 0 tries nothing is sent and the result is false.
bool CanCard_ReqConfirmedRetry(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data, WORD tries) {
    for (WORD i = 0; i < tries; ++i)
        if (CanCard_ReqConfirmed(slot, sendId, answerId, length, data)) return true;
    return false;
}

bool CanCard_GetReceiveQueue(int slot, DWORD* id, WORD* time, BYTE* length, BYTE* data) {
    // Comes first because it can switch the slot between card and simulation, which the next test
    // depends on.
    PollSimulation(slot);
    SlotState& s = Slot(slot);
    if (!s.present) return ReceiveSimulation(slot, id, time, length, data);
    {
        CardTurn turn;
        for (;;) {
            if (!ReadUnder(slot, 3, sim::kRxWrite, s.rxWrite) || s.rxWrite == s.rxRead) return false;
            // Entry 255 starts at 1102 + 14 * 255 = 4672 and ends at 4685, just below kAuxWrite.
            WORD at = WORD(sim::kRxRing + sim::kRxEntrySize * s.rxRead);
            BYTE* e = s.copy + at;
            for (int i = 0; i < sim::kRxEntrySize; ++i) e[i] = CanCard_ReadMemory(slot, WORD(at + i));
            // The 256 entries match the range of a byte, so the index wraps from 255 to 0 by
            // itself.
            s.rxRead = BYTE(s.rxRead + 1);
            // The read index goes to the card only after the entry is copied, since it frees the
            // place for new data.
            WriteUnder(slot, 2, sim::kRxRead, s.rxRead);
            // The index has already moved past a bad entry, so the loop goes on with the next and
            // the copy into `data` stays within 8 bytes.
            if (e[5] <= 8) break;
            Drv_DebugPrint("CAN_VQB2[%d]: receive entry with length %u dropped\n", slot, e[5]);
            ++s.badLength;
            if (S_DRIVERSLOT* ctx = detail::HostContext(slot)) ++ctx->CountBadLength;
        }
        // The entry just taken lies one behind the index; the cast turns 0 - 1 into 255 after a
        // wrap.
        const BYTE* e = s.copy + sim::kRxRing + sim::kRxEntrySize * BYTE(s.rxRead - 1);
        WORD word;
        memcpy(&word, e, 2);
        *id = CanCard_SwapBytes16(word);
        memcpy(&word, e + 3, 2);
        *time = CanCard_SwapBytes16(word);
        *length = e[5];
        memcpy(data, e + 6, e[5]);
    }
    // Runs after this call's hold on the mutex has ended. Simulated telegrams returned earlier, so
    // they are not mirrored back.
    if ((slot & 3) == 0 && detail::HostMirrorReceived()) drvx::MirrorReceived(*id, *length, data);
    return true;
}

void CanCard_SetDistance(int slot, BYTE distance) {
    if (Slot(slot).present) CanCard_WriteMemory(slot, sim::kDistance, distance);
}

// A copy of the values last seen; it makes no port request, so the indices may lag behind the
// card.
CardSlotView CardSlot(int slot) {
    const SlotState& s = Slot(slot);
    CardSlotView v;
    v.present = s.present;
    v.version = s.version;
    v.portBase = s.portBase;
    v.ioAddress = s.ioAddress;
    v.kbit = s.kbit;
    v.txWrite = s.txWrite;
    v.txRead = s.txRead;
    v.rxRead = s.rxRead;
    v.rxWrite = s.rxWrite;
    v.badLength = s.badLength;
    return v;
}

// Makes both statics before the application object, whose destructor uses them: statics are
// destroyed in reverse order.
void PrepareCardLayer() {
    detail::Layer();
    kovdev::Prepare();
}

void ResetCardLayer() {
    detail::CardLayer& l = detail::Layer();
    for (int n = 0; n < kCardSlots; ++n) {
        // The handle must be closed before the slot's state is overwritten, or it would be lost
        // while still open in the device.
        CanCard_ClosePortDriver(n);
        l.slots[n] = SlotState{};
    }
    l.nt = false;
    {
        std::lock_guard<std::mutex> g(l.pollLock);
        l.polled = false;
        l.lastPoll = 0;
    }
    l.queues.Remove();
    l.host = Host{};
}

} // namespace vqb2
