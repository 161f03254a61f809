// The image loaders and the HEX writer.
#include <filesystem>
#include <sstream>

#include "dl_fixture.h"
#include "driverx/drvlog.h"
#include "driverx/files/hex_writer.h"

using dl_test::DownloadTest;
namespace fs = std::filesystem;

namespace {

// Builds one Intel HEX line: colon, byte count, 16-bit offset, type, data, checksum and a bare LF.
// The count field has two digits, so data must stay within 255 bytes. Record(0, 2, {0x10, 0x00})
// sums 2 + 2 + 0x10 = 0x14 and gives ":020000021000EC".
std::string Record(uint16_t offset, uint8_t type, std::vector<uint8_t> data) {
    std::ostringstream out;
    drvx::files::HexArea a{0, data};
    (void)a;
    char head[16];
    snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(data.size()), unsigned(offset), unsigned(type));
    out << head;
    // The checksum runs over bytes, so the offset goes in as its high and low halves: 0xFFFE adds
    // 0xFF + 0xFE.
    unsigned sum = unsigned(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    for (uint8_t b : data) {
        char x[3];
        snprintf(x, sizeof x, "%02X", unsigned(b));
        out << x;
        sum += b;
    }
    char c[4];
    // The two's complement makes all bytes of the record add up to 0 modulo 256. Without the cast
    // to uint8_t the negated sum would print as eight digits and be cut off by the four-byte
    // buffer, which just holds two digits, LF and the terminator.
    snprintf(c, sizeof c, "%02X\n", unsigned(uint8_t(-sum)));
    out << c;
    return out.str();
}
const std::string kEnd = ":00000001FF\n";

// One HEX text with the loader's expected return value and messages. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct HexCase {
    const char* name;
    BYTE processorType;
    std::string text;
    BOOL result;
    // The full list in order of appearance: an additional message fails the case just as a missing
    // one does.
    std::vector<int> messages;
};

class HexLoader : public DownloadTest, public ::testing::WithParamInterface<HexCase> {};

std::vector<HexCase> HexCases() {
    // A type-02 record gives a segment that counts in units of 16 bytes: 0x1000 * 16 = 0x10000,
    // the start of block 1.
    const std::string seg1000 = Record(0, 2, {0x10, 0x00});
    std::string bigType2;
    // Type-2 data from 0x10000 up to 0xA0000 exactly: 9 blocks of 64 KB by type-04 records.
    for (int b = 1; b <= 9; ++b) {
        // A type-04 record gives the upper 16 bits of the address, so b = 9 selects 0x90000.
        bigType2 += Record(0, 4, {0, uint8_t(b)});
        bigType2 += Record(0, 0, {1, 2, 3});
        // The byte at offset 0xFFFF takes the block up to its end. In block 9 that is address
        // 0x9FFFF, the last one below the limit; the case with one byte too many adds a byte at
        // 0xA0000.
        bigType2 += Record(0xFFFF, 0, {4});
    }
    // The four bytes start at 0x10000 + 0xFFFE = 0x1FFFE: 0xA1 and 0xA2 end block 1, 0xA3 and 0xA4
    // land at 0x20000 and 0x20001.
    std::string crossing = Record(0, 2, {0x10, 0x00}) + Record(0xFFFE, 0, {0xA1, 0xA2, 0xA3, 0xA4});
    return {
        {"SegmentAtOffsetZero", 2, seg1000 + Record(0, 0, {0x11, 0x22}) + kEnd, 1, {}},
        {"LinearAbove15", 2, Record(0, 4, {0, 0x10}) + Record(0, 0, {1}) + kEnd, 0, {10111}},
        // The read ends there, whatever follows.
        {"LinearAbove15ThenBack",
         2,
         seg1000 + Record(0, 4, {0, 0x10}) + Record(0, 4, {0, 1}) + Record(0, 0, {1}) + kEnd,
         0,
         {10111}},
        {"OnlyAnEndRecord", 2, kEnd, 0, {10135}},
        // One byte at the last offset of a block is data: it ends at 0xA0000 exactly.
        {"OnlyTheLastByteBelowTheLimit", 2, Record(0, 4, {0, 9}) + Record(0xFFFF, 0, {0x5A}) + kEnd, 1, {}},
        {"ChecksumOffByOne", 2, ":020000000102FC\n" + kEnd, 0, {10236}},
        {"EndsAtTheUserwareLimit", 2, bigType2 + kEnd, 1, {}},
        {"OneByteTooMany", 2, bigType2 + Record(0, 4, {0, 0x0A}) + Record(0, 0, {9}) + kEnd, 0, {10135}},
        {"BadLengthDigit", 2, ":G2000000" + kEnd, 0, {10088, 10209}},
        {"BadOffsetDigit", 2, ":020X00" + kEnd, 0, {10088, 10028}},
        {"BadTypeDigit", 2, ":0200000Z" + kEnd, 0, {10088, 10100}},
        {"BadDataDigit", 2, ":0200000001Q2FC\n" + kEnd, 0, {10088, 10136}},
        {"BadChecksumDigit", 2, ":0200000001020Y\n" + kEnd, 0, {10088, 10062}},
        {"Truncated", 2, seg1000 + ":0400000001", 0, {10137}},
        {"UnknownTypeSkipped", 2, seg1000 + Record(0, 0x07, {1}) + Record(0, 0, {5}) + kEnd, 1, {10008}},
        {"NoEndRecord", 2, seg1000 + Record(0, 0, {5}), 1, {10063}},
        {"RecordCrossingItsBlock", 2, crossing + kEnd, 1, {}},
    };
}

