// The serial scan against a silent line and against devsim's modules.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <devsim/pty.h>
#include <devsim/simulator.h>

#include <driverx/scan.h>

#include "rs232_fixture.h"

namespace {

using rs232_test::Rs232Test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kNoModules = "   \n\n\n   Keine CAN_K???.DLL Module gefunden\n\n\n";
const char* const kNo500 = "   \n\n\n\n   Keine NYSK500.DLL Controller gefunden!\n\n\n";
const char* const kNo530 = "   \n\n\n\n   Keine NYSK530.DLL Controller gefunden!\n\n\n";

class SerialScan : public Rs232Test {
protected:
    void TearDown() override {
        drvx::ScanShutdown();
        Rs232Test::TearDown();
    }
    BOOL Setup(const char* parameter) {
        clock_.SetAutoAdvance(true);
        BOOL r = Init("COM_1", parameter);
        clock_.SetAutoAdvance(false);
        return r;
    }
    void DeviceLibraries() {
        fs::create_directories(settings_.Dir() + "/DEVICE");
        std::ofstream(settings_.Dir() + "/DEVICE/nysk500.so") << "";
        std::ofstream(settings_.Dir() + "/DEVICE/NYSK530.SO") << "";
    }
    // Runs a scan of COM_1 to its end; the file's text.
    std::string Scan(const std::function<void()>& serve) {
        std::string file = settings_.Dir() + "/scan.dat";
        Drive(
            [&] {
                if (!rs232::StartScan("COM_1", file.c_str(), "P")) return BOOL(0);
                char progress[128] = "";
                // Waits in real time: the clock moves only while the scan thread sleeps on it.
                do {
                    std::this_thread::sleep_for(1ms);
                    drvx::ProgressScan(progress, sizeof progress);
                } while (strcmp(progress, "End of Scan") != 0 || std::atomic_ref<BYTE>(Ctx(0).ScanRunning).load() != 0);
                return BOOL(1);
            },
            serve);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(SerialScan, ASilentLineWritesItsTextsByTheLibrariesPresent) {
    ASSERT_EQ(Setup("9600Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    std::string head = "   Scanning Slot : 0 with Parameter : P\n";
    EXPECT_EQ(Scan([] {}), head + kNoModules);
    DeviceLibraries();
    EXPECT_EQ(Scan([] {}), head + kNoModules + kNo500 + kNo530);
    // The gateway was woken: "0" every 500 ms for 15 s.
    EXPECT_NE(peers_[0].Read(4096, 100ms).find("000000"), std::string::npos);
}

class ScanWithModules : public SerialScan {
protected:
    void SetUp() override {
        SerialScan::SetUp();
        std::string error;
        ASSERT_TRUE(pty_.Open("", &error)) << error;
        MapPort(1, pty_.DevicePath());
        DeviceLibraries();
    }
    std::function<void()> Serve() {
        return [this] { pty_.RunOnce(0); };
    }
    devsim::Simulator sim_;
    devsim::PtyServer pty_{sim_, 3};
};

TEST_F(ScanWithModules, AnOldDirectModuleOnARoutedLineIsOneModuleAndSuppressesTheRegulatorSearches) {
    devsim::ModuleConfig old;
    old.ident = {0x13, 110, 120, 0};
    sim_.AddModule(3, old);
    sim_.AddModule(5);
    ASSERT_EQ(Setup("9600Baud,8Bits,1Bits,keine,1|0|M7"), 1);
    std::string text = Scan(Serve());
    EXPECT_EQ(text.find("   Scanning Slot : 0 with Parameter : P\n[M0]\n"), 0u) << text;
    EXPECT_EQ(text.find("[M5]"), std::string::npos) << "no routed loop below firmware 1.20";
    EXPECT_EQ(text.find("NYSK"), std::string::npos) << text;
    EXPECT_EQ(Ctx(0).Routing, 1) << "the routing flag is restored";
}

// Each number is asked in its own routed frame; the answers of M3, M5 and M7 count.
TEST_F(ScanWithModules, ARoutedLineAsksEveryModuleNumber) {
    sim_.AddModule(3);
    sim_.AddModule(5);
    sim_.AddModule(7);
    ASSERT_EQ(Setup("9600Baud,8Bits,1Bits,keine,1|0|M63"), 1);
    Ctx(0).MaxModul = 8; // eight numbers asked: the silent ones cost their time-out each
    std::string text = Scan(Serve());
    for (const char* section : {"[M3]\n", "[M5]\n", "[M7]\n"}) EXPECT_NE(text.find(section), std::string::npos) << text;
    EXPECT_EQ(text.find("[M0]"), std::string::npos) << text;
    EXPECT_EQ(text.find(kNoModules), std::string::npos);
}

} // namespace
