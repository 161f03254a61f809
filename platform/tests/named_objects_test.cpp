/*
 * Checks how object names become file names, which runtime folder is accepted, and how mutexes and
 * shared memory behave on top of it. The folder comes from TANDRIX_RUNTIME_DIR, else from the
 * session folder, else from a per-user folder in /tmp, and one that others own or can enter is
 * refused. Mutexes and shared memory are files in that folder, so each fixture works below its own
 * temporary one. Several handles within this process stand in for several programs.
 */
#include "platform/clock.h"
#include "platform/named_objects.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace tdx;
using namespace tdx::test;
namespace fs = std::filesystem;

namespace {

// Separators and control characters each become one underscore, so "../../etc/passwd" cannot leave
// the folder. Names that mean a folder by themselves, "." and "..", get an underscore in front,
// and an empty name becomes one.
TEST(ObjectFileName, IsAlwaysAPlainName) {
    struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"KOV_PCI_CARD", "KOV_PCI_CARD"},
        {"Global\\Tellmar", "Global_Tellmar"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "_.."},
        {".", "_."},
        {"", "_"},
        {"a\nb\x7f", "a_b_"},
    };
    for (const auto& c : cases) EXPECT_EQ(ObjectFileName(c.name), c.file) << c.name;
}

class RuntimeDirTest : public ::testing::Test {
protected:
    // Only names the path; creating it is left to RuntimeDir or to the test.
    fs::path Dir() const { return tmp_ / "run"; }
    TempDir tmp_;
};

