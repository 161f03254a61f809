#pragma once
// What the card layer's tests share: a bus the test plays the far end of, a
// clock that moves only in the card layer's own sleeps (with a hook at a
// given time), fresh settings and runtime folders, and the simulated card
// installed behind the port-access stand-in.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <driverx/can_channel.h>
#include <driverx/driver.h>
#include <platform/clock.h>
#include <platform/settings.h>
#include <test_support.h>

#include "vqb2/card.h"
#include "vqb2/kovdev.h"
#include "vqb2/sim_card.h"

namespace vqb2_test {

using tellmar::testing::DropTestSettings;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::UseTestSettings;

// The far end of a card channel: what the card sent, and what it is to receive.
struct BusState {
    std::vector<drvx::CanFrame> sent;
    std::deque<drvx::CanFrame> inbox;
    uint32_t openedKbit = 0;
    // Called for every sent frame; may put answers into the inbox.
    std::function<void(const drvx::CanFrame&, std::deque<drvx::CanFrame>&)> answer;
};

class TestBus : public drvx::CanChannel {
public:
    explicit TestBus(std::shared_ptr<BusState> s) : s_(std::move(s)) {}
    bool Open(uint32_t kbit, std::string*) override {
        s_->openedKbit = kbit;
        return true;
    }
    bool Send(const drvx::CanFrame& f) override {
        s_->sent.push_back(f);
        if (s_->answer) s_->answer(f, s_->inbox);
        return true;
    }
    bool Receive(drvx::CanFrame& f) override {
        if (s_->inbox.empty()) return false;
        f = s_->inbox.front();
        s_->inbox.pop_front();
        return true;
    }
    bool WaitReceive(uint32_t ms) override {
        if (!s_->inbox.empty()) return true;
        tdx::SleepMs(ms);
        return false;
    }
    void Close() override {}

private:
    std::shared_ptr<BusState> s_;
};

// Time moves only when the code under test sleeps; `at` runs once the clock reaches its time.
class StepClock : public tdx::Clock {
public:
    uint32_t TickCount() override { return tick_; }
    uint32_t TimeOfDayMs() override { return tick_; }
    void Sleep(uint32_t ms) override {
        tick_ += ms;
        slept_ += ms;
        if (hook_ && tick_ >= hookAt_) {
            auto h = std::move(hook_);
            hook_ = nullptr;
            h();
        }
    }
    void At(uint32_t tick, std::function<void()> f) {
        hookAt_ = tick;
        hook_ = std::move(f);
    }
    void Set(uint32_t tick) { tick_ = tick; }
    uint64_t Slept() const { return slept_; }

private:
    uint32_t tick_ = 100000;
    uint64_t slept_ = 0;
    uint32_t hookAt_ = 0;
    std::function<void()> hook_;
};

constexpr const char* kSimKey = "SOFTWARE\\Tandrix\\Settings\\Simulation";

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = runtime_.Dir() / "reg";
        std::filesystem::create_directories(settings_);
        ASSERT_TRUE(UseTestSettings(settings_, runtime_.Dir().string()));
        tdx::SetClock(&clock_);
        vqb2::ResetCardLayer();
        vqb2::kovdev::Shutdown();
        for (int n = 0; n < 4; ++n) buses_[n] = std::make_shared<BusState>();
        card_ =
            std::make_shared<vqb2::sim::Card>(0x300, [this](int n) { return std::make_unique<TestBus>(buses_[n]); });
        vqb2::kovdev::InstallCard(card_);
        vqb2::SetHost({[](int n) -> S_DRIVERSLOT* { return &Driver().Slot(n); }, [] { return mirror_; }});
    }
    void TearDown() override {
        vqb2::ResetCardLayer();
        vqb2::kovdev::Shutdown();
        tdx::SetClock(nullptr);
        DropTestSettings();
    }
    static drvx::Driver& Driver() {
        static drvx::Driver d;
        return d;
    }
    void SetModul00(uint8_t value) {
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, kSimKey,
                                             tdx::RegValue::Binary("Modul00", {value}));
    }
    // The card up on a slot at 125 kbit/s.
    void Up(int slot = 0) { ASSERT_TRUE(vqb2::CanCard_Init(slot, 0x300, 125, 1)); }
    // A received frame waiting on the slot's bus.
    void Inject(int slot, uint32_t id, std::vector<uint8_t> data) {
        drvx::CanFrame f;
        f.id = id;
        f.len = uint8_t(data.size());
        std::copy(data.begin(), data.end(), f.data.begin());
        buses_[slot]->inbox.push_back(f);
    }

    RuntimeFolder runtime_;
    std::filesystem::path settings_;
    StepClock clock_;
    std::shared_ptr<BusState> buses_[4];
    std::shared_ptr<vqb2::sim::Card> card_;
    static inline bool mirror_ = false;
};

} // namespace vqb2_test
