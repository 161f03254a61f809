// The writers' lock of a file against other users, stopped holders and planted lock files.
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tdx;
using tdx::test::ReadBytes;
using tdx::test::TempDir;
using tdx::test::WriteBytes;

namespace {

constexpr uid_t kOtherUser = 4242;

// The clock of a test: every wait passes at once, as far as it goes.
class FastClock {
public:
    FastClock() {
        clock_.SetAutoAdvance(true);
        SetClock(&clock_);
    }
    ~FastClock() { SetClock(nullptr); }
    uint32_t Now() { return clock_.TickCount(); }

private:
    ManualClock clock_;
};

// A forked child that runs `body`, reports one line through a pipe and then
// waits for the end; `next` is a pipe from the parent to it.
struct Forked {
    pid_t pid = -1;
    int out = -1;
    int next = -1;

    explicit Forked(const std::function<void(int out, int next)>& body) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            body(up[1], down[0]);
            for (;;) ::pause();
        }
        ::close(up[1]);
        ::close(down[0]);
        out = up[0];
        next = down[1];
    }
    ~Forked() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out);
        ::close(next);
    }
    std::string Line() const {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Go() const { (void)!::write(next, "g", 1); }
};

void Say(int out, const std::string& line) { (void)!::write(out, (line + "\n").data(), line.size() + 1); }

void Await(int next) {
    char c;
    (void)!::read(next, &c, 1);
}

// Writers of one file on threads of this process, each with its own open
// lock file, on a clock the test moves: each notes its name once it holds
// the lock, then lets go.
class Writers {
public:
    explicit Writers(fs::path file) : file_(std::move(file)) { SetClock(&clock_); }
    ~Writers() {
        clock_.SetAutoAdvance(true);
        for (std::thread& t : threads_) t.join();
        SetClock(nullptr);
    }
    ManualClock& Clock() { return clock_; }
    // Starts one and returns once it waits.
    void Start(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        threads_.emplace_back([this, name] {
            FileLock lock(file_);
            std::lock_guard guard(mutex_);
            order_.push_back(lock.Locked() ? name : name + ": " + lock.Error());
            --running_;
        });
        ASSERT_TRUE(Settle()) << name << " does not wait";
    }
    // Until every writer still running waits for its next try.
    bool Settle() {
        const int running = Running();
        return running == 0 || clock_.WaitBlocked(running, std::chrono::seconds(30));
    }
    // Each waiter's next try, in the order of their times.
    void Step() {
        if (Settle() && Running() > 0) clock_.AdvanceToNextWake(Running(), std::chrono::seconds(30));
    }
    // Until every writer has noted itself.
    void Finish() {
        while (Running() > 0) {
            const int running = Running();
            if (clock_.WaitBlocked(running, std::chrono::milliseconds(20)))
                clock_.AdvanceToNextWake(running, std::chrono::milliseconds(0));
        }
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    int Running() {
        std::lock_guard lock(mutex_);
        return running_;
    }

    fs::path file_;
    ManualClock clock_;
    std::mutex mutex_;
    int running_ = 0;
    std::vector<std::string> order_;
    std::vector<std::thread> threads_;
};

bool WriteSetting(const fs::path& dir, const std::string& name) {
    SettingsStore store(dir / "user.reg", dir / "system.reg");
    return store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Dword(name, 1));
}

bool WriteProfile(const fs::path& file, const std::string& key) {
    return WritePrivateProfileString("S", key.c_str(), "1", file.c_str());
}

