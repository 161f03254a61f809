// The graphical program's image load over a driver's memory reader: the
// program checked against its attribute file and the module, its parameters
// reported (written into the module's RAM and saved where the driver does
// so), the program code, its header and the closing record in the image,
// the project's resource, the parameter report and, where asked, a HEX copy.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/file_util.h>
#include <platform/msgbox.h>
#include <platform/paths.h>

#include "driverx/download.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/files/att_file.h"
#include "driverx/files/mvl_file.h"
#include "driverx/mvl_load.h"
#include "driverx/offline.h"
#include "driverx/progress.h"

namespace fs = std::filesystem;
using namespace drvx::files;

namespace {

// Offsets of the userware information from the userware base.
constexpr DWORD kInfo = 130, kParameterRam = 146, kCommand = 576, kSave = 593, kCounts = 1030, kStamp = 1084;
// 4 MB, the upper bound for terminal segments even where the image is larger.
constexpr uint64_t kImageLimit = 0x400000;
constexpr const char kSignature[24] = "Scrivora Kernel Stamp 1"; // 23 characters and a NUL

// The order of the first five matters: a kind's value is the index of its count in counts_ and
// matches the argument order of the shadow's Resize. A new kind must go in with both, and kOther
// must stay after them.
enum Kind { kBits, kWords, kLongs, kFloats, kTexts, kOther };
// A signal covers cnt * size bytes from ram on; RecordParameters looks up each parameter by that
// range.
struct Signal {
    std::string name;
    uint32_t ram = 0, cnt = 0, size = 0;
    Kind kind = kOther;
};
// The whole name has to match, so "PW" is a word parameter while "PW1" falls to kOther and is
// passed over.
Kind ParameterKind(const std::string& name) {
    if (name == "B") return kBits;
    if (name == "PW") return kWords;
    if (name == "PL") return kLongs;
    if (name == "PF") return kFloats;
    if (name == "PT") return kTexts;
    return kOther;
}
// Bytes of one element in a record and in the module.
size_t RecordWidth(Kind k) { return k == kWords ? 2 : k == kLongs || k == kFloats ? 4 : k == kTexts ? 20 : 1; }
// Texts take 20 bytes in a record but 18 in the module; the other kinds have the same width in
// both.
size_t ModuleWidth(Kind k) { return k == kTexts ? 18 : RecordWidth(k); }

// "Scrivora\TEMP" with either separator, without regard to case.
bool InTempFolder(const std::string& path) {
    // Works on a copy, so the caller's path keeps its spelling. The cast to unsigned char is
    // needed because tolower is undefined for negative values, which umlauts can have as plain
    // char.
    std::string p = path;
    for (char& c : p) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return p.find("scrivora/temp") != std::string::npos;
}

// A file of the load: empty when it is missing or not a regular file.
std::vector<BYTE> ReadWhole(const fs::path& p) {
    std::string error;
    // An empty regular file gives the same result as a missing one, so callers test the size they
    // need instead of asking why nothing came.
    const auto bytes = tdx::ReadRegularFile(p, &error);
    if (!bytes) {
        Drv_LogPrint("DownloadLoadMvlFile:: %s", error.c_str());
        return {};
    }
    return {bytes->begin(), bytes->end()};
}

bool WriteWhole(const fs::path& p, std::span<const BYTE> bytes) {
    std::error_code ec;
    // symlink_status looks at the entry itself, not at its target: a link, folder or device is
    // refused, while a path that does not exist yet may be created.
    const auto status = fs::symlink_status(p, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return false;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing first flushes the buffer, so a full disk shows up in the stream state that is
    // returned.
    out.close();
    return bool(out);
}

// Big-endian when reversed, little-endian otherwise, the counterpart of ReadU32 for bytes that go
// into the image.
void PutU32(BYTE* p, uint32_t v, bool reversed) { reversed ? tdx::PutBe32(p, v) : tdx::PutLe32(p, v); }

// The 8 characters of the program file's 8.3 name before its extension.
std::string ShortName(const fs::path& program) {
    // An alias such as "PUMPCT~1.MVL" gives "PUMPCT~1"; a name without a dot is just cut to 8
    // characters.
    std::string alias = ShortFileName(program.filename().string());
    if (const size_t dot = alias.find('.'); dot != std::string::npos) alias.resize(dot);
    return alias.substr(0, 8);
}

// A record of the program file at its place in the module.
struct Record {
    uint32_t address;
    // A view, not a copy: the buffers behind it have to stay unchanged for as long as the records
    // are used.
    std::span<const uint8_t> data;
};

// The files of a load: beside the program (local) or in the project.
struct LoadFiles {
    // Both can be true at once: registry says that project settings were found, local that the
    // files beside the program are used in spite of them.
    bool local = false, registry = false;
    drvx::offline::Project settings;
    fs::path folder; // ProjectPath/CurrentDevice (project mode)
    // base is the attribute file's path without extension; the names of the list, information,
    // report, BIN and HEX files are derived from it.
    fs::path att, lst, dli, base;
};

} // namespace

namespace drvx {

namespace {

// One load, in the steps of its comments. A step that fails has shown why
// (or the module's reader has) and the load ends with 0.
class MvlLoader {
public:
    // The options are held by reference and must outlive the loader. The processor type is read
    // once here and steers every later step.
    MvlLoader(ModuleMemory& module, HexImage& image, const MvlLoadOptions& o, const char* programPath)
        : module_(module),
          image_(image),
          o_(o),
          programPath_(programPath),
          program_(programPath),
          type_(module.ProcessorType()) {}
    // Runs on each way out of the load, so a step that fails after ReportParameters opened the
    // window still closes it. A window opened by the caller is left alone.
    ~MvlLoader() {
        if (progressOwned_) Progress_SetPos(channel_, 100, nullptr);
    }
    // A copy would close the same progress window a second time.
    MvlLoader(const MvlLoader&) = delete;
    MvlLoader& operator=(const MvlLoader&) = delete;

