// The CPU-module library loaded with dlopen and called as the server calls
// it: address kinds, catalogue, converters, enumeration, checks, bad input.
#include "krax_env.h"

#include <platform/msgbox.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace {

using kraxtest::Register;
using kraxtest::Result;
using kraxtest::Row;

// Both are shared by the whole run. The tests therefore use one loaded library, and its
// enumeration cursor carries over from one test to the next.
wrextest::ProgEnv* g_env = nullptr;
void* g_lib = nullptr;

class LibraryEnvironment : public ::testing::Environment {
public:
    // The environment is built before the library is loaded, and TearDown goes the other way
    // round, so the library is closed while the environment still exists.
    void SetUp() override {
        g_env = new wrextest::ProgEnv();
        g_lib = kraxtest::OpenLibrary("CAN_KRAX");
        ASSERT_NE(g_lib, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (g_lib) ::dlclose(g_lib);
        delete g_env;
    }
};

// googletest takes ownership of the object and deletes it, so nothing here frees it. The
// registration runs during static initialisation, before the tests start.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// The driver is fixed to a name the library accepts, so a failed result comes from the address or
// the device parameter and not from the driver check.
Result Reg(const std::string& address, const std::string& para = "", DWORD onlineIn = 0, DWORD countIn = 1) {
    return Register(g_lib, address, para, "CAN_VQB3", onlineIn, countIn);
}

// A function and not a constant, because g_env is null until SetUp has run.
std::string Map() { return g_env->Path("Projekte/Demo/DEV02/can_krax.map"); }
std::string M51() { return g_env->Path("Projekte/Demo/DEV02/can_krax.m51"); }

// Does nothing; its address serves as a non-null read pointer, to show that a lookup really
// overwrites the caller's pointer.
void Conv_Marker(void*) {}

// The limits arrive as raw bytes, so the float is copied out; a pointer cast would break the
// alignment and aliasing rules.
float F(const BYTE b[4]) {
    float f;
    std::memcpy(&f, b, 4);
    return f;
}

// One address with everything its resolution must give. When ok is false only the failure and, if
// set, the rewritten address are compared, so such rows leave the other fields at their defaults.
struct Case {
    std::string address;
    std::string para;
    bool ok;
    BYTE mode = 0;
    DWORD adr = 0;
    DWORD type = 0;
    DWORD target = 0;
    WORD access = 0;
    // 255 stands for "no converter": the table answers it with a null routine.
    int readId = 255;
    int writeId = 255;
    DWORD count = 1;
    const char* unit = "";
    // Null means the address afterwards is not compared; it does not mean that the address must
    // stay unchanged.
    const char* rewritten = nullptr; // the caller's address afterwards
};

// Short names keep each table row on one line; a row gives the type first and the target type
// after it.
constexpr DWORD C = DATATYPE_CHAR, UC = DATATYPE_UCHAR, B = DATATYPE_BIT, S = DATATYPE_SHORT, US = DATATYPE_USHORT,
                L = DATATYPE_LONG, UL = DATATYPE_ULONG, FL = DATATYPE_FLOAT, ST = DATATYPE_STRING, TI = DATATYPE_TIME,
                DA = DATATYPE_DATE;

// Runs each row through Reg. The ASSERTs leave only this function, so a wrong success flag skips
// the remaining rows of this table while the calling test goes on with its next one.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Result r = Reg(c.address, c.para);
        ASSERT_EQ(r.ok != 0, c.ok);
        // Compared before failing rows are skipped, so a row that must fail can state its address
        // as well.
        if (c.rewritten) {
            EXPECT_STREQ(r.address, c.rewritten);
        }
        if (!c.ok) continue;
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.adr, c.adr);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.access, c.access);
        ASSERT_TRUE(r.idsOk);
        EXPECT_EQ(r.readId, c.readId);
        EXPECT_EQ(r.writeId, c.writeId);
        EXPECT_EQ(r.count, c.count);
        EXPECT_STREQ(r.unit, c.unit);
    }
}

TEST(Resolution, WorkedExamples) {
    // Index arithmetic by row: marker bit 37 is 1 * 32 + 5, so parameter index 1 and converter 11
    // + 5 = 16. Text 02 starts at 2 * 5 = 10 (0x0A), because 20 characters fill five longs. CAN
    // number 2 lands in bits 28 to 30 and gives 0x200001F0. Three texts of a kind "8" point count
    // 3 * 20 = 60 characters. The access word is case-sensitive, so "read" fails where "Read"
    // resolves.
    Check({
        {"0|Sollwert (W)       |XX", "", true, 0, 0x0, FL, FL, 3, 255, 255, 1, "°C"},
        {"0|Eich.MaxDig. PT100 |09", "", true, 0, 0x2F0013, US, L, 3, 3, 3},
        {"0|Modulmerker Bit    |37", "", true, 0, 0x150001, B, L, 3, 16, 16},
        {"0|Modulmerker Text   |02", "", true, 0, 0x15000A, ST, ST, 3, 255, 255, 20},
        {"6|nTaskLoops         |03", "", true, 4, 0xE4, UL, UL, 1, 9, 9, 1, "n"},
        {"5|ID=1F0|11|Wort|2|Read", "", true, 3, 0x200001F0, S, S, 1},
        {"5|ID=1F0|11|Wort|2|read", "", false},
        {"8|Zaehler|Text|1|16|0|3", "", true, 0, 0x00010010, ST, ST, 0x303, 255, 255, 60},
        {"1|Adr=1234|Wort", "", true, 1, 0x1234, S, S, 3, 255, 255, 1, "", "1|Adr=00001234|Wort"},
        {"1|Adr=1234", "", true, 1, 0, 0, 0, 3, 255, 255, 1, "", "1|Adr=00000000|"},
        // The download program's history tag, blanks before the bar.
        {"1|Adr=0001fe04            |Text ", "", true, 1, 0x1FE04, ST, ST, 3, 255, 255, 1, "", "1|Adr=0001fe04|Text "},
        // Kinds this library does not resolve.
        {"4|Speicher|1000|1|2", "", false},
        {"9|Digital Input|1.0", "", false},
        {"M|Merker|Long|0|0", "", false},
        {"", "", false},
    });
}

TEST(Resolution, SymbolsAgainstBothMapFormats) {
    // The same symbols must give the same addresses from both file formats; the rows that differ
    // between the formats follow after the loop.
    for (const std::string& map : {Map(), M51()}) {
        SCOPED_TRACE(map);
        // A number behind the type is added to the symbol's address: 0x1000 + 4 gives 0x1004, the
        // address g_nStatus has as well. The last row passes the map file and the project path
        // joined by ";".
        Check({
            {"1|g_lZaehler|Doppelwort", map, true, 1, 0x1000, L, L, 3},
            // Padded as the selection pages write it, and in another case.
            {"1|g_lZaehler             |Doppelwort", map, true, 1, 0x1000, L, L, 3},
            {"1|G_LZAEHLER|Doppelwort|4", map, true, 1, 0x1004, L, L, 3},
            {"1|g_nStatus|Wort pos.", map, true, 1, 0x1004, US, US, 3},
            {"1|unbekannt|Wort", map, false},
            {"1|Adr=10|Wort", map + ";" + g_env->Project(), true, 1, 0x10, S, S, 3},
        });
    }
    // Only the allocation listing knows the common block and the long name (cut to 24 characters).
    Check({{"1|g_aPuffer|Byte", Map(), true, 1, 0x2000, C, C, 3},
           {"1|a_symbol_longer_than_24_chars|Byte", Map(), false},
           {"1|a_symbol_longer_than_24_|Byte", Map(), true, 1, 0x1010, C, C, 3}});
    // Without a map file a symbol fails; an absolute address does not need one.
    Check({{"1|g_lZaehler|Doppelwort", "", false},
           {"1|g_lZaehler|Doppelwort", g_env->Path("Projekte/Demo/DEV02/fehlt.map"), false},
           {"1|Adr=10|Wort", g_env->Path("Projekte/Demo/DEV02/fehlt.map"), true, 1, 0x10, S, S, 3}});
    // With the check off a symbol that is not in the table resolves to 0.
    Result off = Register(g_lib, "1|unbekannt|Wort", Map(), "CAN_VQB3", 0, 1, FALSE);
    // The call still succeeds, so with the check off a caller cannot tell a missing symbol from
    // one at address 0.
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.adr, 0u);
}

