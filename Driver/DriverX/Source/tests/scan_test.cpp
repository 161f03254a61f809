// The network scan against the in-process simulator, on the manual clock.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/msgbox.h>
#include <platform/settings.h>

#include "cycle_fixture.h"
#include "driverx/scan.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Progress() {
    char b[129] = {};
    drvx::ProgressScan(b, 128);
    return b;
}

const char* const kNoModules = "   \n\n\n   Keine CAN_K???.DLL Module gefunden\n\n\n";

class Scan : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        root_ = settings_.Dir();
        file_ = root_ / "scan.txt";
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
    void TearDown() override {
        clock_.SetAutoAdvance(true);
        drvx::ScanShutdown();
        FrameTest::TearDown();
    }
    void HardwareTable() {
        fs::create_directories(root_ / "Karvexo/Default/Hardware");
        std::ofstream(root_ / "Karvexo/Default/Hardware/HW_Table.set")
            << "[PROCESSOR]\n3|OTHER3|Kern 3\n5|CAN_K5|Kern K5\n[DEVICE]\n120|Regler\n"
               "[COMPILER_CAN_K5]\n0|GCC\n[PROGRAMMING_CAN_K5]\n1|Grafisch\n"
               "[COMPILER_OTHER3]\n0|Keil\n[PROGRAMMING_OTHER3]\n1|ST\n";
    }
    void DeviceLibrary(const char* name) {
        fs::create_directories(root_ / "Device");
        std::ofstream(root_ / "Device" / name) << "";
    }
    // Runs a scan to its end; the file's text.
    std::string RunScan(const char* parameter = "P") {
        EXPECT_EQ(drvx::StartScan("CAN_0", file_.c_str(), parameter), 1);
        WaitEnd();
        return Text(file_);
    }
    void WaitEnd() {
        // The scan thread clears the flag through an atomic reference.
        for (int i = 0; i < 60000 && std::atomic_ref<BYTE>(drvx::Slot(0).ScanRunning).load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drvx::ScanShutdown();
    }
    // The scan thread set the progress to `text`.
    void WaitProgress(const std::string& text) {
        for (int i = 0; i < 60000 && Progress() != text; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Progress(), text);
    }
    // The scan thread sleeps in its first pause.
    void WaitAsleep() {
        for (int i = 0; i < 60000 && clock_.Sleepers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(clock_.Sleepers(), 1);
    }
    // Another thread waits in StartScan for the slot's call under way.
    void WaitScanStartWaiting() {
        for (int i = 0; i < 60000 && drvx::ScanStartsWaiting(driver_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(drvx::ScanStartsWaiting(driver_, 0), 1);
    }
    void WaitSleepers(int n) {
        for (int i = 0; i < 60000 && clock_.Sleepers() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(clock_.Sleepers(), n);
    }
    BYTE Running() { return std::atomic_ref<BYTE>(drvx::Slot(0).ScanRunning).load(); }
    std::vector<uint32_t> SentNumbers(uint32_t id) {
        std::vector<uint32_t> out;
        for (const auto& f : sent_)
            if (f.id == id) out.push_back(uint32_t(f.data[0] | f.data[1] << 8));
        return out;
    }

    fs::path root_, file_;
};

std::string Section(int n, const char* type, const char* device, const char* rest) {
    std::ostringstream s;
    s << "[M" << n << "]\n   " << type << "\n   " << device << "\n   FW-Version : 1.26\n" << rest;
    return s.str();
}

TEST_F(Scan, ModulesZeroAndFiveWithoutHardwareTable) {
    sim_.AddModule(0);
    sim_.AddModule(5);
    const std::string plain =
        "   UW-Version : not loaded\n   unknown Compiler\n   unknown programming\n"
        "   unknown Processor\n   Ressource: \n";
    EXPECT_EQ(RunScan("125KBAUD"), "   Scanning Slot : 0 with Parameter : 125KBAUD\n" +
                                       Section(0, "DEVICE?", "unknown", plain.c_str()) +
                                       Section(5, "DEVICE?", "unknown", plain.c_str()));
    EXPECT_EQ(Progress(), "End of Scan");
    EXPECT_EQ(drvx::Slot(0).ScanRunning, 0);
    // Every number was asked with the module information request, twice when silent.
    auto asked = [&](uint32_t id) {
        return std::count_if(sent_.begin(), sent_.end(), [&](const drvx::CanFrame& f) {
            return f.id == id && f.len == 6 && f.data[0] == 0 && f.data[1] == 0xFF;
        });
    };
    EXPECT_EQ(asked(0x200), 1);
    EXPECT_EQ(asked(0x205), 1);
    EXPECT_EQ(asked(0x23F), 2);
    EXPECT_TRUE(SentNumbers(0x1F1).empty()); // no radio phase without the libraries
}

TEST_F(Scan, NoModule) { EXPECT_EQ(RunScan(), std::string("   Scanning Slot : 0 with Parameter : P\n") + kNoModules); }

TEST_F(Scan, UserwareTextsFromTheModuleAndOtherProcessors) {
    HardwareTable();
    sim_.AddModule(5);
    const uint32_t base = 0x40000;
    auto put = [&](uint32_t offset, const std::string& text) {
        sim_.WriteMemory(5, base + offset, std::vector<uint8_t>(text.begin(), text.end()));
    };
    // Windows-1252 text; a control byte and an undefined one are shown by their value.
    put(8, std::string("V2.10 Kessel f\xFCr \xC4\x01\x81\xFF") + '\0');
    put(0x28, std::string("01.02.2026") + '\0');
    put(0x36, "12:00:00AB"); // fills its area: no NUL
    sim_.WriteMemory(5, base + 0x2B2, std::vector<uint8_t>{0xFF, 'x'});
    devsim::ModuleConfig other;
    other.ident = {0x13, 126, 120, 0};
    sim_.AddModule(7, other);
    EXPECT_EQ(
        RunScan(),
        "   Scanning Slot : 0 with Parameter : P\n" +
            Section(5, "CAN_K5", "Regler",
                    "   UW-Version : V2.10 Kessel für Ä<01><81><FF>\n   01.02.2026, 12:00:00AB\n   Scrivora : ----\n"
                    "   Kern K5\n   Ressource: \n") +
            Section(7, "OTHER3", "Regler", "   UW-Version : not loaded\n   Keil\n   ST\n   Kern 3\n   Ressource: \n"));
}

TEST_F(Scan, RadioControllersOfBothKinds) {
    DeviceLibrary("nysk500.So");
    DeviceLibrary("NYSK530.dll");
    sim_.AddRadioController(1005);
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x806, std::vector<uint8_t>{5, 123});
    sim_.AddRadioDevice(1007);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1007, 0xA006, std::vector<uint8_t>{9, 110});
    EXPECT_EQ(RunScan(), std::string("   Scanning Slot : 0 with Parameter : P\n") + kNoModules +
                             "[R5]\n   NYSK500\n   Version : 1.23-005\n" + "[E7]\n   NYSK530\n   Version : 1.10-009\n");
}

TEST_F(Scan, ARadioPhaseEndsAfterFiveQuietChecks) {
    DeviceLibrary("NYSK500.so");
    EXPECT_EQ(RunScan(), std::string("   Scanning Slot : 0 with Parameter : P\n") + kNoModules +
                             "   \n\n\n\n   Keine NYSK500.DLL Controller gefunden!\n\n\n");
    auto asked = SentNumbers(0x1F1);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 1000u);
    // 5 ms per request at 125 kbit/s, five checks of 500 ms: about 500 numbers.
    EXPECT_GE(asked.back(), 1490u);
    EXPECT_LE(asked.back(), 1510u);
}

TEST_F(Scan, ASecondStartWhileOneRunsAndAnEscapeDuringTheModulePhase) {
    sim_.AddModule(0);
    sim_.AddModule(5);
    clock_.SetAutoAdvance(false);
    ASSERT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P"), 1);
    WaitAsleep();
    EXPECT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P"), 0);
    // The stop is asked for while the thread still sleeps after its first request.
    std::thread escape([] { drvx::EscapeScan(); });
    WaitSleepers(2);
    clock_.SetAutoAdvance(true);
    escape.join();
    WaitEnd();
    EXPECT_EQ(Progress(), "End of Scan");
    std::string text = Text(file_);
    EXPECT_EQ(text.rfind("   Scanning Slot : 0 with Parameter : P\n", 0), 0u);
    EXPECT_EQ(text.find("[M5]"), std::string::npos);
    // The slot can be scanned again.
    EXPECT_NE(RunScan().find("[M5]"), std::string::npos);
}

TEST_F(Scan, TheScanFileName) {
    sim_.AddModule(5);
    // An empty name writes SCAN.DAT in the current folder; a Windows form is normalised.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    fs::create_directories(root_ / "sub");
    EXPECT_EQ(drvx::StartScan("CAN_0", "", "P"), 1);
    WaitEnd();
    EXPECT_NE(Text(root_ / "SCAN.DAT").find("[M5]"), std::string::npos);
    EXPECT_EQ(drvx::StartScan("CAN_0", "C:sub\\scan.dat", "P"), 1);
    WaitEnd();
    EXPECT_NE(Text(root_ / "sub" / "scan.dat").find("[M5]"), std::string::npos);
    fs::current_path(cwd);
    // A symbolic link, a folder, a missing folder: refused; the slot stays the
    // scan's until the client escapes it, then its cycle goes on.
    std::ofstream(root_ / "target") << "keep";
    fs::create_symlink(root_ / "target", root_ / "link");
    Harness h("CAN_0");
    S_DATAPOINT* dp = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    for (fs::path refused : {root_ / "link", root_ / "sub", root_ / "missing" / "scan.dat"}) {
        EXPECT_EQ(drvx::StartScan("CAN_0", refused.c_str(), "P"), 1);
        WaitProgress("Fehler beim Öffnen der SCAN Datei!");
        dp->Receive = 1;
        EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &dp, 1), 0) << refused;
        EXPECT_EQ(drvx::Slot(0).ScanRunning, 1) << refused;
        drvx::EscapeScan();
        EXPECT_EQ(drvx::Slot(0).ScanRunning, 0) << refused;
        EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &dp, 1), 1) << refused;
    }
    EXPECT_EQ(Text(root_ / "target"), "keep");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// Without the install root the scan shows why and keeps the slot until it is escaped.
