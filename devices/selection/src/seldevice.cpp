/*
 * Holds the data side of a device selection dialog without touching a widget: number and IP
 * parsing, wildcard matching and the history of map files and project paths. Text typed or stored
 * becomes a node number clamped to a range, or IP parts that may each be absent. The history is
 * two fixed arrays, newest entry first, read from and written to one section of a settings file.
 * ShownEntries filters such an array for display, and TakeOver needs that filtered list to decide
 * whether a new text goes to the front.
 */
#include "selection/seldevice.h"

#include "platform/paths.h"
#include "platform/profile.h"

#include <cctype>
#include <cstdio>

namespace sel {

// Load and Save both use this section, so a changed text would no longer find entries stored
// earlier.
const char* const kSelectDeviceSection = "Parameter für den SelectDevice Dialog";

namespace {

// atoi of a text, saturated at the int range.
long long SaturatedAtoi(std::string_view s) {
    size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    // Once v reaches 10^12 further digits are skipped, so v stays below 10^13 and long long cannot
    // overflow. The callers do the clamping to int.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        if (v < 1000000000000LL) v = v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

std::string Key(const char* format, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, i);
    return buf;
}

} // namespace

int NodeFromText(std::string_view node) {
    // The first character is dropped unread: "N12" gives 12, while an empty or one-character text
    // gives -1.
    if (node.size() <= 1) return -1;
    const long long v = SaturatedAtoi(node.substr(1));
    if (v > kMaxNode) return kMaxNode;
    return v < -2147483647LL ? -2147483647 : int(v);
}

int NodeFromEdit(std::string_view text) {
    // Text without leading digits counts as 0, and negative numbers are raised to 0.
    const long long v = SaturatedAtoi(text);
    return v < 0 ? 0 : (v > kMaxNode ? kMaxNode : int(v));
}

std::array<std::optional<int>, 4> SplitIpAddress(std::string_view text) {
    std::array<std::optional<int>, 4> out;
    for (size_t i = 0; i < 4; ++i) {
        // The fourth part takes the whole rest: in "1.2.3.4.5" it is "4.5", which fails the digit
        // test and stays empty.
        const size_t dot = i < 3 ? text.find('.') : std::string_view::npos;
        const std::string_view part = text.substr(0, dot);
        bool digits = !part.empty() && part.size() <= 3;
        for (char c : part) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) {
            const int v = std::stoi(std::string(part));
            if (v <= 255) out[i] = v;
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Glob with "*" and "?", case ignored.
    size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" swallows one more character and matching resumes behind
            // it. For "abcbd" against "a*bd" the star grows from nothing to "bc", then "bd" fits.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void DeviceHistory::Load(const std::string& settingsFile) {
    const tdx::ProfileFile f(settingsFile);
    for (int i = 0; i < kHistorySize; ++i) {
        maps[size_t(i)] = f.Read(kSelectDeviceSection, Key("Map File %d", i)).value_or("");
        projects[size_t(i)] = f.Read(kSelectDeviceSection, Key("Project Path %d", i)).value_or("");
    }
}

bool DeviceHistory::Save(const std::string& settingsFile) const {
    tdx::ProfileFile f(settingsFile);
    bool ok = true;
    for (int i = 0; i < kHistorySize; ++i) {
        // Write stands left of &&, so a failed entry does not stop the later ones from being
        // written.
        ok = f.Write(kSelectDeviceSection, Key("Map File %d", i), maps[size_t(i)]) && ok;
        ok = f.Write(kSelectDeviceSection, Key("Project Path %d", i), projects[size_t(i)]) && ok;
    }
    return ok;
}

std::vector<std::string> ShownEntries(const std::array<std::string, kHistorySize>& history,
                                      const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> out;
    for (const std::string& h : history)
        if (!h.empty() && exists(h)) out.push_back(h);
    return out;
}

bool TakeOver(std::array<std::string, kHistorySize>& history, const std::string& text,
              const std::vector<std::string>& shown) {
    if (text.empty()) return false;
    // Only the shown entries are compared, case ignored; a match leaves the order unchanged.
    for (const std::string& s : shown)
        if (tdx::EqualNoCase(s, text)) return false;
    // Shifting from the end keeps entries from being overwritten before they are copied; the
    // oldest drops out.
    for (size_t i = kHistorySize - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = text;
    return true;
}

} // namespace sel
