// Slot contexts, slot numbering and the slot parameter string.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include <platform/encoding.h>
#include <platform/file_util.h>
#include <platform/settings.h>

#include "driverx/can_access.h"
#include "driverx/drvlog.h"
#include "driverx/frame.h"
#include "driverx/radio.h"

namespace drvx {

namespace {
// Holds the contexts of four slots and turns a slot name and parameter string into an open line.
// L7_Drv_InitDriverSlot maps the name to a context, fills it with defaults, overlays the values
// from the string and calls L7_Drv_OpenLine unless an open slot's settings are unchanged. The
// context's State carries the outcome to the next call: a failed slot starts afresh, an open one
// keeps its tables and counters. The simulation flag is shared by the four slots. The remaining
// functions derive sizes and timings from a context or data type, or look up a line in a sectioned
// text file.
S_DRIVERSLOT g_slots[4];
SlotTables g_tables[4];
std::atomic<bool> g_simulation{false}; // read by every slot's thread
} // namespace

// The remainder of a negative number is negative in C++, hence the second step: -1 selects context
// 3, and 5 selects context 1. No number can index outside the array.
S_DRIVERSLOT& Slot(int n) { return g_slots[((n % 4) + 4) % 4]; }
SlotTables& Tables(int n) { return g_tables[((n % 4) + 4) % 4]; }
bool SimulationFlag() { return g_simulation; }

void ResetFrame() {
    for (int i = 0; i < 4; ++i) {
        g_slots[i] = S_DRIVERSLOT{};
        g_tables[i].modules.clear();
        g_tables[i].canIds.clear();
    }
    g_simulation = false;
    L7_Drv_ResetSimulatedModule();
    ResetRadioCaches();
}

} // namespace drvx

// Serial names count from 1 and CAN names from 0: "COM_3" gives 2, "CAN_2" gives 2. The digit is
// expected at the fifth character; a shorter COM name gives -1, which L7_Drv_InitDriverSlot
// rejects, while a shorter CAN name or another character there gives 3.
LONG Drv_GetSlotNumber(const char* slot) {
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

DWORD Drv_GetSchedulerCycleByBaud(const S_DRIVERSLOT* ctx) {
    if (ctx->Baud >= 100000) return 100;
    if (ctx->Baud >= 50000) return 500;
    return 1000;
}

// The size does not fall steadily with the baud rate: 125000 gives 30, 50000 gives 40, 20000 gives
// 50, and 9600 gives 30 again. The test for slow lines must therefore come before the final
// return.
DWORD Drv_GetSizeDataListByBaud(const S_DRIVERSLOT* ctx) {
    if (ctx->Baud >= 100000) return 30;
    if (ctx->Baud >= 50000) return 40;
    if (ctx->Baud < 20000) return 30;
    return 50;
}

LONG Drv_GetDataTypeSize(LONG type) {
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT:
    case DATATYPE_STRING: return 1;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    case DATATYPE_3BYTES: return 3;
    // Types above DATATYPE_N_BYTES carry their length in the number itself, so DATATYPE_N_BYTES +
    // 12 is 12 bytes long. Any other type counts as 4 bytes.
    default: return type > LONG(DATATYPE_N_BYTES) ? type - LONG(DATATYPE_N_BYTES) : 4;
    }
}

// A string converted to another type needs room for one target value, whatever its count. Bits are
// packed and rounded up, but never below one target value: 20 bits take 3 bytes, raised to 4 for a
// four-byte target. Otherwise a single value is sized by the target type and an array by the
// online type, so 8 values of DATATYPE_USHORT take 16 bytes.
LONG Drv_GetDataBufferSize(LONG online, LONG target, LONG count) {
    if (online == DATATYPE_STRING && target != DATATYPE_STRING) return Drv_GetDataTypeSize(target);
    if (online == DATATYPE_BIT) {
        LONG n = (count + 7) / 8;
        return n < Drv_GetDataTypeSize(target) ? Drv_GetDataTypeSize(target) : n;
    }
    if (count < 2) return Drv_GetDataTypeSize(target);
    return count * Drv_GetDataTypeSize(online);
}

