/*
 * Drives the page of self-defined data points with mouse clicks, key presses and direct calls on a
 * host sheet, over files in a temporary folder. The fixture writes datpkt.set, builds sheet and
 * page and activates the page; a test then works on the list, the buttons or the marker dialog and
 * checks cells, recorded message boxes, the sheet's result list and the file. The marker dialog is
 * modal, so work on it is queued before the click that opens it. Changes reach the file when the
 * page is applied, and a cancelled sheet leaves it as it was. The last test builds its own sheet,
 * for a page that was never shown.
 */
#include "selection/ui/globalpage.h"

#include "classlib/ui/commctrls.h"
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

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace wrex;

namespace {

// The page on a host sheet, over a project folder with datpkt.set.
// The application object before any widget member.
class GlobalPageTest : public ::testing::Test, private AppFirst {
protected:
    void SetUp() override { TestApp(); }

    // Files a test needs besides datpkt.set, such as hardware.set or wrex_QZ1.set, have to be
    // written before this call, since the page takes them up while it opens. A failed ASSERT in
    // here ends only Open, not the test that called it.
    void Open(const std::string& datpkt, bool multi = false, const std::string& preset = {}) {
        dir.Write("P/DEV01/datpkt.set", datpkt);
        sheet.projectFolder = dir.Path("P/DEV01");
        sheet.deviceSettingsFile = dir.Path("wrex_QZ1.set");
        sheet.multi = multi;
        sheet.presetAddress = preset;
        page = new CPageGlobalSingle(multi);
        // The page takes the preset without its leading digit and bar: "7|X|Long|81|2|0" becomes
        // "X|Long|81|2|0". A preset of two characters or fewer is not handed on.
        if (preset.size() > 2) page->m_strPreset = QString::fromStdString(preset.substr(2));
        sheet.AddPage(page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(ShowActive(&sheet));
        page->OnSetActive();
    }
    // Returns the names in row order, so a comparison checks the sorting as well as the content.
    QStringList Names() const {
        QStringList out;
        for (int i = 0; i < page->List()->GetRowCount(); ++i) out << page->List()->CellText(i, 0);
        return out;
    }
    // Gives -1 for a name that is not listed. Case counts, so "b" and "B" are different rows.
    // Sorting, adding and deleting move the rows, so look a row up again after such a step.
    int RowOf(const QString& name) const { return int(Names().indexOf(name)); }
    // Comes back once the click is handled; if the button opens the modal dialog, that is after
    // the dialog has closed.
    void Click(int id) { QTest::mouseClick(qobject_cast<QPushButton*>(page->GetDlgItem(id)), Qt::LeftButton); }
    // Runs `work` on the marker dialog once it is open.
    void OnDialog(std::function<void(CMerkerDialog&)> work) {
        // The timer fires in the dialog's own event loop, so this has to be called before the
        // click that opens the dialog, and `work` has to close the dialog for that click to
        // return. If no marker dialog is up at that moment, `work` is not run, so check its effect
        // after the click. What `work` captures by reference must live until then.
        QTimer::singleShot(0, [work] {
            if (auto* d = dynamic_cast<CMerkerDialog*>(QApplication::activeModalWidget())) work(*d);
        });
    }
    static QLineEdit* Edit(CMerkerDialog& d, int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id)); }
    static void Ok(CMerkerDialog& d) {
        QTest::mouseClick(qobject_cast<QPushButton*>(d.GetDlgItem(win::IDOK)), Qt::LeftButton);
    }

    TempFolder dir;
    sel::HostSheet sheet;
    CPageGlobalSingle* page = nullptr;
};

// The fields are name, type, block, double word in the block, bit or length, and array size; the
// old section has no array size. Feld fills the 4 bytes of word 0 in block 81. Weit is word 1 of
// block 82, which begins 256 words after block 81, so its byte offset is (256 + 1) * 4 = 1028.
const char kFile[] =
    "[Globale Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=Feld|Byte|81|0|0|4\r\n"
    "ADR.1=Weit|Long|82|1|0|1\r\n"
    "[Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=X|Long|81|2|0\r\n";

} // namespace