    // The steps depend on their order: the areas need the files, the signals are checked against
    // the download information, parameters need the module's counts, and the header needs the
    // program code already in the image. The first step that returns false ends the load with 0;
    // from SaveParameters on, problems are shown but no longer end it.
    BOOL Run(MvlLoaded* loaded) {
        if (!o_.defaults || !o_.defaults(type_, a_)) return Fail(o_.badProcessor);
        reversed_ = a_.reversed;
        // The program file is checked whole before anything reaches the module.
        if (!ReadProgram() || !FindFiles() || !CheckAttributeFile() || !ReadDownloadInfo() || !ReadSignals() ||
            !PlaceRecords() || !PrepareModule() || !ReadCounts() || !ReportParameters() || !ProgramIntoImage() ||
            !WriteHeader())
            return 0;
        // Comes after the last step that can refuse the load, so the module is not told to save
        // parameters for a program whose image could not be built.
        SaveParameters();
        // The program file in the project.
        if (!f_.local) CopyOverRegularFile(program_, fs::path(f_.base).replace_extension(".mvl"));
        LoadResource();
        // Needs the name and time set by WriteHeader and the two stamps taken by SaveParameters.
        WriteReport();
        // Follows WriteHeader because its program checksum has to cover the finished header.
        WriteStamp();
        if (loaded) *loaded = {programBlock_, parameterBlock_};
        // Without a HEX copy the whole parameter block is marked, 0 to 0xFFFF.
        if (!o_.hexCopy) {
            image_.SetMarks(parameterBlock_, 0, 0xFFFF);
            return 1;
        }
        HexCopy();
        return 1;
    }

private:
    // Returns false so that a check can be written as "condition || Fail(text)".
    bool Fail(const AttText& t) {
        Show(t);
        return false;
    }
    void Show(const AttText& t) {
        if (o_.show) o_.show(t);
    }
    // A refusal of the program file, naming it.
    bool Refuse(const AttText& t, const std::string& detail) {
        // The detail is logged in each case. A text with id 0 shows nothing to the user, and a
        // driver without showAbout gets the plain text without the file's name.
        Drv_LogPrint("DownloadLoadMvlFile:: %s", detail.c_str());
        if (o_.showAbout) {
            if (t.id) o_.showAbout(t, detail);
        } else if (t.id) {
            Show(t);
        }
        return false;
    }
    // Called after a group of module accesses, before their result is judged where a failure would
    // otherwise skip it; the driver can put its connection back here.
    void Done() {
        if (o_.moduleDone) o_.moduleDone();
    }
    // On a failed read the value keeps what it held.
    bool ReadU32(DWORD address, uint32_t& value) {
        BYTE b[4];
        if (!module_.Read(address, b, 10, true)) return false;
        value = reversed_ ? tdx::GetBe32(b) : tdx::GetLe32(b);
        return true;
    }

    // Local mode: the attribute file lies beside a program outside the TEMP folder.
    bool FindFiles() {
        fs::path beside = program_;
        beside.replace_extension(".ATT");
        std::error_code ec;
        // A program inside the TEMP folder counts as a project load even when an attribute file
        // lies beside it.
        f_.local = !InTempFolder(programPath_) && fs::is_regular_file(beside, ec);
        f_.settings = offline::ReadProjectSettings();
        f_.registry = f_.settings.found;
        // Local files win over the project's; with neither, base stays empty and
        // CheckAttributeFile ends the load.
        if (f_.local) {
            f_.base = fs::path(program_).replace_extension();
            f_.att = beside;
        } else if (f_.registry) {
            AttProjectFiles p;
            AttProjectOf(p);
            f_.folder = f_.settings.projectPath / f_.settings.currentDevice;
            f_.att = p.att;
            f_.base = fs::path(p.att).replace_extension();
        }
        if (!f_.base.empty()) {
            f_.lst = fs::path(f_.base).replace_extension(".LST");
            f_.dli = fs::path(f_.base).replace_extension(".DLI");
        }
        // With registryFirst the missing project is reported here, before the ranges callback can
        // touch the module; other drivers get the same text at the end of CheckAttributeFile.
        return !(o_.registryFirst && !f_.local && !f_.registry) || Fail(o_.noRegistry);
    }

