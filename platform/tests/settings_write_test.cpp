// Writes of the settings store that must not leave a half state: a group of
// values written whole or not at all, on a full disk too, and the temporary
// files of writers that died cleared at the next start.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace tdx;

namespace {

constexpr const char* kKey = "Software\\tandrix\\Download\\Last Connection";

class SettingsWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests apart. A folder left under the same
        // name is cleared first, so Leftovers() and the exists checks see just this test's files.
        dir_ = fs::temp_directory_path() / ("tdx-settings-write-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(".tmp.") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }
    // A process id that surely runs no more: a child that has ended and been reaped.
    static pid_t DeadPid() {
        // The child leaves with _exit, so it runs none of the test program's exit handlers. Until
        // waitpid reaps it, its id would still count as existing, and a check for a living process
        // could take it for one.
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    fs::path dir_;
};

// The names are distinct, so the number of stored values can be compared with the size of this
// group. One text is empty on purpose: it must come back as a value like the others.
const std::vector<RegValue> kConnection = {RegValue::String("Driver", "CAN_VQB3"),
                                           RegValue::String("Slot", "CAN_1"),
                                           RegValue::String("DriverParameter", "125KBAUD"),
                                           RegValue::String("Device", "wrex_QZ1"),
                                           RegValue::String("Node", "M3"),
                                           RegValue::String("DeviceParameter", "")};

TEST_F(SettingsWrite, AGroupOfValuesIsWrittenWholeOrNotAtAll) {
    const fs::path user = dir_ / "user.reg";
    SettingsStore store(user, dir_ / "system.reg");
    // Seeds "Driver" with another text. The group must then replace it and leave six values;
    // appending would give seven.
    ASSERT_TRUE(store.Write(Hive::CurrentUser, kKey, RegValue::String("Driver", "rs232")));
    ASSERT_TRUE(store.WriteValues(Hive::CurrentUser, kKey, kConnection));
    for (const RegValue& v : kConnection) EXPECT_EQ(store.Read(Hive::CurrentUser, kKey, v.name)->Text(), v.Text());
    EXPECT_EQ(store.Values(Hive::CurrentUser, kKey).size(), kConnection.size()); // "Driver" replaced, not added

    // On a full disk (a file size limit in a child) the group fails and the file keeps its old values.
    const std::string before = ReadFile(user);
    std::vector<RegValue> changed = kConnection;
    // Every text differs from the stored one, the empty one too ("" becomes "new-"), so even a
    // single value written would change the file.
    for (RegValue& v : changed) v = RegValue::String(v.name, "new-" + v.Text());
    // The limit is set in a forked child because it holds for the whole process and would hit the
    // test program's own writes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. 16 bytes are too few even for the first value: "Driver" and "new-CAN_VQB3" take
        // 18.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SettingsStore child(user, dir_ / "system.reg");
        ::_exit(child.WriteValues(Hive::CurrentUser, kKey, changed) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child exits with 0 when WriteValues reported failure. A child killed by a signal has no
    // exit code and must not pass for that.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write said it worked";
    // Compares the raw bytes, so a file cut short or partly rewritten shows even where its values
    // could still be read.
    EXPECT_EQ(ReadFile(user), before);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SettingsWrite, TemporariesOfWritersThatDiedAreRemovedAtTheNextStart) {
    const pid_t dead = DeadPid();
    // The parent process stands for a writer that still runs and is not this process.
    const std::string live = std::to_string(::getppid());
    const std::vector<std::string> stale = {"user.reg.tmp." + std::to_string(dead) + ".0",
                                            "system.reg.tmp." + std::to_string(dead) + ".17"};
    // Each name misses the pattern in one point: the writer lives, the process id is no number,
    // the last number is absent, or the file is not one of the two the store was given.
    const std::vector<std::string> kept = {"user.reg.tmp." + live + ".0", "user.reg.tmp.abc.0",
                                           "user.reg.tmp." + std::to_string(dead),
                                           "other.reg.tmp." + std::to_string(dead) + ".0"};
    // The unnamed stream closes at the end of the statement, so the files are complete on disk
    // before the store is constructed. Construction alone must clear them; nothing is read or
    // written through the store.
    for (const auto& name : stale) std::ofstream(dir_ / name) << "[half";
    for (const auto& name : kept) std::ofstream(dir_ / name) << "[half";
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

} // namespace
