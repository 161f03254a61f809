// The attribute file of a module's graphical program: compared with the
// project's by three checksums, and rebuilt from the module's tables when
// they differ. The module is reached through layer 7 of the slot.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/files/att_file.h"
#include "driverx/files/hex_record.h"
#include "driverx/frame.h"
#include "driverx/offline.h"
#include "driverx/progress.h"

namespace fs = std::filesystem;
using namespace drvx::files;

namespace {

// Offsets of the userware information from the userware base.
constexpr DWORD kModuleCount = 0x7A;
// Follows the count directly, 0x7A + 4, so that one read of eight bytes gets both.
constexpr DWORD kModuleTable = 0x7E;
constexpr DWORD kHeader = 0x9E;
constexpr DWORD kKernel = 0x244;
// Header, module and signal sum, 16 bits each. The header's sum is also used alone, as the CRC
// that proves a header was read correctly.
constexpr DWORD kChecksums = 0x2D8;
constexpr DWORD kSignalTable = 0x42E;
// Here the count follows the table's address (0x42E + 4), while for the modules it comes before
// it. The decoding in Att_CheckFileMemory depends on this.
constexpr DWORD kSignalCount = 0x432;

const char* const kNoUserware = "Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten und Userware laden";
const char* const kNoModule = "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden";

// Decides only the code used to read the checksums: 0x13 for these types, 0x03 for the rest.
bool OldType(BYTE t) { return t == 0 || t == 3 || t == 4; }

// The same text goes to the log and to the message. It is passed to the log as an argument, not as
// the format, so a percent sign in it does no harm.
void Show(int id, const char* text, bool log = false) {
    const char* shown = Drv_LocalString(id, text);
    if (log) Drv_LogPrint("%s", shown);
    Drv_ShowMessageAsync(shown);
}

// A missing name or version becomes empty text, because a std::string can't be made from null.
// Name "ABC" and version "2.1" give "ABC.DLL V2.1".
std::string Title() {
    const auto& d = drvx::Description();
    return std::string(d.name ? d.name : "") + ".DLL V" + (d.version ? d.version : "");
}

// Deletes a file only when it is a regular one.
void RemoveRegular(const fs::path& p) {
    std::error_code ec;
    // The status is that of the link itself, so a link is not taken for the regular file it points
    // to and stays where it is.
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

// The requested path stands in the read buffer of the entry. strnlen stops at the buffer's end if
// there is no terminator; without a buffer the result is empty.
std::string ReadPath(const S_DATAPOINT* dp) {
    if (!dp || !dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    const char* p = reinterpret_cast<const char*>(dp->DataBufferRead);
    return std::string(p, strnlen(p, size_t(dp->SizeDataBuffer)));
}

// Only the widths 2 and 4 make sense, since everything but 2 is read as four bytes. The bytes 00
// 00 01 0E are 270 with big set.
DWORD Uint(const BYTE* p, size_t n, bool big) {
    if (n == 2) return big ? tdx::GetBe16(p) : tdx::GetLe16(p);
    return big ? tdx::GetBe32(p) : tdx::GetLe32(p);
}

// One read of module memory (verified: until two reads agree).
bool Read(S_DRIVERSLOT* c, DWORD address, std::span<BYTE> out, bool verified) {
    return L7_MemoryReadVerified(c, address, out, DWORD(out.size()), 10, verified ? 1 : 0) != 0;
}

// The project's files: ProjectPath/CurrentDevice/Scrivora/<project>.ATT, .LST, .DLI.
struct ProjectFiles {
    fs::path att, lst, dli;
};

// Forms the paths without testing the files. It fails only when the project settings can't be
// found.
bool ProjectOf(ProjectFiles& out) {
    auto p = drvx::offline::ReadProjectSettings();
    if (!p.found) return false;
    fs::path folder = p.projectPath / p.currentDevice;
    // The folder's name in the project tree, found without case.
    fs::path scrivora = folder / "Scrivora";
    std::error_code ec;
    // An unreadable folder ends the loop at once through the error code, without an exception, and
    // the path with the default spelling is used.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (strcasecmp(e.path().filename().c_str(), "Scrivora") == 0) scrivora = e.path();
    out.att = scrivora / (p.project + ".ATT");
    out.lst = scrivora / (p.project + ".LST");
    out.dli = scrivora / (p.project + ".DLI");
    return true;
}

bool Copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Only a regular file may be replaced. A missing target passes this test and is created by the
    // copy.
    if (fs::exists(fs::symlink_status(to, ec)) && !fs::is_regular_file(fs::symlink_status(to, ec))) return false;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Counts that keep the rebuilt file within 65,536 bytes (names of up to 6 characters).
bool CountsFit(DWORD modules, DWORD signals, size_t width) {
    // The counts are the module's and may be any 32-bit value, so the products are formed in 64
    // bits. With width 2 a module needs 9 bytes and a signal 19.
    uint64_t size = kAttHeaderSize + uint64_t(modules) * (7 + width) + 4 + uint64_t(signals) * (7 + 2 * width + 8) + 8;
    return size <= kAttMaxFileSize;
}

// Stops at a zero or a blank and never reads beyond six bytes, so names of full length need no
// terminator.
std::string Name6(const BYTE* p) {
    size_t n = 0;
    while (n < 6 && p[n] != 0 && p[n] != ' ') ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

class Progress {
public:
    // Opens the display on the slot's channel. It stays open until somebody sets 100:
    // Att_CopyStoredFile does so when it returns 0 or 1, and Finish does it for the rebuild.
    Progress(S_DRIVERSLOT* c, const char* text) : channel_(c->Channel), start_(tdx::TickCount()) {
        Progress_Start(channel_, nullptr, nullptr, Title().c_str(), text, "PROGRESS_AVI");
    }
    void Set(LONG position, const char* text = nullptr) { Progress_SetPos(channel_, position, text); }
    double Seconds() const { return double(tdx::TickCount() - start_) / 1000.0; }

private:
    LONG channel_;
    DWORD start_;
};

} // namespace

// Compares the given sums with the module's and copies the file if they agree. The result is a
// number, not a yes or no: 0 without userware, 1 for agreement, 2 for none after ten rounds.
// Testing it only for nonzero would mix up the last two.
BOOL Att_CopyStoredFile(S_DRIVERSLOT* c, BOOL byteOrder, BYTE processorType, WORD headerSum, WORD moduleSum,
                        WORD signalSum, const char* source, const char* destination) {
    DWORD base = L7_Drv_GetUserwareBase(c);
    if (base == 0) {
        Progress_SetPos(c->Channel, 100, nullptr);
        Show(10205, kNoUserware);
        return 0;
    }
    // Needed before the reads below, which use addresses relative to the userware base.
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, base, 0);
    bool same = false;
    // Failed and differing reads are both repeated, and the first agreement ends the loop. Thus a
    // single bad read doesn't cause a rebuild of the file.
    for (int i = 0; i < 10 && !same; ++i) {
        BYTE b[6];
        if (!L7_MemoryReadBlock(c, base + kChecksums, OldType(processorType) ? 0x13 : 0x03, DATATYPE_UCHAR, 6, b,
                                nullptr, 0))
            continue;
        same = Uint(b, 2, byteOrder) == headerSum && Uint(b + 2, 2, byteOrder) == moduleSum &&
               Uint(b + 4, 2, byteOrder) == signalSum;
    }
    if (!same) return 2;
    Progress_SetPos(c->Channel, 95, Drv_LocalString(10225, "Kopiere gepeicherte ATT-Datei"));
    // The call after a rebuild passes null for both paths and so only compares.
    if (source && destination && *source && *destination) Copy(source, destination);
    tdx::SleepMs(1000);
    Progress_SetPos(c->Channel, 100, nullptr);
    return 1;
}

// Gives the caller a valid attribute file at the path held in dp. The project's file is used if
// its checksums match the module's; otherwise the file is built from the module's tables and, with
// one exception, also put into the project.
BOOL Att_CheckFileMemory(S_DRIVERSLOT* c, const char* slot, const char* node, S_DATAPOINT* dp) {
    const std::string destination = ReadPath(dp);
    // Comes before all checks, so a call that fails early leaves no older file behind at the
    // destination.
    if (!destination.empty()) RemoveRegular(destination);
    ProjectFiles project;
    if (!ProjectOf(project)) {
        Progress_SetPos(c->Channel, 100, nullptr);
        Show(10060, "Konnte keine korrekten Registry Einträge für Attributdatei lesen");
        return 0;
    }
    // Forgets the base of a module addressed before, so that it can't be used for this one.
    c->UserwareBase = 0;
    DWORD fw = 0;
    // The order matters: the module must be found before its firmware can be asked. Versions below
    // 130 get the same message as a module that doesn't answer.
    if (!L7_Drv_GetModulInformation(c, slot, node) || !L7_Drv_GetFirmwareVersion(c, &fw, nullptr) || fw < 130) {
        Show(10231, kNoModule, true);
        return 0;
    }
    DWORD base = L7_Drv_GetUserwareBase(c);
    if (base == 0) {
        Show(10205, kNoUserware);
        return 0;
    }
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, base, 0);
    BYTE kernel[4];
    if (!Read(c, base + kKernel, kernel, true)) {
        Show(10082, "ACHTUNG Scrivora Attributdatei : Konnte die Kernel Version nicht auslesen!");
        return 0;
    }
    int version = 0;
    // Reads four decimal digits, "0270" as 270. Other characters count as the digit 0 and don't
    // stop the conversion.
    for (BYTE k : kernel) version = version * 10 + (k >= '0' && k <= '9' ? k - '0' : 0);
    if (version < 270) {
        Show(10095,
             "ACHTUNG Scrivora Attributdatei : Die Userware 'KernelVersion' ist nicht >= 270\nBitte zuerst "
             "neue Userware laden!");
        return 0;
    }
    const BYTE type = c->ProcessorType;
    // A first assumption from the processor type, good enough to compare the checksums. The header
    // read below brings the real byte order.
    bool big = !(type == 1 || type == 2 || type == 5 || type == 13);
    Progress progress(c, Drv_LocalString(10224, "Überprüfe auf gültige Attributdatei, bitte warten ..."));

    // The project's file matches the module: it is the module's file.
    uint16_t sums[3];
    // If the project's files give no checksums, the comparison is skipped and the file is rebuilt,
    // just as if the sums differed.
    if (Att_DumpFile(&sums[0], &sums[1], &sums[2], "", project.att.c_str(), project.lst.c_str())) {
        switch (Att_CopyStoredFile(c, big, type, sums[0], sums[1], sums[2], project.att.c_str(), destination.c_str())) {
        case 0: return 0;
        // The destination was filled by the copy, so the entry counts as answered. The .DLI file
        // is kept, as Finish is created only for the rebuild.
        case 1: dp->Receive = 0; return 1;
        default: break;
        }
    }
    // The comparison may have been skipped or may have taken a while, so the base is fetched anew
    // and the identifiers are selected again.
    base = L7_Drv_GetUserwareBase(c);
    if (base == 0) {
        Show(10205, kNoUserware);
        return 0;
    }
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, base, 0);

