#include "driverx/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/clock.h>
#include <platform/encoding.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/settings.h>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"
#include "frame_state.h"
#include "tellmar/device_api.h"

namespace drvx {

namespace {

constexpr size_t kProgressSize = 128;
constexpr DWORD kScanModulLimit = 1000; // the parameter sheet allows 0..999
constexpr DWORD kRadioPhaseMs = 90000;
constexpr DWORD kRadioCheckMs = 500;
constexpr DWORD kEscapeWaitMs = 3000;

// Who has the slot's context while ScanRunning is set: the scan thread has
// not touched it yet, it works on it (and hands it back at its end), or it
// was handed back (the thread never touches it again).
enum ScanContext : int { kUntouched, kInUse, kHandedBack };

// A scan's stop request and end. ScanRunning stays set until the thread has
// let go of the slot's context, so the slot's calls never meet it there.
struct ScanRun {
    BYTE run = 1; // cleared to stop the scan: a byte, as the serial gateway's wake-up takes it
    std::atomic<bool> done{false};
    std::atomic<int> context{kUntouched};
    void Stop() { std::atomic_ref<BYTE>(run).store(0); }
};

struct ScanSlot {
    Driver* driver = nullptr; // the instance whose slot the scan works on
    std::thread thread;
    std::shared_ptr<ScanRun> run;
    int escapedText = 0; // ScanTexts::escaped of the scan
};

struct ScanState {
    // A scan thread still running at the library's end is stopped and joined.
    ~ScanState() {
        for (int n = 0; n < Driver::kContexts; ++n)
            if (slots[n].thread.joinable()) {
                slots[n].run->Stop();
                slots[n].thread.join();
            }
    }
    std::mutex mutex;
    int current = 0;
    std::string file = "SCAN.DAT";
    std::string parameter;
    char progress[kProgressSize] = "";
    ScanSlot slots[Driver::kContexts];
};

ScanState& State() {
    static ScanState state;
    return state;
}

std::atomic_ref<BYTE> Running(S_DRIVERSLOT& ctx) { return std::atomic_ref<BYTE>(ctx.ScanRunning); }

// The scan goes on until it is stopped (escape, unload).
struct Going {
    BYTE& run;
    std::atomic<bool>* done = nullptr;   // set before the slot's context is handed back
    std::atomic<int>* context = nullptr; // ScanContext; null: the context is the scan's throughout
    explicit operator bool() const { return std::atomic_ref<BYTE>(run).load() != 0; }
};

void SetProgress(const char* text) {
    ScanState& s = State();
    std::lock_guard lock(s.mutex);
    snprintf(s.progress, sizeof s.progress, "%s", text);
}

DWORD PacePause(const S_DRIVERSLOT& ctx) { return ctx.Baud >= 100000 ? 5 : ctx.Baud >= 50000 ? 10 : 30; }

double Seconds(uint32_t since) { return (tdx::TickCount() - since) / 1000.0; }

std::string AreaText(const BYTE* bytes, size_t size) { return ScanAreaText(bytes, size); }

std::string HardwareTable() {
    return tdx::ResolveNoCase(tdx::InstallRoot() / "Karvexo" / "Default" / "Hardware" / "HW_Table.set").string();
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    size_t n = strlen(prefix);
    return strncasecmp(text, prefix, n) == 0;
}

// Module phase: the identification of every number that answered.
struct Found {
    bool found = false;
    BYTE ident[4] = {};
};

void ModulePhase(S_DRIVERSLOT& ctx, std::vector<Found>& table, uint32_t began, const ScanOptions& o, Going going) {
    SlotLine* line = ctx.Line;
    const DWORD M = ctx.IntermMaster;
    const bool p20 = ctx.ConfiguredProtocol >= 20;
    for (int round = 0; round < 2; ++round) {
        for (DWORD n = 0; n < table.size() && going; ++n) {
            if (table[n].found) continue;
            BYTE t[8] = {};
            if (!p20) {
                t[1] = 0xFF;
                line->Send(ctx.SendBaseId + n, 6, t);
            } else {
                t[1] = BYTE(ctx.PcModul);
                t[3] = 0xFF;
                line->Send(ctx.IntermIdInUse + 2 * M * n + M + ctx.PcModul, 8, t);
            }
            if (o.paced) tdx::SleepMs(PacePause(ctx));
            char text[kProgressSize];
            snprintf(text, sizeof text, Drv_LocalFormat(o.texts.searching, "%5.1fs Modul: suchen..."), Seconds(began));
            SetProgress(text);
            LineTelegram r;
            if (!line->Receive(r)) {
                tdx::SleepMs(1);
                continue;
            }
            if (r.length > 8) continue;
            if (!p20) {
                DWORD m = r.id - ctx.ReceiveBaseId;
                if (m < table.size() && !table[m].found && r.data[0] == 0 && r.data[1] == 0xFF) {
                    table[m].found = true;
                    memcpy(table[m].ident, r.data + 2, 4);
                }
            } else if (M > 0) {
                // Numbers at or above MaxModul are no index into the table.
                DWORD m = r.id & (M - 1);
                if (m < table.size() && !table[m].found && r.data[2] == 0 && r.data[3] == 0xFF) {
                    table[m].found = true;
                    memcpy(table[m].ident, r.data + 4, 4);
                }
            }
        }
    }
}

int WriteModules(FILE* f, S_DRIVERSLOT& ctx, const std::vector<Found>& table, uint32_t began, const ScanOptions& o,
                 Going going) {
    const std::string hw = HardwareTable();
    int written = 0;
    for (DWORD n = 0; n < table.size() && going; ++n) {
        if (!table[n].found) continue;
        S_DRIVERSLOT copy = ctx;
        copy.Modul = n;
        copy.Protocol = ctx.ConfiguredProtocol;
        L7_Drv_DecodeModulInformation(&copy, table[n].ident);
        char shortName[64] = "";
        if (!Drv_ReadSectionLine(hw.c_str(), "[PROCESSOR]", copy.ProcessorType, 1, shortName, sizeof shortName))
            snprintf(shortName, sizeof shortName, "%s", "DEVICE?");
        std::string userware, date, time, graphical;
        if (strncmp(shortName, "CAN_K", 5) == 0 || strncmp(shortName, "CAN_J", 5) == 0 ||
            StartsWithNoCase(shortName, "WREX_")) {
            DWORD base = L7_Drv_GetUserwareBase(&copy);
            if (base != 0) {
                L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_C_DOWNLOAD, base, 0);
                auto area = [&](DWORD offset, size_t size) {
                    std::array<BYTE, 32> b{};
                    if (!L7_MemoryReadVerified(&copy, base + offset, std::span<BYTE>(b.data(), size), DWORD(size), 10,
                                               1))
                        return std::string();
                    return AreaText(b.data(), size);
                };
                std::array<BYTE, 8> g{};
                if (L7_MemoryReadVerified(&copy, base + 0x2B2, g, 8, 10, 1))
                    graphical = g[0] == 0xFF ? "----" : AreaText(g.data(), g.size());
                date = area(0x28, 14);
                time = area(0x36, 10);
                userware = area(8, 32);
            }
        } else {
            date = "no date";
            time = "no time";
        }
        Scan_WriteModulSection(f, copy, n, userware.c_str(), date.c_str(), time.c_str(), graphical.c_str());
        ++written;
        char text[kProgressSize];
        snprintf(text, sizeof text, Drv_LocalFormat(o.texts.found, "%5.1fs Modul: %d gefunden"), Seconds(began),
                 written);
        SetProgress(text);
    }
    return written;
}

// One radio phase: numbers 1000..1999 in turn until five 500-ms checks in a
// row found nothing new, 90 s passed or the scan was stopped.
void RadioPhase(FILE* f, S_DRIVERSLOT& ctx, bool firstKind, uint32_t began, const ScanOptions& o, Going going) {
    SlotLine* line = ctx.Line;
    std::vector<bool> found(1000, false);
    int count = 0, lastCount = 0, quiet = 0;
    const uint32_t start = tdx::TickCount();
    uint32_t lastCheck = start;
    DWORD number = 1000;
    const DWORD answerId = firstKind ? 0x1F0 : 0x1E0;
    while (going && tdx::TickCount() - start <= kRadioPhaseMs) {
        if (!found[number - 1000]) {
            BYTE t[8] = {BYTE(number), BYTE(number >> 8), 0, 0, 0, 0, 0, 0};
            if (firstKind) {
                t[2] = 0x88;
                t[3] = 0x06;
            } else {
                t[4] = 0xA0;
                t[5] = 0x06;
            }
            if (line->Send(firstKind ? 0x1F1 : 0x1E1, 8, t)) number = number == 1999 ? 1000 : number + 1;
            if (o.paced) tdx::SleepMs(PacePause(ctx));
        } else {
            number = number == 1999 ? 1000 : number + 1;
        }
        LineTelegram r;
        bool taken = false;
        while (line->Receive(r)) {
            taken = true;
            if (r.id != answerId || r.length != 8) continue;
            DWORD device = DWORD(r.data[0] | r.data[1] << 8);
            if (device < 1000 || device > 1999 || found[device - 1000]) continue;
            found[device - 1000] = true;
            ++count;
            BYTE version, build;
            if (!firstKind) {
                version = r.data[7], build = r.data[6];
            } else if ((DWORD(r.data[2] << 8 | r.data[3]) & 0x7FFF) < 0x200) {
                version = r.data[7], build = r.data[6];
            } else {
                version = r.data[6], build = r.data[7];
            }
            fprintf(f, "[%c%u]\n   %s\n   Version : %d.%02d-%03u\n", firstKind ? 'R' : 'E', device - 1000,
                    firstKind ? "NYSK500" : "NYSK530", version / 100, version % 100, unsigned(build));
        }
        if (!o.paced && !taken) line->WaitReceive(1); // unpaced: the requests go out as fast as answers come
        if (tdx::TickCount() - lastCheck >= kRadioCheckMs) {
            lastCheck = tdx::TickCount();
            char text[kProgressSize];
            snprintf(text, sizeof text, Drv_LocalFormat(o.texts.radio, "%7.1fs Regler %4d: %4d gefunden"),
                     Seconds(began), int(number - 1000), count);
            SetProgress(text);
            if (count == lastCount && ++quiet > 4) break;
            lastCount = count;
        }
    }
    if (count == 0) {
        fputs(firstKind
                  ? Drv_LocalString(o.texts.noNysk500, "   \n\n\n\n   Keine NYSK500.DLL Controller gefunden!\n\n\n")
                  : Drv_LocalString(o.texts.noNysk530, "   \n\n\n\n   Keine NYSK530.DLL Controller gefunden!\n\n\n"),
              f);
    }
}

} // namespace

