// Loads the plug-in as the server does and calls its exports by name with the
// server's buffers: a 256-byte copy of the driver name, the address in a
// 256-byte field, a 4-byte unit buffer and the symbol check.
#include "test_env.h"

#include <tellmar/device_api.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both are set before the first test and shared by the whole run. A test that changes g_env, such
// as its registry values, has to put them back for the tests that follow.
wrextest::ProgEnv* g_env = nullptr;
void* g_lib = nullptr;

// The caller names the function type, and nothing checks that it fits the export. A missing export
// gives a null pointer, which would crash at the call.
template <typename F>
F Bind(const char* name) {
    return reinterpret_cast<F>(::dlsym(g_lib, name));
}

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The environment has to stand before the library is loaded, so that code running at load
        // time already finds it.
        g_env = new wrextest::ProgEnv();
        std::string path = std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/wrex_QZ1.so";
        // RTLD_NOW resolves the library's symbols here, so a missing one fails at this line and
        // not in the middle of a test. RTLD_LOCAL keeps its names out of the lookup of other
        // modules. After a failure here googletest runs none of the tests.
        g_lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_lib, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the library is unloaded while its environment still exists. The
        // handle is null when loading failed.
        if (g_lib) ::dlclose(g_lib);
        delete g_env;
    }
};

// Runs during static initialisation, before the tests start. Googletest owns the object from here
// on and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Holds what the two calls deliver. The 0xEE patterns mark fields that have to be overwritten, so
// an output that was not set cannot pass for a plausible 0. The type and the count are inputs as
// well as outputs.
struct Result {
    BOOL ok = FALSE;
    BYTE mode = 0xEE;
    DWORD adr = 0xEEEEEEEE;
    DWORD type = 0;
    DWORD target = 0;
    WORD access = 0;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    BYTE sigMin[4] = {}, sigMax[4] = {}, varMin[4] = {}, varMax[4] = {}, def[4] = {};
    char unit[4] = {};
    DWORD count = 1;
    BYTE readId = 0xEE, writeId = 0xEE;
    BOOL idsOk = FALSE;
    // As wide as the server's field, because an address can grow when it is rewritten in place.
    char address[256] = {};
};

// The server's registration: resolve, then fetch the converter ids.
Result Register(const std::string& address, const std::string& para, const char* driverName = "RS232",
                DWORD onlineIn = 0, DWORD countIn = 1) {
    auto info = Bind<PFN_Device_DataPointInfo>("Device_DataPointInfo");
    auto ids = Bind<PFN_Device_GetConvertFunctionIDs>("Device_GetConvertFunctionIDs");
    Result r;
    char driver[256];
    std::snprintf(driver, sizeof driver, "%s", driverName);
    std::snprintf(r.address, sizeof r.address, "%s", address.c_str());
    // Some address kinds leave the caller's type and count as they are, so both are set before the
    // call.
    r.type = onlineIn;
    r.count = countIn;
    r.ok = info(driver, "wrex_QZ1", "N001", para.c_str(), r.address, &r.mode, &r.adr, &r.type, &r.target, &r.access,
                &r.rd, &r.wr, r.sigMin, r.sigMax, r.varMin, r.varMax, r.unit, sizeof r.unit, r.def, &r.count, TRUE);
    if (r.ok) {
        // The first call may have cut the extension from the driver name and rewritten the
        // address. The second call therefore gets fresh copies of both, the same texts the first
        // one started from.
        std::snprintf(driver, sizeof driver, "%s", driverName);
        char again[256];
        std::snprintf(again, sizeof again, "%s", address.c_str());
        r.idsOk = ids(driver, para.c_str(), again, &r.readId, &r.writeId);
    }
    return r;
}

float F(const BYTE b[4]) {
    float f;
    std::memcpy(&f, b, 4);
    return f;
}
// Joins the bytes from low to high on any host. The top byte is widened to unsigned before the
// shift, because a set bit 7 would otherwise land in the sign bit of an int.
uint32_t U(const BYTE b[4]) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }

// Puts the paths known only at run time into the parameter text. Its first part is the map file,
// and the project directory follows behind a semicolon. The loop runs until a token is gone, so a
// replacement must not contain its own token.
std::string Para(const std::string& p) {
    std::string out = p;
    auto replace = [&](const std::string& token, const std::string& value) {
        for (size_t pos; (pos = out.find(token)) != std::string::npos;) out.replace(pos, token.size(), value);
    };
    replace("{PRJ}", g_env->Project());
    replace("{M51}", g_env->Project() + "/demo.m51");
    replace("{MAP}", g_env->Project() + "/demo.map");
    return out;
}

// The symbol field of a RAM address is 24 characters wide. A longer symbol would make the unsigned
// subtraction wrap and the string constructor throw, so the case with a cut name writes its 24
// characters directly.
std::string Padded(const std::string& symbol) { return symbol + std::string(24 - symbol.size(), ' '); }

// One address and what it must resolve to. For a refused address just the first four fields count;
// the rest keep their defaults.
struct Case {
    const char* name;
    std::string address;
    const char* para;
    bool ok;
    BYTE mode = 0;
    // For catalogue parameters the upper 16 bits are the parameter number and the lower 16 the
    // index: row 5 with index 02 gives 0x50002. Packed values are counted in words: marker bit 37
    // lies in word 1, and marker text 02 starts at word 10 because a text takes five words.
    // Structure rows give a byte offset instead.
    DWORD adr = 0;
    DWORD type = 0;
    // Differs from the type where a converter stands between the two forms: a marker bit has type
    // DATATYPE_BIT and is delivered as DATATYPE_LONG.
    DWORD target = 0;
    // 1 is read, 2 is write and 3 is both, as the telegram rows with R, W and RW show; C gives 8.
    // Self-defined points carry 0x303.
    WORD access = 0;
    // 255 means no converter. The id also carries the position inside the word: marker bit 37 is
    // bit 5 of its word, so 11 + 5 = 16, and digital output 35 is bit 3, so 14.
    int readId = 255;
    int writeId = 255;
    // Texts count characters and not texts: two texts of 20 characters give 40.
    DWORD count = 1;
    // The unit buffer has four bytes with the terminator, so longer units arrive cut to three,
    // such as "pro" and "Byt".
    const char* unit = "";
};

// Taking the array by reference lets the compiler supply its length, so a table can grow without a
// count to maintain.
template <size_t N>
void Check(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Register(c.address, Para(c.para));
        // A wrong result here leaves the function, so the later rows of the table are not run. The
        // trace above names the row that stopped it.
        ASSERT_EQ(r.ok != 0, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.adr, c.adr);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.access, c.access);
        EXPECT_EQ(r.count, c.count);
        EXPECT_STREQ(r.unit, c.unit);
        // The ids come from a second, separate call, which has to reach the same row as the
        // resolution.
        ASSERT_TRUE(r.idsOk);
        EXPECT_EQ(r.readId, c.readId);
        EXPECT_EQ(r.writeId, c.writeId);
    }
}

