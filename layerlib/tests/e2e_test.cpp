// The layer tree with real processes: libTellmarP.so over libtellmar.so, the
// server tellmar with CAN_VQB3 on devsim and the server tests' TestDrv/TestDev.
#include <gtest/gtest.h>

#include <tellmarp/tellmarp.h>

#include <platform/settings.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "install_tree.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
const std::string kBin = kStage + "/Bin/";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint32_t kLong = 32, kString = 256;
constexpr auto kCap = 60s;

DATABUFFER4 Value(int32_t v) {
    DATABUFFER4 d;
    std::memcpy(&d, &v, 4);
    return d;
}

class LayerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of our own: the staged tree, with CAN_VQB3 and TestDrv as
        // drivers and TestDev as device library.
        ASSERT_TRUE(road_.Configure(tellmarp::testing::MakeInstallTree(road_.Runtime().Dir(), kStage, TLM_TEST_ROOT)));
        StartSimulator();
        // TestDrv notes the bytes of every write it carries out.
        setenv("TESTDRV_ARGS", Log("driver-args").c_str(), 1);
        StartServer();
        // A second client keeps the server running while ours logs out.
        keeper_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{kHelper, "keep"}, Log("keep.out"), Log("keep.err"));
        ASSERT_TRUE(WaitFor([&] { return keeper_->Out().find("ready") != std::string::npos || !keeper_->Running(); }));
        ASSERT_TRUE(keeper_->Running()) << keeper_->Err();
    }
    void TearDown() override {
        delete CTLayerSingleton::m_instance;
        keeper_.reset();
        road_.Stop();
        unsetenv("TESTDRV_ARGS");
    }

    fs::path Log(const char* name) const { return road_.Log(name); }

    // The lines "write <mode>|<address> <hex bytes>" TestDrv noted so far.
    std::vector<std::string> DriverWrites() const {
        std::vector<std::string> out;
        std::ifstream in(Log("driver-args"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("write ", 0) == 0) out.push_back(line);
        return out;
    }

    void StartSimulator() {
        ASSERT_TRUE(
            road_.StartSimulator({"--nodes", "M3", "--param", "3:0x05:3=500", "--param", "3:0x15:5=0x11223344"}))
            << road_.Simulator().Err();
    }
    void StartServer() { ASSERT_TRUE(road_.StartServer()) << road_.Server().Err(); }

    // True when the server still knows the handle (asked through a fresh login of ours).
    static bool Registered(uint32_t handle) {
        if (!Tellmar_Init()) return true;
        const bool known = Tellmar_GetPollTime(handle) != 0;
        Tellmar_DeInit();
        return known;
    }
    static uint32_t Handle(CTLayer* layer) {
        void* h = nullptr;
        return layer->GetParameter("HANDLE", h) ? uint32_t(reinterpret_cast<uintptr_t>(h)) : 0;
    }
    static unsigned long DeviceState(CTLayer* dev) {
        unsigned long state = 0;
        return dev->GetParameter("DEVICE_STATE", state) ? state : 0;
    }

    const std::string kHelper = TANDRIX_TEST_BIN_DIR "/tellmarp_e2e_client";
    tellmar::testing::DeviceRoad road_{kBin};
    std::unique_ptr<ChildProcess> keeper_;
};

