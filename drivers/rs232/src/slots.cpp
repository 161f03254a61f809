// The serial driver's slot kinds, slot grammar, scheduler rules and lines.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include <platform/clock.h>
#include <platform/msgbox.h>

#include <driverx/com_port.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/serial_line.h>

#include "download.h"
#include "modem.h"
#include "radio.h"
#include "rs232.h"

namespace rs232 {

namespace {

// Fields separated by `sep`, empty ones kept.
std::vector<std::string> Split(const std::string& text, char sep) {
    // The result has at least one field: an empty text gives one empty field, and "a,,b" gives
    // three. Parse relies on this when it takes a single field to mean that there was no comma.
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(sep, pos);
        out.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) return out;
        pos = at + 1;
    }
}

// Reading stops at the first character that is no digit, and a text without leading digits gives
// 0. Hence the letter before a module number must be cut off first.
DWORD Decimal(const std::string& s) { return DWORD(strtoul(s.c_str(), nullptr, 10)); }

// Compares only the beginning, ignoring case, so trailing text after the word does no harm.
bool Starts(const std::string& s, const char* word) { return strncasecmp(s.c_str(), word, strlen(word)) == 0; }

// The port fields: baud, data bits, stop bits, parity.
void ParsePort(S_DRIVERSLOT& c, const std::vector<std::string>& f) {
    // The default survives only when a field is missing. A field that is present but empty is
    // converted as well and gives 0.
    if (f.size() > 0) c.Baud = Decimal(f[0]);
    if (f.size() > 1) {
        const std::string& d = f[1];
        // An unknown word means 8 data bits.
        c.ComSettings[0] = Starts(d, "5Bits") ? 5 : Starts(d, "6Bits") ? 6 : Starts(d, "7Bits") ? 7 : 8;
    }
    if (f.size() > 2) {
        const std::string& s = f[2];
        // The codes 0, 1 and 2 stand for 1, 1.5 and 2 stop bits. An unknown word keeps the
        // default, one stop bit.
        if (Starts(s, "1Bits")) c.ComSettings[2] = 0;
        else if (Starts(s, "1.5Bits")) c.ComSettings[2] = 1;
        else if (Starts(s, "2Bits")) c.ComSettings[2] = 2;
    }
    if (f.size() > 3) {
        // Parity words in any case ("Marke" of the parameter sheet is mark parity).
        const std::string& p = f[3];
        // Codes: 0 none, 1 odd, 2 even, 3 mark; an unknown word means none. "ungerade" is not
        // caught by the test for "gerade", because only the beginning is compared.
        c.ComSettings[1] = Starts(p, "gerade") ? 2 : Starts(p, "marke") ? 3 : Starts(p, "ungerade") ? 1 : 0;
    }
}

// The routing part: routing, "|" vpp, "|" M<module>, "|" cycle.
void ParseRouting(S_DRIVERSLOT& c, const std::string& routing, const std::vector<std::string>& tail) {
    // Must come first: the module number below is accepted only when routing is on.
    c.Routing = BYTE(Decimal(routing));
    if (tail.size() > 0) c.NetworkVpp = BYTE(Decimal(tail[0]));
    // "M12" gives 12. With routing off, or with nothing behind the letter, the default 63 stays.
    if (tail.size() > 1 && c.Routing && tail[1].size() > 1) c.RoutingWord = WORD(Decimal(tail[1].substr(1)));
    // Defaults does not set SlotCycle, so without this field the slot keeps the value it had.
    if (tail.size() > 2 && !tail[2].empty()) c.SlotCycle = WORD(Decimal(tail[2]));
    c.ConfiguredProtocol = c.Routing ? 20 : 10;
}

// Runs before any field is read, so a shortened parameter string gives 9600 baud, 8 data bits, no
// parity, one stop bit and no routing, not leftovers of an earlier set-up.
void Defaults(S_DRIVERSLOT& c) {
    c.Baud = 9600;
    c.ComSettings[0] = 8;
    c.ComSettings[1] = 0;
    c.ComSettings[2] = 0;
    c.Routing = 0;
    c.NetworkVpp = 0;
    c.RoutingWord = 63;
    c.PcModul = 63;
    c.Modul = 63;
}

