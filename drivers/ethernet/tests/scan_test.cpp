// The network scan against devsim's modules, and every thread of the driver at once.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <driverx/scan.h>

#include "fixture.h"

namespace {

using namespace ethtest;

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Progress() {
    char text[256] = {};
    drvx::ProgressScan(text, sizeof text - 1);
    return text;
}

class ScanRoad : public UdpRoad {
protected:
    std::filesystem::path File() const { return settings_.Dir() / "scan.dat"; }
    bool Finished() {
        return WaitFor([] { return std::atomic_ref<BYTE>(drvx::PluginDriver().Slot(0).ScanRunning).load() == 0; });
    }
    uint64_t Heard() {
        uint64_t n = 0;
        udp_->WithEngine([&](devsim::EtherEngine& e) { n = e.Stats().received; });
        return n;
    }
};

TEST_F(ScanRoad, FindsBothModulesInTheGeneralAndTerminalFormsAndEndsAfterRoundTwo) {
    ASSERT_TRUE(eth::StartScan(kSlot, File().c_str(), "127.0.0.1"));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Progress(), "End of Scan");
    EXPECT_EQ(Heard(), 2u); // one broadcast per round
    EXPECT_EQ(ReadFile(File()),
              "   Scanning Slot : 0 with Parameter : 127.0.0.1\n"
              "[N003]\n   MODUL\n   wrex-QZ1\n   FW2.00-10,FWB00080000\n   FV0001,UWB00040000\n"
              "   SAB80C167,IP=127.0.0.2\n"
              "[N004]\n   MODUL\n   wrex_R9 T\n   FW2.00-10\n   FWB00080000,FV0001\n"
              "   UWB00040000,IP=127.0.0.3\n   F9\n");
}

// A round waits for answers a real second: N4 answering 3 s of the clock late is
// found on a clock four times faster, and missed on the clock alone.
TEST_F(ScanRoad, OnAFasterClockARoundKeepsItsRealTimeForAnswers) {
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetFault(Ip("127.0.0.3"), devsim::EtherFault::Late, 3000); });
    for (uint32_t scale : {4u, 1u}) {
        clock_.SetScale(scale);
        ASSERT_TRUE(eth::StartScan(kSlot, File().c_str(), "127.0.0.1"));
        ASSERT_TRUE(Finished());
        const std::string text = ReadFile(File());
        EXPECT_NE(text.find("[N003]"), std::string::npos) << scale;
        EXPECT_EQ(text.find("[N004]") != std::string::npos, scale == 4) << scale << "\n" << text;
    }
}

TEST_F(ScanRoad, WithoutModulesTenRoundsThenTheNothingFoundText) {
    udp_->Stop();
    udp_->Close();
    ASSERT_TRUE(eth::StartScan(kSlot, File().c_str(), "p"));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(ReadFile(File()),
              "   Scanning Slot : 0 with Parameter : p\n   \n\n\n   Keine Ethernet Module gefunden\n\n\n");
}

TEST_F(ScanRoad, EscapeEndsTheScanAndRefusalsLeaveFilesAlone) {
    udp_->Stop();
    udp_->Close();
    // The scan waits in its first round until the escape has stopped it.
    clock_.HoldOthers();
    ASSERT_TRUE(eth::StartScan(kSlot, File().c_str(), "p"));
    ASSERT_TRUE(clock_.WaitHeld(1));
    EXPECT_EQ(Progress(), "Start des Scans");
    drvx::EscapeScan();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Progress(), "End of Scan");

    // A link at the file name is never followed; a slot never started is refused.
    std::filesystem::path target = settings_.Dir() / "target";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, settings_.Dir() / "link.dat");
    ASSERT_TRUE(eth::StartScan(kSlot, (settings_.Dir() / "link.dat").c_str(), "p"));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Progress(), "Fehler beim Öffnen der SCAN Datei!");
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_FALSE(eth::StartScan("NEVER", File().c_str(), "p"));
}

// Receive thread, slot threads on two slots, a scan, and slot starts and
// stops, all at once (for the ThreadSanitizer run).
TEST_F(ScanRoad, EveryThreadAtOnce) {
    ASSERT_TRUE(Init("<200007F>", "127.0.0.2"));
    std::atomic<bool> stop{false};
    auto cycle = [&](const char* slot, S_DEVICE* node) {
        Point p(node, ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG);
        Point restart(node, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
        while (!stop) {
            p.AskRead();
            restart.AskRead();
            auto list = List({&restart, &p});
            Transmit(slot, list.data(), 2);
            Receive(slot, list.data(), 2);
        }
    };
    std::thread a(cycle, kSlot, &n3_), b(cycle, "<200007F>", &n4_);
    ASSERT_TRUE(eth::StartScan(kSlot, File().c_str(), "p"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Init("SLOT_X", "127.0.0.1"));
        Deinit("SLOT_X");
    }
    ASSERT_TRUE(Finished());
    stop = true;
    a.join();
    b.join();
    EXPECT_NE(ReadFile(File()).find("[N003]"), std::string::npos);
}

} // namespace
