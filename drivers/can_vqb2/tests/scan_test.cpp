// CAN_VQB2's network scan over the card to the simulator core: no pause
// after a request, and this library's own text ids.
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <driverx/download.h>
#include <driverx/drvtext.h>
#include <driverx/scan.h>
#include <platform/lang.h>

#include "catalogue.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

class ScanTest : public vqb2_test::SimBusTest {
protected:
    static void SetUpTestSuite() { vqb2_test::BindCatalogue(); }
    void SetUp() override {
        SimBusTest::SetUp();
        fs::create_directories(runtime_.Dir() / "Device");
        std::ofstream(runtime_.Dir() / "Device" / "NYSK500.so") << "";
    }
    // Runs a scan of CAN_0 to its end; the scan file's text.
    std::string Scan() {
        const fs::path file = runtime_.Dir() / "scan.txt";
        EXPECT_EQ(vqb2::Description().startScan("CAN_0", file.c_str(), "P"), 1);
        for (int i = 0; i < 60000 && std::atomic_ref<BYTE>(driver_->Slot(0).ScanRunning).load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drvx::ScanShutdown();
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The largest gap between two requests of the simulator's record that `pick` chooses.
    uint32_t LargestGap(const std::function<bool(const drvx::CanFrame&)>& pick) const {
        uint32_t last = 0, gap = 0;
        bool first = true;
        for (const devsim::FrameRecord& r : sim_->Frames()) {
            if (r.out || !pick(r.frame)) continue;
            if (!first) gap = std::max(gap, r.tick - last);
            last = r.tick;
            first = false;
        }
        return gap;
    }
};

} // namespace

TEST_F(ScanTest, RequestsGoOutWithoutPausesAndTheTextsAreThisLibrarys) {
    Up("300,1000kBaud,0,0ms|1,11BIT,200,240,64");
    sim_->RecordFrames(true);
    const std::string text = Scan();
    EXPECT_NE(text.find("[M3]"), std::string::npos) << text;
    EXPECT_NE(text.find("vqb2 no NYSK500"), std::string::npos) << text;
    auto moduleRequest = [](const drvx::CanFrame& f) { return f.id >= 0x200 && f.id < 0x240 && f.data[1] == 0xFF; };
    auto radioRequest = [](const drvx::CanFrame& f) { return f.id == 0x1F1; };
    // At 1000 kbit/s the frame pauses 5 ms after each; here only the 1 ms poll of an empty receive ring.
    EXPECT_LE(LargestGap(moduleRequest), 1u);
    EXPECT_LE(LargestGap(radioRequest), 1u);
    size_t radio = 0;
    for (const devsim::FrameRecord& r : sim_->Frames()) radio += !r.out && radioRequest(r.frame);
    EXPECT_GT(radio, 1000u); // the numbers 1000 to 1999 at least once

    sim_->SetFault(3, devsim::Fault::Silent);
    sim_->SetFault(4, devsim::Fault::Silent);
    EXPECT_NE(Scan().find("vqb2 no modules"), std::string::npos);
}

// The shared download and flash code shows this library's texts: its own
// ids, one below the frame's, in its catalogue section.
TEST_F(ScanTest, DownloadAndFlashTextsAreThisLibrarys) {
    Up("300,1000kBaud,0,0ms|1,11BIT,200,240,64", {}, 2, 126);
    std::vector<std::pair<int, std::string>> shown;
    drvx::SetDownloadMessageHook([&](int id, const std::string& text) { shown.emplace_back(id, text); });
    S_DRIVERSLOT* c = &driver_->Slot(0);
    c->Modul = 3;
    c->SlotName = "CAN_0";
    c->NodeName = "M3";
    ASSERT_EQ(Download_AllocImage(c), 1);
    EXPECT_EQ(DownloadLoadHexFile(c, (runtime_.Dir() / "missing.hex").c_str()), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], std::make_pair(10129, std::string("vqb2 no such file")));
    Download_FreeImage(c);

    // The erase of a CPU module whose flash times out.
    devsim::FlashFaults faults;
    faults.eraseTimeout = true;
    sim_->SetFlashFaults(3, faults);
    const fs::path hex = runtime_.Dir() / "b.hex";
    std::ofstream(hex) << ":020000040001F9\r\n:040000001122334452\r\n:00000001FF\r\n";
    shown.clear();
    EXPECT_EQ(DownloadRoutine(c, "CAN_0", "M3", hex.c_str(), 7), 0u);
    std::string all;
    for (const auto& [id, text] : shown) all += std::to_string(id) + " " + text + "\n";
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(10181, std::string("vqb2 flash time-out"))),
              shown.end())
        << all;
    drvx::SetDownloadMessageHook(nullptr);
}