TEST(Resolution, FirstAndLastRowsOfEveryGroup) {
    // Bit rows split their index by 32: master marker bit 511 is 15 * 32 + 31, which gives
    // parameter index 0x0F and converter 11 + 31 = 42, and "Scrivora PB" 1599 is 49 * 32 + 31,
    // index 0x31. Rows can share one address and differ in the converter only, as the two with
    // index 115 do (ids 2 and 3). A write id of 255 beside a valid read id marks a value that has
    // no write routine, as with "Zykluszeit".
    Check({
        {Row('0', "Fühlerart", "15"), "", true, 0, 0x14000F, FL, FL, 3},
        {Row('0', "Mastermerker Bit", "511"), "", true, 0, 0x16000F, B, L, 3, 42, 42},
        {Row('0', "Mastermerker Char 3", "15"), "", true, 0, 0x16000F, C, L, 3, 7, 7},
        {Row('0', "ModulmerkerSLong", "04"), "", true, 0, 0x150004, L, L, 3, 55, 55},
        {Row('0', "Analogausgang", "15"), "", true, 0, 0x19000F, FL, FL, 3},
        {Row('0', "FUE Führungsf.", "00"), "", true, 0, 0x1B0000, FL, FL, 3},
        {Row('0', "Zweiter Tv Vorhalte", "15"), "", true, 0, 0x25000F, FL, FL, 3},
        {Row('0', "Zustand Analogausg.", "00"), "", true, 0, 0x260000, FL, FL, 3},
        {Row('0', "Zustand dig.Ausgang", "95"), "", true, 0, 0x270002, B, L, 1, 42, 42},
        {Row('0', "Alle dig.Ausg.zust.", "15"), "", true, 0, 0x27000F, UL, UL, 1, 0, 0},
        {Row('0', "Ausgangskurzschluß.", "15"), "", true, 0, 0x27000F, L, L, 1, 0, 0, 1, "ob1"},
        {Row('0', "Alle dig.Ausgänge", "00"), "", true, 0, 0x290000, UL, UL, 2, 0, 0},
        {Row('0', "Digitaler Ausgang", "00"), "", true, 0, 0x290000, B, L, 2, 11, 11},
        {Row('0', "Alle dig. Eingänge", "15"), "", true, 0, 0x2B000F, UL, UL, 1, 0, 0},
        {Row('0', "Digitaler Eingang", "95"), "", true, 0, 0x2B0002, B, L, 1, 42, 42},
        {Row('0', "Impulszähleingang", "15"), "", true, 0, 0x2D000F, L, L, 3, 9, 9, 1, "Hz"},
        {Row('0', "Modulstatus man.", "00"), "", true, 0, 0x7F0000, UL, UL, 3, 0, 0},
        {Row('0', "Prozessortyp", "00"), "", true, 0, 0x7F0000, ST, L, 1, 43, 255, 16},
        {Row('0', "Datum Tag", "03"), "", true, 0, 0x7F0003, UC, DA, 3, 7, 7},
        {Row('0', "Zykluszeit", "05"), "", true, 0, 0x7F0005, FL, S, 1, 48, 255, 1, "ms"},
        {Row('0', "ADU-Ausführ. 12-bit", "384"), "", true, 0, 0x7F000C, B, UL, 3, 11, 11},
        {Row('0', "Save Parameter Bit", "448"), "", true, 0, 0x7F000E, B, UL, 3, 11, 11},
        {Row('0', "RS232 Baudrate", "115"), "", true, 0, 0x300073, US, L, 3, 2, 2, 1, "Bau"},
        {Row('0', "CAN Distance", "115"), "", true, 0, 0x300073, US, L, 3, 3, 3},
        {Row('0', "EEPROM0 FLOAT-Zugr.", "00"), "", true, 0, 0x2E0000, FL, FL, 3},
        {Row('0', "EEPROM1 LONG-Zugr.", "05"), "", true, 0, 0x2F0005, L, L, 3, 9, 9},
        {Row('0', "EEPROM LONG-Zugriff", "05"), "", true, 0, 0x300005, L, L, 3, 9, 9},
        {Row('0', "EEPROM2 SHORT1-Zugr", "109"), "", true, 0, 0x31006D, S, L, 3, 3, 3},
        {Row('0', "Seriennummer", "112"), "", true, 0, 0x300070, UL, UL, 3, 9, 9},
        {Row('0', "Watchdog-Timeout", "120"), "", true, 0, 0x300078, US, L, 3, 2, 2, 1, "10m"},
        {Row('0', "CAN Moduladresse", "127"), "", true, 0, 0x30007F, US, L, 3, 3, 3},
        {Row('0', "Scrivora PT", "00"), "", true, 0, 0x320000, ST, ST, 3, 255, 255, 20},
        {Row('0', "Scrivora PT", "49"), "", true, 0, 0x3200F5, ST, ST, 3, 255, 255, 20},
        {Row('0', "Scrivora PB ab 0", "1599"), "", true, 0, 0x360031, B, L, 3, 42, 42},
        {Row('0', "Scrivora DF ab 512", "237"), "", true, 0, 0x4C00ED, FL, FL, 3},
        {Row('0', "Offline-Gesamt", "256"), "", true, 6, 0x500, ST, ST, 1, 255, 255, 256},
        {Row('6', "pOfThisStruct", "00"), "", true, 4, 0x0, UL, UL, 3, 9, 9, 1, "Byt"},
        {Row('6', "nTaskMeasureInterva", "00"), "", true, 4, 0x44, US, US, 1, 8, 8, 1, "µs"},
        {Row('6', "Save Parameter", "09"), "", true, 4, 0x252, B, UC, 3, 20, 20},
        {Row('6', "nPassword 0-15", "15"), "", true, 4, 0x2A6, UL, UL, 2, 9, 9},
        {Row('6', "DLUH_szComment", "07"), "", true, 4, 0x730, ST, ST, 3, 255, 255, 20},
        {Row('6', "ELUW_nEventKeyLast", "00"), "", true, 4, 0x7B0, US, US, 3, 8, 8},
    });
}

