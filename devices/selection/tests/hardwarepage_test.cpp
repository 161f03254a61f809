// The graphical input/output page on a host sheet over a small project with
// bitmaps (fixtures/rack): real mouse clicks on the rack, drags from the type
// list and out of the rack, the menu and the saved device.cfg.
#include "selection/ui/hardwarepage.h"

#include "classlib/ui/commctrls.h"
#include "devcommon/datapointlist.h"
#include "drag_script.h"
#include "platform/msgbox.h"
#include "sel_test_util.h"
#include "selection/ui/dibstatic.h"
#include "classlib/ui/tedit.h"
#include "selection/ui/hostsheet.h"
#include "selection/ui/smallctrls.h"
#include "temp_folder.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace sel;
using dragtest::ScriptedDrag;

namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(TANDRIX_SOURCE_DIR) / "devices/selection/tests/fixtures/rack";

class HardwarePageTest : public ::testing::Test, private AppFirst {
protected:
    void SetUp() override {
        fs::copy(kFixture, dir.Path("P"), fs::copy_options::recursive);
        wrex::SetDragRunner([this](QDrag* d, Qt::DropActions a) { return script.Run(d, a); });
    }
    void TearDown() override {
        wrex::SetDragRunner({});
        win::WinMenuButton::SetMenuRunner({});
    }

    // A new sheet with the page; the project folder and the node as the sheet keeps them.
    void Open(const QString& kind, int position, int channel, const std::string& project = "P",
              const std::string& node = "1") {
        sheetOwner.reset();
        pageOwner = std::make_unique<CPageEinAusGrafik>();
        page = pageOwner.get();
        sheetOwner = std::make_unique<HostSheet>();
        sheet = sheetOwner.get();
        sheet->projectFolder = project.empty() ? project : dir.Path(project);
        sheet->callerText = node;
        page->SetPreset(kind, position, channel);
        sheet->AddPage(page);
        ASSERT_TRUE(sheet->Create());
        ASSERT_TRUE(ShowActive(sheet));
        page->OnSetActive();
    }
    void Open() { Open(QStringLiteral("Digital Input"), 5, 3); }

    QTreeWidgetItem* Item(int position) const { return page->Tree()->PositionItem(position); }
    QPoint TreePoint(int position) const { return page->Tree()->visualItemRect(Item(position)).center(); }
    int CurrentPosition() const { return page->Tree()->currentItem()->data(0, Qt::UserRole).toInt(); }
    void ClickPosition(int position) {
        page->Tree()->scrollToItem(Item(position));
        QTest::mouseClick(page->Tree()->viewport(), Qt::LeftButton, {}, TreePoint(position));
    }
    QPoint ListPoint(const QString& code) const {
        const auto found = page->TypeList()->findItems(code, Qt::MatchExactly);
        return found.isEmpty() ? QPoint() : page->TypeList()->visualItemRect(found.front()).center();
    }
    // Drags a type from the list (or the module of a position) along a path of rack positions.
    void DragType(const QString& code, std::vector<int> overPositions) {
        script.path.clear();
        for (int p : overPositions) script.path.push_back({page->Tree()->viewport(), TreePoint(p)});
        dragtest::PressAndDrag(page->TypeList(), ListPoint(code));
    }
    // Out of the rack: onto the type list.
    void DragOut(int position) {
        script.path = {{page->TypeList()->viewport(), QPoint(5, page->TypeList()->viewport()->height() - 5)}};
        page->Tree()->scrollToItem(Item(position));
        dragtest::PressAndDrag(page->Tree(), TreePoint(position));
    }
    void DragMove(int from, int to) {
        page->Tree()->scrollToItem(Item(to));
        page->Tree()->scrollToItem(Item(from));
        script.path = {{page->Tree()->viewport(), TreePoint(to)}};
        dragtest::PressAndDrag(page->Tree(), TreePoint(from));
    }
    // Clicks the menu button and chooses an item (0: none); returns the items' states.
    std::map<int, bool> Menu(int choose = 0) {
        std::map<int, bool> states;
        win::WinMenuButton::SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
            QAction* chosen = nullptr;
            for (QAction* a : menu.actions()) {
                states[a->data().toInt()] = a->isEnabled();
                if (a->data().toInt() == choose) chosen = a;
            }
            return chosen;
        });
        QTest::mouseClick(page->MenuButton(), Qt::LeftButton);
        return states;
    }
    void Click(int id) { QTest::mouseClick(qobject_cast<QPushButton*>(page->GetDlgItem(id)), Qt::LeftButton); }
    bool Shown(int id) const { return page->GetDlgItem(id)->isVisibleTo(page); }
    std::vector<std::string> Results() {
        std::vector<std::string> out;
        char text[64];
        int value = 0;
        while (sheet->ResultList().PopFront(text, sizeof text, &value)) out.push_back(text);
        return out;
    }
    std::string Modules() const {
        std::string out;
        for (int p = 0; p < kRackPositions; ++p)
            if (!page->Rack().Modules()[size_t(p)].empty())
                out += std::to_string(p) + "=" + page->Rack().Modules()[size_t(p)] + " ";
        return out;
    }

    TempFolder dir;
    // The sheet goes before its page.
    std::unique_ptr<CPageEinAusGrafik> pageOwner;
    std::unique_ptr<HostSheet> sheetOwner;
    CPageEinAusGrafik* page = nullptr;
    HostSheet* sheet = nullptr;
    ScriptedDrag script;
};

