// The plug-in loaded as the server loads it, driven through its exports by a
// harness that plays the server, against the simulator on the virtual bus.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <thread>

#include <devsim/vbus.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <tellmar/driver_api.h>

#include "harness.h"

using drvx_test::Harness;

namespace {

// The exports the tests call, looked up by name in the loaded library. Only lib has an initial
// value; the pointers are indeterminate until Bind has filled them.
struct Exports {
    void* lib = nullptr;
    PFN_Driver_InitDriverSlot init;
    PFN_Driver_SlotTransmitData transmit;
    PFN_Driver_SlotReceiveData receive;
    PFN_Driver_GetSchedulerCycle cycle;
    PFN_Driver_SizeDataList size;
    PFN_Driver_GetRestartTelegramEx restart;
    PFN_Driver_DeinitDriverSlot deinit;
    // T is deduced from the member passed in, so the cast takes that member's own function type. A
    // failed assertion leaves only Bind, but gtest then skips the test body because the failure
    // arose during SetUp.
    template <typename T>
    void Bind(T& f, const char* name) {
        f = reinterpret_cast<T>(dlsym(lib, name));
        ASSERT_NE(f, nullptr) << name;
    }
};

// Loads the library anew for each test and binds its exports, while the settings store is shared
// by the suite and keeps what earlier tests wrote.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        e_.lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/CAN_VQB3.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(e_.lib, nullptr) << dlerror();
        e_.Bind(e_.init, DRIVER_EXPORT_INITDRIVERSLOT);
        e_.Bind(e_.transmit, DRIVER_EXPORT_SLOTTRANSMITDATA);
        e_.Bind(e_.receive, DRIVER_EXPORT_SLOTRECEIVEDATA);
        e_.Bind(e_.cycle, DRIVER_EXPORT_GETSCHEDULERCYCLE);
        e_.Bind(e_.size, DRIVER_EXPORT_SIZEDATALIST);
        e_.Bind(e_.restart, DRIVER_EXPORT_GETRESTARTTELEGRAMEX);
        e_.Bind(e_.deinit, DRIVER_EXPORT_DEINITDRIVERSLOT);
        settings_.Set("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
    }
    // gtest runs this even when SetUp failed, so the handle may be null.
    void TearDown() override {
        if (e_.lib) dlclose(e_.lib);
    }
    // The plug-in keeps its settings store for as long as it stays loaded: one store for the suite.
    static void SetUpTestSuite() { store_ = new drvx_test::TempSettings; }
    static void TearDownTestSuite() { delete store_; }
    static inline drvx_test::TempSettings* store_ = nullptr;
    // Bound when the fixture object is built, which is after SetUpTestSuite has created the store.
    drvx_test::TempSettings& settings_ = *store_;
    Exports e_;
};

// Cycle and list size follow the baud rate text of the last init. 19KBAUD shows a mixed case: the
// cycle of 20KBAUD (1000) with the size of 125KBAUD (30).
TEST_F(PluginTest, BaudRateTables) {
    tdx::MessageBoxRecorder boxes;
    Harness h("CAN_0");
    settings_.Set("Software\\tandrix\\Tellmar\\CAN_VQB3", tdx::RegValue::String("Channel0", "tdxnocan0"));
    struct Case {
        const char* param;
        DWORD cycle, size;
    };
    for (Case c :
         {Case{"125KBAUD", 100, 30}, Case{"50KBAUD", 500, 40}, Case{"20KBAUD", 1000, 50}, Case{"19KBAUD", 1000, 30}}) {
        e_.init("CAN_0", c.param); // the line cannot open here; the settings stand
        EXPECT_EQ(e_.cycle(h.Slot()), c.cycle) << c.param;
        // The 100 passed in is above every expected size, so each result is a reduction: 50KBAUD
        // turns 100 into 40.
        EXPECT_EQ(e_.size(100, h.Slot()), c.size) << c.param;
    }
}

