// Slot contexts, slot numbering and the slot parameter string.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <platform/table_file.h>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/frame.h"
#include "driverx/radio.h"
#include "frame_state.h"

// A slotNumber function in the driver's description replaces the whole rule. Otherwise the name's
// first two letters choose the case. A "CO" name gives the number from its fifth character on,
// less one: "2" there gives 1, no digit gives -1. Other names with 'A' in second place map '0' to
// '2' to themselves and anything else, or a short name, to 3. Names beginning with "TA" must be
// tested first, or the 'A' case would catch them.
LONG Drv_GetSlotNumber(const char* slot) {
    if (auto own = drvx::Description().slotNumber) return own(slot);
    if (!slot || !*slot) return 0;
    if (slot[0] == 'T' && slot[1] == 'A') return 0;
    if (slot[0] == 'C' && slot[1] == 'O') {
        if (strlen(slot) < 5) return -1;
        return LONG(strtol(slot + 4, nullptr, 10)) - 1;
    }
    if (slot[1] == 'A') {
        if (strlen(slot) < 5) return 3;
        switch (slot[4]) {
        case '0': return 0;
        case '1': return 1;
        case '2': return 2;
        default: return 3;
        }
    }
    return 0;
}

// A schedulerCycle function of the slot's kind takes precedence over the baud steps. A rate of
// 125000 gives 100, 50000 gives 500 and 20000 gives 1000.
DWORD Drv_GetSchedulerCycleByBaud(const S_DRIVERSLOT* ctx) {
    if (const drvx::SlotKind* k = drvx::KindOf(ctx); k && k->schedulerCycle) return k->schedulerCycle(*ctx);
    if (ctx->Baud >= 100000) return 100;
    if (ctx->Baud >= 50000) return 500;
    return 1000;
}

// The steps do not rise or fall evenly: 30 from 100000 up, 40 from 50000, 50 from 20000, and 30
// again below that.
DWORD Drv_GetSizeDataListByBaud(const S_DRIVERSLOT* ctx) {
    if (const drvx::SlotKind* k = drvx::KindOf(ctx); k && k->listSize) return k->listSize(*ctx);
    if (ctx->Baud >= 100000) return 30;
    if (ctx->Baud >= 50000) return 40;
    if (ctx->Baud < 20000) return 30;
    return 50;
}

LONG Drv_GetDataTypeSize(LONG type) { return DataTypeSize(type); }

// The frame's answer sizes are the records' own rule (DataValueSize).
LONG Drv_GetDataBufferSize(LONG online, LONG target, LONG count) { return DataValueSize(online, target, count); }

// A size of 0 returns before the buffer is touched. After that the buffer holds a terminated
// string on every return, empty if the field is not found. A value longer than the buffer is cut
// and still counts as success.
BOOL Drv_ReadSectionLine(const char* file, const char* section, LONG key, int field, char* buffer, size_t size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    // The field as it stands in the line (blanks kept).
    auto value = tdx::ReadTableField(file, section, key, field);
    if (!value) return 0;
    snprintf(buffer, size, "%s", value->c_str());
    return 1;
}

