// The self-defined data point page on a host sheet over a data point file:
// real key and mouse events on its list, edits and buttons.
#include "selection/ui/usertypespage.h"

#include "classlib/ui/wkit.h"
#include "devcommon/datapointlist.h"
#include "platform/msgbox.h"
#include "sel_test_util.h"
#include "selection/ui/hostsheet.h"
#include "temp_folder.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace sel;

namespace {

// Holds a sheet with one page over a file in the test's own folder. AppFirst is a base class
// because bases are constructed before members, so it is in place before sheet is built.
class UserTypesPageTest : public ::testing::Test, private AppFirst {
protected:
    // The file, the paths and the preset have to be set before Create, since the page fills itself
    // from them. A failed ASSERT in here ends only this helper, not the test that called it.
    void Open(const std::string& datpkt, bool multiple = false, const QString& preset = {}) {
        dir.Write("P/datpkt.set", datpkt);
        sheet.projectFolder = dir.Path("P");
        sheet.datpktSetPath = dir.Path("P/datpkt.set");
        sheet.multi = multiple;
        page = new CPageUserTypenSingle(multiple);
        page->m_strPreset = preset;
        sheet.AddPage(page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(ShowActive(&sheet));
    }
    win::WinListBox* List() const { return ListBoxItem(page, CPageUserTypenSingle::IDC_LIST); }
    QStringList Entries() const {
        QStringList out;
        for (int i = 0; i < List()->GetCount(); ++i) out << List()->GetText(i);
        return out;
    }
    QString Shown(int id) const { return ItemText(page, id); }
    // Area, number and bit as the edits show them.
    QString Place() const {
        return Shown(CPageUserTypenSingle::IDC_AREA) + "/" + Shown(CPageUserTypenSingle::IDC_NUMBER) + "/" +
               Shown(CPageUserTypenSingle::IDC_BIT);
    }
    void Click(int id) { QTest::mouseClick(page->GetDlgItem(id), Qt::LeftButton); }
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. Passing ControlModifier adds the row to the selection instead of replacing
    // it.
    void ClickRow(int row, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, mods, List()->visualItemRect(List()->item(row)).center());
    }
    void DoubleClickRow(int row) {
        const QPoint p = List()->visualItemRect(List()->item(row)).center();
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, p);
    }
    void TypeInto(int id, const QString& text) {
        auto* edit = qobject_cast<QLineEdit*>(page->GetDlgItem(id));
        // Selecting everything and pressing Backspace empties the edit first, so the typed text
        // replaces the old value and the page sees the same changes as from a user.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Chooses a type by its shown text with the keyboard.
    void ChooseType(const QString& shown) {
        auto* combo = qobject_cast<QComboBox*>(page->GetDlgItem(CPageUserTypenSingle::IDC_TYPE));
        const int index = combo->findText(shown);
        ASSERT_GE(index, 0) << shown.toStdString();
        combo->setFocus();
        // Each key moves one row towards the wanted index, so the page also passes through the
        // types in between. The direction is worked out again at every step.
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    // Types a new data point's name and saves it at the proposed place.
    void SaveNew(const QString& name, const QString& type) {
        // New comes first so that a selected entry is not edited. The type is chosen before saving
        // because the proposed place depends on it: a Byte may go to 126/1/0 where a Text needs
        // 126/2/0.
        Click(CPageUserTypenSingle::IDC_NEW);
        ChooseType(type);
        TypeInto(CPageUserTypenSingle::IDC_NAME, name);
        Click(CPageUserTypenSingle::IDC_SAVE);
    }
    // Takes the results out of the sheet's list until it is empty, so a second call would return
    // nothing. Each result must carry the value -1.
    std::vector<std::string> Results() {
        std::vector<std::string> out;
        char text[64];
        int value = 0;
        while (sheet.ResultList().PopFront(text, sizeof text, &value)) {
            out.push_back(text);
            EXPECT_EQ(value, -1);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the sheet that
    // works on its file.
    TempFolder dir;
    sel::HostSheet sheet;
    CPageUserTypenSingle* page = nullptr;
    tdx::MessageBoxRecorder boxes;
};

const char kSection[] = "[Selbstdefinierte Datenpunkte]\r\n";

} // namespace

TEST_F(UserTypesPageTest, ProposalsFollowTheSavedPoints) {
    // With no entries in the file the page opens in new mode and proposes the first free place.
    Open("");
    EXPECT_EQ(Place(), "126/0/0");
    EXPECT_EQ(Shown(CPageUserTypenSingle::IDC_PHYSICAL), "0x7E0000");
    EXPECT_TRUE(page->GetDlgItem(CPageUserTypenSingle::IDC_NAME)->isEnabled());
    // The address follows the area edit at once (the arrow key steps its up-down control).
    QWidget* area = page->GetDlgItem(CPageUserTypenSingle::IDC_AREA);
    area->setFocus();
    // One step down goes from 126 to 125, which is 0x7D in the upper byte of the address.
    QTest::keyClick(area, Qt::Key_Down);
    EXPECT_EQ(Shown(CPageUserTypenSingle::IDC_PHYSICAL), "0x7D0000");
    // Brings the area back to 126.
    QTest::keyClick(area, Qt::Key_Up);

    SaveNew("Zaehler", "Byte");
    EXPECT_EQ(Entries(), QStringList{"Zaehler|Byte|126|0|0"});
    EXPECT_EQ(Place(), "126/1/0"); // the next Byte
    ChooseType("Bit");
    EXPECT_EQ(Place(), "126/1/0"); // slot 0 is all ones
    EXPECT_TRUE(page->GetDlgItem(CPageUserTypenSingle::IDC_BIT)->isEnabled());
    // Saving leaves the page in new mode, so a second point needs no click on New.
    TypeInto(CPageUserTypenSingle::IDC_NAME, "Schalter");
    Click(CPageUserTypenSingle::IDC_SAVE);
    EXPECT_EQ(Place(), "126/1/1"); // the same slot's next bit
    // A text needs five free slots: 2..6.
    ChooseType("Text");
    EXPECT_EQ(Place(), "126/2/0");
    EXPECT_FALSE(page->GetDlgItem(CPageUserTypenSingle::IDC_BIT)->isEnabled());
    EXPECT_TRUE(boxes.Boxes().empty());
    Screenshot(&sheet, "usertypes_page");
}

TEST_F(UserTypesPageTest, AnExistingNameOrATakenPlaceIsRefused) {
    // The one stored point occupies both the name and slot 126/0 that the two attempts below run
    // into.
    Open(std::string(kSection) + "ADR.0=Temperatur|Short|126|0|0\r\nADR.1=#\r\n");
    Click(CPageUserTypenSingle::IDC_NEW);
    // "Wort" is the text shown for the type that entries store as Short.
    ChooseType("Wort");
    TypeInto(CPageUserTypenSingle::IDC_NAME, "Temperatur");
    Click(CPageUserTypenSingle::IDC_SAVE);
    TypeInto(CPageUserTypenSingle::IDC_NAME, "Druck");
    // Typed over the proposal, which would have been a free slot; now the name is new and the
    // place is what gets refused.
    TypeInto(CPageUserTypenSingle::IDC_NUMBER, "0");
    Click(CPageUserTypenSingle::IDC_SAVE);
    // Each refused Save shows one box, in the order of the attempts, and the list keeps its single
    // entry.
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Datenpunktname bereits vorhanden!");
    EXPECT_EQ(boxes.Boxes()[1].text, "Adressbereich bereits verwendet!");
    EXPECT_EQ(Entries(), QStringList{"Temperatur|Short|126|0|0"});
}

TEST_F(UserTypesPageTest, EditModeMovesAPointAndFreesItsOldPlace) {
    Open(std::string(kSection) + "ADR.0=A|Long|126|0|0\r\nADR.1=B|Long|126|1|0\r\nADR.2=#\r\n");
    // Selecting a row leaves new mode and locks the name, so Save changes the place of this point
    // instead of adding another.
    ClickRow(0);
    EXPECT_FALSE(page->IsNewMode());
    EXPECT_FALSE(page->GetDlgItem(CPageUserTypenSingle::IDC_NAME)->isEnabled());
    EXPECT_EQ(Place(), "126/0/0");
    TypeInto(CPageUserTypenSingle::IDC_NUMBER, "1"); // B's place
    // Slot 1 belongs to B, so this Save shows the one box and moves nothing.
    Click(CPageUserTypenSingle::IDC_SAVE);
    TypeInto(CPageUserTypenSingle::IDC_NUMBER, "5");
    Click(CPageUserTypenSingle::IDC_SAVE);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(Entries(), (QStringList{"A|Long|126|5|0", "B|Long|126|1|0"}));
    // The move clears the old slot and fills the new one, so slot 0 can be proposed again.
    EXPECT_EQ(page->Table().Slot(126, 0), 0u);
    EXPECT_EQ(page->Table().Slot(126, 5), 0xFFFFFFFFu);
}

TEST_F(UserTypesPageTest, LoadingStopsAtTheFirstMissingKey) {
    Open(std::string(kSection) + "ADR.0=A|Byte|126|0|0\r\nADR.2=C|Byte|126|2|0\r\n");
    EXPECT_EQ(Entries(), QStringList{"A|Byte|126|0|0"});
    EXPECT_EQ(Shown(CPageUserTypenSingle::IDC_FILE), Q(dir.Path("P/datpkt.set")));
}

TEST_F(UserTypesPageTest, DoubleClickReturnsTheEntryInSingleModeOnly) {
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple);
        // DoModal shows the host itself, so each round uses its own folder and host instead of
        // Open, which would already have created and shown the sheet.
        TempFolder folder;
        sel::HostSheet host;
        folder.Write("datpkt.set", std::string(kSection) + "ADR.0=A|Byte|126|0|0\r\nADR.1=B|Bit|126|1|3\r\n");
        host.datpktSetPath = folder.Path("datpkt.set");
        auto* p = new CPageUserTypenSingle(multiple);
        host.AddPage(p);
        int result = -1;
        // Queued before DoModal, which blocks, so that the clicks arrive while the dialog is
        // running.
        QTimer::singleShot(0, &host, [&] {
            auto* list = ListBoxItem(p, CPageUserTypenSingle::IDC_LIST);
            const QPoint at = list->visualItemRect(list->item(1)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            // In multiple mode the double click leaves the dialog open, and DoModal would not
            // return without this. In single mode it has already closed with IDOK.
            if (host.isVisible()) host.done(win::IDCANCEL);
        });
        result = host.DoModal();
        EXPECT_EQ(result, multiple ? win::IDCANCEL : win::IDOK);
        char text[64];
        int value = 0;
        if (!multiple) {
            ASSERT_TRUE(host.ResultList().PopFront(text, sizeof text, &value));
            // A result is the stored entry with "7|" in front.
            EXPECT_STREQ(text, "7|B|Bit|126|1|3");
        }
        // Nothing may be left: single mode returns exactly one entry, and a cancelled dialog
        // returns none.
        EXPECT_FALSE(host.ResultList().PopFront(text, sizeof text, &value));
    }
}

TEST_F(UserTypesPageTest, OkWritesTheKeysAndReturnsTheSelection) {
    // B stands before A in the file, and ADR.3 lies behind the end mark, so Alt is not loaded.
    Open(std::string(kSection) + "ADR.0=B|Byte|126|1|0\r\nADR.1=A|Byte|126|0|0\r\nADR.2=#\r\nADR.3=Alt|Byte|1|0|0\r\n",
         true);
    SaveNew("C", "Byte");
    // The newly saved C is already selected. The Ctrl click adds A in row 0, so OK returns A and C
    // but not B.
    ClickRow(0, Qt::ControlModifier);
    QTest::mouseClick(sheet.GetButton(win::IDOK), Qt::LeftButton);
    EXPECT_EQ(Results(), (std::vector<std::string>{"7|A|Byte|126|0|0", "7|C|Byte|126|2|0"}));
    // In list order, the end mark after them; a key behind it from an earlier list stays.
    EXPECT_EQ(dir.Read("P/datpkt.set"), std::string(kSection) +
                                            "ADR.0=A|Byte|126|0|0\r\nADR.1=B|Byte|126|1|0\r\nADR.2=C|Byte|126|2|0\r\n"
                                            "ADR.3=#\r\n");
}

TEST_F(UserTypesPageTest, PresetEntryIsCurrentAndAnUnchangedListLeavesTheFile) {
    // The order B, A differs from the sorted list and there is no end mark, so any rewriting would
    // change the bytes compared at the end.
    const std::string file = std::string(kSection) + "ADR.0=B|Byte|126|1|0\r\nADR.1=A|Byte|126|0|0\r\n";
    Open(file, false, "b|");
    EXPECT_EQ(List()->GetCurSel(), 1); // the preset, case ignored
    QTest::mouseClick(sheet.GetButton(win::IDOK), Qt::LeftButton);
    EXPECT_EQ(Results(), std::vector<std::string>{"7|B|Byte|126|1|0"});
    EXPECT_EQ(dir.Read("P/datpkt.set"), file);
}

// The preset's entry is made current, but the page stays in new mode: Save
// adds a point and leaves that entry as it was.
TEST_F(UserTypesPageTest, PresetEntryKeepsThePageInNewMode) {
    Open(std::string(kSection) + "ADR.0=B|Byte|126|1|0\r\nADR.1=A|Byte|126|0|0\r\n", false, "b|");
    EXPECT_EQ(List()->GetCurSel(), 1);
    EXPECT_TRUE(page->IsNewMode());
    EXPECT_TRUE(page->GetDlgItem(CPageUserTypenSingle::IDC_NAME)->isEnabled());
    EXPECT_EQ(Shown(CPageUserTypenSingle::IDC_NAME), "");
    EXPECT_EQ(Shown(CPageUserTypenSingle::IDC_AREA), "126");
    // B is current in the list, but its number must not appear in the edit; slots 0 and 1 are
    // taken, so the new Byte goes to 2.
    EXPECT_NE(Shown(CPageUserTypenSingle::IDC_NUMBER), "1");
    ChooseType("Byte");
    TypeInto(CPageUserTypenSingle::IDC_NAME, "C");
    Click(CPageUserTypenSingle::IDC_SAVE);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(Entries(), (QStringList{"A|Byte|126|0|0", "B|Byte|126|1|0", "C|Byte|126|2|0"}));
}

// New, Save, Delete and Search are picture buttons, each with its own picture.
TEST_F(UserTypesPageTest, EntryButtonsArePictureButtons) {
    Open(std::string(kSection) + "ADR.0=A|Byte|126|0|0\r\n");
    std::vector<QImage> pictures;
    for (int id : {CPageUserTypenSingle::IDC_NEW, CPageUserTypenSingle::IDC_SAVE, CPageUserTypenSingle::IDC_DELETE,
                   CPageUserTypenSingle::IDC_SEARCH}) {
        SCOPED_TRACE(id);
        // The cast gives null for a missing item and also for a button of another class.
        auto* button = dynamic_cast<win::WinBitmapButton*>(page->GetDlgItem(id));
        ASSERT_NE(button, nullptr);
        QImage up;
        // The picture of the released button is looked up under the button's text with "U" added,
        // so changing the text changes which bitmap is found.
        ASSERT_TRUE(win::FindBitmap(button->text() + "U", &up)) << button->text().toStdString();
        EXPECT_EQ(button->size(), up.size());
        // Compares with the pictures of the buttons before it; zero matches for each one means
        // that no two are alike.
        EXPECT_EQ(std::count(pictures.begin(), pictures.end(), up), 0);
        pictures.push_back(up);
    }
    Screenshot(&sheet, "usertypes_page");
}