TEST_F(RuntimeDirTest, CreatedPrivateWhenMissing) {
    ScopedEnv env("TANDRIX_RUNTIME_DIR", Dir().string());
    auto dir = RuntimeDir();
    ASSERT_TRUE(dir);
    struct stat st {};
    // lstat does not follow a link, so this proves a real folder was made. The mask also covers
    // the set-id and sticky bits.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Without our own variable: <XDG_RUNTIME_DIR>/tandrix.
    ScopedEnv none("TANDRIX_RUNTIME_DIR", "");
    // The empty TANDRIX_RUNTIME_DIR above counts as not set, so the session folder is tried next.
    ScopedEnv xdg("XDG_RUNTIME_DIR", tmp_.path().string());
    EXPECT_EQ(RuntimeDir(), tmp_.path() / "tandrix");

    // Another user's session folder (kept by a shell that changed user) is
    // left alone: nothing is made in it.
    fs::path foreign = "/";
    // An ordinary user cannot give a folder away and uses "/", which belongs to root. Root owns
    // "/" itself, so it needs a folder handed to another id.
    if (::geteuid() == 0) {
        foreign = tmp_ / "session";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    ScopedEnv other("XDG_RUNTIME_DIR", foreign.string());
    EXPECT_EQ(RuntimeDir(), fs::path("/tmp/tandrix-" + std::to_string(::geteuid())));
    EXPECT_FALSE(fs::exists(foreign / "tandrix"));

    // So is a folder of ours that others may write: they could have planted "tandrix" there.
    const fs::path open = tmp_ / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    ScopedEnv opened("XDG_RUNTIME_DIR", open.string());
    EXPECT_EQ(RuntimeDir(), fs::path("/tmp/tandrix-" + std::to_string(::geteuid())));
    EXPECT_FALSE(fs::exists(open / "tandrix"));
}

// Each case breaks one condition and names the words expected in the error. A mutex must fail in
// the same folder instead of falling back to another one.
TEST_F(RuntimeDirTest, RefusedWhenUnsafe) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& dir, const fs::path& tmp);
        const char* reason;
    };
    const Case cases[] = {
        {"symlink to a private folder",
         [](const fs::path& dir, const fs::path& tmp) {
             fs::create_directory(tmp / "target");
             // The target is private, so the link itself is the only reason left to refuse.
             fs::permissions(tmp / "target", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(tmp / "target", dir);
         },
         "symbolic link"},
        {"open to others",
         [](const fs::path& dir, const fs::path&) {
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0755);
         },
         "open to other users"},
        {"group writable",
         [](const fs::path& dir, const fs::path&) {
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0770);
         },
         "open to other users"},
        {"a file", [](const fs::path& dir, const fs::path&) { WriteBytes(dir, "x"); }, "not a folder"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, since the cases all create the same name "run".
        TempDir tmp;
        fs::path dir = tmp.path() / "run";
        c.prepare(dir, tmp.path());
        ScopedEnv env("TANDRIX_RUNTIME_DIR", dir.string());
        std::string error;
        EXPECT_FALSE(RuntimeDir(&error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        NamedMutex mutex;
        EXPECT_FALSE(mutex.Create("x")) << c.what;
    }
    if (::geteuid() == 0) {
        fs::create_directory(Dir());
        ::chmod(Dir().c_str(), 0700);
        // The mode is already 0700, so only the owner is wrong. Changing the owner needs root,
        // hence the condition around this part.
        ASSERT_EQ(::chown(Dir().c_str(), 65534, 65534), 0);
        ScopedEnv env("TANDRIX_RUNTIME_DIR", Dir().string());
        std::string error;
        EXPECT_FALSE(RuntimeDir(&error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

class NamedObjectTest : public ::testing::Test {
protected:
    TempDir tmp_;
    ScopedEnv env_{"TANDRIX_RUNTIME_DIR", (tmp_.path() / "run").string()};
};

TEST_F(NamedObjectTest, MutexExcludesOtherHandlesAndTimesOutOnTheClock) {
    NamedMutex first, second;
    // Starts with the opposite of the expected answer, so a Create that leaves it unwritten fails
    // the next check.
    bool exists = true;
    ASSERT_TRUE(first.Create("KOV_PCI_CARD", true, &exists)) << first.Error();
    EXPECT_FALSE(exists);
    EXPECT_TRUE(fs::exists(tmp_.path() / "run" / "KOV_PCI_CARD.lock"));
    // The second handle is in the same process, yet it must be kept out like one in another
    // program.
    ASSERT_TRUE(second.Create("KOV_PCI_CARD", false, &exists));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(NamedMutex::IsHeld("KOV_PCI_CARD"));

    ManualClock clock(1000);
    clock.SetAutoAdvance(true);
    SetClock(&clock);
    // The wait runs on the manual clock, which advances by itself, so two seconds pass without
    // real waiting. From 1000 the clock must reach at least 3000.
    EXPECT_EQ(second.Lock(2000), WaitResult::Timeout);
    EXPECT_GE(clock.TickCount() - 1000, 2000u);
    // The clock is a local object and must not stay installed after the test.
    SetClock(nullptr);

    // Recursive for the owner; released after as many unlocks as locks.
    EXPECT_EQ(first.Lock(0), WaitResult::Acquired);
    // Create took the mutex once and Lock(0) a second time. This unlock leaves one hold, the next
    // one frees it, and a third has nothing to release and returns false.
    EXPECT_TRUE(first.Unlock());
    EXPECT_FALSE(second.TryLock());
    EXPECT_TRUE(first.Unlock());
    EXPECT_FALSE(first.Unlock());
    EXPECT_FALSE(NamedMutex::IsHeld("KOV_PCI_CARD"));
    EXPECT_TRUE(second.TryLock());
    second.Close(); // closing the handle releases it
    EXPECT_TRUE(first.TryLock());
    EXPECT_TRUE(first.Unlock());

    NamedMutex closed;
    // A handle that was never created reports failure, not a timeout.
    EXPECT_EQ(closed.Lock(0), WaitResult::Failed);
}

TEST_F(NamedObjectTest, SharedMemoryIsSharedSizeCheckedAndClearedWhenStale) {
    SharedMemory a, b, c;
    bool exists = true;
    ASSERT_TRUE(a.Create("SIM_QUEUE", 64, &exists)) << a.Error();
    EXPECT_FALSE(exists);
    struct stat st {};
    ASSERT_EQ(::stat((tmp_.path() / "run" / "SIM_QUEUE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::memcpy(a.Data(), "hello", 5);

    ASSERT_TRUE(b.Create("SIM_QUEUE", 64, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(std::memcmp(b.Data(), "hello", 5), 0);
    EXPECT_FALSE(c.Open("SIM_QUEUE", 128)); // bigger than what exists
    EXPECT_NE(c.Error().find("needed"), std::string::npos) << c.Error();
    // Asking for less than the 64 bytes that exist is allowed, and the view is as long as what was
    // asked for.
    ASSERT_TRUE(c.Open("SIM_QUEUE", 32));
    EXPECT_EQ(c.Bytes().size(), 32u);

    // All three handles have to go, the smaller view in c included, before the memory counts as
    // abandoned.
    a.Close();
    b.Close();
    c.Close();
    // Nobody holds it any more: it is gone for Open and new for Create.
    EXPECT_FALSE(c.Open("SIM_QUEUE", 64));
    ASSERT_TRUE(a.Create("SIM_QUEUE", 64, &exists));
    EXPECT_FALSE(exists);
    // The old content began with "h", so a zero shows that the new memory was cleared.
    EXPECT_EQ(a.Data()[0], 0);
    EXPECT_FALSE(b.Create("SIM_QUEUE", 0));
    EXPECT_FALSE(b.Open("missing", 8));
}

} // namespace