    // The project's attribute file against the module's checksums, then the areas.
    bool CheckAttributeFile() {
        if ((f_.local || f_.registry) &&
            Att_DumpFile(&sums_.header, &sums_.module, &sums_.signal, "", f_.att.c_str(), f_.lst.c_str())) {
            // The base is dropped so that the comparison works with the module as it is now, not
            // with an address remembered from an earlier program.
            module_.ForgetUserwareBase();
            if (AttCopyStoredFile(module_, o_.att ? *o_.att : AttCheckOptions{}, reversed_, sums_, nullptr, nullptr) !=
                1)
                return Fail(o_.mustReread);
        }
        // Runs after the comparison and may replace the default areas. The byte order was already
        // taken from the defaults in Run, so a callback that changes a_.reversed has no effect on
        // reversed_.
        if (o_.ranges && !o_.ranges(type_, module_, a_)) return false;
        return f_.local || f_.registry || Fail(o_.noRegistry);
    }

    // Download information: the module's block as read the first time (a short file counts as missing).
    bool ReadDownloadInfo() {
        const auto dli = ReadWhole(f_.dli);
        if (dli.size() >= kUserwareInfoSize) {
            // The file is decoded with reversed false whatever the module's order, because it
            // holds the block as encoded again by UserwareInfoBytes, not the raw bytes.
            info_ = UserwareInfoFromBytes(dli, false);
            return true;
        }
        RemoveRegularFile(f_.dli);
        // Opening for append proves that the file can be created before the module is asked. If
        // the module's read then fails, an empty file stays behind, which the next load finds too
        // short and replaces.
        std::ofstream probe(f_.dli, std::ios::binary | std::ios::app);
        if (!probe) return Fail(o_.infoCreate);
        probe.close();
        const DWORD base = module_.UserwareBase();
        if (base == 0) return Fail(o_.noUserwareInfo);
        BYTE raw[kUserwareInfoSize];
        const bool read = module_.Read(base + kInfo, raw, 10, true);
        // Before the test of read, so that a failed read restores the connection too.
        Done();
        if (!read) return false;
        info_ = UserwareInfoFromBytes(raw, reversed_);
        // A file that cannot be written costs only another read next time, so the load shows the
        // text and goes on.
        if (!WriteWhole(f_.dli, UserwareInfoBytes(info_))) Show(o_.infoWrite);
        return true;
    }

    // Attribute file: header and the first 12 signals.
    bool ReadSignals() {
        std::vector<uint8_t> bytes;
        if (!ReadAttBytes(f_.att, bytes) || !ParseAttFile(bytes, att_)) return Fail(o_.noAtt);
        for (const auto& s : att_.signals) {
            // Signals after the twelfth are ignored; a parameter lying in one of them is treated
            // as belonging to no signal.
            if (signals_.size() == 12) break;
            const std::string name = s.name.substr(0, 6);
            signals_.push_back({name, s.ram, s.cnt, s.size, ParameterKind(name)});
        }
        // Words 0 and 6 are the addresses of the program and its comment. If the attribute file
        // names others, it describes a different memory layout and its signal addresses cannot be
        // used.
        return (att_.header.mvl == info_[0] && att_.header.comment == info_[6]) || Fail(o_.ramMismatch);
    }

    // The program file, whole: its size and its records.
    bool ReadProgram() {
        std::string error;
        const auto read = tdx::ReadRegularFile(program_, &error, kMaxProgramFile);
        // ReadRegularFile gives nothing both for a file over the limit and for one it cannot read;
        // a path that is a regular file is therefore reported as too large, any other as a bad
        // program.
        if (!read) return Refuse(tdx::IsRegularFile(program_) ? o_.tooLarge : o_.badProgram, error);
        Drv_LogPrint("DownloadLoadMvlFile:: '%s' Size: %d", programPath_, int(read->size()));
        // The bytes are kept for the whole load: the records are built from them and their number
        // goes into the header and the report.
        file_.assign(read->begin(), read->end());
        if (const std::string fault = MvlFileFault(file_, parsed_); !fault.empty())
            return Refuse(o_.badProgram, std::string(programPath_) + ": " + fault);
        return true;
    }