    // Every way out from here removes the download information and ends the progress.
    struct Finish {
        const fs::path& dli;
        Progress& progress;
        // Runs on success too. project and progress are declared before this object and so still
        // exist when it is destroyed.
        ~Finish() {
            RemoveRegular(dli);
            progress.Set(100);
        }
    } finish{project.dli, progress};

    // Shared by all progress texts; what step returns is overwritten by the next call, so it must
    // be passed on at once.
    char text[256];
    auto step = [&](int id, const char* format, const char* name = nullptr) {
        snprintf(text, sizeof text, Drv_LocalFormat(id, format), progress.Seconds(), name);
        return text;
    };
    progress.Set(5, step(10203, "%6.3fs Lese Attributedatei Kopfsatz...."));
    std::array<BYTE, kAttAlignedHeaderSize> aligned{};
    // Header and CRC are read again together, up to five rounds, since either of them may be the
    // one that was read wrongly. A failed read ends the call.
    for (int i = 0; i < 5; ++i) {
        BYTE stored[2];
        if (!Read(c, base + kHeader, aligned, true) || !Read(c, base + kChecksums, stored, true)) return 0;
        // The byte order stands in the header as bit 0 of byte 24. It must be known before the
        // stored CRC can be compared, and all later numbers are decoded with it.
        big = aligned[24] & 1;
        if (Att_Crc16(aligned.data(), aligned.size()) == Uint(stored, 2, big)) break;
    }
    // The CRC belongs to the aligned layout, while ReadAttHeader takes the converted one, so the
    // conversion may come only after the check.
    auto header56 = AttHeaderFromAligned(aligned);
    AttFile file;
    if (!ReadAttHeader(header56, big, file.header)) return 0;
    file.fileName = std::string(file.header.fileName.substr(0, file.header.fileName.find('\0')));
    file.processorName = std::string(file.header.processorName.substr(0, file.header.processorName.find('\0')));
    file.header.fileName = file.fileName;
    file.header.processorName = file.processorName;
    const size_t width = file.header.AddressWidth();
    // For type 8 the entries of both tables are read 0x10000 higher than the table address says;
    // the reads relative to base are not shifted.
    const DWORD extra = type == 8 ? 0x10000 : 0;

