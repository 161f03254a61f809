/*
 * Looks up one field in a bar-separated text table. The whole file is read and decoded, then
 * walked line by line: first to the section's heading, then to the first row that starts with the
 * key and has the field. An unreadable file and an absent row both give an empty result.
 */
#include <platform/table_file.h>

#include <platform/file_util.h>
#include <platform/paths.h>

namespace tdx {
namespace {

std::optional<long> LeadingNumber(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    long value = 0;
    // Once the value reaches 100000000000, further digits are passed over but not added, so it
    // stays below 10^12 and cannot overflow a 64-bit long.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        if (value < 100000000000L) value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

// The field-th bar's position, counted from the second character on (the first belongs to the key).
std::optional<size_t> BarPosition(std::string_view line, int field) {
    int bars = 0;
    for (size_t k = 1; k < line.size(); ++k)
        if (line[k] == '|' && ++bars == field) return k;
    return std::nullopt;
}

} // namespace

std::optional<std::string> ReadTableField(const std::filesystem::path& file, std::string_view section, long key,
                                          int field, TableScan scan) {
    if (field < 0) return std::nullopt;
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) return std::nullopt;
    const std::string text = DecodeFileBytes(file, bytes);
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!inSection) {
            // The heading matches by its beginning, whatever its case.
            inSection = line.size() >= section.size() && EqualNoCase(line.substr(0, section.size()), section);
            continue;
        }
        if (scan.stopAtNextSection && !line.empty() && line[0] == '[') return std::nullopt;
        size_t start = 0;
        if (field > 0) {
            // For "7|red|blue" and field 2 the bar is at 5, so the value starts at 6 and is
            // "blue". A row with too few bars is skipped even if its key matches.
            auto bar = BarPosition(line, field);
            if (!bar) continue;
            start = *bar + 1;
        }
        if (LeadingNumber(line) != key) continue;
        std::string_view value = line.substr(start);
        return std::string(value.substr(0, value.find('|')));
    }
    return std::nullopt;
}

} // namespace tdx
