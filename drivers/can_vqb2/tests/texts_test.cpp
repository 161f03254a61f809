// The shared code's texts under CAN_VQB2 (attribute check, offline
// recorder, protocol 2) come by this library's own ids, one below the
// frame's, from its catalogue section.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include <driverx/att_check.h>
#include <driverx/drvlog.h>
#include <driverx/frame.h>
#include <driverx/offline.h>
#include <driverx/progress.h>
#include <platform/msgbox.h>

#include "catalogue.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace drvx::offline;

// A module that runs userware whose stored checksums are 1, 2 and 3.
class StoredSums final : public drvx::ModuleMemory {
public:
    bool Identify() override { return true; }
    DWORD FirmwareVersion() override { return 130; }
    BYTE ProcessorType() override { return 5; }
    DWORD UserwareBase() override { return 0x40000; }
    bool Read(DWORD, std::span<BYTE> out, int, bool) override {
        const BYTE sums[6] = {1, 0, 2, 0, 3, 0};
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < 6 ? sums[i] : 0;
        return true;
    }
    bool Write(DWORD, std::span<const BYTE>, int) override { return true; }
    LONG ProgressChannel() const override { return 0; }
};

class SharedTexts : public vqb2_test::SimBusTest {
protected:
    static void SetUpTestSuite() { vqb2_test::BindCatalogue(); }
    // The text of the next message box.
    std::string NextBox() {
        for (int i = 0; i < 5000 && (boxes_.Boxes().empty() || drvx::MessageShowing()); ++i) usleep(1000);
        std::string text = boxes_.Boxes().empty() ? "" : boxes_.Boxes().back().text;
        boxes_.Clear();
        return text;
    }
    tdx::MessageBoxRecorder boxes_;
};

} // namespace

// Messages of the offline recorder, by the id it hands on and the text.
TEST_F(SharedTexts, OfflineMessagesByThisLibrarysIds) {
    const fs::path project = runtime_.Dir() / "Projekte";
    fs::create_directories(project / "Anlage1" / "Scrivora");
    const Project scrivora{true, project, "Anlage1", "Kessel"};
    std::ofstream(runtime_.Dir() / "plain") << "";
    struct Case {
        const char* name;
        std::function<void(Services&)> run;
        std::pair<int, std::string> told;
    } cases[] = {
        // The frame's first id has no id below it here: the default, not this library's 10000.
        {"no module",
         [&](Services& s) {
             s.prepare = [] { return 1; };
             ReadGraphArchive({runtime_.Dir(), 0, "M3", 0}, scrivora, s);
         },
         {0, "ACHTUNG OfflineAllRoutine : Konnte das Modul nicht finden"}},
        {"no firmware",
         [&](Services& s) {
             s.prepare = [] { return 2; };
             ReadGraphArchive({runtime_.Dir(), 0, "M3", 0}, scrivora, s);
         },
         {10018, "vqb2 archive firmware"}},
        // An install root in which no OFFLINE folder can be made.
        {"file not opened",
         [&](Services& s) {
             ReadNysk530({runtime_.Dir() / "plain", 0, "E7", 0x200}, s);
         },
         {10216, "vqb2 file not opened"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, std::string>> told;
        Services s;
        s.read = [](uint32_t, std::span<uint8_t>) { return false; };
        s.write = [](uint32_t, std::span<const uint8_t>) { return false; };
        s.message = [&](int id, const char* text) { told.emplace_back(id, text); };
        c.run(s);
        ASSERT_FALSE(told.empty()) << c.name;
        EXPECT_EQ(told.front(), c.told) << c.name;
    }
}

// Progress texts of the offline recorder and the attribute check.
TEST_F(SharedTexts, ProgressTextsByThisLibrarysIds) {
    drvx::progress::Reset();
    {
        drvx::ProgressRecorder recorder;
        fs::create_directories(runtime_.Dir() / "OFFLINE");
        Services s;
        s.read = [](uint32_t, std::span<uint8_t>) { return false; };
        s.write = [](uint32_t, std::span<const uint8_t>) { return false; };
        s.message = [](int, const char*) {};
        ReadNysk530({runtime_.Dir(), 0, "E7", 0x200}, s);
        const auto events = recorder.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().state.title, "vqb2 offline data");
        EXPECT_EQ(events.front().state.text, "vqb2 please wait");
    }
    {
        // The attribute check's window: the stored file matches the module's checksums.
        Progress_Start(0, nullptr, nullptr, "CAN_VQB2.DLL V2.80.0", "", nullptr);
        drvx::ProgressRecorder recorder;
        StoredSums module;
        EXPECT_EQ(drvx::AttCopyStoredFile(module, drvx::AttCheckOptions{}, false, {1, 2, 3}, nullptr, nullptr), 1);
        std::vector<std::string> texts;
        for (const auto& e : recorder.Events()) texts.push_back(e.state.text);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "vqb2 copying"), texts.end());
    }
}

// Message boxes of the attribute check and of protocol 2.
TEST_F(SharedTexts, MessageBoxesByThisLibrarysIds) {
    // No project settings of the graphical programming product.
    StoredSums module;
    EXPECT_EQ(drvx::AttCheckFileMemory(module, drvx::AttCheckOptions{}, {}, nullptr), 0);
    EXPECT_EQ(NextBox(), "vqb2 no attribute settings");

    // A module that does not answer: its firmware version cannot be had.
    Up("300,125kBaud,0,0ms|1,11BIT,200,240,64");
    S_DRIVERSLOT* c = &driver_->Slot(0);
    c->Modul = 9;
    c->FirmwareVersion = 0;
    BYTE buffer[16];
    EXPECT_EQ(Protocol2_ReceiveData(c, buffer, sizeof buffer, 0, 0), 0u);
    EXPECT_EQ(NextBox(), "vqb2 receive firmware");
}