void RunScan(Driver& driver, int slotNumber, const ScanOptions& o, Going going);

FILE* OpenScanFile(const char* name) {
    std::string path = name && *name ? name : "SCAN.DAT";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

namespace {

// Closes the scan file: "End of Scan" only when all it holds reached the disk,
// else what failed, with the file (a full disk leaves an empty or cut file).
void CloseScanFile(FILE* f, const std::string& name) {
    int error = ferror(f) ? EIO : 0;
    if (fflush(f) != 0 && !error) error = errno;
    if (fsync(fileno(f)) != 0 && !error && errno != EINVAL) error = errno;
    if (fclose(f) != 0 && !error) error = errno;
    if (!error) {
        SetProgress("End of Scan");
        return;
    }
    const std::string text = "Fehler beim Schreiben der SCAN Datei! " +
                             (name.empty() ? std::string("SCAN.DAT") : name) + ": " + strerror(error);
    Drv_LogPrint("%s", text.c_str());
    SetProgress(text.c_str());
}

} // namespace

void Scan_WriteModulSection(FILE* f, const S_DRIVERSLOT& m, DWORD number, const char* userware, const char* date,
                            const char* time, const char* graphical) {
    char shortName[64] = "";
    if (!Drv_ReadSectionLine(HardwareTable().c_str(), "[PROCESSOR]", m.ProcessorType, 1, shortName, sizeof shortName))
        snprintf(shortName, sizeof shortName, "%s", "DEVICE?");
    fprintf(f, "[M%ld]\n", long(number));
    fprintf(f, "   %s\n", shortName);
    fprintf(f, "   %s\n", m.DeviceName);
    fprintf(f, "   FW-Version : %3.2f\n", m.FirmwareVersion / 100.0);
    if (userware && *userware) fprintf(f, "   UW-Version : %s\n   %s, %s\n", userware, date, time);
    else fprintf(f, "   UW-Version : not loaded\n   %s\n", m.CompilerName);
    if (graphical && *graphical) fprintf(f, "   Scrivora : %s\n", graphical);
    else fprintf(f, "   %s\n", m.ProgrammingName);
    fprintf(f, "   %s\n", m.ProcessorName);
    fprintf(f, "   Ressource: %s\n", "");
}

void SetScanProgress(const char* text) { SetProgress(text); }

std::string ScanAreaText(const BYTE* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const char32_t c = tdx::Cp1252ToCodePoint(bytes[i]);
        // No line of a module's making, no byte that passes for a character, and
        // no erased flash (0xFF) taken for a "ÿ".
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || bytes[i] == 0xFF) {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", unsigned(bytes[i]));
            out += hex;
        } else {
            tdx::AppendUtf8(out, c);
        }
    }
    return out;
}

