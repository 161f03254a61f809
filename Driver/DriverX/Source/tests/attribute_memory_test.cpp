// The attribute-file request of a module from firmware 1.30 (address mode
// 18, address 0) through the slot cycle, against the simulator's runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <platform/msgbox.h>

#include "cycle_fixture.h"
#include "driverx/att_check.h"
#include "driverx/drvlog.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kBase = 0x40000;
const fs::path kFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";

using drvx_test::FileBytes;

class AttributeMemory : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        settings_.Set(key, tdx::RegValue::String("ProjectPath", settings_.Dir() + "/Projekte"));
        settings_.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        settings_.Set(key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
        folder_ = fs::path(settings_.Dir()) / "Projekte/Anlage1/scrivora"; // found without case
        fs::create_directories(folder_);
        // Module 3 keeps its values in PC order (type 5), module 4 reversed (type 8).
        devsim::ModuleConfig m;
        m.ident = {0x15, 130, 120, 0};
        sim_.AddModule(3, m);
        m.ident[0] = 0x18;
        sim_.AddModule(4, m);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
        Restart(h_, "M4");
    }
    void Project(const char* fixture) { fs::copy_file(kFixtures / fixture, folder_ / "Kessel.ATT"); }
    // The module whose byte order the file has runs its program.
    static const char* NodeOf(const char* fixture) { return FileBytes(kFixtures / fixture)[24] & 1 ? "M4" : "M3"; }
    void Runtime(const char* fixture, const char* kernel = "0300") {
        ASSERT_TRUE(sim_.LoadRuntime(NodeOf(fixture)[1] - '0', FileBytes(kFixtures / fixture), kernel));
    }
    // One request for the module's attribute file into `destination`.
    S_DATAPOINT* Fetch(const char* node) {
        S_DATAPOINT* dp = h_.AddPoint(node, ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_N_BYTES + 256);
        std::string path = destination_.string();
        memcpy(dp->DataBufferRead, path.c_str(), path.size() + 1);
        dp->Receive = 1;
        Cycle(h_, {dp});
        return dp;
    }
    std::vector<std::string> Shown() {
        for (int i = 0; i < 5000 && (boxes_.Boxes().empty() || drvx::MessageShowing()); ++i) usleep(1000);
        std::vector<std::string> out;
        for (const auto& b : boxes_.Boxes()) out.push_back(b.text);
        return out;
    }
    tdx::MessageBoxRecorder boxes_;
    Harness h_{"CAN_0"};
    fs::path folder_;
    fs::path destination_ = fs::path(settings_.Dir()) / "fetched.att";
};

TEST_F(AttributeMemory, EqualChecksumsCopyTheProjectFileAndReadNoTable) {
    Project("BE4.ATT");
    Runtime("BE4.ATT");
    // Counts that could never be read: a table read would fail the request.
    sim_.WriteMemory(4, kBase + 0x7A, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    std::ofstream(destination_) << "stale";
    S_DATAPOINT* dp = Fetch("M4");
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(drvx::Slot(0).AttReady, 1);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "BE4.ATT"));
    EXPECT_TRUE(fs::exists(folder_ / "Kessel.LST"));
}

// The module's file differs from the project's: it is rebuilt from the
// module's tables, in the target's byte order with the trailing zero words.
TEST_F(AttributeMemory, DifferentChecksumsRebuildTheFileFromMemory) {
    struct Case {
        const char* project;
        const char* module;
        const char* projectAfter;
    } cases[] = {
        {"LE4.ATT", "BE4.ATT", "BE4.ATT"},
        {"BE4.ATT", "LE2.ATT", "LE2.ATT"},
        {"LE4.ATT", "BE2.ATT", "BE2.ATT"},
        {"LE4.ATT", "VARU32.ATT", "LE4.ATT"}, // the module's variable file stays out of the project
    };
    for (const Case& c : cases) {
        fs::remove(folder_ / "Kessel.ATT");
        Project(c.project);
        Runtime(c.module);
        std::ofstream(folder_ / "Kessel.DLI") << "old";
        S_DATAPOINT* dp = Fetch(NodeOf(c.module));
        EXPECT_EQ(dp->Receive, 0) << c.module;
        EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / c.module)) << c.module;
        EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kFixtures / c.projectAfter)) << c.module;
        EXPECT_FALSE(fs::exists(folder_ / "Kessel.DLI")) << c.module;
    }
}

