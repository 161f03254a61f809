// The CPU-module rows on the shared catalogue pages, the EEPROM text, the
// information names and the settings of the self-defined pages.
#include "krax_sheet/rows.h"

#include "wrex_qz1/src/catalog.h"

#include "selection/datapoints.h"
#include "selection/usertypes.h"

#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace krax::sheet;
namespace fs = std::filesystem;

// Gives the row index of the first catalogue entry with this shown name, or -1. The names are
// padded with blanks and the comparison is exact, so the blanks belong to the argument. A null or
// empty Name ends the catalogue.
int RowNamed(std::string_view shown) {
    const ::S_CATALOGENTRY* c = SharedCatalog();
    for (int r = 0; c[r].Name && c[r].Name[0]; ++r)
        if (sel::ShownName(c[r].Name) == shown) return r;
    return -1;
}

TEST(CatalogueRows, TheCpuCatalogueOnTheSharedPages) {
    const ::S_CATALOGENTRY* c = SharedCatalog();
    int rows = 0;
    while (c[rows].Name && c[rows].Name[0]) ++rows;
    // The counts checked here fit together: 198 firmware and Scrivora rows and 115 userware rows
    // make 313.
    EXPECT_EQ(rows, 313);
    // No row is hidden: both userware pages list all 115 rows of kind '6'.
    EXPECT_EQ(sel::PageRows(c, '6', true).size(), 115u);
    EXPECT_EQ(sel::PageRows(c, '6', false).size(), 115u);
    const auto firmware = sel::PageRows(c, '0', true);
    const auto scrivora = ScrivoraRows(c);
    EXPECT_EQ(scrivora.size(), 24u);
    // Both groups have kind '0', so a Scrivora row left among the firmware rows would raise this
    // sum above 198. With 24 Scrivora rows, 174 remain for the firmware page.
    EXPECT_EQ(firmware.size() + scrivora.size(), 198u);
    // The first two characters are the kind and its bar, as in "0|", so the name starts at
    // position 2.
    for (int r : scrivora) EXPECT_EQ(std::string(c[r].Name).substr(2, 8), "Scrivora");
}

TEST(ScrivoraPages, AddRangesAddressesAndTheNumber) {
    const ::S_CATALOGENTRY* c = SharedCatalog();
    const int pt = RowNamed("Scrivora PT        ");
    const int pw = RowNamed("Scrivora PW        ");
    ASSERT_GE(pt, 0);
    ASSERT_GE(pw, 0);
    // 48..52 on the PT row (0..49): add gives 048 and 049, add all 048 to 052.
    const auto steps = sel::PlanAdd(c, {pt}, 48, 52);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].text, "Scrivora PT         (048)");
    EXPECT_EQ(steps[1].text, "Scrivora PT         (049)");
    const auto all = sel::PlanAdd(c, {pt}, 48, 52, false);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().text, "Scrivora PT         (048)");
    EXPECT_EQ(all.back().text, "Scrivora PT         (052)");
    // A range whose start lies above its end plans nothing, whatever rows are chosen.
    EXPECT_TRUE(sel::PlanAdd(c, ScrivoraRows(c), 5, 4).empty());
    // The OK step reads an entry back into "0|%s|%02d".
    EXPECT_EQ(sel::CatalogAddress(c[pw].Name, sel::IndexedEntryText(sel::ShownName(c[pw].Name), 7), 7),
              "0|Scrivora PW        |07");
    // Two digits are a minimum and not a limit: 7 becomes "07" but 150 stays "150". The text in
    // the list pads to three digits instead, as in "(048)".
    EXPECT_EQ(sel::CatalogAddress(c[pw].Name, "Scrivora PW         (150)", 150), "0|Scrivora PW        |150");
    // The number: 0 to 255, not held within the row's range.
    struct {
        long typed;
        int shown;
    } numbers[] = {{300, 255}, {7, 7}, {-4, 0}, {200, 200}};
    for (const auto& n : numbers) EXPECT_EQ(ScrivoraNumber(n.typed), n.shown) << n.typed;
}