    // The records at the module's addresses.
    bool PlaceRecords() {
        for (const auto& r : parsed_) {
            uint32_t address = r.address;
            // In mode 2 an address of 0x12345678 becomes 0x34127856.
            if (att_.header.addressingMode == 2)
                address = ((address & 0x00FF00FF) << 8) | ((address >> 8) & 0x00FF00FF); // bytes of each half swapped
            // Type 8's default program area starts at 0x10000, so a record at 0x0200 is placed at
            // 0x10200. RecordParameters takes the amount off again when it writes to the module.
            if (type_ == 8) address += 0x10000;
            records_.push_back({address, r.data});
        }
        return true;
    }

    // The module, identified anew; its parameter RAM, and the runtime told to take parameters.
    bool PrepareModule() {
        if (!module_.Identify()) {
            Drv_LogPrint("%s", o_.noModule.text);
            return Fail(o_.noModule);
        }
        base_ = module_.UserwareBase();
        if (!base_) return Fail(o_.noBase);
        uint32_t parameterRam = 0;
        if (!ReadU32(base_ + kParameterRam, parameterRam)) return Fail(o_.noParameterRam);
        if (o_.writeParameters) {
            // The command is repeated until the module reads back 4, ten times at most. A failed
            // write is shown and tried again, a failed read ends the load.
            for (int i = 0; i < 10; ++i) {
                const BYTE four = 4;
                if (!module_.WriteCommand(base_ + kCommand, {&four, 1}, 10)) Show(o_.parameterWrite);
                BYTE back = 0;
                if (!module_.Read(base_ + kCommand, {&back, 1}, 10, true)) return Fail(o_.noParameterRam);
                if (back == 4) break;
            }
        }
        Done();
        auto b = std::find_if(signals_.begin(), signals_.end(), [](const Signal& s) { return s.kind == kBits; });
        // The bit parameters have to begin exactly where the module says its parameter RAM begins.
        // An attribute file without a "B" among its first 12 signals is refused as well.
        return (b != signals_.end() && b->ram == parameterRam) || Fail(o_.parameterAddress);
    }

    // Counts of the five kinds, bounded.
    bool ReadCounts() {
        // Five counts of 4 bytes each, in the order of Kind.
        BYTE countBytes[20];
        module_.UserwareBase();
        if (!module_.Read(base_ + kCounts, countBytes, 10, true)) return Fail(o_.noParameterRam);
        for (int k = 0; k < 5; ++k) {
            counts_[k] = reversed_ ? tdx::GetBe32(countBytes + 4 * k) : tdx::GetLe32(countBytes + 4 * k);
            // The bound is tested before Resize, so a nonsensical count from the module cannot ask
            // for a huge report.
            if (counts_[k] > o_.maxParameters) return Fail(o_.noParameterRam);
        }
        shadow_.Resize(counts_[0], counts_[1], counts_[2], counts_[3], counts_[4]);
        // The lowest address of the known kinds separates a parameter below the area, which has
        // its own text, from one that merely falls into a gap.
        for (const Signal& s : signals_)
            if (s.kind != kOther) lowestParameter_ = std::min<uint64_t>(lowestParameter_, s.ram);
        return true;
    }

    // The end is exclusive and added in 64 bits so that it cannot wrap: with a start of 0x10000
    // and a length of 0x4000, 0x13FFF is inside and 0x14000 is not.
    bool InProgram(uint32_t address) const {
        return address >= a_.program && address < uint64_t(a_.program) + a_.programLen;
    }
    // Same half-open range, so a parameter area that starts where the program ends shares no
    // address with it.
    bool InParameters(uint32_t address) const {
        return address >= a_.parameter && address < uint64_t(a_.parameter) + a_.parameterLen;
    }

    // Parameters: into the report, and into the module's RAM where the driver writes them.
    bool ReportParameters() {
        channel_ = module_.ProgressChannel();
        // Set before the window is opened, so the destructor closes it on any later failure.
        progressOwned_ = o_.progressTitle != nullptr;
        if (o_.progressTitle) {
            Progress_Start(channel_, nullptr, nullptr, o_.progressTitle, "Schreibe Scrivora Parameter", "PROGRESS_AVI");
            tdx::SleepMs(500);
        }
        // Starting both clocks together keeps the bar still for the first 500 ms.
        started_ = shown_ = tdx::TickCount();
        // By reference, because the new flash address must be seen by ProgramIntoImage.
        for (Record& r : records_) {
            const bool wrote = RecordParameters(r);
            // Terminal segments keep their own address; they are checked here and copied by it
            // later.
            if (o_.terminalSegments) {
                // Every segment lies in the program or the parameter area (the simulator's type takes any).
                if (type_ != 5 && !InProgram(r.address) && !InParameters(r.address)) return Fail(o_.badAddress);
                continue;
            }
            // A record without any parameter keeps its address and is not checked here;
            // ProgramIntoImage decides by its block whether it is copied.
            if (!wrote) continue;
            // The record's place in the parameter flash.
            r.address = r.address - info_[4] + a_.parameter;
            // Tested after the move from RAM to flash: with RAM at 0x8000 and parameters at
            // 0x14000, a record at 0x8100 becomes 0x14100 and passes an area of 0x4000 bytes.
            if (!InProgram(r.address) && !InParameters(r.address)) return Fail(o_.badAddress);
        }
        Done();
        return true;
    }