TEST(DeviceLibrary, ResolvesEveryAddressKind) {
    // With a project whose firmware is new enough, self-defined points become memory addresses:
    // each block above 81 adds 1024 bytes and each element 4, so 82 with element 1 gives 0x824800
    // + 0x404 = 0x824C04. A marker's number is already a byte offset: 12 gives 0x82480C. Without
    // the project the same point falls back to the telegram form, 81 in the upper half and 3 in
    // the lower, and a marker is refused.
    const Case cases[] = {
        // Catalogue, kind 0 parameters.
        {"row name", "0|Sollwert (W)       |XX", "", true, 0, 0x0, DATATYPE_FLOAT, DATATYPE_FLOAT, 3, 255, 255, 1,
         "°C"},
        {"row index", "0|Sollwert (W)       |07", "", true, 0, 0x7, DATATYPE_FLOAT, DATATYPE_FLOAT, 3, 255, 255, 1,
         "°C"},
        {"no blanks", "0|Sollwert (W)|07", "", false},
        {"case differs", "0|sollwert (W)       |07", "", false},
        {"no index bar", "0|Sollwert (W)       ", "", false},
        {"umlaut name", "0|Max.Stellgröße Ymax|02", "", true, 0, 0x50002, DATATYPE_FLOAT, DATATYPE_FLOAT, 3, 255, 255,
         1, "%"},
        {"unit cut", "0|Kp Proportional    |01", "", true, 0, 0x10001, DATATYPE_FLOAT, DATATYPE_FLOAT, 3, 255, 255, 1,
         "pro"},
        {"calibration ch9", "0|Eich.MinEich PT100 |09", "", true, 0, 0x2F0012, DATATYPE_SHORT, DATATYPE_LONG, 3, 2, 2},
        {"calibration max", "0|Eich.MaxDig. PT1000|07", "", true, 0, 0x2E007D, DATATYPE_USHORT, DATATYPE_LONG, 3, 3, 3},
        {"old calibration", "0|Eichwert03Min.Eich", "", false},
        {"marker bit", "0|Modulmerker Bit    |37", "", true, 0, 0x150001, DATATYPE_BIT, DATATYPE_LONG, 3, 16, 16},
        {"marker text", "0|Modulmerker Text   |02", "", true, 0, 0x15000A, DATATYPE_STRING, DATATYPE_STRING, 3, 255,
         255, 20},
        {"calibration date", "0|Eich-Datum         |118", "", true, 0, 0x300076, DATATYPE_DATE, DATATYPE_DATE, 3, 1, 1},
        {"derivative", "0|Modul-Derivat      |00", "", true, 0, 0x7F0000, DATATYPE_STRING, DATATYPE_LONG, 1, 47, 255,
         10},
        // Catalogue, firmware and userware structures.
        {"clock 04", "0|Uhrzeit            |04", "", true, 7, 0x50, DATATYPE_TIME, DATATYPE_TIME, 3, 10, 10},
        {"clock 00", "0|Uhrzeit            |00", "", true, 7, 0x50, DATATYPE_TIME, DATATYPE_TIME, 3, 10, 10},
        {"clock iec", "0|Uhrzeit IEC        |04", "", true, 7, 0x50, DATATYPE_ULONG, DATATYPE_TIME, 3, 74, 74},
        {"ee text", "0|EE Text            |03", "", true, 7, 0x94, DATATYPE_STRING, DATATYPE_STRING, 3, 255, 255, 20},
        {"slave table", "0|OUIOfSlave         |05", "", true, 7, 0x86E, DATATYPE_ULONG, DATATYPE_ULONG, 3, 9, 9},
        {"20-char name", "0|nEthernetBlockTelCnt|00", "", true, 7, 0xAA86, DATATYPE_USHORT, DATATYPE_USHORT, 3, 8, 8},
        {"fw struct", "0|pOfThisStruct      |00", "", true, 7, 0x0, DATATYPE_ULONG, DATATYPE_ULONG, 1, 9, 255, 1,
         "Byt"},
        {"uw struct", "6|pOfThisStruct      |00", "", true, 4, 0x0, DATATYPE_ULONG, DATATYPE_ULONG, 3, 9, 9, 1, "Byt"},
        {"uw indexed", "6|nTaskDuration      |03", "", true, 4, 0x124, DATATYPE_ULONG, DATATYPE_ULONG, 1, 9, 9, 1,
         "µs"},
        {"write-only pw", "0|EE szSupervisorPW  |00", "", true, 7, 0x654, DATATYPE_STRING, DATATYPE_STRING, 2, 255, 255,
         15},
        {"uw bit", "6|Save Parameter     |00", "", true, 4, 0x251, DATATYPE_BIT, DATATYPE_UCHAR, 3, 11, 11},
        // Special telegrams.
        {"telegram byte", "0|==Test             |Byte      |7|2|3|R", "", true, 0, 0x70002, DATATYPE_CHAR,
         DATATYPE_LONG, 1, 7, 7},
        {"telegram word1", "0|==Test|Wort|7|2|1|RW", "", true, 0, 0x70002, DATATYPE_SHORT, DATATYPE_LONG, 3, 3, 3},
        {"telegram word0", "0|==Test|Wort|7|2|0|W", "", true, 0, 0x70002, DATATYPE_SHORT, DATATYPE_LONG, 2, 2, 2},
        {"telegram bit40", "0|==Test|Bit|3|5|40|C", "", true, 0, 0x30005, DATATYPE_BIT, DATATYPE_LONG, 8, 255, 255},
        {"telegram rw", "0|==Test|Bit|3|5|4|rw", "", false},
        {"telegram type", "0|==Test|Quatsch|3|5|4|R", "", false},
        // RAM variables.
        {"adr no map", "1|Adr=1fe04|Text", "/nonexistent/demo.m51", true, 1, 0x1FE04, DATATYPE_STRING, DATATYPE_STRING,
         3},
        {"adr blanks", "1|Adr=1FE04       |Wort pos.", "", true, 1, 0x1FE04, DATATYPE_USHORT, DATATYPE_USHORT, 3},
        {"adr no bar", "1|Adr=1FE04", "", true, 1, 0x0, 0, 0, 3},
        {"m51 symbol", "1|" + Padded("g_nCounter") + "|Wort|8", "{M51};{PRJ}", true, 1, 0x123C, DATATYPE_SHORT,
         DATATYPE_SHORT, 3},
        {"lower type", "1|" + Padded("g_fTemperature") + "|gleitkomma", "{M51}", true, 1, 0x100, DATATYPE_FLOAT,
         DATATYPE_FLOAT, 3},
        {"local symbol", "1|" + Padded("local_value") + "|Byte", "{M51}", true, 1, 0x200, DATATYPE_CHAR, DATATYPE_CHAR,
         3},
        {"cut name", "1|a_name_that_is_longer_th|Doppelwort", "{M51}", true, 1, 0xC0A2, DATATYPE_LONG, DATATYPE_LONG,
         3},
        {"unknown symbol", "1|" + Padded("nosuch") + "|Wort", "{M51}", false},
        {"symbol no map", "1|" + Padded("g_nCounter") + "|Wort", "", false},
        {"map167 symbol", "1|" + Padded("speed") + "|Doppelw.p.", "{MAP}", true, 1, 0xC0A2, DATATYPE_ULONG,
         DATATYPE_ULONG, 3},
        {"map167 common", "1|" + Padded("buffer") + "|Text|4", "{MAP}", true, 1, 0xC204, DATATYPE_STRING,
         DATATYPE_STRING, 3},
        {"map167 filtered", "1|" + Padded("foreign") + "|Byte", "{MAP}", false},
        // Direct-link values and download handles.
        {"direct mode", "2|Mode", "", true, 2, 1, DATATYPE_USHORT, DATATYPE_USHORT, 3},
        {"direct savepara", "2|SavePara", "", true, 2, 5, DATATYPE_UCHAR, DATATYPE_UCHAR, 2},
        {"direct case", "2|mode", "", false},
        {"memory kind", "4|Speicher|1000|1|1", "", false},
        {"unknown kind", "X|what", "", false},
        // CAN identifiers.
        {"can id", "5|ID=1A0|11|Doppelwort|2|Read", "", true, 3, 0x200001A0, DATATYPE_LONG, DATATYPE_LONG, 1, 9, 9},
        {"can void", "5|ID=7FF|11|Void|0|Read/Write", "", true, 3, 0x7FF, DATATYPE_N_BYTES, DATATYPE_N_BYTES, 3},
        {"can lower hex", "5|ID=1a0|11|Doppelwort|2|Read", "", false},
        {"can access", "5|ID=1A0|11|Doppelwort|2|Lesen", "", false},
        {"can empty group", "5|ID=1A0|11|Doppelwort||Read", "", false},
        // Self-defined data points (FWVersion 154 in the project's device.set).
        {"global long", "8|Zähler|Long|81|3|0|4", "{M51};{PRJ}", true, 1, 0x82480C, DATATYPE_LONG, DATATYPE_LONG, 0x303,
         9, 9, 4},
        {"global text", "8|Name|Text|81|0|0|2", "{M51};{PRJ}", true, 1, 0x824800, DATATYPE_STRING, DATATYPE_STRING,
         0x303, 75, 75, 40},
        {"global vtext", "8|Name|VText|81|1|12|1", "{M51};{PRJ}", true, 1, 0x824804, DATATYPE_N_BYTES + 12,
         DATATYPE_N_BYTES + 12, 0x303, 81, 81},
        {"marker", "M|Merker|Float|12|0|2", "{M51};{PRJ}", true, 1, 0x82480C, DATATYPE_FLOAT, DATATYPE_FLOAT, 0x303,
         255, 255, 2},
        {"self date", "7|Tag|Datum|82|1|0", "{M51};{PRJ}", true, 1, 0x824C04, DATATYPE_DATE, DATATYPE_ULONG, 0x303, 69,
         69},
        {"old firmware", "8|Zähler|Long|81|3|0|4", "{M51}", true, 0, 0x510003, DATATYPE_LONG, DATATYPE_LONG, 0x303, 9,
         9, 4},
        {"old marker", "M|Merker|Float|12|0|2", "{M51}", false},
        {"packed bits", "8|Bits|Bit|81|0|0|64", "x;{PRJ}", true, 1, 0x824800, DATATYPE_BIT, DATATYPE_LONG, 0x303, 11,
         11, 64},
        {"bits past family", "8|Bits|Bit|81|0|3|4", "x;{PRJ}", false},
        // Counts whose size in bytes does not fit 32 bits.
        {"text past 32 bits", "8|T|Text|81|0|0|214748365", "x;{PRJ}", false},
        {"longs past 32 bits", "8|L|Long|81|0|0|536870912", "x;{PRJ}", false},
        {"negative count", "8|L|Long|81|0|0|-1", "x;{PRJ}", false},
        {"largest text", "8|T|Text|81|0|0|107374182", "x;{PRJ}", true, 1, 0x824800, DATATYPE_STRING, DATATYPE_STRING,
         0x303, 75, 75, 2147483640},
        {"largest bits", "8|B|Bit|81|0|0|2147483647", "x;{PRJ}", true, 1, 0x824800, DATATYPE_BIT, DATATYPE_LONG, 0x303,
         11, 11, 2147483647},
        {"single bit 31", "7|Bit|Bit|81|0|31", "x;{PRJ}", true, 1, 0x824800, DATATYPE_BIT, DATATYPE_LONG, 0x303, 42,
         42},
        {"self type", "7|X|Quatsch|81|0|0", "x;{PRJ}", false},
        // Inputs and outputs.
        {"digital out", "9|Digital Output|02.35", "", true, 1, 0x822108, DATATYPE_BIT, DATATYPE_ULONG, 3, 14, 14},
        {"digital in", "9|Digital Input|03.02", "", true, 1, 0x82000C, DATATYPE_BIT, DATATYPE_ULONG, 1, 13, 13},
        {"analog in", "9|Analog Input|03.02", "", true, 1, 0x820288, DATATYPE_FLOAT, DATATYPE_FLOAT, 1},
        {"frequency out", "9|Frequency Output|01.03", "", true, 1, 0x822298, DATATYPE_LONG, DATATYPE_LONG, 3, 9, 9},
        {"io kind", "9|Digital Ausgang|01.01", "", false},
        // A kind letter alone.
        {"bare io", "9", "", false},
        {"bare catalogue", "0", "", false},
        {"bare ram", "1", "", false},
        {"bare can id", "5", "", false},
        {"bare self", "8", "", false},
        {"bare marker", "M", "", false},
    };
    // The count limits in the table meet at the largest signed 32-bit number. 107374182 texts of
    // 20 characters make 2147483640 and pass, while 536870912 longs of 4 bytes make 2147483648 and
    // are refused. Bits are counted singly, so 2147483647 of them still pass.
    Check(cases);
}

