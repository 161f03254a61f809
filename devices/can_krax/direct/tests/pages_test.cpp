// The memory and CAN-identifier pages in a sheet, driven by key and mouse events.
#include "classlib/ui/tedit.h"
#include "direct_test_util.h"
#include "krax_direct/ui/pages.h"
#include "platform/msgbox.h"
#include "selection/ui/smallctrls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

using namespace krax::direct;
using namespace directtest;

// Each entry has its part in the tests: ADR.1 repeats ADR.0 in capitals, ADR.3 ends the list, and
// ADR.4 lies behind the end, where it must not be shown but must survive a rewrite. The two
// numbers after the type are length and offset.
const char* const kMemoryFile =
    "[Direkte Speicheradressen]\r\n"
    "ADR.0=Sollwert [Adr=0000fa00] (Wort) (4) (2)\r\n"
    "ADR.1=SOLLWERT [Adr=0000fa00] (Wort) (4) (2)\r\n"
    "ADR.2=Istwert [Adr=0000fb00] (Byte) (1) (0)\r\n"
    "ADR.3=#\r\n"
    "ADR.4=Alt [Adr=00000001] (Byte) (1) (0)\r\n";

// The directory is declared first because the two initialisers after it write into it. The
// settings file starts empty, so the pages begin with their defaults.
struct MemoryProject {
    TempDir dir;
    std::string datpkt = dir.Write("Projekt/DEV02/datpkt.set", kMemoryFile);
    std::string settings = dir.Write("device/Can_KM.set", "");
};

// Without a project the folder is left empty, which the file label of the single page shows by its
// "Global aus" text.
void SetUpMemorySheet(sel::HostSheet& sheet, const MemoryProject& p, bool withProject = true) {
    sheet.datpktSetPath = p.datpkt;
    sheet.deviceSettingsFile = p.settings;
    sheet.projectFolder = withProject ? p.dir.Path("Projekt/DEV02") : "";
}

