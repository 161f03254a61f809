#pragma once
// The source files of a project's devices, found from a file in one device's
// folder, with the search ticks kept per device folder in its ".DV$" file.
#include <optional>
#include <string>
#include <vector>

namespace sel {

inline constexpr const char* kProjectChecksSection = "Welche Dateien sollen nach Sondertelegrammen Durchsucht werden ?";

// The parts of a file path in a device folder of a project, for example
// /p/Anlage/DEV02/x.c: device folder DEV02 (number 2), parent /p/Anlage/,
// project Anlage in /p/, project file /p/Anlage.prj, settings /p/Anlage/DEV02/x.DV$.
struct ProjectPaths {
    std::string deviceFolderName;
    std::string parentPath;
    std::string projectName;
    std::string projectParent;
    std::string projectFile;
    std::string settingsFile;
    int deviceNumber = 0;
};

// nullopt when the path has no device folder or no project folder above it.
std::optional<ProjectPaths> AnalyseProjectPath(const std::string& file);

struct ProjectFileEntry {
    std::string path;
    int check = 0;
};

enum class FillResult {
    Appended, // the project's files were appended
    Emptied,  // neither the path nor the fallback exists: the list is to be emptied
    Unchanged // no project found: the list stays
};

// Appends the files of every device of the project, each with its tick from
// the settings file (default 1 for the given device's files, 0 for others).
FillResult FillProjectFiles(const std::string& file, const std::string& fallback,
                            std::vector<ProjectFileEntry>& entries, ProjectPaths* paths = nullptr);

// A path the settings file cannot hold as a key: a line break, "=", or a
// leading "[" or ";".
bool IsStorableKey(const std::string& path);

// Writes the tick of every entry into the settings file; paths that cannot be
// keys are not stored but returned in `refused`. False when the file could not be written.
bool SaveProjectChecks(const std::string& settingsFile, const std::vector<ProjectFileEntry>& entries,
                       std::vector<std::string>& refused);

} // namespace sel