TEST(Resolution, CalibrationSensorsAndChannels) {
    // Eight channels of 16 entries share one parameter, and the next eight go to the one after it:
    // channel 7 "Volt" is 7 * 16 + 7 = 0x77 in 0x2E, channel 8 starts again at 0x07 in 0x2F. Each
    // sensor has its own offset in the 16, for example 2 for the "Eich" pair of PT100 and 12 for
    // that of PT1000. The minimum and the maximum of a pair share the address and are told apart
    // by converters 2 and 3.
    Check({
        {Row('0', "Eich.MinEich FECO", "00"), "", true, 0, 0x2E0000, S, L, 3, 2, 2},
        {Row('0', "Eich.MaxEich PT100", "03"), "", true, 0, 0x2E0032, S, L, 3, 3, 3},
        {Row('0', "Eich.MinEich PT1000", "03"), "", true, 0, 0x2E003C, S, L, 3, 2, 2},
        {Row('0', "Eich.MinEich PtRh", "00"), "", true, 0, 0x2E0004, S, L, 3, 2, 2},
        {Row('0', "Eich.MinDig. Volt", "07"), "", true, 0, 0x2E0077, US, L, 3, 2, 2},
        {Row('0', "Eich.MinDig. Volt", "08"), "", true, 0, 0x2F0007, US, L, 3, 2, 2},
        {Row('0', "Eich.MaxEich Ampere", "00"), "", true, 0, 0x2E0008, S, L, 3, 3, 3},
        {Row('0', "Eich.MinEich Ohm", "00"), "", true, 0, 0x2E000A, S, L, 3, 2, 2},
        {Row('0', "Eich.MaxDig. PT1000", "15"), "", true, 0, 0x2F007D, US, L, 3, 3, 3},
    });
}

TEST(Resolution, ReleaseFlagsAndDownloadInformationPoints) {
    // The three text fields of the structure lie end to end, so their offsets and counts check
    // each other: 0x08 + 32 = 0x28 and 0x28 + 14 = 0x36. "Userware Running" 07 stays at parameter
    // index 0 and takes bit 7 through converter 11 + 7 = 18.
    Check({
        {Row('0', "Dig.Flag 'ob1'", "00"), "", true, 0, 0x2A0000, UL, UL, 3, 0, 0},
        {Row('0', "Slave2/3 'Interm.'", "13"), "", true, 0, 0x2A000D, UL, UL, 3, 0, 0},
        {Row('0', "Ana.Flag 'Interm.'", "07"), "", true, 0, 0x2A0007, UL, UL, 3, 0, 0},
        {"0|FIRMWARE Epromstand|00", "", true, 0, 0x7F0000, FL, L, 1, 45, 255},
        {"0|Modul-Derivat      |00", "", true, 0, 0x7F0000, ST, L, 1, 47, 255, 10},
        {"6|szDate             |00", "", true, 4, 0x28, ST, ST, 3, 255, 255, 14},
        {"6|szTime             |00", "", true, 4, 0x36, ST, ST, 3, 255, 255, 10},
        {"6|szUserwareLabel    |00", "", true, 4, 0x8, ST, ST, 3, 255, 255, 32},
        {"0|Seriennummer       |112", "", true, 0, 0x300070, UL, UL, 3, 9, 9},
        {"0|Userware Struktur  |15", "", true, 0, 0x7F000F, UL, UL, 3, 9, 9},
        {"0|Userware Running   |07", "", true, 0, 0x7F0000, B, L, 3, 18, 18},
        {"0|Prozessortyp Nummer|00", "", true, 0, 0x7F0000, UC, L, 1, 58, 255},
        {"0|Userware-CRC       |113", "", true, 0, 0x300071, UL, UL, 3, 9, 9},
    });
}

TEST(Resolution, TypeAndAccessWords) {
    // The position picks the converter: byte 2 is 4 + 2 = 6, word 1 is 2 + 1 = 3, bit 31 is 11 +
    // 31 = 42. Positions outside the value behave differently by type: byte 9 falls back to
    // converter 4, while bit 32 gets none (255). Access letters and words map to the same codes:
    // read 1, write 2, both 3, code 8, old 16. Type words, access words and the hexadecimal digits
    // are all case-sensitive, so "1f0" and "mode" fail. Kinds "7" and "8" have no access part and
    // carry 0x303.
    Check({
        // Special telegrams: type word, position and access letters.
        {"0|==Tel|Byte|3|4|2|R", "", true, 0, 0x30004, C, L, 1, 6, 6},
        {"0|==Tel|Byte|3|4|9|W", "", true, 0, 0x30004, C, L, 2, 4, 4},
        {"0|==Tel|Byte pos.|0|1|3|RW", "", true, 0, 0x1, UC, L, 3, 7, 7},
        {"0|==Tel|Bit|0|1|31|C", "", true, 0, 0x1, B, L, 8, 42, 42},
        {"0|==Tel|Bit|0|1|32|O", "", true, 0, 0x1, B, L, 16, 255, 255},
        {"0|==Tel|Datum|0|1|0|R", "", true, 0, 0x1, DA, L, 1, 1, 1},
        {"0|==Tel|Wort|0|1|1|R", "", true, 0, 0x1, S, L, 1, 3, 3},
        {"0|==Tel|Wort pos.|0|1|0|R", "", true, 0, 0x1, US, L, 1, 2, 2},
        {"0|==Tel|Doppelwort|0|1|0|R", "", true, 0, 0x1, L, L, 1, 9, 9},
        {"0|==Tel|Doppelw.p.|0|1|0|R", "", true, 0, 0x1, UL, L, 1, 9, 9},
        {"0|==Tel|Gleitkomma|0|1|0|R", "", true, 0, 0x1, FL, FL, 1},
        {"0|==Tel|Text|0|1|0|R", "", true, 0, 0x1, ST, ST, 1},
        {"0|==Tel|Zeit|0|1|0|R", "", true, 0, 0x1, TI, L, 1},
        {"0|==Tel|Zeit|0|1|0|X", "", false},
        {"0|==Tel|Quatsch|0|1|0|R", "", false},
        // CAN identifiers: type words and access words.
        {"5|ID=10|11|Byte|0|Write", "", true, 3, 0x10, C, C, 2},
        {"5|ID=10|11|Byte pos.|0|Read/Write", "", true, 3, 0x10, UC, UC, 3},
        {"5|ID=10|11|Wort pos.|0|Code", "", true, 3, 0x10, US, US, 8},
        {"5|ID=10|11|Doppelwort|0|Old", "", true, 3, 0x10, L, L, 16, 9, 9},
        {"5|ID=10|11|Doppelw.p.|1|Read", "", true, 3, 0x10000010, UL, UL, 1, 9, 9},
        {"5|ID=10|11|Gleitkomma|0|Read", "", true, 3, 0x10, FL, FL, 1, 9, 9},
        {"5|ID=10|11|Void|0|Read", "", true, 3, 0x10, DATATYPE_N_BYTES, DATATYPE_N_BYTES, 1},
        {"5|ID=10|11|Quatsch|0|Read", "", false},
        {"5|ID=1f0|11|Wort|2|Read", "", false},
        {"5|ID=|11|Wort|2|Read", "", false},
        // Self-defined data points.
        {"7|P|Byte|1|2|0", "", true, 0, 0x10002, C, L, 0x303, 4, 4},
        {"7|P|Bit|1|2|3", "", true, 0, 0x10002, B, L, 0x303, 14, 14},
        {"7|P|Wort|1|2|0", "", true, 0, 0x10002, S, L, 0x303, 2, 2},
        {"7|P|Short|1|2|0", "", true, 0, 0x10002, S, L, 0x303, 2, 2},
        {"7|P|Doppelwort|1|2|0", "", true, 0, 0x10002, L, L, 0x303, 9, 9},
        {"7|P|Long|1|2|0", "", true, 0, 0x10002, L, L, 0x303, 9, 9},
        {"7|P|Gleitkomma|1|2|0", "", true, 0, 0x10002, FL, FL, 0x303},
        {"7|P|Float|1|2|0", "", true, 0, 0x10002, FL, FL, 0x303},
        {"7|P|Datum|1|2|0", "", true, 0, 0x10002, DA, UL, 0x303, 56, 56},
        {"7|P|Date|1|2|0", "", true, 0, 0x10002, DA, UL, 0x303, 56, 56},
        {"7|P|Zeit|1|2|0", "", true, 0, 0x10002, TI, UL, 0x303, 57, 57},
        {"7|P|Time|1|2|0", "", true, 0, 0x10002, TI, UL, 0x303, 57, 57},
        {"7|P|Text|1|2|0", "", true, 0, 0x10002, ST, ST, 0x303, 255, 255, 20},
        {"8|P|Byte|1|2|0|4", "", true, 0, 0x10002, C, L, 0x303, 4, 4, 4},
        {"7|P|UByte|1|2|0", "", false},
        // Direct-link variables and download handles.
        {"2|Mode", "", true, 2, 1, US, US, 3},
        {"2|Error", "", true, 2, 2, US, US, 1},
        {"2|Ikalkernel", "", true, 2, 3, UC, UC, 1},
        {"2|Paramode", "", true, 2, 4, UC, UC, 1},
        {"2|SavePara", "", true, 2, 5, UC, UC, 2},
        {"2|SetKey", "", true, 2, 6, UC, UC, 2},
        {"2|CheckKey", "", true, 2, 7, UC, UC, 3},
        {"2|mode", "", false},
        {"3|", "", true, 17, 0xFFFFFFFF, 0, 0, 3},
    });
}