// One long session in which each step builds on the lists the step before left.
TEST(MemoryPage, CreateDeleteAddRemoveSearchAndOk) {
    TestApp();
    MemoryProject p;
    CPage5 page;
    sel::HostSheet sheet;
    sheet.multi = true;
    SetUpMemorySheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    Flush();
    auto* available = ListOf(&page, IDC_AVAILABLE);
    auto* chosen = ListOf(&page, IDC_CHOSEN);
    // Case-equal entries show once; reading stopped at "#".
    EXPECT_EQ(Texts(available),
              (QStringList{"Istwert [Adr=0000fb00] (Byte) (1) (0)", "Sollwert [Adr=0000fa00] (Wort) (4) (2)"}));
    EXPECT_TRUE(chosen->GetCount() == 0);
    // The saved type shows: none saved, the default "Byte pos.".
    EXPECT_EQ(dynamic_cast<QComboBox*>(page.GetDlgItem(IDC_TYPE_LIST))->currentText(), "Byte pos.");

    // Create: address, type, length, offset, comment.
    TypeInto(&page, IDC_ADDRESS, "1fe04");
    Choose(dynamic_cast<QComboBox*>(page.GetDlgItem(IDC_TYPE_LIST)), "Gleitkomma");
    TypeInto(&page, IDC_LENGTH, "2");
    TypeInto(&page, IDC_OFFSET, "0");
    // Parentheses enclose fields of an entry, so they are dropped from the comment: "Druck(bar)"
    // becomes "Druckbar".
    TypeInto(&page, IDC_COMMENT, "Druck(bar)");
    Click(&page, IDC_CREATE_5);
    // The address is filled up to eight digits: 1fe04 becomes 0001fe04.
    const QString created = "Druckbar [Adr=0001fe04] (Gleitkomma) (2) (0)";
    ASSERT_TRUE(Texts(available).contains(created)) << Texts(available).join("|").toStdString();
    Screenshot(&sheet, "page5");
    // The new entry is the only one selected, which the click on Add further down relies on.
    EXPECT_EQ(available->GetSelItems(), std::vector<int>{available->FindString(-1, created)});
    // The same in other letters adds nothing and keeps the selection.
    TypeInto(&page, IDC_COMMENT, "DRUCKBAR");
    Click(&page, IDC_CREATE_5);
    EXPECT_EQ(available->GetCount(), 3);
    EXPECT_EQ(available->GetSelItems(), std::vector<int>{available->FindString(-1, created)});

    // Add the selected one, then all; a second add-all adds no copies.
    Click(&page, IDC_ADD);
    EXPECT_EQ(Texts(chosen), QStringList{created});
    Click(&page, IDC_ADD_ALL);
    Click(&page, IDC_ADD_ALL);
    EXPECT_EQ(chosen->GetCount(), 3);
    // Remove by double-click, then search both lists.
    DoubleClickRow(chosen, 0);
    EXPECT_EQ(chosen->GetCount(), 2);
    // Istwert and Sollwert fit the pattern in both lists; Druckbar does not.
    TypeInto(&page, IDC_SEARCH_TEXT, "*wert*");
    Click(&page, IDC_SEARCH);
    EXPECT_EQ(available->GetSelCount(), 2);
    EXPECT_EQ(chosen->GetSelCount(), 2);
    // Delete the selected available entries (the chosen list keeps its copies).
    Click(&page, IDC_DELETE_5);
    EXPECT_EQ(Texts(available), QStringList{created});
    // The one entry left is not selected, so there is nothing to delete.
    EXPECT_FALSE(page.GetDlgItem(IDC_DELETE_5)->isEnabled());

    PressOk(sheet);
    EXPECT_FALSE(sheet.isVisible());
    const std::string file = TempDir::Read(p.datpkt);
    // The single remaining entry takes ADR.0 and the end mark moves up to ADR.1. The old lines
    // from ADR.2 on stay in the file behind the mark.
    EXPECT_NE(file.find("ADR.0=" + created.toStdString() + "\r\nADR.1=#\r\nADR.2=Istwert"), std::string::npos) << file;
    EXPECT_NE(file.find("ADR.4=Alt"), std::string::npos);
    const auto pairs = Pairs(sheet.ResultList());
    ASSERT_EQ(pairs.size(), 2u);
    // The number of a pair is the entry's length, here 1 and 4. The offset becomes a third field
    // only when it is not zero: Istwert with offset 0 has none, Sollwert with offset 2 ends in
    // "|2".
    EXPECT_EQ(pairs[0], std::make_pair(std::string("1|Adr=0000fb00            |Byte      "), 1));
    EXPECT_EQ(pairs[1], std::make_pair(std::string("1|Adr=0000fa00            |Wort      |2"), 4));
    const std::string settings = TempDir::Read(p.settings);
    EXPECT_NE(settings.find("Datentyp=Gleitkomma"), std::string::npos) << settings;
    // The typed 1fe04 is saved in capitals and without leading zeros.
    EXPECT_NE(settings.find("Adresse=1FE04"), std::string::npos) << settings;
}

