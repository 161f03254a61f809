#pragma once
// The device selection dialog without its window: the node number of a node
// text, the four fields of an IP address text, the history of eight map
// files and eight project folders in the library's settings file, and the
// chooser's patterns.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sel {

inline constexpr int kMaxNode = 999;
inline constexpr int kHistorySize = 8;
extern const char* const kSelectDeviceSection; // "Parameter für den SelectDevice Dialog"

// The node of a node text: the number after its first character as atoi reads
// it, saturated at 999 (and at the int range below); -1 for a text of at
// most one character.
int NodeFromText(std::string_view node);
// The number of the node edit's text, as the up-down control takes it: 0..999.
int NodeFromEdit(std::string_view text);

// The four fields of a dotted address; a part that is not a number 0..255
// leaves its field blank (nullopt).
std::array<std::optional<int>, 4> SplitIpAddress(std::string_view text);

// Whether a file name matches a chooser pattern ("*.M66", "*.*"), case ignored.
bool MatchesPattern(std::string_view fileName, std::string_view pattern);

struct DeviceHistory {
    std::array<std::string, kHistorySize> maps, projects;

    void Load(const std::string& settingsFile);
    // All sixteen keys; false when the file could not be written.
    bool Save(const std::string& settingsFile) const;
};

// The entries that the combo box offers: those that pass the test (an
// existing file or folder), in history order.
std::vector<std::string> ShownEntries(const std::array<std::string, kHistorySize>& history,
                                      const std::function<bool(const std::string&)>& exists);
// Take-over of a text into a history: nothing for an empty text or one the
// combo list already holds (case ignored); otherwise the text becomes entry 0
// and entry 7 drops out. True when the history changed.
bool TakeOver(std::array<std::string, kHistorySize>& history, const std::string& text,
              const std::vector<std::string>& shown);

} // namespace sel
