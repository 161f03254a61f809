/*
 * Checks how AttributeFile parses attribute files, resolves point names to addresses, and converts
 * values between text and module bytes. Most tests build a file image in memory with MakeFile from
 * the Segments table, parse it, and compare the answers with addresses and bytes worked out by
 * hand. Others damage, cut or pad such images, or read a file from disk. The tests share only
 * constants and builders, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <driverx/files/att_layout.h>

#include "tellmar_direct/attribute_file.h"

namespace {

using namespace tellmar::direct;
using drvx::files::AttSignalEntry;
using Bytes = std::vector<uint8_t>;

// Shared by the segment table and the expected addresses, so both move together if it changes.
constexpr uint32_t kMBase = 0x4000;

// Twelve entries, as many as the parser keeps, so a test that appends one goes past the limit. The
// second value is the start address, the fourth the element count and the fifth the element size:
// M has 100 elements of 8 bytes, so M99 lies at kMBase + 792.
std::vector<AttSignalEntry> Segments() {
    return {{"A", 0x1000, 0, 16, 8, 0},  {"B", 0x1100, 0, 16, 8, 0},  {"E", 0x1200, 0, 16, 8, 0},
            {"M", kMBase, 0, 100, 8, 0}, {"DW", 0x5000, 0, 10, 2, 0}, {"DL", 0x5100, 0, 10, 4, 0},
            {"DF", 0x5200, 0, 10, 4, 0}, {"DT", 0x5300, 0, 4, 40, 0}, {"PW", 0x6000, 0, 4, 2, 0},
            {"PL", 0x6100, 0, 4, 4, 0},  {"PF", 0x6200, 0, 4, 4, 0},  {"PT", 0x6300, 0, 2, 4, 0}};
}

Bytes MakeFile(uint8_t byteOrder, uint8_t addressingMode = 4, std::vector<AttSignalEntry> segments = Segments(),
               const char* processor = "80167") {
    drvx::files::AttHeader h;
    h.fileName = "DEMO.ATT";
    h.processorName = processor;
    h.endianOrder = byteOrder;
    h.comment = 0x7000;
    h.addressingMode = addressingMode;
    const drvx::files::AttModuleEntry modules[] = {{"AND", 0x100}, {"OR", 0x200}};
    // Orders 1 and 5 both build the file with the same flag set; the value tests below show that
    // they part only in how floats are laid out.
    return drvx::files::BuildAttFile(h, modules, segments, byteOrder == 1 || byteOrder == 5);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. A failed parse is reported here, and the caller carries on with the
// file as it is.
AttributeFile Loaded(uint8_t byteOrder = 0) {
    AttributeFile f;
    EXPECT_TRUE(f.Parse(MakeFile(byteOrder)));
    return f;
}

// Renders a refusal as "fail", so the case tables can hold expected bytes and expected failures in
// one column. An empty but present result gives an empty string and stays distinct from a refusal.
std::string Hex(const std::optional<Bytes>& b) {
    if (!b) return "fail";
    std::string s;
    // Two hex digits, the blank and the terminating NUL.
    char x[4];
    for (uint8_t v : *b) {
        std::snprintf(x, sizeof x, "%02X ", v);
        s += x;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Walks the name syntax: segment letters, element number, then an optional point and bit number.
// An element lies at start + number * Size, and a bit adds its own number, since each bit takes
// one byte: M12.3 is 0x4000 + 96 + 3 = 0x4063 with size 1.
TEST(AttributeFile, ResolvesNames) {
    const AttributeFile f = Loaded();
    struct Case {
        const char* name;
        bool ok;
        uint32_t address, size;
    };
    const Case cases[] = {
        {"M0", true, kMBase, 8},
        {"M99", true, kMBase + 99 * 8, 8},
        {"M99.7", true, kMBase + 99 * 8 + 7, 1},
        {"M12.3  ", true, kMBase + 12 * 8 + 3, 1}, // trailing blanks cut
        {"DW4", true, 0x5008, 2},
        {"DT1", true, 0x5300 + 40, 40},
        {"M100", false, 0, 0},      // not below Cnt
        {"M12.8", false, 0, 0},     // bit number must be below Size
        {"M", false, 0, 0},         // no element number
        {"M1X", false, 0, 0},       // trailing garbage
        {"M1.", false, 0, 0},       // point without digits
        {"M1.2.3", false, 0, 0},    //
        {"M 1", false, 0, 0},       //
        {"M00000001", false, 0, 0}, // 9 characters before the point
        {"DB3", false, 0, 0},       // no such segment
        {"XY1", false, 0, 0},       //
        {"1M", false, 0, 0},        //
        {"m1", false, 0, 0},        // upper-casing is the caller's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = f.Resolve(c.name);
        // Has to be fatal: the lines below dereference v, which is empty if the name unexpectedly
        // failed to resolve.
        ASSERT_EQ(v.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(v->address, c.address);
        EXPECT_EQ(v->size, c.size);
    }
}

TEST(AttributeFile, AddressesThatDoNotFitFail) {
    AttributeFile f;
    // M1 starts at 0xFFFFFFF8 and its 8 bytes end exactly at 0xFFFFFFFF, the last that fits; M2
    // would start at 0x100000000.
    ASSERT_TRUE(f.Parse(MakeFile(
        0, 4,
        {{"M", 0xFFFFFFF0, 0, 100, 8, 0}, {"Z", 0, 0, 10, 1, 0}, {"N", 0, 0, 10, 0, 0}, {"DW", 0x10, 0, 10, 2, 0}})));
    EXPECT_TRUE(f.Resolve("M1").has_value());
    EXPECT_FALSE(f.Resolve("M2").has_value()); // above 0xFFFFFFFF, not wrapped
    EXPECT_FALSE(f.Resolve("Z0").has_value()); // address 0
    EXPECT_TRUE(f.Resolve("Z1").has_value());
    EXPECT_FALSE(f.Resolve("N1").has_value()); // Size 0 never resolves
}

TEST(AttributeFile, ValueToBytes) {
    // The three files differ only in byte order, and the case table points at these locals.
    const AttributeFile little = Loaded(0), big1 = Loaded(1), big5 = Loaded(5);
    // The table keeps this string's c_str(), so it must outlive the loop. Thirty characters are
    // refused although a DT element has 40 bytes.
    const std::string thirty(30, 'x');
    struct Case {
        const AttributeFile* f;
        const char* name;
        const char* value;
        const char* bytes;
    };
    // In a bit segment the lowest bit comes first and a set bit is 0xFF, so 5 (binary 101) gives
    // FF 00 FF and then zeros. In the word segments the byte order shows: 258 is 0x0102, stored as
    // 02 01 or 01 02.
    const Case cases[] = {
        {&little, "M3", "5", "FF 00 FF 00 00 00 00 00"},
        {&little, "M3", "255", "FF FF FF FF FF FF FF FF"},
        {&little, "M3.1", "1", "FF"},
        {&little, "M3.1", "0", "00"},
        {&little, "M3.1", "2", "fail"},
        {&little, "M3", "256", "fail"},
        {&little, "M3", "-1", "fail"},
        {&little, "M3", "5x", "fail"},
        {&little, "M3", "", "fail"},
        {&little, "DW1", "258", "02 01"},
        {&big1, "DW1", "258", "01 02"},
        {&big5, "DW1", "258", "01 02"},
        {&little, "DW1", "-1", "FF FF"},
        {&little, "DW1", "65536", "fail"},
        {&little, "DL1", "-2", "FE FF FF FF"},
        {&big1, "PL1", "16909060", "01 02 03 04"},
        {&little, "DL1", "4294967296", "fail"},
        {&little, "DF1", "1", "00 00 80 3F"},
        {&big1, "DF1", "1", "3F 80 00 00"},
        {&big5, "DF1", "1", "00 00 80 3F"}, // floats swapped only for byte order 1
        {&little, "DF1", "1e99", "fail"},
        {&little, "DF1", "one", "fail"},
        {&little, "PT1", "ab", "61 62 00 00"},
        {&little, "PT1", "\xE2\x82\xAC", "80 00 00 00"}, // euro sign in Windows-1252
        {&little, "PT1", "\xE2\x9C\x93", "fail"},        // no Windows-1252 byte
        {&little, "DT1", thirty.c_str(), "fail"},
        {&little, "A1", "1", "FF 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(Hex(c.f->ValueToBytes(c.name, c.value)), c.bytes);
    }
    // A text segment of 40 bytes gets exactly 40, zero-filled past the text.
    const auto dt = little.ValueToBytes("DT0", "hi");
    ASSERT_TRUE(dt);
    Bytes want(40, 0);
    want[0] = 'h';
    want[1] = 'i';
    EXPECT_EQ(*dt, want);
}

// Resolving and converting are separate steps: DB3 has an address, yet neither direction of
// conversion accepts its segment. X has no second letter at all and is refused too.
TEST(AttributeFile, SecondLetterOtherThanFLTWFails) {
    AttributeFile f;
    ASSERT_TRUE(f.Parse(MakeFile(0, 4, {{"DB", 0x100, 0, 10, 1, 0}, {"X", 0x200, 0, 10, 1, 0}})));
    ASSERT_TRUE(f.Resolve("DB3"));
    EXPECT_FALSE(f.ValueToBytes("DB3", "1"));
    EXPECT_FALSE(f.BytesToText("DB3", Bytes{1}, 299));
    EXPECT_FALSE(f.ValueToBytes("X3", "1"));
}

TEST(AttributeFile, BytesToText) {
    const AttributeFile little = Loaded(0), big1 = Loaded(1), big5 = Loaded(5);
    struct Case {
        const AttributeFile* f;
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // Reading is more lenient than writing: any non-zero byte counts as a set bit, so FF 00 01
    // still reads as 5. Text stops at the first NUL or at the end of the element, and comes back
    // as UTF-8.
    const Case cases[] = {
        {&little, "M3", {0xFF, 0, 0xFF, 0, 0, 0, 0, 0}, "5"},
        {&little, "M3", {0xFF, 0, 1}, "5"}, // missing bytes read as 0
        {&little, "M3.2", {0x01}, "1"},
        {&little, "M3.2", {0x00, 0xFF}, "0"}, // one byte per bit
        {&little, "DW1", {0x02, 0x01}, "258"},
        {&big1, "DW1", {0x01, 0x02}, "258"},
        {&little, "DL1", {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {&big1, "DF1", {0x3F, 0x80, 0, 0}, "1"},
        {&big5, "DF1", {0, 0, 0x80, 0x3F}, "1"},
        {&little,
         "PT1",
         {'a', 0x80, 'c', 'd', 'e', 'f'},
         "a\xE2\x82\xAC"
         "cd"}, // only the point's 4 bytes
        {&little, "PT1", {'a', 0, 'c'}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = c.f->BytesToText(c.name, c.bytes, 299);
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, c.text);
    }
    // The last argument caps the length of the text: 40 stored characters come back as 5.
    EXPECT_EQ(*little.BytesToText("DT0", Bytes(40, 'x'), 5), "xxxxx");
    // Enough bytes do not help when the name itself does not resolve.
    EXPECT_FALSE(little.BytesToText("M100", Bytes(8), 299));
}

TEST(AttributeFile, QueryAnswers) {
    AttributeFile f;
    // Before a successful Parse, Dev and Ptyp give nothing, while SizeOf still answers "0", just
    // as it does for an unknown segment.
    EXPECT_FALSE(f.Dev("CAN_0", "M3"));
    EXPECT_FALSE(f.Ptyp());
    EXPECT_EQ(f.SizeOf("M"), "0");
    ASSERT_TRUE(f.Parse(MakeFile(0, 4, Segments(), "80167\xB5 V2")));
    EXPECT_EQ(*f.Dev("CAN_0", "M3"), "DEMO Slot: CAN_0 Node: M3");
    EXPECT_EQ(*f.Ptyp(), "80167\xC2\xB5 V2");
    // A bit segment answers count times size, 100 * 8 = 800 for M and 16 * 8 = 128 for B; DW
    // answers its bare count of 10 although its elements are 2 bytes wide.
    EXPECT_EQ(f.SizeOf("M"), "800");
    EXPECT_EQ(f.SizeOf("B"), "128");
    EXPECT_EQ(f.SizeOf("DW"), "10");
    EXPECT_EQ(f.SizeOf("Q"), "0");
    EXPECT_EQ(f.ProgInfoAddress(), 0x7000u);
    EXPECT_FALSE(f.OldRamAddressing());
    AttributeFile other;
    // Addressing mode 2 switches OldRamAddressing on, but Resolve computes the same address as
    // before: 2 * 8 = 16 past the base.
    ASSERT_TRUE(other.Parse(MakeFile(0, 2, Segments(), "c515")));
    EXPECT_TRUE(other.OldRamAddressing());
    EXPECT_EQ(other.Resolve("M2")->address, kMBase + 16);
}

TEST(AttributeFile, ProgInfoTakesEachFieldFromItsOwnBytes) {
    std::array<uint8_t, kProgInfoBytes> b{};
    const char name[] = "PROG\0XYZ"; // NUL inside the name field only
    // Copies exactly the 8 bytes of the name field. The text ends at the NUL inside it, so XYZ
    // must not show up in the answer.
    std::memcpy(b.data() + 4, name, 8);
    const uint8_t date[] = {14, 12, 26, 9, 5, 7};
    std::memcpy(b.data() + 12, date, 6);
    b[18] = 0x10;
    b[19] = 0x27; // 10000
    // Only this byte is set and the one after it would be 0, so the expected -1 means a single
    // signed byte is read.
    b[22] = 0xFF;
    EXPECT_EQ(AttributeFile::ProgInfo(b), "PROG 14.12.26 09:05:07 10000 -1");
}

TEST(AttributeFile, RefusesBrokenFiles) {
    const Bytes good = MakeFile(1);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes noNul = good;
    // Keeps 56 bytes, one more than the case that is too short for the header, and follows them
    // with a name that runs to the end of the data unterminated.
    noNul.resize(56);
    noNul.insert(noNul.end(), 5, 'A');
    Bytes oversized = good;
    oversized.resize(65537, 0);
    Bytes atLimit = good;
    atLimit.resize(65536, 0);
    const Case bad[] = {
        {"empty", {}},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 55)},
        {"cut in the signal table", Bytes(good.begin(), good.end() - 10)},
        {"name without NUL", noNul},
        {"65,537 bytes", oversized},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        AttributeFile f;
        // Loads a good file first, so the checks below prove that a refused Parse also drops what
        // was loaded before.
        ASSERT_TRUE(f.Parse(good));
        EXPECT_FALSE(f.Parse(c.bytes));
        EXPECT_FALSE(f.Identified());
        EXPECT_FALSE(f.Resolve("M1"));
    }
    AttributeFile f;
    EXPECT_TRUE(f.Parse(atLimit)); // the tables end before the padding
}

TEST(AttributeFile, FirstTwelveSegmentsOnly) {
    auto segs = Segments();
    segs.push_back({"Q", 0x9000, 0, 10, 1, 0});
    Bytes file = MakeFile(0, 4, segs);
    // Cuts into the end of the table, which the parser must not need once it has its twelve
    // entries.
    file.resize(file.size() - 4); // no terminator needed after 12 entries
    AttributeFile f;
    ASSERT_TRUE(f.Parse(file));
    EXPECT_EQ(f.Segments().size(), 12u);
    EXPECT_FALSE(f.Resolve("Q1"));
    AttributeFile few;
    ASSERT_TRUE(few.Parse(MakeFile(0, 4, {{"M", 0x10, 0, 4, 8, 0}})));
    EXPECT_EQ(few.Segments().size(), 1u);
    AttributeFile longName;
    ASSERT_TRUE(longName.Parse(MakeFile(0, 4, {{"ABCDEFGHIJ", 0x10, 0, 4, 1, 0}})));
    // Segment names are kept to 8 characters; the longer one is cut, not refused.
    EXPECT_EQ(longName.Segments()[0].name, "ABCDEFGH");
}

TEST(AttributeFile, ReadsFromDisk) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("attfile" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Bytes bytes = MakeFile(0);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Read opens the file.
    std::ofstream(dir / "a.att", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    AttributeFile f;
    EXPECT_TRUE(f.Read(dir / "a.att"));
    // A failed read also forgets the file loaded just before, as the next line checks.
    EXPECT_FALSE(f.Read(dir / "missing.att"));
    EXPECT_FALSE(f.Identified());
    EXPECT_FALSE(f.Read(dir)); // a folder
    std::filesystem::remove_all(dir);
}

// Mutated files never read outside their bytes (the sanitizers watch).
TEST(AttributeFile, MutatedFilesAreReadSafely) {
    // The fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 rng(20261214);
    const Bytes seeds[] = {MakeFile(0), MakeFile(1, 2), MakeFile(5, 4)};
    AttributeFile f;
    size_t parsed = 0;
    for (int i = 0; i < 100000; ++i) {
        // Starts from a fresh copy of a seed, so damage does not pile up from one round to the
        // next.
        Bytes b = seeds[size_t(i) % 3];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
            case 0: b[rng() % b.size()] = uint8_t(rng()); break;
            case 1: b.resize(rng() % (b.size() + 1)); break;
            default: b.insert(b.begin() + long(rng() % (b.size() + 1)), uint8_t(rng())); break;
            }
            // A resize can leave nothing, and the next overwrite would then compute rng() % 0.
            if (b.empty()) break;
        }
        if (f.Parse(b)) {
            ++parsed;
            for (const Segment& s : f.Segments()) {
                // Element 1 of each segment that survived, tried both ways with whatever address,
                // count and size the damage left; the 3 bytes passed in are fewer than many
                // elements need.
                const std::string name = s.name + "1";
                (void)f.BytesToText(name, Bytes(3, 0xFF), 299);
                (void)f.ValueToBytes(name, "1");
            }
        }
    }
    // Without this the test would pass even if Parse refused every mutated file and the
    // conversions never ran.
    EXPECT_GT(parsed, 0u);
}

} // namespace

namespace {

// The checked-in file that make_att wrote with its defaults.
TEST(AttributeFile, CheckedInFixtureReads) {
    tellmar::direct::AttributeFile f;
    ASSERT_TRUE(f.Read(std::filesystem::path(TANDRIX_FIXTURES_DIR) / "progenv/Projekte/Temp/Link.att"));
    EXPECT_EQ(f.Segments().size(), 12u);
    EXPECT_EQ(*f.Ptyp(), "80167 V1.30");
    // Start 0x4000 plus 3 * 8; in decimal this is 16408, the address the end-to-end test reads for
    // M3.
    EXPECT_EQ(f.Resolve("M3")->address, 0x4018u);
    EXPECT_EQ(f.SizeOf("M"), "800");
    EXPECT_EQ(f.ProgInfoAddress(), 0x7000u);
}

} // namespace