// Delete and create are used first so that there is something to discard. The comparison with the
// fixture is byte for byte, line ends included.
TEST(MemoryPage, CancelLeavesBothFilesAsTheyWere) {
    TestApp();
    MemoryProject p;
    const std::string settingsBefore = TempDir::Read(p.settings);
    CPage5 page;
    sel::HostSheet sheet;
    SetUpMemorySheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    Click(&page, IDC_DELETE_5);
    TypeInto(&page, IDC_COMMENT, "neu");
    Click(&page, IDC_CREATE_5);
    QTest::mouseClick(sheet.GetButton(win::IDCANCEL), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(TempDir::Read(p.datpkt), kMemoryFile);
    EXPECT_EQ(TempDir::Read(p.settings), settingsBefore);
}

TEST(MemoryPage, AHandEditedEntryIsKeptAndGivesNoPair) {
    TestApp();
    MemoryProject p;
    // The same relative path as in MemoryProject, so this content replaces the fixture that
    // p.datpkt names.
    const std::string datpkt = p.dir.Write("Projekt/DEV02/datpkt.set",
                                           "[Direkte Speicheradressen]\r\n"
                                           "ADR.0=von Hand (Wort)\r\n"
                                           "ADR.1=#\r\n");
    CPage5 page;
    sel::HostSheet sheet;
    sheet.multi = true;
    SetUpMemorySheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    Click(&page, IDC_ADD_ALL);
    EXPECT_EQ(Texts(ListOf(&page, IDC_CHOSEN)), QStringList{"von Hand (Wort)"});
    PressOk(sheet);
    EXPECT_FALSE(sheet.isVisible());
    // The entry has no [Adr=...] part to build a pair from, yet it can be chosen, and OK writes it
    // back unchanged.
    EXPECT_EQ(sheet.ResultList().GetCount(), 0);
    EXPECT_EQ(TempDir::Read(datpkt), "[Direkte Speicheradressen]\r\nADR.0=von Hand (Wort)\r\nADR.1=#\r\n");
}

// The blocks share one project, so each reads the files as the block before left them, while page
// and sheet are made anew.
TEST(MemoryPageSingle, PresetByAddressDoubleClickAndTheFileLabel) {
    TestApp();
    MemoryProject p;
    {
        // The preset names the address: the entry with it becomes current whatever its comment.
        CPage5Single page;
        sel::HostSheet sheet;
        SetUpMemorySheet(sheet, p, false);
        // Padded with blanks as the address is in a result pair.
        page.m_strPreset = "Adr=0000fa00            ";
        sheet.AddPage(&page);
        sheet.Create();
        sheet.show();
        auto* available = ListOf(&page, IDC_AVAILABLE);
        EXPECT_EQ(available->GetText(available->GetCurSel()), "Sollwert [Adr=0000fa00] (Wort) (4) (2)");
        // This sheet has no project folder, so the label announces the file as global; the next
        // block has one and shows the bare path.
        EXPECT_TRUE(win::GetWindowText(page.GetDlgItem(IDC_FILE_LABEL))
                        .startsWith("Global aus " + QString::fromStdString(p.datpkt)));
        Screenshot(&sheet, "page5_single");
        // A double click ends the sheet with that entry.
        DoubleClickRow(available, 0);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), win::IDOK);
        // Row 0 is Istwert while the preset had made Sollwert current: the double click decides,
        // not the preset.
        EXPECT_EQ(Pairs(sheet.ResultList()),
                  (std::vector<std::pair<std::string, int>>{{"1|Adr=0000fb00            |Byte      ", 1}}));
    }
    {
        // Another preset kind: nothing current, OK adds nothing but writes the file.
        CPage5Single page;
        sel::HostSheet sheet;
        SetUpMemorySheet(sheet, p);
        page.m_strPreset = "?";
        sheet.AddPage(&page);
        sheet.Create();
        sheet.show();
        EXPECT_EQ(ListOf(&page, IDC_AVAILABLE)->GetCurSel(), -1);
        EXPECT_FALSE(page.GetDlgItem(IDC_DELETE_5)->isEnabled());
        EXPECT_EQ(win::GetWindowText(page.GetDlgItem(IDC_FILE_LABEL)), QString::fromStdString(p.datpkt));
        PressOk(sheet);
        EXPECT_EQ(sheet.ResultList().GetCount(), 0);
    }
    {
        // Without preset the first entry is current; delete moves to the next one.
        CPage5Single page;
        sel::HostSheet sheet;
        SetUpMemorySheet(sheet, p);
        sheet.AddPage(&page);
        sheet.Create();
        sheet.show();
        auto* available = ListOf(&page, IDC_AVAILABLE);
        EXPECT_EQ(available->GetCurSel(), 0);
        Click(&page, IDC_DELETE_5);
        // The same index but another entry: Sollwert has moved up into the place of Istwert. Only
        // when the list is empty does the selection go to -1.
        EXPECT_EQ(available->GetCurSel(), 0);
        EXPECT_EQ(available->GetCount(), 1);
        Click(&page, IDC_DELETE_5);
        EXPECT_EQ(available->GetCurSel(), -1);
        EXPECT_FALSE(page.GetDlgItem(IDC_DELETE_5)->isEnabled());
    }
}

