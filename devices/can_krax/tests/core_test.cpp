// The catalogue rows and the converter table of the core.
#include "../../wrex_qz1/tests/test_env.h"
#include "catalog.h"
#include "conv.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

TEST(CatalogueRows, KindsModesAndTerminator) {
    const krax::S_CATALOGENTRY* rows = krax::Catalog();
    ASSERT_EQ(krax::CatalogRowCount(), 313);
    EXPECT_STREQ(rows[313].Name, "");
    for (int i = 0; i < 313; ++i) {
        SCOPED_TRACE(rows[i].Name);
        EXPECT_EQ(rows[i].Name[0], i < 198 ? '0' : '6');
        BYTE mode = krax::RowMode(rows[i]);
        if (std::string(rows[i].Name).starts_with("0|Offline-Gesamt")) EXPECT_EQ(mode, ADRESSMODE_GESAMT_SCHREIBER);
        else EXPECT_EQ(mode, i < 198 ? ADRESSMODE_DIRECT : ADRESSMODE_USERWARE);
        EXPECT_LE(rows[i].FirstIndex, rows[i].LastIndex);
    }
}

TEST(CatalogueRows, Texts) {
    std::string type, format, description;
    // Row 0 "Sollwert (W)": no parameter-type symbol, a derived C type, no description.
    DevLib_GetCatalogTexts(0, &type, &format, &description);
    EXPECT_EQ(type, "Unbekannter Parametertyp");
    EXPECT_EQ(format, "float");
    EXPECT_EQ(description, "Keine Beschreibung");
    // A graphical-program row names "keine Definition" with its type number.
    const krax::S_CATALOGENTRY* rows = krax::Catalog();
    int row = 0;
    while (rows[row].Name[0] && !std::string(rows[row].Name).starts_with("0|Scrivora DT ab 100")) ++row;
    DevLib_GetCatalogTexts(row, &type, &format, &description);
    EXPECT_EQ(type, "keine Definition (69)");
    EXPECT_EQ(format, "char[20]");
    // Outside the catalogue every text is the "unknown" one.
    DevLib_GetCatalogTexts(313, &type, &format, &description);
    EXPECT_EQ(format, "Unbekanntes Format");
    DevLib_GetCatalogTexts(-1, &type, nullptr, nullptr);
    EXPECT_EQ(type, "Unbekannter Parametertyp");
}

TEST(ConverterTable, EveryRoutineMapsBackToItsOwnId) {
    const devcommon::S_CONVERTENTRY* table = krax::ConverterTable();
    EXPECT_EQ(table[0].Id, 255);
    EXPECT_EQ(table[0].Read, nullptr);
    for (int id = 0; id <= 58; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(table[id + 1].Id, id);
        BYTE back = 0xEE;
        ASSERT_TRUE(devcommon::FindReadId(table, table[id + 1].Read, back));
        EXPECT_EQ(back, id);
        if (table[id + 1].Write) {
            ASSERT_TRUE(devcommon::FindWriteId(table, table[id + 1].Write, back));
            EXPECT_EQ(back, id);
        }
    }
    EXPECT_EQ(table[60].Id, 0);
    EXPECT_EQ(table[60].Read, nullptr);
    EXPECT_EQ(table[60].Write, nullptr);
}

// The library's texts come from the catalogue in <install>/Device, which its
// start-up hands the localisation library.
TEST(Startup, TextsFromTheDeviceFolder) {
    wrextest::ProgEnv env;
    env.SetUser("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {9}));
    fs::create_directories(env.Path("Bin"));
    fs::create_symlink(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", env.Path("Bin/libkovlingo.so"));
    wrextest::ProgEnv::WriteFile(env.Path("device/lang/en.txt"), "[Can_krax]\r\n10001=CPU module\r\n");
    krax::DevLib_InitInstance();
    EXPECT_EQ(krax::LocalText(10001, "CPU-Modul"), "CPU module");
}

} // namespace
