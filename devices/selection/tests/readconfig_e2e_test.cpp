// The module configuration dialog with real processes: the dialog in this
// process through libtellmar.so, the server tellmar of a test install tree
// with the test driver NONE, which serves the terminal's rack model.
#include "selection/ui/readconfigdlg.h"

#include "devsim/terminal_rack.h"
#include "none_road.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using devsim::TerminalRack;
// Prepares the device folder for a dialog run against the server and reads back what the run left
// in device.cfg.
class ReadConfigRoad : public NoneRoad {
protected:
    void SetUp() override {
        NoneRoad::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
        // here before the device folder is used.
        if (HasFatalFailure()) return;
        fs::create_directories(Device() / "hardware");
        // The keys are the type numbers the rack reports: a module of type 3 is written to
        // device.cfg as "DIO 16/16".
        std::ofstream(Device() / "hardware" / "hardware.set")
            << "[Module Types]\r\n0=Terminal QZ1\r\n3=DIO 16/16\r\n7=AIO 4\r\n";
        // The old value "alt" at 0 and 5 shows afterwards whether an entry was replaced, removed
        // or left alone.
        std::ofstream(Device() / "device.cfg") << "[Connection]\r\nNetwork=NONE\r\n[Modules]\r\n0=alt\r\n5=alt\r\n";
    }

    // Returns only when the dialog has ended. Reading needs no wanted names, so the table defaults
    // to 64 empty ones.
    int RunDialog(bool save, const std::array<std::string, 64>& wanted = {}) {
        sel::CReadConfigDialog dlg;
        dlg.m_params.driver = "NONE";
        dlg.m_params.slot = "NONE_1";
        dlg.m_params.node = "1";
        dlg.m_params.deviceFolder = Device().string();
        dlg.m_params.saveMode = save;
        dlg.m_params.wanted = wanted;
        dlg.SetPeriod(20);
        return dlg.DoModal();
    }

    std::string Cfg(const char* key) const {
        return tdx::ProfileFile((Device() / "device.cfg").string()).Read("Modules", key).value_or("<none>");
    }
    tdx::MessageBoxRecorder boxes_;
};

TEST_F(ReadConfigRoad, ReadingWritesTheRackIntoDeviceCfg) {
    TerminalRack rack;
    rack.SetModule(1, 3, 0x11);
    rack.SetModule(2, 7, 0x22);
    rack.SetLate(2, 4); // answers only at the fourth read
    StartServer(rack);

    EXPECT_EQ(RunDialog(false), win::IDOK) << server_->Err();
    EXPECT_TRUE(boxes_.Boxes().empty());
    // The test sets no module at position 0; its type number 0 is named from hardware.set like the
    // others.
    EXPECT_EQ(Cfg("0"), "Terminal QZ1");
    EXPECT_EQ(Cfg("1"), "DIO 16/16");
    EXPECT_EQ(Cfg("2"), "AIO 4");
    // Key 5 was in the old file but the rack has nothing there, so the reading has to remove it.
    EXPECT_EQ(Cfg("5"), "<none>");
}

TEST_F(ReadConfigRoad, SavingWritesTheEepromImageAndTriggersTheStore) {
    TerminalRack rack;
    rack.SetModule(1, 3, 0xA1B2C3D4);
    rack.SetModule(2, 7, 0x00000042);
    StartServer(rack);

    std::array<std::string, 64> wanted;
    // Lower case on purpose: the comparison with "DIO 16/16" must still count as equal.
    wanted[1] = "dio 16/16";
    wanted[2] = "AIO 4";
    EXPECT_EQ(RunDialog(true, wanted), win::IDOK) << server_->Err();
    EXPECT_TRUE(boxes_.Boxes().empty()); // the same configuration: no question

    const TerminalRack after = FinalRack();
    EXPECT_EQ(after.EeType(1), 3);
    EXPECT_EQ(after.EeType(2), 7);
    // An empty position is stored as type 0.
    EXPECT_EQ(after.EeType(3), 0);
    // An identifier with its top bit set shows that all 32 bits arrive unsigned.
    EXPECT_EQ(after.EeOui(1), 0xA1B2C3D4u);
    EXPECT_EQ(after.EeOui(2), 0x42u);
    EXPECT_EQ(after.StoreTrigger(), 1);
}

TEST_F(ReadConfigRoad, RefusedWritesEndTheSavingWithCancel) {
    TerminalRack rack;
    rack.SetModule(1, 3, 0x11);
    rack.SetRefuseWrites(true);
    StartServer(rack);

    std::array<std::string, 64> wanted;
    wanted[1] = "DIO 16/16";
    EXPECT_EQ(RunDialog(true, wanted), win::IDCANCEL); // the write states report failure
    EXPECT_TRUE(boxes_.Boxes().empty());
    const TerminalRack after = FinalRack();
    EXPECT_EQ(after.EeType(1), 0);
    // Without successful writes the store must not be triggered.
    EXPECT_EQ(after.StoreTrigger(), 0);
}

TEST_F(ReadConfigRoad, SilentTerminalEndsWithTheMessageAndLeavesDeviceCfg) {
    TerminalRack rack;
    for (int p = 0; p < TerminalRack::kPositions; ++p) rack.SetSilent(p);
    StartServer(rack);
    // Taken before the run, so the last check compares the whole file and not just single keys.
    const std::string before = tellmar::testing::ReadFile(Device() / "device.cfg");

    EXPECT_EQ(RunDialog(false), win::IDCANCEL);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "Konfiguration konnte nicht vollständig eingelesen werden!");
    EXPECT_EQ(boxes_.Boxes()[0].caption, "Wrex_QZ1");
    EXPECT_EQ(tellmar::testing::ReadFile(Device() / "device.cfg"), before);
}

} // namespace
