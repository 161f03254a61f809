// Threads on the clock, the named mutex and the file layers.
#include "platform/clock.h"
#include "platform/named_objects.h"
#include "platform/profile.h"
#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tdx;
using namespace tdx::test;
namespace fs = std::filesystem;

namespace {

// Waits until the threads are really asleep on the clock. A sleep begun after an Advance would
// count from the later time: Sleep(100) after Advance(99) ends at 199. The count must match
// exactly and there is no timeout, so n has to be the full number of sleepers.
void WaitForSleepers(ManualClock& clock, int n) {
    while (clock.Sleepers() != n) std::this_thread::yield();
}

TEST(ManualClockThreads, SleepersWakeAtTheirDeadline) {
    // Starts 256 ms before the 32-bit tick count wraps and 100 ms before midnight. The test
    // advances 99 + 1 + 200 = 300 ms, which gives 300 - 256 = 44 ticks and 300 - 100 = 200 ms into
    // the new day.
    ManualClock clock(0xFFFFFF00u, 86399900u);
    // One bit for each sleeper: 1 for the short one, 2 for the long one, 3 when both woke.
    std::atomic<int> woke{0};
    std::thread shortSleeper([&] {
        clock.Sleep(100);
        woke |= 1;
    });
    std::thread longSleeper([&] {
        clock.Sleep(300);
        woke |= 2;
    });
    WaitForSleepers(clock, 2);
    clock.Advance(99);
    EXPECT_EQ(woke.load(), 0);
    clock.Advance(1);
    // The join makes sure the bit is set before it is read.
    shortSleeper.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(clock.Sleepers(), 1);
    // The long sleep counts from its own start, so 200 of its 300 ms are left.
    clock.Advance(200);
    longSleeper.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(clock.TickCount(), 44u);    // wraps like the tick count
    EXPECT_EQ(clock.TimeOfDayMs(), 200u); // past midnight
}

// A wait shorter than a tick keeps its fraction: the ticks follow the microseconds.
TEST(ManualClockThreads, MicrosecondSleepsWakeAtTheirDeadlineAndKeepTheFraction) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.SleepUs(1500);
        woke = true;
    });
    WaitForSleepers(clock, 1);
    // 1 ms of the 1.5 ms has passed, so the sleeper must stay asleep. The next step moves the
    // clock by the remaining half, which adds no full tick.
    clock.Advance(1);
    EXPECT_FALSE(woke.load());
    EXPECT_TRUE(clock.AdvanceToNextWake(1, std::chrono::seconds(60)));
    sleeper.join();
    EXPECT_EQ(clock.TickCount(), 1u) << "at 1.5 ms";
    // A millisecond from there ends at 2.5 ms, not at a whole tick.
    std::thread next([&] { clock.Sleep(1); });
    WaitForSleepers(clock, 1);
    EXPECT_TRUE(clock.AdvanceToNextWake(1, std::chrono::seconds(60)));
    next.join();
    EXPECT_EQ(clock.TickCount(), 2u);
    // Running by itself the clock moves by each wait: eight waits of 1,250 µs make 10 ms.
    clock.SetAutoAdvance(true);
    // From 2.5 ms the waits lead to 12.5 ms, read as 12 ticks. Cutting each wait to whole
    // milliseconds would end at 10.
    for (int i = 0; i < 8; ++i) clock.SleepUs(1250);
    EXPECT_EQ(clock.TickCount(), 12u);
}

TEST(ManualClockThreads, AutoAdvanceReleasesSleepers) {
    ManualClock clock;
    std::thread sleeper([&] { clock.Sleep(5000); });
    WaitForSleepers(clock, 1);
    // The sleeper is already blocked here, so the switch itself must release it; otherwise the
    // join would hang.
    clock.SetAutoAdvance(true);
    sleeper.join();
    clock.Sleep(1000); // returns at once, the clock moves
    EXPECT_GE(clock.TickCount(), 1000u);
}

TEST(NamedMutexThreads, OneHandleExcludesItsThreads) {
    TempDir tmp;
    // Set before the mutex is created, and restored after the mutex is gone, since locals are
    // destroyed in reverse order.
    ScopedEnv env("TANDRIX_RUNTIME_DIR", (tmp / "run").string());
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create("KOV_PCI_CARD"));
    int counter = 0; // guarded by the named mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // A failed ASSERT leaves just this thread's lambda. The other threads go on, and
                // the total then falls short of 4 * 200 = 800.
                ASSERT_EQ(mutex.Lock(), WaitResult::Acquired);
                ++counter;
                ASSERT_TRUE(mutex.Unlock());
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 800);

    // Ownership belongs to the thread, not to the handle: the second thread uses the same object
    // and is still refused. Its failed Unlock must leave the lock held, so that the owner's Unlock
    // succeeds afterwards.
    ASSERT_TRUE(mutex.TryLock());
    std::thread other([&] {
        EXPECT_FALSE(mutex.TryLock());
        EXPECT_FALSE(mutex.Unlock()); // not the owner
    });
    other.join();
    EXPECT_TRUE(mutex.Unlock());
}

TEST(FileLayerThreads, ConcurrentWritersKeepEveryWrite) {
    TempDir tmp;
    std::string ini = (tmp / "t.ini").string();
    SettingsStore store(tmp / "user.reg", tmp / "system.reg");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Keys run from T0_0 to T3_9, so no thread overwrites another's. A write based on
                // an outdated copy of the file would drop a key and leave fewer than 40.
                std::string key = "T" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(WritePrivateProfileString("S", key.c_str(), "v", ini.c_str()));
                EXPECT_TRUE(store.Write(Hive::LocalMachine, "Software\\tandrix", RegValue::Dword(key, uint32_t(i))));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ProfileFile(ini).Keys("S").size(), 40u);
    EXPECT_EQ(store.Values(Hive::LocalMachine, "Software\\tandrix").size(), 40u);
}

} // namespace

#include "platform/lang.h"

namespace {

TEST(LangThreads, EachThreadKeepsItsTenTexts) {
    TempDir tmp;
    ScopedEnv env("TANDRIX_REGISTRY_DIR", tmp.path().string());
    // Drops an instance made earlier, so that the next Instance() is built with the folder set
    // above.
    SettingsStore::ResetInstance();
    fs::create_directories(tmp / "Bin" / "lang");
    fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", tmp / "Bin" / "libkovlingo.so");
    WriteBytes(tmp / "Bin" / "lang" / "en.txt", "[TELLMAR]\n1=one\n2=two\n");
    // Has to be stored before Lang_InitLocalisation; it points to the folder whose Bin holds the
    // library and the texts.
    SettingsStore::Instance().Write(Hive::CurrentUser, "Software\\tandrix",
                                    RegValue::String("Path", tmp.path().string()));
    ASSERT_EQ(Lang_InitLocalisation("TELLMAR", "en", nullptr), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Threads 0 and 2 ask for "one", 1 and 3 for "two", so a buffer shared between threads
            // would show the wrong text.
            int id = 1 + t % 2;
            for (int round = 0; round < 50; ++round) {
                // All ten pointers are fetched before the first is compared: the tenth call must
                // not overwrite the first text.
                const char* texts[10];
                for (auto& text : texts) text = Lang_LocalString(id, "default text long enough for the heap");
                for (const char* text : texts) ASSERT_STREQ(text, id == 1 ? "one" : "two");
            }
        });
    for (auto& t : threads) t.join();
    Lang_ExitLocalisation();
    // Later tests must not get an instance tied to this temporary folder.
    SettingsStore::ResetInstance();
}

} // namespace
