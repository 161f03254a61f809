// The graphical program's image load: the program checked against its
// attribute file and the module, its parameters written into the module's
// parameter RAM and saved there, the program code and its header in the
// slot's download image, the project's resource, the parameter report and
// a HEX copy of what goes to the module.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/paths.h>

#include "driverx/att_check.h"
#include "driverx/download.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/files/att_file.h"
#include "driverx/files/hex_record.h"
#include "driverx/files/mvl_file.h"
#include "driverx/offline.h"
#include "driverx/progress.h"

namespace fs = std::filesystem;
using namespace drvx::files;

namespace {

// Offsets of the userware information from the userware base.
constexpr DWORD kInfo = 130, kParameterRam = 146, kCommand = 576, kSave = 593, kCounts = 1030, kStamp = 1084;
constexpr size_t kMaxProgramFile = 0x1FFFF;
constexpr const char kSignature[24] = "Scrivora Kernel Stamp 1"; // 23 characters and a NUL

struct Areas {
    uint32_t resource = 0, program = 0, programLen = 0, parameter = 0, parameterLen = 0;
    bool reversed = false;
};

bool DefaultAreas(BYTE type, Areas& a) {
    switch (type) {
    case 0:
    case 3:
    case 4:
    case 8: a = {0x10000, 0x10000, 0x4000, 0x14000, 0x4000, true}; return true;
    case 1:
    case 5: a = {0x40000, 0x60000, 0x10000, 0x70000, 0x10000, false}; return true;
    case 2:
    case 13: a = {0xA0000, 0xE0000, 0x10000, 0xF0000, 0x10000, false}; return true;
    default: return false;
    }
}

bool Old(BYTE type) { return type == 0 || type == 3 || type == 4; }

enum Kind { kBits, kWords, kLongs, kFloats, kTexts, kOther };
struct Signal {
    std::string name;
    uint32_t ram = 0, cnt = 0, size = 0;
    Kind kind = kOther;
};
Kind KindOf(const std::string& name) {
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

std::vector<BYTE> ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

BOOL Download_ReadUserwareInfo(S_DRIVERSLOT* ctx, BYTE* buffer, BOOL reversed) {
    auto module = drvx::Layer7Memory(ctx, ctx->SlotName, ctx->NodeName);
    const DWORD base = module->UserwareBase();
    if (base == 0) {
        drvx::DownloadMessage(10011,
                              "DownloadLoadMvlFile:: Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu "
                              "einschalten und Userware laden");
        return 0;
    }
    BYTE raw[kUserwareInfoSize];
    const bool read = module->Read(base + kInfo, raw, 10, true);
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    if (!read) return 0;
    const auto bytes = UserwareInfoBytes(UserwareInfoFromBytes(raw, reversed != 0));
    memcpy(buffer, bytes.data(), bytes.size());
    return 1;
}

BOOL DownloadLoadMvlFile(S_DRIVERSLOT* ctx, const char* programPath) {
    S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image || !programPath) return 0;
    auto fail = [](int id, const char* text) {
        drvx::DownloadMessage(id, text);
        return BOOL(0);
    };
    const BYTE type = ctx->ProcessorType;
    Areas a;
    if (!DefaultAreas(type, a)) return fail(10193, "Unzulässiger Prozessor");
    const bool reversed = a.reversed;
    const fs::path program = programPath;

    // Local mode: the attribute file lies beside a program outside the TEMP folder.
    LoadFiles f;
    fs::path beside = program;
    beside.replace_extension(".ATT");
    std::error_code ec;
    f.local = !InTempFolder(programPath) && fs::is_regular_file(beside, ec);
    f.settings = drvx::offline::ReadProjectSettings();
    f.registry = f.settings.found;
    if (f.local) {
        f.base = fs::path(program).replace_extension();
        f.att = beside;
    } else if (f.registry) {
        drvx::AttProjectFiles p;
        drvx::AttProjectOf(p);
        f.folder = f.settings.projectPath / f.settings.currentDevice;
        f.att = p.att;
        f.base = fs::path(p.att).replace_extension();
    }
    if (!f.base.empty()) {
        f.lst = fs::path(f.base).replace_extension(".LST");
        f.dli = fs::path(f.base).replace_extension(".DLI");
    }

    // The project's attribute file against the module's checksums.
    AttChecksums sums;
    if ((f.local || f.registry) &&
        Att_DumpFile(&sums.header, &sums.module, &sums.signal, "", f.att.c_str(), f.lst.c_str())) {
        ctx->UserwareBase = 0;
        if (Att_CopyStoredFile(ctx, reversed, type, sums.header, sums.module, sums.signal, nullptr, nullptr) != 1)
            return fail(10029, "Es muß vor dem Download die Attributdatei neu gelesen werden");
    }

    const RangeKey keys[] = {{"RESSOURCE_CODE_BEGIN", &a.resource},
                             {"SCRIVORA_MVL_CODE_BEGIN", &a.program},
                             {"SCRIVORA_MVL_CODE_LEN", &a.programLen},
                             {"SCRIVORAPARA_CODE_BEGIN", &a.parameter},
                             {"SCRIVORAPARA_CODE_LEN", &a.parameterLen}};
    if (tdx::UsableInstallRoot()) drvx::ReadRangeHeader(type, keys);

    auto module = drvx::Layer7Memory(ctx, ctx->SlotName, ctx->NodeName);
    auto readU32 = [&](DWORD address, uint32_t& value) {
        BYTE b[4];
        if (!module->Read(address, b, 10, true)) return false;
        value = reversed ? tdx::GetBe32(b) : tdx::GetLe32(b);
        return true;
    };
    if (Old(type)) {
        const DWORD base = module->UserwareBase();
        if (!base || !readU32(base + kInfo, a.program) || !readU32(base + kInfo + 4, a.programLen) ||
            !readU32(base + kParameterRam, a.parameter) || !readU32(base + kParameterRam + 4, a.parameterLen))
            return fail(10139, "Konnte die Parameter RAM nicht ermitteln");
    }
    if (!f.local && !f.registry) return fail(10192, "Download ohne gültige Registry Einträge nicht möglich!");

    // Download information: the module's block as read the first time (a short file counts as missing).
    UserwareInfo info{};
    {
        const auto dli = ReadWhole(f.dli);
        if (dli.size() >= kUserwareInfoSize) {
            info = UserwareInfoFromBytes(dli, false);
        } else {
            drvx::RemoveRegularFile(f.dli);
            std::ofstream probe(f.dli, std::ios::binary | std::ios::app);
            if (!probe) return fail(10179, "Download Info konnte nicht geschrieben werden!");
            probe.close();
            BYTE raw[kUserwareInfoSize];
            if (!Download_ReadUserwareInfo(ctx, raw, reversed)) return 0;
            info = UserwareInfoFromBytes(raw, false);
            if (!WriteWhole(f.dli, raw))
                drvx::DownloadMessage(10149, "Download Info Datei konnte nicht geschrieben werden!");
        }
    }
    const uint32_t i0 = info[0], i1 = info[1], i4 = info[4], i5 = info[5], i6 = info[6];

    // Attribute file: header and the first 12 signals.
    std::vector<uint8_t> attBytes;
    AttFile att;
    if (!ReadAttBytes(f.att, attBytes) || !ParseAttFile(attBytes, att))
        return fail(10165, "Download ohne gültige Attributdatei nicht möglich!");
    std::vector<Signal> signals;
    for (const auto& s : att.signals) {
        if (signals.size() == 12) break;
        const std::string name = s.name.substr(0, 6);
        signals.push_back({name, s.ram, s.cnt, s.size, KindOf(name)});
    }
    if (att.header.mvl != i0 || att.header.comment != i6)
        return fail(10178, "Download MvlRam stimmt mit Attributdatei nicht überein");

    // The program file.
    if (!fs::is_regular_file(program, ec)) return 0;
    const auto size = fs::file_size(program, ec);
    Drv_LogPrint("DownloadLoadMvlFile:: '%s' Size: %d", programPath, int(size));
    if (ec || size > kMaxProgramFile)
        return fail(10210, "Größere MVL-Dateien als 128kByte können momentan nicht geladen werden!");
    const std::vector<BYTE> file = ReadWhole(program);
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

    // The module: identified anew, the runtime told to take parameters.
    ctx->UserwareBase = 0;
    if (!L7_Drv_GetModulInformation(ctx, ctx->SlotName, ctx->NodeName)) {
        Drv_LogPrint("ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden");
        return fail(10231, "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden");
    }
    const DWORD base = module->UserwareBase();
    if (!base) return fail(10010, "Konnte die Userware Basisadresse nicht ermitteln");
    uint32_t parameterRam = 0;
    if (!readU32(base + kParameterRam, parameterRam)) return fail(10139, "Konnte die Parameter RAM nicht ermitteln");
    for (int i = 0; i < 10; ++i) {
        const BYTE four = 4;
        if (!module->Write(base + kCommand, {&four, 1}, 10))
            drvx::DownloadMessage(10101, "Konnte Parameter nicht ins Zielsystem schreiben !");
        BYTE back = 0;
        if (!module->Read(base + kCommand, {&back, 1}, 10, true))
            return fail(10139, "Konnte die Parameter RAM nicht ermitteln");
        if (back == 4) break;
    }
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);

