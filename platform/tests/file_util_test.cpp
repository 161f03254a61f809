#include "platform/file_util.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using tdx::test::TempDir;

namespace {

// A named socket file (bound, never listened on).
void MakeSocketFile(const fs::path& p) {
    sockaddr_un addr{};
    ASSERT_LT(p.native().size(), sizeof addr.sun_path) << "too long for a socket (is TMPDIR too long?): " << p;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    close(fd);
    ASSERT_EQ(bound, 0) << p << ": " << std::strerror(error);
}

// Files named from outside: a FIFO without a writer, a device, a socket, a
// folder and links to them never hold the reader and are refused with a
// message that names them; a regular file (also behind a link) is read.
TEST(RegularFiles, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    TempDir dir;
    std::ofstream(dir / "plain.txt", std::ios::binary) << "text";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(MakeSocketFile(dir / "sock"));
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

// What may stand where a secret's file or a lock file is looked for. Each is
// planted at `at`; `outside` is where a planted link points.
struct Planted {
    const char* name;
    const char* reason;  // nullptr: the file serves
    bool asRoot = false; // needs another user's file (only root can make one)
};

void Plant(const Planted& p, const fs::path& at, const fs::path& outside) {
    const std::string what = p.name;
    if (what == "nothing") return;
    if (what == "a dangling link") {
        fs::create_symlink(outside, at);
        return;
    }
    if (what == "a link to a file of ours") {
        tdx::test::WriteBytes(outside, "phrase\n");
        ::chmod(outside.c_str(), 0600);
        fs::create_symlink(outside, at);
        return;
    }
    if (what == "a second name of a file of ours") {
        tdx::test::WriteBytes(outside, "phrase\n");
        ::chmod(outside.c_str(), 0600);
        fs::create_hard_link(outside, at);
        return;
    }
    if (what == "a FIFO") {
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        return;
    }
    tdx::test::WriteBytes(at, "phrase\n");
    mode_t mode = 0600;
    if (what == "a file others may read") mode = 0644;
    if (what == "a file its group may write") mode = 0620;
    if (what == "a file only others may read") mode = 0604;
    if (what == "a file only others may write") mode = 0602;
    ::chmod(at.c_str(), mode);
    if (what == "another user's file") {
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    }
}

const Planted kPlanted[] = {
    {"a file of ours", nullptr},
    {"a link to a file of ours", "a link, not a file"},
    {"a dangling link", "a link, not a file"},
    {"a file others may read", "others may use it (mode 0644)"},
    {"a file its group may write", "others may use it (mode 0620)"},
    {"a file only others may read", "others may use it (mode 0604)"},
    {"a file only others may write", "others may use it (mode 0602)"},
    {"a second name of a file of ours", "a file with other names (2 links)"},
    {"a FIFO", "not a regular file"},
    {"another user's file", "a file of another user", true},
};

// A secret's file is read only when it is a regular file of this user that
// nobody else may use; a link is never followed. A new one is made owner-only
// and never over anything that stands there.
TEST(SecretFiles, OnlyAnOwnerOnlyFileIsReadAndNothingIsReplaced) {
    for (const Planted& p : kPlanted) {
        if (p.asRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(p.name);
        TempDir dir;
        const fs::path key = dir / "ethernet.key", outside = dir / "outside";
        Plant(p, key, outside);
        std::string error;
        const auto read = tdx::ReadSecretFile(key, &error);
        if (!p.reason) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(*read, "phrase\n");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, key.string() + ": " + p.reason);
        }
        bool existed = false;
        EXPECT_FALSE(tdx::CreateSecretFile(key, "new\n", &error, &existed));
        EXPECT_TRUE(existed) << error;
        EXPECT_FALSE(fs::exists(outside) && tdx::test::ReadBytes(outside) != "phrase\n");
        if (!fs::is_symlink(key) && fs::is_regular_file(key)) {
            EXPECT_EQ(tdx::test::ReadBytes(key), "phrase\n");
        }
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
    TempDir dir;
    const fs::path key = dir / "sub" / "ethernet.key";
    ASSERT_TRUE(tdx::CreateSecretFile(key, "new\n"));
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(tdx::ReadSecretFile(key), "new\n");
}

// A file's lock needs no runtime folder, and its lock file goes with it.
TEST(FileLocks, TakenWhateverTheRuntimeFolderAndNothingIsLeft) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& run, const fs::path& outside);
    };
    const Case cases[] = {
        {"no runtime folder yet", [](const fs::path&, const fs::path&) {}},
        {"a runtime folder open to others",
         [](const fs::path& run, const fs::path&) {
             fs::create_directory(run);
             ::chmod(run.c_str(), 0777);
         }},
        {"a runtime folder that is a link",
         [](const fs::path& run, const fs::path& outside) {
             fs::create_directory(outside);
             fs::create_directory_symlink(outside, run);
         }},
        {"a runtime folder that is a FIFO",
         [](const fs::path& run, const fs::path&) { ASSERT_EQ(mkfifo(run.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path run = dir / "run", outside = dir / "outside", home = dir / "home";
        c.prepare(run, outside);
        tdx::test::ScopedEnv runtime("TANDRIX_RUNTIME_DIR", run.string());
        fs::create_directory(home);
        {
            tdx::FileLock lock(home / "user.reg");
            EXPECT_TRUE(lock.Locked()) << lock.Error();
            ASSERT_TRUE(tdx::ReplaceFileAtomically(home / "user.reg", "[x]\r\n", 0600));
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{"user.reg"}));
        if (fs::is_directory(outside)) {
            EXPECT_TRUE(fs::is_empty(outside));
        }
        if (fs::is_directory(fs::symlink_status(run))) {
            EXPECT_TRUE(fs::is_empty(run));
        }
    }
}

// Writers of one file exclude each other whatever spelling of the folder
// names it, after another writer renamed a new file over it, and whatever
// runtime folder each has; writers of other files do not wait.
TEST(FileLocks, WritersOfOneFileExcludeEachOtherWhateverNamesIt) {
    TempDir dir;
    tdx::test::ScopedEnv runtime("TANDRIX_RUNTIME_DIR", (dir / "run").string());
    fs::create_directories(dir / "Projekte");
    fs::create_directory_symlink(dir / "Projekte", dir / "link");
    const fs::path file = dir / "Projekte" / "device.cfg";
    tdx::test::WriteBytes(file, "[old]\r\n");
    auto held = std::make_unique<tdx::FileLock>(file);
    ASSERT_TRUE(held->Locked()) << held->Error();
    ASSERT_TRUE(tdx::ReplaceFileAtomically(file, "[new]\r\n", 0644));
    tdx::test::ScopedEnv otherRuntime("TANDRIX_RUNTIME_DIR", (dir / "run2").string());
    for (const fs::path& same : {file, dir / "link" / "device.cfg", dir / "Projekte" / "." / "device.cfg"}) {
        tdx::FileLock second(same, false);
        EXPECT_FALSE(second.Locked()) << same;
        EXPECT_TRUE(second.Busy()) << same << ": " << second.Error();
    }
    for (const fs::path& other : {dir / "Projekte" / "datpkt.set", dir / "device.cfg"}) {
        tdx::FileLock elsewhere(other, false);
        EXPECT_TRUE(elsewhere.Locked()) << other << ": " << elsewhere.Error();
    }
    held.reset();
    tdx::FileLock after(dir / "link" / "device.cfg", false);
    EXPECT_TRUE(after.Locked()) << after.Error();
}

} // namespace