std::vector<std::string> drvx::ParameterTokens(const std::string& text) {
    // Runs of commas count as one separator: empty fields do not exist.
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        // The last token ends at the end of the text, and pos then passes the size and ends the
        // loop. ",,19200,,1" gives "19200" and "1", so a field left blank moves the later ones
        // forward.
        if (comma == std::string::npos) comma = text.size();
        if (comma > pos) out.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

namespace {

using drvx::ParameterTokens;

bool ParseHex(const std::string& s, DWORD& out) {
    const char* p = s.c_str();
    while (*p == ' ') ++p;
    char* end = nullptr;
    unsigned long v = strtoul(p, &end, 16);
    // No digits, or a value beyond 32 bits, leaves out untouched. Trailing characters after the
    // digits are ignored.
    if (end == p || v > 0xFFFFFFFFul) return false; // keep the default
    out = DWORD(v);
    return true;
}

// Compares configured settings only. Running values such as State or SendId must stay out, or an
// open line would be opened again without need.
bool SameSettings(const S_DRIVERSLOT& a, const S_DRIVERSLOT& b) {
    return a.Baud == b.Baud && a.CardType == b.CardType && a.NetworkVpp == b.NetworkVpp && a.Distance == b.Distance &&
           a.ConfiguredProtocol == b.ConfiguredProtocol && a.SendBaseId == b.SendBaseId &&
           a.ReceiveBaseId == b.ReceiveBaseId && a.MaxModul == b.MaxModul && a.IntermId == b.IntermId &&
           a.IntermMaster == b.IntermMaster && a.PcModul == b.PcModul && a.Id11Bit == b.Id11Bit;
}

// The frame's network part of a parameter string (after the '|').
void ParseNetwork(S_DRIVERSLOT& c, const std::string& part) {
    std::vector<std::string> net = ParameterTokens(part);
    // Any number but 0 selects protocol 10; 0 or text without a number selects 20.
    if (net.size() > 0) c.ConfiguredProtocol = strtol(net[0].c_str(), nullptr, 10) != 0 ? 10 : 20;
    if (net.size() > 1) c.Id11Bit = strncasecmp(net[1].c_str(), "11BIT", 5) == 0 ? 1 : 0;
    // The protocol decides what the remaining tokens mean, so it has to be parsed before them.
    // With no tokens the caller's preset protocol stays.
    if (c.ConfiguredProtocol == 10) {
        if (net.size() > 2) ParseHex(net[2], c.SendBaseId);
        if (net.size() > 3) ParseHex(net[3], c.ReceiveBaseId);
        if (net.size() > 4) {
            char* end = nullptr;
            // Decimal, unlike the hexadecimal ids before it: "40" means 40 here but 64 there.
            unsigned long v = strtoul(net[4].c_str(), &end, 10);
            if (end != net[4].c_str()) c.MaxModul = DWORD(v);
        }
    } else {
        if (net.size() > 2) ParseHex(net[2], c.IntermId);
        if (net.size() > 3) ParseHex(net[3], c.IntermMaster);
        if (net.size() > 4) ParseHex(net[4], c.PcModul);
    }
}

} // namespace

BOOL L7_Drv_InitDriverSlot(const char* slot, const char* parameter) {
    return L7_Drv_InitDriverSlot(drvx::CurrentDriver(), slot, parameter);
}

// Checks that the slot is served, resets a fresh or failed context, writes defaults, parses the
// parameter over them and opens the line only if something changed. Returns 1 for an open line,
// whether newly opened or kept.
BOOL L7_Drv_InitDriverSlot(drvx::Driver& driver, const char* slot, const char* parameter) {
    if (!slot) return 0;
    const drvx::SlotKind* kind = drvx::FindSlotKind(slot);
    // A name the driver does not serve, or a kind it has no line for, touches
    // no context: it would be another slot's.
    const int index = drvx::SlotIndex(slot);
    if (!kind || index < 0 || !kind->makeLine) {
        Drv_LogPrint("Driver_InitDriverSlot: slot %s is not served by this driver", slot);
        return 0;
    }
    BYTE transport = kind->transport;
    // The slot's number as the kinds read it (a COM port, a CAN channel).
    LONG number = Drv_GetSlotNumber(slot);
    // A serial slot whose number is 0, missing or above 4 selects no sensible context.
    if (number < 0 || number > 3) return 0;
    S_DRIVERSLOT& c = driver.Slot(index);
    // A scan owns the context and its line until it ends.
    if (std::atomic_ref<BYTE>(c.ScanRunning).load(std::memory_order_acquire)) {
        Drv_LogPrint("Driver_InitDriverSlot: slot %s refused while its scan runs", slot);
        return 0;
    }
    // A null parameter counts as an empty one, which leaves the defaults in force.
    std::string param = parameter ? std::string(parameter).substr(0, 256) : std::string();

    drvx::ResetRadioCaches(driver);
    drvx::LoadTolerances(driver);
    auto sim = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Mimrax_Communication_Active", tdx::REG_BINARY);
    driver.State().simulation = sim && !sim->data.empty() && sim->data[0] != 0;

    c.Transport = transport;
    BYTE previousState = c.State;
    // A failed slot gets the same reset as a fresh one. An open slot skips it and keeps its
    // modules, ids and counters even when its settings change.
    if (c.State == SLOTSTATE_FAILED) c.State = SLOTSTATE_FRESH;
    if (c.State == SLOTSTATE_FRESH) {
        driver.Tables(index).modules.Clear();
        driver.Tables(index).canIds.clear();
        c.Id11Bit = 1;
        c.Protocol = 10;
        c.FirmwareVersion = 0;
        c.ProcessorType = 0;
        c.UserwareBase = 0;
        c.ScanRunning = 0;
        c.AttReady = 0;
        c.CountSent = c.CountReceived = c.CountTransmitCalls = c.CountReceiveCalls = 0;
        c.MaxModul = 64;
    }
    // The copy must be taken before the defaults below overwrite the settings of the last call;
    // later, the comparison would find no difference.
    S_DRIVERSLOT previous = c;

    // Writing the defaults first means that a missing or unreadable token yields the default and
    // not the value of an earlier call.
    c.ConfiguredProtocol = 10;
    c.SendBaseId = 0x200;
    c.ReceiveBaseId = 0x240;
    c.MaxModul = 64;
    c.IntermId = 0x280;
    c.IntermMaster = 0;
    c.PcModul = 63;
    c.Id11Bit = 1;
    if (kind->parseParameter) {
        kind->parseParameter(c, param, int(number));
    } else {
        // The text before the bar belongs to the line, the text after it to the network:
        // "|1,11BIT,200,240,64" gives protocol 10, 11-bit ids, bases 0x200 and 0x240 and 64
        // modules. Without a bar all of it goes to parseLine.
        size_t bar = param.find('|');
        if (kind->parseLine) kind->parseLine(c, param.substr(0, bar), int(number));
        if (bar != std::string::npos) ParseNetwork(c, param.substr(bar + 1));
    }
    c.Protocol = c.ConfiguredProtocol;
    // Unchanged settings of a slot whose line is open: nothing to do. A line
    // that failed before is opened again (it must not pass as initialised).
    if (previousState == SLOTSTATE_OPEN &&
        (kind->sameSettings ? kind->sameSettings(c, previous) : SameSettings(c, previous))) {
        drvx::SetSlotHolder(driver, index, slot);
        return 1;
    }

    // The ids in use start again from the configured ones. The unchanged case has returned before
    // this and keeps its current ids.
    c.SendId = c.SendBaseId;
    c.ReceiveId = c.ReceiveBaseId;
    c.IntermIdInUse = c.IntermId;
    if (!L7_Drv_OpenLine(&c)) {
        // The failed state makes the next call reset the context and try the line again, even with
        // the same parameter.
        c.State = SLOTSTATE_FAILED;
        drvx::SetSlotHolder(driver, index, {});
        return 0;
    }
    if (kind->lineOpened) kind->lineOpened(c);
    c.State = SLOTSTATE_OPEN;
    drvx::SetSlotHolder(driver, index, slot);
    return 1;
}

// Makes the line of the slot's kind, stores it in the owner's tables and opens it. A line whose
// Open fails stays stored there.
BOOL L7_Drv_OpenLine(S_DRIVERSLOT* ctx) {
    const drvx::SlotKind* kind = drvx::KindOf(ctx);
    drvx::SlotTables* tables = nullptr;
    if (ctx->Owner) {
        int n = ctx->Owner->IndexOf(ctx);
        if (n >= 0) tables = &ctx->Owner->Tables(n);
    }
    std::unique_ptr<drvx::SlotLine> line = kind && kind->makeLine ? kind->makeLine(*ctx) : nullptr;
    if (!line) {
        Drv_DebugPrint("L7_Drv_OpenLine: no %s line in this driver\n", kind ? kind->prefix : "such");
        return 0;
    }
    if (!tables) return 0; // only the driver's own contexts own a line
    // The context gets a plain pointer while the tables take ownership, so the pointer is fetched
    // before the move empties the local one.
    ctx->Line = line.get();
    tables->line = std::move(line);
    return ctx->Line->Open(*ctx);
}