    auto b = std::find_if(signals.begin(), signals.end(), [](const Signal& s) { return s.kind == kBits; });
    if (b == signals.end() || b->ram != parameterRam)
        return fail(10138, "Adresse der Parameter in der Attributedatei stimmt nicht mit Zielsystem überein.");

    // Counts of the five kinds; no kind holds more elements than the 64 KB parameter area.
    BYTE countBytes[20];
    module->UserwareBase();
    if (!module->Read(base + kCounts, countBytes, 10, true))
        return fail(10139, "Konnte die Parameter RAM nicht ermitteln");
    uint32_t counts[5];
    for (int k = 0; k < 5; ++k) {
        counts[k] = reversed ? tdx::GetBe32(countBytes + 4 * k) : tdx::GetLe32(countBytes + 4 * k);
        if (counts[k] > 0x10000) return fail(10139, "Konnte die Parameter RAM nicht ermitteln");
    }
    ParameterShadow shadow;
    shadow.Resize(counts[0], counts[1], counts[2], counts[3], counts[4]);

    // Parameters into the module's RAM.
    const LONG channel = ctx->Channel;
    Progress_Start(channel, nullptr, nullptr, drvx::AttProgressTitle({}).c_str(), "Schreibe Scrivora Parameter",
                   "PROGRESS_AVI");
    struct Close {
        LONG channel;
        ~Close() { Progress_SetPos(channel, 100, nullptr); }
    } close{channel};
    tdx::SleepMs(500);
    const DWORD started = tdx::TickCount();
    DWORD shown = started;
    LONG bar = 0;
    auto show = [&](const std::string& text) {
        if (tdx::TickCount() - shown < 500) return;
        shown = tdx::TickCount();
        bar = std::min<LONG>(bar + 5, 90);
        Progress_SetPos(channel, bar, text.c_str());
    };
    const double seconds0 = double(started) / 1000.0;
    auto seconds = [&] { return double(tdx::TickCount()) / 1000.0 - seconds0; };
    const uint64_t programEnd = uint64_t(a.program) + a.programLen;
    const uint64_t parameterEnd = uint64_t(a.parameter) + a.parameterLen;
    for (Record& r : records) {
        if (r.address >= a.program && r.address < programEnd) continue;
        bool wrote = false;
        for (size_t at = 0; at < r.data.size();) {
            const uint32_t address = r.address + uint32_t(at);
            auto s = std::find_if(signals.begin(), signals.end(), [&](const Signal& g) {
                return address >= g.ram && uint64_t(address) < uint64_t(g.ram) + uint64_t(g.cnt) * g.size;
            });
            if (s == signals.end()) {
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
            if (!module->Write(address - (type == 8 ? 0x10000 : 0), {e, moduleWidth}, 5))
                drvx::DownloadMessage(10101, "Konnte Parameter nicht ins Zielsystem schreiben !");
            show(text);
            wrote = true;
            at += width;
        }
        if (!wrote) continue;
        // The record's place in the parameter flash.
        r.address = r.address - i4 + a.parameter;
        const bool inProgram = r.address >= a.program && r.address < programEnd;
        const bool inParameters = r.address >= a.parameter && r.address < parameterEnd;
        if (!inProgram && !inParameters) return fail(10191, "Unzulässige Adresse in der MVL-Datei");
    }
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);

