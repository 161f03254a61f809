/*
 * Holds the parameter catalogue to fixed figures: the order and kinds of its rows, the exact
 * spelling of their names, the lookup from an address text to a row and an index, and the texts
 * shown for a row. The tests name rows by their position in the array that Catalog() returns, so a
 * row inserted or moved in the table shifts the positions expected here. Converters are checked by
 * turning the routine stored in a row back into its id.
 */
#include "catalog.h"
#include "conv.h"

#include <gtest/gtest.h>

#include <string>

using namespace wrex;

TEST(Catalog, RowCountsAndKinds) {
    const S_CATALOGENTRY* rows = Catalog();
    ASSERT_EQ(CatalogRowCount(), 275);
    int kind0 = 0, kind6 = 0, direct = 0, firmware = 0, userware = 0;
    // The empty name of the terminator ends the walk. The rows must lie in three unbroken bands:
    // direct 0 to 82, firmware 83 to 162, userware 163 to 274, which gives 83 + 80 + 112 = 275.
    for (int i = 0; rows[i].Name[0]; ++i) {
        (rows[i].Name[0] == '0' ? kind0 : kind6)++;
        // Only the passwords are kept out of the multiple-selection page.
        EXPECT_EQ(rows[i].Hidden, std::string(rows[i].Name) == "6|nPassword 0-15     |XX" ? 1u : 0u) << rows[i].Name;
        if (rows[i].AdressMode == ADRESSMODE_DIRECT) {
            ++direct;
            EXPECT_LE(i, 82);
        } else if (rows[i].AdressMode == ADRESSMODE_FIRMWARE) {
            ++firmware;
            EXPECT_TRUE(i >= 83 && i <= 162) << i;
        } else {
            ++userware;
            EXPECT_EQ(rows[i].AdressMode, ADRESSMODE_USERWARE);
            EXPECT_GE(i, 163);
            EXPECT_EQ(rows[i].Name[0], '6');
        }
    }
    EXPECT_EQ(kind0, 163);
    EXPECT_EQ(kind6, 112);
    EXPECT_EQ(direct, 83);
    EXPECT_EQ(firmware, 80);
    EXPECT_EQ(userware, 112);
    // Terminator: empty name and unit, count 1, everything else 0.
    const S_CATALOGENTRY& end = rows[275];
    EXPECT_STREQ(end.Name, "");
    EXPECT_STREQ(end.Unit, "");
    EXPECT_EQ(end.Count, 1u);
    EXPECT_EQ(end.ConvertRead, nullptr);
}

TEST(Catalog, NamesAreFilledUpTo19Characters) {
    const S_CATALOGENTRY* rows = Catalog();
    EXPECT_STREQ(rows[0].Name, "0|Eich-Datum         |118");
    EXPECT_STREQ(rows[2].Name, "0|Sollwert (W)       |XX");
    EXPECT_STREQ(rows[7].Name, "0|Max.Stellgröße Ymax|XX");
    EXPECT_STREQ(rows[88].Name, "0|Uhrzeit            |04");
    EXPECT_STREQ(rows[161].Name, "0|nEthernetBlockTelCnt|00");
    EXPECT_STREQ(rows[162].Name, "0|bEthernetBlockTelAct|00");
    EXPECT_STREQ(rows[274].Name, "6|bBatt.FailOnRunning|00");
}

TEST(Catalog, RowLookupIsExactAndInOrder) {
    EXPECT_EQ(FindCatalogRow("0|pOfThisStruct      |00"), 95);
    // The same name exists in both kinds, so the leading kind character is part of the key.
    EXPECT_EQ(FindCatalogRow("6|pOfThisStruct      |00"), 163);
    EXPECT_EQ(FindCatalogRow("0|Time               |00"), 83);
    EXPECT_EQ(FindCatalogRow("0|Time IEC           |00"), 84);
    EXPECT_EQ(FindCatalogRow("0|Time|00"), -1);
    EXPECT_EQ(FindCatalogRow("0|TIME               |00"), -1);
    long index = -1;
    EXPECT_TRUE(CatalogIndex("0|Sollwert (W)       |XX", index));
    EXPECT_EQ(index, 0);
    // The index is read up to the first character that is not a digit: "12abc" gives 12 and "XX"
    // gives 0. Without the bar behind the name there is no index and the call fails.
    EXPECT_TRUE(CatalogIndex("0|Sollwert (W)       |12abc", index));
    EXPECT_EQ(index, 12);
    EXPECT_FALSE(CatalogIndex("0|Sollwert (W)       ", index));
}

TEST(Catalog, ConvertersAreTableEntries) {
    const S_CATALOGENTRY* rows = Catalog();
    BYTE id = 0;
    ASSERT_TRUE(FindReadId(rows[1].ConvertRead, id));
    EXPECT_EQ(id, 47);
    ASSERT_TRUE(FindWriteId(rows[1].ConvertWrite, id));
    // Id 255 stands for no routine: this row can be read through a converter but has none for
    // writing.
    EXPECT_EQ(id, 255);
    ASSERT_TRUE(FindReadId(rows[84].ConvertRead, id));
    EXPECT_EQ(id, 74);
    ASSERT_TRUE(FindReadId(rows[119].ConvertRead, id));
    EXPECT_EQ(id, 78);
}

TEST(Catalog, Texts) {
    std::string type, format, desc;
    DevLib_GetCatalogTexts(2, &type, &format, &desc);
    EXPECT_EQ(type, "PARM_TYP_W (0)");
    EXPECT_EQ(format, "float");
    DevLib_GetCatalogTexts(55, &type, &format, &desc);
    EXPECT_EQ(type, "PARM_TYP_EEPROMx (46)");
    EXPECT_EQ(desc, "Physikalischer Eichwert für Minimalpunkt bei Fe-CuNi");
    // 275 is the position of the terminator, so the three fallback texts are expected.
    DevLib_GetCatalogTexts(275, &type, &format, &desc);
    EXPECT_EQ(type, "Unbekannter Parametertyp");
    EXPECT_EQ(format, "Unbekanntes Format");
    EXPECT_EQ(desc, "Keine Beschreibung");
}