// Writes the case's text to a file, loads it into a newly allocated image and compares result and
// messages. Some cases then look closer at the image or the message text; they are picked by name,
// so renaming a case silently drops its extra checks.
TEST_P(HexLoader, Loads) {
    const HexCase& c = GetParam();
    S_DRIVERSLOT* ctx = Slot(3, {BYTE(c.processorType), 130, 120, 0});
    ctx->ProcessorType = c.processorType;
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    const std::string file = Dir() + "/case.hex";
    dl_test::WriteFile(file, c.text);
    EXPECT_EQ(DownloadLoadHexFile(ctx, file.c_str()), c.result);
    EXPECT_EQ(messages_, c.messages);
    const S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx);
    if (std::string(c.name) == "SegmentAtOffsetZero") {
        // Low and High are offsets within a 64 KB block, and after a HEX load High is the last
        // byte's own offset: two bytes at 0x10000 give 0 and 1.
        EXPECT_EQ(image.Low(1), 0);
        EXPECT_EQ(image.High(1), 1);
        EXPECT_EQ(image.Block(1)[0], 0x11);
        EXPECT_FALSE(image.Used(0));
    }
    if (std::string(c.name) == "OnlyAnEndRecord") {
        // Without a data record the size shown is 0xFFFFFFFF, that is -1 taken as unsigned. 655360
        // is 0xA0000, the limit the other cases work up to.
        EXPECT_EQ(texts_[0], "Hex-Datei 4294967295 ist größer als in RangeXXX.h 655360 limitiert");
    }
    if (std::string(c.name) == "OnlyTheLastByteBelowTheLimit") {
        EXPECT_TRUE(image.Used(9));
        EXPECT_EQ(image.Low(9), 0xFFFF);
        EXPECT_EQ(image.High(9), 0xFFFF);
        EXPECT_EQ(image.Block(9)[0xFFFF], 0x5A);
    }
    if (std::string(c.name) == "ChecksumOffByOne") {
        // The record's bytes before the checksum add up to 2 + 1 + 2 = 5, the number in the text.
        // The matching checksum would be FB; the file has FC, shown in brackets.
        EXPECT_EQ(texts_[0], "Checksummenfehler in der HEX-Datei, 0005 (FC)");
    }
    if (std::string(c.name) == "RecordCrossingItsBlock") {
        // The record goes on at its linear address in the next block.
        EXPECT_EQ(image.High(1), 0xFFFF);
        EXPECT_EQ(image.Low(2), 0);
        EXPECT_EQ(image.High(2), 1);
        EXPECT_EQ(image.Block(2)[1], 0xA4);
    }
    Download_FreeImage(ctx);
}