TEST(Resolution, LimitsDefaultAndUnitInTheWidthOfTheType) {
    // A float fills all four bytes of a limit, so it is compared as a float; the narrower types
    // below are compared byte by byte to see where the writing stops.
    Result sw = Reg(Row('0', "Sollwert (W)", "03"));
    ASSERT_TRUE(sw.ok);
    EXPECT_EQ(F(sw.sigMin), -9999.0f);
    EXPECT_EQ(F(sw.varMax), 9999.0f);
    EXPECT_EQ(F(sw.def), 0.0f);
    Result kp = Reg(Row('0', "Kp Proportional", "00"));
    EXPECT_EQ(F(kp.def), 40.0f);
    EXPECT_EQ(F(kp.sigMin), 0.0f);
    // One byte written for a UCHAR; the caller's other bytes stay.
    Result tag = Reg(Row('0', "Datum Tag", "03"));
    ASSERT_TRUE(tag.ok);
    // A day of the month: the default is 1 and the upper limit 31, each in a single byte.
    EXPECT_EQ(tag.def[0], 1);
    EXPECT_EQ(tag.sigMax[0], 31);
    // 0xEE is the filling the buffer had before the call; finding it here shows that the byte was
    // not written.
    EXPECT_EQ(tag.sigMax[1], 0xEE);
    // Two bytes for a USHORT.
    Result baud = Reg(Row('0', "RS232 Baudrate", "115"));
    ASSERT_TRUE(baud.ok);
    // Put together from the low byte up: 9600 is 0x2580, stored as 0x80, 0x25. The shift binds
    // tighter than the "|", so no brackets are needed.
    EXPECT_EQ(baud.def[0] | baud.def[1] << 8, 9600);
    EXPECT_EQ(baud.sigMax[0] | baud.sigMax[1] << 8, 38400);
    EXPECT_EQ(baud.def[2], 0xEE);
    // A text gives zeros in four bytes.
    Result text = Reg(Row('0', "Modulmerker Text", "00"));
    // Compared as raw bytes, because a limit of a text has no number type to read it by.
    EXPECT_EQ(std::memcmp(text.sigMax, "\0\0\0\0", 4), 0);
    // The unit is cut on whole characters and terminated inside the buffer.
    auto info = kraxtest::Bind<PFN_Device_DataPointInfo>(g_lib, "Device_DataPointInfo");
    // The unit "°C" needs four bytes with its terminator, as "°" alone takes two in UTF-8. Size 1
    // has room for the terminator only, size 2 would split the "°" and so stays empty, and size 3
    // holds "°" and the terminator.
    for (int size : {1, 2, 3}) {
        // A writable array, since a resolution may write the address back in its normal form.
        char address[256] = "0|Sollwert (W)       |00";
        char unit[4] = {'x', 'x', 'x', 'x'};
        BYTE mode, lim[5][4];
        DWORD adr, type = 0, target, count = 1;
        WORD access;
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        char driver[] = "CAN_VQB3";
        ASSERT_TRUE(info(driver, "CAN_KRAX", "M3", "", address, &mode, &adr, &type, &target, &access, &rd, &wr, lim[0],
                         lim[1], lim[2], lim[3], unit, size, lim[4], &count, TRUE));
        EXPECT_STREQ(unit, size == 3 ? "°" : "") << size;
        // The byte just behind the stated size must keep its filling. With sizes up to 3 the index
        // stays inside the four-byte array.
        EXPECT_EQ(unit[size], 'x') << size;
    }
}

TEST(Catalogue, RowsNamesAndTexts) {
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(g_lib, "Device_DataPointInfoEx");
    S_DATAPOINTINFO rec{};
    // Size tells the library how much of the record it may fill, so it has to be set again after
    // each clearing.
    rec.Size = sizeof rec;
    std::set<std::string> names;
    int rows = 0, kind0 = 0;
    std::string current;
    // Every row resolves from its own name at its first and at its last index.
    ASSERT_TRUE(infoEx("ENUMFIRST", "", &rec));
    // Walks all indexes of all rows, but does the checks once per row. The indexes of a row follow
    // one another, so a changed prefix marks the start of the next row.
    do {
        std::string name(rec.Name);
        // Cuts the index off at the last bar: "0|Sollwert (W)       |00" becomes "0|Sollwert (W)
        // ", blanks included.
        std::string prefix = name.substr(0, name.rfind('|'));
        if (prefix != current) {
            current = prefix;
            ++rows;
            if (name[0] == '0') ++kind0;
            // insert reports false for a name already seen, so two rows with one name, or a row
            // visited in two separate stretches, fail here.
            EXPECT_TRUE(names.insert(prefix).second) << prefix;
            // Counts characters and not bytes: UTF-8 continuation bytes have the form 10xxxxxx and
            // are skipped, so "ü" counts once although it takes two bytes.
            size_t chars = 0;
            for (unsigned char c : prefix.substr(2))
                if ((c & 0xC0) != 0x80) ++chars;
            EXPECT_EQ(chars, 19u) << prefix;
            S_DATAPOINTINFO range{};
            range.Size = sizeof range;
            // Looking up a name in the middle of the walk must not move the enumeration cursor;
            // otherwise the totals after the loop would be wrong.
            ASSERT_TRUE(infoEx(name.c_str(), "", &range)) << name;
            for (LONG index : {range.FirstIndex, range.LastIndex}) {
                S_DATAPOINTINFO one{};
                one.Size = sizeof one;
                char address[64];
                // At least two digits, as in the enumerated names; an index such as 511 keeps its
                // three.
                std::snprintf(address, sizeof address, "%s|%02d", prefix.c_str(), int(index));
                EXPECT_TRUE(infoEx(address, "", &one)) << address;
            }
        }
        // The record is wiped between the steps, so the walk can only go on if the position is
        // kept in the library and not in the record.
        rec = S_DATAPOINTINFO{};
        rec.Size = sizeof rec;
    } while (infoEx("ENUMNEXT", "", &rec));
    // 198 rows of kind "0" and 115 of kind "6" make the 313.
    EXPECT_EQ(rows, 313);
    EXPECT_EQ(kind0, 198);
}