// A number that does not fit the field of the address it goes into is
// refused, never wrapped into another address; the largest that fits resolves.
TEST(DeviceLibrary, NumbersBeyondTheirFieldAreRefused) {
    // Most limits come as a pair, the largest number that resolves and one beyond it. Index
    // 4294967301 is 2^32 + 5 and would wrap to 5. Text index 13108 times five words is 65540, just
    // past 16 bits. The structure row starts at 0x118 with 4 bytes per element: index 1073741753
    // ends at 0xFFFFFFFC, and the next one would wrap to 0.
    const Case cases[] = {
        // The index is the parameter number, the lower 16 bits.
        {"index past 32 bits", "0|Modulmerker Long   |4294967301", "", false},
        {"index past 16 bits", "0|Modulmerker Long   |65536", "", false},
        {"largest index", "0|Modulmerker Long   |65535", "", true, 0, 0x15FFFF, DATATYPE_LONG, DATATYPE_LONG, 3, 9, 9},
        {"text index past 16 bits", "0|Modulmerker Text   |13108", "", false},
        {"calibration channel", "0|Eich.MinEich PT100 |9999999", "", false},
        // A byte offset in a structure: 32 bits.
        {"structure offset", "6|nTaskDuration      |1073741754", "", false},
        {"largest offset", "6|nTaskDuration      |1073741753", "", true, 4, 0xFFFFFFFC, DATATYPE_ULONG, DATATYPE_ULONG,
         1, 9, 9, 1, "µs"},
        // Both halves of a special telegram's address.
        {"telegram a", "0|==Test|Wort|65536|2|0|R", "", false},
        {"telegram b", "0|==Test|Wort|7|65536|0|R", "", false},
        {"telegram largest", "0|==Test|Wort|65535|65535|0|R", "", true, 0, 0xFFFFFFFF, DATATYPE_SHORT, DATATYPE_LONG, 1,
         2, 2},
        // A symbol's offset.
        {"symbol offset", "1|" + Padded("g_nCounter") + "|Wort|4294967296", "{M51}", false},
        // A CAN identifier names one identifier in one width: 29 bits with bit
        // 31 set and no number beside it, 11 bits with a number up to 7 in bits
        // 28..30; any width text but "29" reads as 11 bits.
        {"can id 29 bits", "5|ID=18FEF100|29|Doppelwort|0|Read", "", true, 3, 0x98FEF100, DATATYPE_LONG, DATATYPE_LONG,
         1, 9, 9},
        {"can id 29 bits with a number", "5|ID=8FEF100|29|Doppelwort|1|Read", "", false},
        {"can id 30 bits", "5|ID=20000000|29|Doppelwort|0|Read", "", false},
        {"can id past 11 bits", "5|ID=800|11|Doppelwort|0|Read", "", false},
        {"can number 8", "5|ID=1A0|11|Doppelwort|8|Read", "", false},
        {"can width 12", "5|ID=1A0|12|Doppelwort|2|Read", "", true, 3, 0x200001A0, DATATYPE_LONG, DATATYPE_LONG, 1, 9,
         9},
        {"can width 12 past 11 bits", "5|ID=18FEF100|12|Doppelwort|0|Read", "", false},
        {"can largest", "5|ID=7FF|11|Doppelwort|7|Read", "", true, 3, 0x700007FF, DATATYPE_LONG, DATATYPE_LONG, 1, 9,
         9},
        // Self-defined points: both halves (old firmware), the offset from the global start (new).
        {"old firmware n", "8|Z|Long|65536|3|0|4", "{M51}", false},
        {"old firmware m", "8|Z|Long|81|65536|0|4", "{M51}", false},
        {"global offset", "8|Z|Long|4294967296|0|0|1", "{M51};{PRJ}", false},
        {"marker offset", "M|Merker|Float|4294967296|0|2", "{M51};{PRJ}", false},
        // An input's address.
        {"analog module", "9|Analog Input|33554432.00", "", false},
    };
    // The CAN rows show how an identifier is put together: 0x18FEF100 in 29 bits gets bit 31 and
    // becomes 0x98FEF100, while 0x7FF in 11 bits with number 7 becomes 0x700007FF. A number beside
    // a 29-bit identifier would share its bits, so it is refused.
    Check(cases);
}