QRgb Pixel(const QPixmap& pixmap, int x, int y) { return pixmap.toImage().pixel(x, y) & 0xFFFFFF; }

} // namespace

TEST_F(HardwarePageTest, PresetShowsPositionChannelAndPictureAndOkReturnsIt) {
    tdx::MessageBoxRecorder boxes;
    Open();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(CurrentPosition(), 5);
    EXPECT_EQ(page->ChannelEdit()->text(), "3");
    EXPECT_TRUE(page->ChannelEdit()->isEnabled());
    EXPECT_EQ(ItemText(page, CPageHardware::IDC_CHANNEL_LABEL), "Digital 8:");
    EXPECT_EQ(page->ChannelCount(), 8);
    // The picture of the kind (DI8_1.bmp), the tree's text and the module images.
    EXPECT_TRUE(page->PictureFile().endsWith("Hardware/DI8_1.bmp")) << page->PictureFile().toStdString();
    EXPECT_TRUE(page->Picture()->HasBitmap());
    EXPECT_EQ(Item(5)->text(0), " 5: DI8");
    EXPECT_EQ(Item(12)->text(0), "12: ");
    EXPECT_EQ(Pixel(page->ModuleImage(2), 40, 11), 0x0000C8u); // DI8: blue
    EXPECT_EQ(Pixel(page->ModuleImage(0), 40, 11), 0x404040u); // the rack base
    const QPixmap icon = Item(5)->icon(0).pixmap(QSize(100, 22));
    EXPECT_EQ(Pixel(icon, 20 + 40, 11), 0x0000C8u);
    QStringList types;
    for (int i = 0; i < page->TypeList()->count(); ++i) types << page->TypeList()->item(i)->text();
    EXPECT_EQ(types, QStringList({"CPU", "DI8", "DIO4"}));
    Screenshot(sheet, "hardware_page");

    QTest::mouseClick(sheet->GetButton(win::IDOK), Qt::LeftButton);
    EXPECT_EQ(Results(), std::vector<std::string>{"9|Digital Input|05.03"});
}

TEST_F(HardwarePageTest, PresetPositionsAreHeldInTheRack) {
    struct Case {
        int position, channel;
        int shownPosition;
        const char* result;
    } cases[] = {
        {70, 1, 63, "9|Digital Input|63.01"},
        {-5, -2, 0, "9|Digital Input|00.00"},
        {12, 2, 0, "9|Digital Input|00.01"}, // an empty position: the first with channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        dir.Write("P/device.cfg", "[Modules]\r\n0=CPU\r\n5=DI8\r\n63=DIO4\r\n");
        Open(QString(), c.position, c.channel);
        EXPECT_EQ(CurrentPosition(), c.shownPosition);
        page->OnApply();
        EXPECT_EQ(Results(), std::vector<std::string>{c.result});
    }
}