TEST_F(LayerRoad, TreeReadsWritesAndFollowsTheDevice) {
    CTLayerSingleton* s = CTLayerSingleton::GetInstance();
    CTLayerFactory* f = s->GetFactory();
    CTLayer *root = nullptr, *can = nullptr, *dev = nullptr, *direct = nullptr;
    ASSERT_TRUE(f->CreateRoot("Root", root, nullptr));
    ASSERT_TRUE(root->IsConnected());
    ASSERT_TRUE(f->CreateNetwork("CAN", root, "CAN_VQB3", can, "CAN_0", kSlotParameter, nullptr));
    ASSERT_TRUE(f->CreateDevice("Dev", can, "TestDev", dev, "M3", "", nullptr));
    const DATABUFFER4 z = Value(0);
    ASSERT_TRUE(
        f->CreateDatapoint("Direct", dev, 0, 0x050003, 3, 255, 255, z, z, z, z, kLong, kLong, 1, z, direct, nullptr));
    // The CPU-module library describes a module marker by its address string.
    CTLayer *krax = nullptr, *marker = nullptr;
    ASSERT_TRUE(f->CreateDevice("Krax", can, "CAN_KRAX", krax, "M3", "", nullptr));
    ASSERT_TRUE(f->CreateDatapoint("Marker", krax, "0|Modulmerker Long   |05", marker, nullptr));
    unsigned long markerType = 0;
    EXPECT_TRUE(marker->GetParameter("DATATYPE", markerType));
    EXPECT_EQ(markerType, kLong);

    // The address string is described in this program through the device library.
    char driver[256] = "TestDrv", address[256] = "0|10|32|3", unit[21] = {};
    uint8_t mode = 0;
    uint32_t addr = 0, type = 0, target = 0, count = 0;
    uint16_t access = 0;
    PFN_CONVERTREAD cr = nullptr;
    PFN_CONVERTWRITE cw = nullptr;
    DATABUFFER4 lim[5];
    ASSERT_TRUE(s->DataPointInfo(driver, "TestDev", "M1", "", address, &mode, &addr, &type, &target, &access, &cr, &cw,
                                 &lim[0], &lim[1], &lim[2], &lim[3], unit, 21, &lim[4], &count, 1));
    EXPECT_EQ(addr, 0x10u);
    EXPECT_EQ(type, kLong);
    CTLayer *tst = nullptr, *tdev = nullptr, *byAddress = nullptr, *text = nullptr;
    ASSERT_TRUE(f->CreateNetwork("TST", root, "TestDrv", tst, "T0", "", nullptr));
    ASSERT_TRUE(f->CreateDevice("TDev", tst, "TestDev", tdev, "M1", "", nullptr));
    ASSERT_TRUE(f->CreateDatapoint("Addr", tdev, "0|10|32|3", byAddress, nullptr));
    ASSERT_TRUE(
        f->CreateDatapoint("Text", tdev, 0, 0x20, 3, 255, 255, z, z, z, z, kString, kString, 2000, z, text, nullptr));

    ASSERT_TRUE(root->Connect(1, 1, nullptr, 0)) << CTLayer::GetLastError();
    ASSERT_TRUE(root->SetPollTime(100, 1));
    ASSERT_TRUE(root->Activate(1, 1));

    DATABUFFER4 v = z;
    ASSERT_TRUE(direct->GetNewValue(&v, 20000)) << CTLayer::GetLastError();
    EXPECT_EQ(v.Long, 500);
    EXPECT_TRUE(byAddress->GetNewValue(&v, 20000)) << CTLayer::GetLastError();
    EXPECT_TRUE(WaitFor([&] { return marker->GetValue(&v) && v.ULong == 0x11223344u; }, kCap))
        << CTLayer::GetLastError();

    // A STRING point of 2000 characters through every read form, written from a 3-byte vector.
    std::string textValue;
    CTDB4Vector vec;
    std::vector<uint8_t> raw(2000);
    ASSERT_TRUE(text->GetNewValue(textValue, 20000));
    EXPECT_TRUE(text->ReadValue(vec));
    EXPECT_EQ(vec.GetLength(), 2000u);
    EXPECT_TRUE(text->ReadValue(raw.data(), 2000));
    EXPECT_TRUE(text->ReadValue(&v));
    CTDB4Vector three;
    three.DefineObject(kString, 3);
    three = "abc";
    EXPECT_TRUE(text->WriteValue(three, 0));

    // A new value goes down, is confirmed and reads back.
    const DATABUFFER4 written = Value(4321);
    ASSERT_TRUE(direct->SetValueAndWait(&written, 20000, 0)) << CTLayer::GetLastError();
    unsigned long state = 0;
    EXPECT_TRUE(direct->GetParameter("MODE_WRITE", state));
    EXPECT_EQ(state, 2u);
    EXPECT_TRUE(WaitFor([&] { return direct->GetValue(&v) && v.Long == 4321; }, kCap));

    // The device state follows the simulator.
    EXPECT_EQ(DeviceState(dev), 1u);
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    EXPECT_TRUE(WaitFor([&] { return DeviceState(dev) == 2; }, kCap)) << DeviceState(dev);
    StartSimulator();
    EXPECT_TRUE(WaitFor([&] { return DeviceState(dev) == 1; }, kCap)) << DeviceState(dev);
    CTLayer* ghost = nullptr;
    ASSERT_TRUE(f->CreateDevice("Ghost", can, "TestDev", ghost, "M9", "", nullptr));
    EXPECT_EQ(DeviceState(ghost), 3u);

    // Deleting the root clears every registration in the server.
    const uint32_t handles[] = {Handle(direct), Handle(byAddress), Handle(text), Handle(marker)};
    for (uint32_t h : handles) ASSERT_NE(h, 0u);
    delete root;
    EXPECT_EQ(s->GetRoot(), nullptr);
    for (uint32_t h : handles) EXPECT_FALSE(Registered(h)) << h;
}