TEST_F(Scan, WithoutTheInstallRootTheSlotWaitsForTheEscape) {
    sim_.AddModule(5);
    tdx::MessageBoxRecorder boxes;
    ASSERT_TRUE(tdx::SettingsStore::Instance().DeleteValue(tdx::Hive::CurrentUser, "Software\\tandrix", "Path"));
    EXPECT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P"), 1);
    for (int i = 0; i < 10000 && boxes.Boxes().empty(); ++i) usleep(1000);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Es fehlt der Registry Eintrag software\\tandrix!");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(drvx::Slot(0).ScanRunning, 1);
    drvx::EscapeScan();
    EXPECT_EQ(drvx::Slot(0).ScanRunning, 0);
}

// An escape frees the slot of a scan that has not touched it, however late
// its thread runs: escaped right after the start, the scan that cannot begin
// (a folder named as its file, no install root) gives the slot back before
// the escape returns, and the slot's calls are served again at once.
TEST_F(Scan, AnEscapeRightAfterTheStartOfAScanThatCannotBeginFreesTheSlot) {
    tdx::MessageBoxRecorder boxes;
    Harness h("CAN_0");
    S_DATAPOINT* dp = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    sim_.AddModule(5);
    for (const char* why : {"a folder named as the file", "no install root"}) {
        if (std::string(why) == "no install root") {
            ASSERT_TRUE(
                tdx::SettingsStore::Instance().DeleteValue(tdx::Hive::CurrentUser, "Software\\tandrix", "Path"));
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(drvx::StartScan("CAN_0", root_.c_str(), "P"), 1) << why << ", scan " << i;
            drvx::EscapeScan();
            ASSERT_EQ(Running(), 0) << why << ", scan " << i;
            dp->Receive = 1;
            ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &dp, 1), 1) << why << ", scan " << i;
        }
    }
    EXPECT_EQ(Progress(), "End of Scan");
}