TEST_F(GlobalPageTest, ListsBothSectionsAndUnits) {
    Open(kFile);
    // Entries of the old section are listed with "#S " before the name, a prefix the file does not
    // hold.
    EXPECT_EQ(Names(), QStringList({"#S X", "Feld", "Weit"}));
    const int weit = RowOf("Weit");
    EXPECT_EQ(page->List()->CellText(weit, 4), "1028");
    auto* unit = dynamic_cast<win::WinComboBox*>(page->GetDlgItem(CPageGlobalSingle::IDC_UNIT));
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    unit->setCurrentIndex(5); // "4 hex"
    emit unit->activated(5);
    // This unit counts double words in hex: 256 + 1 = 257 is 0101, and X at word 2 is 0002.
    EXPECT_EQ(page->List()->CellText(RowOf("Weit"), 4), "0101");
    EXPECT_EQ(page->List()->CellText(RowOf("#S X"), 4), "0002");
    // The byte array takes one double word, the old entry none.
    EXPECT_EQ(page->Area().Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(page->Area().Word(1), 0u);
    EXPECT_EQ(page->Area().Word(2), 0u);
    // The words are counted through from block 81, so Weit in block 82 is found at 256 + 1.
    EXPECT_EQ(page->Area().Word(257), 0xFFFFFFFFu);
    Screenshot(&sheet, "global_page");
}

// Each column sorts by the values its cells hold (numbers before texts, texts
// in German order) and the chosen row stays chosen.
TEST_F(GlobalPageTest, ColumnsSortByTheirValuesAndTheSelectionFollows) {
    // The byte offsets are 9 * 4 = 36 for b, 2 * 4 = 8 for B, 0 for a and 256 * 4 = 1024 for _c.
    // Sorted as texts, 1024 would stand before 36 and 8, which the clicks on column 4 would bring
    // to light.
    Open(
        "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=b|Long|81|9|0|1\r\nADR.1=B|VText|81|2|10|2\r\n"
        "ADR.2=a|Bit|81|0|5|1\r\nADR.3=_c|Byte|82|0|0|12\r\n",
        true);
    EXPECT_EQ(Names(), QStringList({"_c", "a", "b", "B"}));
    page->List()->SetSelected(RowOf("B"));
    const struct {
        int column;
        QStringList names;
    } clicks[] = {
        {2, {"a", "b", "B", "_c"}}, // array sizes 1, 1, 2, 12
        {3, {"a", "B", "b", "_c"}}, // bit 5, length 10, then the empty texts
        {4, {"a", "B", "b", "_c"}}, // offsets 0, 8, 36, 1024
        {4, {"_c", "b", "B", "a"}}, // the same column again: descending
    };
    // The order of the cases matters: the last one sorts descending only because the case before
    // it clicked the same column.
    for (const auto& c : clicks) {
        page->List()->OnColumnClick(c.column);
        EXPECT_EQ(Names(), c.names) << c.column;
        EXPECT_EQ(page->List()->SelectedRows(), std::vector<int>{RowOf("B")}) << c.column;
    }
}

TEST_F(GlobalPageTest, OldEntriesAreChosenButNotEdited) {
    tdx::MessageBoxRecorder boxes;
    Open(kFile, false, "7|X|Long|81|2|0");
    ASSERT_EQ(page->List()->SelectedRows(), std::vector<int>{RowOf("#S X")});
    // No work is queued here, because the edit is refused with a message and no marker dialog
    // opens.
    Click(CPageGlobalSingle::IDC_EDIT);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Alte Selbstdefinierte Datenpunkte dürfen nicht editiert werden!");
    page->OnApply();
    char text[64];
    int value = 0;
    ASSERT_TRUE(sheet.ResultList().PopFront(text, sizeof text, &value));
    // The preset began with 7 and the result begins with 8; the other fields come back unchanged.
    EXPECT_STREQ(text, "8|X|Long|81|2|0");
    EXPECT_EQ(value, -1);
}

TEST_F(GlobalPageTest, NewPointAtTheFirstFreePlaceIsWrittenOnOk) {
    tdx::MessageBoxRecorder boxes;
    Open(kFile, true);
    // Only the name is typed. Type, place and array size stay as the dialog offers them, which
    // gives the Byte, 81|1|0 and 1 checked below.
    OnDialog([](CMerkerDialog& d) {
        QTest::keyClicks(Edit(d, CMerkerDialog::IDC_NAME), "Neu");
        Ok(d);
    });
    Click(CPageGlobalSingle::IDC_NEW);
    EXPECT_TRUE(boxes.Boxes().empty());
    const int row = RowOf("Neu");
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->List()->SelectedRows(), std::vector<int>{row});
    EXPECT_EQ(page->List()->CellText(row, 4), "4"); // word 1 was free
    page->OnApply();
    const std::string file = dir.Read("P/DEV01/datpkt.set");
    // The section is numbered afresh: Neu takes ADR.1 and Weit moves on to ADR.2.
    EXPECT_NE(file.find("ADR.1=Neu|Byte|81|1|0|1\r\nADR.2=Weit|Long|82|1|0|1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[Selbstdefinierte Datenpunkte]\r\nADR.0=X|Long|81|2|0\r\n"), std::string::npos) << file;
    char text[64];
    int value = 0;
    ASSERT_TRUE(sheet.ResultList().PopFront(text, sizeof text, &value));
    EXPECT_STREQ(text, "8|Neu|Byte|81|1|0|1");
}