    // Program code into its image block; a record never runs past its block.
    const unsigned programBlock = a.program >> 16, parameterBlock = a.parameter >> 16;
    if (programBlock >= image->Blocks() || parameterBlock >= image->Blocks())
        return fail(10193, "Unzulässiger Prozessor");
    for (const Record& r : records) {
        if ((r.address >> 16) != programBlock) continue;
        if ((r.address & 0xFFFF) + r.data.size() > 0x10000) {
            Drv_LogPrint("DownloadLoadMvlFile:: record at %08lX runs past its block",
                         static_cast<unsigned long>(r.address));
            return 0;
        }
        memcpy(image->Block(programBlock) + (r.address & 0xFFFF), r.data.data(), r.data.size());
    }
    Progress_SetPos(channel, 100, nullptr);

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
    if (uint64_t(i6) < i0 || uint64_t(i6 - i0) + 26 > 0x10000)
        return fail(10178, "Download MvlRam stimmt mit Attributdatei nicht überein");
    const std::tm now = drvx::DownloadLocalTime();
    BYTE* block = image->Block(programBlock);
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
    image->SetMarks(programBlock, 0, uint16_t(std::max<uint32_t>(programBytes, 1) - 1));

    // Save the parameters in the module: the save byte, cleared by the module, counts up the stamp.
    BYTE stampBytes[16] = {};
    module->UserwareBase();
    if (!module->Read(base + kStamp, stampBytes, 10, false))
        drvx::DownloadMessage(10164, "Konnte Parameter vom Zielsystem nicht lesen !");
    const SaveStamp before = SaveStampFromBytes(stampBytes, reversed);
    SaveStamp after = before;
    bool saved = false;
    for (BYTE t = 1; t <= 10 && !saved; ++t) {
        if (!module->Write(base + kSave, {&t, 1}, 5))
            drvx::DownloadMessage(10230, "Konnte Save - Parameter nicht ins Zielsystem schreiben !");
        for (int poll = 0; poll < 5 && !saved; ++poll) {
            tdx::SleepMs(type == 8 ? 2000 : 500);
            BYTE save = 1;
            if (!module->Read(base + kSave, {&save, 1}, 10, false))
                drvx::DownloadMessage(10009, "Konnte Save - Parameter vom Zielsystem nicht lesen !");
            if (!module->Read(base + kStamp, stampBytes, 10, false)) {
                drvx::DownloadMessage(10164, "Konnte Parameter vom Zielsystem nicht lesen !");
                continue;
            }
            after = SaveStampFromBytes(stampBytes, reversed);
            saved = save == 0 && after.count != before.count;
        }
    }
    if (!saved)
        drvx::DownloadMessage(10120,
                              "Es konnten die Parameter im Zielsystem nicht gespeichert werden\nBitte "
                              "überprüfen ob sich das Modul eventuell in der Service-Stellung befindet\n"
                              "Wiederholen Sie den Download Vorgang bei laufender Userware");
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);

    // The program file in the project.
    if (!f.local) drvx::CopyOverRegularFile(program, fs::path(f.base).replace_extension(".mvl"));

    // The project's resource when the module's differs.
    if (!Old(type) && type != 8) {
        fs::path resource = f.local ? tdx::ResolveNoCase(program.parent_path() / "resource.res")
                                    : tdx::ResolveNoCase(f.folder / "Resource" / "Resource.res");
        const auto head = ReadWhole(resource);
        if (head.size() >= 16) {
            module->UserwareBase();
            BYTE stored[4];
            if (module->Read(a.resource + 12, stored, 10, false) && memcmp(stored, head.data() + 12, 4) != 0)
                DownloadLoadBinFile(ctx, resource.c_str());
            L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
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

    // Kernel stamp and the HEX copy of both blocks.
    BYTE* parameters = image->Block(parameterBlock);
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
    const std::string bin = f.base.string() + ".BIN", hex = f.base.string() + ".HEX";
    {
        std::ofstream out(bin, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(block), type == 8 ? 0x8000 : 0x10000);
        if (type != 8) out.write(reinterpret_cast<const char*>(parameters), 0x10000);
        out.close();
        if (!out) drvx::DownloadMessage(10149, "Download Info Datei konnte nicht geschrieben werden!");
    }
    if (!Download_WriteHexFile(bin.c_str(), hex.c_str(), programBlock * 0x10000)) {
        const char* t = Drv_LocalString(10073, "Konnte HEX-Datei nicht konvertieren!");
        tdx::MessageBox(t, drvx::Description().caption, tdx::MB_OKCANCEL);
    }
    drvx::RemoveRegularFile(bin);
    return 1;
}
