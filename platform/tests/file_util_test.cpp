#include "platform/file_util.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tdx::test::TempDir;

namespace {

// A named socket file (bound, never listened on).
void MakeSocketFile(const fs::path& p) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.native().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

// Files named from outside: a FIFO without a writer, a device, a socket, a
// folder and links to them never hold the reader and are refused with a
// message that names them; a regular file (also behind a link) is read.
TEST(RegularFiles, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    TempDir dir;
    std::ofstream(dir / "plain.txt", std::ios::binary) << "text";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    MakeSocketFile(dir / "sock");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_symlink(dir / "plain.txt", dir / "link-to-plain");
    struct Case {
        fs::path file;
        const char* reason; // null: read
    } cases[] = {
        {dir / "plain.txt", nullptr},
        {dir / "link-to-plain", nullptr},
        {dir / "fifo", "not a regular file"},
        {dir / "link-to-fifo", "not a regular file"},
        {dir / "sock", "No such device or address"}, // a socket file cannot be opened at all
        {"/dev/null", "not a regular file"},
        {dir / "folder", "a folder, not a regular file"},
        {dir / "missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto text = tdx::ReadRegularFile(c.file, &error);
        if (!c.reason) {
            ASSERT_TRUE(text) << c.file << ": " << error;
            EXPECT_EQ(*text, "text");
            EXPECT_TRUE(tdx::IsRegularFile(c.file));
            continue;
        }
        EXPECT_FALSE(text) << c.file;
        EXPECT_EQ(error, c.file.string() + ": " + c.reason);
        EXPECT_FALSE(tdx::IsRegularFile(c.file)) << c.file;
        EXPECT_EQ(tdx::OpenRegularFile(c.file), -1) << c.file;
        std::string bytes;
        bool exists = false;
        EXPECT_FALSE(tdx::ReadWholeFile(c.file, bytes, &exists));
        EXPECT_EQ(exists, c.file.filename() != "missing") << c.file;
    }
    // For reading and writing too.
    const int fd = tdx::OpenRegularFile(dir / "plain.txt", nullptr, true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "T", 1), 1);
    close(fd);
    EXPECT_EQ(tdx::OpenRegularFile(dir / "fifo", nullptr, true), -1);
}

TEST(RegularFiles, ALimitRefusesLargerFilesWithTheirSize) {
    TempDir dir;
    std::ofstream(dir / "big", std::ios::binary) << std::string(1001, 'x');
    std::string error;
    EXPECT_TRUE(tdx::ReadRegularFile(dir / "big", &error, 1001));
    EXPECT_FALSE(tdx::ReadRegularFile(dir / "big", &error, 1000));
    EXPECT_EQ(error, (dir / "big").string() + ": 1001 bytes, more than the 1000 such a file may hold");
}

} // namespace