// The address is a base for the EEPROM plus two for each number, plus one for SHORT1. EEPROM0
// SHORT1 with 3 gives 0x100 + 6 + 1 = 0x107, and EEPROM2 FLOAT with 109 gives 0x300 + 218 = 0x3DA.
// Names outside the EEPROM rows give no text.
TEST(FirmwarePages, EepromTextsCountOnTheWholeName) {
    struct {
        const char* name;
        long n;
        const char* text;
    } cases[] = {
        {"0|EEPROM LONG-Zugriff|XX", 5, "ee_long_xx(0x0000000A)"},
        {"0|EEPROM0 SHORT1-Zugr|XX", 3, "ee_short_xx(0x00000107)"},
        {"0|EEPROM2 FLOAT-Zugr.|XX", 109, "ee_float_xx(0x000003DA)"},
        {"0|EEPROM1 SHORT0-Zugr|XX", 0, "ee_short_xx(0x00000200)"},
        {"0|Eich.MinEich FECO  |XX", 1, nullptr},
        {"0|Sollwert (W)       |XX", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = EepromText(c.name, c.n);
        if (c.text) EXPECT_EQ(t.value_or("none"), c.text);
        else EXPECT_FALSE(t.has_value());
    }
    // Every EEPROM row of the catalogue has its text.
    const ::S_CATALOGENTRY* c = SharedCatalog();
    // The count keeps the loop from passing without having checked a single row.
    int eeprom = 0;
    for (int r = 0; c[r].Name && c[r].Name[0]; ++r)
        if (sel::ShownName(c[r].Name).starts_with("EEPROM")) {
            ++eeprom;
            EXPECT_TRUE(EepromText(c[r].Name, 0)) << c[r].Name;
        }
    EXPECT_EQ(eeprom, 16);
}

std::string German(int, const char* german) { return german; }
// Shows the text id in place of the text, so a test can tell which id was asked for and which
// names bypass the library's texts.
std::string Ids(int id, const char*) { return "#" + std::to_string(id); }

// A known value gives its constant's name untranslated. An unknown one goes through the text
// function with an id of its own kind: 10004 for address modes, 10042 for data types, 10008 for
// access modes.
TEST(InformationDialog, NamesWithThisLibrarysTexts) {
    EXPECT_EQ(AddressModeName(7, German), "Unbekannter Adressierungsmodus");
    EXPECT_EQ(AddressModeName(7, Ids), "#10004");
    EXPECT_EQ(AddressModeName(9, Ids), "#10004");
    EXPECT_EQ(AddressModeName(50, Ids), "ADRESSMODE_SCRIVORA_SYS_VARIABLE");
    EXPECT_EQ(DataTypeName(128, Ids), "DATATYPE_FLOAT");
    EXPECT_EQ(DataTypeName(3, Ids), "#10042");
    EXPECT_EQ(AccessModeName(3, Ids), "ACCESS_RD_WR_CONFIRMED");
    EXPECT_EQ(AccessModeName(5, Ids), "#10008");
}

// The process id in the name keeps test programs running at the same time apart. The folder goes
// with the object, so files in it must not be needed after the test.
struct TempFolder {
    fs::path dir = fs::temp_directory_path() / ("kraxrows-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(dir); }
    ~TempFolder() { fs::remove_all(dir); }
};

// A settings file that does not exist yet gives "Byte" for both pages. The two settings share one
// file but not one key: saving "Float" for the global page leaves "Time" for the other.
TEST(SelfDefinedPage, TypeSettingsPersistPerPage) {
    TempFolder t;
    const std::string settings = (t.dir / "CAN_KRAX.set").string();
    EXPECT_EQ(LoadUserTypeSetting(settings), "Byte");
    EXPECT_EQ(LoadGlobalTypeSetting(settings), "Byte");
    ASSERT_TRUE(SaveUserTypeSetting(settings, "Time"));
    ASSERT_TRUE(SaveGlobalTypeSetting(settings, "Float"));
    EXPECT_EQ(LoadUserTypeSetting(settings), "Time");
    EXPECT_EQ(LoadGlobalTypeSetting(settings), "Float");
    // Without a file name there is nowhere to save, and the caller is told by the result.
    EXPECT_FALSE(SaveUserTypeSetting("", "Time"));
}

TEST(SelfDefinedPage, TheSectionHoldsExactlyTheEntriesWithoutAnEndMark) {
    TempFolder t;
    const std::string file = (t.dir / "datpkt.set").string();
    std::ofstream(file, std::ios::binary)
        << "[Selbstdefinierte Datenpunkte]\r\nADR.0=A|Byte|50|0|0\r\n"
           "ADR.1=B|Byte|50|1|0\r\nADR.2=C|Byte|50|2|0\r\nADR.3=#\r\nADR.4=D|Byte|50|3|0\r\n"
           "[Sondertelegramme]\r\nADR.0=x\r\n";
    ASSERT_TRUE(sel::WriteUserTypeEntries(file, {"A|Byte|50|0|0", "C|Byte|50|2|0"}, false));
    const tdx::ProfileFile f(file);
    EXPECT_EQ(f.Keys(sel::kSelfDefinedSection), (std::vector<std::string>{"ADR.0", "ADR.1"}));
    EXPECT_EQ(f.Read(sel::kSelfDefinedSection, "ADR.1").value_or(""), "C|Byte|50|2|0");
    EXPECT_EQ(f.Read("Sondertelegramme", "ADR.0").value_or(""), "x");
    EXPECT_EQ(sel::ReadUserTypeEntries(file), (std::vector<std::string>{"A|Byte|50|0|0", "C|Byte|50|2|0"}));
}

} // namespace