// A device library in the install root's DEVICE folder (".so" or ".dll", any case).
bool DeviceLibraryPresent(const char* name) {
    auto folder = tdx::FindNoCase(tdx::InstallRoot(), "DEVICE");
    if (!folder) return false;
    for (const char* ext : {".so", ".dll"})
        if (tdx::FindNoCase(*folder, std::string(name) + ext)) return true;
    return false;
}

void Scan_ThreadProc(int slotNumber, const ScanOptions& o) {
    BYTE always = 1;
    RunScan(CurrentDriver(), slotNumber, o, Going{always});
}

// The slot's calls return at once while ScanRunning is set; clearing it
// hands the context back (the scan's end counts as a use of the line).
// A scan thread counts as done first, so whoever sees the context back can
// join it (or start the next scan) at once.
void HandBack(Driver& driver, int slotNumber) {
    driver.State().idle[slotNumber].lastUse = tdx::TickCount();
    driver.State().calls[slotNumber].FoldCounts(driver.Slot(slotNumber));
    Running(driver.Slot(slotNumber)).store(0);
}

// The thread takes the slot's context before it touches it; false when the
// escape has handed it back already.
bool EnterContext(const Going& going) {
    int untouched = kUntouched;
    return !going.context || going.context->compare_exchange_strong(untouched, kInUse);
}

