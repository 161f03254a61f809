// The attribute file of a module's graphical program: compared with the
// project's by three checksums, and rebuilt from the module's tables when
// they differ. The module is reached through the driver's memory reader.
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

#include "driverx/att_check.h"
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
using drvx::AttCheckOptions;
using drvx::AttText;
using drvx::ModuleMemory;

namespace {

// Offsets of the userware information from the userware base.
constexpr DWORD kModuleCount = 0x7A;
// The header block and the first word at kChecksums belong together: that word is the CRC of these
// bytes, and AttCheckFileMemory reads both before it trusts the header.
constexpr DWORD kHeader = 0x9E;
constexpr DWORD kKernel = 0x244;
// Three 16-bit sums in a row, for header, modules and signals, in the module's own byte order.
constexpr DWORD kChecksums = 0x2D8;
// Eight bytes are read here, the table's address and then the count. At kModuleCount the order is
// the other way round, count first, so the two reads can't share one decoding.
constexpr DWORD kSignalTable = 0x42E;

void Show(const AttText& t, bool log = false) { Drv_ShowLocalMessage(Drv_FrameTextId(t.id), t.text, log); }

// A width other than 2 reads four bytes, so p must have that many left. The bytes 12 34 give
// 0x1234 with big set and 0x3412 without.
DWORD Uint(const BYTE* p, size_t n, bool big) {
    if (n == 2) return big ? tdx::GetBe16(p) : tdx::GetLe16(p);
    return big ? tdx::GetBe32(p) : tdx::GetLe32(p);
}

// One read of module memory in ten tries (verified: until two reads agree).
bool Read(ModuleMemory& m, DWORD address, std::span<BYTE> out, bool verified) {
    return m.Read(address, out, 10, verified);
}

// Counts that keep the rebuilt file within 65,536 bytes (names of up to 6 characters).
bool CountsFit(DWORD modules, DWORD signals, size_t width) {
    // Computed in 64 bits because both counts come from the module and a 32-bit product could wrap
    // to a small size. With width 4 a module takes 11 bytes and a signal 23, so 100 modules and
    // 1,000 signals need 24,112 bytes besides the header.
    uint64_t size = kAttHeaderSize + uint64_t(modules) * (7 + width) + 4 + uint64_t(signals) * (7 + 2 * width + 8) + 8;
    return size <= kAttMaxFileSize;
}

// The name ends at the first zero or blank, or after six bytes, since a full-length name has no
// terminator in the table. "PUMP" followed by two blanks gives "PUMP".
std::string Name6(const BYTE* p) {
    size_t n = 0;
    while (n < 6 && p[n] != 0 && p[n] != ' ') ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

class Progress {
public:
    // Starts the display and the clock that Seconds() counts from. There is no destructor that
    // ends the display: whoever leaves must set position 100, which AttCopyStoredFile and Finish
    // do.
    Progress(LONG channel, const std::string& title, const char* text) : channel_(channel), start_(tdx::TickCount()) {
        Progress_Start(channel_, nullptr, nullptr, title.c_str(), text, "PROGRESS_AVI");
    }
    void Set(LONG position, const char* text = nullptr) { Progress_SetPos(channel_, position, text); }
    double Seconds() const { return double(tdx::TickCount() - start_) / 1000.0; }

private:
    LONG channel_;
    DWORD start_;
};

// The module's memory through the slot's layer 7.
class Layer7Module final : public ModuleMemory {
public:
    // Keeps its own copies of the two names, with null turned into an empty string, so c_str() can
    // be passed on at any later time. The slot is only borrowed and must outlive this object.
    Layer7Module(S_DRIVERSLOT* c, const char* slot, const char* node)
        : c_(c), slot_(slot ? slot : ""), node_(node ? node : "") {}
    // The stored base is cleared first, because it may belong to a module addressed earlier and
    // Userware_GetInfoAddress uses a nonzero base without asking again.
    bool Identify() override {
        c_->UserwareBase = 0;
        return L7_Drv_GetModulInformation(c_, slot_.c_str(), node_.c_str()) != 0;
    }
    // A failed query gives 0, which lies below any minimum set in the options, so a module with an
    // unreadable version is turned away.
    DWORD FirmwareVersion() override {
        DWORD fw = 0;
        return L7_Drv_GetFirmwareVersion(c_, &fw, nullptr) ? fw : 0;
    }
    BYTE ProcessorType() override { return c_->ProcessorType; }
    // Finding the base also selects the identifiers for C-variable addresses, which the following
    // reads depend on. Call it before reading, and again after an exchange that may have selected
    // others; with base 0 nothing is selected.
    DWORD UserwareBase() override {
        DWORD base = L7_Drv_GetUserwareBase(c_);
        if (base) L7_Drv_SelectIdentifiers(c_, ADRESSMODE_C_VARIABLE, base, 0);
        return base;
    }
    void ForgetUserwareBase() override { c_->UserwareBase = 0; }
    bool Read(DWORD address, std::span<BYTE> out, int tries, bool verified) override {
        return L7_MemoryReadVerified(c_, address, out, DWORD(out.size()), tries, verified ? 1 : 0) != 0;
    }
    // Processor types 0, 3 and 4 are written with code 0x13 and the others with 0x03. WriteCommand
    // differs only in using 0x03 for all types.
    bool Write(DWORD address, std::span<const BYTE> data, int tries) override {
        bool old = c_->ProcessorType == 0 || c_->ProcessorType == 3 || c_->ProcessorType == 4;
        return L7_MemoryWriteConfirmedRetry(c_, address, old ? 0x13 : 0x03, DATATYPE_UCHAR, DWORD(data.size()), data,
                                            tries) != 0;
    }
    bool WriteCommand(DWORD address, std::span<const BYTE> data, int tries) override {
        return L7_MemoryWriteConfirmedRetry(c_, address, 0x03, DATATYPE_UCHAR, DWORD(data.size()), data, tries) != 0;
    }
    LONG ProgressChannel() const override { return c_->Channel; }

private:
    S_DRIVERSLOT* c_;
    std::string slot_, node_;
};

} // namespace

namespace drvx {

// True means that the module's numbers have the high byte first. Without a function in the
// options, types 1, 2, 5 and 13 are low byte first. AttCheckFileMemory uses this only until the
// header itself tells the order.
bool AttReversed(const AttCheckOptions& o, BYTE type) {
    if (o.reversedType) return o.reversedType(type);
    return !(type == 1 || type == 2 || type == 5 || type == 13);
}

std::string AttProgressTitle(const AttCheckOptions& o) { return o.title ? std::string(o.title) : DriverTitle(); }

// The path arrives in the entry's read buffer. The length is bounded by the buffer size because
// the text may fill it without a terminator; no buffer or no size gives an empty path.
fs::path AttDestination(const S_DATAPOINT* dp) {
    if (!dp || !dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    const char* p = reinterpret_cast<const char*>(dp->DataBufferRead);
    return std::string(p, strnlen(p, size_t(dp->SizeDataBuffer)));
}

// symlink_status looks at the link itself, not at its target, so links and directories stay
// untouched. A missing file is no error.
void RemoveRegularFile(const fs::path& p) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

// A missing target is created and a regular one overwritten, but a link or directory in its place
// is refused, so that nothing is written through a link.
bool CopyOverRegularFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)) && !fs::is_regular_file(fs::symlink_status(to, ec))) return false;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Returns -1 when the project's files give no checksums, which keeps this apart from the 0, 1 and
// 2 of AttCopyStoredFile. Without a destination the source is dropped too, and the call only
// compares.
int AttCompareProject(ModuleMemory& m, const AttCheckOptions& o, const AttProjectFiles& project, bool reversed,
                      const char* destination) {
    AttChecksums sums;
    if (!Att_DumpFile(&sums.header, &sums.module, &sums.signal, "", project.att.c_str(), project.lst.c_str()))
        return -1;
    return AttCopyStoredFile(m, o, reversed, sums, destination ? project.att.c_str() : nullptr, destination);
}