TEST(Catalogue, IndexRangesOfTheExtendedInformation) {
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(g_lib, "Device_DataPointInfoEx");
    // Catalogue rows report their own range whatever index was asked for, and it need not begin at
    // 0, as 7 to 7 shows. For kind "8" the range follows from the count: 3 gives 0 to 2, and a
    // count of 0 still gives 0 to 0.
    struct {
        const char* address;
        LONG first, last;
    } cases[] = {
        {"0|Modulmerker Bit    |37", 0, 511}, {"0|Userware Running   |07", 7, 7}, {"6|nMyDigitalInput    |02", 0, 3},
        {"8|Zaehler|Text|1|16|0|3", 0, 2},    {"8|Zaehler|Byte|1|16|0|0", 0, 0},
    };
    for (const auto& c : cases) {
        S_DATAPOINTINFO rec{};
        rec.Size = sizeof rec;
        // -7 is no valid index, so a field the call left alone can be told from one it set to 0.
        rec.FirstIndex = rec.LastIndex = -7;
        ASSERT_TRUE(infoEx(c.address, "", &rec)) << c.address;
        EXPECT_EQ(rec.FirstIndex, c.first) << c.address;
        EXPECT_EQ(rec.LastIndex, c.last) << c.address;
    }
    // A special telegram leaves the range alone.
    S_DATAPOINTINFO rec{};
    rec.Size = sizeof rec;
    rec.FirstIndex = rec.LastIndex = -7;
    ASSERT_TRUE(infoEx("0|==Tel|Byte|3|4|2|R", "", &rec));
    // Succeeds without touching the range, so a caller must set the fields beforehand if it wants
    // to rely on them.
    EXPECT_EQ(rec.LastIndex, -7);
}

TEST(Enumeration, VisitsEveryIndexInOrderThenStops) {
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(g_lib, "Device_DataPointInfoEx");
    S_DATAPOINTINFO rec{};
    rec.Size = sizeof rec;
    ASSERT_TRUE(infoEx("ENUMFIRST", "", &rec));
    EXPECT_STREQ(rec.Name, "0|Sollwert (W)       |00");
    EXPECT_EQ(rec.Adress, 0u);
    // Starts at 1 because ENUMFIRST has already delivered the first index.
    long steps = 1;
    std::string last;
    while (infoEx("ENUMNEXT", "", &rec)) {
        ++steps;
        last = rec.Name;
    }
    EXPECT_EQ(steps, 13745);
    EXPECT_EQ(last, "6|ELUW_nEventKeyLast |00");
    // The cursor stays at the end.
    EXPECT_FALSE(infoEx("ENUMNEXT", "", &rec));
    // The step after index 15 of the first row is index 0 of the second.
    ASSERT_TRUE(infoEx("ENUMFIRST", "", &rec));
    // ENUMFIRST stands on index 0, fifteen steps reach index 15, and the sixteenth crosses into
    // the next row. Its address shows the row's parameter number in the upper half: 1 gives
    // 0x10000.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(infoEx("ENUMNEXT", "", &rec));
    EXPECT_STREQ(rec.Name, "0|Kp Proportional    |00");
    EXPECT_EQ(rec.Adress, 0x10000u);
}

TEST(Enumeration, ShortRecordsGetNothingPastTheirSize) {
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(g_lib, "Device_DataPointInfoEx");
    // The guard keeps memory of this test behind the record, so bytes written past its end would
    // not land in unrelated data.
    struct Padded {
        S_DATAPOINTINFO rec;
        char guard[16];
    } p;
    // Fills the record with a pattern no text contains, so that a byte the library wrote can be
    // told from one it left.
    std::memset(&p, 0x5A, sizeof p);
    // These fields are inputs, and the pattern must not reach the library as a pointer or a
    // length.
    p.rec.Unit = nullptr;
    p.rec.UnitSize = 0;
    p.rec.CheckSymbol = TRUE;
    // Too short to reach 44 bytes into Name: no enumeration step.
    p.rec.Size = DWORD(offsetof(S_DATAPOINTINFO, Name) + 43);
    // One byte less than an enumeration step asks for; the next check adds that byte and succeeds,
    // which pins the limit exactly.
    EXPECT_FALSE(infoEx("ENUMFIRST", "", &p.rec));
    // Just long enough: Name is terminated within the record's size.
    p.rec.Size = DWORD(offsetof(S_DATAPOINTINFO, Name) + 44);
    ASSERT_TRUE(infoEx("ENUMFIRST", "", &p.rec));
    EXPECT_STREQ(p.rec.Name, "0|Sollwert (W)       |00");
    // The first byte beyond the stated size still has the pattern, although Name itself is longer
    // than 44 bytes.
    EXPECT_EQ(static_cast<unsigned char>(p.rec.Name[44]), 0x5A);
    // A record shorter than the fields before Name is refused.
    p.rec.Size = DWORD(offsetof(S_DATAPOINTINFO, Name) - 1);
    // The address is a good one, so the refusal comes from the size alone.
    EXPECT_FALSE(infoEx("0|Sollwert (W)       |00", "", &p.rec));
}

TEST(Checks, DriverNames) {
    auto check = kraxtest::Bind<PFN_Device_CheckDriver>(g_lib, "Device_CheckDriver");
    // The name is compared without folder and extension, and as a whole: "RS2320" fails although
    // it begins with an accepted name. Both separators count as folder ends. The extension is cut
    // even from a refused name, so the buffer changes whatever the answer is.
    struct {
        const char* in;
        bool ok;
        const char* after;
    } cases[] = {
        {"", true, ""},
        {"rs232.dll", true, "rs232"},
        {"CAN", true, "CAN"},
        {"ETHERNET", false, "ETHERNET"},
        {"RS2320", false, "RS2320"},
        {"C:\\Kov_260\\DRIVER\\CAN_VQB3.DLL", true, "C:\\Kov_260\\DRIVER\\CAN_VQB3"},
        {"/opt/tandrix/DRIVER/CAN_VQB3.so", true, "/opt/tandrix/DRIVER/CAN_VQB3"},
        {"/opt/tandrix/DRIVER/ETHERNET.so", false, "/opt/tandrix/DRIVER/ETHERNET"},
        {"graphdrv", true, "graphdrv"},
        {"MODEM", true, "MODEM"},
        {"NONE", true, "NONE"},
    };
    for (const auto& c : cases) {
        // A copy in writable memory, because the check shortens the name in place.
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(check(buf) != 0, c.ok) << c.in;
        EXPECT_STREQ(buf, c.after);
    }
    // A refused driver makes every resolution fail.
    EXPECT_FALSE(Register(g_lib, "2|Mode", "", "ETHERNET").ok);
    // The same address as in the refused call, now with an accepted driver given as a full path:
    // the check inside a resolution strips folder and extension too.
    EXPECT_TRUE(Register(g_lib, "2|Mode", "", "C:\\Kov\\DRIVER\\CAN_VQB3.DLL").ok);
}