INSTANTIATE_TEST_SUITE_P(Records, HexLoader, ::testing::ValuesIn(HexCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// objcopy-made files at several addresses load to exactly their bytes with the right marks.
// A FIFO, a folder or a device in place of the file never holds the loader:
// refused at once with a message that names the file.
TEST_F(DownloadTest, AFileThatIsNoRegularFileIsRefusedByName) {
    S_DRIVERSLOT* ctx = Slot(3, {2, 130, 120, 0});
    ctx->ProcessorType = 2;
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    const std::string fifo = Dir() + "/fifo.hex";
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever, and the
    // test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {fifo, Dir(), std::string("/dev/null")}) {
        // The fixture collects messages across loads, so both lists are emptied to tie what
        // follows to this file alone.
        messages_.clear();
        texts_.clear();
        EXPECT_EQ(DownloadLoadHexFile(ctx, file.c_str()), 0) << file;
        ASSERT_EQ(messages_, std::vector<int>{10148}) << file;
        EXPECT_NE(texts_[0].find(file + ": "), std::string::npos) << texts_[0];
        EXPECT_NE(texts_[0].find("not a regular file"), std::string::npos) << texts_[0];
    }
    Download_FreeImage(ctx);
}

// A file that opens but cannot be read (this process's memory from address
// 0) has its own message, not the one of a file that does not open.
TEST_F(DownloadTest, AFileWhoseReadFailsIsNotOneThatDoesNotOpen) {
    S_DRIVERSLOT* ctx = Slot(3, {2, 130, 120, 0});
    ctx->ProcessorType = 2;
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    EXPECT_EQ(DownloadLoadHexFile(ctx, "/proc/self/mem"), 0);
    EXPECT_EQ(messages_, std::vector<int>{10180});
    // Asserted first, because the next line reads texts_[0].
    ASSERT_EQ(texts_.size(), 1u);
    EXPECT_EQ(texts_[0], "Lesezugriff auf 'Nur schreiben' Datenpunkt");
    Download_FreeImage(ctx);
}

TEST_F(DownloadTest, ObjcopyFilesLoadToTheirBytes) {
    S_DRIVERSLOT* ctx = Slot(3, {0x02, 130, 120, 0});
    ctx->ProcessorType = 2;
    struct Piece {
        uint32_t address;
        size_t size;
    };
    // The pieces cover a start on a block boundary, a short run inside a block, and a run over
    // several blocks: 0x1FFF0 + 0x24000 ends at 0x43FEF, touching blocks 1 to 4.
    for (Piece p : {Piece{0x10000, 300}, Piece{0x23456, 77}, Piece{0x1FFF0, 0x24000}}) {
        const auto bytes = dl_test::RandomBytes(p.size, p.address);
        const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, p.address);
        // Allocated anew for each piece: the check of unused blocks below fails if marks of the
        // previous piece survive.
        ASSERT_EQ(Download_AllocImage(ctx), 1);
        ASSERT_EQ(DownloadLoadHexFile(ctx, hex.c_str()), 1) << std::hex << p.address;
        const S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.Data() + p.address));
        // Address of the last byte, not one past it; otherwise a piece ending exactly on a block
        // boundary would seem to use the next block.
        const uint32_t last = p.address + uint32_t(p.size) - 1;
        for (unsigned b = 0; b < image.Blocks(); ++b) {
            const bool used = b >= p.address >> 16 && b <= last >> 16;
            ASSERT_EQ(image.Used(b), used) << b;
            if (!used) continue;
            // Blocks between the first and the last must be marked in full. For the third piece
            // block 1 runs from 0xFFF0 to 0xFFFF, blocks 2 and 3 from 0 to 0xFFFF, and block 4
            // from 0 to 0x3FEF.
            EXPECT_EQ(image.Low(b), b == p.address >> 16 ? (p.address & 0xFFFF) : 0u);
            EXPECT_EQ(image.High(b), b == last >> 16 ? (last & 0xFFFF) : 0xFFFFu);
        }
    }
    Download_FreeImage(ctx);
}