TEST_F(AttributeMemory, StoredChecksumsDecideTheCopy) {
    Runtime("LE4.ATT");
    devsim::ModuleConfig none;
    none.ident = {0x15, 130, 120, 0};
    none.userwareBase = 0;
    sim_.AddModule(5, none);
    Restart(h_, "M5");
    S_DRIVERSLOT* c = &drvx::Slot(0);
    auto prepare = [&](const char* node) {
        S_DATAPOINT* dp = h_.AddPoint(node, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR);
        ASSERT_TRUE(L7_Drv_PrepareListEntry(h_.Slot(), &dp, c));
    };
    const std::string source = (kFixtures / "LE4.ATT").string(), copy = destination_.string();
    prepare("M3");
    EXPECT_EQ(Att_CopyStoredFile(c, 0, 5, 0xD534, 0x1460, 0x0600, source.c_str(), copy.c_str()), 2);
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_EQ(Att_CopyStoredFile(c, 0, 5, 0xD533, 0x1460, 0x0600, source.c_str(), copy.c_str()), 1);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "LE4.ATT"));
    prepare("M5");
    EXPECT_EQ(Att_CopyStoredFile(c, 0, 5, 0xD533, 0x1460, 0x0600, source.c_str(), copy.c_str()), 0);
}

TEST_F(AttributeMemory, RefusalsFetchNothing) {
    struct Case {
        const char* what;
        const char* kernel;
        Bytes counts; // module count and table address as the module holds them
        const char* message;
    } cases[] = {
        {"old kernel", "0269", {}, "ACHTUNG Scrivora Attributdatei : Die Userware 'KernelVersion' ist nicht >= 270"},
        {"counts beyond the file", "0300", {0, 0, 0x20, 0}, "Beim Attributdatei lesen trat ein Speicherüberlauf auf"},
    };
    Project("LE4.ATT");
    for (const Case& c : cases) {
        boxes_.Clear();
        Runtime("BE4.ATT", c.kernel);
        if (!c.counts.empty()) sim_.WriteMemory(4, kBase + 0x7A, c.counts);
        std::ofstream(destination_) << "stale";
        S_DATAPOINT* dp = Fetch("M4");
        EXPECT_EQ(dp->Receive, 1) << c.what;
        EXPECT_EQ(drvx::Slot(0).AttReady, 0) << c.what;
        EXPECT_FALSE(fs::exists(destination_)) << c.what; // deleted before the fetch
        EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kFixtures / "LE4.ATT")) << c.what;
        auto shown = Shown();
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_EQ(shown[0].rfind(c.message, 0), 0u) << shown[0];
    }
}

// A driver with its own memory services plugs them in as a reader: the
// same check, with that driver's rules (no kernel condition, no result after a rebuild).
class DirectMemory : public drvx::ModuleMemory {
public:
    DirectMemory(devsim::Simulator& sim, uint32_t node) : sim_(sim), node_(node) {}
    bool Identify() override { return true; }
    DWORD FirmwareVersion() override { return 130; }
    BYTE ProcessorType() override { return 8; }
    DWORD UserwareBase() override { return kBase; }
    bool Read(DWORD address, std::span<BYTE> out, int, bool) override {
        ++reads;
        auto b = sim_.ReadMemory(node_, address, out.size());
        std::copy(b.begin(), b.end(), out.begin());
        return true;
    }
    bool Write(DWORD, std::span<const BYTE>, int) override { return false; }
    LONG ProgressChannel() const override { return 1; }
    int reads = 0;

private:
    devsim::Simulator& sim_;
    uint32_t node_;
};

TEST_F(AttributeMemory, AnyMemoryReaderServesTheCheckWithItsDriversRules) {
    Project("LE4.ATT");
    Runtime("BE4.ATT", "0100");
    drvx::AttCheckOptions ethernet;
    ethernet.title = "ETHERNET.DLL V2.80.0";
    ethernet.oldKernel.id = 0;
    ethernet.minimumFirmware = 0;
    ethernet.rebuildCounts = false;
    ethernet.readWrongly = {10071, "falsch eingelesen"};
    DirectMemory module(sim_, 4);
    S_DATAPOINT dp{};
    dp.Receive = 1;
    EXPECT_EQ(drvx::AttCheckFileMemory(module, ethernet, destination_, &dp), 0);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "BE4.ATT"));
    EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kFixtures / "BE4.ATT"));
    EXPECT_EQ(dp.Receive, 1);
    // Now the project's file is the module's: a copy, no table read.
    module.reads = 0;
    fs::remove(destination_);
    EXPECT_EQ(drvx::AttCheckFileMemory(module, ethernet, destination_, &dp), 1);
    EXPECT_EQ(dp.Receive, 0);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "BE4.ATT"));
    EXPECT_EQ(module.reads, 2); // kernel version and the stored checksums
    EXPECT_TRUE(boxes_.Boxes().empty());
}

} // namespace