// The three steps use one path, so an answer from a stale table would show as the address of the
// step before.
TEST(Checks, MapIsReadAgainWhenItChanges) {
    std::string map = g_env->Path("Projekte/Demo/DEV02/wechsel.map");
    wrextest::ProgEnv::WriteFile(map, "  XROMDST<MAIN.C>_g_wert: 0x003000\r\n");
    EXPECT_EQ(Reg("1|g_wert|Wort", map).adr, 0x3000u);
    wrextest::ProgEnv::WriteFile(map, "  XROMDST<MAIN.C>_g_wert: 0x004000\r\n  XROMDST<MAIN.C>_g_neu: 0x4\r\n");
    // The second text is longer as well as newer, so the change can be seen in the size even if
    // both writes get the same time stamp.
    EXPECT_EQ(Reg("1|g_wert|Wort", map).adr, 0x4000u);
    // Gone: the table is dropped and a symbol fails.
    std::filesystem::remove(map);
    // Fails only if the table read earlier is not used any more; the symbol was in it.
    EXPECT_FALSE(Reg("1|g_wert|Wort", map).ok);
}

TEST(Checks, BadInputFailsOrIsCut) {
    // Missing or unreadable numbers count as 0 for kind "7" and "8" points and for a catalogue
    // index, but fail for a CAN number such as "zwei". Packed bits must start at position 0: 32
    // from there resolve, 4 from position 3 do not. The text count fails because 214748365 * 20 is
    // 4294967300, four more than 32 bits can count.
    Check({
        {"0|Sollwert (W)       ", "", false},
        {"0|Sollwert (W)", "", false},
        {"0|Unbekannt          |00", "", false},
        {"0|==Tel|Byte|3", "", false},
        {"5|ID=1F0|11|Wort|zwei|Read", "", false},
        {"5|ID=1F0|11|Wort|2", "", false},
        {"8|P|Byte", "", true, 0, 0, C, L, 0x303, 4, 4, 0},
        // Letters where numbers belong read as 0.
        {"7|P|Byte|a|b|c", "", true, 0, 0, C, L, 0x303, 4, 4},
        {"0|Sollwert (W)       |ab", "", true, 0, 0, FL, FL, 3, 255, 255, 1, "°C"},
        // Packed parts that would leave their converter family.
        {"8|P|Bit|1|2|3|4", "", false},
        {"8|P|Bit|1|2|0|32", "", true, 0, 0x10002, B, L, 0x303, 11, 11, 32},
        {"8|P|Byte|1|2|0|10000", "", true, 0, 0x10002, C, L, 0x303, 4, 4, 10000},
        // Counts whose size does not fit 32 bits.
        {"8|P|Text|1|2|0|214748365", "", false},
        {"8|P|Long|1|2|0|-1", "", false},
    });
    // A 300-character address fails and the caller's field is left as it was.
    std::string longAddress = "1|Adr=10|Wort|" + std::string(286, '1');
    // The beginning "1|Adr=10|Wort" is a valid address that would be rewritten with eight digits,
    // so a partly handled string would show up as a changed field.
    auto info = kraxtest::Bind<PFN_Device_DataPointInfo>(g_lib, "Device_DataPointInfo");
    // Exactly as long as the text and its terminator, so there is no slack behind it that could
    // hide a write past the end.
    std::vector<char> field(longAddress.begin(), longAddress.end());
    field.push_back('\0');
    BYTE mode, lim[5][4];
    DWORD adr, type = 0, target, count = 1;
    WORD access;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    char driver[] = "CAN_VQB3", unit[4];
    EXPECT_FALSE(info(driver, "CAN_KRAX", "M3", "", field.data(), &mode, &adr, &type, &target, &access, &rd, &wr,
                      lim[0], lim[1], lim[2], lim[3], unit, 4, lim[4], &count, TRUE));
    EXPECT_EQ(std::string(field.data()), longAddress);
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(g_lib, "Device_DataPointInfoEx");
    S_DATAPOINTINFO rec{};
    rec.Size = sizeof rec;
    // The extended call takes the address as constant text and has to apply the same length limit.
    EXPECT_FALSE(infoEx(longAddress.c_str(), "", &rec));
}

// A number that does not fit the field of the address it goes into is
// refused, never wrapped into another address; the largest that fits resolves.
TEST(Checks, NumbersBeyondTheirFieldAreRefused) {
    // The refused values sit just past the limit or would wrap onto a valid one. 4294967301 is
    // 2^32 + 5 and would read as index 5. Text 13108 would start at 13108 * 5 = 65540, above
    // 65535. Structure index 2147483613 gives 0x44 + 2 * 2147483613 = 0xFFFFFFFE, and the next one
    // reaches 2^32. The symbol at 0x1000 plus 4294963199 is 0xFFFFFFFF, and one more wraps to 0. A
    // 29-bit identifier gets bit 31: 0x18FEF100 becomes 0x98FEF100.
    Check({
        // The index is the parameter number, the lower 16 bits.
        {"0|Modulmerker Long   |4294967301", "", false},
        {"0|Modulmerker Long   |65536", "", false},
        {"0|Modulmerker Long   |65535", "", true, 0, 0x15FFFF, L, L, 3, 9, 9},
        {Row('0', "Scrivora PT", "13108"), "", false},
        {Row('0', "Eich.MinEich FECO", "9999999"), "", false},
        // A byte offset in a structure: 32 bits.
        {Row('6', "nTaskMeasureInterva", "2147483614"), "", false},
        {Row('6', "nTaskMeasureInterva", "2147483613"), "", true, 4, 0xFFFFFFFE, US, US, 1, 8, 8, 1, "µs"},
        // Both halves of a special telegram's address.
        {"0|==Test|Wort|65536|2|0|R", "", false},
        {"0|==Test|Wort|7|65536|0|R", "", false},
        {"0|==Test|Wort|65535|65535|0|R", "", true, 0, 0xFFFFFFFF, S, L, 1, 2, 2},
        // A symbol's offset.
        {"1|g_lZaehler|Doppelwort|4294963200", Map(), false},
        {"1|g_lZaehler|Doppelwort|4294963199", Map(), true, 1, 0xFFFFFFFF, L, L, 3},
        // A CAN identifier names one identifier in one width: 29 bits with bit
        // 31 set and no number beside it, 11 bits with a number up to 7 in bits
        // 28..30; any width text but "29" reads as 11 bits.
        {"5|ID=18FEF100|29|Wort|0|Read", "", true, 3, 0x98FEF100, S, S, 1},
        {"5|ID=1FFFFFFF|29|Wort|0|Read", "", true, 3, 0x9FFFFFFF, S, S, 1},
        {"5|ID=123|29|Wort|0|Read", "", true, 3, 0x80000123, S, S, 1},
        {"5|ID=8FEF100|29|Doppelwort|1|Read", "", false},
        {"5|ID=123|29|Wort|1|Write", "", false},
        {"5|ID=1FFFFFFF|29|Wort|14|Read", "", false},
        {"5|ID=20000000|29|Wort|0|Read", "", false},
        {"5|ID=7FF|11|Wort|7|Read", "", true, 3, 0x700007FF, S, S, 1},
        {"5|ID=123|11|Wort|0|Read", "", true, 3, 0x123, S, S, 1},
        {"5|ID=800|11|Wort|0|Read", "", false},
        {"5|ID=1F0|11|Wort|8|Read", "", false},
        {"5|ID=1F0|11|Wort|15|Read", "", false},
        {"5|ID=123|01|Wort|0|Read", "", true, 3, 0x123, S, S, 1},
        {"5|ID=1A0|12|Doppelwort|2|Read", "", true, 3, 0x200001A0, L, L, 1, 9, 9},
        {"5|ID=7FF|  |Wort|7|Write", "", true, 3, 0x700007FF, S, S, 2},
        {"5|ID=800|12|Wort|0|Read", "", false},
        {"5|ID=18FEF100|ab|Wort|0|Read", "", false},
        {"5|ID=1A0|12|Wort|8|Read", "", false},
        {"5|ID=1A0|1|Wort|0|Read", "", false},
        // Both halves of a self-defined point's address.
        {"8|P|Long|65536|2|0|1", "", false},
        {"8|P|Long|1|65536|0|1", "", false},
        {"7|P|Long|65535|65535|0", "", true, 0, 0xFFFFFFFF, L, L, 0x303, 9, 9},
    });
}

