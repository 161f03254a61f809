// The CAN slot of CAN_VQB2: its parameter string, its rules by bit rate, its
// line over the card layer and the blocked ranges locked on the card.
#include "vqb2/slot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <driverx/blocked_ids.h>
#include <driverx/drvlog.h>
#include <driverx/line.h>
#include <platform/clock.h>

#include "card_state.h"
#include "vqb2/com.h"

namespace vqb2 {

namespace {

// Adapts the frame's line interface to the CanCard_ functions, which are addressed by slot number.
// Masking with 3 keeps that number within the four slots.
class CardLine : public drvx::SlotLine {
public:
    explicit CardLine(const S_DRIVERSLOT& ctx) : slot_(ctx.Channel & 3) {}
    drvx::LineTraits Traits() const override { return {.pipelined = true, .canBus = true}; }
    bool Open(const S_DRIVERSLOT& ctx) override {
        slot_ = ctx.Channel & 3;
        detail::SlotState& s = detail::Slot(slot_);
        if (s.openFailed) return false; // not again while the library stays loaded
        if (!CanCard_Init(slot_, ctx.CardType, WORD(ctx.Baud / 1000), ctx.Id11Bit)) {
            // Kept in the slot's shared state rather than in this object, so a new CardLine for
            // the same slot refuses as well.
            s.openFailed = true;
            return false;
        }
        CanCard_SetDistance(slot_, ctx.Distance);
        drvx::LineTelegram t;
        // Throws away telegrams already queued, so that the caller starts with an empty queue.
        while (Receive(t)) {}
        return true;
    }
    bool Send(DWORD id, BYTE length, const BYTE* data) override {
        return CanCard_ReqUnconfirmed(slot_, id, length, data);
    }
    bool SendMirrored(DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* record) override {
        return CanCard_ReqUnconfirmedEx(slot_, id, length, data, kind, record);
    }
    bool Request(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) override {
        return CanCard_ReqConfirmed(slot_, sendId, expectedId, length, data);
    }
    bool RequestSettled(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs) override {
        return CanCard_ReqConfirmedEx(slot_, sendId, expectedId, length, data, 250, settleMs);
    }
    bool Receive(drvx::LineTelegram& t) override {
        // The call also delivers a time, which is dropped here; t gets the identifier, length and
        // data.
        WORD time;
        return CanCard_GetReceiveQueue(slot_, &t.id, &time, &t.length, t.data);
    }
    void WaitReceive(DWORD ms) override {
        // Without a card the sleep still uses up the time, so a polling caller doesn't spin.
        if (detail::Slot(slot_).present) kovdev::WaitForCard(slot_, ms);
        else tdx::SleepMs(ms);
    }

private:
    int slot_;
};

BOOL LockOnCard(BYTE slot, DWORD id) { return CanCard_PutRequestRetry(slot, id, true); }

// The card keeps 11-bit identifiers only.
drvx::SlotKind CardSlotKind() {
    drvx::SlotKind k{"CAN", TRANSPORT_CAN, MakeCardLine, ParseCardPart, SchedulerCycle, ListSize, LockBlockedRanges};
    k.standardIdsOnly = true;
    return k;
}
} // namespace

std::span<const drvx::SlotKind> SlotKinds() {
    // Made at first use: the frame's kinds are made at its own start.
    static const drvx::SlotKind kinds[] = {
        CardSlotKind(),
        ComSlotKind(),
        drvx::TapiSlotKind(),
        drvx::NoneSlotKind(),
    };
    return kinds;
}

// Reads the text the sheet's OnOK composes: "300,123kBaud,1,5ms" gives CardType 0x300, Baud
// 123000, NetworkVpp 1 and Distance 5. The defaults are set first and stay for whatever the text
// lacks.
void ParseCardPart(S_DRIVERSLOT& c, const std::string& part, int number) {
    c.Channel = BYTE(number & 3);
    c.CardType = 0x300; // the card's I/O address
    c.Baud = 123000;
    c.NetworkVpp = 0;
    c.Distance = 0;
    unsigned io = 0;
    long kbit = 0;
    // %ld stops at the "k" of "123kBaud". An empty text returns EOF, which is negative, so neither
    // value below is taken.
    int n = sscanf(part.c_str(), "%X,%ld", &io, &kbit);
    if (n >= 1) c.CardType = WORD(io);
    if (n == 2) c.Baud = DWORD(kbit) * 1000;
    size_t first = part.find(',');
    // Without a first comma npos is passed on; npos + 1 would wrap to 0 and search from the start.
    size_t second = first == std::string::npos ? first : part.find(',', first + 1);
    if (second != std::string::npos) {
        c.NetworkVpp = BYTE(atoi(part.c_str() + second + 1));
        size_t third = part.find(',', second + 1);
        // atoi stops at "ms", and the cast keeps the low 8 bits, enough for the sheet's range of 0
        // to 255.
        if (third != std::string::npos) c.Distance = BYTE(atoi(part.c_str() + third + 1));
    }
}

// Slower lines get longer cycles: 125000 gives 100, 50000 gives 500 and 20000 gives 1000.
DWORD SchedulerCycle(const S_DRIVERSLOT& c) {
    if (c.Baud >= 100000) return 100;
    if (c.Baud >= 50000) return 500;
    return 1000;
}

// The size doesn't simply follow the rate: 500000 gives 30, 123000 gives 22, 50000 gives 40, 20000
// gives 50 and 10000 gives 30. The tests run from the highest rate down, so their order matters.
DWORD ListSize(const S_DRIVERSLOT& c) {
    if (c.Baud >= 250000) return 30;
    if (c.Baud >= 100000) return 22;
    if (c.Baud >= 50000) return 40;
    if (c.Baud < 20000) return 30;
    return 50;
}

std::unique_ptr<drvx::SlotLine> MakeCardLine(const S_DRIVERSLOT& c) { return std::make_unique<CardLine>(c); }

// If the ranges can't be read, it returns without locking anything.
void LockBlockedRanges(S_DRIVERSLOT& c) {
    S_BLOCKEDIDRANGE table[kBlockedIdRanges];
    if (!drvx::ReadBlockedIdRanges(drvx::DriverSettingsFile(kSettingsFile), table)) return;
    // Clips the table before use: 0x700 to 0x900 becomes 0x700 to 0x7FF, and a range that starts
    // at 0x800 is zeroed.
    for (int i = 0; i < kBlockedIdRanges; ++i) {
        // The card carries 11-bit identifiers: what lies above 0x7FF is not locked.
        if (table[i].first > 0x7FF) table[i] = {0, 0};
        else table[i].last = std::min<DWORD>(table[i].last, 0x7FF);
    }
    drvx::LockBlockedIdRanges(c.Channel, table, LockOnCard, 10080, "CAN/VQB-2 Karte konnte nicht gelockt werden!");
}

} // namespace vqb2