// Only builds the three paths; whether the files exist shows when they are used. False means that
// no project settings were found.
bool AttProjectOf(AttProjectFiles& out) {
    auto p = offline::ReadProjectSettings();
    if (!p.found) return false;
    fs::path folder = p.projectPath / p.currentDevice;
    // The folder's name in the project tree, found without case.
    fs::path scrivora = folder / "Scrivora";
    std::error_code ec;
    // With the error code given, an unreadable folder yields an empty loop instead of an
    // exception, and the default spelling stays in place.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (strcasecmp(e.path().filename().c_str(), "Scrivora") == 0) scrivora = e.path();
    out.att = scrivora / (p.project + ".ATT");
    out.lst = scrivora / (p.project + ".LST");
    out.dli = scrivora / (p.project + ".DLI");
    return true;
}

// Returns 0 without userware, 1 when the three checksums agree, and 2 when ten rounds brought no
// agreement, be it through different sums or failed reads. Callers treat 2 as a reason to rebuild,
// not as an error.
int AttCopyStoredFile(ModuleMemory& m, const AttCheckOptions& o, bool reversed, const AttChecksums& expected,
                      const char* source, const char* destination) {
    const DWORD base = m.UserwareBase();
    if (base == 0) {
        Progress_SetPos(m.ProgressChannel(), 100, nullptr);
        Show(o.noUserware);
        return 0;
    }
    bool same = false;
    // One matching read is enough, and a mismatch is read again, so a disturbed read isn't taken
    // for a different program. A real difference therefore costs all ten rounds.
    for (int i = 0; i < 10 && !same; ++i) {
        BYTE b[6];
        if (!m.Read(base + kChecksums, b, 1, false)) continue;
        same = AttChecksums{uint16_t(Uint(b, 2, reversed)), uint16_t(Uint(b + 2, 2, reversed)),
                            uint16_t(Uint(b + 4, 2, reversed))} == expected;
    }
    if (!same) return 2;
    Progress_SetPos(m.ProgressChannel(), 95, Drv_FrameString(o.copying.id, o.copying.text));
    // Null or empty paths make this a pure comparison, as needed after a rebuild, when the
    // project's file is already in place.
    if (source && destination && *source && *destination) CopyOverRegularFile(source, destination);
    tdx::SleepMs(1000);
    Progress_SetPos(m.ProgressChannel(), 100, nullptr);
    return 1;
}

