/*
 * Runs the project check list against a small project on disk. Fill() takes the path of one source
 * file, finds the project around it, appends the sources and headers of the devices and ticks
 * those of the device the path belongs to. SaveChecks() writes the ticks to the settings file
 * named in Paths(), from where a second list gets them back on its own Fill(). SetUp() builds a
 * new folder for each test, so saved ticks cannot reach the next one.
 */
#include "selection/ui/projectlist.h"

#include "platform/msgbox.h"
#include "platform/profile.h"
#include "sel_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using sel::CProjektCheckListBox;
namespace fs = std::filesystem;

namespace {

// Projekte/Anlage.prj with devices 1 and 2, their sources in Anlage/DEV01 and Anlage/DEV02.
class ProjectListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // Process id and test name keep parallel runs apart; what an earlier process with the same
        // id left behind is cleared before the files are written.
        root = fs::temp_directory_path() / ("projectlist_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (const char* f : {"Anlage/DEV01/MAIN.C", "Anlage/DEV01/MAIN.H", "Anlage/DEV02/IO.C", "Anlage/DEV02/IO.H"}) {
            fs::create_directories((root / f).parent_path());
            std::ofstream(root / f) << "x";
        }
        // Only the .C files are named here, so the .H entries that the tests expect must come from
        // Fill() itself. The stream is a temporary and is closed, with its text on disk, at the
        // end of the statement.
        std::ofstream(root / "Anlage.prj") << "[MODUL_DEFINITION]\r\nDEV01|links\r\nMAIN.C\r\nDEV02|rechts\r\nIO.C\r\n"
                                              "[END]\r\n";
        owned = std::make_unique<CProjektCheckListBox>(nullptr, win::LBS_EXTENDEDSEL);
    }
    void TearDown() override { fs::remove_all(root); }

    QString P(const char* rel) const { return QString::fromStdString((root / rel).string()); }
    std::vector<std::pair<QString, int>> Entries() const {
        std::vector<std::pair<QString, int>> out;
        for (int i = 0; i < owned->GetCount(); ++i) out.emplace_back(owned->GetText(i), owned->GetCheck(i));
        return out;
    }

    fs::path root;
    // A widget needs the application object, so the list is created in SetUp() after TestApp() and
    // is not a plain member.
    std::unique_ptr<CProjektCheckListBox> owned;
    CProjektCheckListBox& list() { return *owned; }
};

TEST_F(ProjectListTest, FillFindsTheProjectAndTicksTheGivenDevice) {
    list().Fill(P("Anlage/DEV02/IO.C"));
    EXPECT_EQ(list().Paths().deviceNumber, 2);
    EXPECT_EQ(list().Paths().deviceFolderName, "DEV02");
    EXPECT_EQ(list().Paths().projectName, "Anlage");
    EXPECT_EQ(list().Paths().projectFile, (root / "Anlage.prj").string());
    EXPECT_EQ(list().Paths().settingsFile, (root / "Anlage/DEV02/IO.DV$").string());
    const std::vector<std::pair<QString, int>> want = {{P("Anlage/DEV01/MAIN.C"), 0},
                                                       {P("Anlage/DEV01/MAIN.H"), 0},
                                                       {P("Anlage/DEV02/IO.C"), 1},
                                                       {P("Anlage/DEV02/IO.H"), 1}};
    EXPECT_EQ(Entries(), want);
    Screenshot(&list(), "projectlist");

    // Filling twice appends the files again.
    list().Fill(P("Anlage/DEV02/IO.C"));
    EXPECT_EQ(list().GetCount(), 8);
}