// Another user who may only read the folder and the files holds every lock a
// reader can take on them; the owner's writes go on without a wait, and the
// reader cannot take the writers' lock.
TEST(FileLockUsers, AReaderHoldsNoWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // In /tmp: the other user passes every folder above it, which a private TMPDIR may not let him.
    TempDir dir("/tmp");
    ::chmod(dir.path().c_str(), 0755);
    const fs::path settings = dir / "user.reg", profile = dir / "project.set";
    WriteBytes(settings, "Windows Registry Editor Version 5.00\r\n");
    WriteBytes(profile, "[S]\r\n");
    ::chmod(settings.c_str(), 0644);
    ::chmod(profile.c_str(), 0644);
    Forked reader([&](int out, int next) {
        if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            return Say(out, "no user");
        std::string held;
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        held += ::flock(folder, LOCK_EX | LOCK_NB) == 0 ? "1" : "0";
        for (const fs::path& file : {settings, profile}) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            held += ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "1" : "0";
            const int other = ::open(file.c_str(), O_RDONLY);
            struct flock range {};
            range.l_type = F_RDLCK;
            held += ::fcntl(other, F_OFD_SETLK, &range) == 0 ? "1" : "0";
            held += FileLock(file, false).Locked() ? "L" : "-";
        }
        Say(out, held);
        // Again while the owner holds the writers' lock of the profile.
        Await(next);
        FileLock again(profile, false);
        Say(out, again.Locked() ? "locked" : again.Busy() ? "busy" : again.Error());
    });
    ASSERT_EQ(reader.Line(), "111-11-") << "the reader's locks";
    FastClock clock;
    const uint32_t start = clock.Now();
    EXPECT_TRUE(WriteSetting(dir.path(), "Owner")) << SettingsStore::LastError();
    EXPECT_TRUE(WriteProfile(profile, "Owner")) << ProfileLastError();
    EXPECT_EQ(clock.Now(), start) << "the owner waited";
    FileLock mine(profile);
    ASSERT_TRUE(mine.Locked()) << mine.Error();
    reader.Go();
    EXPECT_EQ(reader.Line(), profile.string() + ".lock: Permission denied");
}

// The lock of `file` as an older build took it: the whole lock file, until the process ends.
bool HoldWholeLockFile(const fs::path& file) {
    const int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// A writer of the same user stopped while it holds its locks (of settings
// and a profile in one folder; the profile's as an older build took it) is
// waited for five seconds: the write then answers false with a message
// naming the file, which is left unchanged. Once the holder is gone the
// writes succeed and no lock file stays.
TEST(FileLockUsers, AStoppedHolderIsWaitedForFiveSeconds) {
    TempDir dir;
    const fs::path settings = dir / "user.reg", profile = dir / "project.set";
    const std::string settingsBefore = "Windows Registry Editor Version 5.00\r\n", profileBefore = "[S]\r\nOld=1\r\n";
    WriteBytes(settings, settingsBefore);
    WriteBytes(profile, profileBefore);
    Forked holder([&](int out, int) {
        FileLock a(settings);
        Say(out, a.Locked() && HoldWholeLockFile(profile) ? "held" : a.Error() + " " + std::strerror(errno));
        ::raise(SIGSTOP);
    });
    ASSERT_EQ(holder.Line(), "held");
    FastClock clock;
    const struct {
        const char* what;
        std::function<bool()> write;
        std::function<std::string()> error;
        fs::path file;
        std::string before;
    } cases[] = {
        {"settings", [&] { return WriteSetting(dir.path(), "New"); }, [] { return SettingsStore::LastError(); },
         settings, settingsBefore},
        {"profile, held by an older build", [&] { return WriteProfile(profile, "New"); },
         [] { return ProfileLastError(); }, profile, profileBefore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t start = clock.Now();
        EXPECT_FALSE(c.write());
        const uint32_t waited = clock.Now() - start;
        EXPECT_GE(waited, kFileLockWaitMs);
        EXPECT_LT(waited, kFileLockWaitMs + 100);
        EXPECT_EQ(c.error(),
                  c.file.string() + ": cannot lock: " + c.file.string() +
                      ".lock: another process has been writing this file for 5 s; the file is left unchanged");
        EXPECT_EQ(ReadBytes(c.file), c.before);
    }
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    holder.pid = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.write()) << c.error();
        EXPECT_NE(ReadBytes(c.file), c.before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.file.string() + ".lock")));
    }
}

