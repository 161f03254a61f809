// The serial scan: the directly attached module, or every module behind a
// routing gateway, then the radio regulators of both kinds.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <strings.h>

#include <platform/clock.h>

#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/scan.h>

#include "modem.h"
#include "rs232.h"
#include "telegrams.h"

namespace rs232 {

namespace {

// The scan's run flag: cleared by an escape.
bool Running(const BYTE* run) { return std::atomic_ref<const BYTE>(*run).load() != 0; }

// The tick counter runs in milliseconds, so the quotient by 1000.0 gives seconds with a fraction,
// ready for the %5.1f of the progress texts.
double Seconds(uint32_t since) { return (tdx::TickCount() - since) / 1000.0; }

// The format receives one argument, the seconds as a double. A text that shows further numbers
// cannot go through here and is built where it is needed.
void Progress(int id, const char* format, uint32_t began) {
    char text[128];
    snprintf(text, sizeof text, Drv_LocalFormat(id, format), Seconds(began));
    drvx::SetScanProgress(text);
}

// A text area of the module's userware, read until two reads agree.
std::string ReadArea(S_DRIVERSLOT& m, DWORD address, size_t size, bool* firstFF = nullptr) {
    // The buffer sets the limit for `size`: 32 bytes, which the longest area read by WriteModule
    // fills completely.
    BYTE b[32] = {};
    // A failed read gives an empty text and leaves `firstFF` untouched, so the caller has to
    // initialise its flag.
    if (!L7_MemoryReadVerified(&m, address, std::span<BYTE>(b, size), DWORD(size), 10, 1)) return {};
    if (firstFF) *firstFF = b[0] == 0xFF;
    return drvx::ScanAreaText(b, size);
}

// A copy of the slot's context for one module. The scan flag stays out: another
// thread may clear it meanwhile.
void CopyButScanFlag(S_DRIVERSLOT& to, const S_DRIVERSLOT& from) {
    // The flag is skipped as exactly one byte. Should ScanRunning ever become wider, both the
    // offset and the length of the second copy must follow.
    constexpr size_t flag = offsetof(S_DRIVERSLOT, ScanRunning);
    auto* d = reinterpret_cast<unsigned char*>(&to);
    auto* s = reinterpret_cast<const unsigned char*>(&from);
    // A bytewise copy: pointers in the context, such as the line, are shared with the original and
    // not duplicated.
    memcpy(d, s, flag);
    memcpy(d + flag + 1, s + flag + 1, sizeof(S_DRIVERSLOT) - flag - 1);
}

// One module's section: `m` holds its decoded identification.
void WriteModule(FILE* f, S_DRIVERSLOT& m, DWORD number) {
    std::string userware, date, time, graphical;
    // Without a userware base nothing is read, and the section is written with four empty texts.
    if (L7_Drv_GetUserwareBase(&m) != 0) {
        DWORD base = m.UserwareBase;
        L7_Drv_SelectIdentifiers(&m, ADRESSMODE_C_DOWNLOAD, base, 0);
        bool erased = false;
        graphical = ReadArea(m, base + 0x2B2, 8, &erased);
        // Decided on the raw first byte, before the text conversion: an area starting with 0xFF
        // appears as dashes instead of an empty or garbled text.
        if (erased) graphical = "----";
        date = ReadArea(m, base + 0x28, 14);
        time = ReadArea(m, base + 0x36, 10);
        userware = ReadArea(m, base + 8, 32);
    }
    drvx::Scan_WriteModulSection(f, m, number, userware.c_str(), date.c_str(), time.c_str(), graphical.c_str());
}

// Asks the module `c` addresses for its identification into `m`: `tries`
// until two answers agree, or the first answer with `verify` 0.
// Behind a gateway the frame is the routed one the gateway's firmware speaks.
bool Identify(S_DRIVERSLOT& c, S_DRIVERSLOT& m, int tries, int verify) {
    // SerialScan sets Routing to 0 for the first query, which therefore passes 1 here. The
    // contexts of the gateway loop carry the configured routing and pass 0.
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0, c.Routing ? 0 : 1);
    DWORD value = 0;
    // On failure `m` keeps its earlier content, so callers may use it only after a true result.
    if (!L7_RequestService(&c, 0xFF, 0, &value, tries, verify)) return false;
    CopyButScanFlag(m, c);
    m.AnswerTimeout = 200;
    BYTE ident[4];
    // The lowest byte comes first: 0x12345678 becomes 78 56 34 12, the order in which the decoder
    // is given the four bytes.
    for (int b = 0; b < 4; ++b) ident[b] = BYTE(value >> (8 * b));
    L7_Drv_DecodeModulInformation(&m, ident);
    return true;
}

// The version line of a regulator.
void WriteVersion(FILE* f, BYTE version, BYTE build) {
    // The version holds two decimals as an integer: 205 with build 7 prints as "2.05-007".
    fprintf(f, "   Version : %d.%02d-%03u\n", version / 100, version % 100, unsigned(build));
}

// The searches run from the direct module to the regulators, and `found` links them: the radio
// gateway and the protocol 21 request are tried only while nothing has answered before. The
// incoming `began` is replaced once the port is taken, so progress times leave out the wait for
// it.
void SerialScan(drvx::Driver& driver, int n, FILE* f, const char* parameter, uint32_t began, const BYTE* run) {
    S_DRIVERSLOT& c = driver.Slot(n);
    if (!L7_Drv_SlotReinit(&c) || !c.Line) {
        fputs(Drv_LocalString(10297, "   \n\n\n   Keine COM Schnittstelle gefunden\n\n\n"), f);
        return;
    }
    began = tdx::TickCount(); // from the port taken
    c.AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(&c));
    fprintf(f, "   Scanning Slot : %d with Parameter : %s\n", n, parameter);
    // Routing is set aside so that the first query reaches the directly attached module. It is put
    // back right after the query, answered or not, because the gateway loop copies it from `c`.
    const BYTE routing = c.Routing;
    c.Routing = 0;
    c.FirmwareVersion = 0;
    c.RoutedFirmwareVersion = 0;
    Progress(10115, "%5.1fs Suche: CAN-Module", began);
    WORD found = 0;
    S_DRIVERSLOT m{};
    bool answered = Identify(c, m, 10, 1);
    c.Routing = routing;
    if (answered) {
        // Firmware below 120, or a slot without routing, ends the module search with this one
        // module as number 0. Otherwise the answer only describes the gateway and is not counted
        // itself.
        if (m.FirmwareVersion < 120 || !routing) {
            ++found;
            WriteModule(f, m, 0);
        } else {
            // Kept apart because each successful Identify in the loop overwrites `m`, while every
            // request still needs the gateway's firmware version and processor type.
            const S_DRIVERSLOT gateway = m;
            // The run flag is looked at before each number, so an escape takes effect between two
            // modules and not during a request.
            for (DWORD number = 0; number < c.MaxModul && Running(run); ++number) {
                char text[128];
                snprintf(text, sizeof text, Drv_LocalFormat(10128, "%5.1fs Suche: M%ld, %d gefunden"), Seconds(began),
                         long(number), int(found));
                drvx::SetScanProgress(text);
                // Built anew from `c` for each number, so nothing learned from one module reaches
                // the request to the next.
                S_DRIVERSLOT r{};
                CopyButScanFlag(r, c);
                r.Modul = number;
                r.AnswerTimeout = 200;
                // The target's own version is unknown until it answers, so only the gateway's
                // version is given for the routed frame.
                r.FirmwareVersion = 0;
                r.RoutedFirmwareVersion = gateway.FirmwareVersion;
                r.ProcessorType = gateway.ProcessorType;
                // One try without a second agreeing answer: most of the effort for an unused
                // number is saved this way, and the loop simply moves on.
                if (!Identify(r, m, 1, 0)) continue;
                ++found;
                WriteModule(f, m, number);
            }
        }
    }
    if (found == 0) fputs(Drv_LocalString(10099, "   \n\n\n   Keine CAN_K???.DLL Module gefunden\n\n\n"), f);

