// The CAN line of a CAN_VQB3 slot over the card access dispatch.
#include "can_vqb3/can_line.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include <platform/clock.h>

#include <driverx/drvlog.h>
#include <driverx/serial_line.h>

#include "can_vqb3/can_access.h"

// Channels other than 2 and 3 return 1 with nothing done, so Resume on a card channel counts as
// success. For 2 and 3 the rate goes to Peak_Init in thousands: a Baud of 125000 is passed as 125.
BOOL Peak_Reopen(S_DRIVERSLOT* c) {
    if (c->Channel != 2 && c->Channel != 3) return 1;
    BOOL ok = Peak_Init(c->Channel, c->CardType, WORD(c->Baud / 1000), c->Channel == 2, 1);
    Drv_DebugPrint(ok ? "%8.3fs *** PEAK%d open successful\n\r" : "%8.3fs *** PEAK%d open failed\n\r",
                   tdx::TickCount() / 1000.0, c->Channel);
    return ok;
}

namespace can_vqb3 {

namespace {

using drvx::LineDriverScope;
using drvx::LineTelegram;
using drvx::LineTraits;

// Every call works on the card objects of the slot's driver instance.
class CanLine : public drvx::SlotLine {
public:
    explicit CanLine(const S_DRIVERSLOT& c) : channel_(c.Channel), ctx_(c) {}
    // The card's channels send the module telegrams in the slot's width, the adapter's in 11 bits.
    LineTraits Traits() const override {
        // The test on channel_, an unsigned byte, leaves channels 0 and 1. A slot on channel 2
        // reports no extended ids even when its Id11Bit is 0.
        return {.pipelined = true, .canBus = true, .extendedIds = channel_ <= 1 && ctx_.Id11Bit == 0};
    }
    bool Open(const S_DRIVERSLOT& c) override {
        // The settings are taken over before the scope is made, because the scope reads Owner from
        // ctx_ and has to get the new slot's instance.
        ctx_ = c;
        channel_ = c.Channel;
        LineDriverScope scope(ctx_.Owner);
        if (!CanIf_Reset(channel_, c.CardType, WORD(c.Baud / 1000), c.Id11Bit)) return false;
        CanIf_SetDistance(channel_, c.Distance);
        LineTelegram t;
        // Telegrams still queued are thrown away, so the caller's first Receive does not start
        // with an old one. Receive makes its own scope inside this one, so scopes must be able to
        // nest.
        while (Receive(t)) {}
        return true;
    }
    bool Send(DWORD id, BYTE length, const BYTE* data) override {
        LineDriverScope scope(ctx_.Owner);
        return CanIf_Send(channel_, id, length, data);
    }
    bool SendMirrored(DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror) override {
        LineDriverScope scope(ctx_.Owner);
        return CanIf_ReqUnconfirmed(channel_, id, length, data, kind, mirror);
    }
    bool Request(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) override {
        LineDriverScope scope(ctx_.Owner);
        return CanIf_ReqConfirmed(channel_, sendId, expectedId, length, data);
    }
    bool RequestSettled(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs) override {
        LineDriverScope scope(ctx_.Owner);
        return CanIf_ReqConfirmed(channel_, sendId, expectedId, length, data, settleMs);
    }
    bool Receive(LineTelegram& t) override {
        LineDriverScope scope(ctx_.Owner);
        WORD stamp;
        // The stamp is taken only because the call wants a place for it; the telegram carries id,
        // length and data.
        return CanIf_GetReceiveQueue(channel_, &t.id, &stamp, &t.length, t.data);
    }
    void WaitReceive(DWORD ms) override {
        LineDriverScope scope(ctx_.Owner);
        CanIf_WaitReceive(channel_, ms);
    }
    // The adapter channels let the adapter go while the slot is idle.
    void Unload() override {
        if (channel_ != 2 && channel_ != 3) return;
        LineDriverScope scope(ctx_.Owner);
        BOOL ok = Peak_Close(channel_, 1);
        Drv_DebugPrint(
            ok ? "%8.3fs *** PEAK Slot%d unloaded successful\n\r" : "%8.3fs *** PEAK Slot%d unloaded failed\n\r",
            tdx::TickCount() / 1000.0, channel_);
    }
    bool Resume() override {
        LineDriverScope scope(ctx_.Owner);
        // The reopen works from the copy in ctx_, so the adapter comes back with the card type and
        // rate given to Open.
        return Peak_Reopen(&ctx_);
    }
    void Close() override {
        LineDriverScope scope(ctx_.Owner);
        CanIf_Close(channel_);
    }

private:
    BYTE channel_;
    // Held by value: a later change to the slot does not reach the line until the next Open.
    S_DRIVERSLOT ctx_; // the settings the line was opened with
};

// The blocked ranges an instance read last.
struct BlockedRanges : drvx::DriverPart {
    explicit BlockedRanges(drvx::Driver&) {}
    // Guards table; loading and copying both take it.
    std::mutex mutex;
    S_BLOCKEDIDRANGE table[kBlockedIdRanges] = {};
};

// Step of the CAN slot initialisation: the blocked ranges of the settings file.
void LockBlockedIds(S_DRIVERSLOT& c) {
    drvx::Driver& driver = drvx::DriverOf(&c);
    if (!LoadBlockedIdRanges(driver)) return;
    // Working on a copy leaves the table's mutex free while the card is being called.
    const auto table = BlockedIdRanges(driver);
    LineDriverScope scope(&driver);
    drvx::LockBlockedIdRanges(c.Channel, table.data(), CanIf_LockIdentifier, 10104,
                              "CAN/VQB-3 Karte konnte nicht gelockt werden!");
}

const drvx::SlotKind kCanKinds[] = {
    {"CAN", TRANSPORT_CAN, MakeCanLine, ParseCanLine, nullptr, nullptr, LockBlockedIds},
    drvx::SerialSlotKind(),
    drvx::TapiSlotKind(),
    drvx::NoneSlotKind(),
};

} // namespace

// The file is read with the mutex held, so BlockedIdRanges cannot copy a half-filled table. When
// this returns false, LockBlockedIds locks nothing.
BOOL LoadBlockedIdRanges(drvx::Driver& driver) {
    BlockedRanges& r = driver.Part<BlockedRanges>();
    std::lock_guard lock(r.mutex);
    return drvx::ReadBlockedIdRanges(drvx::DriverSettingsFile(kSettingsFile), r.table);
}

std::array<S_BLOCKEDIDRANGE, kBlockedIdRanges> BlockedIdRanges(drvx::Driver& driver) {
    BlockedRanges& r = driver.Part<BlockedRanges>();
    std::lock_guard lock(r.mutex);
    std::array<S_BLOCKEDIDRANGE, kBlockedIdRanges> copy;
    std::ranges::copy(r.table, copy.begin());
    return copy;
}

std::unique_ptr<drvx::SlotLine> MakeCanLine(const S_DRIVERSLOT& c) { return std::make_unique<CanLine>(c); }

void ParseCanLine(S_DRIVERSLOT& c, const std::string& part, int number) {
    c.Channel = BYTE(number);
    c.Baud = 123000;
    c.CardType = 768;
    c.NetworkVpp = 0;
    c.Distance = 0;
    std::vector<std::string> card = drvx::ParameterTokens(part);
    // The number ends at the first non-digit: "125KBAUD" gives 125 and so 125000. A field without
    // a leading number gives 0, not the default above.
    if (card.size() > 0) c.Baud = DWORD(strtoul(card[0].c_str(), nullptr, 10)) * 1000;
    if (card.size() > 1) c.NetworkVpp = BYTE(strtoul(card[1].c_str(), nullptr, 10));
    if (card.size() > 2) {
        const char* n = card[2].c_str();
        // Only the prefix counts, in upper or lower case: "pci" gives 0, while "PCMCIA" differs at
        // its third letter and gives 1, as an unknown name does. The 768 set above stays only when
        // the part has fewer than three fields.
        c.CardType =
            (strncasecmp(n, "PCI", 3) == 0 || strncasecmp(n, "USB", 3) == 0 || strncasecmp(n, "Centronics", 10) == 0)
                ? 0
                : 1;
    }
    if (card.size() > 3) c.Distance = BYTE(strtoul(card[3].c_str(), nullptr, 10));
}

std::span<const drvx::SlotKind> SlotKinds() { return kCanKinds; }

} // namespace can_vqb3
