// The version note reader on this test program (which carries a note with
// subtype 5) and on damaged copies of it.
#include <gtest/gtest.h>

#include <elf.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "download/version_info.h"
#include "test_util.h"

namespace {

using namespace dl;
namespace fs = std::filesystem;

// The /proc/self/exe link leads to the running binary, so the result does not depend on the
// working directory.
std::vector<uint8_t> Self() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The stream is a temporary that closes at the end of the statement, so the file is written out
// before a later call reads it.
void Save(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Offset of the note's fixed block in the image.
size_t FixedOffset(const std::vector<uint8_t>& f) {
    static const char marker[] = "tandrix";
    // The 12-byte note header comes before the name, hence the start at 12. The bound keeps the 8
    // name bytes and 13 four-byte words inside the image; it adds rather than subtracts, so an
    // empty image ends the loop at once.
    for (size_t i = 12; i + 8 + 4 * 13 < f.size(); ++i)
        if (std::memcmp(&f[i], marker, 8) == 0) {
            uint32_t type;
            std::memcpy(&type, &f[i - 4], 4);
            uint32_t sig;
            std::memcpy(&sig, &f[i + 8], 4);
            // The marker literal can itself turn up in this program's image, so the type word
            // before the name and the signature after it must match too.
            if (type == 1 && sig == 0xFEEF04BD) return i + 8;
        }
    // A real offset is at least 20, which leaves 0 free to mean not found.
    return 0;
}

TEST(VersionInfo, TheRunningProgramsNote) {
    CFileVersionInfo info;
    ASSERT_TRUE(info.Load());
    EXPECT_EQ(info.GetFileSubtype(), 5u);
    EXPECT_EQ(info.GetString("ProductVersion"), "2.3.4.5");
    EXPECT_EQ(info.GetString("FileVersion", info.Translation()), "2.3.4.5");
    // A translation other than the note's own yields an empty string, with no fallback to the one
    // present.
    EXPECT_EQ(info.GetString("ProductVersion", 0x04090000 | 1252), "");
    EXPECT_EQ(info.GetString("Missing"), "");
    EXPECT_EQ(info.GetFixedInfo()[FI_SIGNATURE], 0xFEEF04BDu);
    EXPECT_EQ(info.GetFixedInfo()[FI_FILE_VERSION_MS], 0x00020003u);
    EXPECT_EQ(info.GetFixedInfo()[FI_FILE_VERSION_LS], 0x00040005u);
    EXPECT_EQ(info.GetFixedInfo()[FI_PRODUCT_VERSION_LS], 0x00040005u);
    EXPECT_EQ(info.GetFixedInfo()[FI_FILE_TYPE], 1u);
}

// "a.b.c.d" as the fixed block's two words.
std::pair<uint32_t, uint32_t> VersionWords(const std::string& version) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return {a << 16 | b, c << 16 | d};
}

TEST(VersionInfo, StagedProgramsPlugInsAndLibrariesCarryTheNote) {
    const std::string stage = TANDRIX_TEST_STAGE_DIR;
    const struct {
        std::string path;
        uint32_t fileType;
        const char* description;
        bool required;
    } cases[] = {
        {stage + "/Bin/download", 1, "Download - Upload", true},
        {stage + "/Bin/tellmar", 1, "tellmar", false},
        {stage + "/DRIVER/CAN_VQB3.so", 2, "CAN_VQB3", false},
        {stage + "/DEVICE/CAN_KRAX.so", 2, "CAN_KRAX", false},
        {stage + "/Bin/libkovlingo.so", 2, "kovlingo", true},
        {stage + "/Bin/libtellmar.so", 2, "tellmar", true},
        {std::string(DLTEST_ROOT) + "/DRIVER/DLTEST.so", 2, "DLTEST", true}, // a plug-in outside the stage
    };
    std::string version = TANDRIX_PROJECT_VERSION;
    while (std::count(version.begin(), version.end(), '.') < 3) version += ".0";
    const auto [ms, ls] = VersionWords(version);
    for (const auto& c : cases) {
        // A required file that is absent is not skipped here and fails at Load.
        if (!c.required && !fs::exists(c.path)) continue; // not built in this configuration
        CFileVersionInfo info;
        ASSERT_TRUE(info.Load(c.path)) << c.path;
        const auto& fixed = info.GetFixedInfo();
        EXPECT_EQ(fixed[FI_SIGNATURE], 0xFEEF04BDu) << c.path;
        EXPECT_EQ(fixed[FI_FILE_TYPE], c.fileType) << c.path;
        EXPECT_EQ(fixed[FI_FILE_SUBTYPE], 0u) << c.path;
        EXPECT_EQ(fixed[FI_FILE_VERSION_MS], ms) << c.path;
        EXPECT_EQ(fixed[FI_FILE_VERSION_LS], ls) << c.path;
        EXPECT_EQ(info.Translation(), 0x04070000u | 1252) << c.path;
        EXPECT_EQ(info.GetString("ProductVersion"), version) << c.path;
        EXPECT_EQ(info.GetString("FileVersion"), version) << c.path;
        EXPECT_EQ(info.GetString("FileDescription"), c.description) << c.path;
        // The section as the binary tools see it.
        const fs::path listing = fs::temp_directory_path() / ("notes-" + std::to_string(::getpid()));
        // When readelf cannot run or reports failure, only this cross-check is dropped.
        if (std::system(("readelf -n --wide '" + c.path + "' > '" + listing.string() + "' 2>&1").c_str()) == 0) {
            std::ifstream in(listing);
            const std::string notes((std::istreambuf_iterator<char>(in)), {});
            const size_t at = notes.find(".note.tandrix.version");
            ASSERT_NE(at, std::string::npos) << c.path << notes;
            // The section name is 21 characters long and contains "tandrix" itself, so the search
            // for the note's owner starts behind it.
            EXPECT_NE(notes.find("tandrix", at + 21), std::string::npos) << c.path << notes;
        }
        fs::remove(listing);
    }
}

TEST(VersionInfo, MalformedFilesHaveNoVersion) {
    const std::vector<uint8_t> self = Self();
    ASSERT_NE(FixedOffset(self), 0u);
    Elf64_Ehdr eh;
    std::memcpy(&eh, self.data(), sizeof eh);
    std::vector<std::vector<uint8_t>> bad;
    // The 64-byte header is cut just before e_shoff, which sits at offset 40.
    bad.emplace_back(self.begin(), self.begin() + 40);                          // cut header
    // Keeps one whole 64-byte section entry and part of the second.
    bad.emplace_back(self.begin(), self.begin() + ptrdiff_t(eh.e_shoff) + 100); // cut section table
    {
        auto f = self;
        const uint64_t off = uint64_t(1) << 40;
        std::memcpy(&f[offsetof(Elf64_Ehdr, e_shoff)], &off, 8); // table beyond the file
        bad.push_back(f);
    }
    {
        auto f = self;
        const uint16_t n = 0xFFFF;
        std::memcpy(&f[offsetof(Elf64_Ehdr, e_shnum)], &n, 2); // absurd count
        bad.push_back(f);
    }
    {
        auto f = self;
        const uint32_t huge = 0xFFFFFFF0;
        // The size word lies 16 bytes before the descriptor: 8 for the name, 4 for the type, 4 for
        // itself. Adding the 20 bytes of header and name to 0xFFFFFFF0 in 32 bits wraps to 4, so a
        // narrow end check would accept it.
        std::memcpy(&f[FixedOffset(f) - 8 - 8], &huge, 4); // the note's descriptor size
        bad.push_back(f);
    }
    {
        auto f = self;
        // The first 14 words, signature included, stay intact, so the rejection has to come from
        // the text part.
        std::memset(&f[FixedOffset(f) + 4 * 14], 'x', 200); // texts without an end
        bad.push_back(f);
    }
    bad.push_back({});
    for (size_t i = 0; i < bad.size(); ++i) {
        CFileVersionInfo info;
        EXPECT_FALSE(info.Parse(bad[i])) << i;
        EXPECT_EQ(info.GetString("ProductVersion"), "") << i;
    }
}

TEST(VersionInfo, LibraryListsLeaveOutSubtypeThreeAndFilesWithoutANote) {
    dltest::TempDir dir;
    auto self = Self();
    Save(dir.Path() / "can_vqb3.so", self);
    Save(dir.Path() / "Wrex_QZ1.so", self);
    Save(dir.Path() / "notes.txt.so", {'n', 'o'});
    Save(dir.Path() / "other.dll", self);
    auto three = self;
    const uint32_t subtype = 3;
    std::memcpy(&three[FixedOffset(three) + 4 * FI_FILE_SUBTYPE], &subtype, 4);
    Save(dir.Path() / "hidden.so", three);
    // Names come back in upper case, without extension and in this order. The subtype 5 copies are
    // listed, while other.dll is left out for its extension although its note is intact.
    EXPECT_EQ(ListLibraries(dir.Path().string()), (std::vector<std::string>{"CAN_VQB3", "WREX_QZ1"}));
    EXPECT_TRUE(ListLibraries((dir.Path() / "none").string()).empty());
}

} // namespace