// Pins the exact output: address 0x10000 becomes segment 0x1000 with offsets from 0, the 40 bytes
// split into records of 16, 16 and 8, lines end in CR LF, and the end record comes from the writer
// itself.
TEST(HexWriter, FortyBytesAt0x10000) {
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    std::ostringstream out;
    const drvx::files::HexArea area{0x10000, bytes};
    ASSERT_EQ(drvx::files::WriteHexRecords(std::span(&area, 1), out), drvx::files::HexWriteError::None);
    EXPECT_EQ(out.str(),
              ":020000021000EC\r\n"
              ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
              ":10001000101112131415161718191A1B1C1D1E1F68\r\n"
              ":080020002021222324252627BC\r\n"
              ":00000001FF\r\n");
}

// Each area under the segment of its start, offsets from there; a wrap of the
// offset moves the segment by 0x1000.
TEST(HexWriter, SegmentOfTheAreasStart) {
    struct Case {
        uint32_t address;
        size_t size;
        std::vector<std::string> records; // the type-02 and first data record of each segment, in order
    };
    // A segment can name multiples of 16 only, so 0x4008 becomes segment 0x0400 with offset 8. In
    // the second case 0x10010 bytes exceed the 64 KB one segment reaches, so the offset returns to
    // 0 under 0x0400 + 0x1000 = 0x1400.
    const Case cases[] = {
        {0x4000, 0x8000, {":020000020400F8", ":10000000"}},
        {0x4000, 0x10010, {":020000020400F8", ":10000000", ":020000021400E8", ":10000000"}},
        {0x12340, 0x20, {":020000021234B6", ":10000000"}},
        {0x4008, 0x20, {":020000020400F8", ":10000800"}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes(c.size, 0x5A);
        std::ostringstream out;
        const drvx::files::HexArea area{c.address, bytes};
        ASSERT_EQ(drvx::files::WriteHexRecords(std::span(&area, 1), out), drvx::files::HexWriteError::None);
        std::vector<std::string> seen;
        std::istringstream lines(out.str());
        bool afterSegment = false;
        for (std::string line; std::getline(lines, line);) {
            // Count 2, offset 0, type 02. A data record of two bytes at offset 0 differs in its
            // type digits and does not match.
            if (line.rfind(":02000002", 0) == 0) {
                // Fifteen characters are the whole segment record; the CR that getline leaves at
                // the end is dropped.
                seen.push_back(line.substr(0, 15));
                afterSegment = true;
            } else if (afterSegment) {
                // Colon, count, offset and type are enough here, as the data is plain filler.
                seen.push_back(line.substr(0, 9));
                afterSegment = false;
            }
        }
        EXPECT_EQ(seen, c.records) << std::hex << c.address;
    }
}

TEST_F(DownloadTest, HexWriterMatchesObjcopy) {
    S_DRIVERSLOT* ctx = Slot(3, {0x02, 130, 120, 0});
    ctx->ProcessorType = 2;
    // On a 64 KB boundary: byte for byte; elsewhere the same address map.
    for (uint32_t start : {0x10000u, 0x30000u, 0x12340u}) {
        // 0x14321 bytes are more than 64 KB, so the writer has to change segment on the way, and
        // the odd size leaves a last record of a single byte.
        const auto bytes = dl_test::RandomBytes(0x14321, start);
        const std::string dump = Dir() + "/dump.bin", ours = Dir() + "/ours.hex";
        dl_test::WriteBytes(dump, bytes);
        ASSERT_EQ(Download_WriteHexFile(dump.c_str(), ours.c_str(), start), 1);
        const std::string theirs = dl_test::ObjcopyHex(Dir(), bytes, start);
        // At 0x12340 the two files may divide the addresses differently, so there just the loaded
        // images are compared.
        if (start % 0x10000 == 0) {
            EXPECT_EQ(dl_test::ReadFile(ours), dl_test::ReadFile(theirs)) << std::hex << start;
        }
        ASSERT_EQ(Download_AllocImage(ctx), 1);
        ASSERT_EQ(DownloadLoadHexFile(ctx, ours.c_str()), 1);
        // Copied out, because the image is allocated again for the other file. The comparison
        // spans 1 MB, so bytes outside the data must agree as well.
        std::vector<uint8_t> a(drvx::DownloadImage(ctx)->Data(), drvx::DownloadImage(ctx)->Data() + 0x100000);
        ASSERT_EQ(Download_AllocImage(ctx), 1);
        ASSERT_EQ(DownloadLoadHexFile(ctx, theirs.c_str()), 1);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), drvx::DownloadImage(ctx)->Data())) << std::hex << start;
    }
    Download_FreeImage(ctx);
}