TEST(Exports, TheSmallExportsAnswerAndNothingElseIsVisible) {
    auto dummy = kraxtest::Bind<PFN_Dummy>(g_lib, "Dummy");
    char buf[16] = {};
    dummy(buf);
    EXPECT_STREQ(buf, "Aus der DLL");
    // The arguments are arbitrary; the answer is 0 whatever device they would name.
    EXPECT_EQ(kraxtest::Bind<PFN_Device_ReInitDevice>(g_lib, "Device_ReInitDevice")(1, 2, 3, 4), 0);
    // Nothing but the exports is visible.
    EXPECT_EQ(::dlsym(g_lib, "Conv_Swap32Read"), nullptr);
    // This function has C linkage, so its plain name would be found if it were exported; null
    // therefore means hidden and not merely mangled.
    EXPECT_EQ(::dlsym(g_lib, "DevLib_ResolveAddress"), nullptr);
}

TEST(Converters, IdsOfTheTableAndTheLibrarysOwnRoutines) {
    auto get = kraxtest::Bind<PFN_Device_GetConvertFunctions>(g_lib, "Device_GetConvertFunctions");
    // Sets of pointers: an address occurring twice is stored once, so the set's size shows whether
    // two ids share a routine.
    std::set<PFN_CONVERTREAD> reads;
    std::set<PFN_CONVERTWRITE> writes;
    int withWrite = 0;
    for (int id = 0; id <= 58; ++id) {
        PFN_CONVERTREAD r = nullptr;
        PFN_CONVERTWRITE w = nullptr;
        ASSERT_TRUE(get(BYTE(id), BYTE(id), &r, &w)) << id;
        EXPECT_NE(r, nullptr) << id;
        reads.insert(r);
        // Not each id can be written, so the null routines are left out; they would otherwise
        // count as one more distinct entry.
        if (w) {
            writes.insert(w);
            ++withWrite;
        }
    }
    // Every id has routines of its own (0 and 55 both reverse four bytes).
    EXPECT_EQ(reads.size(), 59u);
    // As many different write routines as ids that have one, so no two ids share a write routine.
    EXPECT_EQ(int(writes.size()), withWrite);
    PFN_CONVERTREAD r = Conv_Marker;
    PFN_CONVERTWRITE w = nullptr;
    // Read and write ids are looked up separately. 255 is a valid id that yields null and so
    // replaces the marker, while 9 yields a real routine in the same call.
    ASSERT_TRUE(get(255, 9, &r, &w));
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(w, nullptr);
    EXPECT_FALSE(get(59, 59, &r, &w));
    // One unknown id fails the whole call, even when the other one exists.
    EXPECT_FALSE(get(9, 60, &r, &w));

    // Fetches the pair of one id; first is the read routine and second the write routine.
    auto routines = [&](int id) {
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        EXPECT_TRUE(get(BYTE(id), BYTE(id), &rd, &wr));
        return std::make_pair(rd, wr);
    };
    // Always a buffer of the full converter size, zeros behind the given bytes, because a routine
    // may write more than it read: id 43 turns one byte into a text.
    auto bytes = [](std::initializer_list<int> b) {
        std::vector<BYTE> v(DEVICE_CONVERT_MAX_VALUE_BYTES, 0);
        size_t i = 0;
        for (int x : b) v[i++] = BYTE(x);
        return v;
    };
    // Id 52 reads a signed 16-bit number of tenths, low byte first: 0x03E7 is 999 and gives 99.9,
    // 0xFC18 is -1000 and gives -100.0. The value 9998 (0x270E) is an exception and comes out
    // undivided.
    struct {
        std::vector<BYTE> in;
        float out;
    } tenths[] = {{bytes({0xE7, 0x03}), 99.9f}, {bytes({0x0E, 0x27}), 9998.0f}, {bytes({0x18, 0xFC}), -100.0f}};
    for (auto& c : tenths) {
        routines(52).first(c.in.data());
        EXPECT_FLOAT_EQ(F(c.in.data()), c.out);
    }
    // Writing multiplies by ten and drops the fraction toward zero: 12.34 becomes 123 (0x7B), and
    // -0.15 becomes -1 and not -2. The upper two bytes are cleared, so the sign does not run on
    // into them.
    struct {
        float in;
        std::vector<BYTE> out;
    } back[] = {{12.34f, bytes({0x7B, 0, 0, 0})}, {-0.15f, bytes({0xFF, 0xFF, 0, 0})}};
    for (auto& c : back) {
        std::vector<BYTE> v = bytes({}), img = bytes({1, 2, 3, 4});
        std::memcpy(v.data(), &c.in, 4);
        // The result replaces the value in the first buffer. The image holds 1, 2, 3, 4 so that
        // bytes taken over from it would be noticed.
        routines(52).second(v.data(), img.data());
        EXPECT_EQ(std::vector<BYTE>(v.begin(), v.begin() + 4), std::vector<BYTE>(c.out.begin(), c.out.begin() + 4));
    }
    std::vector<BYTE> v = bytes({0x12, 0x34, 0x56, 0x78});
    routines(54).first(v.data());
    // Id 54 swaps the first two bytes and clears the next two; 0x56 and 0x78 must not survive.
    EXPECT_EQ(std::vector<BYTE>(v.begin(), v.begin() + 4), (std::vector<BYTE>{0x34, 0x12, 0, 0}));
    v = bytes({0x5A, 0x11});
    routines(58).first(v.data());
    EXPECT_EQ(v[0], 0x0A);
    // Id 58 masks the first byte to its low four bits and leaves the byte behind it as it was.
    EXPECT_EQ(v[1], 0x11);
    v = bytes({0xF4, 0xFF});
    routines(53).first(v.data());
    // 0xFFF4 is read as a signed 16-bit number, -12, before it becomes a float; unsigned it would
    // be 65524.
    EXPECT_FLOAT_EQ(F(v.data()), -12.0f);
    // Id 43: the processor number is the low four bits of the first byte.
    v = bytes({0x12});
    routines(43).first(v.data());
    // 0x12 has the low four bits 2. Fifteen bytes are compared and not just the text, so the eight
    // characters must be followed by zeros and no remains of the input.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.data()), 15), std::string("QZ1-Kern\0\0\0\0\0\0\0", 15));
    v = bytes({0x1F});
    routines(43).first(v.data());
    // 0x1F gives number 15, which has no name of its own and yields the substitute text.
    EXPECT_STREQ(reinterpret_cast<char*>(v.data()), "Processor?");
}

