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
constexpr size_t kMaxProgramFile = 0x1FFFF;
constexpr uint64_t kImageLimit = 0x400000;
constexpr const char kSignature[24] = "Scrivora Kernel Stamp 1"; // 23 characters and a NUL

enum Kind { kBits, kWords, kLongs, kFloats, kTexts, kOther };
struct Signal {
    std::string name;
    uint32_t ram = 0, cnt = 0, size = 0;
    Kind kind = kOther;
};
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
size_t ModuleWidth(Kind k) { return k == kTexts ? 18 : RecordWidth(k); }

// "Scrivora\TEMP" with either separator, without regard to case.
bool InTempFolder(const std::string& path) {
    std::string p = path;
    for (char& c : p) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return p.find("scrivora/temp") != std::string::npos;
}

// A file of the load: empty when it is missing or not a regular file.
std::vector<BYTE> ReadWhole(const fs::path& p) {
    std::string error;
    const auto bytes = tdx::ReadRegularFile(p, &error);
    if (!bytes) {
        Drv_LogPrint("DownloadLoadMvlFile:: %s", error.c_str());
        return {};
    }
    return {bytes->begin(), bytes->end()};
}

bool WriteWhole(const fs::path& p, std::span<const BYTE> bytes) {
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return false;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

void PutU32(BYTE* p, uint32_t v, bool reversed) { reversed ? tdx::PutBe32(p, v) : tdx::PutLe32(p, v); }

// The 8 characters of the program file's 8.3 name before its extension.
std::string ShortName(const fs::path& program) {
    std::string alias = ShortFileName(program.filename().string());
    if (const size_t dot = alias.find('.'); dot != std::string::npos) alias.resize(dot);
    return alias.substr(0, 8);
}

// The files of a load: beside the program (local) or in the project.
struct LoadFiles {
    bool local = false, registry = false;
    drvx::offline::Project settings;
    fs::path folder; // ProjectPath/CurrentDevice (project mode)
    fs::path att, lst, dli, base;
};

} // namespace