    // The parameters of one record outside the program area; whether it held any.
    bool RecordParameters(const Record& r) {
        bool wrote = false;
        // The record's first address decides for all of it: one that begins in the program area is
        // skipped whole.
        for (size_t at = 0; !InProgram(r.address) && at < r.data.size();) {
            const uint32_t address = r.address + uint32_t(at);
            auto s = std::find_if(signals_.begin(), signals_.end(), [&](const Signal& g) {
                // The length is multiplied in 64 bits, since count times size may not fit in 32.
                return address >= g.ram && uint64_t(address) < uint64_t(g.ram) + uint64_t(g.cnt) * g.size;
            });
            if (s == signals_.end()) {
                if (o_.parameterBelow.id && address < lowestParameter_) Show(o_.parameterBelow);
                Drv_LogPrint("DownloadLoadMvlFile:: no signal holds the parameter at %08lX",
                             static_cast<unsigned long>(address));
                // The rest of the record is dropped, but parameters already taken from it still
                // count as written.
                break;
            }
            // Bytes of signals that are no parameters are stepped over one by one until a known
            // kind begins.
            if (s->kind == kOther) {
                ++at;
                continue;
            }
            const size_t width = RecordWidth(s->kind);
            // A value cut off by the end of the record is left out instead of being read past it.
            if (r.data.size() - at < width) break;
            const uint32_t offset = address - s->ram;
            // Bits take one byte each and are grouped by eight: offset 13 lies in group 1. For
            // words offset 6 gives index 3, for longs and floats offset 12 gives index 3.
            const size_t index = s->kind == kBits    ? offset >> 3
                                 : s->kind == kWords ? offset >> 1
                                 : s->kind == kTexts ? offset / 18
                                                     : offset >> 2;
            // Keeps TakeParameter inside the shadow's arrays, which were sized from the same
            // counts. The value is logged and passed over, and the record goes on with the next.
            if (index >= counts_[s->kind]) {
                Drv_LogPrint("DownloadLoadMvlFile:: parameter %s%03d beyond the module's %u", s->name.c_str(),
                             int(index), unsigned(counts_[s->kind]));
                at += width;
                continue;
            }
            const BYTE* e = r.data.data() + at;
            const std::string text = TakeParameter(s->kind, index, offset, e);
            // The bytes go out as they stand in the file, without a change of order. A failed
            // write is shown, and the parameter is still reported.
            if (o_.writeParameters &&
                !module_.Write(address - (type_ == 8 ? 0x10000 : 0), {e, ModuleWidth(s->kind)}, 5))
                Show(o_.parameterWrite);
            Progress(text);
            wrote = true;
            at += width;
        }
        return wrote;
    }

    // One parameter into the report's shadow; its progress line.
    std::string TakeParameter(Kind kind, size_t index, uint32_t offset, const BYTE* e) {
        // Seconds since ReportParameters started its clock, not since the load began.
        const double seconds = double(tdx::TickCount()) / 1000.0 - double(started_) / 1000.0;
        char text[200];
        switch (kind) {
        case kBits: {
            // The group index and the low three bits make the flat index again: offset 13 is bit 5
            // of group 1, stored at 1 * 8 + 5 = 13 and shown as PB001.5.
            const size_t bit = offset & 7;
            shadow_.pb[index * 8 + bit] = e[0];
            shadow_.pbSent[index * 8 + bit] = true;
            snprintf(text, sizeof text, "%6.3fs PB%03d.%d=%s", seconds, int(index), int(bit), e[0] ? "1" : "0");
            break;
        }
        case kWords:
            // Converted from the module's order for the report only; the module gets the original
            // bytes.
            shadow_.pw[index] = int16_t(reversed_ ? tdx::GetBe16(e) : tdx::GetLe16(e));
            shadow_.pwSent[index] = true;
            snprintf(text, sizeof text, "%6.3fs PW%03d=%6d", seconds, int(index), int(shadow_.pw[index]));
            break;
        case kLongs:
            shadow_.pl[index] = int32_t(reversed_ ? tdx::GetBe32(e) : tdx::GetLe32(e));
            shadow_.plSent[index] = true;
            snprintf(text, sizeof text, "%6.3fs PL%03d=%8ld", seconds, int(index), long(shadow_.pl[index]));
            break;
        case kFloats: {
            const uint32_t bits = reversed_ ? tdx::GetBe32(e) : tdx::GetLe32(e);
            float v;
            // The order is put right on the integer first, then the bits are copied; a pointer
            // cast would break the aliasing rules.
            memcpy(&v, &bits, 4);
            shadow_.pf[index] = v;
            shadow_.pfSent[index] = true;
            snprintf(text, sizeof text, "%6.3fs PF%03d=%8.2f", seconds, int(index), double(v));
            break;
        }
        default:
            // A text that fills all 18 bytes needs no NUL; strnlen stops at the module's width.
            shadow_.pt[index] =
                std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 18));
            shadow_.ptSent[index] = true;
            snprintf(text, sizeof text, "%6.3fs PT%03d=%s", seconds, int(index), shadow_.pt[index].c_str());
            break;
        }
        return text;
    }

