// Slots run on threads of their own: what one slot's initialisation resets
// must not pull state from under another slot's cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can_driver.h"
#include "cycle_cases.h"
#include "driverx/exports.h"
#include "driverx/radio.h"
#include "harness.h"
#include "sim_channel.h"

namespace {

TEST(SlotThreads, InitialisingASlotWhileAnotherDispatchesRadioAnswers) {
    drvx_test::TempSettings settings;
    drvx_test::UseCanDriver();
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    drvx_test::Harness h("CAN_0");
    // A heat-meter value of controller R5: its answers go through the device's cache
    // and the plausibility test, both of which a slot initialisation resets.
    S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x870, DATATYPE_LONG);
    const BYTE answer[8] = {0xED, 0x03, 0x08, 0x70, 0, 0, 0x23, 0x28}; // device 1005

    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread slotThread([&] {
        while (!stop) {
            dp->Receive = 1;
            dp->CountOfRead = 1;
            S_DATAPOINT* list[1] = {dp};
            if (L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 1, RADIO1_ANSWER_ID, answer, 8) == 0) ++taken;
        }
    });
    // Another slot is (re)initialised meanwhile; its line is of no matter here.
    for (int i = 0; i < 300; ++i) L7_Drv_InitDriverSlot("COM_2", "1,11BIT");
    stop = true;
    slotThread.join();
    EXPECT_GT(taken.load(), 0);
}

} // namespace

namespace {

// Two slots run protocol-2 transfers at the same time: each keeps its own
// block buffer, and each module gets exactly its own bytes.
TEST(SlotThreads, TwoSlotsTransferProtocol2BlocksAtOnce) {
    drvx_test::TempSettings settings;
    drvx_test::UseCanDriver();
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    devsim::Simulator sims[2];
    for (auto& sim : sims) {
        devsim::ModuleConfig m;
        m.ident = {0x15, 120, 120, 0};
        sim.AddModule(3, m);
        sim.EnableProgramRuntime(3);
    }
    drvx::SetChannelFactory([&](int channel) { return std::make_unique<drvx_test::SimChannel>(sims[channel % 2]); });
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_1", "125KBAUD"), 1);
    drvx_test::Harness h0("CAN_0"), h1("CAN_1");
    drvx_test::Restart(h0, "M3");
    drvx_test::Restart(h1, "M3");

    auto run = [&](drvx_test::Harness& h, int slot, std::vector<uint8_t>& block, int& failures) {
        S_DATAPOINT* dp = h.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_UCHAR);
        S_DRIVERSLOT* ctx = &driver.Slot(slot);
        if (!L7_Drv_PrepareListEntry(h.Slot(), &dp, ctx)) ++failures;
        for (int i = 0; i < 20; ++i) {
            BYTE state = 0, second = 0;
            if (!Protocol2_SendCommand(ctx, BYTE(10 * slot + i), 0) || !Protocol2_ReadStatus(ctx, &state, &second) ||
                state != BYTE(10 * slot + i))
                ++failures;
        }
        if (!TransmitData_Protocol2(ctx, block.data(), block.data() + block.size() - 1)) ++failures;
    };
    std::vector<uint8_t> blocks[2];
    for (int s = 0; s < 2; ++s) {
        blocks[s].assign(2000, uint8_t(0x40 + s));
        blocks[s][0] = 5;
        blocks[s][1] = 0, blocks[s][2] = 0x20, blocks[s][3] = 0, blocks[s][4] = 0;
    }
    int failures[2] = {};
    std::thread other([&] { run(h1, 1, blocks[1], failures[1]); });
    run(h0, 0, blocks[0], failures[0]);
    other.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (int s = 0; s < 2; ++s) {
        const auto* r = sims[s].Runtime(3);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->program.size(), 1995u);
        for (const auto& [address, byte] : r->program) ASSERT_EQ(byte, 0x40 + s) << s << " " << address;
    }
    can_vqb3::CanAccessShutdown();
    drvx::SetChannelFactory(nullptr);
}

} // namespace

namespace {

// A channel whose sends wait while the test holds them: a driver call of the
// slot stays under way for as long as the test likes.
class HeldChannel : public drvx_test::SimChannel {
public:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool hold = false, waiting = false;
    };
    HeldChannel(devsim::Simulator& sim, Gate& gate) : SimChannel(sim), gate_(gate) {}
    bool Send(const drvx::CanFrame& f) override {
        std::unique_lock lock(gate_.m);
        gate_.waiting = gate_.hold;
        gate_.cv.notify_all();
        gate_.cv.wait(lock, [&] { return !gate_.hold; });
        gate_.waiting = false;
        lock.unlock();
        return SimChannel::Send(f);
    }

private:
    Gate& gate_;
};

// The server asks whether a telegram carries a point (a registration, on its
// request loop) while a call of the slot is under way, such as the direct
// link's own transmit of a program: the answer comes at once, from the
// modules identified so far, and does not wait for that call.
TEST(SlotThreads, TheQuestionWhetherAPointIsCarriedDoesNotWaitForACallUnderWay) {
    drvx_test::TempSettings settings;
    drvx_test::UseCanDriver();
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    devsim::Simulator sim;
    sim.AddModule(3);
    HeldChannel::Gate gate;
    drvx::SetChannelFactory([&](int) { return std::make_unique<HeldChannel>(sim, gate); });
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    drvx_test::Harness h("CAN_0");
    drvx_test::Restart(h, "M3");
    S_DATAPOINT* memory = h.AddPoint("M3", ADRESSMODE_USERWARE, 0x100, DATATYPE_CHAR, 4, ACCESS_RD);
    S_DATAPOINT* far = h.AddPoint("M3", ADRESSMODE_USERWARE, 0xFFFFFFF0, DATATYPE_LONG, 8, ACCESS_RD);
    ASSERT_EQ(drvx::PointCarried(driver, h.Slot(), memory), 1);
    ASSERT_EQ(drvx::PointCarried(driver, h.Slot(), far), 0);

    S_DATAPOINT* read = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x150005, DATATYPE_LONG);
    read->Receive = 1;
    {
        std::lock_guard lock(gate.m);
        gate.hold = true;
    }
    std::thread call([&] {
        S_DATAPOINT* list[1] = {read};
        L7_Drv_SlotTransmitData(driver, h.Slot(), list, 1);
    });
    bool held = false;
    {
        std::unique_lock lock(gate.m);
        held = gate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate.waiting; });
    }
    std::future<std::pair<BOOL, BOOL>> asked;
    bool answered = false;
    if (held) {
        asked = std::async(std::launch::async, [&] {
            return std::pair(drvx::PointCarried(driver, h.Slot(), memory), drvx::PointCarried(driver, h.Slot(), far));
        });
        answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    {
        std::lock_guard lock(gate.m);
        gate.hold = false;
    }
    gate.cv.notify_all();
    call.join();
    EXPECT_TRUE(held) << "the transmit call never sent";
    EXPECT_TRUE(answered) << "the question waited for the call under way";
    if (held) {
        EXPECT_EQ(asked.get(), std::pair(BOOL(1), BOOL(0)));
    }
    can_vqb3::CanAccessShutdown();
    drvx::SetChannelFactory(nullptr);
}

} // namespace