void Finish(const Going& going) {
    if (going.done) going.done->store(true);
}

// The end of a scan: the context goes back unless the escape gave it back first.
void EndScan(Driver& driver, int slotNumber, const Going& going) {
    Finish(going);
    if (!going.context || going.context->exchange(kHandedBack) != kHandedBack) HandBack(driver, slotNumber);
}

// A scan that could not begin. The bus scan keeps the slot (ScanRunning set)
// until the client escapes it; a driver's own scan hands it back.
void EndBeforeStart(Driver& driver, int slotNumber, const ScanOptions& o, const Going& going) {
    if (o.body) return EndScan(driver, slotNumber, going);
    Finish(going);
}

void RunScan(Driver& driver, int slotNumber, const ScanOptions& o, Going going) {
    S_DRIVERSLOT& ctx = driver.Slot(slotNumber);
    const uint32_t began = tdx::TickCount();
    SetProgress(Drv_LocalString(o.texts.start, "Start des Scans"));
    std::string name, parameter;
    {
        ScanState& s = State();
        std::lock_guard lock(s.mutex);
        name = s.file;
        parameter = s.parameter;
    }
    const int noRoot = o.body ? o.noInstallPath : o.texts.noInstallRoot;
    if (noRoot && !tdx::ReadSettingString("Software\\tandrix", "Path")) {
        Drv_ShowMessageAsync(Drv_LocalString(noRoot, "Es fehlt der Registry Eintrag software\\tandrix!"));
        EndBeforeStart(driver, slotNumber, o, going);
        return;
    }
    FILE* f = OpenScanFile(name.c_str());
    if (!f) {
        SetProgress(Drv_LocalString(o.texts.openFailed, "Fehler beim Öffnen der SCAN Datei!"));
        EndBeforeStart(driver, slotNumber, o, going);
        return;
    }
    if (o.body) {
        if (!EnterContext(going)) {
            CloseScanFile(f, name);
            return Finish(going);
        }
        o.body(driver, slotNumber, f, parameter.c_str(), began, &going.run);
        CloseScanFile(f, name);
        EndScan(driver, slotNumber, going);
        return;
    }
    // A copy: a text of the catalogue lasts only for a few more look-ups on this thread.
    const std::string noModules =
        Drv_LocalString(o.texts.noModules, "   \n\n\n   Keine CAN_K???.DLL Module gefunden\n\n\n");
    // The slot's number as it is written (contexts 4 to 7 are COM_1 to COM_4 of a CAN driver).
    fprintf(f, "   Scanning Slot : %d with Parameter : %s\n", slotNumber % 4, parameter.c_str());
    if (!EnterContext(going)) {
        // Escaped before it began: no module was asked.
        fputs(noModules.c_str(), f);
        CloseScanFile(f, name);
        return Finish(going);
    }
    const bool can = TraitsOf(&ctx).canBus;
    if (!can) {
        // Nothing goes out on a channel that may belong to another slot.
        fputs(noModules.c_str(), f);
    } else if (!L7_Drv_SlotReinit(&ctx) || !ctx.Line) {
        fputs(noModules.c_str(), f);
        tdx::MessageBox(Drv_LocalString(o.texts.notInitialised, "Netzwerk wurde nicht initialisiert!"),
                        Description().caption ? Description().caption : "", tdx::MB_OK);
    } else {
        std::vector<Found> table(std::min<DWORD>(ctx.MaxModul, kScanModulLimit));
        ModulePhase(ctx, table, began, o, going);
        int written = WriteModules(f, ctx, table, began, o, going);
        if (written > 0 && going) tdx::SleepMs(1000);
        if (written == 0) fputs(noModules.c_str(), f);
        if (DeviceLibraryPresent("NYSK500") && going) RadioPhase(f, ctx, true, began, o, going);
        if (DeviceLibraryPresent("NYSK530") && going) RadioPhase(f, ctx, false, began, o, going);
    }
    CloseScanFile(f, name);
    EndScan(driver, slotNumber, going);
}

