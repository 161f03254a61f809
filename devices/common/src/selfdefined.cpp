/*
 * Reads user-defined data points from datpkt.set files and warns when global ones share bytes with
 * self-defined ones. A section is a run of keys ADR.0, ADR.1 and so on, ended by "#" or the first
 * missing key. Each value becomes an entry that keeps its full line for the report. The global
 * section comes from the project folder or, when that has none, from its parent; the self-defined
 * one is not looked up in the parent.
 */
#include <devcommon/devlib.h>
#include <devcommon/selfdefined.h>

#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/profile.h>

#include <cstdio>

namespace devcommon {

const char* const kSectionSelfDefined = "Selbstdefinierte Datenpunkte";
const char* const kSectionGlobal = "Globale Selbstdefinierte Datenpunkte";

namespace {

constexpr long kSelfDefinedStart = 121856; // block 119

// "P1|Long|119|0|0|10" gives type Long, block 119, index 0, bit or length 0 and, for a global
// entry only, array count 10. A short line leaves the remaining fields at their defaults.
DatPktEntry ParseEntry(const std::string& value, bool global) {
    DatPktEntry e;
    e.Line = value;
    std::string_view rest(value);
    // Takes the next field; a missing bar makes the rest the last field.
    auto next = [&rest](bool& had) {
        size_t bar = rest.find('|');
        std::string_view f = rest.substr(0, bar);
        had = bar != std::string_view::npos;
        rest = had ? rest.substr(bar + 1) : std::string_view();
        return f;
    };
    bool had = true;
    next(had); // name
    if (!had) return e;
    e.Type = TrimRight(next(had));
    long* numbers[] = {&e.Block, &e.Index, &e.BitOrLength, &e.ArrayCount};
    int n = global ? 4 : 3;
    for (int i = 0; i < n && had; ++i) *numbers[i] = ReadDecimal(next(had));
    return e;
}

// Size in bytes, with a bit counted as a whole byte. 0 marks an unknown type word, which the
// overlap check leaves out.
int ElementSize(const std::string& type) {
    static const struct {
        const char* t;
        int size;
    } sizes[] = {{"Byte", 1}, {"Bit", 1},        {"Wort", 2},  {"Short", 2}, {"Doppelwort", 4},
                 {"Long", 4}, {"Gleitkomma", 4}, {"Float", 4}, {"Datum", 4}, {"Date", 4},
                 {"Zeit", 4}, {"Time", 4},       {"Text", 20}};
    for (const auto& s : sizes)
        if (type == s.t) return s.size;
    return 0;
}

// "/a/b/" leads to "/a", "/b" to "/" and a bare "b" to "."; trailing slashes go first, or the
// folder would count as its own parent.
std::string ParentFile(const std::string& projectPath) {
    std::string p = tdx::NormaliseWindowsPath(projectPath);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    return FileInFolder(parent, "datpkt.set");
}

bool HasGlobalEntries(const tdx::ProfileSnapshot& file) {
    // "#" stands for a missing key as well as for the end mark, so either counts as an empty
    // section.
    return file.Read(kSectionGlobal, "ADR.0").value_or("#") != "#";
}

} // namespace

std::vector<DatPktEntry> ReadDatPktSection(const std::string& file, const char* section) {
    std::vector<DatPktEntry> out;
    if (file.empty()) return out;
    bool global = std::string_view(section) == kSectionGlobal;
    for (int i = 0;; ++i) {
        std::string key = "ADR." + std::to_string(i);
        std::string value = ProfileString(file, section, key.c_str(), "#");
        if (value == "#") break;
        out.push_back(ParseEntry(value, global));
    }
    return out;
}

std::string SelfDefinedDataPointFile(const std::string& projectPath) {
    if (projectPath.empty()) return FileInFolder(InstallPath(), "device\\datpkt.set");
    return FileInFolder(projectPath, "datpkt.set");
}

std::string OverlapReport(const std::string& projectPath) {
    std::string globalFile = DevLib_FindGlobalDataPointFile(projectPath);
    std::string selfFile = SelfDefinedDataPointFile(projectPath);
    std::string report;
    int lines = 0;
    for (const DatPktEntry& g : ReadDatPktSection(globalFile, kSectionGlobal)) {
        int size = ElementSize(g.Type);
        if (size == 0) continue;
        // Byte addresses: a block has 1024 bytes and an index step 4. Ten Long values from block
        // 119, index 0 cover 121856 to 121895, so a self-defined Long at index 9 overlaps and one
        // at index 10 does not.
        long begin = g.Block * 1024 + g.Index * 4;
        long end = begin + g.ArrayCount * size - 1;
        if (end < kSelfDefinedStart) continue;
        bool first = true;
        for (const DatPktEntry& s : ReadDatPktSection(selfFile, kSectionSelfDefined)) {
            int ssize = ElementSize(s.Type);
            if (ssize == 0) continue;
            long sBegin = s.Block * 1024 + s.Index * 4;
            // Self-defined entries carry no array count and cover one element.
            long sEnd = sBegin + ssize - 1;
            if (sEnd < begin || sBegin > end) continue;
            // Tested before a heading is added, so a heading with its first entry can bring the
            // report to 21 lines before the dots.
            if (lines >= 20) {
                report += "...";
                return report;
            }
            if (first) {
                report += g.Line + "\n";
                ++lines;
                first = false;
            }
            report += "\t " + s.Line + "\n";
            ++lines;
        }
    }
    return report;
}

} // namespace devcommon

tdx::ProfileSnapshot DevLib_ReadGlobalDataPointFile(const std::string& projectPath) {
    if (projectPath.empty())
        return tdx::ProfileSnapshot(devcommon::FileInFolder(devcommon::InstallPath(), "device\\datpkt.set"));
    tdx::ProfileSnapshot a(devcommon::FileInFolder(projectPath, "datpkt.set"));
    if (devcommon::HasGlobalEntries(a)) return a;
    tdx::ProfileSnapshot b(devcommon::ParentFile(projectPath));
    // With no global entries in either place the project's own file is returned, so the path stays
    // in the project folder.
    return devcommon::HasGlobalEntries(b) ? std::move(b) : std::move(a);
}

std::string DevLib_FindGlobalDataPointFile(const std::string& projectPath) {
    return DevLib_ReadGlobalDataPointFile(projectPath).Path();
}

BOOL DevLib_CheckSelfDefinedDataPoints(const std::string& projectPath) {
    std::string report = devcommon::OverlapReport(projectPath);
    if (report.empty()) return TRUE;
    std::string text =
        devcommon::LangText(10065,
                            "Es überschneiden sich Datenpunkten aus dem Merker und Selbstdefinierten Bereich!\n"
                            "Merker dürfen im Bereich 81-126 liegen, Selbstdefinierte Datenpunkte im Bereich 119-126.\n"
                            "Aus Sicherheitsgründen sollten Sie nicht Bereiche doppelt verwenden!\n"
                            "Entfernen Sie doppelte Bereiche.\n\nFolgende Bereiche wurden als doppelt erkannt:\n\n%s");
    // Inserted as plain text, since printf would read a percent sign in an entry's name as a
    // format if the report were part of it. A translation without %s shows the box without the
    // list.
    size_t pos = text.find("%s");
    if (pos != std::string::npos) text.replace(pos, 2, report);
    tdx::MessageBox(text, "Wrex_QZ1", tdx::MB_ICONWARNING | tdx::MB_TOPMOST);
    return FALSE;
}