// Example for a COM slot: "115200,8Bits,1Bits,gerade,1|0|M5|200" gives 115200 baud with even
// parity, routing 1, vpp 0, routing word 5, slot cycle 200 and configured protocol 20. Everything
// before the first '|' is split at commas, the rest at bars.
void Parse(S_DRIVERSLOT& c, const std::string& parameter, bool modem) {
    Defaults(c);
    size_t bar = parameter.find('|');
    std::string head = parameter.substr(0, bar);
    std::vector<std::string> tail;
    if (bar != std::string::npos) tail = Split(parameter.substr(bar + 1), '|');
    std::vector<std::string> fields = Split(head, ',');
    if (fields.size() == 1) {
        ParseRouting(c, head, tail); // no ',' at all: the routing part alone
    } else if (modem) {
        // The port fields are not parsed for a modem slot, so the default port settings remain.
        ParseRouting(c, fields[1], tail); // the phone number first is not the driver's
    } else {
        ParsePort(c, fields);
        // With fewer than five fields the routing text is empty, which reads as routing 0 and
        // protocol 10.
        ParseRouting(c, fields.size() > 4 ? fields[4] : std::string(), tail);
    }
}

// The line of a COM slot: the frame's serial line, released when idle.
class ComSlotLine : public drvx::SlotLine {
public:
    // The context is kept as a pointer, not a copy, so the slot must outlive its line. Open
    // replaces it with the slot it is given.
    explicit ComSlotLine(const S_DRIVERSLOT& c) : inner_(drvx::MakeSerialLine(c)), ctx_(&c) {}
    drvx::LineTraits Traits() const override { return inner_->Traits(); }
    bool Open(const S_DRIVERSLOT& c) override {
        ctx_ = &c;
        Drv_DebugPrint("%8.3fs *** COM%d open\n\r", tdx::TickCount() / 1000.0, c.ComPort + 1);
        if (inner_->Open(c)) return true;
        // Looked up only after a failed open, as a hint at a likely holder of the port. The
        // message does not wait for the user, and the open still counts as failed.
        if (Proc_IsRunning("Gateway.exe")) {
            tdx::MessageBoxAsync(Drv_LocalString(10286,
                                                 "Das CoDeSys Gateway läuft!\nWenn dieses ebenfalls die serielle "
                                                 "Schnittstelle belegt, schlägt die Initialisierung fehl.\nBeenden "
                                                 "Sie notfalls das Gateway und wiederholen Sie den Vorgang!"),
                                 Drv_LocalString(10006, "Hinweis"),
                                 tdx::MB_OK | tdx::MB_TOPMOST | tdx::MB_SETFOREGROUND);
        }
        return false;
    }
    bool Send(DWORD id, BYTE length, const BYTE* data) override { return inner_->Send(id, length, data); }
    bool Request(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) override {
        return inner_->Request(sendId, expectedId, length, data);
    }
    bool Receive(drvx::LineTelegram& t) override { return inner_->Receive(t); }
    void WaitReceive(DWORD ms) override { inner_->WaitReceive(ms); }
    // Idle: the port goes when "FreeCommPort" asks for it; the slot is released either way.
    void Unload() override {
        // Without the setting the port stays open through the idle time.
        if (!FreeCommPort()) return;
        Drv_DebugPrint("%8.3fs *** COM%d close\n\r", tdx::TickCount() / 1000.0, ctx_->ComPort + 1);
        // Closes the port by its number and leaves `inner_` in place, so that Resume can open it
        // again through Open with the remembered context.
        Com_Close(ctx_->ComPort);
    }
    // Taken again after a release: closed and opened anew.
    bool Resume() override { return Open(*ctx_); }
    void Resync() override { inner_->Resync(); }
    void Close() override { inner_->Close(); }
    void Address(const S_DRIVERSLOT* via) override { inner_->Address(via); }

private:
    std::unique_ptr<drvx::SlotLine> inner_;
    const S_DRIVERSLOT* ctx_;
};

// Both the COM and the TAPI kind come here, and ModemSlot decides. The parameter parser sets that
// flag, so it has to run before the line is made.
std::unique_ptr<drvx::SlotLine> MakeLine(const S_DRIVERSLOT& c) {
    if (c.ModemSlot) return drvx::MakeRedirectedSerialLine(c);
    return std::make_unique<ComSlotLine>(c);
}

// The parameter text is ignored. Clearing the flag keeps the modem rules for cycle, list size and
// waiting files from applying to a slot that has no line.
void ParseNone(S_DRIVERSLOT& c, const std::string&, int) { c.ModemSlot = 0; }

// The entries are filled by position, so their order must follow the members of SlotKind. COM and
// TAPI differ only in name and parser; NONE has no identifier functions.
const drvx::SlotKind kKinds[] = {
    {"COM", TRANSPORT_SERIAL, MakeLine, nullptr, SchedulerCycle, ListSize, nullptr, drvx::SerialSelectIdentifiers,
     drvx::SerialModulFromIdentifier, ParseComParameter, SameSettings},
    {"TAPI", TRANSPORT_SERIAL, MakeLine, nullptr, SchedulerCycle, ListSize, nullptr, drvx::SerialSelectIdentifiers,
     drvx::SerialModulFromIdentifier, ParseTapiParameter, SameSettings},
    {"NONE", TRANSPORT_NONE, drvx::MakeNoneLine, nullptr, SchedulerCycle, ListSize, nullptr, nullptr, nullptr,
     ParseNone, SameSettings},
};