// One point with SemaClearDataPoint set is enough to drop the requests of its neighbours: a is not
// being cleared, yet its Send goes from 1 to 0, and transmit returns 0.
TEST_F(PluginTest, ClearingPointEmptiesTheWholeList) {
    Harness h("NONE");
    ASSERT_EQ(e_.init("NONE", ""), 1);
    S_DATAPOINT* a = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* b = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050004, DATATYPE_LONG);
    a->Send = 1;
    b->Receive = 2;
    b->SemaClearDataPoint = 1;
    S_DATAPOINT* list[2] = {a, b};
    EXPECT_EQ(e_.transmit(h.Slot(), list, 2), 0);
    EXPECT_EQ(a->Send, 0);
    EXPECT_EQ(b->Receive, 0);
    EXPECT_EQ(e_.deinit(nullptr), 0);
}

// Runs a restart telegram, a read, a write and a second read through the plug-in. Address 0x050003
// is service 0x05 in the upper part and index 3 in the lower, the same parameter that the
// simulator is given as 500.
TEST_F(PluginTest, ReadAndWriteM3OverTheVirtualBus) {
    std::string path = settings_.Dir() + "/devsim.sock";
    devsim::Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 500);
    devsim::VirtualBusServer bus(sim);
    ASSERT_TRUE(bus.Open(path));
    // Shared between this thread and the bus thread, hence atomic. The thread holds references to
    // bus and stop, so it has to be joined before they go out of scope.
    std::atomic<bool> stop{false};
    std::thread server([&] { bus.Run(&stop); });
    settings_.Set("Software\\tandrix\\Tellmar\\CAN_VQB3", tdx::RegValue::String("Channel0", "unix:" + path));

    // The plug-in shares this process's clock: the card's 2 s start-up passes at once.
    tdx::ManualClock clock(1000);
    clock.SetAutoAdvance(true);
    tdx::SetClock(&clock);
    // Declared after clock and so destroyed before it: when an assertion leaves the test early,
    // the global clock never points at a dead object.
    struct RestoreClock {
        ~RestoreClock() { tdx::SetClock(nullptr); }
    } restore;
    ASSERT_EQ(e_.init("CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1);
    // The manual clock started at 1000, so a start-up wait of 2000 ms leaves it at 3000 or more,
    // although hardly any real time went by.
    EXPECT_GE(clock.TickCount() - 1000, 2000u);
    // The cycles on real time: a receive window waits for the bus in real time.
    tdx::SetClock(nullptr);

    Harness h("CAN_0");
    BYTE mode;
    DWORD address, flag;
    BYTE check[4];
    // The driver itself names the mode and address of its restart telegram. They are copied into
    // the restart point, which then goes through the same cycle as an ordinary point.
    ASSERT_EQ(e_.restart(h.Slot(), h.Device("M3"), &mode, &address, check, &flag), 1);
    S_DATAPOINT* r = h.Restart("M3");
    r->AddressMode = mode;
    r->Address = address;
    r->Receive = 1;
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    // One server cycle for a single point: the request goes out first, then the receive call
    // collects the answer. An assertion that fails in here leaves only the lambda, so the checks
    // after each call matter too.
    auto cycle = [&](S_DATAPOINT* dp) {
        S_DATAPOINT* list[1] = {dp};
        ASSERT_EQ(e_.transmit(h.Slot(), list, 1), 1);
        ASSERT_EQ(e_.receive(h.Slot(), list, 1), 1);
    };
    // The restart telegram is done before the first ordinary read; Receive back at 0 marks the
    // request as served.
    cycle(r);
    ASSERT_EQ(r->Receive, 0);
    p->Receive = 1;
    cycle(p);
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 500u);
    Harness::SetValue(p, 4321);
    p->Send = 1;
    cycle(p);
    EXPECT_EQ(p->Send, 0);
    // p already holds 4321 from SetValue, so this read alone would not prove the write. The
    // simulator's own parameter, checked below, shows that the value reached the module.
    p->Receive = 1;
    cycle(p);
    EXPECT_EQ(Harness::Value(p), 4321u);
    EXPECT_EQ(*sim.Parameter(3, 0x05, 3), 4321u);
    // The flag comes before the join, which would otherwise wait for a bus loop that nobody has
    // told to end.
    stop = true;
    server.join();
}

} // namespace