// A bar typed into the name is dropped: the file and the page's address keep
// their fields.
TEST_F(GlobalPageTest, ABarTypedIntoTheNameIsDropped) {
    tdx::MessageBoxRecorder boxes;
    Open(kFile, true);
    OnDialog([](CMerkerDialog& d) {
        QTest::keyClicks(Edit(d, CMerkerDialog::IDC_NAME), "a b|c");
        Ok(d);
    });
    Click(CPageGlobalSingle::IDC_NEW);
    ASSERT_GE(RowOf("a bc"), 0) << Names().join(", ").toStdString();
    page->OnApply();
    const std::string file = dir.Read("P/DEV01/datpkt.set");
    // The key number is left out of the search text, so the check does not depend on where the
    // entry stands in its section.
    EXPECT_NE(file.find("=a bc|Byte|81|1|0|1\r\n"), std::string::npos) << file;
    char text[64];
    int value = 0;
    ASSERT_TRUE(sheet.ResultList().PopFront(text, sizeof text, &value));
    EXPECT_STREQ(text, "8|a bc|Byte|81|1|0|1");
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(GlobalPageTest, MarkerDialogRules) {
    tdx::MessageBoxRecorder boxes;
    Open(kFile, true);
    // Array size typed: 0 shows 1, 5000 shows 1000.
    OnDialog([&](CMerkerDialog& d) {
        // selectAll makes the typed digits replace the shown number instead of extending it.
        QLineEdit* array = Edit(d, CMerkerDialog::IDC_ARRAY);
        array->selectAll();
        QTest::keyClicks(array, "0");
        EXPECT_EQ(array->text(), "1");
        array->selectAll();
        QTest::keyClicks(array, "5000");
        EXPECT_EQ(array->text(), "1000");
        // A name of another row in other case, an empty name, the old prefix.
        QTest::keyClicks(Edit(d, CMerkerDialog::IDC_NAME), "feld");
        // Clashes with the listed "Feld". A refused OK leaves the dialog open, so the three
        // attempts run in one dialog and their messages are recorded in this order.
        Ok(d);
        Edit(d, CMerkerDialog::IDC_NAME)->clear();
        Ok(d);
        QTest::keyClicks(Edit(d, CMerkerDialog::IDC_NAME), "#S Y");
        Ok(d);
        EXPECT_TRUE(d.isVisible());
        // No OK was accepted, so the dialog has to be closed here; otherwise the click on the new
        // button would not return.
        d.reject();
    });
    Click(CPageGlobalSingle::IDC_NEW);
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Datenpunktname bereits vorhanden!");
    EXPECT_EQ(boxes.Boxes()[1].text, "Geben Sie bitte einen Namen ein!");
    EXPECT_EQ(boxes.Boxes()[2].text,
              "Die Eingabe dieser Kennung für die alten Selbstdefinierten Variablen ist unzulässig!");
    EXPECT_EQ(Names().size(), 3);
}

TEST_F(GlobalPageTest, EditingWithoutChangesKeepsThePlaceAndDeletingTheLastRowSelectsNothing) {
    Open(kFile, false);
    const int weit = RowOf("Weit");
    page->List()->SetSelected(weit);
    // Confirming the place that Weit itself occupies is no clash: the offset is still 1028
    // afterwards.
    OnDialog([](CMerkerDialog& d) { Ok(d); });
    Click(CPageGlobalSingle::IDC_EDIT);
    EXPECT_EQ(page->List()->CellText(RowOf("Weit"), 4), "1028");
    // Drops the selection left over from the edit, so that only the last row is up for deletion.
    page->List()->clearSelection();
    page->List()->SetSelected(page->List()->GetRowCount() - 1);
    Click(CPageGlobalSingle::IDC_DELETE);
    EXPECT_TRUE(page->List()->SelectedRows().empty());
    EXPECT_EQ(Names().size(), 2);
}

TEST_F(GlobalPageTest, CancelLeavesTheFileByteForByte) {
    Open(kFile, true);
    page->List()->SetSelected(0);
    Click(CPageGlobalSingle::IDC_DELETE);
    // A rejected sheet writes nothing, so the deletion made in the page is lost with it.
    sheet.reject();
    EXPECT_EQ(dir.Read("P/DEV01/datpkt.set"), kFile);
}

TEST_F(GlobalPageTest, NextFreeMovesASingleBitOnToTheFirstWordThatIsNotFull) {
    // B is bit 5 of word 3, shown as 3 * 4 = 12 or 000C. F fills all of word 4, so the next word
    // with room is 5, at 5 * 4 = 20 or 0014, and the search starts there with bit 0.
    Open("[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=B|Bit|81|3|5|1\r\nADR.1=F|Long|81|4|0|1\r\n");
    page->List()->SetSelected(RowOf("B"));
    QString offset, bit;
    OnDialog([&](CMerkerDialog& d) {
        EXPECT_EQ(Edit(d, CMerkerDialog::IDC_OFFSET)->text(), "000C");
        EXPECT_EQ(Edit(d, CMerkerDialog::IDC_BIT)->text(), "5");
        QTest::mouseClick(qobject_cast<QPushButton*>(d.GetDlgItem(CMerkerDialog::IDC_NEXT_FREE)), Qt::LeftButton);
        // Copied out, because the dialog is gone once the click below returns.
        offset = Edit(d, CMerkerDialog::IDC_OFFSET)->text();
        bit = Edit(d, CMerkerDialog::IDC_BIT)->text();
        Screenshot(&d, "marker_dialog");
        d.reject();
    });
    Click(CPageGlobalSingle::IDC_EDIT);
    EXPECT_EQ(offset, "0014"); // word 4 is full
    EXPECT_EQ(bit, "0");
}

TEST_F(GlobalPageTest, AFullAreaAndEachEntryOutsideItAreReported) {
    tdx::MessageBoxRecorder boxes;
    // The size is in bytes: 8 bytes are two double words, and the two Longs of A fill them. N in
    // block 79 and M in block 80 lie before block 81, where the area begins.
    dir.Write("P/DEV01/hardware/hardware.set", "[config]\r\nGlobalDPSize=0x8\r\n");
    Open(
        "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=A|Long|81|0|0|2\r\n"
        "ADR.1=N|Long|79|0|0|1\r\nADR.2=M|Short|80|255|0|1\r\n");
    ASSERT_EQ(boxes.Boxes().size(), 2u); // one message for each
    for (const auto& box : boxes.Boxes()) EXPECT_EQ(box.text, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
    // With no word left, the button brings a message instead of the dialog, so no work is queued.
    Click(CPageGlobalSingle::IDC_NEW);
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[2].text, "In dem gewünschten Speicherbereich ist kein Platz mehr verfügbar!");
    // The entries outside the area are reported but stay in the list.
    EXPECT_EQ(Names().size(), 3);
}

TEST_F(GlobalPageTest, SearchInSingleAndMultipleSelectionAndTheInfoColumn) {
    const char file[] =
        "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=Motor1|Long|81|0|0|1\r\n"
        "ADR.1=Pumpe|Long|81|1|0|1\r\nADR.2=motor2|Long|81|2|0|1\r\n";
    Open(file, true);
    auto* search = qobject_cast<QLineEdit*>(page->GetDlgItem(CPageGlobalSingle::IDC_SEARCH_TEXT));
    // With multiple selection one search selects both matching rows at once, where single
    // selection steps from match to match.
    search->setText("oto");
    Click(CPageGlobalSingle::IDC_SEARCH);
    EXPECT_EQ(page->List()->SelectedRows(), (std::vector<int>{RowOf("Motor1"), RowOf("motor2")}));
    // The info column exists from the start and is hidden by a width of 0; the info button gives
    // it its width.
    EXPECT_EQ(page->List()->columnWidth(5), 0);
    Click(CPageGlobalSingle::IDC_INFO);
    EXPECT_EQ(page->List()->columnWidth(5), 78);
    EXPECT_EQ(page->List()->CellText(RowOf("Pumpe"), 5), "0x00824804");
}

TEST_F(GlobalPageTest, CaptionAndButtonIcons) {
    Open(kFile);
    EXPECT_EQ(page->windowTitle(), "Merker %M");
    // Compares the icons by their pixels, as QIcon has no comparison of its own.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const auto shows = [&](int button, int icon) {
        auto* b = qobject_cast<QPushButton*>(page->GetDlgItem(button));
        return b && b->iconSize() == QSize(16, 16) && image(b->icon()) == image(CPageGlobalSingle::ButtonIcon(icon));
    };
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_NEW, 237));
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_EDIT, 244));
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_DELETE, 236));
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_INFO, 245));
    // Five different pictures.
    std::vector<QImage> icons;
    // Each picture is held against the ones before it, so a count of 0 in every round means that
    // all five differ.
    for (int id : {237, 244, 236, 245, 246}) {
        const QImage i = image(CPageGlobalSingle::ButtonIcon(id));
        EXPECT_EQ(std::count(icons.begin(), icons.end(), i), 0) << id;
        icons.push_back(i);
    }
    // Search is the pages' picture button.
    auto* search = dynamic_cast<win::WinBitmapButton*>(page->GetDlgItem(CPageGlobalSingle::IDC_SEARCH));
    ASSERT_NE(search, nullptr);
    QImage up;
    // The button's text is the base name of its pictures; with "U" added it names the bitmap whose
    // size the button takes.
    EXPECT_TRUE(win::FindBitmap(search->text() + "U", &up));
    EXPECT_TRUE(search->text().startsWith("Search")) << search->text().toStdString();
    EXPECT_EQ(search->size(), up.size());
    // The info button follows the flag.
    Click(CPageGlobalSingle::IDC_INFO);
    EXPECT_TRUE(page->InfoFlag());
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_INFO, 246));
    Click(CPageGlobalSingle::IDC_INFO);
    EXPECT_TRUE(shows(CPageGlobalSingle::IDC_INFO, 245));
}

