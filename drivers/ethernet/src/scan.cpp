// The network scan: "B:????" broadcasts on the slot's network, one section
// per answering module in the scan file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>

#include <driverx/drvlog.h>
#include <platform/clock.h>
#include <platform/settings.h>

#include "ether.h"

namespace eth {

namespace {

constexpr size_t kMaxFound = 1000;

struct ScanState {
    ~ScanState() {
        escape = true;
        if (thread.joinable()) thread.join();
    }
    std::mutex lock; // progress text and the thread handle
    std::thread thread;
    std::atomic<int> slot{-1};
    std::atomic<bool> escape{false};
    char progress[256] = {};
    std::string parameter;
    std::string file;
    S_ETHERSLOT ctx; // the scan's own copy of the slot context
};

ScanState& St() {
    static ScanState s;
    return s;
}

void SetProgress(const char* text) {
    std::lock_guard<std::mutex> lock(St().lock);
    snprintf(St().progress, sizeof St().progress, "%s", text);
}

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

// The scan file: created or emptied only when missing or a regular file, never through a link.
FILE* OpenScanFile(const std::string& name) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

void ScanThread() {
    ScanState& s = St();
    S_ETHERSLOT& ctx = s.ctx;
    const int slot = ctx.SlotIndex;
    SetProgress(Text(10043, "Start des Scans"));
    if (!tdx::ReadSettingString("Software\\tandrix", "Path")) {
        Drv_ShowMessageAsync(Text(10068, "Es fehlt der Registry Eintrag software\\tandrix!"));
        s.slot = -1;
        return;
    }
    FILE* f = OpenScanFile(s.file);
    if (!f) {
        SetProgress(Text(10088, "Fehler beim Öffnen der SCAN Datei!"));
        s.slot = -1;
        return;
    }
    fprintf(f, "   Scanning Slot : %d with Parameter : %s\n", slot, Clean(s.parameter.c_str()).c_str());
    std::vector<uint32_t> found;
    uint32_t frames = 0;
    static thread_local BYTE data[kRingData];
    size_t lastRound = 0;
    for (int round = 0; round < 10; ++round) {
        if ((!found.empty() && found.size() == lastRound) || s.escape) break;
        lastRound = found.size();
        char request[64];
        int len = snprintf(request, sizeof request, "B:%s,IP=%s", "????", DottedAddress(ctx.LocalAddress).c_str());
        if (!Ethernet_SendFrame(ctx, Ethernet_GetBroadcastAddress(ctx.LocalAddress), request, size_t(len))) continue;
        DWORD start = tdx::TickCount();
        while (tdx::TickCount() - start < 1000 && !s.escape) {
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
                SetProgress(text);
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
    fflush(f);
    fclose(f);
    SetProgress("End of Scan");
    s.slot = -1;
}

} // namespace

int ScanSlot() { return St().slot; }

void JoinScan() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(St().lock);
        t = std::move(St().thread);
    }
    if (t.joinable()) {
        St().escape = true;
        t.join();
    }
}

BOOL Driver_StartScanImpl(const char* slotName, const char* file, const char* parameter) {
    JoinScan();
    int slot = Drv_GetSlotNumber(slotName);
    // A slot that was never initialised has nothing to scan with.
    if (slot < 0 || Context(slot).State != 1) return 0;
    ScanState& s = St();
    s.escape = false;
    s.parameter = std::string(parameter ? parameter : "").substr(0, 255);
    s.file = std::string(file && *file ? file : "SCAN.DAT").substr(0, 255);
    s.ctx = S_ETHERSLOT{};
    s.ctx.SlotIndex = BYTE(slot);
    s.ctx.LocalAddress = Context(slot).LocalAddress;
    s.slot = slot;
    std::lock_guard<std::mutex> lock(s.lock);
    s.thread = std::thread(ScanThread);
    return 1;
}

BOOL Driver_EscapeScanImpl() {
    SetProgress(Text(10038, "Ende des Scans"));
    JoinScan();
    return 1;
}

char* Driver_ProgressScanImpl(char* buffer, LONG length) {
    if (!buffer || length <= 0) return buffer;
    std::lock_guard<std::mutex> lock(St().lock);
    size_t n = std::min(strlen(St().progress), size_t(length - 1));
    memcpy(buffer, St().progress, n);
    buffer[n] = 0;
    return buffer;
}

} // namespace eth