// What stands at the lock file's name and is not a lock file of this user
// that only the file's writers may open is refused, never followed, and the
// write fails at once with the file unchanged.
TEST(FileLockUsers, APlantedLockFileIsRefused) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& lock, const fs::path& outside);
        const char* reason;
        bool root;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); },
         "a link, not a file", false},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "not a regular file", false},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, "Is a directory",
         false},
        {"a second name of another file",
         [](const fs::path& lock, const fs::path& outside) {
             WriteBytes(outside, "");
             ::chmod(outside.c_str(), 0600);
             fs::create_hard_link(outside, lock);
         },
         "a file with other names (2 links)", false},
        {"open to others",
         [](const fs::path& lock, const fs::path&) {
             WriteBytes(lock, "");
             ::chmod(lock.c_str(), 0644);
         },
         "others may use it (mode 0644)", false},
        {"another user's",
         [](const fs::path& lock, const fs::path&) {
             WriteBytes(lock, "");
             ::chmod(lock.c_str(), 0600);
             ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
         },
         "a file of another user", true},
    };
    FastClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && ::geteuid() != 0) continue;
        TempDir dir;
        const fs::path file = dir / "project.set", lock = dir / "project.set.lock", outside = dir / "outside";
        WriteBytes(file, "[S]\r\n");
        ::chmod(file.c_str(), 0600);
        c.plant(lock, outside);
        const uint32_t start = clock.Now();
        EXPECT_FALSE(WriteProfile(file, "New"));
        EXPECT_EQ(clock.Now(), start);
        EXPECT_EQ(ProfileLastError(), file.string() + ": cannot lock: " + lock.string() + ": " + c.reason);
        EXPECT_EQ(ReadBytes(file), "[S]\r\n");
        if (!fs::is_regular_file(fs::symlink_status(outside))) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        } else {
            EXPECT_EQ(ReadBytes(outside), "");
        }
    }
}

// A file that its group may write shares its lock file with the group, and
// nobody else; a lock file of the file's owner serves this user too.
TEST(FileLockUsers, TheLockFileOpensToTheFilesWriters) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    TempDir dir;
    const fs::path file = dir / "shared.set";
    WriteBytes(file, "[S]\r\n");
    ::chmod(file.c_str(), 0664);
    {
        FileLock lock(file);
        ASSERT_TRUE(lock.Locked()) << lock.Error();
        struct stat st {};
        ASSERT_EQ(::stat((file.string() + ".lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    WriteBytes(dir / "shared.set.lock", "");
    ::chmod((dir / "shared.set.lock").c_str(), 0660);
    ASSERT_EQ(::chown((dir / "shared.set.lock").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_TRUE(WriteProfile(file, "Root")) << ProfileLastError();
}

// A writer that waits goes before one that comes later, also when the later
// one's try is the first after the holder lets go; one that does not wait
// finds the lock busy while a writer waits.
TEST(FileLockOrder, EarlierWaitersGoFirst) {
    TempDir dir;
    const fs::path file = dir / "project.set";
    Writers writers(file);
    auto held = std::make_unique<FileLock>(file);
    ASSERT_TRUE(held->Locked()) << held->Error();
    writers.Start("first");
    writers.Clock().Advance(1);
    writers.Start("second");
    writers.Step(); // the first tries in vain: the second's next try comes first
    ASSERT_TRUE(writers.Settle());
    held.reset();
    {
        FileLock passing(file, false);
        EXPECT_TRUE(passing.Busy()) << passing.Error();
    }
    writers.Finish();
    EXPECT_EQ(writers.Order(), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

// A waiter whose lock file was removed and made anew at its name while it
// waited does not take the removed file's lock while another holds the new
// one: it waits for that one.
TEST(FileLockOrder, AWaiterOnAReplacedLockFileWaitsForTheNewOne) {
    TempDir dir;
    const fs::path file = dir / "project.set", name = dir / "project.set.lock";
    Writers writers(file);
    auto held = std::make_unique<FileLock>(file);
    ASSERT_TRUE(held->Locked()) << held->Error();
    writers.Start("waiter");
    ASSERT_TRUE(fs::remove(name));
    auto other = std::make_unique<FileLock>(file);
    ASSERT_TRUE(other->Locked()) << other->Error();
    held.reset();
    for (int i = 0; i < 3; ++i) writers.Step();
    ASSERT_TRUE(writers.Settle());
    EXPECT_EQ(writers.Order(), std::vector<std::string>{}) << "two writers at once";
    other.reset();
    writers.Finish();
    EXPECT_EQ(writers.Order(), std::vector<std::string>{"waiter"});
    EXPECT_FALSE(fs::exists(name));
}

} // namespace