    // The bar moves on by 5 (up to 90) at most every 500 ms.
    void Progress(const std::string& text) {
        // Calls inside the 500 ms are dropped with their text, so the window shows a sample of the
        // parameters, not each one.
        if (tdx::TickCount() - shown_ < 500) return;
        shown_ = tdx::TickCount();
        // 18 steps of 5 reach 90, after 9 seconds at the earliest; the bar then waits there until
        // ProgramIntoImage sets 100.
        bar_ = std::min<LONG>(bar_ + 5, 90);
        Progress_SetPos(channel_, bar_, text.c_str());
    }

    // Program code into the image; nothing is ever written outside it.
    bool ProgramIntoImage() {
        // Blocks are 64 KB, so 0x60000 lies in block 6.
        programBlock_ = a_.program >> 16;
        parameterBlock_ = a_.parameter >> 16;
        // Both numbers are checked here once, and WriteHeader, WriteStamp and HexCopy rely on it
        // when they ask for the blocks.
        if (programBlock_ >= image_.Blocks() || parameterBlock_ >= image_.Blocks()) return Fail(o_.badProcessor);
        const uint64_t imageEnd = std::min<uint64_t>(image_.Size(), kImageLimit);
        for (const Record& r : records_) {
            const uint64_t end = uint64_t(r.address) + r.data.size();
            if (o_.terminalSegments) {
                // A segment that starts at or beyond 4 MB is left out, while one that starts below
                // and runs past the end ends the load.
                if (r.address >= kImageLimit) continue;
                if (end > imageEnd) {
                    Drv_LogPrint("DownloadLoadMvlFile:: segment at %08lX runs past the image",
                                 static_cast<unsigned long>(r.address));
                    return false;
                }
                memcpy(image_.Data() + r.address, r.data.data(), r.data.size());
                continue;
            }
            // Records in other blocks are not part of the program code and are passed over.
            if ((r.address >> 16) != programBlock_) continue;
            // A record must fit in its block: offset 0xFFF0 with 0x20 bytes ends at 0x10010 and is
            // refused before anything of it is copied.
            if ((r.address & 0xFFFF) + r.data.size() > 0x10000) {
                Drv_LogPrint("DownloadLoadMvlFile:: record at %08lX runs past its block",
                             static_cast<unsigned long>(r.address));
                return false;
            }
            memcpy(image_.Block(programBlock_) + (r.address & 0xFFFF), r.data.data(), r.data.size());
        }
        if (o_.progressTitle) Progress_SetPos(channel_, 100, nullptr);
        return true;
    }

    // Program header: "Kov:", the 8.3 or project name, date, size and CRC.
    bool WriteHeader() {
        // A project name of up to 8 characters is used as it is; a longer one, or a local load,
        // takes the file's short name instead.
        if (!f_.registry) {
            shortName_ = "Registry";
        } else if (f_.local || f_.settings.project.size() > 8) {
            shortName_ = ShortName(f_.local ? program_ : fs::path(f_.base).replace_extension(".Mvl"));
            if (shortName_.empty()) shortName_ = f_.settings.project;
        } else {
            shortName_ = f_.settings.project;
        }
        const uint32_t i0 = info_[0], i1 = info_[1], i6 = info_[6];
        // The header lies at the comment's distance from the program start and takes 26 bytes: 4
        // mark, 8 name, 6 date and time, 4 size, 4 checksum. The first test keeps the unsigned
        // difference from wrapping.
        if (uint64_t(i6) < i0 || uint64_t(i6 - i0) + 26 > 0x10000) return Fail(o_.ramMismatch);
        if (o_.refuseShortProgram && i1 < 42) return Fail(o_.ramMismatch);
        // Taken once, so the header and the parameter report carry the same time.
        now_ = DownloadLocalTime();
        BYTE* block = image_.Block(programBlock_);
        BYTE* header = block + (i6 - i0);
        memcpy(header, "Kov:", 4);
        // A name shorter than 8 characters is filled up with zeros; one of exactly 8 has no NUL
        // after it.
        memset(header + 4, 0, 8);
        memcpy(header + 4, shortName_.data(), std::min<size_t>(shortName_.size(), 8));
        const int year = now_.tm_year + 1900;
        header[12] = BYTE(now_.tm_mday);
        header[13] = BYTE(now_.tm_mon + 1);
        header[14] = BYTE(year < 2000 ? year - 1900 : year - 2000);
        // Two digits: 1999 gives 99, 2024 gives 24.
        header[15] = BYTE(now_.tm_hour);
        header[16] = BYTE(now_.tm_min);
        header[17] = BYTE(now_.tm_sec);
        tdx::PutLe32(header + 18, uint32_t(file_.size()));
        // Limited to one block, since the checksums here and in WriteStamp read that many bytes
        // from it.
        programBytes_ = std::min<uint32_t>(i1, 0x10000);
        // The last 42 bytes of the program are left out of this checksum; a program of 42 bytes or
        // fewer is summed over nothing.
        PutU32(header + 22, Att_Crc16(block, programBytes_ > 42 ? programBytes_ - 42 : 0), reversed_);
        // The second mark is the last byte, not the end: 0x10000 bytes give 0xFFFF, which still
        // fits in 16 bits, and an empty program gives 0.
        image_.SetMarks(programBlock_, 0, uint16_t(std::max<uint32_t>(programBytes_, 1) - 1));
        return true;
    }