BOOL StartScan(const char* slot, const char* file, const char* parameter, const ScanOptions& options) {
    Driver& driver = CurrentDriver();
    // Only the slot's own context: a name not served, or one whose context
    // another name holds, starts nothing.
    const int n = SlotIndex(slot);
    if (n < 0 || !SlotOpenTo(driver, n, slot)) return 0;
    S_DRIVERSLOT& ctx = driver.Slot(int(n)); // before the scan state, which ends first
    ScanState& s = State();
    // A transmit, receive or idle call of the slot under way returns first;
    // later calls find ScanRunning set and leave the context to the scan.
    SlotCalls& calls = driver.State().calls[n];
    ++calls.scanStartsWaiting;
    std::unique_lock guard(calls.mutex);
    --calls.scanStartsWaiting;
    std::thread previous;
    {
        std::lock_guard lock(s.mutex);
        s.current = int(n);
        ScanSlot& ss = s.slots[n];
        if (ss.thread.joinable() && ss.run && ss.run->done.load()) previous = std::move(ss.thread);
        if (!ss.thread.joinable() && !previous.joinable()) Running(ctx).store(0);
        // A done thread is at most about to hand the context back: joined below.
        if ((Running(ctx).load() && !previous.joinable()) || ss.thread.joinable()) return 0;
        s.file = file && *file ? std::string(file).substr(0, 256) : "SCAN.DAT";
        s.parameter = parameter ? std::string(parameter).substr(0, 256) : "";
    }
    if (previous.joinable()) previous.join();
    auto run = std::make_shared<ScanRun>();
    Running(ctx).store(1);
    try {
        Driver* d = &driver;
        std::thread t([d, n, options, run] {
            RunScan(*d, int(n), options, Going{run->run, &run->done, &run->context}); // done on every way out
        });
        std::lock_guard lock(s.mutex);
        s.slots[n].driver = d;
        s.slots[n].thread = std::move(t);
        s.slots[n].run = run;
        s.slots[n].escapedText = options.texts.escaped;
    } catch (const std::system_error&) {
        Running(ctx).store(0);
        return 0;
    }
    return 1;
}

