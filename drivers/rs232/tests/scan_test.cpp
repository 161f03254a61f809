// The serial scan against a silent line and against devsim's modules.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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
    // Runs a scan of COM_1 to its end, escaped once the progress shows
    // `escapeAt` (when given); the file's text. `stepMs` as for Drive.
    std::string Scan(const std::function<void()>& serve, const char* escapeAt = nullptr, uint32_t stepMs = 0) {
        std::string file = settings_.Dir() + "/scan.dat";
        // The escape is given between clock steps, while the scan thread sleeps
        // on the clock, so the scan cannot run past the progress text first.
        // The escape itself waits on the clock for the scan to end, so it runs
        // on a thread of its own; once it sleeps, the scan has been stopped.
        std::thread escaper;
        std::atomic<bool> escaped{false};
        auto serveAndEscape = [&] {
            if (escapeAt) {
                char progress[128] = "";
                drvx::ProgressScan(progress, sizeof progress);
                if (strstr(progress, escapeAt)) {
                    escapeAt = nullptr;
                    escaper = std::thread([&escaped] {
                        drvx::EscapeScan();
                        escaped = true;
                    });
                    clock_.WaitBlocked(2, 1s);
                }
            }
            serve();
        };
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
            serveAndEscape, stepMs);
        // The call may see the scan end while the escape still sleeps on the
        // clock before it looks again: move the clock until it has.
        while (escaper.joinable() && !escaped) clock_.AdvanceToNextWake(1, 1ms);
        if (escaper.joinable()) escaper.join();
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(SerialScan, ASilentLineWritesItsTextsByTheLibrariesPresent) {
    // From 38,400 Bd on, each of the ten silent identification tries waits 200 ms, not 1 s.
    ASSERT_EQ(Setup("38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    std::string head = "   Scanning Slot : 0 with Parameter : P\n";
    EXPECT_EQ(Scan([] {}), head + kNoModules);
    DeviceLibraries();
    EXPECT_EQ(Scan([] {}), head + kNoModules + kNo500 + kNo530);
    // The gateway was woken: "0" every 500 ms for 15 s, then the NYSK530 request (a routed frame).
    const std::string wakes(30, '0');
    std::string wire;
    for (auto until = std::chrono::steady_clock::now() + 3s;
         wire.find(wakes + '#') == std::string::npos && std::chrono::steady_clock::now() < until;)
        wire += peers_[0].Read(4096, 1ms);
    EXPECT_NE(wire.find(wakes + '#'), std::string::npos);
    EXPECT_EQ(wire.find(wakes + '0'), std::string::npos);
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

// Sixty-four modules: numbers 0 to 63 are asked, unless the scan is escaped on the way.
TEST_F(ScanWithModules, SixtyFourRoutedModulesAreAllFoundUnlessTheScanIsEscaped) {
    for (uint32_t m = 0; m < 64; ++m) sim_.AddModule(m);
    ASSERT_EQ(Setup("9600Baud,8Bits,1Bits,keine,1|0|M63"), 1);
    Ctx(0).MaxModul = 64;
    auto sections = [](const std::string& text) {
        std::vector<int> found;
        for (size_t at = 0; (at = text.find("\n[M", at)) != std::string::npos; ++at)
            found.push_back(atoi(&text[at + 3]));
        return found;
    };
    std::vector<int> all(64);
    for (int m = 0; m < 64; ++m) all[size_t(m)] = m;
    std::string text = Scan(Serve());
    EXPECT_EQ(sections(text), all);
    EXPECT_EQ(text.find("NYSK"), std::string::npos) << "modules found: no regulator search";

    text = Scan(Serve(), "Suche: M10,");
    std::vector<int> escaped = sections(text);
    ASSERT_GE(escaped.size(), 10u) << text;
    ASSERT_LT(escaped.size(), 64u) << "the module loop ends with the escape";
    escaped.resize(10);
    EXPECT_EQ(escaped, std::vector<int>(all.begin(), all.begin() + 10));
    EXPECT_EQ(text.find(kNoModules), std::string::npos);
    EXPECT_EQ(Ctx(0).ScanRunning, 0);
}

// A radio regulator found through the gateway: its device number from its
// second answer, or 1000 when only the first telegram is answered.
class RegulatorScan : public ScanWithModules {
protected:
    void SetUp() override {
        ScanWithModules::SetUp();
        pty_.SetRadioGateway(1025);
        sim_.SetRadioRegister(1025, 0x0806, {0, 0, 120, 7});
        sim_.SetRadioRegister(1025, 0x0075, {0, 0, 0x04, 0x01});
    }
};

TEST_F(RegulatorScan, TheSectionCarriesTheDeviceNumberOr1000WithoutTheSecondAnswer) {
    ASSERT_EQ(Setup("9600Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    const std::string head = "   Scanning Slot : 0 with Parameter : P\n" + std::string(kNoModules);
    const std::string version = "   NYSK500\n   Version : 1.20-007\n";
    // The gateway prompts after 100 ms of quiet: the clock moves in 10 ms steps.
    auto serve = Serve();
    EXPECT_EQ(Scan(serve, nullptr, 10), head + "[R1025]\n" + version) << "a regulator: no NYSK530 search";
    pty_.SetLineFault(devsim::LineFault::Cut, 2); // every second answer comes half
    EXPECT_EQ(Scan(serve, nullptr, 10), head + "[R1000]\n" + version);
}

} // namespace