// A text shorter than the one before it reaches the driver followed by zeros only.
TEST_F(LayerRoad, AShorterTextReachesTheDriverPaddedWithZeros) {
    CTLayerFactory* f = CTLayerSingleton::GetInstance()->GetFactory();
    CTLayer *root = nullptr, *tst = nullptr, *tdev = nullptr, *text = nullptr;
    const DATABUFFER4 z = Value(0);
    ASSERT_TRUE(f->CreateRoot("Root", root, nullptr));
    ASSERT_TRUE(f->CreateNetwork("TST", root, "TestDrv", tst, "T0", "", nullptr));
    ASSERT_TRUE(f->CreateDevice("TDev", tst, "TestDev", tdev, "M1", "", nullptr));
    ASSERT_TRUE(
        f->CreateDatapoint("Text", tdev, 0, 0x20, 3, 255, 255, z, z, z, z, kString, kString, 16, z, text, nullptr));
    ASSERT_TRUE(root->Connect(1, 1, nullptr, 0)) << CTLayer::GetLastError();
    ASSERT_TRUE(root->Activate(1, 1));

    ASSERT_TRUE(text->WriteValue(std::string("Programm_123.hex"), 0));
    ASSERT_TRUE(WaitFor([&] { return DriverWrites().size() == 1; }, kCap));
    ASSERT_TRUE(text->WriteValue(std::string("A.hex"), 0));
    ASSERT_TRUE(WaitFor([&] { return DriverWrites().size() == 2; }, kCap));
    const std::vector<std::string> writes = DriverWrites();
    ASSERT_EQ(writes[0].rfind("write 0|20 50726F6772616D6D5F3132332E686578", 0), 0u) << writes[0];
    const std::string shorter = "write 0|20 412E686578";
    ASSERT_EQ(writes[1].rfind(shorter, 0), 0u) << writes[1];
    EXPECT_EQ(writes[1].size(), writes[0].size());
    EXPECT_EQ(writes[1].find_first_not_of('0', shorter.size()), std::string::npos) << writes[1];
    delete root;
}

TEST_F(LayerRoad, ProgramThatExitsWithALiveTreeLeavesNothingRegistered) {
    ChildProcess program({kHelper, "exit"}, Log("exit.out"), Log("exit.err"));
    ASSERT_EQ(program.WaitExit(60s), std::optional<int>(0)) << program.Err();
    unsigned handle = 0;
    ASSERT_EQ(std::sscanf(program.Out().c_str(), "handle %u", &handle), 1) << program.Out();
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(Registered(handle));
}