// Works in stages: find project and module, compare checksums, and only on a difference read
// header, module table and signal table to build the file anew. The early stages show their own
// message and return 0.
int AttCheckFileMemory(ModuleMemory& m, const AttCheckOptions& o, const fs::path& destination, S_DATAPOINT* dp) {
    // Done before the first check that can fail, so that an old file isn't mistaken for the result
    // of this call.
    if (!destination.empty()) RemoveRegularFile(destination);
    AttProjectFiles project;
    if (!AttProjectOf(project)) {
        Progress_SetPos(m.ProgressChannel(), 100, nullptr);
        Show(o.noRegistry);
        return 0;
    }
    // Identify comes first, since it clears the old base and addresses the module. A minimum of 0
    // skips the firmware query altogether.
    if (!m.Identify() || (o.minimumFirmware && m.FirmwareVersion() < o.minimumFirmware)) {
        Show(o.noModule, true);
        return 0;
    }
    DWORD base = m.UserwareBase();
    if (base == 0) {
        Show(o.noUserwareRebuild);
        return 0;
    }
    BYTE kernel[4];
    if (!Read(m, base + kKernel, kernel, true)) {
        Show(o.noKernel, true);
        return 0;
    }
    int version = 0;
    // Four characters are read as decimal digits, so "0270" gives 270. A character that is no
    // digit counts as 0 but still takes its place.
    for (BYTE k : kernel) version = version * 10 + (k >= '0' && k <= '9' ? k - '0' : 0);
    // An id of 0 in the options switches the kernel check off.
    if (o.oldKernel.id && version < 270) {
        Show(o.oldKernel);
        return 0;
    }
    const BYTE type = m.ProcessorType();
    bool big = AttReversed(o, type);
    Progress progress(m.ProgressChannel(), AttProgressTitle(o), Drv_FrameString(o.checking.id, o.checking.text));

    // The project's file matches the module: it is the module's file.
    switch (AttCompareProject(m, o, project, big, destination.c_str())) {
    // AttCopyStoredFile has already shown the message and ended the progress.
    case 0: return 0;
    case 1:
        // Clearing Receive marks the entry as answered. On this path the .DLI file stays, because
        // Finish doesn't exist yet.
        if (dp) dp->Receive = 0;
        return 1;
    // Both 2 (different) and -1 (no project checksums) lead to the rebuild.
    default: break;
    }
    // Asked again because the comparison may have returned before it got the base, and because
    // this call selects the identifiers for the reads below.
    base = m.UserwareBase();
    if (base == 0) {
        progress.Set(100);
        Show(o.noUserwareRebuild);
        return 0;
    }

    // Every way out from here removes the download information and ends the progress.
    struct Finish {
        // Both members are references to locals declared earlier, which are destroyed after this
        // object, so the destructor may still use them.
        const fs::path& dli;
        Progress& progress;
        ~Finish() {
            RemoveRegularFile(dli);
            progress.Set(100);
        }
    } finish{project.dli, progress};

    // Each call of step overwrites this one buffer, so its result holds only until the next call.
    // The format must take the seconds first and then, if at all, the name.
    char text[256];
    auto step = [&](const AttText& t, const char* name = nullptr) {
        snprintf(text, sizeof text, Drv_FrameFormat(t.id, t.text), progress.Seconds(), name);
        return text;
    };
    progress.Set(o.headerPosition, step(o.readingHeader));
    std::array<BYTE, kAttAlignedHeaderSize> aligned{};
    for (int i = 0; i < 5; ++i) {
        BYTE stored[2];
        if (!Read(m, base + kHeader, aligned, true) || !Read(m, base + kChecksums, stored, true)) return 0;
        // Bit 0 of byte 24 holds the byte order and replaces the guess made from the processor
        // type. It has to be taken before the stored CRC is decoded, since that word is in the
        // same order.
        big = aligned[24] & 1;
        // The CRC covers the aligned form as read from the module, so it is checked before the
        // header is converted for ReadAttHeader.
        if (Att_Crc16(aligned.data(), aligned.size()) == Uint(stored, 2, big)) break;
    }
    auto header56 = AttHeaderFromAligned(aligned);
    AttFile file;
    if (!ReadAttHeader(header56, big, file.header)) return 0;
    // Cuts the fixed-length field at its first zero. Without a zero, find gives npos and the whole
    // field is kept.
    file.fileName = std::string(file.header.fileName.substr(0, file.header.fileName.find('\0')));
    file.processorName = std::string(file.header.processorName.substr(0, file.header.processorName.find('\0')));
    file.header.fileName = file.fileName;
    file.header.processorName = file.processorName;
    // The entry buffers below are sized for addresses of at most 4 bytes: 6 + 4 for a module and 6
    // + 4 + 8 for a signal.
    const size_t width = file.header.AddressWidth();
    // Added only to the addresses of table entries, not to those relative to the userware base.
    const DWORD extra = type == 8 ? 0x10000 : 0;

    BYTE word[8];
    if (!Read(m, base + kModuleCount, std::span(word, 8), false)) return 0;
    const DWORD modules = Uint(word, 4, big), moduleTable = Uint(word + 4, 4, big);
    if (!Read(m, base + kSignalTable, std::span(word, 8), false)) return 0;
    const DWORD signalTable = Uint(word, 4, big), signals = Uint(word + 4, 4, big);
    // Must stand before the loops: the counts come from the module, and they decide how many reads
    // follow and how far the vectors grow.
    if (!CountsFit(modules, signals, width)) {
        Show(o.overflow);
        return 0;
    }

    LONG bar = o.modulesPosition;
    progress.Set(bar, step(o.readingModules));
    DWORD shown = tdx::TickCount();
    // Called for each entry but redraws at most every 500 ms. Both loops share the bar, so it
    // doesn't jump back when the signals begin, and it stops at 80.
    auto every500 = [&](const AttText& t, const std::string& name) {
        if (tdx::TickCount() - shown < 500) return;
        shown = tdx::TickCount();
        bar = std::min<LONG>(bar + 5, 80);
        progress.Set(bar, step(t, name.c_str()));
    };
    const size_t moduleEntry = 6 + width;
    for (DWORD i = 0; i < modules; ++i) {
        // An entry is six name bytes and then the address. With width 2 it has 8 bytes, so entry 2
        // starts 16 bytes into the table.
        BYTE e[10];
        if (!Read(m, moduleTable + i * DWORD(moduleEntry) + extra, std::span(e, moduleEntry), false)) return 0;
        file.modules.push_back({Name6(e), Uint(e + 6, width, big)});
        every500(o.readingModule, file.modules.back().name);
    }
    progress.Set(bar, step(o.readingSignals));
    const size_t signalEntry = 6 + width + 8;
    for (DWORD i = 0; i < signals; ++i) {
        BYTE e[18];
        if (!Read(m, signalTable + i * DWORD(signalEntry) + extra, std::span(e, signalEntry), false)) return 0;
        DWORD address = Uint(e + 6, width, big);
        // The table holds one address per signal, but the file entry has two, which is why
        // CountsFit counts 2 * width; both get the same value. With width 4 the 4-byte field lies
        // at offset 10 and the two words at 14 and 16.
        file.signals.push_back({Name6(e), address, address, Uint(e + 6 + width, 4, big),
                                uint16_t(Uint(e + 10 + width, 2, big)), uint16_t(Uint(e + 12 + width, 2, big))});
        every500(o.readingSignal, file.signals.back().name);
    }

    const auto bytes = BuildStoredAttFile(file);
    bool written = false;
    {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec)) &&
            !fs::is_regular_file(fs::symlink_status(destination, ec)))
            return 0;
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (!out) return 0;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closed before the state is tested, because buffered bytes may fail only on the final
        // flush, and before the file is copied and read back.
        out.close();
        written = bool(out);
        if (!written) Show(o.writeFailed);
    }
    // A module's own variable file goes to the destination only.
    if (strncasecmp(file.fileName.c_str(), "VARU32.ATT", 10) != 0) {
        // The rebuilt file replaces the project's so that the next comparison takes its checksums
        // from what was just read. If these still differ from the module's, the tables were read
        // wrongly.
        if (!CopyOverRegularFile(destination, project.att)) return 0;
        switch (AttCompareProject(m, o, project, big, nullptr)) {
        case 1: break;
        case 2: Show(o.readWrongly); return 0;
        default: return 0;
        }
    }
    // Without rebuildCounts a rebuilt file is written all the same, but the call reports 0.
    return written && o.rebuildCounts ? 1 : 0;
}

// The caller owns the returned object, which must not outlive ctx.
std::unique_ptr<ModuleMemory> Layer7Memory(S_DRIVERSLOT* ctx, const char* slot, const char* node) {
    return std::make_unique<Layer7Module>(ctx, slot, node);
}

} // namespace drvx

// The processor type is accepted but not used, since the reads here go through Layer7Module. Slot
// and node names are taken from the slot itself.
BOOL Att_CopyStoredFile(S_DRIVERSLOT* c, BOOL byteOrder, BYTE, WORD headerSum, WORD moduleSum, WORD signalSum,
                        const char* source, const char* destination) {
    Layer7Module module(c, c->SlotName, c->NodeName);
    return drvx::AttCopyStoredFile(module, AttCheckOptions{}, byteOrder != 0, {headerSum, moduleSum, signalSum}, source,
                                   destination);
}

BOOL Att_CheckFileMemory(S_DRIVERSLOT* c, const char* slot, const char* node, S_DATAPOINT* dp) {
    Layer7Module module(c, slot, node);
    return drvx::AttCheckFileMemory(module, AttCheckOptions{}, drvx::AttDestination(dp), dp);
}
