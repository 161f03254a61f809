// The version note reader on this test program (which carries a note with
// subtype 5) and on damaged copies of it.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>

#include "download/version_info.h"
#include "test_util.h"

namespace {

using namespace dl;
namespace fs = std::filesystem;

std::vector<uint8_t> Self() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void Save(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Offset of the note's fixed block in the image.
size_t FixedOffset(const std::vector<uint8_t>& f) {
    static const char marker[] = "tandrix";
    for (size_t i = 12; i + 8 + 4 * 13 < f.size(); ++i)
        if (std::memcmp(&f[i], marker, 8) == 0) {
            uint32_t type;
            std::memcpy(&type, &f[i - 4], 4);
            uint32_t sig;
            std::memcpy(&sig, &f[i + 8], 4);
            if (type == 1 && sig == 0xFEEF04BD) return i + 8;
        }
    return 0;
}

TEST(VersionInfo, TheRunningProgramsNote) {
    CFileVersionInfo info;
    ASSERT_TRUE(info.Load());
    EXPECT_EQ(info.GetFileSubtype(), 5u);
    EXPECT_EQ(info.GetString("ProductVersion"), "2.3.4.5");
    EXPECT_EQ(info.GetString("FileVersion", info.Translation()), "2.3.4.5");
    EXPECT_EQ(info.GetString("ProductVersion", 0x04090000 | 1252), "");
    EXPECT_EQ(info.GetString("Missing"), "");
    EXPECT_EQ(info.GetFixedInfo()[FI_SIGNATURE], 0xFEEF04BDu);
}

TEST(VersionInfo, MalformedFilesHaveNoVersion) {
    const std::vector<uint8_t> self = Self();
    ASSERT_NE(FixedOffset(self), 0u);
    Elf64_Ehdr eh;
    std::memcpy(&eh, self.data(), sizeof eh);
    std::vector<std::vector<uint8_t>> bad;
    bad.emplace_back(self.begin(), self.begin() + 40);                          // cut header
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
        std::memcpy(&f[FixedOffset(f) - 8 - 8], &huge, 4); // the note's descriptor size
        bad.push_back(f);
    }
    {
        auto f = self;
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
    EXPECT_EQ(ListLibraries(dir.Path().string()), (std::vector<std::string>{"CAN_VQB3", "WREX_QZ1"}));
    EXPECT_TRUE(ListLibraries((dir.Path() / "none").string()).empty());
}

} // namespace