TEST_F(LayerRoad, NamedMutexSerialisesProcessesAndDiesWithItsHolder) {
    ASSERT_TRUE(Tellmar_Init());
    ChildProcess holder({kHelper, "hold"}, Log("hold.out"), Log("hold.err"));
    ASSERT_TRUE(WaitFor([&] { return holder.Out().find("held") != std::string::npos || !holder.Running(); }));
    ASSERT_TRUE(holder.Running()) << holder.Err();
    std::atomic<int> state{-1};
    std::thread caller([&] { state = CTLayer::GetDeviceState("CAN_VQB3", "CAN_0", "M3"); });
    // The call waits while the other process holds the mutex ...
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state.load(), -1);
    // ... and goes on once that process is killed holding it.
    kill(holder.Pid(), SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return state.load() != -1; }, kCap));
    caller.join();
    EXPECT_EQ(state.load(), 3); // the slot is not initialised: unknown
    Tellmar_DeInit();
}

#ifdef SELECT_ROBOT_PLUGINS
// The layers' Select on a device and a data point: the CPU-module library's
// dialogs, worked by the test's Qt input-device plug-in in a client process
// without an application object, and the layers hold what was chosen.
TEST(LayerSelect, ADeviceAndAPointChosenInTheDialogsLandInTheLayers) {
    tellmar::testing::RuntimeFolder rt;
    const fs::path root = rt.Dir() / "kov";
    fs::copy(fs::path(TANDRIX_FIXTURES_DIR) / "progenv", root, fs::copy_options::recursive);
    fs::create_symlink(kStage + "/DEVICE/CAN_KRAX.so", root / "device" / "CAN_KRAX.so");
    fs::create_symlink(kStage + "/Bin", root / "Bin");
    ASSERT_TRUE(tellmar::testing::UseTestSettings(rt.Dir(), root.string()));
    const std::string map = (root / "Projekte/Demo/DEV02/can_krax.map").string();
    const std::string project = (root / "Projekte/Demo/DEV02").string();
    const fs::path script = rt.Dir() / "script";
    std::ofstream(script) << "device\t3\t" << map << "\t" << project << "\npoint\tSollwert (W)\t3\n";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_PLUGIN_PATH", SELECT_ROBOT_PLUGINS, 1);
    setenv("QT_QPA_GENERIC_PLUGINS", ("selectrobot:" + script.string()).c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore + ":intercept_tls_get_addr=0").c_str(), 1);

    ChildProcess client({TANDRIX_TEST_BIN_DIR "/tellmarp_e2e_client", "select", "CAN_KRAX", "0|Sollwert (W)       |02"},
                        rt.Dir() / "out", rt.Dir() / "err");
    EXPECT_EQ(client.WaitExit(60s), std::optional<int>(0)) << client.Err();
    EXPECT_EQ(client.Out(), "device 1 NODE=M3 DEVICE_PARASTRING=" + map + ";" + project +
                                "\npoint 1 DATAPOINT=0|Sollwert (W)       |03 PHYSICAL_UNIT=°C DATATYPE=128 "
                                "ACCESS=3 COUNT=1\n")
        << client.Err();
    // The sheet makes every page as it opens: the global page names each of the
    // fixture's two entries outside its area.
    const std::string outside = "box Datenpunkt liegt außerhalb des gültigen Bereichs!\n";
    EXPECT_EQ(tellmar::testing::ReadFile(rt.Dir() / "script.log"),
              "made\ndevice CAN_KRAX.DLL V2.72.0\nremoved\nmade\n" + outside + outside +
                  "point CAN_KRAX.DLL V2.72.0\nremoved\n");

    for (const char* name : {"QT_QPA_GENERIC_PLUGINS", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM"}) unsetenv(name);
    setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    tellmar::testing::DropTestSettings();
}
#endif

} // namespace