    // This number stays if the gateway does not answer the second telegram. The [E...] section
    // also prints it, since a changed number implies a found regulator and skips that search.
    WORD device = 1000;
    if (drvx::DeviceLibraryPresent("NYSK500")) {
        Progress(10141, "%5.1fs Suche: NYSK500/10-20 Regler", began);
        tdx::SleepMs(1000);
        if (found == 0) {
            char text[128];
            snprintf(text, sizeof text, Drv_LocalFormat(10165, "%5.1fs NYSK500/10-20 Regler-Modul:%d gefunden"),
                     Seconds(began), int(found));
            drvx::SetScanProgress(text);
            // This can take up to 15 seconds while the gateway is being woken; clearing the run
            // flag ends the wait sooner.
            if (Serial_WaitGatewayPrompt(c.ComPort, run)) {
                tdx::SleepMs(1000);
                // Only bytes 2 to 7 go out on the wire; the answer replaces those same bytes.
                BYTE t[8] = {0xE8, 0x03, 0xE8, 0x06, 0, 0, 0, 0};
                if (Serial_ExchangeGatewayTelegram(c.ComPort, t)) {
                    // The top bit is masked off before the comparison. Answer bytes E8 06 give
                    // 0x6806, which is at least 0x200, so the version is in byte 6 and the build
                    // in byte 7; below 0x200 the two are swapped.
                    WORD access = WORD((t[2] << 8 | t[3]) & 0x7FFF);
                    BYTE version = access >= 0x200 ? t[6] : t[7];
                    BYTE build = access >= 0x200 ? t[7] : t[6];
                    BYTE u[8] = {0xE8, 0x03, 0xE0, 0x75, 0, 0, 0, 0};
                    // High byte first: 00 05 in bytes 6 and 7 gives device 5 and the section [R5].
                    if (Serial_ExchangeGatewayTelegram(c.ComPort, u)) device = WORD(u[6] << 8 | u[7]);
                    fprintf(f, "[R%d]\n   NYSK500\n", int(device));
                    WriteVersion(f, version, build);
                    ++found;
                }
            }
        }
        if (found == 0) fputs(Drv_LocalString(10047, "   \n\n\n\n   Keine NYSK500.DLL Controller gefunden!\n\n\n"), f);
    }
    if (drvx::DeviceLibraryPresent("NYSK530") && found == 0) {
        // Stays so until the slot is set up again.
        c.Protocol = 21;
        c.Modul = 0;
        c.RoutingWord = 0;
        Progress(10152, "%5.1fs Suche: NYSK500/30 Regler", began);
        tdx::SleepMs(1000);
        BYTE t[8] = {0x05, 0x55, 0x00, 0x00, 0xA0, 0x06, 0x41, 0x42};
        // An answer counts when its address lies in [0xA006, 0xA00A).
        DWORD address = DWORD(t[4]) << 8 | t[5];
        // The answer arrives in the buffer that was sent, which is why the requested address was
        // taken from it beforehand.
        if (c.Line && c.Line->Request(0, 0, 8, t)) {
            DWORD got = DWORD(t[4]) << 8 | t[5];
            if (got >= address && got < address + 4) {
                fprintf(f, "[E%d]\n   NYSK530\n", int(device));
                WriteVersion(f, t[7], t[6]);
                ++found;
            }
        }
        if (found == 0) fputs(Drv_LocalString(10271, "   \n\n\n\n   Keine NYSK530.DLL Controller gefunden!\n\n\n"), f);
    }
}

} // namespace

BOOL StartScan(const char* slot, const char* file, const char* parameter) {
    // Any slot name beginning with these four letters counts, in upper or lower case. A null name
    // skips the modem check and goes on to the frame.
    if (slot && strncasecmp(slot, "TAPI", 4) == 0 && (!Modem() || !Modem()->IsConnected())) {
        Drv_ShowMessageAsync(Drv_LocalString(10180, "Bitte stellen Sie zuerst eine Verbindung via TAPI her"));
        return 0;
    }
    drvx::ScanOptions o;
    o.texts.start = 10195;
    o.texts.openFailed = 10211;
    // The frame calls this body for the scan itself; the two text ids above cover its start and a
    // file that fails to open.
    o.body = SerialScan;
    return drvx::StartScan(slot, file, parameter, o);
}

} // namespace rs232