DWORD Drv_SwapLong(DWORD v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Finds the line of a section that starts with the number key and copies its field, counted from 0
// and separated by '|', without surrounding blanks. For "12 | Pump | kW", key 12 and field 1 give
// "Pump". The buffer is emptied first, so a failed search leaves an empty string; a value longer
// than the buffer is cut and still returns 1.
BOOL Drv_ReadSectionLine(const char* file, const char* section, LONG key, int field, char* buffer, size_t size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    std::string bytes;
    if (!tdx::ReadWholeFile(file, bytes)) return 0;
    std::string text = tdx::DecodeFileText(bytes);
    size_t pos = 0;
    bool inSection = false;
    size_t sectionLen = strlen(section);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inSection) {
            // Only the start of the line is compared, so section must be given as it stands in the
            // file, opening bracket included, and text after it does not matter.
            inSection = line.compare(0, sectionLen, section) == 0;
            continue;
        }
        if (!line.empty() && line[0] == '[') break; // next section
        const char* p = line.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        // strtol returns 0 for text without digits, so without this test such a line would match
        // key 0.
        if (*p < '0' || *p > '9') continue;
        if (strtol(p, nullptr, 10) != key) continue;
        size_t start = 0;
        for (int i = 0; i < field; ++i) {
            start = line.find('|', start);
            // The first line with the key decides: if it has too few fields, no later line is
            // tried.
            if (start == std::string::npos) return 0;
            ++start;
        }
        size_t stop = line.find('|', start);
        std::string value = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        snprintf(buffer, size, "%s", value.c_str());
        return 1;
    }
    return 0;
}