    BYTE word[8];
    if (!Read(c, base + kModuleCount, std::span(word, 8), false)) return 0;
    const DWORD modules = Uint(word, 4, big), moduleTable = Uint(word + 4, 4, big);
    if (!Read(c, base + kSignalTable, std::span(word, 8), false)) return 0;
    const DWORD signalTable = Uint(word, 4, big), signals = Uint(word + 4, 4, big);
    // Stands before the loops so that wrong counts can't start an endless series of reads or fill
    // the memory.
    if (!CountsFit(modules, signals, width)) {
        Show(10071, "Beim Attributdatei lesen trat ein Speicherüberlauf auf");
        return 0;
    }

    progress.Set(10, step(10222, "%6.3fs Lese Attributedatei Modul-Tabelle...."));
    DWORD shown = tdx::TickCount();
    LONG bar = 10;
    // Limits the display to one update in 500 ms. The bar starts at 10 and grows by 5 up to 80, so
    // it needs at least 14 updates, or 7 seconds, to get there.
    auto every500 = [&](int id, const char* format, const std::string& name) {
        if (tdx::TickCount() - shown < 500) return;
        shown = tdx::TickCount();
        bar = std::min<LONG>(bar + 5, 80);
        progress.Set(bar, step(id, format, name.c_str()));
    };
    const size_t moduleEntry = 6 + width;
    for (DWORD i = 0; i < modules; ++i) {
        // Room for six name bytes and an address of up to four. With width 4, entry 3 begins 30
        // bytes into the table.
        BYTE e[10];
        if (!Read(c, moduleTable + i * DWORD(moduleEntry) + extra, std::span(e, moduleEntry), false)) return 0;
        file.modules.push_back({Name6(e), Uint(e + 6, width, big)});
        every500(10003, "%6.3fs Lese Attributedatei Modul : '%s'", file.modules.back().name);
    }
    progress.Set(bar, step(10023, "%6.3fs Lese Attributedatei Signal-Tabelle...."));
    const size_t signalEntry = 6 + width + 8;
    for (DWORD i = 0; i < signals; ++i) {
        BYTE e[18];
        if (!Read(c, signalTable + i * DWORD(signalEntry) + extra, std::span(e, signalEntry), false)) return 0;
        DWORD address = Uint(e + 6, width, big);
        // Layout of an entry: name, address, a 4-byte value and two words. With width 2 these lie
        // at offsets 0, 6, 8, 12 and 14. The file wants two addresses per signal where the table
        // has one, so it is given twice.
        file.signals.push_back({Name6(e), address, address, Uint(e + 6 + width, 4, big),
                                uint16_t(Uint(e + 10 + width, 2, big)), uint16_t(Uint(e + 12 + width, 2, big))});
        every500(10039, "%6.3fs Lese Attributedatei Signal : '%s'", file.signals.back().name);
    }

