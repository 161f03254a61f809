/*
 * Checks the rack model against real INI files in a temporary folder: types read from
 * hardware.set, the module table read from device.cfg, the view rules, edits, saving and the
 * bitmap search. RackProject writes both files before it loads the types and then the modules, so
 * its tests start from a known table with modules at 0, 5 and 6. The last test starts from an
 * empty folder instead and adds files one by one to see which key each answer depends on.
 */
#include "selection/rackmodel.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

using namespace sel;

namespace {

// A project with a base module and two module types: 8 DI, 4 DI + 2 AO.
struct RackProject {
    TempFolder dir;
    RackFiles files;
    RackModel rack;
    RackProject() {
        // The sections are spelled in capitals while the entries say "di8  " and "Mix4", so
        // finding DI=8 and AO=2 depends on trimming the blanks and ignoring case.
        dir.Write("P/hardware/hardware.set",
                  "[Module Types]\r\n0=BASIS\r\n; comment\r\nkein Gleichheitszeichen\r\n"
                  "1=di8  \r\n2=Mix4\r\n3=../böse\r\n"
                  "[BASIS]\r\nMaster=1\r\nTName=Basis\r\n"
                  "[DI8]\r\nTName=Digital 8\r\nDI=8\r\nAI=99999\r\n"
                  "[MIX4]\r\nDI=4\r\nAO=2\r\nDO=-3\r\n");
        // Positions 1 to 4 are not listed and therefore read as empty strings.
        dir.Write("P/device.cfg", "[Modules]\r\n0=basis\r\n5=DI8\r\n6=MIX4\r\n");
        files.project = dir.Path("P");
        rack.LoadTypes(files);
        rack.ReadModules(files);
    }
};

// The result is used as an index into ModuleType::channels after a cast to size_t, so the text has
// to name an existing kind.
int Kind(const char* text) { return ChannelKindIndex(text); }

} // namespace

TEST(RackModel, TypesFromHardwareSet) {
    RackProject p;
    ASSERT_EQ(p.rack.Types().size(), 4u);
    const ModuleType* base = p.rack.FindType("BASIS");
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->master);
    EXPECT_EQ(base->number, 1);
    EXPECT_EQ(base->displayName, "Basis");
    const ModuleType* di8 = p.rack.FindType("DI8");
    ASSERT_TRUE(di8);
    // BASIS takes 1 and the line without "=" takes 2; the comment line takes no number, which
    // leaves 3 for DI8.
    EXPECT_EQ(di8->number, 3); // the line without "=" counts
    EXPECT_EQ(di8->channels[size_t(Kind("Digital Input"))], 8);
    EXPECT_EQ(di8->channels[size_t(Kind("Analog Input"))], 32767); // bounded to the up-down range
    const ModuleType* mix = p.rack.FindType("MIX4");
    // [MIX4] has no TName, so the display name falls back to "Nr.".
    EXPECT_EQ(mix->displayName, "Nr.");
    // DO=-3 lies below the range and becomes 0, the counterpart of the upper bound above.
    EXPECT_EQ(mix->channels[size_t(Kind("Digital Output"))], 0);
    // device.cfg says "basis"; the table holds the name in capitals.
    EXPECT_EQ(p.rack.Modules()[0], "BASIS");
    EXPECT_EQ(p.rack.Modules()[5], "DI8");
    EXPECT_EQ(p.rack.Modules()[1], "");
}

