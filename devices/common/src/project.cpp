/*
 * Reads the device list and the C sources of a project out of the MODUL_DEFINITION section of its
 * project file. The section reader returns raw lines, and the two other functions trim and
 * upper-case them before they search, so case and padding do not matter. Nothing is cached: each
 * call reads the file again, and a missing file gives an empty result.
 */
#include <devcommon/devlib.h>
#include <devcommon/project.h>

#include <platform/file_util.h>
#include <platform/paths.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace devcommon {
namespace {

std::string UpperTrim(const std::string& s) {
    std::string t = TrimBoth(s);
    for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

} // namespace

std::vector<std::string> Project_ReadSectionLines(const std::string& file, const std::string& section) {
    std::vector<std::string> lines;
    std::string bytes;
    const fs::path path(LocalPath(file));
    if (file.empty() || !tdx::ReadWholeFile(path, bytes)) return lines;
    std::string text = tdx::DecodeFileBytes(path, bytes);
    size_t at = text.find(section);
    if (at == std::string::npos) return lines;
    size_t start = at + section.size() + 2; // behind "]" and one line-end character
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) break; // a last line without a line feed is not taken
        std::string line = text.substr(start, lf - start);
        // Blank lines inside the section are kept; only a "[" in the first column ends it.
        if (!line.empty() && line[0] == '[') break;
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

// The array is closed by -1, also when the file is missing. At most 63 numbers are stored, so that
// the end mark still fits into the 64 places.
int Project_ReadDeviceNumbers(const std::string& projectFile, int numbers[64]) {
    numbers[0] = -1;
    if (!DevLib_FileExists(projectFile)) return 0;
    int count = 0;
    for (const std::string& raw : Project_ReadSectionLines(projectFile, "MODUL_DEFINITION")) {
        if (count >= 63) break;
        std::string line = UpperTrim(raw);
        if (line.find("DEV") == std::string::npos || line.find('|') == std::string::npos) continue;
        // "DEV05|Motor" gives 5 from the two characters behind "DEV"; a line shorter than five
        // characters gives 0.
        numbers[count++] = line.size() >= 5 ? std::atoi(line.substr(3, 2).c_str()) : 0;
    }
    numbers[count] = -1;
    return count;
}

void Project_ReadDeviceSources(const std::string& projectFile, int device, std::vector<std::string>& files) {
    files.clear();
    if (!DevLib_FileExists(projectFile)) return;
    std::vector<std::string> lines = Project_ReadSectionLines(projectFile, "MODUL_DEFINITION");
    char tag[16];
    std::snprintf(tag, sizeof tag, "DEV%02d|", device);
    size_t i = 0;
    while (i < lines.size() && UpperTrim(lines[i]).find(tag) == std::string::npos) ++i;
    // Covers both a device that is not listed and a heading on the last line, which has no sources
    // behind it.
    if (i + 1 >= lines.size()) return;
    // The device's folder: the project file's name without its extension.
    fs::path prj(LocalPath(projectFile));
    std::string folder = (prj.parent_path() / prj.stem()).string();
    std::snprintf(tag, sizeof tag, "DEV%02d", device);
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A bar marks the next device's heading. A blank line ends the list too, as it holds no
        // ".C".
        if (line.find('|') != std::string::npos || UpperTrim(line).find(".C") == std::string::npos) break;
        // A source name is a plain file name of the device folder.
        std::string name = TrimBoth(line);
        std::string source = FileInFolder(folder, std::string(tag) + "\\" + name);
        if (source.empty()) continue;
        // A name the system cannot look up (too long, ...) is no file of the project.
        std::error_code ec;
        if (fs::exists(source, ec)) files.push_back(source);
        std::string upper = UpperTrim(name);
        // Upper-casing keeps the length, so the position found in it also cuts the original
        // spelling: "motor.c" gives "motor.H". The header is looked up even when the source does
        // not exist.
        std::string header = FileInFolder(folder, std::string(tag) + "\\" + name.substr(0, upper.find(".C")) + ".H");
        if (!header.empty() && fs::exists(header, ec)) files.push_back(header);
    }
}

} // namespace devcommon