    const auto bytes = BuildStoredAttFile(file);
    bool written = false;
    {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec)) &&
            !fs::is_regular_file(fs::symlink_status(destination, ec)))
            return 0;
        // Binary mode keeps the bytes as they are, and trunc drops the rest of a longer old file.
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (!out) return 0;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closing writes out what is still buffered, so only now does the stream's state tell
        // whether the whole file was written. The copy below also needs the file to be complete.
        out.close();
        written = bool(out);
        if (!written) Show(10057, "Konnte Attributedatei nicht schreiben");
    }
    // A module's own variable file goes to the destination only.
    if (strncasecmp(file.fileName.c_str(), "VARU32.ATT", 10) != 0) {
        if (!Copy(destination, project.att)) return 0;
        // The sums are computed afresh from the project's copy; the old ones belong to the file
        // just replaced.
        if (!Att_DumpFile(&sums[0], &sums[1], &sums[2], "", project.att.c_str(), project.lst.c_str())) return 0;
        // Compares once more, now with the byte order from the header. A 2 here means that the
        // tables were read wrongly, since the file was built from this very module.
        switch (Att_CopyStoredFile(c, big, type, sums[0], sums[1], sums[2], nullptr, nullptr)) {
        case 0: return 0;
        case 2:
            Show(10106, "Die Attributdatei wurde falsch eingelesen ==> Userware neu laden und nochmals versuchen!");
            return 0;
        default: break;
        }
    }
    return written ? 1 : 0;
}