TEST(DeviceLibrary, LimitsAndDefaultsInTheWidthOfTheType) {
    // The four limits and the default are raw 4-byte fields whose meaning follows the type of the
    // row. They are read back with F for floating-point rows and with U for the others; the wrong
    // helper would show a nonsense number.
    Result kp = Register("0|Kp Proportional    |00", "");
    ASSERT_TRUE(kp.ok);
    EXPECT_FLOAT_EQ(F(kp.def), 40.0f);
    EXPECT_FLOAT_EQ(F(kp.sigMax), 9999.0f);
    Result sw = Register("0|Sollwert (W)       |00", "");
    EXPECT_FLOAT_EQ(F(sw.sigMin), -9999.0f);
    EXPECT_FLOAT_EQ(F(sw.varMin), -9999.0f);
    Result day = Register("0|Date Day           |00", "");
    ASSERT_TRUE(day.ok);
    EXPECT_EQ(U(day.def), 1u);
    EXPECT_EQ(U(day.sigMax), 31u);
    // A bit can be 0 or 1, so its upper limit is 1 although it is delivered as a long.
    Result bit = Register("0|Modulmerker Bit    |00", "");
    EXPECT_EQ(U(bit.sigMax), 1u);
    Result ram = Register("1|Adr=10|Wort", "");
    EXPECT_EQ(U(ram.def), 0u);
}

TEST(DeviceLibrary, DriverCheck) {
    // The check works in place: it cuts a .dll or .so ending from the caller's buffer, in either
    // case of letters. The path stays in the buffer but does not count for the comparison, which
    // ignores case too. An empty name, "NONE" and the short "RS" are accepted, while "RS232X" is
    // refused.
    auto check = Bind<PFN_Device_CheckDriver>("Device_CheckDriver");
    struct {
        const char* in;
        bool ok;
        const char* after;
    } cases[] = {
        {"RS232", true, "RS232"},
        {"rs232.dll", true, "rs232"},
        {"C:\\Kov\\DRIVER\\Ethernet.DLL", true, "C:\\Kov\\DRIVER\\Ethernet"},
        {"/opt/kov/DRIVER/rs232.so", true, "/opt/kov/DRIVER/rs232"},
        {"NONE", true, "NONE"},
        {"RS", true, "RS"},
        {"", true, ""},
        {"CAN_VQB3", false, "CAN_VQB3"},
        {"RS232X", false, "RS232X"},
        {"C:\\Kov\\DRIVER\\RS232.DLL", true, "C:\\Kov\\DRIVER\\RS232"},
    };
    for (const auto& c : cases) {
        // A writable copy is needed because the check shortens the text it is given.
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(check(buf) != 0, c.ok) << c.in;
        EXPECT_STREQ(buf, c.after);
    }
    // A refused driver makes every resolution fail; the accepted ones resolve.
    EXPECT_FALSE(Register("2|Mode", "", "C:\\Kov\\DRIVER\\CAN_VQB3.DLL").ok);
    EXPECT_TRUE(Register("2|Mode", "", "Ethernet.dll").ok);
    // An empty driver name counts as accepted, so an address can be resolved before a driver is
    // chosen.
    EXPECT_TRUE(Register("2|Mode", "", "").ok);
}