// ---- the CAN identifier page

struct CanSheet {
    // The preset is set before Create(), so the controls already show it when the constructor
    // returns.
    explicit CanSheet(int multi, const QString& preset = {}) : page(multi) {
        sheet.multi = multi != 0;
        page.m_strPreset = preset;
        sheet.AddPage(&page);
        sheet.Create();
        sheet.show();
        Flush();
    }
    QLineEdit* Edit(int id) { return dynamic_cast<QLineEdit*>(page.GetDlgItem(id)); }
    QComboBox* Combo(int id) { return dynamic_cast<QComboBox*>(page.GetDlgItem(id)); }
    wrex::CNumEdit* Num(int id) { return dynamic_cast<wrex::CNumEdit*>(page.GetDlgItem(id)); }
    // Members are initialised in the order of their declaration, whatever the constructor lists.
    // This one has to stay ahead of page and sheet, which are widgets and need the application.
    QApplication* app = TestApp();
    CPage7Single page;
    sel::HostSheet sheet;
};

TEST(CanIdPage, DefaultsGiveTheWordOfIdentifierZero) {
    CanSheet s(0);
    EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "0");
    EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "0");
    EXPECT_EQ(s.Combo(IDC_ACCESS_LIST)->currentText(), "Read/Write");
    EXPECT_EQ(s.Combo(IDC_TYPE_LIST)->currentText(), "Wort");
    EXPECT_TRUE(dynamic_cast<QRadioButton*>(s.page.GetDlgItem(IDC_WIDTH_11))->isChecked());
    EXPECT_FALSE(s.page.GetDlgItem(IDC_WIDTH_29)->isEnabled());
    // The index cannot be typed, only stepped with the spin button, which stays enabled.
    EXPECT_FALSE(s.page.GetDlgItem(IDC_CAN_INDEX)->isEnabled());
    EXPECT_TRUE(s.page.GetDlgItem(IDC_CAN_INDEX_SPIN)->isEnabled());
    Screenshot(&s.sheet, "page7_single");
    PressOk(s.sheet);
    // The fields after the leading 5 are identifier in hex, width in bits, data type, index and
    // access; the number beside the text is the length.
    EXPECT_EQ(Pairs(s.sheet.ResultList()),
              (std::vector<std::pair<std::string, int>>{{"5|ID=0|11|Wort|0|Read/Write", 1}}));
}

// The pairs of values are the same number in two notations: hex 1A is 26, and 100 is hex 64.
TEST(CanIdPage, HexAndDecimalMirrorEachOther) {
    CanSheet s(0);
    TypeInto(&s.page, IDC_CAN_ID, "1A");
    EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "26");
    TypeInto(&s.page, IDC_CAN_DECIMAL, "100");
    EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "64");
    // 2047 is above the 11-bit spin range 0x7FE: both show the clipped value.
    TypeInto(&s.page, IDC_CAN_DECIMAL, "2047");
    Flush();
    // 2047 still passes the decimal edit, whose maximum it is, but the spin range ends one lower,
    // at 2046 or hex 7FE.
    EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "7FE");
    EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "2046");
    // The decimal edit refuses a keystroke above its 11-bit maximum.
    TypeInto(&s.page, IDC_CAN_DECIMAL, "2048");
    Flush();
    // 204 was accepted, the 8 would have made 2048 and was refused. Hex CC is that 204.
    EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "204");
    EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "CC");
}