TEST(RackModel, ViewRulesForPositionAndChannel) {
    RackProject p;
    const int di = Kind("Digital Input");
    // A channel beyond the module's count becomes its last one, so 6 of 4 channels gives 3, and a
    // negative channel becomes 0. No type has a frequency input, so that case keeps position 5
    // with count 0 and a disabled edit.
    struct Case {
        int position, channel, kind;
        int wantPosition, wantChannel, wantCount;
        bool enabled;
    } cases[] = {
        {5, 3, di, 5, 3, 8, true},  {5, 6, di, 5, 6, 8, true},
        {6, 6, di, 6, 3, 4, true},  // 8-channel channel 6 on a 4-channel module
        {70, 0, di, 5, 0, 8, true}, // 63 is empty: the first module with channels
        {-5, 0, di, 5, 0, 8, true}, // 0 (the base) has no DI
        {5, -2, di, 5, 0, 8, true}, {5, 0, Kind("Frequency Input"), 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        const RackModel::View v = p.rack.UpdateView(c.position, c.channel, c.kind, true);
        EXPECT_EQ(v.position, c.wantPosition) << c.position;
        EXPECT_EQ(v.channel, c.wantChannel) << c.position;
        EXPECT_EQ(v.count, c.wantCount) << c.position;
        EXPECT_EQ(v.channelEnabled, c.enabled) << c.position;
    }
    EXPECT_EQ(p.rack.UpdateView(5, 0, di, true).label, "Digital 8:");
    // With false as the last argument the position is only bounded to 0..63, even if the module
    // there is missing or has no channel of the kind.
    EXPECT_EQ(p.rack.UpdateView(70, 0, di, false).position, 63);
    EXPECT_EQ(p.rack.UpdateView(-5, 0, di, false).position, 0);
    // One channel: channel 0, edit disabled.
    p.rack.Modules()[7] = "MIX4";
    // Without the modules at 5 and 6, position 7 is the only one left with analog outputs.
    p.rack.Modules()[5].clear();
    p.rack.Modules()[6].clear();
    const RackModel::View one = p.rack.UpdateView(7, 1, Kind("Analog Output"), true);
    EXPECT_EQ(one.count, 2);
    p.dir.Write("P/hardware/hardware.set", "[Module Types]\r\n1=ONE\r\n[ONE]\r\nAO=1\r\n");
    // Loading types again does not read device.cfg, so position 7 is given the new type by hand in
    // the next step.
    p.rack.LoadTypes(p.files);
    p.rack.Modules()[7] = "ONE";
    // Channel 5 of a one-channel module becomes 0, and with nothing to choose the edit is
    // disabled.
    const RackModel::View single = p.rack.UpdateView(7, 5, Kind("Analog Output"), true);
    EXPECT_EQ(single.count, 1);
    EXPECT_EQ(single.channel, 0);
    EXPECT_FALSE(single.channelEnabled);
}

TEST(RackModel, SetAndRemoveFollowTheMasterFlag) {
    RackProject p;
    // A copy of the whole table, so the comparison after the five refused calls also finds a
    // change at a position none of them named.
    const RackModel::Table before = p.rack.Modules();
    p.rack.SetModule(4, "BASIS"); // a base module off position 0
    p.rack.SetModule(0, "DI8");   // an extension on position 0
    p.rack.SetModule(4, "UNKNOWN");
    p.rack.SetModule(64, "DI8");
    p.rack.SetModule(-1, "DI8");
    EXPECT_EQ(p.rack.Modules(), before);
    p.rack.SetModule(4, "DI8");
    EXPECT_EQ(p.rack.Modules()[4], "DI8");
    EXPECT_TRUE(p.rack.RemoveModule(5));
    EXPECT_EQ(p.rack.Modules()[5], "");
    EXPECT_FALSE(p.rack.RemoveModule(64));
}

TEST(RackModel, SavingWritesExactlyTheUsedPositions) {
    RackProject p;
    // Modules() gives write access to the table itself, past the checks of SetModule.
    p.rack.Modules().fill("");
    p.rack.Modules()[0] = "BASIS";
    p.rack.Modules()[2] = "DI8";
    p.rack.Modules()[7] = "MIX4";
    ASSERT_TRUE(p.rack.WriteModules(p.files));
    // The exact text shows that the former keys 5 and 6 are gone, that empty positions get no key
    // and that keys follow the position.
    EXPECT_EQ(p.dir.Read("P/device.cfg"), "[Modules]\r\n0=BASIS\r\n2=DI8\r\n7=MIX4\r\n");
    // This folder was never created, so the write has to report failure.
    RackFiles missing{p.dir.Path("nowhere/P")};
    EXPECT_FALSE(p.rack.WriteModules(missing));
}

TEST(RackModel, BitmapsAreLookedForInTheProjectThenTheEngineeringTree) {
    RackProject p;
    const std::string eng = p.dir.Path("Karvexo");
    // Cuts the temporary folder and the slash after it, which leaves paths that are the same on
    // each run.
    auto names = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const std::string& s : paths) out.push_back(s.substr(p.dir.Path().size() + 1));
        return out;
    };
    EXPECT_EQ(names(BaseBitmapCandidates(p.files, eng, "wrex_qz1")),
              (std::vector<std::string>{"P/hardware/Base.bmp", "Karvexo/Default/Hardware/wrex_qz1/Base.bmp"}));
    // The numbered picture comes before the plain one, and for each name the project comes before
    // the engineering tree. No bitmap exists here: the lists are candidates, not files found.
    EXPECT_EQ(names(PictureCandidates(p.files, eng, "wrex_qz1", "DI8", 1)),
              (std::vector<std::string>{"P/hardware/DI8_1.bmp", "Karvexo/Default/Hardware/wrex_qz1/DI8_1.bmp",
                                        "P/hardware/DI8.bmp", "Karvexo/Default/Hardware/wrex_qz1/DI8.bmp"}));
    // A code or device type with a path in it names no file at all.
    for (const char* code : {"../BÖSE", "A/B", "A\\B", "..", "."}) {
        EXPECT_TRUE(TypeBitmapCandidates(p.files, eng, "wrex_qz1", code).empty()) << code;
        EXPECT_TRUE(PictureCandidates(p.files, eng, "wrex_qz1", code, 0).empty()) << code;
    }
    // A device type with a path in it drops only the engineering entry, because the project path
    // does not contain the device type.
    EXPECT_EQ(names(TypeBitmapCandidates(p.files, eng, "../x", "DI8")),
              (std::vector<std::string>{"P/hardware/DI8.bmp"}));
}

TEST(RackModel, DeviceCommandsNeedKeyZeroOfTheModuleTypes) {
    TempFolder dir;
    RackFiles files{dir.Path("P")};
    EXPECT_FALSE(HasDeviceCommands(files));
    dir.Write("P/hardware/hardware.set", "[Module Types]\r\n1=DI8\r\n");
    EXPECT_FALSE(HasDeviceCommands(files));
    dir.Write("P/hardware/hardware.set", "[Module Types]\r\n0=BASIS\r\n");
    EXPECT_TRUE(HasDeviceCommands(files));
    EXPECT_FALSE(HasDeviceCommands(RackFiles{}));
    dir.Write("P/device.set",
              "[Connection]\r\nNetwork=NONE\r\nSlot=TEST_0\r\nNetworkPara=x\r\n[Config]\r\nType=qz\r\n");
    const Connection c = ReadConnection(files);
    EXPECT_EQ(c.driver, "NONE");
    EXPECT_EQ(c.slot, "TEST_0");
    EXPECT_EQ(c.para, "x");
    EXPECT_EQ(DeviceType(files), "qz");
    // Folder Q has no device.set, so the type falls back to the default name.
    EXPECT_EQ(DeviceType(RackFiles{dir.Path("Q")}), "wrex_qz1");
}