    // Save the parameters in the module: the save byte, cleared by the module, counts up the stamp.
    void SaveParameters() {
        BYTE stampBytes[16] = {};
        // Zero stamps stand in the report when the driver does not write parameters.
        before_ = after_ = SaveStampFromBytes(stampBytes, reversed_);
        if (!o_.writeParameters) return;
        module_.UserwareBase();
        if (!module_.Read(base_ + kStamp, stampBytes, 10, false)) Show(o_.parameterRead);
        before_ = after_ = SaveStampFromBytes(stampBytes, reversed_);
        bool saved = false;
        // Ten requests with five polls each: up to 25 seconds of waiting, or 100 for type 8. The
        // byte written is 1 to 10 and thus not 0, so the module's clearing of it can be seen.
        for (BYTE t = 1; t <= 10 && !saved; ++t) {
            if (!module_.Write(base_ + kSave, {&t, 1}, 5)) Show(o_.saveWrite);
            for (int poll = 0; poll < 5 && !saved; ++poll) {
                tdx::SleepMs(type_ == 8 ? 2000 : 500);
                // Starts as not cleared, so a read that delivers nothing is not taken for a
                // finished save.
                BYTE save = 1;
                if (!module_.Read(base_ + kSave, {&save, 1}, 10, false)) Show(o_.saveRead);
                if (!module_.Read(base_ + kStamp, stampBytes, 10, false)) {
                    Show(o_.parameterRead);
                    continue;
                }
                after_ = SaveStampFromBytes(stampBytes, reversed_);
                // Both signs are needed: the cleared byte shows that the request was taken, the
                // changed count that a save took place.
                saved = save == 0 && after_.count != before_.count;
            }
        }
        if (!saved) Show(o_.notSaved);
        Done();
    }

    // The project's resource when the module's differs.
    void LoadResource() {
        if (!o_.loadResource || (o_.resourceFor && !o_.resourceFor(type_))) return;
        fs::path resource = f_.local ? tdx::ResolveNoCase(program_.parent_path() / "resource.res")
                                     : tdx::ResolveNoCase(f_.folder / "Resource" / "Resource.res");
        const auto head = ReadWhole(resource);
        // The comparison needs bytes 12 to 15; a missing resource ends here too.
        if (head.size() < 16) return;
        module_.UserwareBase();
        BYTE stored[4];
        // Those four bytes stand for the whole resource: when they are equal, nothing is loaded.
        // If the module cannot be read, its resource is left as it is.
        if (module_.Read(a_.resource + 12, stored, 10, false) && memcmp(stored, head.data() + 12, 4) != 0)
            o_.loadResource(resource.c_str());
        Done();
    }

    // Parameter report (".Par").
    void WriteReport() {
        ParameterReport report;
        report.path = fs::path(f_.base).replace_extension(".Par").string();
        report.shortName = shortName_;
        report.day = now_.tm_mday;
        report.month = now_.tm_mon + 1;
        report.year = now_.tm_year + 1900;
        report.hour = now_.tm_hour;
        report.minute = now_.tm_min;
        report.second = now_.tm_sec;
        report.fileSize = long(file_.size());
        report.flash = a_.parameter;
        report.ram = info_[4];
        report.size = info_[5];
        report.before = before_;
        report.after = after_;
        const std::string text = ParameterReportText(report, shadow_);
        WriteWhole(report.path, {reinterpret_cast<const BYTE*>(text.data()), text.size()});
    }