TEST(HexWriter, Refusals) {
    const std::vector<uint8_t> bytes(32, 0x5A);
    std::ostringstream out;
    const drvx::files::HexArea past{0xFFFF0, bytes}; // would wrap the segment
    EXPECT_EQ(drvx::files::WriteHexRecords(std::span(&past, 1), out), drvx::files::HexWriteError::OutOfRange);
    // The range is checked before any output: a refused area leaves no partial records behind.
    EXPECT_TRUE(out.str().empty());
    const std::string dir = fs::temp_directory_path() / "dlcan-writer";
    fs::create_directories(dir);
    dl_test::WriteBytes(dir + "/d.bin", bytes);
    // WriteHexRecords itself accepts a start such as 0x4008; the multiple of 16 is a demand of
    // Download_WriteHexFile.
    EXPECT_EQ(Download_WriteHexFile((dir + "/d.bin").c_str(), (dir + "/o.hex").c_str(), 0x10008),
              0); // not a multiple of 16
    // 0x100000 is the first address past what a 16-bit segment can name: it would need segment
    // 0x10000.
    EXPECT_EQ(Download_WriteHexFile((dir + "/d.bin").c_str(), (dir + "/o.hex").c_str(), 0x100000), 0);
    EXPECT_EQ(Download_WriteHexFile((dir + "/none.bin").c_str(), (dir + "/o.hex").c_str(), 0x10000), 0);
    fs::remove_all(dir);
}

struct BinCase {
    const char* name;
    const char* file;
    BYTE type;
    DWORD firmware;
    size_t size;
    BOOL result;
    // 0 means that no message is expected, apart from 10211 for a range header that could not be
    // opened.
    int message;
    bool logsSize; // reaches the log line with the file's size
};

class BinLoader : public DownloadTest, public ::testing::WithParamInterface<BinCase> {};

TEST_P(BinLoader, Loads) {
    const BinCase& c = GetParam();
    S_DRIVERSLOT* ctx = Slot(3, {c.type, BYTE(c.firmware), 120, 0});
    ctx->ProcessorType = c.type;
    ctx->FirmwareVersion = c.firmware;
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    const std::string file = Dir() + "/" + c.file;
    dl_test::WriteBytes(file, dl_test::RandomBytes(c.size, 5));
    const fs::path logs = drvx::LogFileName(Dir(), 2000, 1).parent_path();
    fs::create_directories(logs);
    EXPECT_EQ(DownloadLoadBinFile(ctx, file.c_str()), c.result);
    if (c.logsSize) {
        std::string log;
        // All files in the folder are joined, so the check does not depend on the name the current
        // log file has.
        for (const auto& f : fs::directory_iterator(logs)) log += dl_test::ReadFile(f.path());
        EXPECT_NE(log.find("'" + file + "' Size: " + std::to_string(c.size) + "\n"), std::string::npos) << log;
    }
    fs::remove_all(logs);
    if (c.message) EXPECT_TRUE(Shown(c.message)) << c.message;
    else EXPECT_TRUE(messages_.empty() || messages_ == std::vector<int>{10211});
    const S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx);
    if (std::string(c.name) == "IecData") {
        // After a binary load High is one past the last byte: 20 bytes give 20, where a HEX load
        // would give 19.
        EXPECT_EQ(image.Low(12), 0);
        EXPECT_EQ(image.High(12), 20);
    }
    Download_FreeImage(ctx);
}

