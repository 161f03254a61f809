// Two slots on the one card from two threads, a "Modul00" switch of one slot
// while the other keeps sending, and a scan of a third slot meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <driverx/driver.h>
#include <driverx/scan.h>
#include <platform/clock.h>
#include <platform/settings.h>
#include <test_support.h>

#include "vqb2/card.h"
#include "vqb2/description.h"
#include "vqb2/kovdev.h"
#include "vqb2/sim_card.h"

namespace {

// Each thread's own time: it moves only in that thread's sleeps, so one
// thread's waits never run out another thread's time.
class ThreadClock : public tdx::Clock {
public:
    uint32_t TickCount() override { return tick_; }
    uint32_t TimeOfDayMs() override { return tick_; }
    void Sleep(uint32_t ms) override {
        tick_ += ms;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

private:
    static inline thread_local uint32_t tick_ = 100000;
};

// A bus whose module answers every request on the identifier 0x40 above it.
class AnsweringBus : public drvx::CanChannel {
public:
    bool Open(uint32_t, std::string*) override { return true; }
    bool Send(const drvx::CanFrame& f) override {
        std::lock_guard<std::mutex> g(lock_);
        drvx::CanFrame a = f;
        a.id = f.id + 0x40;
        a.data[2] = uint8_t(f.id);
        inbox_.push_back(a);
        return true;
    }
    bool Receive(drvx::CanFrame& f) override {
        std::lock_guard<std::mutex> g(lock_);
        if (inbox_.empty()) return false;
        f = inbox_.front();
        inbox_.pop_front();
        return true;
    }
    bool WaitReceive(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!inbox_.empty()) return true;
        }
        tdx::SleepMs(ms);
        return false;
    }
    void Close() override {}

private:
    std::mutex lock_;
    std::deque<drvx::CanFrame> inbox_;
};

constexpr const char* kSimKey = "SOFTWARE\\Tandrix\\Settings\\Simulation";

} // namespace

TEST(CardThreads, TwoSlotsOnOneCardAndASwitchDuringTraffic) {
    tellmar::testing::RuntimeFolder runtime;
    std::filesystem::create_directories(runtime.Dir() / "reg");
    ASSERT_TRUE(tellmar::testing::UseTestSettings(runtime.Dir() / "reg", runtime.Dir().string()));
    ThreadClock clock;
    tdx::SetClock(&clock);
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    vqb2::ResetCardLayer();
    vqb2::kovdev::InstallCard(
        std::make_shared<vqb2::sim::Card>(0x300, [](int) { return std::make_unique<AnsweringBus>(); }));
    ASSERT_TRUE(vqb2::CanCard_Init(0, 0x300, 125, 1));
    ASSERT_TRUE(vqb2::CanCard_Init(1, 0x300, 125, 1));

    std::atomic<int> failed[2] = {0, 0};
    std::atomic<bool> switched{false};
    auto traffic = [&](int slot, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
            DWORD send = 0x203 + slot;
            // A slot that went over to the simulation (its own poll saw "Modul00") has no answers there.
            bool card = vqb2::CardSlot(slot).present;
            bool ok = vqb2::CanCard_ReqConfirmed(slot, send, send + 0x40, 6, t) && t[2] == BYTE(send);
            if (!ok && card && vqb2::CardSlot(slot).present) ++failed[slot];
            if (slot == 1 && i == rounds / 2) {
                // Slot 1 goes over to the simulation at its next poll, while slot 0 keeps on.
                tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, kSimKey,
                                                     tdx::RegValue::Binary("Modul00", {0}));
                // The 5 s between two reads of the switch are one span for all
                // slots, and slot 0 reads it on its own clock meanwhile: slot 1
                // asks again after each second of its own until its read comes.
                for (int k = 0; k < 60 && vqb2::CardSlot(1).present; ++k) {
                    tdx::SleepMs(1000);
                    DWORD id;
                    WORD time;
                    BYTE len, data[8];
                    vqb2::CanCard_GetReceiveQueue(slot, &id, &time, &len, data);
                }
                switched = !vqb2::CardSlot(1).present;
                return;
            }
        }
    };
    std::thread a(traffic, 0, 400);
    std::thread b(traffic, 1, 400);
    a.join();
    b.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    EXPECT_TRUE(switched);

    vqb2::ResetCardLayer();
    vqb2::kovdev::Shutdown();
    tdx::SetClock(nullptr);
    tellmar::testing::DropTestSettings();
}

TEST(CardThreads, TwoSlotsAndAScanOnOneCard) {
    tellmar::testing::RuntimeFolder runtime;
    std::filesystem::create_directories(runtime.Dir() / "reg");
    ASSERT_TRUE(tellmar::testing::UseTestSettings(runtime.Dir() / "reg", runtime.Dir().string()));
    ThreadClock clock;
    tdx::SetClock(&clock);
    drvx::SetDescription(&vqb2::Description());
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    vqb2::ResetCardLayer();
    vqb2::kovdev::InstallCard(
        std::make_shared<vqb2::sim::Card>(0x300, [](int) { return std::make_unique<AnsweringBus>(); }));
    ASSERT_TRUE(vqb2::CanCard_Init(0, 0x300, 125, 1));
    ASSERT_TRUE(vqb2::CanCard_Init(1, 0x300, 125, 1));
    // The scanned slot: four module numbers, each of which the bus answers.
    ASSERT_TRUE(L7_Drv_InitDriverSlot(driver, "CAN_2", "300,125kBaud,0,0ms|1,11BIT,200,240,4"));
    const std::filesystem::path file = runtime.Dir() / "scan.txt";
    ASSERT_EQ(vqb2::Description().startScan("CAN_2", file.c_str(), "P"), 1);

    std::atomic<int> failed{0};
    auto traffic = [&](int slot) {
        for (int i = 0; i < 300; ++i) {
            BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
            DWORD send = 0x203 + slot;
            if (!vqb2::CanCard_ReqConfirmed(slot, send, send + 0x40, 6, t) || t[2] != BYTE(send)) ++failed;
        }
    };
    std::thread a(traffic, 0);
    std::thread b(traffic, 1);
    a.join();
    b.join();
    for (int i = 0; i < 30000 && std::atomic_ref<BYTE>(driver.Slot(2).ScanRunning).load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drvx::ScanShutdown();
    EXPECT_EQ(failed, 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* section : {"[M0]", "[M1]", "[M2]", "[M3]"})
        EXPECT_NE(text.str().find(section), std::string::npos) << section << "\n" << text.str();

    vqb2::ResetCardLayer();
    vqb2::kovdev::Shutdown();
    tdx::SetClock(nullptr);
    tellmar::testing::DropTestSettings();
}