    // Closing record (kernel stamp) at the parameters' end, inside its block.
    void WriteStamp() {
        BYTE* parameters = image_.Block(parameterBlock_);
        const uint32_t i5 = info_[5];
        const uint32_t stampAt = i5 + (type_ == 8 ? 0x4000 : 0);
        // The record takes 40 bytes and must end within the block: it still fits at 0xFFD8, but
        // not at 0xFFD9, and then the image gets none.
        if (uint64_t(stampAt) + 40 > 0x10000) return;
        BYTE* stamp = parameters + stampAt;
        PutU32(stamp, Att_Crc16(parameters + (type_ == 8 ? 0x4000 : 0), std::min<uint32_t>(i5, 0x10000 - 40)),
               type_ == 8);
        PutU32(stamp + 4, Att_Crc16(image_.Block(programBlock_), programBytes_), type_ == 8);
        stamp[8] = 0;
        // sizeof includes the NUL, so the 24 bytes fill 9 to 32 and the three checksums follow at
        // 33, 35 and 37.
        memcpy(stamp + 9, kSignature, sizeof kSignature);
        tdx::PutLe16(stamp + 33, sums_.header);
        tdx::PutLe16(stamp + 35, sums_.module);
        tdx::PutLe16(stamp + 37, sums_.signal);
        stamp[39] = 1;
    }

    // ".HEX" beside the project's files, by way of a ".BIN" removed afterwards.
    void HexCopy() {
        const std::string bin = f_.base.string() + ".BIN", hex = f_.base.string() + ".HEX";
        {
            std::ofstream out(bin, std::ios::binary | std::ios::trunc);
            // For type 8 the first 0x8000 bytes of one block hold both areas at their default
            // places, program at 0 and parameters at 0x4000. Other types write two full blocks one
            // after the other.
            out.write(reinterpret_cast<const char*>(image_.Block(programBlock_)), type_ == 8 ? 0x8000 : 0x10000);
            if (type_ != 8) out.write(reinterpret_cast<const char*>(image_.Block(parameterBlock_)), 0x10000);
            out.close();
            if (!out) Show(o_.infoWrite);
        }
        // The binary file carries no addresses, so the program block's start is passed on: block 6
        // gives 0x60000.
        if (!Download_WriteHexFile(bin.c_str(), hex.c_str(), programBlock_ * 0x10000)) {
            const char* t = drvx::DownloadText(10073, "Konnte HEX-Datei nicht konvertieren!");
            tdx::MessageBox(t, Description().caption, tdx::MB_OKCANCEL);
        }
        RemoveRegularFile(bin);
    }

    ModuleMemory& module_;
    HexImage& image_;
    const MvlLoadOptions& o_;
    const char* const programPath_;
    const fs::path program_;
    const BYTE type_;
    // The driver's defaults first, then whatever the ranges callback changed.
    MvlAreas a_;
    bool reversed_ = false;
    LoadFiles f_;
    // Filled while the attribute file is checked and written into the closing record.
    AttChecksums sums_;
    // Words used here: 0 program start, 1 program length, 4 parameter RAM, 5 parameter size, 6
    // comment address.
    UserwareInfo info_{};
    AttFile att_;
    std::vector<Signal> signals_;
    std::vector<BYTE> file_;
    std::vector<MvlRecord> parsed_;
    std::vector<Record> records_;
    // Set by PrepareModule; ReadCounts and SaveParameters add their offsets to it, so neither may
    // run earlier.
    DWORD base_ = 0;
    uint32_t counts_[5] = {};
    ParameterShadow shadow_;
    uint64_t lowestParameter_ = UINT64_MAX;
    LONG channel_ = 0;
    bool progressOwned_ = false; // the load's own progress window closes at its end
    DWORD started_ = 0, shown_ = 0;
    LONG bar_ = 0;
    unsigned programBlock_ = 0, parameterBlock_ = 0;
    uint32_t programBytes_ = 0;
    std::string shortName_;
    std::tm now_{};
    SaveStamp before_{}, after_{};
};

} // namespace

// An empty string means the file is sound in its structure. The caller's records are cleared
// first, so nothing from an earlier file remains.
std::string MvlFileFault(std::span<const uint8_t> file, std::vector<MvlRecord>& records) {
    records.clear();
    // The record count lies in bytes 12 and 13, so 14 bytes are the least that can be read for it.
    if (file.size() < 14) return std::to_string(file.size()) + " bytes, no program head";
    if (!ParseMvlFile(file, records)) {
        const size_t count = tdx::GetLe16(file.data() + 12);
        // The parser leaves the records it could read, so the faulty one is the next: with 3 read,
        // the text names record 4.
        return "record " + std::to_string(records.size() + 1) + " of " + std::to_string(count) +
               " runs past the end of the file";
    }
    if (records.empty()) return "no program record";
    return {};
}

BOOL MvlLoad(ModuleMemory& module, HexImage& image, const MvlLoadOptions& o, const char* programPath,
             MvlLoaded* loaded) {
    // Has to come before the loader is made, whose constructor builds a path from the pointer.
    if (!programPath) return 0;
    return MvlLoader(module, image, o, programPath).Run(loaded);
}

} // namespace drvx