TEST(CanIdPage, DataTypeSetsTheRanges) {
    CanSheet s(0);
    Choose(s.Combo(IDC_TYPE_LIST), "Byte");
    s.Num(IDC_LENGTH)->SetPos(5);
    Choose(s.Combo(IDC_TYPE_LIST), "Doppelwort");
    // The new type lowers the length from 5 to its own maximum. Two double words of four bytes
    // fill the eight data bytes of a CAN frame.
    EXPECT_EQ(s.Num(IDC_LENGTH)->GetPos(), 2);
    EXPECT_EQ(s.Edit(IDC_LENGTH)->text(), "2");
    Choose(s.Combo(IDC_TYPE_LIST), "Void");
    EXPECT_EQ(s.Num(IDC_LENGTH)->GetPos(), 0);
}

// The first OK is refused after the memory page has an entry chosen, the second succeeds. The
// result must not hold that entry twice.
TEST(CanIdPage, IndexWithLengthAboveOneIsRefusedAndTheNextOkGivesEachPairOnce) {
    TestApp();
    MemoryProject p;
    // Records the message boxes, so the test can check the text without anyone having to close a
    // box.
    tdx::MessageBoxRecorder boxes;
    CPage5 memory;
    CPage7Single can(1);
    sel::HostSheet sheet;
    sheet.multi = true;
    SetUpMemorySheet(sheet, p);
    sheet.AddPage(&memory);
    sheet.AddPage(&can);
    sheet.Create();
    sheet.show();
    Click(&memory, IDC_ADD); // the first available entry
    sheet.SetActivePage(1);
    Choose(dynamic_cast<QComboBox*>(can.GetDlgItem(IDC_TYPE_LIST)), "Byte");
    auto* index = dynamic_cast<wrex::CNumEdit*>(can.GetDlgItem(IDC_CAN_INDEX));
    auto* length = dynamic_cast<wrex::CNumEdit*>(can.GetDlgItem(IDC_LENGTH));
    index->SetPos(2);
    length->SetPos(3);
    // Leaves the CAN page before OK, so that the refusal has to bring it to the front again.
    sheet.SetActivePage(0);
    PressOk(sheet);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.GetActivePage(), &can);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Bei eimen Index ungleich 0 kann nur eine Länge von 1 gewählt werden !");
    // The refusal also corrects the length to 1, which is why the next OK passes without further
    // input.
    EXPECT_EQ(length->text(), "1");
    Screenshot(&sheet, "page7");
    // The CAN page is active since the refusal and therefore adds its pair this time.
    PressOk(sheet);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(Pairs(sheet.ResultList()), (std::vector<std::pair<std::string, int>>{
                                             {"1|Adr=0000fb00            |Byte      ", 1},
                                             {"5|ID=0|11|Byte|2|Read/Write", 1},
                                         }));
}

// The CAN page is valid with its defaults but not active, and nothing was chosen on the memory
// page, so OK closes the sheet with an empty result.
TEST(CanIdPage, MultiSheetPageAddsNothingWhenAnotherPageIsActive) {
    TestApp();
    MemoryProject p;
    CPage7Single can(1);
    CPage5 memory;
    sel::HostSheet sheet;
    sheet.multi = true;
    SetUpMemorySheet(sheet, p);
    sheet.AddPage(&can);
    sheet.AddPage(&memory);
    sheet.Create();
    sheet.show();
    sheet.SetActivePage(1);
    PressOk(sheet);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.ResultList().GetCount(), 0);
}

// A click on the upper half of an up-down control.
void StepUp(QWidget* page, int id) {
    QWidget* spin = win::GetDlgItem(page, id);
    ASSERT_TRUE(spin) << id;
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 1));
}

