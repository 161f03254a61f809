// The graphical input/output page with real processes: the page in this
// process on a host sheet, its module configuration dialog and the picked
// point through libtellmar.so, and the server tellmar of a test install tree
// with the test driver NONE, which serves the terminal's rack model.
#include "selection/ui/hardwarepage.h"

#include "classlib/ui/commctrls.h"
#include "client_points.h"
#include "devcommon/datapointlist.h"
#include "devsim/terminal_rack.h"
#include "drag_script.h"
#include "none_road.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "sel_test_util.h"
#include "selection/ui/hostsheet.h"
#include "tellmar/device_api.h"
#include "tellmar/tellmar.h"
#include "test_support.h"

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using devsim::TerminalRack;
using sel::CPageEinAusGrafik;
using sel::CPageHardware;

// Lies in the source tree and is copied for each test, so that tests can change device.cfg and
// hardware.set freely.
const fs::path kFixture = fs::path(TANDRIX_SOURCE_DIR) / "devices/selection/tests/fixtures/rack";

// A test fills a TerminalRack, starts the server with it and only then opens the page or the
// library's sheet. This fixture adds the project folder, the scripted drags and the page to what
// the base sets up.
class HardwarePageRoad : public NoneRoad {
protected:
    void SetUp() override {
        NoneRoad::SetUp();
        // A failed ASSERT in the base leaves only the base's SetUp, so this has to be asked before
        // its paths are used.
        if (HasFatalFailure()) return;
        // fs::copy creates the target folder itself but not the folders above it.
        fs::create_directories(Device().parent_path());
        fs::copy(kFixture, Device(), fs::copy_options::recursive);
        // The keys of [Module Types] are the terminal's type numbers.
        std::ofstream(Device() / "Hardware" / "hardware.set")
            << "[Module Types]\r\n0=CPU\r\n3=DI8\r\n7=DIO4\r\n[CPU]\r\nMaster=1\r\n[DI8]\r\nTName=Digital 8\r\nDI=8\r\n"
               "[DIO4]\r\nTName=Digital 4\r\nDI=4\r\n";
        // A real drag would wait for the user's pointer; the runner plays script_.path instead. It
        // holds `this`, so TearDown has to clear it.
        wrex::SetDragRunner([this](QDrag* d, Qt::DropActions a) { return script_.Run(d, a); });
    }
    void TearDown() override {
        // The runners are set globally and would outlast this object. The windows go next, before
        // the base takes down what they work with.
        wrex::SetDragRunner({});
        win::WinMenuButton::SetMenuRunner({});
        sheet_.reset();
        page_.reset();
        NoneRoad::TearDown();
    }

    std::string Cfg() const { return tellmar::testing::ReadFile(Device() / "device.cfg"); }

    // The page on its sheet; the node "1" as the sheet keeps it.
    void OpenPage(const char* kind = "Digital Input", int position = 5, int channel = 3) {
        // Meant for one call per test: a second one would delete the page while the earlier sheet
        // still refers to it.
        page_ = std::make_unique<CPageEinAusGrafik>();
        page_->m_nConfigPeriodMs = 20;
        page_->SetPreset(kind, position, channel);
        sheet_ = std::make_unique<sel::HostSheet>();
        sheet_->projectFolder = Device().string();
        sheet_->callerText = "1";
        sheet_->AddPage(page_.get());
        ASSERT_TRUE(sheet_->Create());
        ASSERT_TRUE(ShowActive(sheet_.get()));
        page_->OnSetActive();
    }
    void ChooseFromMenu(int id) {
        // Stands in for the popup menu: the click asks the runner which action was chosen, and
        // null means none. `id` is captured by value because the runner stays set after this
        // method returns.
        win::WinMenuButton::SetMenuRunner([id](QMenu& menu, const QPoint&) -> QAction* {
            for (QAction* a : menu.actions())
                if (a->data().toInt() == id) return a;
            return nullptr;
        });
        QTest::mouseClick(page_->MenuButton(), Qt::LeftButton);
    }
    // In viewport coordinates. The position has to be in view already, as nothing scrolls here.
    QPoint TreePoint(int position) const {
        return page_->Tree()->visualItemRect(page_->Tree()->PositionItem(position)).center();
    }