// A modem slot without its call: attribute files and program variables wait.
bool ModemCallMissing(const S_DRIVERSLOT& c) { return c.ModemSlot && (!Modem() || !Modem()->IsConnected()); }

drvx::FrameTextIds Texts() {
    drvx::FrameTextIds t;
    t.moduleMissing = 10139;
    t.notReady = 10244;
    t.noFirmwareInCycle = 10264;
    t.userwareVariable = 10020;
    t.registryPathMissing = 10212;
    t.noReadBuffer = 10112;
    t.noWriteBuffer = 10265;
    t.routingLost = 10040;
    return t;
}

// Ties the driver to the frame: the frame reaches the slot set-up, the scan and the radio passes
// through the functions entered here.
drvx::DriverDescription MakeDescription() {
    drvx::DriverDescription d{"RS232", "RS232", "2.80.0", "RS232", "", Texts(), kKinds, {}};
    d.initSlot = InitDriverSlot;
    d.slotIndex = drvx::SerialSlotIndex;
    d.startScan = StartScan;
    d.download = DownloadOptions();
    d.transmit.identCache = true;
    d.transmit.radioPass = RadioPasses;
    d.transmit.radio1Carried = Radio1Sendable;
    d.transmit.confirmedServices = true;
    d.transmit.sendPauses = false;
    d.transmit.budgetResult = true;
    d.transmit.dropRoutingOnFailedIdent = true;
    d.transmit.pieceWrites = true;
    d.transmit.ownModuleWithoutUserware = true;
    // Entered as a function, not a value, because the connection can come and go while the slot
    // exists.
    d.transmit.deviceFilesWait = ModemCallMissing;
    return d;
}

} // namespace

void ParseComParameter(S_DRIVERSLOT& c, const std::string& parameter, int slotNumber) {
    Parse(c, parameter, false);
    c.ModemSlot = 0;
    // Counted from zero: slot number 0 is the port logged as COM1.
    c.ComPort = BYTE(slotNumber);
    // The port's progress window and download image; a port beyond the four has none of its own.
    c.Channel = BYTE(slotNumber >= 0 && slotNumber < 4 ? slotNumber : 0);
}

void ParseTapiParameter(S_DRIVERSLOT& c, const std::string& parameter, int) {
    Parse(c, parameter, true);
    c.ModemSlot = 1;
    c.ComPort = 0xFF; // no port of the table
    c.Channel = 0;
}

// RoutingWord, NetworkVpp and SlotCycle are not compared, so a change in these alone keeps the
// port open. Turning routing on or off does not.
bool SameSettings(const S_DRIVERSLOT& a, const S_DRIVERSLOT& b) {
    return a.Baud == b.Baud && a.ComSettings[0] == b.ComSettings[0] && a.ComSettings[1] == b.ComSettings[1] &&
           a.ComSettings[2] == b.ComSettings[2] && a.Routing == b.Routing && a.ModemSlot == b.ModemSlot;
}

// A modem slot uses its configured cycle but at least 100: 40 becomes 100, 250 stays. A COM slot
// ignores SlotCycle and goes by bit rate, 100 from 38400 baud upwards and 500 below.
DWORD SchedulerCycle(const S_DRIVERSLOT& c) {
    if (c.ModemSlot) return c.SlotCycle < 100 ? 100 : c.SlotCycle;
    return c.Baud >= 38400 ? 100 : 500;
}

// The first matching limit wins, and the sizes do not rise steadily with the rate: 19200 baud
// gives 30, 38400 gives 8, 57600 gives 40.
DWORD ListSize(const S_DRIVERSLOT& c) {
    DWORD n;
    if (c.ModemSlot) n = 10;
    else if (c.Baud >= 115200) n = 20;
    else if (c.Baud >= 57600) n = 40;
    else if (c.Baud >= 38400) n = 8;
    else if (c.Baud < 9600) n = 5;
    else n = 30;
    // Applies to COM slots too as soon as a modem object exists, connected or not. The division
    // drops the remainder, so 5 becomes 2.
    return Modem() ? n / 2 : n;
}

std::span<const drvx::SlotKind> SlotKinds() { return kKinds; }

const drvx::DriverDescription& Description() {
    // Built once at the first call; later calls return the same object, so references to it stay
    // valid.
    static const drvx::DriverDescription d = MakeDescription();
    return d;
}

} // namespace rs232
