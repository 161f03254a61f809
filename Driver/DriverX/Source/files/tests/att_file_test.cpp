// Attribute files: the fixtures in both byte orders and address widths, their
// checksums and listings, the size bounds and the rebuilt file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driverx/files/att_file.h"

namespace {

namespace fs = std::filesystem;
using namespace drvx::files;

const fs::path kFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";

// A file that cannot be opened gives an empty vector, which then fails the parse instead of
// stopping here.
std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory of its own for one test, removed with its contents when the object goes out of
// scope.
class TempDir {
public:
    TempDir() {
        char d[] = "/tmp/att-test-XXXXXX";
        // mkdtemp writes the final name over the X's, so d has to be a writable array. On failure
        // it returns null and dir_ stays empty.
        if (mkdtemp(d)) dir_ = d;
    }
    ~TempDir() {
        // With an error_code a failed removal is reported in ec instead of thrown as a
        // filesystem_error out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const char* name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// The same program in both byte orders and both address widths: the module
// and signal sums agree, the header CRC is over the bytes as stored.
TEST(AttFile, ChecksumsOfEveryFixture) {
    // Only the header CRC is listed per file. The module sum 0x1460 matches the addresses in the
    // golden listing, 0x120 + 0x340 + 0x1000. The signal sum 0x0600 matches the low 16 bits of the
    // four RAM addresses, 0x8000 + 0x8100 + 0x8200 + 0x8300 = 0x20600.
    struct Case {
        const char* file;
        uint16_t header;
        bool big;
        size_t modules, signals;
    } cases[] = {
        {"LE4.ATT", 0xD533, false, 3, 4}, {"BE4.ATT", 0xB3CB, true, 3, 4},    {"LE2.ATT", 0x81E3, false, 3, 4},
        {"BE2.ATT", 0xE71B, true, 3, 4},  {"VARU32.ATT", 0xE839, true, 3, 4},
    };
    for (const Case& c : cases) {
        AttFile f;
        auto bytes = Bytes(kFixtures / c.file);
        ASSERT_TRUE(ParseAttFile(bytes, f)) << c.file;
        EXPECT_EQ(f.bigEndian, c.big) << c.file;
        EXPECT_EQ(f.sums, (AttChecksums{c.header, 0x1460, 0x0600})) << c.file;
        EXPECT_EQ(f.header.mvl, 0x60000u) << c.file;
        EXPECT_EQ(f.header.comment, 0x6FF00u) << c.file;
        ASSERT_EQ(f.modules.size(), c.modules);
        // Fatal on a mismatch, because signals[3] is read next and needs all four entries.
        ASSERT_EQ(f.signals.size(), c.signals);
        EXPECT_EQ(f.signals[3].name, "PT");
        EXPECT_EQ(f.signals[3].size, 18);
        // Rebuilt in the target's order it is the file as stored.
        EXPECT_EQ(BuildStoredAttFile(f), bytes) << c.file;
    }
}

TEST(AttFile, GoldenListing) {
    TempDir dir;
    uint16_t h = 0, m = 0, s = 0;
    const std::string listing = (dir / "LE2.LST").string();
    // Returns 1 on success, with the three sums in h, m and s. The listing must be completely
    // written by then, as it is read back below.
    ASSERT_EQ(Att_DumpFile(&h, &m, &s, "", (kFixtures / "LE2.ATT").c_str(), listing.c_str()), 1);
    EXPECT_EQ(h, 0x81E3);
    EXPECT_EQ(m, 0x1460);
    EXPECT_EQ(s, 0x0600);
    std::ifstream in(listing);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string dashes(65, '-');
    // The whole text is compared, so spacing and padding count too. Numbers are hexadecimal: the
    // module table at 00000038h starts at byte 56, right behind the header, and PT's size 0012h is
    // the 18 checked in the test above.
    EXPECT_EQ(text, dashes +
                        "\n"
                        "Attributfile Header         : 00000000h\n"
                        "   sFileName                :     DEMO.ATT\n"
                        "   sProcessorName           :  80C167 V2.0\n"
                        "   nEndianOrder             : 00h\n"
                        "   pMvl                     : 00060000h\n"
                        "   nTargetProgramLen        : 00010000h\n"
                        "   pTaskTable               : 00060100h\n"
                        "   nMaxTask                 : 0003h\n"
                        "   pSymbolicTable           : 00061000h\n"
                        "   nSymbolicTableSize       : 00000400h\n"
                        "   nSymbolicNameLen         : 0008h\n"
                        "   pComment                 : 0006FF00h\n"
                        "   nCommentSize             : 0040h\n"
                        "   nAddressingMode          : 02h\n" +
                        dashes + "\n==> 16-bit Crc Checksumme Header = 81E3h\n" + dashes +
                        "\n"
                        "Attributfile Modultable     : 00000038h\n"
                        "   szModulName :  AND pModulAddress : 00000120h\n"
                        "   szModulName : TIME pModulAddress : 00000340h\n"
                        "   szModulName :  PID pModulAddress : 00001000h\n" +
                        dashes + "\n==> Checksum 'nModulChecksum' = 1460h\n" + dashes +
                        "\n"
                        "Attributfile Datas 2 Bytes  : 00000050h\n"
                        "      B:RAM:8000h,ROM:8000h,Cnt:00000010h,Size:0001h,Sub:0000h\n"
                        "     PW:RAM:8100h,ROM:8100h,Cnt:00000004h,Size:0002h,Sub:0000h\n"
                        "     PL:RAM:8200h,ROM:8200h,Cnt:00000004h,Size:0004h,Sub:0001h\n"
                        "     PT:RAM:8300h,ROM:8300h,Cnt:00000002h,Size:0012h,Sub:0002h\n" +
                        dashes + "\n==> Checksum 'nCheckSumSignal' = 0600h\n");
}

TEST(AttFile, SizeBoundsAndMissingFiles) {
    TempDir dir;
    // Writes LE4.ATT stretched with zeros or cut to exactly size bytes and returns the path. The
    // stream is a temporary, closed at the end of its statement, so the file is complete before it
    // is dumped.
    auto write = [&](const char* name, size_t size) {
        auto bytes = Bytes(kFixtures / "LE4.ATT");
        bytes.resize(size, 0); // zeros after the tables are never read
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(size));
        return (dir / name).string();
    };
    uint16_t h = 0, m = 0, s = 0;
    // 65536 bytes is the largest size accepted and one more is refused. A null listing path asks
    // for the sums alone. The path string is a temporary that lives until the call has returned.
    EXPECT_EQ(Att_DumpFile(&h, &m, &s, "", write("max.ATT", 65536).c_str(), nullptr), 1);
    EXPECT_EQ(m, 0x1460);
    EXPECT_EQ(Att_DumpFile(&h, &m, &s, "", write("over.ATT", 65537).c_str(), nullptr), 0);
    EXPECT_EQ(Att_DumpFile(&h, &m, &s, "", write("empty.ATT", 0).c_str(), nullptr), 0);
    EXPECT_EQ(Att_DumpFile(&h, &m, &s, "", (dir / "none.ATT").c_str(), nullptr), 0);
    // A listing that cannot be written leaves the checksums good.
    h = m = s = 0;
    EXPECT_EQ(Att_DumpFile(&h, &m, &s, "", (kFixtures / "BE4.ATT").c_str(), "/nonexistent/dir/x.LST"), 1);
    // The three sums were cleared before the call, so this value can't be left over from an
    // earlier one.
    EXPECT_EQ(s, 0x0600);
}

// Every cut inside the tables, and a name that loses its NUL, fail the parse.
TEST(AttFile, MalformedFilesFailTheParse) {
    const auto good = Bytes(kFixtures / "BE2.ATT");
    AttFile f;
    const size_t tablesEnd = good.size() - 8; // up to the signal table's terminator
    // Starts at zero bytes, so cuts within the header are covered as well as cuts within the
    // tables.
    for (size_t cut = 0; cut < tablesEnd; ++cut) EXPECT_FALSE(ParseAttFile(std::span(good).first(cut), f)) << cut;
    auto noNul = good;
    // The module table starts at byte 56, so the data ends right after the three letters of the
    // first name.
    noNul.resize(56 + 3); // "AND" without its NUL at the end
    EXPECT_FALSE(ParseAttFile(noNul, f));
}

// The stored header has 56 bytes, with the one-byte nEndianOrder at 24 and pMvl at the odd offset
// 25. A byte inserted at 25 moves the later fields up by one, so nMaxTask goes from 37 to 38 and
// nAddressingMode from 55 to 56. A second inserted byte follows at 57.
TEST(AttFile, AlignedHeaderPutsEveryFieldOnAnEvenOffset) {
    const auto bytes = Bytes(kFixtures / "BE4.ATT");
    auto aligned = AttAlignedHeader(std::span(bytes).first(56));
    EXPECT_EQ(aligned[24], 1);    // nEndianOrder
    EXPECT_EQ(aligned[25], 0);    // inserted
    EXPECT_EQ(aligned[27], 0x06); // pMvl 0x00060000 from 26, big-endian
    // The low byte of a big-endian 16-bit field at 38, hence the odd index.
    EXPECT_EQ(aligned[39], 3);    // nMaxTask at 38
    EXPECT_EQ(aligned[56], 4);    // nAddressingMode
    EXPECT_EQ(aligned[57], 0);    // inserted
    auto back = AttHeaderFromAligned(aligned);
    // Going back drops both inserted bytes and must give the stored header again.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
}

} // namespace