    tdx::MessageBoxRecorder boxes_;
    dragtest::ScriptedDrag script_;
    // The sheet goes before its page.
    std::unique_ptr<CPageEinAusGrafik> page_;
    std::unique_ptr<sel::HostSheet> sheet_;
};

TEST_F(HardwarePageRoad, ReadingFillsDeviceCfgAndTheRack) {
    TerminalRack rack;
    // The second argument is a type number from [Module Types]: 3 is DI8 and 7 is DIO4.
    rack.SetModule(1, 3, 0x11);
    rack.SetModule(2, 7, 0x22);
    StartServer(rack);
    OpenPage();
    EXPECT_EQ(page_->Tree()->PositionItem(5)->text(0), " 5: DI8");

    ChooseFromMenu(CPageHardware::IDM_READ);
    // Boxes()[0] is evaluated only if the check fails, and then there is at least one box.
    EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Boxes()[0].text << server_->Err();
    const tdx::ProfileFile cfg((Device() / "device.cfg").string());
    EXPECT_EQ(cfg.Read("Modules", "1").value_or(""), "DI8") << Cfg();
    EXPECT_EQ(cfg.Read("Modules", "2").value_or(""), "DIO4") << Cfg();
    // The rack was given no module at 5, so the old entry has to go: reading replaces the list
    // instead of adding to it.
    EXPECT_FALSE(cfg.Read("Modules", "5")) << Cfg();
    // The rack shows what was read; the DI8 module at 5 is gone, so the first
    // position with inputs is chosen.
    EXPECT_EQ(page_->Tree()->PositionItem(1)->text(0), " 1: DI8");
    EXPECT_EQ(page_->Tree()->PositionItem(5)->text(0), " 5: ");
    EXPECT_EQ(page_->Tree()->currentItem(), page_->Tree()->PositionItem(1));
}

TEST_F(HardwarePageRoad, StoringAfterADragPutsTheTypesIntoTheEeprom) {
    TerminalRack rack;
    rack.SetModule(1, 3, 0xA1B2C3D4);
    rack.SetModule(2, 7, 0x42);
    StartServer(rack);
    // Replaces the fixture's configuration before the page loads it. Position 2 is left empty, so
    // the DIO4 stored later can only come from the drag.
    std::ofstream(Device() / "device.cfg") << "[Modules]\r\n0=CPU\r\n1=DI8\r\n";
    OpenPage();

    ChooseFromMenu(CPageHardware::IDM_EDIT);
    // Set before the drag begins, because the runner plays the path from inside PressAndDrag.
    script_.path = {{page_->Tree()->viewport(), TreePoint(2)}};
    const auto found = page_->TypeList()->findItems("DIO4", Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty());
    dragtest::PressAndDrag(page_->TypeList(), page_->TypeList()->visualItemRect(found.front()).center());
    QTest::mouseClick(qobject_cast<QPushButton*>(page_->GetDlgItem(CPageHardware::IDC_SAVE)), Qt::LeftButton);
    // A failed save would keep the page in edit mode, so this shows that the new rack was written.
    ASSERT_FALSE(page_->IsEditingRack());

    ChooseFromMenu(CPageHardware::IDM_STORE);
    EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Boxes()[0].text;
    const TerminalRack after = FinalRack();
    // The names are turned back into type numbers: DI8 at 1 gives 3, the dragged DIO4 at 2 gives
    // 7, and the empty position 3 gives 0.
    EXPECT_EQ(after.EeType(1), 3);
    EXPECT_EQ(after.EeType(2), 7);
    EXPECT_EQ(after.EeType(3), 0);
    EXPECT_EQ(after.StoreTrigger(), 1);
}