int ScanStartsWaiting(Driver& driver, int slot) {
    return driver.State().calls[slot % Driver::kContexts].scanStartsWaiting.load();
}

void EscapeScan() {
    ScanState& s = State();
    int n;
    std::shared_ptr<ScanRun> run;
    Driver* driver = nullptr;
    {
        std::lock_guard lock(s.mutex);
        n = s.current;
        const int escaped = s.slots[n].escapedText;
        snprintf(s.progress, sizeof s.progress, "%s",
                 escaped ? Drv_LocalString(escaped, "Ende des Scans") : "End of Scan");
        run = s.slots[n].run;
        driver = s.slots[n].driver;
    }
    if (!run) return;
    run->Stop();
    // A scan that has not touched the slot's context (it has not begun, or
    // ended before it began) gives the slot back now; the thread leaves the
    // context alone from here and only closes what it opened.
    int untouched = kUntouched;
    const bool handedBack = run->context.compare_exchange_strong(untouched, kHandedBack);
    if (handedBack) HandBack(*driver, n);
    // Otherwise at most 3000 ms; a thread still running stays joinable for
    // later and keeps the slot's calls away until it ends.
    const uint32_t start = tdx::TickCount();
    while (!handedBack && !run->done.load() && tdx::TickCount() - start < kEscapeWaitMs) tdx::SleepMs(10);
    std::thread finished;
    {
        std::lock_guard lock(s.mutex);
        if ((handedBack || run->done.load()) && s.slots[n].run == run) {
            finished = std::move(s.slots[n].thread);
            s.slots[n].run.reset();
        }
    }
    if (finished.joinable()) finished.join();
    // The thread ran on after the escape: what it showed then is not the end.
    if (handedBack) SetProgress("End of Scan");
}

char* ProgressScan(char* buffer, LONG size) {
    if (!buffer || size <= 0) return buffer;
    ScanState& s = State();
    std::lock_guard lock(s.mutex);
    size_t n = strnlen(s.progress, sizeof s.progress);
    if (n > size_t(size)) n = size_t(size);
    memcpy(buffer, s.progress, n);
    if (n < size_t(size)) buffer[n] = 0;
    return buffer;
}

void ScanShutdown() {
    ScanState& s = State();
    for (int n = 0; n < Driver::kContexts; ++n) {
        std::thread t;
        std::shared_ptr<ScanRun> run;
        {
            std::lock_guard lock(s.mutex);
            t = std::move(s.slots[n].thread);
            run = std::move(s.slots[n].run);
        }
        if (t.joinable()) {
            run->Stop();
            t.join();
        }
    }
}

} // namespace drvx
