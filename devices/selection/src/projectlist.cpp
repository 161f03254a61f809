/*
 * Derives the project and device folders from the path of a file, lists the sources of the
 * project's devices with a check mark for each, and stores the marks. FillProjectFiles runs
 * AnalyseProjectPath first and reads the marks from the settings file it names, in the same
 * section that SaveProjectChecks writes.
 */
#include "selection/projectlist.h"

#include "platform/profile.h"
#include "devcommon/project.h"

#include <cstdlib>
#include <filesystem>

namespace sel {

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The last component of a folder that ends with "/": its start and length;
// nullopt when no "/" lies before it or it is empty.
std::optional<std::pair<size_t, size_t>> LastComponent(const std::string& folder) {
    if (folder.size() < 2 || folder.back() != '/') return std::nullopt;
    const size_t slash = folder.rfind('/', folder.size() - 2);
    if (slash == std::string::npos) return std::nullopt;
    // For "/a/b/" the slash is at 2, so the length is 5 - 2 - 2 = 1.
    const size_t length = folder.size() - 2 - slash;
    if (length == 0) return std::nullopt;
    return std::make_pair(slash + 1, length);
}

} // namespace

std::optional<ProjectPaths> AnalyseProjectPath(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string folder = file.substr(0, slash + 1);
    std::string name = file.substr(slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);

    // "/w/Plant/Dev07/main.x" gives device folder "Dev07", device number 7, project file
    // "/w/Plant.prj" beside the project folder, and settings file "/w/Plant/Dev07/main.DV$".
    ProjectPaths p;
    const auto device = LastComponent(folder);
    if (!device) return std::nullopt;
    p.deviceFolderName = folder.substr(device->first, device->second);
    p.parentPath = folder.substr(0, device->first);
    const auto project = LastComponent(p.parentPath);
    if (!project) return std::nullopt;
    p.projectName = p.parentPath.substr(project->first, project->second);
    p.projectParent = p.parentPath.substr(0, project->first);
    p.projectFile = p.projectParent + p.projectName + ".prj";
    const std::string& d = p.deviceFolderName;
    p.deviceNumber = std::atoi(d.substr(d.size() >= 2 ? d.size() - 2 : 0).c_str());
    p.settingsFile = folder + name + ".DV$";
    return p;
}

FillResult FillProjectFiles(const std::string& file, const std::string& fallback,
                            std::vector<ProjectFileEntry>& entries, ProjectPaths* paths) {
    const std::string& given = Exists(file) ? file : fallback;
    // entries is left untouched by both early returns; the caller tells the cases apart by the
    // result.
    if (!Exists(given)) return FillResult::Emptied;
    const auto p = AnalyseProjectPath(given);
    if (!p || !Exists(p->projectFile)) return FillResult::Unchanged;
    if (paths) *paths = *p;

    int numbers[64];
    devcommon::Project_ReadDeviceNumbers(p->projectFile, numbers);
    const tdx::ProfileFile settings(p->settingsFile);
    // The device numbers end at the first negative entry or after 64.
    for (int i = 0; i < 64 && numbers[i] >= 0; ++i) {
        std::vector<std::string> files;
        devcommon::Project_ReadDeviceSources(p->projectFile, numbers[i], files);
        for (auto& f : files) {
            const auto stored = settings.Read(kProjectChecksSection, f);
            // A stored mark wins; without one, the files of the given file's own device start
            // checked.
            const int check = stored ? std::atoi(stored->c_str()) : (numbers[i] == p->deviceNumber ? 1 : 0);
            entries.push_back({std::move(f), check});
        }
    }
    return FillResult::Appended;
}

// These characters would make the line read back as a section, a comment, or a key cut at the "=".
bool IsStorableKey(const std::string& path) {
    if (path.empty() || path.front() == '[' || path.front() == ';') return false;
    return path.find_first_of("\r\n=") == std::string::npos;
}

bool SaveProjectChecks(const std::string& settingsFile, const std::vector<ProjectFileEntry>& entries,
                       std::vector<std::string>& refused) {
    tdx::ProfileFile settings(settingsFile);
    bool ok = true;
    for (const auto& e : entries) {
        if (!IsStorableKey(e.path)) {
            refused.push_back(e.path);
            continue;
        }
        // Write stands before ok, so a failed entry does not stop the later ones from being
        // written. Refused paths go to the list and leave the result unchanged.
        ok = settings.Write(kProjectChecksSection, e.path, e.check == 1 ? "1" : "0") && ok;
    }
    return ok;
}

} // namespace sel