TEST_F(ProjectListTest, MissingFilesLeaveOrEmptyTheList) {
    list().AddChecked({"keep"});
    fs::remove(root / "Anlage.prj");
    list().Fill(P("Anlage/DEV02/IO.C")); // no project file: the list stays
    EXPECT_EQ(list().GetCount(), 1);

    list().m_strFallback = P("Anlage/DEV01/MAIN.C"); // the fallback of a missing path
    std::ofstream(root / "Anlage.prj") << "[MODUL_DEFINITION]\r\nDEV01|links\r\nMAIN.C\r\n[END]\r\n";
    list().Fill(P("Anlage/DEV09/GONE.C"));
    // "keep" plus MAIN.C and MAIN.H: Fill() appends, and the rewritten project file has only
    // DEV01.
    EXPECT_EQ(list().GetCount(), 3);
    EXPECT_EQ(list().Paths().deviceNumber, 1);

    // Unlike a missing project file, which leaves the entries alone, a path that fails together
    // with its fallback clears them.
    list().m_strFallback = P("gone/x.c"); // neither exists: empty
    list().Fill(P("Anlage/DEV09/GONE.C"));
    EXPECT_EQ(list().GetCount(), 0);
}

TEST_F(ProjectListTest, SavedTicksComeBackAndUnstorableNamesAreReported) {
    list().Fill(P("Anlage/DEV02/IO.C"));
    // Fill() gives 0, 0, 1, 1. These two changes make it 1, 0, 0, 1, which a second list can only
    // show if it read the saved ticks and did not just tick DEV02 again.
    list().SetCheck(0, 1);
    list().SetCheck(2, 0);
    tdx::MessageBoxRecorder boxes;
    list().SaveChecks();
    EXPECT_TRUE(boxes.Boxes().empty());

    CProjektCheckListBox again;
    again.Fill(P("Anlage/DEV02/IO.C"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(again.GetCheck(i), list().GetCheck(i)) << i;

    // A name that cannot be a key of the settings file is reported, not stored.
    again.AddChecked({"a=b.c", "[x.c"});
    again.SaveChecks();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // Both names share one message, one per line. The four keys counted below are the project's
    // own files, so the refused names left nothing behind and did not stop the others from being
    // stored.
    EXPECT_NE(boxes.Boxes()[0].text.find("a=b.c\n[x.c"), std::string::npos);
    const tdx::ProfileFile settings(list().Paths().settingsFile);
    EXPECT_EQ(settings.Keys(sel::kProjectChecksSection).size(), 4u);
}

TEST_F(ProjectListTest, RemoveSelectedAndCheckedItems) {
    list().AddChecked({"e0", "e1", "e2", "e3"});
    list().SetCheck(2, 0);
    QStringList checked;
    list().GetCheckedItems(checked);
    EXPECT_EQ(checked, QStringList({"e0", "e1", "e3"}));

    list().RemoveSelected(); // nothing selected: nothing happens
    EXPECT_EQ(list().GetCount(), 4);
    list().SetSel(1);
    list().SetSel(3);
    // Once entry 1 is gone, the old entry 3 sits at index 2, so removal must allow for the shift.
    // The unticked e2 also shows that a tick stays with its entry when the index changes.
    list().RemoveSelected();
    EXPECT_EQ(Entries(), (std::vector<std::pair<QString, int>>{{"e0", 1}, {"e2", 0}}));
}

TEST_F(ProjectListTest, SpaceAndClickOnTheBoxToggleTheTick) {
    list().AddChecked({"e0", "e1"});
    list().resize(200, 100);
    ASSERT_TRUE(ShowActive(&list()));
    list().setFocus();
    list().SetCurSel(1);
    // AddChecked() ticked both entries, so the key must clear the current one and leave entry 0 as
    // it was.
    QTest::keyClick(&list(), Qt::Key_Space);
    EXPECT_EQ(list().GetCheck(1), 0);
    EXPECT_EQ(list().GetCheck(0), 1);

    // A click on the check box of entry 0.
    const QRect r = list().visualItemRect(list().item(0));
    // Half a row height in from the left edge lands on the box, which sits at the start of the row
    // and is about as wide as the row is high.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(r.left() + r.height() / 2, r.center().y()));
    EXPECT_EQ(list().GetCheck(0), 0);
}

} // namespace
