#pragma once
// Bar-separated tables in bracketed sections ("[PROCESSOR]" then "13|ABC|DEF|" lines),
// as in the programming environment's hardware table.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tdx {

struct TableScan {
    // Whether a line beginning with '[' ends the section; when false the search runs on to the end.
    bool stopAtNextSection = true;
};

// Field `field` of the first line after the section header (matched without regard to case over
// the header's length) whose leading decimal number is `key`: the text behind the field-th bar up
// to the next bar, without the line end. Field 0 is the line itself up to its first bar. Lines with
// fewer bars, or without a leading number, are skipped. The file's text is decoded to UTF-8.
std::optional<std::string> ReadTableField(const std::filesystem::path& file, std::string_view section, long key,
                                          int field, TableScan scan = {});

} // namespace tdx