TEST(DeviceLibrary, CallerValuesKindsKeep) {
    // The table knows no count for a direct-link value, so the 7 passed in must come back.
    Result direct = Register("2|Mode", "", "RS232", 0, 7);
    EXPECT_EQ(direct.count, 7u);
    // A download handle has no address of its own: all bits are set, and both the target type and
    // the count follow what the caller passed.
    Result handle = Register("3|", "", "RS232", DATATYPE_CHAR, 5);
    ASSERT_TRUE(handle.ok);
    EXPECT_EQ(handle.mode, ADRESSMODE_C_DOWNLOAD);
    EXPECT_EQ(handle.adr, 0xFFFFFFFFu);
    EXPECT_EQ(handle.target, DATATYPE_CHAR);
    EXPECT_EQ(handle.count, 5u);
    // A CAN identifier type word outside the list keeps the caller's types.
    Result can = Register("5|ID=1A0|11|Quatsch|2|Write", "", "RS232", DATATYPE_FLOAT, 3);
    ASSERT_TRUE(can.ok);
    EXPECT_EQ(can.type, DATATYPE_FLOAT);
    // The access word is still evaluated although the type word is unknown, so Write gives 2.
    EXPECT_EQ(can.access, 2);
    EXPECT_EQ(can.count, 3u);
    EXPECT_EQ(can.rd, nullptr);
    // RAM variables: a count of 0 becomes 1, a positive count stays.
    EXPECT_EQ(Register("1|Adr=10|Wort", "", "RS232", 0, 0).count, 1u);
    EXPECT_EQ(Register("1|Adr=10|Wort", "", "RS232", 0, 6).count, 6u);
}

TEST(DeviceLibrary, AdrAddressIsRewrittenInPlace) {
    // The hexadecimal number becomes exactly eight digits: shorter ones are filled with zeros and
    // written in lower case, digits after the eighth are dropped, and so are blanks before the
    // bar. An empty number becomes eight zeros.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1|Adr=1FE04|Text", "1|Adr=0001fe04|Text"},
        {"1|Adr=1fe04       |Text", "1|Adr=0001fe04|Text"},
        {"1|Adr=123456789A|Wort", "1|Adr=12345678|Wort"},
        {"1|Adr=|Wort", "1|Adr=00000000|Wort"},
        {"1|Adr=1FE04", "1|Adr=0001fe04"},
    };
    for (const auto& c : cases) {
        Result r = Register(c.in, "");
        ASSERT_TRUE(r.ok) << c.in;
        EXPECT_STREQ(r.address, c.out);
    }
    // The rewrite never runs past the 256-byte field.
    std::string longAddress = "1|Adr=1|" + std::string(247, 'x');
    // One digit grows to eight, which would need seven more characters than the full field has.
    // The text must stay at 255 characters, so the tail gives way and the front is complete.
    ASSERT_EQ(longAddress.size(), 255u);
    Result r = Register(longAddress, "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::strlen(r.address), 255u);
    EXPECT_EQ(std::string(r.address).substr(0, 16), "1|Adr=00000001|x");
}

TEST(DeviceLibrary, UnitIsCutToTheCallersSize) {
    auto info = Bind<PFN_Device_DataPointInfo>("Device_DataPointInfo");
    // Size 0 may write nothing, not even a terminator, and size 1 has room for the terminator
    // alone. Size 9 is enough for eight characters of the unit.
    for (int size : {0, 1, 2, 3, 9}) {
        char guard[16];
        // The known fill shows each byte written behind the size that was passed in.
        std::memset(guard, 'Z', sizeof guard);
        char driver[] = "RS232";
        char address[256] = "0|Kp Proportional    |00";
        BYTE mode;
        DWORD adr, type = 0, target, count = 1;
        WORD access;
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        // Five fields of four bytes: the two pairs of limits and the default value.
        BYTE l[5][4];
        ASSERT_TRUE(info(driver, "", "", "", address, &mode, &adr, &type, &target, &access, &rd, &wr, l[0], l[1], l[2],
                         l[3], guard, size, l[4], &count, FALSE));
        for (int i = size; i < 16; ++i) EXPECT_EQ(guard[i], 'Z') << "size " << size << " byte " << i;
        if (size > 0) {
            EXPECT_EQ(std::strlen(guard), std::min<size_t>(size - 1, 8));
        }
    }
    // UTF-8 characters are not split: "°C" needs three bytes.
    char driver[] = "RS232";
    char address[256] = "0|Sollwert (W)       |00";
    // Two bytes remain beside the terminator. They hold the degree sign, which takes two bytes in
    // UTF-8, and the C is left out.
    char unit[3];
    BYTE mode;
    DWORD adr, type = 0, target, count = 1;
    WORD access;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    BYTE l[5][4];
    ASSERT_TRUE(info(driver, "", "", "", address, &mode, &adr, &type, &target, &access, &rd, &wr, l[0], l[1], l[2],
                     l[3], unit, sizeof unit, l[4], &count, FALSE));
    EXPECT_STREQ(unit, "\xC2\xB0");
}

TEST(DeviceLibrary, ConvertFunctionsById) {
    auto get = Bind<PFN_Device_GetConvertFunctions>("Device_GetConvertFunctions");
    // Both pointers start at a value that is not null, so the test can tell a stored null from an
    // output that was left alone. They are not called before being replaced.
    PFN_CONVERTREAD rd = reinterpret_cast<PFN_CONVERTREAD>(1);
    PFN_CONVERTWRITE wr = reinterpret_cast<PFN_CONVERTWRITE>(1);
    EXPECT_TRUE(get(255, 255, &rd, &wr));
    EXPECT_EQ(rd, nullptr);
    EXPECT_EQ(wr, nullptr);
    EXPECT_FALSE(get(82, 9, &rd, &wr));
    EXPECT_TRUE(get(9, 9, &rd, &wr));
    ASSERT_NE(rd, nullptr);
    // Write id unknown: the read routine is stored, the result is FALSE.
    rd = nullptr;
    EXPECT_FALSE(get(4, 200, &rd, &wr));
    EXPECT_NE(rd, nullptr);
    // Stepping through the bits of a packed point, as the server does.
    Result bits = Register("8|Bits|Bit|81|0|0|64", Para("x;{PRJ}"));
    ASSERT_TRUE(bits.idsOk);
    uint32_t word = 0x80000005u;
    for (int k = 0; k < 32; ++k) {
        ASSERT_TRUE(get(BYTE(bits.readId + k), BYTE(bits.writeId + k), &rd, &wr));
        BYTE v[40];
        // The routine overwrites the word it converts, so each bit starts from a new copy. The
        // pattern has bits 0, 2 and 31 set and so covers both ends.
        std::memcpy(v, &word, 4);
        rd(v);
        EXPECT_EQ(v[0], (word >> k) & 1u) << k;
    }
}

