// The graphical runtime's variables (address mode 2) in the slot cycle: from
// firmware 1.24 memory points in the userware information.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <platform/msgbox.h>

#include "cycle_fixture.h"
#include "driverx/drvlog.h"

namespace {

// Cycles points of address mode 2 against a simulated module and checks whether the driver
// rewrites them in place to memory points or leaves their mode alone. The firmware byte and the
// userware base given to the simulator decide the outcome. The fixture opens CAN_0 before each
// test; a test that needs a module adds it, then calls Restart, and only then cycles its points.
// Message boxes are recorded, so a test can compare the texts shown.
constexpr DWORD kBase = 0x40000;

// The version byte is the firmware in hundredths: 130 is 1.30, 100 is 1.00. A userwareBase of 0
// makes a module without userware.
devsim::ModuleConfig Firmware(uint8_t version, uint32_t userwareBase = kBase) {
    devsim::ModuleConfig m;
    m.ident = {0x15, version, 120, 0};
    m.userwareBase = userwareBase;
    return m;
}

class ProgramVariables : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
    // The texts shown, once the driver's message box is idle again.
    std::vector<std::string> Shown() {
        // Waits until a box was recorded and none is showing, for 5000 naps of 1 ms at most; if no
        // box comes, the list returned is empty.
        for (int i = 0; i < 5000 && (boxes_.Boxes().empty() || drvx::MessageShowing()); ++i) usleep(1000);
        std::vector<std::string> out;
        for (const auto& b : boxes_.Boxes()) out.push_back(b.text);
        return out;
    }
    tdx::MessageBoxRecorder boxes_;
    Harness h_{"CAN_0"};
};

TEST_F(ProgramVariables, FromFirmware124TheyBecomeMemoryPoints) {
    sim_.AddModule(3, Firmware(130));
    Restart(h_, "M3");
    struct Case {
        DWORD address;
        DWORD offset;
    } cases[] = {{1, 576}, {2, 584}, {3, 580}, {4, 592}, {5, 593}};
    // The offsets do not rise with the variable numbers (2 is at 584, 3 at 580): variable 3 must
    // end up at 0x40000 + 580 = 0x40244.
    for (const Case& c : cases) {
        // The first byte is the variable's number, so a read from a wrong offset shows. Variables
        // 4 and 5 overlap at offset 593, hence each case is read before the next one writes.
        const uint8_t value[2] = {uint8_t(c.address), 0x5A};
        sim_.WriteMemory(3, kBase + c.offset, value);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, c.address, DATATYPE_UCHAR, 2);
        dp->Receive = 1;
        Cycle(h_, {dp});
        EXPECT_EQ(dp->AddressMode, ADRESSMODE_C_VARIABLE) << c.address;
        EXPECT_EQ(dp->Address, kBase + c.offset) << c.address;
        EXPECT_EQ(dp->Receive, 0) << c.address;
        EXPECT_EQ(dp->DataBufferRead[0], c.address);
        EXPECT_EQ(dp->DataBufferRead[1], 0x5A);
    }
    // The keys are no fields of the structure: they stay protocol-2 variables.
    S_DATAPOINT* key = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 6, DATATYPE_UCHAR, 8);
    key->Send = 1;
    Cycle(h_, {key});
    EXPECT_EQ(key->AddressMode, ADRESSMODE_SCRIVORA_VARIABLE);
    EXPECT_EQ(key->Address, 6u);
}

TEST_F(ProgramVariables, AModuleBelowFirmware101IsAskedOnceMore) {
    sim_.AddModule(3, Firmware(100));
    sim_.EnableProgramRuntime(3);
    Restart(h_, "M3");
    S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_USHORT);
    dp->Receive = 1;
    // Recording starts after Restart, so the count below leaves out whatever the restart itself
    // exchanged.
    sim_.RecordFrames(true);
    Cycle(h_, {dp});
    int identifications = 0;
    for (const auto& f : sim_.Frames())
        if (!f.out && f.frame.len == 6 && f.frame.data[0] == 0 && f.frame.data[1] == 0xFF) ++identifications;
    EXPECT_EQ(identifications, 2); // asked once more, read until two answers agree
    // Still below 1.01: the variable stays one of protocol 2, which serves it.
    EXPECT_EQ(dp->AddressMode, ADRESSMODE_SCRIVORA_VARIABLE);
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Modul noch nicht betriebsbereit, wiederholen Sie die Anmeldung"});
}

TEST_F(ProgramVariables, AModuleWithoutUserwareIsForgotten) {
    // Firmware 1.30 would allow the conversion; only the missing base prevents it here.
    sim_.AddModule(3, Firmware(130, 0));
    Restart(h_, "M3");
    S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 2, DATATYPE_USHORT);
    dp->Receive = 1;
    Cycle(h_, {dp});
    EXPECT_EQ(dp->AddressMode, ADRESSMODE_SCRIVORA_VARIABLE);
    EXPECT_EQ(dp->Receive, 1);
    EXPECT_FALSE(L7_Drv_IsModulInformationCached(&drvx::Slot(0), "CAN_0", "M3"));
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    // rfind from position 0 matches at the start only, so the rest of the text may vary.
    EXPECT_EQ(shown[0].rfind("In dem angesprochenen Modul läuft keine Userware", 0), 0u) << shown[0];
}

// The attribute-file request of a module that is not there removes the
// destination the client named, when that is a regular file.
TEST_F(ProgramVariables, AMissingModuleDeletesOnlyARegularDestination) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(settings_.Dir()) / "att";
    // A directory with the same extension shows that the name alone does not decide the removal.
    fs::create_directories(dir / "folder.ATT");
    std::ofstream(dir / "old.ATT") << "stale";
    for (const char* name : {"old.ATT", "folder.ATT"}) {
        S_DATAPOINT* dp = h_.AddPoint("M9", ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_N_BYTES + 256);
        std::string path = (dir / name).string();
        // The destination travels in the read buffer with its NUL, so the path may have 255
        // characters at most.
        memcpy(dp->DataBufferRead, path.c_str(), path.size() + 1);
        dp->Receive = 1;
        // The transmit call alone must remove the file: no receive call follows, and the request
        // stays pending.
        ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        EXPECT_EQ(dp->Receive, 1);
    }
    EXPECT_FALSE(fs::exists(dir / "old.ATT"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.ATT"));
}

} // namespace