TEST_F(HardwarePageRoad, PickedInputIsReadThroughTheServer) {
    TerminalRack rack;
    // Each position has a word of 4 bytes, so position 5 is at 0x820000 + 20 = 0x820014, and input
    // 3 is bit 3 with the value 8.
    rack.SetIo(0x820000 + 4 * 5, 1u << 3); // input 3 of position 5 is on
    StartServer(rack);
    OpenPage("Digital Input", 5, 3);
    QTest::mouseClick(sheet_->GetButton(win::IDOK), Qt::LeftButton);
    char address[64] = "";
    int value = 0;
    ASSERT_TRUE(sheet_->ResultList().PopFront(address, sizeof address, &value));
    ASSERT_STREQ(address, "9|Digital Input|05.03");

    Tellmar_Init();
    ASSERT_TRUE(Tellmar_SetDriverParameter("NONE", "NONE_1", ""));
    const DATABUFFER4 zero{};
    // The address goes in just as the sheet returned it, which shows that the server understands
    // what the page produces.
    const uint32_t handle = Tellmar_RegisterDataPoint("NONE", "NONE_1", "wrex_QZ1", "1", "", address, 1, zero, zero,
                                                      zero, zero, DATATYPE_BIT, 1);
    ASSERT_NE(handle, 0u) << Tellmar_GetLastError();
    Tellmar_ActivateDataPoint(handle, 1);
    // The value comes from another process, so it is waited for and not read at once.
    EXPECT_TRUE(tellmar::testing::WaitForPoint(handle, 1)) << Tellmar_GetLastError() << server_->Err();
    Tellmar_ClearDataPoint(handle);
}

// The whole road: the client library opens the library's single-select sheet
// (the outside dialog library is on the search path, so the graphical page
// stands in for the plain input/output page) on a '9' preset; the user
// clicks another module of the rack and confirms; the point is registered
// and read through the server.
TEST_F(HardwarePageRoad, PointPickedInTheLibrarySheetIsReadThroughTheServer) {
    TerminalRack rack;
    // Position 6 is at 0x820000 + 24 = 0x820018, and input 2 is bit 2 with the value 4.
    rack.SetIo(0x820000 + 4 * 6, 1u << 2); // input 2 of position 6 is on
    StartServer(rack);
    const fs::path kov = rt_.Dir() / "kov";
    fs::create_directories(kov);
    // An empty file is enough, as it only has to be found on the path.
    std::ofstream(kov / "libkovddlg.so") << "";
    // Copied into a string, because setenv may make the pointer from getenv invalid.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (kov.string() + ":" + oldPath).c_str(), 1);

    // Tellmar_SelectDataPoint does not return until its modal sheet closes, so the user's steps
    // are queued beforehand and run in the sheet's event loop.
    QTimer::singleShot(0, [] {
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        QTreeWidget* tree = nullptr;
        // Looks the tree up by its object name, "id" and the control number, and takes the one
        // that is shown on the open page.
        for (auto* t : sheet->findChildren<QTreeWidget*>(QStringLiteral("id%1").arg(CPageHardware::IDC_TREE)))
            if (t->isVisibleTo(sheet)) tree = t;
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->currentItem(), tree->topLevelItem(5));
        QTreeWidgetItem* six = tree->topLevelItem(6);
        // Scrolls first, because the item's rectangle depends on how far the view is scrolled.
        tree->scrollToItem(six);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(six).center());
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    // Goes in as the preset and comes back as the choice. The DIO4 at position 6 has inputs 0 to
    // 3, so channel 2 is kept and 05.02 becomes 06.02.
    char address[64] = "9|Digital Input|05.02";
    uint32_t type = 0, count = 0;
    uint16_t access = 0;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, def{};
    char unit[32] = "";
    const std::string para = ";" + Device().string();
    const int32_t chosen = Tellmar_SelectDataPoint(nullptr, 0, "NONE", "NONE_1", "wrex_QZ1", "1", para.c_str(), address,
                                                   int32_t(sizeof address), &type, &access, &count, &sigMin, &sigMax,
                                                   &varMin, &varMax, unit, int32_t(sizeof unit), &def);
    // Put back before the ASSERT, which would leave the test at once and the changed path to later
    // tests.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(chosen, 1);
    EXPECT_STREQ(address, "9|Digital Input|06.02");

    Tellmar_Init();
    ASSERT_TRUE(Tellmar_SetDriverParameter("NONE", "NONE_1", ""));
    const DATABUFFER4 zero{};
    // Access, type and count are passed on as the sheet filled them in, so the registration rests
    // on the user's choice and not on constants.
    const uint32_t handle = Tellmar_RegisterDataPoint("NONE", "NONE_1", "wrex_QZ1", "1", para.c_str(), address, access,
                                                      zero, zero, zero, zero, type, int32_t(count));
    ASSERT_NE(handle, 0u) << Tellmar_GetLastError();
    Tellmar_ActivateDataPoint(handle, 1);
    EXPECT_TRUE(tellmar::testing::WaitForPoint(handle, 1)) << Tellmar_GetLastError() << server_->Err();
    Tellmar_ClearDataPoint(handle);
}

} // namespace