TEST(CanIdPage, BesideA29BitIdentifierTheIndexStaysZeroSoTheAddressResolves) {
    {
        // The preset carries index 5, which a 29-bit identifier does not keep; stepping up does
        // not move it from 0 either.
        CanSheet s(0, "5|ID=18FEF100|29|Byte|5|Read");
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 0);
        StepUp(&s.page, IDC_CAN_INDEX_SPIN);
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 0);
        PressOk(s.sheet);
        EXPECT_EQ(Pairs(s.sheet.ResultList()),
                  (std::vector<std::pair<std::string, int>>{{"5|ID=18FEF100|29|Byte|0|Read", 1}}));
    }
    {
        // Back to 11 bits, the type's range of indices again.
        CanSheet s(0, "5|ID=18FEF100|29|Byte|5|Read");
        Click(&s.page, IDC_WIDTH_11);
        // Nine steps are more than the range of Byte has, so the index stops at 7.
        for (int i = 0; i < 9; ++i) StepUp(&s.page, IDC_CAN_INDEX_SPIN);
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 7);
        PressOk(s.sheet);
        // The 29-bit identifier does not fit into 11 bits and is clipped to the top of that range,
        // 7FE.
        EXPECT_EQ(Pairs(s.sheet.ResultList()),
                  (std::vector<std::pair<std::string, int>>{{"5|ID=7FE|11|Byte|7|Read", 1}}));
    }
}

TEST(CanIdPage, Presets) {
    {
        // A preset that fits comes back from OK unchanged.
        CanSheet s(0, "5|ID=1A|11|Byte|3|Read");
        EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "1A");
        EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "26");
        EXPECT_EQ(s.Combo(IDC_TYPE_LIST)->currentText(), "Byte");
        EXPECT_EQ(s.Combo(IDC_ACCESS_LIST)->currentText(), "Read");
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 3);
        PressOk(s.sheet);
        EXPECT_EQ(Pairs(s.sheet.ResultList()),
                  (std::vector<std::pair<std::string, int>>{{"5|ID=1A|11|Byte|3|Read", 1}}));
    }
    {
        CanSheet s(0, "5|ID=1FFFFFFE|29|Wort|9|Write");
        auto* b29 = dynamic_cast<QRadioButton*>(s.page.GetDlgItem(IDC_WIDTH_29));
        EXPECT_TRUE(b29->isChecked());
        // The width is shown as chosen by the preset, but the button cannot be used to choose it.
        EXPECT_FALSE(b29->isEnabled());
        CTHex low(uint32_t(0)), high(uint32_t(0));
        dynamic_cast<CTEditHex*>(s.page.GetDlgItem(IDC_CAN_ID))->GetRange(low, high);
        // The range ends one below the highest 29-bit value, just as the 11-bit range ends at 7FE;
        // in decimal that is 536870910.
        EXPECT_EQ(high.GetValue(), 0x1FFFFFFEu);
        EXPECT_EQ(s.Edit(IDC_CAN_DECIMAL)->text(), "536870910");
        // Beside a 29-bit identifier the index is 0, whatever the type's range.
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 0);
    }
    {
        // Another width text reads as 11 bits.
        CanSheet s(0, "5|ID=1A0|12|Wort|9|Write");
        EXPECT_TRUE(dynamic_cast<QRadioButton*>(s.page.GetDlgItem(IDC_WIDTH_11))->isChecked());
        // Index 9 of the preset is clipped to 3, the highest for Wort, and not set to 0 as beside
        // 29 bits.
        EXPECT_EQ(s.Num(IDC_CAN_INDEX)->GetPos(), 3);
    }
    {
        // A preset that does not match leaves the defaults.
        CanSheet s(0, "5|ID=123456789|11|Byte|3|Read");
        EXPECT_EQ(s.Edit(IDC_CAN_ID)->text(), "0");
        // A preset is taken as a whole or not at all: its type Byte is readable but is not used
        // either.
        EXPECT_EQ(s.Combo(IDC_TYPE_LIST)->currentText(), "Wort");
    }
}

} // namespace