TEST_F(HardwarePageTest, KindsChangeCountsAndAKindOnNoModuleGivesNothing) {
    Open(QStringLiteral("Frequency Output"), 0, 1);
    EXPECT_EQ(page->ChannelCount(), 0);
    EXPECT_FALSE(page->ChannelEdit()->isEnabled());
    page->OnApply();
    EXPECT_TRUE(Results().empty());

    // Digital Input through the combo box: the base module's two channels.
    auto* kind = dynamic_cast<wrex::CItemDataComboBox*>(page->GetDlgItem(CPageEinAusGrafik::IDC_KIND));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->itemText(0), "Analog Input"); // sorted
    kind->setCurrentIndex(kind->findText("Digital Input"));
    emit kind->activated(kind->currentIndex());
    EXPECT_EQ(page->KindIndex(), 1);
    EXPECT_EQ(CurrentPosition(), 0);
    EXPECT_EQ(page->ChannelCount(), 2);
    EXPECT_EQ(page->ChannelEdit()->text(), "1");
    // The type picture stands in where no picture of the kind exists.
    EXPECT_TRUE(page->PictureFile().endsWith("Hardware/CPU.bmp")) << page->PictureFile().toStdString();
}

TEST_F(HardwarePageTest, ClicksOnTheRackMoveTheChannelIntoTheModule) {
    Open(QStringLiteral("Digital Input"), 5, 6);
    EXPECT_EQ(page->ChannelEdit()->text(), "6");
    ClickPosition(6); // 4 channels
    EXPECT_EQ(CurrentPosition(), 6);
    EXPECT_EQ(page->ChannelEdit()->text(), "3");
    EXPECT_EQ(ItemText(page, CPageHardware::IDC_CHANNEL_LABEL), "Digital 4:");
    // An empty position is refused outside edit mode.
    ClickPosition(20);
    EXPECT_EQ(CurrentPosition(), 6);
    // Typing a channel of the module.
    page->ChannelEdit()->selectAll();
    QTest::keyClicks(page->ChannelEdit(), "2");
    page->OnApply();
    EXPECT_EQ(Results(), std::vector<std::string>{"9|Digital Input|06.02"});
}

TEST_F(HardwarePageTest, EditingTheRackWithTheMouseAndSaving) {
    tdx::MessageBoxRecorder boxes;
    Open();
    Menu(CPageHardware::IDM_EDIT);
    ASSERT_TRUE(page->IsEditingRack());
    EXPECT_TRUE(Shown(CPageHardware::IDC_TYPES));
    EXPECT_FALSE(Shown(CPageHardware::IDC_PICTURE));
    EXPECT_FALSE(Shown(CPageEinAusGrafik::IDC_KIND));
    EXPECT_FALSE(sheet->GetButton(win::IDOK)->isEnabled());
    EXPECT_FALSE(sheet->GetButton(win::IDCANCEL)->isEnabled());
    Screenshot(sheet, "hardware_page_edit");

    // A base type on position 4 and an extension type on position 0 change nothing.
    DragType("CPU", {4});
    DragType("DIO4", {0});
    EXPECT_EQ(Modules(), "0=CPU 5=DI8 6=DIO4 ");
    // A type into a position, a module to another one, a module out of the rack.
    DragType("DI8", {3, 7});
    DragMove(5, 2);
    DragOut(6);
    EXPECT_EQ(Modules(), "0=CPU 2=DI8 7=DI8 ");
    EXPECT_EQ(dir.Read("P/device.cfg"), "[Modules]\r\n0=CPU\r\n5=DI8\r\n6=DIO4\r\n");

    Click(CPageHardware::IDC_SAVE);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(page->IsEditingRack());
    EXPECT_TRUE(Shown(CPageEinAusGrafik::IDC_KIND));
    EXPECT_TRUE(sheet->GetButton(win::IDOK)->isEnabled());
    const std::string cfg = dir.Read("P/device.cfg");
    EXPECT_NE(cfg.find("[Modules]\r\n0=CPU\r\n2=DI8\r\n7=DI8\r\n"), std::string::npos) << cfg;
    for (const char* gone : {"5=", "6="}) EXPECT_EQ(cfg.find(gone), std::string::npos) << cfg;
}

TEST_F(HardwarePageTest, CancellingAnEditRestoresTheRack) {
    Open();
    Menu(CPageHardware::IDM_EDIT);
    DragOut(5);
    DragType("DI8", {9});
    EXPECT_EQ(Modules(), "0=CPU 6=DIO4 9=DI8 ");
    Click(CPageHardware::IDC_CANCEL_EDIT);
    EXPECT_EQ(Modules(), "0=CPU 5=DI8 6=DIO4 ");
    EXPECT_EQ(Item(9)->text(0), " 9: ");
    EXPECT_FALSE(page->IsEditingRack());
    EXPECT_TRUE(sheet->GetButton(win::IDOK)->isEnabled());
    EXPECT_EQ(dir.Read("P/device.cfg"), "[Modules]\r\n0=CPU\r\n5=DI8\r\n6=DIO4\r\n");
}