TEST_F(GlobalPageTest, InfoFlagFromTheSettingsShowsItsIcon) {
    // Goes to the path that Open gives the sheet as its settings file. With the flag at 1, the
    // info column and icon 246 are there without a click.
    dir.Write("wrex_QZ1.set", "[Einstellungen globale Usertypen]\r\nInfotyp=1\r\n");
    Open(kFile);
    auto* info = qobject_cast<QPushButton*>(page->GetDlgItem(CPageGlobalSingle::IDC_INFO));
    EXPECT_EQ(info->icon().pixmap(16, 16).toImage(), CPageGlobalSingle::ButtonIcon(246).pixmap(16, 16).toImage());
    EXPECT_EQ(page->List()->columnWidth(5), 78);
}

TEST_F(GlobalPageTest, SingleSelectionSearchFindsTheNextMatch) {
    Open(
        "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=A1|Long|81|0|0|1\r\nADR.1=B|Long|81|1|0|1\r\n"
        "ADR.2=A2|Long|81|2|0|1\r\n");
    auto* search = qobject_cast<QLineEdit*>(page->GetDlgItem(CPageGlobalSingle::IDC_SEARCH_TEXT));
    // The small "a" finds A1 and A2, so case does not count. The first click starts at the top,
    // the next goes on below the selected row and passes over B, and after A2 the search begins
    // again at the top.
    search->setText("a");
    Click(CPageGlobalSingle::IDC_SEARCH);
    EXPECT_EQ(page->List()->SelectedRows(), std::vector<int>{RowOf("A1")});
    Click(CPageGlobalSingle::IDC_SEARCH);
    EXPECT_EQ(page->List()->SelectedRows(), std::vector<int>{RowOf("A2")});
    Click(CPageGlobalSingle::IDC_SEARCH);
    EXPECT_EQ(page->List()->SelectedRows(), std::vector<int>{RowOf("A1")}); // wrapped
}

TEST(GlobalPageNotShown, ASheetConfirmedWithoutThePageLeavesTheFileByteForByte) {
    // There is no fixture here, so the application object has to be made by hand before the sheet.
    TestApp();
    TempFolder dir;
    dir.Write("P/datpkt.set", kFile);
    sel::HostSheet sheet;
    sheet.projectFolder = dir.Path("P");
    sheet.deviceSettingsFile = dir.Path("wrex_QZ1.set");
    // The page is given only the address of the template, so the template has to outlive it.
    static const win::DialogTemplate empty;
    auto* first = new win::WinPropertyPage(&empty, QStringLiteral("Erste"));
    auto* page = new CPageGlobalSingle(true);
    // The plain page comes first and is the one shown, so the global page is not activated before
    // OK. If it wrote a list it had not loaded, the file would lose its entries here.
    sheet.AddPage(first);
    sheet.AddPage(page);
    ASSERT_TRUE(sheet.Create());
    QTest::mouseClick(sheet.GetButton(win::IDOK), Qt::LeftButton);
    EXPECT_EQ(dir.Read("P/datpkt.set"), kFile);
    EXPECT_EQ(sheet.ResultList().GetCount(), 0);
}
