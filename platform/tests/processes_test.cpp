// Several real processes on the same files and named objects.
#include "platform/named_objects.h"
#include "platform/profile.h"
#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace tdx;
using namespace tdx::test;
namespace fs = std::filesystem;

namespace {

// Writes per child. Keep it at 256 or below: the settings test compares only the lowest byte of
// each number.
constexpr int kWrites = 40;

// Two children add values to one key under their own prefixes. A writer that saved an old copy of
// the file would drop the other's values, and the count would fall below 80.
TEST(Processes, ConcurrentSettingsWritersKeepEveryValue) {
    TempDir tmp;
    const std::string before =
        "Windows Registry Editor Version 5.00\r\n\r\n; kept\r\n[Software\\tandrix]\r\n"
        "\"Path\"=\"/opt/tandrix\"\r\nbroken line\r\n";
    WriteBytes(tmp / "user.reg", before);
    Child a = Spawn({"settings", tmp.path().string(), "A", std::to_string(kWrites)});
    // Started before the first child is waited for, so that the two runs can overlap.
    Child b = Spawn({"settings", tmp.path().string(), "B", std::to_string(kWrites)});
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    SettingsStore store(tmp / "user.reg", tmp / "system.reg");
    auto values = store.Values(Hive::CurrentUser, "Software\\tandrix\\Race");
    EXPECT_EQ(values.size(), size_t(2 * kWrites));
    for (const char* p : {"A", "B"})
        for (int i = 0; i < kWrites; ++i) {
            // Looks the key up in lower case, while the children wrote it in mixed case.
            auto v = store.Read(Hive::CurrentUser, "software\\tandrix\\race", p + std::to_string(i));
            ASSERT_TRUE(v) << p << i;
            // Registry numbers are stored with the lowest byte first, so the first byte is the
            // whole value for these small numbers.
            EXPECT_EQ(v->data[0], uint8_t(i));
        }
    EXPECT_EQ(ReadBytes(tmp / "user.reg").substr(0, before.size()), before); // untouched lines, malformed one too
}

TEST(Processes, ConcurrentProfileWritersKeepEveryKey) {
    TempDir tmp;
    ScopedEnv env("TANDRIX_RUNTIME_DIR", (tmp / "run").string());
    // Writing a profile does not create missing folders, so this one has to exist first.
    fs::create_directories(tmp / "project");
    fs::path file = tmp / "project" / "shared.ini";
    const std::string before = "; comment\r\n[Race]\r\n[broken\r\nFirst=1\r\n";
    WriteBytes(file, before);
    Child a = Spawn({"profile", file.string(), "A", std::to_string(kWrites)});
    Child b = Spawn({"profile", file.string(), "B", std::to_string(kWrites)});
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    ProfileFile profile(file.string());
    // The extra key is First: "[broken" opens no section, so First=1 still belongs to [Race] and
    // the total is 81.
    EXPECT_EQ(profile.Keys("Race").size(), size_t(2 * kWrites + 1));
    for (const char* p : {"A", "B"})
        for (int i = 0; i < kWrites; ++i) EXPECT_EQ(profile.Read("Race", p + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(ReadBytes(file).substr(0, before.size()), before);
    // The locks made no file: nothing beside the file, no runtime folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "project"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(tmp / "run"));
}

// Writers of one file with other runtime folders (one user's desktop session
// and a shell without it, or a folder made open to others) lose nothing.
TEST(Processes, WritersWithOtherRuntimeFoldersKeepEveryUpdate) {
    constexpr int kUpdates = 200;
    for (const char* kind : {"settings", "profile"}) {
        SCOPED_TRACE(kind);
        TempDir tmp;
        // This folder is refused as a runtime folder because others may write to it, so writer C
        // has no usable one.
        fs::create_directories(tmp / "open");
        ::chmod((tmp / "open").c_str(), 0777);
        const fs::path file = std::string(kind) == "settings" ? tmp / "user.reg" : tmp / "project.set";
        // The helper takes a folder for settings but the file itself for profiles.
        const std::string target = std::string(kind) == "settings" ? tmp.path().string() : file.string();
        std::vector<Child> writers;
        for (const auto& [prefix, run] :
             {std::pair{"A", tmp / "run"}, std::pair{"B", tmp / "run2"}, std::pair{"C", tmp / "open"}}) {
            // Set only while this child is started, so each writer gets a different folder. A lock
            // kept in the runtime folder would not be shared between them.
            ScopedEnv env("TANDRIX_RUNTIME_DIR", run.string());
            writers.push_back(Spawn({kind, target, prefix, std::to_string(kUpdates)}));
        }
        for (Child& w : writers) EXPECT_EQ(WaitChild(w), 0);
        size_t kept = 0;
        if (std::string(kind) == "settings") {
            SettingsStore store(file, tmp / "system.reg");
            kept = store.Values(Hive::CurrentUser, "Software\\tandrix\\Race").size();
        } else {
            kept = ProfileFile(file.string()).Keys("Race").size();
        }
        // Three writers with 200 updates each must leave 600 entries.
        EXPECT_EQ(kept, writers.size() * kUpdates);
    }
}

TEST(Processes, MutexOfAKilledHolderIsReleased) {
    TempDir tmp;
    ScopedEnv env("TANDRIX_RUNTIME_DIR", (tmp / "run").string());
    Child holder = Spawn({"hold", "KOV_AUTOSCAN_RUNNING_COM0"}, true);
    // Waits until the child reports that it has the mutex; without this the parent could get there
    // first.
    ASSERT_EQ(ReadLine(holder), "held");
    NamedMutex mutex;
    bool exists = false;
    // Asks for ownership, but the object already exists and is held, so the handle is made without
    // it.
    ASSERT_TRUE(mutex.Create("KOV_AUTOSCAN_RUNNING_COM0", true, &exists));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(mutex.TryLock());
    ::kill(holder.pid, SIGKILL);
    // SIGKILL gives the child no chance to unlock or run destructors, so the release has to come
    // from the system. The negative value is the signal that ended it.
    EXPECT_EQ(WaitChild(holder), -SIGKILL);
    EXPECT_EQ(mutex.Lock(10000), WaitResult::Acquired);
    EXPECT_TRUE(mutex.Unlock());
}

} // namespace