namespace drvx {

BOOL MvlLoad(ModuleMemory& module, HexImage& image, const MvlLoadOptions& o, const char* programPath,
             MvlLoaded* loaded) {
    if (!programPath) return 0;
    auto show = [&](const AttText& t) {
        if (o.show) o.show(t);
    };
    auto fail = [&](const AttText& t) {
        show(t);
        return BOOL(0);
    };
    auto done = [&] {
        if (o.moduleDone) o.moduleDone();
    };
    const BYTE type = module.ProcessorType();
    MvlAreas a;
    if (!o.defaults || !o.defaults(type, a)) return fail(o.badProcessor);
    const bool reversed = a.reversed;
    const fs::path program = programPath;

    // Local mode: the attribute file lies beside a program outside the TEMP folder.
    LoadFiles f;
    fs::path beside = program;
    beside.replace_extension(".ATT");
    std::error_code ec;
    f.local = !InTempFolder(programPath) && fs::is_regular_file(beside, ec);
    f.settings = offline::ReadProjectSettings();
    f.registry = f.settings.found;
    if (f.local) {
        f.base = fs::path(program).replace_extension();
        f.att = beside;
    } else if (f.registry) {
        AttProjectFiles p;
        AttProjectOf(p);
        f.folder = f.settings.projectPath / f.settings.currentDevice;
        f.att = p.att;
        f.base = fs::path(p.att).replace_extension();
    }
    if (!f.base.empty()) {
        f.lst = fs::path(f.base).replace_extension(".LST");
        f.dli = fs::path(f.base).replace_extension(".DLI");
    }
    if (o.registryFirst && !f.local && !f.registry) return fail(o.noRegistry);

    // The project's attribute file against the module's checksums.
    AttChecksums sums;
    if ((f.local || f.registry) &&
        Att_DumpFile(&sums.header, &sums.module, &sums.signal, "", f.att.c_str(), f.lst.c_str())) {
        module.ForgetUserwareBase();
        if (AttCopyStoredFile(module, o.att ? *o.att : AttCheckOptions{}, reversed, sums, nullptr, nullptr) != 1)
            return fail(o.mustReread);
    }
    if (o.ranges && !o.ranges(type, module, a)) return 0;
    if (!f.local && !f.registry) return fail(o.noRegistry);

    auto readU32 = [&](DWORD address, uint32_t& value) {
        BYTE b[4];
        if (!module.Read(address, b, 10, true)) return false;
        value = reversed ? tdx::GetBe32(b) : tdx::GetLe32(b);
        return true;
    };

    // Download information: the module's block as read the first time (a short file counts as missing).
    UserwareInfo info{};
    {
        const auto dli = ReadWhole(f.dli);
        if (dli.size() >= kUserwareInfoSize) {
            info = UserwareInfoFromBytes(dli, false);
        } else {
            RemoveRegularFile(f.dli);
            std::ofstream probe(f.dli, std::ios::binary | std::ios::app);
            if (!probe) return fail(o.infoCreate);
            probe.close();
            const DWORD base = module.UserwareBase();
            if (base == 0) return fail(o.noUserwareInfo);
            BYTE raw[kUserwareInfoSize];
            const bool read = module.Read(base + kInfo, raw, 10, true);
            done();
            if (!read) return 0;
            info = UserwareInfoFromBytes(raw, reversed);
            if (!WriteWhole(f.dli, UserwareInfoBytes(info))) show(o.infoWrite);
        }
    }
    const uint32_t i0 = info[0], i1 = info[1], i4 = info[4], i5 = info[5], i6 = info[6];

    // Attribute file: header and the first 12 signals.
    std::vector<uint8_t> attBytes;
    AttFile att;
    if (!ReadAttBytes(f.att, attBytes) || !ParseAttFile(attBytes, att)) return fail(o.noAtt);
    std::vector<Signal> signals;
    for (const auto& s : att.signals) {
        if (signals.size() == 12) break;
        const std::string name = s.name.substr(0, 6);
        signals.push_back({name, s.ram, s.cnt, s.size, ParameterKind(name)});
    }
    if (att.header.mvl != i0 || att.header.comment != i6) return fail(o.ramMismatch);

    // The program file.
    std::string error;
    const auto read = tdx::ReadRegularFile(program, &error, kMaxProgramFile);
    if (!read) {
        Drv_LogPrint("DownloadLoadMvlFile:: %s", error.c_str());
        return tdx::IsRegularFile(program) ? fail(o.tooLarge) : 0;
    }
    Drv_LogPrint("DownloadLoadMvlFile:: '%s' Size: %d", programPath, int(read->size()));
    const std::vector<BYTE> file(read->begin(), read->end());
    std::vector<MvlRecord> parsed;
    if (!ParseMvlFile(file, parsed)) {
        Drv_LogPrint("DownloadLoadMvlFile:: '%s' holds a record beyond its end", programPath);
        return 0;
    }
    struct Record {
        uint32_t address;
        std::span<const uint8_t> data;
    };
    std::vector<Record> records;
    for (const auto& r : parsed) {
        uint32_t address = r.address;
        if (att.header.addressingMode == 2)
            address = ((address & 0x00FF00FF) << 8) | ((address >> 8) & 0x00FF00FF); // bytes of each half swapped
        if (type == 8) address += 0x10000;
        records.push_back({address, r.data});
    }

    // The module, identified anew.
    if (!module.Identify()) {
        Drv_LogPrint("%s", o.noModule.text);
        return fail(o.noModule);
    }
    const DWORD base = module.UserwareBase();
    if (!base) return fail(o.noBase);
    uint32_t parameterRam = 0;
    if (!readU32(base + kParameterRam, parameterRam)) return fail(o.noParameterRam);
    if (o.writeParameters) {
        // The runtime told to take parameters.
        for (int i = 0; i < 10; ++i) {
            const BYTE four = 4;
            if (!module.Write(base + kCommand, {&four, 1}, 10)) show(o.parameterWrite);
            BYTE back = 0;
            if (!module.Read(base + kCommand, {&back, 1}, 10, true)) return fail(o.noParameterRam);
            if (back == 4) break;
        }
    }
    done();

    auto b = std::find_if(signals.begin(), signals.end(), [](const Signal& s) { return s.kind == kBits; });
    if (b == signals.end() || b->ram != parameterRam) return fail(o.parameterAddress);

    // Counts of the five kinds, bounded.
    BYTE countBytes[20];
    module.UserwareBase();
    if (!module.Read(base + kCounts, countBytes, 10, true)) return fail(o.noParameterRam);
    uint32_t counts[5];
    for (int k = 0; k < 5; ++k) {
        counts[k] = reversed ? tdx::GetBe32(countBytes + 4 * k) : tdx::GetLe32(countBytes + 4 * k);
        if (counts[k] > o.maxParameters) return fail(o.noParameterRam);
    }
    ParameterShadow shadow;
    shadow.Resize(counts[0], counts[1], counts[2], counts[3], counts[4]);
    uint64_t lowestParameter = UINT64_MAX;
    for (const Signal& s : signals)
        if (s.kind != kOther) lowestParameter = std::min<uint64_t>(lowestParameter, s.ram);

    // Parameters: into the report, and into the module's RAM where the driver writes them.
    const LONG channel = module.ProgressChannel();
    struct Close {
        LONG channel;
        bool own;
        ~Close() {
            if (own) Progress_SetPos(channel, 100, nullptr);
        }
    } close{channel, o.progressTitle != nullptr};
    if (o.progressTitle) {
        Progress_Start(channel, nullptr, nullptr, o.progressTitle, "Schreibe Scrivora Parameter", "PROGRESS_AVI");
        tdx::SleepMs(500);
    }
    const DWORD started = tdx::TickCount();
    DWORD shown = started;
    LONG bar = 0;
    auto progress = [&](const std::string& text) {
        if (tdx::TickCount() - shown < 500) return;
        shown = tdx::TickCount();
        bar = std::min<LONG>(bar + 5, 90);
        Progress_SetPos(channel, bar, text.c_str());
    };
    const double seconds0 = double(started) / 1000.0;
    auto seconds = [&] { return double(tdx::TickCount()) / 1000.0 - seconds0; };
    const uint64_t programEnd = uint64_t(a.program) + a.programLen;
    const uint64_t parameterEnd = uint64_t(a.parameter) + a.parameterLen;
    auto inProgram = [&](uint32_t address) { return address >= a.program && address < programEnd; };
    auto inParameters = [&](uint32_t address) { return address >= a.parameter && address < parameterEnd; };
    for (Record& r : records) {
        bool wrote = false;
        for (size_t at = 0; !inProgram(r.address) && at < r.data.size();) {
            const uint32_t address = r.address + uint32_t(at);
            auto s = std::find_if(signals.begin(), signals.end(), [&](const Signal& g) {
                return address >= g.ram && uint64_t(address) < uint64_t(g.ram) + uint64_t(g.cnt) * g.size;
            });
            if (s == signals.end()) {
                if (o.parameterBelow.id && address < lowestParameter) show(o.parameterBelow);
                Drv_LogPrint("DownloadLoadMvlFile:: no signal holds the parameter at %08lX",
                             static_cast<unsigned long>(address));
                break;
            }
            if (s->kind == kOther) {
                ++at;
                continue;
            }
            const size_t width = RecordWidth(s->kind), moduleWidth = ModuleWidth(s->kind);
            if (r.data.size() - at < width) break;
            const uint32_t offset = address - s->ram;
            const size_t index = s->kind == kBits    ? offset >> 3
                                 : s->kind == kWords ? offset >> 1
                                 : s->kind == kTexts ? offset / 18
                                                     : offset >> 2;
            const uint32_t kindCount = counts[s->kind];
            const BYTE* e = r.data.data() + at;
            char text[200];
            if (index >= kindCount) {
                Drv_LogPrint("DownloadLoadMvlFile:: parameter %s%03d beyond the module's %u", s->name.c_str(),
                             int(index), unsigned(kindCount));
                at += width;
                continue;
            }
            switch (s->kind) {
            case kBits: {
                const size_t bit = offset & 7;
                shadow.pb[index * 8 + bit] = e[0];
                shadow.pbSent[index * 8 + bit] = true;
                snprintf(text, sizeof text, "%6.3fs PB%03d.%d=%s", seconds(), int(index), int(bit), e[0] ? "1" : "0");
                break;
            }
            case kWords:
                shadow.pw[index] = int16_t(reversed ? tdx::GetBe16(e) : tdx::GetLe16(e));
                shadow.pwSent[index] = true;
                snprintf(text, sizeof text, "%6.3fs PW%03d=%6d", seconds(), int(index), int(shadow.pw[index]));
                break;
            case kLongs:
                shadow.pl[index] = int32_t(reversed ? tdx::GetBe32(e) : tdx::GetLe32(e));
                shadow.plSent[index] = true;
                snprintf(text, sizeof text, "%6.3fs PL%03d=%8ld", seconds(), int(index), long(shadow.pl[index]));
                break;
            case kFloats: {
                const uint32_t bits = reversed ? tdx::GetBe32(e) : tdx::GetLe32(e);
                float v;
                memcpy(&v, &bits, 4);
                shadow.pf[index] = v;
                shadow.pfSent[index] = true;
                snprintf(text, sizeof text, "%6.3fs PF%03d=%8.2f", seconds(), int(index), double(v));
                break;
            }
            default:
                shadow.pt[index] =
                    std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 18));
                shadow.ptSent[index] = true;
                snprintf(text, sizeof text, "%6.3fs PT%03d=%s", seconds(), int(index), shadow.pt[index].c_str());
                break;
            }
            if (o.writeParameters && !module.Write(address - (type == 8 ? 0x10000 : 0), {e, moduleWidth}, 5))
                show(o.parameterWrite);
            progress(text);
            wrote = true;
            at += width;
        }
        if (o.terminalSegments) {
            // Every segment lies in the program or the parameter area (the simulator's type takes any).
            if (type != 5 && !inProgram(r.address) && !inParameters(r.address)) return fail(o.badAddress);
            continue;
        }
        if (!wrote) continue;
        // The record's place in the parameter flash.
        r.address = r.address - i4 + a.parameter;
        if (!inProgram(r.address) && !inParameters(r.address)) return fail(o.badAddress);
    }
    done();

    // Program code into the image; nothing is ever written outside it.
    const unsigned programBlock = a.program >> 16, parameterBlock = a.parameter >> 16;
    if (programBlock >= image.Blocks() || parameterBlock >= image.Blocks()) return fail(o.badProcessor);
    const uint64_t imageEnd = std::min<uint64_t>(image.Size(), kImageLimit);
    for (const Record& r : records) {
        const uint64_t end = uint64_t(r.address) + r.data.size();
        if (o.terminalSegments) {
            if (r.address >= kImageLimit) continue;
            if (end > imageEnd) {
                Drv_LogPrint("DownloadLoadMvlFile:: segment at %08lX runs past the image",
                             static_cast<unsigned long>(r.address));
                return 0;
            }
            memcpy(image.Data() + r.address, r.data.data(), r.data.size());
            continue;
        }
        if ((r.address >> 16) != programBlock) continue;
        if ((r.address & 0xFFFF) + r.data.size() > 0x10000) {
            Drv_LogPrint("DownloadLoadMvlFile:: record at %08lX runs past its block",
                         static_cast<unsigned long>(r.address));
            return 0;
        }
        memcpy(image.Block(programBlock) + (r.address & 0xFFFF), r.data.data(), r.data.size());
    }
    if (o.progressTitle) Progress_SetPos(channel, 100, nullptr);

    // Program header.
    std::string shortName;
    if (!f.registry) {
        shortName = "Registry";
    } else if (f.local || f.settings.project.size() > 8) {
        shortName = ShortName(f.local ? program : fs::path(f.base).replace_extension(".Mvl"));
        if (shortName.empty()) shortName = f.settings.project;
    } else {
        shortName = f.settings.project;
    }
    if (uint64_t(i6) < i0 || uint64_t(i6 - i0) + 26 > 0x10000) return fail(o.ramMismatch);
    if (o.refuseShortProgram && i1 < 42) return fail(o.ramMismatch);
    const std::tm now = DownloadLocalTime();
    BYTE* block = image.Block(programBlock);
    BYTE* header = block + (i6 - i0);
    memcpy(header, "Kov:", 4);
    memset(header + 4, 0, 8);
    memcpy(header + 4, shortName.data(), std::min<size_t>(shortName.size(), 8));
    const int year = now.tm_year + 1900;
    header[12] = BYTE(now.tm_mday);
    header[13] = BYTE(now.tm_mon + 1);
    header[14] = BYTE(year < 2000 ? year - 1900 : year - 2000);
    header[15] = BYTE(now.tm_hour);
    header[16] = BYTE(now.tm_min);
    header[17] = BYTE(now.tm_sec);
    tdx::PutLe32(header + 18, uint32_t(file.size()));
    const uint32_t programBytes = std::min<uint32_t>(i1, 0x10000);
    PutU32(header + 22, Att_Crc16(block, programBytes > 42 ? programBytes - 42 : 0), reversed);
    image.SetMarks(programBlock, 0, uint16_t(std::max<uint32_t>(programBytes, 1) - 1));

    // Save the parameters in the module: the save byte, cleared by the module, counts up the stamp.
    BYTE stampBytes[16] = {};
    SaveStamp before = SaveStampFromBytes(stampBytes, reversed), after = before;
    if (o.writeParameters) {
        module.UserwareBase();
        if (!module.Read(base + kStamp, stampBytes, 10, false)) show(o.parameterRead);
        before = after = SaveStampFromBytes(stampBytes, reversed);
        bool saved = false;
        for (BYTE t = 1; t <= 10 && !saved; ++t) {
            if (!module.Write(base + kSave, {&t, 1}, 5)) show(o.saveWrite);
            for (int poll = 0; poll < 5 && !saved; ++poll) {
                tdx::SleepMs(type == 8 ? 2000 : 500);
                BYTE save = 1;
                if (!module.Read(base + kSave, {&save, 1}, 10, false)) show(o.saveRead);
                if (!module.Read(base + kStamp, stampBytes, 10, false)) {
                    show(o.parameterRead);
                    continue;
                }
                after = SaveStampFromBytes(stampBytes, reversed);
                saved = save == 0 && after.count != before.count;
            }
        }
        if (!saved) show(o.notSaved);
        done();
    }

    // The program file in the project.
    if (!f.local) CopyOverRegularFile(program, fs::path(f.base).replace_extension(".mvl"));

    // The project's resource when the module's differs.
    if (o.loadResource && (!o.resourceFor || o.resourceFor(type))) {
        fs::path resource = f.local ? tdx::ResolveNoCase(program.parent_path() / "resource.res")
                                    : tdx::ResolveNoCase(f.folder / "Resource" / "Resource.res");
        const auto head = ReadWhole(resource);
        if (head.size() >= 16) {
            module.UserwareBase();
            BYTE stored[4];
            if (module.Read(a.resource + 12, stored, 10, false) && memcmp(stored, head.data() + 12, 4) != 0)
                o.loadResource(resource.c_str());
            done();
        }
    }

    // Parameter report.
    ParameterReport report;
    report.path = fs::path(f.base).replace_extension(".Par").string();
    report.shortName = shortName;
    report.day = now.tm_mday;
    report.month = now.tm_mon + 1;
    report.year = year;
    report.hour = now.tm_hour;
    report.minute = now.tm_min;
    report.second = now.tm_sec;
    report.fileSize = long(file.size());
    report.flash = a.parameter;
    report.ram = i4;
    report.size = i5;
    report.before = before;
    report.after = after;
    const std::string text = ParameterReportText(report, shadow);
    WriteWhole(report.path, {reinterpret_cast<const BYTE*>(text.data()), text.size()});

    // Closing record (kernel stamp) at the parameters' end, inside its block.
    BYTE* parameters = image.Block(parameterBlock);
    const uint32_t stampAt = i5 + (type == 8 ? 0x4000 : 0);
    if (uint64_t(stampAt) + 40 <= 0x10000) {
        BYTE* stamp = parameters + stampAt;
        PutU32(stamp, Att_Crc16(parameters + (type == 8 ? 0x4000 : 0), std::min<uint32_t>(i5, 0x10000 - 40)),
               type == 8);
        PutU32(stamp + 4, Att_Crc16(block, programBytes), type == 8);
        stamp[8] = 0;
        memcpy(stamp + 9, kSignature, sizeof kSignature);
        tdx::PutLe16(stamp + 33, sums.header);
        tdx::PutLe16(stamp + 35, sums.module);
        tdx::PutLe16(stamp + 37, sums.signal);
        stamp[39] = 1;
    }
    if (loaded) *loaded = {programBlock, parameterBlock};
    if (!o.hexCopy) {
        image.SetMarks(parameterBlock, 0, 0xFFFF);
        return 1;
    }
    const std::string bin = f.base.string() + ".BIN", hex = f.base.string() + ".HEX";
    {
        std::ofstream out(bin, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(block), type == 8 ? 0x8000 : 0x10000);
        if (type != 8) out.write(reinterpret_cast<const char*>(parameters), 0x10000);
        out.close();
        if (!out) show(o.infoWrite);
    }
    if (!Download_WriteHexFile(bin.c_str(), hex.c_str(), programBlock * 0x10000)) {
        const char* t = Drv_LocalString(10073, "Konnte HEX-Datei nicht konvertieren!");
        tdx::MessageBox(t, Description().caption, tdx::MB_OKCANCEL);
    }
    RemoveRegularFile(bin);
    return 1;
}

} // namespace drvx
