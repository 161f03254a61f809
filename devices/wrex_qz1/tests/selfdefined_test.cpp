/*
 * Checks how datpkt.set files are found and read, and how a project's own data points are compared
 * with the global ones. An entry's block and offset become a byte range, block * 1024 + offset *
 * 4, as long as its type and array count make it; a global and a project entry that share a byte
 * go into the overlap report. DevLib_CheckSelfDefinedDataPoints shows that report in a message
 * box, while OverlapReport returns it as text.
 */
#include "devcommon/selfdefined.h"
#include "test_env.h"

#include <platform/msgbox.h>

#include <gtest/gtest.h>

using namespace devcommon;

TEST(SelfDefined, ProjectOverlapsGlobalFromParentFolder) {
    wrextest::ProgEnv env;
    // The project's own file has an empty global section: the parent's is used.
    EXPECT_EQ(DevLib_FindGlobalDataPointFile(env.Project()), env.Path("Projekte/Demo/datpkt.set"));
    tdx::MessageBoxRecorder boxes;
    // False means an overlap was found. Sollwerte covers four Longs, 121856 to 121871, and
    // Temperatur starts at 121856 + 3 * 4 = 121868, inside that range.
    EXPECT_FALSE(DevLib_CheckSelfDefinedDataPoints(env.Project()));
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Wrex_QZ1");
    EXPECT_EQ(shown[0].type, uint32_t(tdx::MB_ICONWARNING | tdx::MB_TOPMOST));
    const std::string report = "Sollwerte|Long|119|0|0|4\n\t Temperatur|Short|119|3|0\n";
    EXPECT_NE(shown[0].text.find("Merker dürfen im Bereich 81-126 liegen"), std::string::npos);
    EXPECT_TRUE(shown[0].text.ends_with("erkannt:\n\n" + report)) << shown[0].text;
}

TEST(SelfDefined, EmptyProjectUsesTheInstallFolder) {
    wrextest::ProgEnv env;
    EXPECT_EQ(DevLib_FindGlobalDataPointFile(""), env.Path("device/datpkt.set"));
    EXPECT_EQ(OverlapReport(""), "Install Global|Long|119|0|0|1\n\t Install Temp|Short|119|0|0\n");
}

TEST(SelfDefined, RangesTypesAndLimits) {
    wrextest::ProgEnv env;
    std::string dir = env.Root().string() + "/p";
    // Writes both sections into one file. With global entries of its own, the folder does not fall
    // back to the file of its parent.
    auto write = [&](const std::string& globals, const std::string& selfs) {
        wrextest::ProgEnv::WriteFile(dir + "/datpkt.set", "[Selbstdefinierte Datenpunkte]\r\n" + selfs +
                                                              "[Globale Selbstdefinierte Datenpunkte]\r\n" + globals);
    };
    // Ends at 121855: below block 119, never checked.
    write("ADR.0=A|Long|118|255|0|1\r\n", "ADR.0=S|Byte|118|255|0\r\n");
    // Both entries start at 118 * 1024 + 255 * 4 = 121852 and do share a byte, but the range
    // checked begins at 119 * 1024 = 121856.
    EXPECT_EQ(OverlapReport(dir), "");
    // Types without a size take no part.
    write("ADR.0=V|VText|119|0|0|4\r\nADR.1=U|ULong|119|0|0|4\r\n", "ADR.0=S|Long|119|0|0\r\n");
    EXPECT_EQ(OverlapReport(dir), "");
    write("ADR.0=G|Long|119|0|0|1\r\n", "ADR.0=U|UShort|119|0|0\r\n");
    EXPECT_EQ(OverlapReport(dir), "");
    // Adjacent ranges do not overlap; the first shared byte does.
    write("ADR.0=G|Long|119|1|0|1\r\n", "ADR.0=S|Long|119|0|0\r\nADR.1=T|Long|119|2|0\r\n");
    // G takes 121860 to 121863; S ends at 121859 and T begins at 121864, so they touch G on both
    // sides without sharing a byte.
    EXPECT_EQ(OverlapReport(dir), "");
    write("ADR.0=G|Text|119|1|0|1\r\n", "ADR.0=S|Byte|119|5|0\r\n"); // 121860..121879
    // S lies at 121856 + 5 * 4 = 121876, within the 20 bytes of the Text entry.
    EXPECT_EQ(OverlapReport(dir), "G|Text|119|1|0|1\n\t S|Byte|119|5|0\n");
    // A gap in the keys ends the list.
    write("ADR.0=G|Long|119|0|0|4\r\n", "ADR.0=S|Byte|120|0|0\r\nADR.2=T|Byte|119|0|0\r\n");
    // T would overlap G, but ADR.1 is missing, so reading stops before ADR.2. S is read and lies
    // in block 120, clear of G.
    EXPECT_EQ(OverlapReport(dir), "");
    // Twenty overlaps of one entry: its line, 19 lines and "...".
    std::string selfs;
    for (int i = 0; i < 20; ++i) selfs += "ADR." + std::to_string(i) + "=S" + std::to_string(i) + "|Byte|119|0|0\r\n";
    write("ADR.0=G|Long|119|0|0|1\r\n", selfs);
    std::string report = OverlapReport(dir);
    std::string want = "G|Long|119|0|0|1\n";
    for (int i = 0; i < 19; ++i) want += "\t S" + std::to_string(i) + "|Byte|119|0|0\n";
    EXPECT_EQ(report, want + "...");
}

TEST(SelfDefined, EntryFields) {
    wrextest::ProgEnv env;
    auto e = ReadDatPktSection(env.Path("Projekte/Demo/datpkt.set"), kSectionGlobal);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].Type, "Long");
    EXPECT_EQ(e[0].Block, 119);
    EXPECT_EQ(e[0].ArrayCount, 4);
    auto s = ReadDatPktSection(env.Path("Projekte/Demo/DEV01/datpkt.set"), kSectionSelfDefined);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].Line, "Zähler|Long|120|0|0");
    EXPECT_EQ(s[2].BitOrLength, 5);
    // A file that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ReadDatPktSection(env.Path("nothing/datpkt.set"), kSectionSelfDefined).empty());
}