TEST_F(HardwarePageTest, AFailedSaveNamesTheFileAndKeepsTheEdit) {
    tdx::MessageBoxRecorder boxes;
    Open();
    Menu(CPageHardware::IDM_EDIT);
    DragType("DI8", {9});
    fs::remove(dir.Path("P/device.cfg"));
    fs::create_directory(dir.Path("P/device.cfg")); // cannot be written as a file
    Click(CPageHardware::IDC_SAVE);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("device.cfg"), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_TRUE(page->IsEditingRack());
    EXPECT_EQ(Modules(), "0=CPU 5=DI8 6=DIO4 9=DI8 ");
}

TEST_F(HardwarePageTest, MenuStates) {
    struct Case {
        const char* name;
        bool project;
        const char* key0; // null: none
        std::string node;
        bool commands;
    } cases[] = {
        {"all there", true, "CPU", "1", true},
        {"no project", false, "CPU", "1", false},
        {"no key 0", true, nullptr, "1", false},
        {"empty key 0", true, "", "1", false},
        // The node is the dialog's business: the commands do not ask for it.
        {"no node", true, "CPU", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.key0) dir.Write("P/Hardware/hardware.set", "[Module Types]\r\n1=DI8\r\n[DI8]\r\nDI=8\r\n");
        else if (!*c.key0) dir.Write("P/Hardware/hardware.set", "[Module Types]\r\n0=\r\n1=DI8\r\n[DI8]\r\nDI=8\r\n");
        Open(QStringLiteral("Digital Input"), 5, 0, c.project ? "P" : "", c.node);
        const auto states = Menu();
        EXPECT_EQ(states.at(CPageHardware::IDM_READ), c.commands);
        EXPECT_EQ(states.at(CPageHardware::IDM_STORE), c.commands);
        EXPECT_TRUE(states.at(CPageHardware::IDM_EDIT));
        fs::copy(kFixture / "Hardware/hardware.set", dir.Path("P/Hardware/hardware.set"),
                 fs::copy_options::overwrite_existing);
    }
}

TEST_F(HardwarePageTest, MissingBitmapsAreNamedAndPathsInTypeCodesOpenNoFile) {
    tdx::MessageBoxRecorder boxes;
    // DIO9 has a picture neither in the project nor in the install tree.
    fs::copy(dir.Path("P/Hardware/DI8.bmp"), dir.Path("P/Secret.bmp"));
    dir.Write("P/Hardware/hardware.set",
              "[Module Types]\r\n0=CPU\r\n1=DI8\r\n2=dio9\r\n3=..\\Secret\r\n4=../Secret\r\n[DI8]\r\nDI=8\r\n");
    Open();
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes()) texts.push_back(box.text);
    // A missing file is named with the files looked for; a path opens none.
    ASSERT_EQ(texts.size(), 3u);
    const std::string dio9 = "Konnte Bitmap 'dio9.bmp' nicht laden! (" + dir.Path("P/Hardware/DIO9.bmp") + ", ";
    EXPECT_EQ(texts[0].rfind(dio9, 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("/Default/Hardware/"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], "Konnte Bitmap '..\\Secret.bmp' nicht laden!");
    EXPECT_EQ(texts[2], "Konnte Bitmap '../Secret.bmp' nicht laden!");
    for (int number : {3, 4, 5}) EXPECT_TRUE(page->ModuleImage(number).isNull()) << number;
    EXPECT_FALSE(page->ModuleImage(2).isNull());
}

// A typed channel beyond the module is refused when the edit is left, and the
// module's last channel is returned, as the edit then shows.
TEST_F(HardwarePageTest, AChannelOutsideTheModuleIsNotReturned) {
    tdx::MessageBoxRecorder boxes;
    Open();
    page->ChannelEdit()->setFocus();
    page->ChannelEdit()->selectAll();
    QTest::keyClicks(page->ChannelEdit(), "9");
    QTest::mouseClick(sheet->GetButton(win::IDOK), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "'9' ist kein gültiger Wert.\nEs sind nur Werte von 0 bis 7 erlaubt!\n");
    EXPECT_EQ(page->ChannelEdit()->text(), "7");
    EXPECT_EQ(Results(), std::vector<std::string>{"9|Digital Input|05.07"});
}
