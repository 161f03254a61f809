// Random and mutated input for the pure file formats: Intel HEX records,
// attribute files and program files. Nothing is read or written outside its
// bytes (the sanitizers watch), and what is taken keeps the formats' rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driverx/files/att_file.h"
#include "driverx/files/hex_record.h"
#include "driverx/files/mvl_file.h"
#include "fuzz.h"
#include "intel_hex.h"

namespace {

namespace fs = std::filesystem;
using namespace drvx::files;
using tellmar::testing::FuzzRuns;
using tellmar::testing::Mutator;

using tellmar::testing::HexLine;

std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// HEX texts: the walk stops inside the text, never writes past the image, and
// a record it reports as decoded checks out.
TEST(FilesFuzz, HexTextsStayInsideTheirImage) {
    const std::string seeds[] = {
        HexLine(0, 0, "\x01\x02\x03\x04") + HexLine(0, 0xFFFE, "abcd") + HexLine(1, 0, ""),
        HexLine(2, 0, std::string("\x10\x00", 2)) + HexLine(0, 0x10, "S") + HexLine(4, 0, std::string("\x00\x0F", 2)) +
            HexLine(0, 0xFFF0, std::string(32, 'x')) + HexLine(1, 0, ""),
        HexLine(5, 0, "\x01\x02\x03\x04") + HexLine(0x42, 0, "") + HexLine(0, 0, std::string(255, '\xAA')),
    };
    Mutator m(11, {":", "\r\n", "00", "FF", ":00000001FF", ":020000040010EA", ":0200000210", "0F"});
    HexImage image(16);
    size_t ended = 0;
    for (size_t i = 0, n = FuzzRuns(2000); i < n; ++i) {
        const std::string text = m.OneIn(10) ? m.Random(200, ":0123456789ABCDEF\r\n") : m.Next(seeds);
        image.Clear();
        const HexLoadResult r = LoadHexRecords(text, image, [](uint8_t) {});
        ASSERT_LE(r.records, text.size());
        for (unsigned b = 0; b < image.Blocks(); ++b) {
            if (image.Used(b)) {
                ASSERT_LE(image.Low(b), image.High(b));
            }
        }
        if (r.stop == HexLoadStop::EndRecord) ++ended;
        // A single record decoded alone tells the same.
        HexRecord rec;
        const HexDecodeResult d = DecodeHexRecord(text.size() > 1 ? std::string_view(text).substr(1) : "", rec);
        if (d.error == HexError::None) {
            ASSERT_LE(d.consumed, text.size() - 1);
        }
    }
    EXPECT_GT(ended, 0u);
}

// Attribute files: parsed within their size; what parses lists, sums and
// rebuilds without reading past its tables.
TEST(FilesFuzz, AttributeFilesParseWithinTheirBytes) {
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* name : {"BE2.ATT", "BE4.ATT", "LE2.ATT", "LE4.ATT", "VARU32.ATT"})
        seeds.push_back(FileBytes(fs::path(TANDRIX_FIXTURES_DIR) / "att" / name));
    for (const auto& s : seeds) ASSERT_FALSE(s.empty());
    Mutator m(23);
    size_t parsed = 0;
    for (size_t i = 0, n = FuzzRuns(3000); i < n; ++i) {
        const std::vector<uint8_t> bytes = m.Next(seeds);
        AttFile f;
        if (!ParseAttFile(bytes, f)) continue;
        ++parsed;
        ASSERT_LE(f.signalTableOffset, bytes.size());
        (void)AttListing(f);
        const std::vector<uint8_t> stored = BuildStoredAttFile(f);
        AttFile again;
        (void)ParseAttFile(stored, again);
    }
    EXPECT_GT(parsed, 0u);
}

// Program files and the module's information blocks.
TEST(FilesFuzz, ProgramFilesKeepTheirRecordsInsideTheFile) {
    auto record = [](uint32_t address, const std::string& data) {
        std::string r(4, '\0');
        for (int b = 0; b < 4; ++b) r[size_t(b)] = char(address >> (8 * b));
        r += char(data.size() & 0xFF);
        r += char(data.size() >> 8);
        return r + data + std::string(4, '\0');
    };
    const std::string seeds[] = {
        "Program     " + std::string("\x02\x00", 2) + record(0x10000, "abcdef") +
            record(0x20000, std::string(300, 'z')),
        "P           " + std::string("\x01\x00", 2) + record(0, ""),
        "Long name, no records",
    };
    Mutator m(31, {std::string("\xFF\xFF", 2), std::string("\x00\x00", 2), std::string(4, '\xFF')});
    for (size_t i = 0, n = FuzzRuns(20000); i < n; ++i) {
        const std::string text = m.Next(seeds);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        std::vector<MvlRecord> records;
        if (ParseMvlFile(bytes, records)) {
            for (const MvlRecord& r : records) {
                ASSERT_GE(r.data.data(), bytes.data());
                ASSERT_LE(r.data.data() + r.data.size(), bytes.data() + bytes.size());
            }
        }
        if (bytes.size() >= kUserwareInfoSize) {
            const UserwareInfo info = UserwareInfoFromBytes(bytes.first(kUserwareInfoSize), (i & 1) != 0);
            ASSERT_EQ(UserwareInfoFromBytes(UserwareInfoBytes(info), false), info);
        }
        if (bytes.size() >= 16) (void)SaveStampFromBytes(bytes.first(16), (i & 1) != 0);
        const std::string alias = ShortFileName(text.substr(0, 300));
        ASSERT_LE(alias.size(), 12u) << alias;
    }
}

} // namespace