// Both libraries export the same function names, so a symbol or table shared between them would
// make one answer with the other's data.
TEST(Exports, TwoLibrariesInOneProcessKeepTheirOwnTables) {
    void* terminal = kraxtest::OpenLibrary("wrex_QZ1");
    ASSERT_NE(terminal, nullptr) << ::dlerror();
    auto termGet = kraxtest::Bind<PFN_Device_GetConvertFunctions>(terminal, "Device_GetConvertFunctions");
    auto kraxGet = kraxtest::Bind<PFN_Device_GetConvertFunctions>(g_lib, "Device_GetConvertFunctions");
    PFN_CONVERTREAD tr = nullptr, kr = nullptr;
    PFN_CONVERTWRITE tw = nullptr, kw = nullptr;
    // Id 43 of each library reads the processor number its own way.
    ASSERT_TRUE(termGet(43, 43, &tr, &tw));
    ASSERT_TRUE(kraxGet(43, 43, &kr, &kw));
    // The same byte goes to both routines, so the different texts can only come from the
    // libraries' own converters.
    BYTE a[DEVICE_CONVERT_MAX_VALUE_BYTES] = {0x12}, b[DEVICE_CONVERT_MAX_VALUE_BYTES] = {0x12};
    tr(a);
    kr(b);
    EXPECT_STREQ(reinterpret_cast<char*>(a), "Processor?");
    EXPECT_STREQ(reinterpret_cast<char*>(b), "QZ1-Kern");
    // The terminal has ids above 58, this library has not.
    EXPECT_TRUE(termGet(59, 59, &tr, &tw));
    // Asked right after the other library accepted the id, so the refusal shows that this table
    // was neither extended nor replaced.
    EXPECT_FALSE(kraxGet(59, 59, &kr, &kw));
    // Each keeps its own driver list and catalogue.
    EXPECT_FALSE(Register(terminal, "2|Mode", "", "CAN_VQB3").ok);
    // Resolved while the other library is still loaded: index 3 must still find this catalogue's
    // offset 0xE4.
    Result mine = Reg("6|nTaskLoops         |03");
    EXPECT_EQ(mine.adr, 0xE4u);
    EXPECT_EQ(mine.mode, ADRESSMODE_USERWARE);
    ::dlclose(terminal);
}

TEST(Enumeration, NextBeforeFirstGivesNothing) {
    // A fresh instance of the library: a copy under another name.
    std::filesystem::path copy = g_env->Root() / "CAN_KRAX_fresh.so";
    // Opening the original path again would return the instance already loaded, whose cursor other
    // tests have moved. A copied file is a different file to the loader and gets data of its own.
    std::filesystem::copy_file(std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/CAN_KRAX.so", copy);
    void* fresh = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fresh, nullptr) << ::dlerror();
    auto infoEx = kraxtest::Bind<PFN_Device_DataPointInfoEx>(fresh, "Device_DataPointInfoEx");
    S_DATAPOINTINFO rec{};
    rec.Size = sizeof rec;
    // Must come before ENUMFIRST, since that call sets the cursor and the untouched state cannot
    // be had back in this instance.
    EXPECT_FALSE(infoEx("ENUMNEXT", "", &rec));
    EXPECT_TRUE(infoEx("ENUMFIRST", "", &rec));
    EXPECT_TRUE(infoEx("ENUMNEXT", "", &rec));
    // Index 01 and not 00: the refused step at the start has not moved the cursor, and ENUMFIRST
    // has used up index 00.
    EXPECT_STREQ(rec.Name, "0|Sollwert (W)       |01");
    ::dlclose(fresh);
}

// A field beyond the first byte or the first eight bits, resolved and then
// used on a word whose bytes all differ: the byte a special telegram names,
// and a bit of the userware structure.
TEST(Resolution, FieldsBeyondTheFirstByteReachTheirOwnByteAndBit) {
    // The other tests compare converter ids; here the routines found by the resolution are run, so
    // an id that is consistent but reaches the wrong byte or bit fails too.
    struct Telegram {
        std::string address;
        DWORD type;
        int id;
        BYTE read;        // of the word 0x44332211
        uint32_t written; // 0xAB into the word 0x44332211
    };
    // Converter 4 + n belongs to byte n counted from the low end: position 1 gives id 5, reads
    // 0x22 from 0x44332211 and, writing 0xAB, turns the word into 0x4433AB11.
    const Telegram telegrams[] = {
        {"0|==Tel|Byte|3|4|0|R", C, 4, 0x11, 0x443322AB},
        {"0|==Tel|Byte|3|4|1|R", C, 5, 0x22, 0x4433AB11},
        {"0|==Tel|Byte pos.|3|4|1|RW", UC, 5, 0x22, 0x4433AB11},
        {"0|==Tel|Byte pos.|3|4|2|RW", UC, 6, 0x33, 0x44AB2211},
        {"0|==Tel|Byte|3|4|3|W", C, 7, 0x44, 0xAB332211},
    };
    for (const Telegram& t : telegrams) {
        SCOPED_TRACE(t.address);
        Result r = Reg(t.address);
        ASSERT_TRUE(r.ok);
        // The position does not enter the address: 3 and 4 give 0x30004 for all five, and only the
        // converter differs.
        EXPECT_EQ(r.adr, 0x30004u);
        EXPECT_EQ(r.type, t.type);
        EXPECT_EQ(r.readId, t.id);
        EXPECT_EQ(r.writeId, t.id);
        ASSERT_NE(r.rd, nullptr);
        ASSERT_NE(r.wr, nullptr);
        uint32_t v = 0x44332211;
        r.rd(&v);
        // Only the low byte holds the result of a one-byte type, so the rest of the word is masked
        // off.
        EXPECT_EQ(v & 0xFF, t.read);
        uint32_t image = 0x44332211, value = 0xAB;
        r.wr(&value, &image);
        // The write routine merges the new byte into the image and leaves the merged word in
        // value, so the three neighbouring bytes are checked along with it.
        EXPECT_EQ(value, t.written);
    }

    struct Bit {
        std::string address;
        DWORD adr;
        int bit;
    };
    // The address moves on by one for each eight bits while the converter keeps the full bit
    // number: bit 17 is 0x251 + 2 = 0x253 with id 11 + 17 = 28.
    const Bit bits[] = {
        {Row('6', "Save Parameter", "07"), 0x251, 7},
        {Row('6', "Save Parameter", "08"), 0x252, 8},
        {Row('6', "Save Parameter", "17"), 0x253, 17},
    };
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.address);
        Result r = Reg(b.address);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.adr, b.adr);
        EXPECT_EQ(r.readId, 11 + b.bit);
        ASSERT_NE(r.rd, nullptr);
        // First the wanted bit alone is set and must read as 1; then it is the only one clear and
        // must read as 0. A routine that looked at a neighbouring bit would fail both.
        uint32_t v = 1u << b.bit;
        r.rd(&v);
        EXPECT_EQ(v & 0xFF, 1u);
        v = ~(1u << b.bit);
        r.rd(&v);
        EXPECT_EQ(v & 0xFF, 0u);
    }
}

} // namespace