// The oversized files are one byte above 64 KB and 256 KB. They are refused after their size is
// logged, while a file that does not suit the processor type is refused without that log line.
INSTANTIATE_TEST_SUITE_P(Files, BinLoader,
                         ::testing::Values(BinCase{"IecData", "IEC_DATA.BIN", 13, 130, 20, 1, 0, true},
                                           BinCase{"IecCodeOnType2", "IEC_CODE.BIN", 2, 130, 20, 0, 10239, false},
                                           BinCase{"Oversized", "IEC_DATA.BIN", 13, 130, 0x10001, 0, 10238, true},
                                           BinCase{"ResourceOversized", "P.RES", 2, 130, 0x40001, 0, 10238, true},
                                           BinCase{"WrongProcessor", "X.RES", 8, 130, 20, 0, 10193, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resource file on firmware 1.54 takes its area from the module.
TEST_F(DownloadTest, ResourceAreaFromTheModule) {
    S_DRIVERSLOT* ctx = Slot(3, {0x02, 154, 120, 0});
    ctx->ProcessorType = 2;
    ctx->FirmwareVersion = 154;
    // Both values are little-endian, lowest byte first: {0, 0, 0x06, 0} reads as 0x00060000.
    const uint8_t begin[4] = {0, 0, 0x06, 0}, length[4] = {0, 0, 0x02, 0}; // 0x60000, 0x20000
    sim_.WriteMemory(3, 0x800000 + 0x532, begin);
    sim_.WriteMemory(3, 0x800000 + 0x536, length);
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    const std::string file = Dir() + "/proj.res";
    dl_test::WriteBytes(file, dl_test::RandomBytes(0x10010, 6));
    EXPECT_EQ(DownloadLoadBinFile(ctx, file.c_str()), 1);
    const S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx);
    // The file's 0x10010 bytes fill block 6 and leave 16 for block 7. The mark of the full block
    // stays at 0xFFFF, the largest offset, while block 7 gets 0x10, one past its last byte.
    EXPECT_EQ(image.High(6), 0xFFFF);
    EXPECT_EQ(image.High(7), 0x10);
    EXPECT_FALSE(image.Used(10));
    EXPECT_FALSE(Shown(10211)); // no header was needed
    Download_FreeImage(ctx);
}

// Range headers: include/custom before CAN_INC; a missing header shows 10211 and keeps the defaults.
TEST_F(DownloadTest, RangeHeaderFolders) {
    fs::create_directories(Dir() + "/include/custom");
    fs::create_directories(Dir() + "/CAN_INC");
    dl_test::WriteFile(Dir() + "/CAN_INC/Range167.h", "#define USERWARE_CODE_LEN 0x00020000\n");
    uint32_t begin = 1, len = 2;
    // The keys hold pointers to begin and len, so each read puts its values straight into these
    // two variables.
    const drvx::files::RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &begin}, {"USERWARE_CODE_LEN", &len}};
    EXPECT_TRUE(drvx::ReadRangeHeader(2, keys));
    EXPECT_EQ(len, 0x20000u);
    // This header now comes before the one in CAN_INC, and its lower-case name is found too. The
    // second definition is not a number and must leave the 0x30000 of the first in place.
    dl_test::WriteFile(Dir() + "/include/custom/range167.h",
                       "#define USERWARE_CODE_BEGIN 0x30000\n#define USERWARE_CODE_BEGIN zz\n");
    EXPECT_TRUE(drvx::ReadRangeHeader(2, keys));
    EXPECT_EQ(begin, 0x30000u);
    // Neither folder has a header for processor type 13, so the call fails and shows the message.
    EXPECT_FALSE(drvx::ReadRangeHeader(13, keys));
    EXPECT_TRUE(Shown(10211));
    EXPECT_EQ(texts_.back(), "Konnte RangeXXX.h nicht öffnen");
}

} // namespace
