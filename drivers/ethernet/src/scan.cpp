// The network scan on the frame's scan thread: "B:????" broadcasts on the
// slot's network, one section per answering module in the scan file.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <driverx/drvlog.h>
#include <driverx/scan.h>
#include <platform/clock.h>

#include "ether.h"

namespace eth {

namespace {

constexpr size_t kMaxFound = 1000;

// A module's text on one line of the scan file: control characters become blanks.
std::string Clean(const char* text, size_t max = 255) {
    std::string s;
    for (size_t i = 0; text[i] && i < max; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        s += c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
    return s;
}

// Raw field `n` (1-based) of an answer, up to the next ',' (at most 255 characters).
std::string RawField(const BYTE* answer, size_t length, int n) {
    const char* p = reinterpret_cast<const char*>(answer);
    const char* end = p + length;
    p = length > 8 ? p + 8 : end;
    for (int i = 1; i < n && p < end; ++i) {
        const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
        p = comma ? comma + 1 : end;
    }
    const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
    std::string raw(p, std::min<size_t>(size_t((comma ? comma : end) - p), 255));
    return Clean(raw.c_str());
}

void WriteModuleEntry(const S_ETHERSLOT& c, FILE* f) {
    fprintf(f, "[%s]\n", Clean(c.Field1).c_str());
    fprintf(f, "   %s\n", Clean(c.Field2).c_str());
    fprintf(f, "   %s\n", Clean(c.Field4).c_str());
    fprintf(f, "   %s,%s\n", Clean(c.FirmwareText).c_str(), Clean(c.Field6).c_str());
    fprintf(f, "   %s,%s\n", Clean(c.Field7Text).c_str(), Clean(c.Field8).c_str());
    fprintf(f, "   %s,IP=%s\n", Clean(c.ProcessorText).c_str(), DottedAddress(c.ModuleAddress).c_str());
}

void WriteTerminalEntry(const S_ETHERSLOT& c, FILE* f, const BYTE* answer, size_t length) {
    fprintf(f, "[%s]\n", Clean(c.Field1).c_str());
    fprintf(f, "   %s\n", Clean(c.Field2).c_str());
    fprintf(f, "   %s\n", Clean(c.Field4).c_str());
    fprintf(f, "   %s\n", RawField(answer, length, 5).c_str());
    fprintf(f, "   %s,%s\n", RawField(answer, length, 6).c_str(), RawField(answer, length, 7).c_str());
    fprintf(f, "   %s,IP=%s\n", RawField(answer, length, 8).c_str(), DottedAddress(c.ModuleAddress).c_str());
    fprintf(f, "   %s\n", RawField(answer, length, 9).c_str());
}

// The scan's run flag: cleared by an escape.
bool Going(const BYTE* run) { return std::atomic_ref<const BYTE>(*run).load() != 0; }

// Up to 10 rounds of "B:????" broadcasts on the slot's network, one section
// per module that answers; the scan's own copy of the slot context.
void ScanBody(drvx::Driver& driver, int slot, FILE* f, const char* parameter, uint32_t, const BYTE* run) {
    S_ETHERSLOT ctx;
    if (UdpLine* line = LineOf(driver.Slot(slot))) ctx.LocalAddress = line->Context().LocalAddress;
    ctx.SlotIndex = BYTE(slot);
    fprintf(f, "   Scanning Slot : %d with Parameter : %s\n", slot, Clean(parameter).c_str());
    std::vector<uint32_t> found;
    uint32_t frames = 0;
    static thread_local BYTE data[kRingData];
    size_t lastRound = 0;
    for (int round = 0; round < 10; ++round) {
        if ((!found.empty() && found.size() == lastRound) || !Going(run)) break;
        lastRound = found.size();
        char request[64];
        int len = snprintf(request, sizeof request, "B:%s,IP=%s", "????", DottedAddress(ctx.LocalAddress).c_str());
        if (!Ethernet_SendFrame(ctx, Ethernet_GetBroadcastAddress(ctx.LocalAddress), request, size_t(len))) continue;
        // A round waits a real second for answers: one that finds nothing new ends the scan.
        const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(1000);
        while (tdx::TickCount() - start < limit && Going(run)) {
            WaitRing(slot, 5);
            sockaddr_in from{};
            size_t length = 0;
            while (Ethernet_RingGet(slot, from, data, length)) {
                uint32_t sender = from.sin_addr.s_addr;
                if (sender == ctx.LocalAddress || data[0] != 'B') continue;
                if (std::find(found.begin(), found.end(), sender) != found.end()) continue;
                ++frames;
                char text[128];
                snprintf(text, sizeof text, Text(10074, "Empfangen %6ld von IP=%s|%d"), long(frames),
                         DottedAddress(sender).c_str(), int(ntohs(from.sin_port)));
                drvx::SetScanProgress(text);
                if (length < 2 || data[1] != '=' || found.size() >= kMaxFound) continue;
                Ethernet_ParseModuleAnswer(ctx, data, length, sender);
                if (strncasecmp(ctx.Field4, "wrex_R6", 7) == 0 || strncasecmp(ctx.Field4, "wrex_R9", 7) == 0)
                    WriteTerminalEntry(ctx, f, data, length);
                else WriteModuleEntry(ctx, f);
                found.push_back(sender);
            }
        }
    }
    if (found.empty()) fputs(Text(10081, "   \n\n\n   Keine Ethernet Module gefunden\n\n\n"), f);
}

drvx::ScanOptions Options() {
    drvx::ScanOptions o;
    o.texts.start = 10043;
    o.texts.openFailed = 10088;
    o.texts.escaped = 10038;
    o.noInstallPath = 10068;
    o.body = ScanBody;
    return o;
}

} // namespace

BOOL StartScan(const char* slotName, const char* file, const char* parameter) {
    const LONG slot = SlotNumber(slotName);
    // A slot that was never initialised has nothing to scan with.
    drvx::Driver& driver = drvx::CurrentDriver();
    if (slot < 0 || driver.Slot(int(slot)).State != SLOTSTATE_OPEN) return 0;
    // One scan at a time: one still running ends first.
    for (int n = 0; n < kMaxSlots; ++n)
        if (std::atomic_ref<BYTE>(driver.Slot(n).ScanRunning).load()) {
            drvx::EscapeScan();
            break;
        }
    return drvx::StartScan(slotName, file, parameter, Options());
}

} // namespace eth