// A scan file that does not reach the disk (a file size limit stands in for a
// full disk) ends the scan with what failed and the file, not "End of Scan".
TEST_F(Scan, AFileThatCannotBeWrittenIsReportedNotEnded) {
    sim_.AddModule(5);
    const auto old = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full{0, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &full);
    const std::string text = RunScan();
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, old);
    EXPECT_EQ(text, "");
    const std::string progress = Progress();
    EXPECT_EQ(progress.rfind("Fehler beim Schreiben der SCAN Datei! " + file_.string() + ": ", 0), 0u) << progress;
    EXPECT_EQ(Running(), 0);
    // With room again the next scan ends as it should.
    EXPECT_NE(RunScan().find("[M5]"), std::string::npos);
    EXPECT_EQ(Progress(), "End of Scan");
}

// A driver's own scan: an escape shows the driver's text until the scan has
// ended; without the install path nothing is opened.
void WaitForEscape(drvx::Driver&, int, FILE* f, const char*, uint32_t, const BYTE* run) {
    while (std::atomic_ref<const BYTE>(*run).load()) tdx::SleepMs(10);
    fputs("escaped\n", f);
}

TEST_F(Scan, ADriversOwnScanItsEscapeTextAndTheInstallPath) {
    drvx::ScanOptions o;
    o.body = WaitForEscape;
    o.texts.escaped = 10038;
    o.noInstallPath = 10068;
    clock_.SetAutoAdvance(false);
    ASSERT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P", o), 1);
    WaitAsleep();
    std::thread escape([] { drvx::EscapeScan(); });
    WaitSleepers(2); // the escape waits for the thread
    EXPECT_EQ(Progress(), "Ende des Scans");
    clock_.SetAutoAdvance(true);
    escape.join();
    WaitEnd();
    EXPECT_EQ(Progress(), "End of Scan");
    EXPECT_EQ(Text(file_), "escaped\n");

    tdx::MessageBoxRecorder boxes;
    tdx::SettingsStore::Instance().DeleteValue(tdx::Hive::CurrentUser, "Software\\tandrix", "Path");
    ASSERT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P", o), 1);
    WaitEnd();
    EXPECT_EQ(Text(file_), "escaped\n"); // neither emptied nor written
    EXPECT_EQ(Progress(), "Start des Scans");
    for (int i = 0; i < 60000 && boxes.Boxes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Es fehlt der Registry Eintrag software\\tandrix!");
}

// A transmit or receive call that is under way when the scan is asked for:
// the scan starts after it has returned, never beside it on the slot.
TEST_F(Scan, AScanStartWaitsForTheSlotsCallUnderWay) {
    sim_.AddModule(5);
    drvx_test::Harness h("CAN_0");
    Restart(h, "M5");
    S_DATAPOINT* dp = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* silent = h.Restart("M9");
    for (bool transmit : {true, false}) {
        SCOPED_TRACE(transmit ? "transmit" : "receive");
        clock_.SetAutoAdvance(false);
        LONG called = -1;
        std::thread call([&] {
            if (transmit) {
                // The restart entry of a silent module waits for its answer.
                silent->Receive = 1;
                called = L7_Drv_SlotTransmitData(h.Slot(), &silent, 1);
            } else {
                dp->Receive = 1; // outstanding: the call waits for its answer
                called = L7_Drv_SlotReceiveData(h.Slot(), &dp, 1);
            }
        });
        WaitAsleep(); // the call waits on the clock
        std::atomic<int> started{-1};
        std::thread scan([&] { started = drvx::StartScan("CAN_0", file_.c_str(), "P"); });
        WaitScanStartWaiting();
        EXPECT_EQ(started.load(), -1);
        EXPECT_EQ(Running(), 0);
        clock_.SetAutoAdvance(true);
        call.join();
        scan.join();
        EXPECT_EQ(called, 1);
        EXPECT_EQ(started.load(), 1);
        WaitEnd();
        EXPECT_NE(Text(file_).find("[M5]"), std::string::npos);
    }
}

// An escape asks the scan thread to stop; the slot's calls stay away from
// the context until the thread has let go of it, then they are served.
TEST_F(Scan, AfterAnEscapeTheSlotsCallsWaitForTheScanThreadToEnd) {
    sim_.AddModule(5);
    drvx_test::Harness h("CAN_0");
    Restart(h, "M5");
    S_DATAPOINT* dp = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* list[1] = {dp};
    clock_.SetAutoAdvance(false);
    ASSERT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P"), 1);
    WaitAsleep(); // in the pause after its first request
    std::thread escape([] { drvx::EscapeScan(); });
    WaitSleepers(2); // the escape waits for the thread
    EXPECT_EQ(Running(), 1);
    const size_t sent = sent_.size();
    const DWORD transmits = drvx::Slot(0).CountTransmitCalls, receives = drvx::Slot(0).CountReceiveCalls;
    dp->Receive = 1;
    EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 1), 0);
    EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 1), 0);
    L7_Drv_SlotIdle(h.Slot(), 0);
    EXPECT_EQ(sent_.size(), sent); // nothing went out beside the scan
    clock_.SetAutoAdvance(true);
    escape.join();
    WaitEnd();
    EXPECT_EQ(Progress(), "End of Scan");
    // The calls during the scan are counted all the same.
    EXPECT_EQ(drvx::Slot(0).CountTransmitCalls, transmits + 1);
    EXPECT_EQ(drvx::Slot(0).CountReceiveCalls, receives + 1);
    Cycle(h, {dp});
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_GT(sent_.size(), sent);
}

// The slot's thread keeps calling while scans start, run and are escaped.
TEST_F(Scan, TheSlotsThreadCallsOnThroughScansAndEscapes) {
    sim_.AddModule(5);
    sim_.SetParameter(5, 0x05, 3, 500);
    drvx_test::Harness h("CAN_0");
    Restart(h, "M5");
    S_DATAPOINT* dp = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::thread slot([&] {
        S_DATAPOINT* list[1] = {dp};
        while (!stop) {
            dp->Receive = 1;
            L7_Drv_SlotTransmitData(h.Slot(), list, 1);
            L7_Drv_SlotReceiveData(h.Slot(), list, 1);
            L7_Drv_SlotIdle(h.Slot(), 0);
            if (dp->Receive == 0 && drvx_test::Harness::Value(dp) == 500) ++served;
        }
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(drvx::StartScan("CAN_0", file_.c_str(), "P"), 1);
        if (i == 1) {
            drvx::EscapeScan();
        }
        WaitEnd();
        if (i != 1) {
            EXPECT_NE(Text(file_).find("[M5]"), std::string::npos);
        }
    }
    for (int i = 0; i < 60000 && served == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    slot.join();
    EXPECT_GT(served.load(), 0);
}

} // namespace
