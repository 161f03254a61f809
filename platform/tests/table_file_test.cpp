#include "platform/table_file.h"

#include "test_util.h"

#include <gtest/gtest.h>

using tdx::test::TempDir;
using tdx::test::WriteBytes;

namespace {

// "Großanzeige" in Windows-1252 (ß = DF).
const std::string kTable =
    "; hardware table\r\n"
    "[PROCESSOR]\r\n"
    "13|ABC|DEF|\r\n"
    "  2 | QZ1 |QZ1-Kern\r\n"
    "text without number|x|\r\n"
    "[DEVICE]\r\n"
    "7|Terminal|\r\n"
    "2|WREX-QZ2 Gro\xDF"
    "anzeige|\n"
    "-3|negative|\n";

struct Case {
    const char* section;
    long key;
    int field;
    bool stop;
    std::optional<std::string> want;
};

TEST(TableFile, FieldsOfSectionLines) {
    TempDir dir;
    auto file = dir.path() / "HW_Table.set";
    WriteBytes(file, kTable);
    const Case cases[] = {
        {"[PROCESSOR]", 13, 1, true, "ABC"},
        {"[PROCESSOR]", 13, 2, true, "DEF"},
        {"[PROCESSOR]", 13, 0, true, "13"},
        {"[processor]", 2, 1, true, " QZ1 "},       // header without regard to case; no trimming here
        {"[PROCESSOR]", 2, 2, true, "QZ1-Kern"},    // last field: no line end
        {"[PROCESSOR]", 2, 3, true, std::nullopt},  // fewer bars than the field
        {"[PROCESSOR]", 7, 1, true, std::nullopt},  // the next section ends the search
        {"[PROCESSOR]", 7, 1, false, "Terminal"},   // ... unless the scan runs on
        {"[PROCESSOR]", 0, 1, false, std::nullopt}, // a line without number is no entry 0
        {"[DEVICE]", 2, 1, true, "WREX-QZ2 Großanzeige"},
        {"[DEVICE]", -3, 1, true, "negative"},
        {"[NOSECTION]", 13, 1, false, std::nullopt},
        {"[PROCESSOR]", 13, -1, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tdx::ReadTableField(file, c.section, c.key, c.field, {.stopAtNextSection = c.stop}), c.want)
            << c.section << " key " << c.key << " field " << c.field;
    EXPECT_EQ(tdx::ReadTableField(dir.path() / "missing.set", "[PROCESSOR]", 13, 1), std::nullopt);
}

} // namespace