namespace {

// Because empty fields vanish, a value left out moves the later ones forward: "125KBAUD,,USB"
// gives two tokens, and USB lands in the second place.
std::vector<std::string> Tokens(const std::string& text) {
    // Runs of commas count as one separator: empty fields do not exist.
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        if (comma > pos) out.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

// On failure out stays untouched, so the caller must have stored the default before. Parsing stops
// at the first character that is not a hex digit.
bool ParseHex(const std::string& s, DWORD& out) {
    const char* p = s.c_str();
    while (*p == ' ') ++p;
    char* end = nullptr;
    unsigned long v = strtoul(p, &end, 16);
    if (end == p || v > 0xFFFFFFFFul) return false; // keep the default
    out = DWORD(v);
    return true;
}

// Compares the settings that the parameter string can change. A new setting must be added here
// too, or a change to it alone would leave an open line running with the old one.
bool SameSettings(const S_DRIVERSLOT& a, const S_DRIVERSLOT& b) {
    return a.Baud == b.Baud && a.CardType == b.CardType && a.NetworkVpp == b.NetworkVpp && a.Distance == b.Distance &&
           a.ConfiguredProtocol == b.ConfiguredProtocol && a.SendBaseId == b.SendBaseId &&
           a.ReceiveBaseId == b.ReceiveBaseId && a.MaxModul == b.MaxModul && a.IntermId == b.IntermId &&
           a.IntermMaster == b.IntermMaster && a.PcModul == b.PcModul && a.Id11Bit == b.Id11Bit;
}

} // namespace

// The parameter has a card part and a network part, as in "125KBAUD,1,USB,0|1,11BIT,200,240,64".
// Either may be missing, and a null parameter leaves the defaults. Returns 1 only when the slot's
// line is open, and 0 for an unknown name, a number outside 0 to 3 or a line that does not open.
BOOL L7_Drv_InitDriverSlot(const char* slot, const char* parameter) {
    if (!slot) return 0;
    std::string name = slot;
    BYTE transport = 0;
    if (strncasecmp(slot, "CAN", 3) == 0) transport = TRANSPORT_CAN;
    else if (strncasecmp(slot, "COM", 3) == 0 || strncasecmp(slot, "TAPI", 4) == 0) transport = TRANSPORT_SERIAL;
    else if (strncasecmp(slot, "NONE", 4) == 0) transport = TRANSPORT_NONE;
    else return 0;
    LONG number = Drv_GetSlotNumber(slot);
    // A serial slot whose number is 0, missing or above 4 selects no sensible context.
    if (number < 0 || number > 3) return 0;
    S_DRIVERSLOT& c = drvx::Slot(number);
    std::string param = parameter ? std::string(parameter).substr(0, 256) : std::string();

    drvx::ResetRadioCaches();
    drvx::LoadTolerances();
    auto sim = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Mimrax_Communication_Active", tdx::REG_BINARY);
    drvx::g_simulation = sim && !sim->data.empty() && sim->data[0] != 0;

    c.Transport = transport;
    BYTE previousState = c.State;
    if (c.State == SLOTSTATE_FAILED) c.State = SLOTSTATE_FRESH;
    if (c.State == SLOTSTATE_FRESH) {
        drvx::Tables(number).modules.clear();
        drvx::Tables(number).canIds.clear();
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
    // Taken before the defaults overwrite the context, so that SameSettings can compare the old
    // values with the newly parsed ones.
    S_DRIVERSLOT previous = c;

    size_t bar = param.find('|');
    if (transport == TRANSPORT_SERIAL) {
        c.Baud = 9600;
        c.Routing = 0;
        c.ComSettings[0] = 8;
        c.AnswerTimeout = 2000;
        c.NetworkVpp = 0;
        c.PcModul = 63;
        c.RoutingWord = 63;
        c.ComPort = BYTE(number);
    } else if (transport == TRANSPORT_CAN) {
        c.Channel = BYTE(number);
        c.Baud = 123000;
        c.CardType = 768;
        c.NetworkVpp = 0;
        c.Distance = 0;
        std::vector<std::string> card = Tokens(param.substr(0, bar));
        // strtoul stops at the first letter, so "125KBAUD" becomes 125 and then 125000.
        if (card.size() > 0) c.Baud = DWORD(strtoul(card[0].c_str(), nullptr, 10)) * 1000;
        if (card.size() > 1) c.NetworkVpp = BYTE(strtoul(card[1].c_str(), nullptr, 10));
        if (card.size() > 2) {
            const char* n = card[2].c_str();
            c.CardType = (strncasecmp(n, "PCI", 3) == 0 || strncasecmp(n, "USB", 3) == 0 ||
                          strncasecmp(n, "Centronics", 10) == 0)
                             ? 0
                             : 1;
        }
        if (card.size() > 3) c.Distance = BYTE(strtoul(card[3].c_str(), nullptr, 10));
    }
    // These are set again on every call, so a setting missing from the new string returns to its
    // default instead of keeping its earlier value.
    c.ConfiguredProtocol = 10;
    c.SendBaseId = 0x200;
    c.ReceiveBaseId = 0x240;
    c.MaxModul = 64;
    c.IntermId = 0x280;
    c.IntermMaster = 0;
    c.PcModul = 63;
    c.Id11Bit = 1;
    if (bar != std::string::npos) {
        std::vector<std::string> net = Tokens(param.substr(bar + 1));
        // The first value also decides how the third to fifth are read: as base identifiers and
        // module limit for 10, as IntermId, IntermMaster and PcModul for 20.
        if (net.size() > 0) c.ConfiguredProtocol = strtol(net[0].c_str(), nullptr, 10) != 0 ? 10 : 20;
        if (net.size() > 1) c.Id11Bit = strncasecmp(net[1].c_str(), "11BIT", 5) == 0 ? 1 : 0;
        if (c.ConfiguredProtocol == 10) {
            if (net.size() > 2) ParseHex(net[2], c.SendBaseId);
            if (net.size() > 3) ParseHex(net[3], c.ReceiveBaseId);
            if (net.size() > 4) {
                char* end = nullptr;
                // This count is decimal, unlike the hexadecimal identifiers beside it.
                unsigned long v = strtoul(net[4].c_str(), &end, 10);
                if (end != net[4].c_str()) c.MaxModul = DWORD(v);
            }
        } else {
            if (net.size() > 2) ParseHex(net[2], c.IntermId);
            if (net.size() > 3) ParseHex(net[3], c.IntermMaster);
            if (net.size() > 4) ParseHex(net[4], c.PcModul);
        }
    }
    c.Protocol = c.ConfiguredProtocol;
    // Unchanged settings of a slot whose line is open: nothing to do. A line
    // that failed before is opened again (it must not pass as initialised).
    if (previousState == SLOTSTATE_OPEN && SameSettings(c, previous)) return 1;

    // The identifiers in use go back to the configured ones only when the line is opened; the
    // early return above leaves them as they are.
    c.SendId = c.SendBaseId;
    c.ReceiveId = c.ReceiveBaseId;
    c.IntermIdInUse = c.IntermId;
    if (!L7_Drv_OpenLine(&c)) {
        c.State = SLOTSTATE_FAILED;
        return 0;
    }
    c.State = SLOTSTATE_OPEN;
    return 1;
}

BOOL L7_Drv_OpenLine(S_DRIVERSLOT* ctx) {
    switch (ctx->Transport) {
    case TRANSPORT_CAN: {
        if (!CanIf_Reset(ctx->Channel, ctx->CardType, WORD(ctx->Baud / 1000), ctx->Id11Bit)) return 0;
        CanIf_SetDistance(ctx->Channel, ctx->Distance);
        DWORD id;
        WORD time;
        BYTE len, data[8];
        // Empties the receive queue, so that frames left from before are not taken for answers on
        // the newly opened line.
        while (CanIf_GetReceiveQueue(ctx->Channel, &id, &time, &len, data)) {}
        return 1;
    }
    case TRANSPORT_NONE: return 1;
    case TRANSPORT_SERIAL:
        // The serial line belongs to the serial driver's own back-end.
        Drv_DebugPrint("L7_Drv_OpenLine: no serial line in this driver\n");
        return 0;
    default: return 0;
    }
}