// Dates and times at their limits, through the routines a client gets for
// an address: the ids from the resolution, the routines by id.
TEST(DeviceLibrary, DatesAndTimesAtTheirLimitsThroughTheClientsConverters) {
    auto get = Bind<PFN_Device_GetConvertFunctions>("Device_GetConvertFunctions");
    // Takes the way of a client: resolve the address, compare the id, then fetch the routines by
    // that id. An address that starts to resolve to another converter fails here before its
    // results are compared.
    auto routines = [&](const std::string& address, int id) {
        Result r = Register(address, Para("x;{PRJ}"));
        EXPECT_TRUE(r.idsOk) << address;
        EXPECT_EQ(r.readId, id) << address;
        std::pair<PFN_CONVERTREAD, PFN_CONVERTWRITE> out{nullptr, nullptr};
        EXPECT_TRUE(get(r.readId, r.writeId, &out.first, &out.second)) << address;
        EXPECT_NE(out.first, nullptr);
        EXPECT_NE(out.second, nullptr);
        return out;
    };
    // These two put a number into four bytes, low byte first, and take it out again, since the
    // routines work on bytes and not on an integer.
    auto word = [](uint32_t v) { return std::array<BYTE, 4>{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; };
    auto value = [](const std::array<BYTE, 4>& b) { return U(b.data()); };

    // A two-digit year: below 80 in this century, from 80 on in the last.
    const auto [dateRead, dateWrite] = routines("0|Eich-Datum         |118", 1);
    const auto [yearRead, yearWrite] = routines("0|Date Year          |00", 51);
    const auto [daysRead, daysWrite] = routines("8|D|Datum|81|0|0|1", 69);
    // One row checks three converters: a whole date, a year alone, and seconds since 1970. 79 and
    // 80 are the two sides of the century rule. The seconds of 2079 exceed the signed 32-bit
    // range, so they have to be treated as unsigned.
    struct {
        uint16_t device, year;
        uint32_t seconds; // 1 January of the year
    } years[] = {{0, 2000, 946684800u}, {79, 2079, 3439756800u}, {80, 1980, 315532800u}, {99, 1999, 915148800u}};
    for (const auto& y : years) {
        SCOPED_TRACE(y.device);
        // The low half is the year, byte 2 the month and byte 3 the day. With month and day both
        // 1, the word for 1999 is 0x010107CF.
        auto b = word(0x01010000u | y.device); // 1 January
        dateRead(b.data());
        EXPECT_EQ(value(b), 0x01010000u | y.year);
        std::array<BYTE, 4> image{};
        b = word(0x01010000u | y.year);
        dateWrite(b.data(), image.data());
        // Only the year half is compared after this write.
        EXPECT_EQ(value(b) & 0xFFFF, y.device);
        b = word(y.device);
        yearRead(b.data());
        EXPECT_EQ(value(b) & 0xFFFF, y.year);
        // The write gets the two-digit year directly, so the century has to be added before the
        // seconds are counted.
        b = word(0x01010000u | y.device);
        daysWrite(b.data(), image.data());
        EXPECT_EQ(value(b), y.seconds);
        b = word(y.seconds);
        daysRead(b.data());
        EXPECT_EQ(value(b), 0x01010000u | y.year);
    }

    // The sub-second byte: the milliseconds up to 255, larger parts cut to 255.
    const auto [msRead, msWrite] = routines("8|Z|Zeit|81|0|0|1", 70);
    const auto [iecRead, iecWrite] = routines("0|Uhrzeit IEC        |04", 74);
    // 12:34:56 as milliseconds since midnight; the sub-second part of each case is added to it.
    const uint32_t noon = 12u * 3600000u + 34u * 60000u + 56u * 1000u;
    // One byte cannot hold 999 milliseconds. 255 and 256 lie on either side of the limit, and a
    // part cut by wrapping would turn 256 into 0.
    struct {
        uint32_t part;
        BYTE sub;
    } parts[] = {{0, 0}, {254, 254}, {255, 255}, {256, 255}, {999, 255}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        auto b = word(noon + p.part);
        msRead(b.data());
        EXPECT_EQ(b, (std::array<BYTE, 4>{12, 34, 56, p.sub}));
        std::array<BYTE, 4> image{};
        b = word(noon + p.part);
        iecWrite(b.data(), image.data());
        EXPECT_EQ(b, (std::array<BYTE, 4>{12, 34, 56, p.sub}));
    }
    // Back: byte 3 counts as milliseconds, 255 at most.
    auto b = std::array<BYTE, 4>{23, 59, 59, 255};
    iecRead(b.data());
    // 23:59:59 is 86399 seconds, so the result is 86399000 + 255. A time cut to 255 on the way in
    // does not regain its lost milliseconds.
    EXPECT_EQ(value(b), 86399255u);
    // The read above has already turned the bytes into a number, so they are set again before the
    // write.
    b = {23, 59, 59, 255};
    std::array<BYTE, 4> image{};
    msWrite(b.data(), image.data());
    EXPECT_EQ(value(b), 86399255u);
}

TEST(DeviceLibrary, ReInitAndDummy) {
    auto reinit = Bind<PFN_Device_ReInitDevice>("Device_ReInitDevice");
    // The result is 0 whatever the four arguments are.
    EXPECT_EQ(reinit(1, 2, 3, 4), 0);
    EXPECT_EQ(reinit(0, 0, 0, 0), 0);
    auto dummy = Bind<PFN_Dummy>("Dummy");
    // Exactly the eleven characters of the text and its terminator.
    char buf[12];
    dummy(buf);
    EXPECT_STREQ(buf, "Aus der DLL");
    // Only the Device_* functions and Dummy are exported.
    EXPECT_EQ(::dlsym(g_lib, "variable_read_map"), nullptr);
    EXPECT_EQ(::dlsym(g_lib, "Conv_Swap32Read"), nullptr);
}

TEST(DeviceLibrary, ExtendedInfoReportsIndexRanges) {
    auto ex = Bind<PFN_Device_DataPointInfoEx>("Device_DataPointInfoEx");
    // The range comes from the row or from the address: 512 marker bits give 0 to 511, a fixed
    // parameter has the same first and last index, and a self-defined point with count 4 gives 0
    // to 3. A count of 0 is treated as one element.
    struct {
        const char* address;
        const char* para;
        LONG first, last;
    } cases[] = {
        {"0|Modulmerker Bit    |05", "", 0, 511},   {"0|Eich-Datum         |118", "", 118, 118},
        {"6|DLUH_sDate         |02", "", 0, 7},     {"8|Zähler|Long|81|3|0|4", "{PRJ}", 0, 3},
        {"M|Merker|Float|12|0|0", "x;{PRJ}", 0, 0}, {"2|Mode", "", -5, -6}, // left as they were
    };
    for (const auto& c : cases) {
        S_DATAPOINTINFO info{};
        info.Size = sizeof info;
        char unit[8];
        info.Unit = unit;
        info.UnitSize = sizeof unit;
        // The start values are negative and in the wrong order, so no range could produce them. A
        // kind without a range must leave both as they are.
        info.FirstIndex = -5;
        info.LastIndex = -6;
        info.Count = 1;
        const std::string address = c.address; // read only for the export
        std::string para = c.para;
        if (para == "{PRJ}") {
            // The project has to stand behind the semicolon, so an unused map name is put in front
            // of it.
            para = "x;" + g_env->Project();
        } else {
            para = Para(para);
        }
        ASSERT_TRUE(ex(address.c_str(), para.c_str(), &info)) << c.address;
        EXPECT_EQ(info.FirstIndex, c.first) << c.address;
        EXPECT_EQ(info.LastIndex, c.last) << c.address;
    }
    S_DATAPOINTINFO info{};
    info.Size = offsetof(S_DATAPOINTINFO, Name); // the terminal writes nothing behind the index range
    info.Unit = nullptr;
    // No unit buffer is offered; size 0 must keep the call from writing through the null pointer.
    info.UnitSize = 0;
    const char adr[] = "1|Adr=1fe04|Text";
    EXPECT_TRUE(ex(adr, "", &info));
    EXPECT_EQ(info.Adress, 0x1FE04u);
    // This export must leave the address alone, where the plain one would rewrite it to eight
    // digits.
    EXPECT_STREQ(adr, "1|Adr=1fe04|Text");
}

// A record whose Size says it ends before the fields written back is refused
// and left untouched.
TEST(DeviceLibrary, ExtendedInfoRefusesARecordShorterThanItsFields) {
    auto ex = Bind<PFN_Device_DataPointInfoEx>("Device_DataPointInfoEx");
    // The offset of Name is where the required part of the record ends. A Size equal to it is
    // complete, and one byte less is too short.
    const DWORD complete = offsetof(S_DATAPOINTINFO, Name);
    for (const DWORD size :
         {DWORD(0), DWORD(sizeof(DWORD)), DWORD(offsetof(S_DATAPOINTINFO, LastIndex)), complete - 1}) {
        SCOPED_TRACE(size);
        S_DATAPOINTINFO info;
        // A pattern in the whole record, padding included, lets the byte comparison find a write
        // at any place. Size and the unit fields are set afterwards and are part of the saved
        // copy.
        std::memset(&info, 0xAB, sizeof info);
        info.Size = size;
        info.Unit = nullptr;
        info.UnitSize = 0;
        S_DATAPOINTINFO before;
        std::memcpy(&before, &info, sizeof info);
        EXPECT_FALSE(ex("0|Eich-Datum         |118", "", &info));
        EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    }
    S_DATAPOINTINFO info{};
    // The counterpart to the refusals: the smallest complete size must work and fill the last
    // field that it covers.
    info.Size = complete;
    info.Count = 1;
    EXPECT_TRUE(ex("0|Eich-Datum         |118", "", &info));
    EXPECT_EQ(info.LastIndex, 118);
}

// An address longer than an address can be is refused whole, not cut to
// the part that resolves; one of the largest length resolves.
TEST(DeviceLibrary, ExtendedInfoRefusesAnAddressLongerThan255Characters) {
    auto ex = Bind<PFN_Device_DataPointInfoEx>("Device_DataPointInfoEx");
    for (const size_t length : {size_t(255), size_t(256), size_t(300)}) {
        SCOPED_TRACE(length);
        std::string address = "1|Adr=10|Wort";
        // Blanks behind the type word do not disturb the resolution, so the length alone decides.
        // At 256 characters the front would still be a valid address, and a call that cut the text
        // would wrongly succeed.
        address.resize(length, ' ');
        S_DATAPOINTINFO info{};
        info.Size = sizeof info;
        info.Count = 1;
        // The pattern must still be there after a refusal.
        info.Adress = 0xEEEEEEEE;
        EXPECT_EQ(ex(address.c_str(), "", &info), length <= 255 ? TRUE : FALSE);
        EXPECT_EQ(info.Adress, length <= 255 ? 0x10u : 0xEEEEEEEEu);
    }
}

// The plain export, too: a longer address is refused and the caller's
// field stays as it was.
TEST(DeviceLibrary, AnAddressLongerThan255CharactersIsRefusedUntouched) {
    auto info = Bind<PFN_Device_DataPointInfo>("Device_DataPointInfo");
    for (const size_t length : {size_t(255), size_t(256), size_t(300)}) {
        SCOPED_TRACE(length);
        std::string address = "1|Adr=10|Wort";
        address.resize(length, ' ');
        // The field is made as long as the text plus its terminator, so an address of 300
        // characters reaches the call whole.
        std::vector<char> field(address.begin(), address.end());
        field.push_back('\0');
        char driver[] = "RS232";
        BYTE mode = 0;
        DWORD adr = 0xEEEEEEEE, type = 0, target = 0, count = 1;
        WORD access = 0;
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        BYTE l[5][4];
        char unit[4];
        EXPECT_EQ(info(driver, "wrex_QZ1", "N001", "", field.data(), &mode, &adr, &type, &target, &access, &rd, &wr,
                       l[0], l[1], l[2], l[3], unit, sizeof unit, l[4], &count, FALSE),
                  length <= 255 ? TRUE : FALSE);
        EXPECT_EQ(adr, length <= 255 ? 0x10u : 0xEEEEEEEEu);
        if (length > 255) {
            // Compared only for refused addresses, because the accepted one is rewritten and "10"
            // becomes eight digits.
            EXPECT_EQ(std::string(field.data()), address);
        }
    }
}

TEST(DeviceLibrary, RegistrySwitchesOpenProtectedRows) {
    // Without the switches the row can be read but not written, and the password below can be
    // written but not read. Each switch adds the missing direction, which gives 3.
    EXPECT_EQ(Register("0|EE MACID string    |00", "").access, 1);
    EXPECT_EQ(Register("6|nPassword 0-15     |02", "").access, 2);
    g_env->SetMachine("Software\\tandrix", tdx::RegValue::Binary("MACIDAdministrator", {1}));
    // The first switch belongs to the machine and opens the rows of the MAC address; this one
    // belongs to the user and opens the passwords. The library stays loaded, so the new values
    // must be noticed at the next resolution.
    g_env->SetUser("Software\\tandrix", tdx::RegValue::Binary("QuorveDebugging", {1}));
    EXPECT_EQ(Register("0|EE MACID string    |00", "").access, 3);
    EXPECT_EQ(Register("0|EE MACID char[6]   |00", "").access, 3);
    EXPECT_EQ(Register("6|nPassword 0-15     |02", "").access, 3);
    // A value that is present but 0 counts as off. Both switches end at 0 because other tests
    // share the environment and expect closed rows.
    g_env->SetUser("Software\\tandrix", tdx::RegValue::Binary("QuorveDebugging", {0}));
    EXPECT_EQ(Register("6|nPassword 0-15     |02", "").access, 2);
    g_env->SetMachine("Software\\tandrix", tdx::RegValue::Binary("MACIDAdministrator", {0}));
}

TEST(DeviceLibrary, MapIsReadAgainWhenItChanges) {
    std::string map = g_env->Project() + "/reload.m51";
    // Writes a map with a single symbol. The addresses used have four digits each, so the file
    // size stays the same and gives no hint of a change.
    auto write = [&](const char* value) {
        wrextest::ProgEnv::WriteFile(
            map, std::string("SYMBOL TABLE OF MODULE:  R\r\nX:") + value + "H         PUBLIC        g_reload\r\n");
    };
    write("1000");
    std::string adr = "1|" + Padded("g_reload") + "|Wort";
    EXPECT_EQ(Register(adr, map).adr, 0x1000u);
    write("2000");
    // The two writes can fall into the same tick of the file time. Moving the time on by two
    // seconds makes the change visible for certain.
    std::filesystem::last_write_time(map, std::filesystem::last_write_time(map) + std::chrono::seconds(2));
    EXPECT_EQ(Register(adr, map).adr, 0x2000u);
    std::filesystem::remove(map);
    // With the file gone the symbol must be refused and not answered from what was read before.
    EXPECT_FALSE(Register(adr, map).ok);
}

// A field that lies beyond the first byte or the first eight bits: the byte
// offset of a bit of a structure row, and the byte a special telegram names,
// resolved and then used on a word whose bytes all differ.
TEST(DeviceLibrary, FieldsBeyondTheFirstByteResolveToTheirOwnByteAndBit) {
    // Catalogue names are compared with their blanks, so the name is filled up to 19 characters. A
    // longer name would make the unsigned subtraction wrap.
    const auto row = [](char kind, const std::string& name, const std::string& index) {
        return std::string(1, kind) + "|" + name + std::string(19 - name.size(), ' ') + "|" + index;
    };
    struct Bit {
        std::string address;
        BYTE mode;
        DWORD adr;
        int bit; // of the 32-bit image
    };
    // The address moves on by one byte for every eight bits: bit 7 of the first row is in 0x251,
    // bits 8 and 9 are in 0x252. The converter id does not start again at each byte but counts on
    // through the 32-bit word.
    const Bit bits[] = {
        {row('6', "Save Parameter", "07"), 4, 0x251, 7},       {row('6', "Save Parameter", "08"), 4, 0x252, 8},
        {row('6', "Save Parameter", "09"), 4, 0x252, 9},       {row('6', "ELUW_bStoreToFlash", "17"), 4, 0x75E, 17},
        {row('6', "bBatt.FailOnRunning", "31"), 4, 0x7B6, 31}, {row('0', "biButtonPresent", "15"), 7, 0x9CFC, 15},
    };
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.address);
        Result r = Register(b.address, "");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.mode, b.mode);
        EXPECT_EQ(r.adr, b.adr);
        EXPECT_EQ(r.type, DWORD(DATATYPE_BIT));
        // Id 11 is bit 0, so bit 17 gives 28 and bit 31 gives 42, the last of the family.
        EXPECT_EQ(r.readId, 11 + b.bit);
        EXPECT_EQ(r.writeId, 11 + b.bit);
        ASSERT_NE(r.rd, nullptr);
        ASSERT_NE(r.wr, nullptr);
        // Reading: only the named bit of the image counts, not its neighbours.
        uint32_t v = 1u << b.bit;
        r.rd(&v);
        EXPECT_EQ(v & 0xFF, 1u);
        // The opposite pattern: all neighbours are set and the named bit is not, so a routine that
        // tests a whole byte or the wrong bit would deliver 1.
        v = ~(1u << b.bit);
        r.rd(&v);
        EXPECT_EQ(v & 0xFF, 0u);
        // Writing 1 sets that bit of the image and nothing else.
        uint32_t image = 0x80000001u & ~(1u << b.bit), value = 1;
        r.wr(&value, &image);
        EXPECT_EQ(value, (0x80000001u & ~(1u << b.bit)) | 1u << b.bit);
    }

    struct Telegram {
        std::string address;
        DWORD type;
        int id;
        BYTE read;        // of the word 0x44332211
        uint32_t written; // 0xAB into the word 0x44332211
    };
    // The third number picks the byte and is taken modulo 4: 0 to 3 give ids 4 to 7, and 4 comes
    // back to id 4. "Byte" is signed and "Byte pos." unsigned, with the same converters. The
    // routine pair is complete even where the access letter allows one direction only.
    const Telegram telegrams[] = {
        {"0|==Test|Byte|7|2|0|R", DATATYPE_CHAR, 4, 0x11, 0x443322AB},
        {"0|==Test|Byte|7|2|1|R", DATATYPE_CHAR, 5, 0x22, 0x4433AB11},
        {"0|==Test|Byte pos.|7|2|1|RW", DATATYPE_UCHAR, 5, 0x22, 0x4433AB11},
        {"0|==Test|Byte pos.|7|2|2|RW", DATATYPE_UCHAR, 6, 0x33, 0x44AB2211},
        {"0|==Test|Byte|7|2|3|W", DATATYPE_CHAR, 7, 0x44, 0xAB332211},
        {"0|==Test|Byte|7|2|4|R", DATATYPE_CHAR, 4, 0x11, 0x443322AB},
    };
    for (const Telegram& t : telegrams) {
        SCOPED_TRACE(t.address);
        Result r = Register(t.address, "");
        ASSERT_TRUE(r.ok);
        // The address is the same in each case; the byte number shows only in the converter.
        EXPECT_EQ(r.adr, 0x70002u);
        EXPECT_EQ(r.type, t.type);
        EXPECT_EQ(r.target, DWORD(DATATYPE_LONG));
        EXPECT_EQ(r.readId, t.id);
        EXPECT_EQ(r.writeId, t.id);
        ASSERT_NE(r.rd, nullptr);
        ASSERT_NE(r.wr, nullptr);
        uint32_t v = 0x44332211;
        r.rd(&v);
        EXPECT_EQ(v & 0xFF, t.read);
        uint32_t image = 0x44332211, value = 0xAB;
        r.wr(&value, &image);
        // Just the chosen byte may change: 0xAB written through id 6 into 0x44332211 gives
        // 0x44AB2211.
        EXPECT_EQ(value, t.written);
    }
}

} // namespace
