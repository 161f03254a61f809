// The special-telegram pages and the search of the module program's sources:
// file selection with ticks kept beside the map file, the result list, OK.
#include "direct_test_util.h"
#include "classlib/ui/tfiledialog.h"
#include "krax_direct/ui/pages.h"
#include "krax_direct/ui/sortlistctrl.h"
#include "platform/msgbox.h"
#include "selection/ui/smallctrls.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace {

using namespace krax::direct;
using namespace directtest;

// The stored telegrams that the pages load and rewrite. The "#" under ADR.2 ends the list, so a
// page shows two entries, while ADR.3 behind it tells whether saving leaves later keys alone. An
// entry is a comment, "==" with a name padded to 17 characters, the data type, three numbers and
// the access; the tests match these texts with their padding, so a changed space breaks them.
const char* const kTelegramFile =
    "[Sondertelegramme]\r\n"
    "ADR.0=Antrieb (==MOTOR            )(Wort)(3)(7)(1)(Read)\r\n"
    "ADR.1=Start (==TEL_START        )(Doppelwort)(12)(0)(0)(Read/Write)\r\n"
    "ADR.2=#\r\n"
    "ADR.3=hinten (==ALT              )(Byte)(1)(1)(1)(Read)\r\n";

// A project Anlage with a terminal (DEV01) and the CPU module (DEV02).
struct SearchProject {
    // Must stay the first member: the initialisers below run in order of declaration and write
    // their files into this folder.
    TempDir dir;
    std::string prj = dir.Write("Anlage.prj",
                                "[PROJECT]\r\nName=Anlage\r\n[MODUL_DEFINITION]\r\n"
                                "DEV01|Terminal\r\nMAIN.C\r\nDEV02|CPU-Modul\r\nKRAX.C\r\nTEL.C\r\n"
                                "[OPTIONS]\r\n");
    std::string main = dir.Write("Anlage/DEV01/MAIN.C", "#define TEL_TERMINAL 1\r\n");
    // The four lines try the search: an include of the header, a plain define, one in other letter
    // case with a hexadecimal value, and one behind comment signs.
    std::string krax = dir.Write("Anlage/DEV02/KRAX.C",
                                 "#include \"krax.h\"\r\n"
                                 "#define TEL_START 12\r\n"
                                 "#DEFINE tel_stop 0x10\r\n"
                                 "// #define TEL_X 5\r\n");
    // The header has a name longer than the 17 characters of an entry, a define without the
    // searched prefix and one without a value.
    std::string kraxH = dir.Write("Anlage/DEV02/KRAX.H",
                                  "#define TEL_A_VERY_LONG_NAME_1 3\r\n"
                                  "#define OTHER 4\r\n"
                                  "#define TEL_END \r\n");
    std::string tel = dir.Write("Anlage/DEV02/TEL.C", "#define TEL_LONG 12L\r\n");
    std::string map = dir.Write("Anlage/DEV02/can_krax.map", "");
    std::string datpkt = dir.Write("Anlage/DEV02/datpkt.set", kTelegramFile);
    std::string settings = dir.Write("device/Can_KM.set", "");
};

// Called before the page is added and the sheet created, so that the paths are in place when the
// page loads its entries.
void SetUpSearchSheet(sel::HostSheet& sheet, const SearchProject& p) {
    sheet.datpktSetPath = p.datpkt;
    sheet.deviceSettingsFile = p.settings;
    sheet.mapFile = p.map;
    sheet.projectFolder = p.dir.Path("Anlage/DEV02");
}

// Runs `step` on the modal dialog of type T once it is shown.
template <typename T>
void WhenModal(std::function<void(T*)> step, int tries = 200) {
    // A modal dialog holds up the code that opens it, so the step has to be queued before the
    // click and then runs inside the dialog's own event loop. The timer looks every 10 ms; with
    // 200 further tries it gives up after about two seconds and records a failure. Matching by
    // type lets a second call wait for a dialog opened from within the first.
    QTimer::singleShot(10, [step, tries] {
        if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) step(d);
        else if (tries > 0) WhenModal<T>(step, tries - 1);
        else ADD_FAILURE() << "no modal dialog";
    });
}

QStringList Row(CSortListCtrl* list, int r) { return list->RowTexts(r); }

TEST(TelegramPage, NewDeleteAddSearchAndOk) {
    TestApp();
    SearchProject p;
    CPage6 page;
    sel::HostSheet sheet;
    sheet.multi = true;
    SetUpSearchSheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    Flush();
    auto* available = ListOf(&page, IDC_AVAILABLE);
    auto* chosen = ListOf(&page, IDC_CHOSEN);
    EXPECT_EQ(available->GetCount(), 2);
    // The defaults: type 50, "Byte pos.", "Read/Write"; an empty name becomes T<50>N<0>I<0>.
    Click(&page, IDC_NEW_6);
    // The name is built from type 50, number 0 and index 0. It has 13 characters and gets four
    // spaces to reach 17.
    const QString made = " (==T<50>N<0>I<0>    )(Byte pos.)(50)(0)(0)(Read/Write)";
    EXPECT_TRUE(Texts(available).contains(made)) << Texts(available).join("|").toStdString();
    Click(&page, IDC_NEW_6);
    // The second click repeats an entry that exists already, so the count stays at two stored plus
    // one new.
    EXPECT_EQ(available->GetCount(), 3);
    // Only another comment: a second entry; another letter case of it: none.
    TypeInto(&page, IDC_COMMENT, "zwei");
    Click(&page, IDC_NEW_6);
    TypeInto(&page, IDC_COMMENT, "ZWEI");
    Click(&page, IDC_NEW_6);
    // "zwei" added the fourth entry; "ZWEI" is taken as the same comment and adds none.
    EXPECT_EQ(available->GetCount(), 4);

    // Bit with index 20, then Wort gives 1; Gleitkomma gives 0 and disables the index.
    auto* type = dynamic_cast<QComboBox*>(page.GetDlgItem(IDC_TYPE_LIST));
    auto* index = dynamic_cast<wrex::CNumEdit*>(page.GetDlgItem(IDC_INDEX));
    // The steps build on each other: Bit accepts 20, Wort then cuts it to 1, and Gleitkomma sets
    // it to 0. In another order the lowering would not show.
    Choose(type, "Bit");
    TypeInto(&page, IDC_INDEX, "20");
    EXPECT_EQ(index->GetPos(), 20);
    Choose(type, "Wort");
    EXPECT_EQ(index->GetPos(), 1);
    Choose(type, "Gleitkomma");
    EXPECT_EQ(index->GetPos(), 0);
    EXPECT_FALSE(index->isEnabled());

    // Search, add, remove by double-click.
    TypeInto(&page, IDC_SEARCH_TEXT, "*MOTOR*");
    Click(&page, IDC_SEARCH);
    EXPECT_EQ(available->GetSelCount(), 1);
    Click(&page, IDC_ADD);
    EXPECT_EQ(Texts(chosen), QStringList{"Antrieb (==MOTOR            )(Wort)(3)(7)(1)(Read)"});
    Click(&page, IDC_ADD_ALL);
    // All four entries are chosen now, with MOTOR, added by itself before, still there once.
    EXPECT_EQ(chosen->GetCount(), 4);
    DoubleClickRow(chosen, 1);
    EXPECT_EQ(chosen->GetCount(), 3);

    PressOk(sheet);
    EXPECT_FALSE(sheet.isVisible());
    const auto pairs = Pairs(sheet.ResultList());
    ASSERT_EQ(pairs.size(), 3u);
    // A result line leaves out the comment, pads the data type to 10 characters and shortens
    // "Read/Write" to RW.
    EXPECT_EQ(pairs[0], std::make_pair(std::string("0|==T<50>N<0>I<0>    |Byte pos. |50|0|0|RW"), 1));
    const std::string file = TempDir::Read(p.datpkt);
    // Four entries take ADR.0 to ADR.3, so the end mark moves from ADR.2 to ADR.4.
    EXPECT_NE(file.find("ADR.4=#\r\n"), std::string::npos) << file;
    const std::string settings = TempDir::Read(p.settings);
    // The data type chosen last is written to the device settings along with the telegram type.
    EXPECT_NE(settings.find("Datentyp=Gleitkomma"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Telegrammtyp=50"), std::string::npos) << settings;
}

TEST(TelegramPage, DeletingEverythingLeavesTheTerminatorAndLaterKeys) {
    TestApp();
    SearchProject p;
    CPage6 page;
    sel::HostSheet sheet;
    SetUpSearchSheet(sheet, p);
    // Without a project folder the label names the file as the global one.
    sheet.projectFolder.clear();
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    EXPECT_TRUE(win::GetWindowText(page.GetDlgItem(IDC_FILE_LABEL)).startsWith("Global aus "));
    Screenshot(&sheet, "page6");
    auto* available = ListOf(&page, IDC_AVAILABLE);
    // As with a Windows list box, index -1 selects every row.
    available->SetSel(-1, TRUE);
    Click(&page, IDC_DELETE_6);
    EXPECT_EQ(available->GetCount(), 0);
    PressOk(sheet);
    const std::string file = TempDir::Read(p.datpkt);
    // With no entries left, the end mark goes to ADR.0 and just that key changes. The old ADR.1
    // and ADR.3 stay in the file behind it.
    EXPECT_NE(file.find("[Sondertelegramme]\r\nADR.0=#\r\nADR.1=Start (==TEL_START"), std::string::npos) << file;
    EXPECT_NE(file.find("ADR.3=hinten"), std::string::npos);
}

TEST(TelegramPageSingle, PresetInLowerCaseAndDoubleClick) {
    TestApp();
    SearchProject p;
    CPage6Single page;
    sel::HostSheet sheet;
    SetUpSearchSheet(sheet, p);
    // The preset has the padding of a stored name, so it differs from the entry in letter case
    // alone.
    page.m_strPreset = "==motor            ";
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    auto* available = ListOf(&page, IDC_AVAILABLE);
    // Stops the test if the preset found no row, since the lines below use the index.
    ASSERT_GE(available->GetCurSel(), 0);
    EXPECT_EQ(available->GetText(available->GetCurSel()), "Antrieb (==MOTOR            )(Wort)(3)(7)(1)(Read)");
    Screenshot(&sheet, "page6_single");
    // On this page a double-click both chooses the entry and closes the sheet, so no OK follows.
    DoubleClickRow(available, available->GetCurSel());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(Pairs(sheet.ResultList()),
              (std::vector<std::pair<std::string, int>>{{"0|==MOTOR            |Wort      |3|7|1|R", 1}}));
}

TEST(SourceSearch, TheChooserStartsInTheFolderOfTheFileShown) {
    TestApp();
    SearchProject p;
    CPage6 page;
    sel::HostSheet sheet;
    SetUpSearchSheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    QStringList starts;
    // Stands in for the real file chooser: it notes the start folder and returns false, as if
    // cancelled, so the file list stays as it was.
    CDateiauswahlDialog::SetFileChooser([&](CTFileDialog& dialog, QStringList*) {
        starts << dialog.directory().absolutePath();
        return false;
    });
    const QString dev01 = QString::fromStdString(p.dir.Path("Anlage/DEV01"));
    const QString dev02 = QString::fromStdString(p.dir.Path("Anlage/DEV02"));
    // If the working directory were this folder, a chooser that was given no folder at all could
    // pass the last check.
    ASSERT_NE(QDir::currentPath(), dev02);
    WhenModal<CDateiauswahlDialog>([&](CDateiauswahlDialog* d) {
        sel::CProjektCheckListBox* files = d->FileList();
        // Finds a row by its folder, so the test does not depend on the order of the files; -1
        // means no file of that folder is listed.
        auto rowIn = [&](const QString& folder) {
            for (int i = 0; i < files->GetCount(); ++i)
                if (QFileInfo(files->GetText(i)).absolutePath() == folder) return i;
            return -1;
        };
        // No row picked: the first row's folder; a picked row: its folder.
        Click(d, IDC_OPEN);
        EXPECT_EQ(starts.back(), QFileInfo(files->GetText(0)).absolutePath());
        for (const QString& folder : {dev01, dev02}) {
            ClickRow(files, rowIn(folder));
            Click(d, IDC_OPEN);
            EXPECT_EQ(starts.back(), folder);
        }
        // An empty list: the map file's folder.
        ClickRow(files, 0);
        // A click on the first row and a Shift-click on the last select the whole list for
        // deletion.
        ClickRow(files, files->GetCount() - 1, Qt::ShiftModifier);
        Click(d, IDC_DELETE_FILES);
        ASSERT_EQ(files->GetCount(), 0);
        Click(d, IDC_OPEN);
        EXPECT_EQ(starts.back(), dev02);
        Click(d, win::IDCANCEL);
    });
    Click(&page, IDC_SOURCES);
    // The chooser is set for the class, not for one dialog, and its function refers to this test's
    // locals, so it must be removed before they go.
    CDateiauswahlDialog::SetFileChooser({});
    // One call without a picked row, two with one and one with the empty list.
    EXPECT_EQ(starts.size(), 4);
}

TEST(SourceSearch, FilesTicksResultRowsAndOk) {
    TestApp();
    SearchProject p;
    tdx::MessageBoxRecorder boxes;
    CPage6 page;
    sel::HostSheet sheet;
    SetUpSearchSheet(sheet, p);
    sheet.AddPage(&page);
    sheet.Create();
    sheet.show();
    // A folder with a source file's name: the path exists but cannot be opened as a file, which
    // brings up the message checked below.
    const std::string unreadable = p.dir.Path("Anlage/DEV02/Ordner.c");
    std::filesystem::create_directories(unreadable);
    // This file lies outside the project and repeats TEL_START 12 from KRAX.C, to test that equal
    // finds are imported once.
    const std::string extra = p.dir.Write("extra/EXTRA.H", "#define TEL_START 12\n#define TEL_EXTRA 7\n");
    CDateiauswahlDialog::SetFileChooser([&](CTFileDialog&, QStringList* paths) {
        *paths = {QString::fromStdString(unreadable), QString::fromStdString(extra)};
        return true;
    });

    // The checks run inside callbacks; these flags prove at the end that both dialogs came up.
    bool sawFiles = false, sawResults = false;
    WhenModal<CDateiauswahlDialog>([&](CDateiauswahlDialog* d) {
        sawFiles = true;
        Screenshot(d, "file_selection");
        QStringList files;
        d->FileList()->GetCheckedItems(files);
        // The CPU module's sources and header are ticked, the terminal's are not.
        EXPECT_EQ(d->FileList()->GetCount(), 4);
        EXPECT_EQ(files.size(), 3);
        // OK stays disabled until a prefix is typed. The lower-case "tel" finds names in capitals
        // as well.
        EXPECT_FALSE(d->GetDlgItem(win::IDOK)->isEnabled());
        TypeInto(d, IDC_PREFIX, "tel");
        EXPECT_TRUE(d->GetDlgItem(win::IDOK)->isEnabled());
        Click(d, IDC_OPEN);
        EXPECT_EQ(d->FileList()->GetCount(), 6);
        // TEL.C unticked: the search leaves it out, the ticks are kept.
        for (int i = 0; i < d->FileList()->GetCount(); ++i)
            if (d->FileList()->GetText(i).endsWith("TEL.C")) d->FileList()->SetCheck(i, 0);

        // Queued before this dialog's OK is clicked, because that click returns only after the
        // result dialog has closed.
        WhenModal<CSuchergebnisDialog>([&](CSuchergebnisDialog* r) {
            sawResults = true;
            CSortListCtrl* list = r->Results();
            // KRAX.C (3), KRAX.H (2), EXTRA.H (2); the folder gave its message.
            ASSERT_EQ(list->GetItemCount(), 7);
            EXPECT_EQ(Row(list, 0),
                      (QStringList{"#define TEL_START 12", "12", "0", "0", "Doppelwort", "Read/Write", "krax.c", "2"}));
            // The value is read as decimal digits: 0x10 stops at the x and gives 0. TEL_END has no
            // value, and its cell stays empty instead of showing 0.
            EXPECT_EQ(list->GetItemText(1, 1), "0");
            EXPECT_EQ(list->GetItemText(4, 1), "");
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].text, "Die Datei '" + unreadable + "' konnte nicht geöffnet werden!");

            // Type, access, number and index on the selected rows.
            list->SelectRow(1);
            list->SelectRow(2);
            // Bit is chosen first because it allows an index of 17; Wort would hold it at 1. Each
            // control writes to all selected rows at once, and row 0, not selected, must keep its
            // values.
            Choose(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_TYPE_LIST)), "Bit");
            Choose(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_ACCESS_LIST)), "Read");
            TypeInto(r, IDC_NUMBER, "9");
            TypeInto(r, IDC_INDEX, "17");
            EXPECT_EQ(Row(list, 1).mid(2, 4), (QStringList{"9", "17", "Bit", "Read"}));
            EXPECT_EQ(Row(list, 2).mid(2, 4), (QStringList{"9", "17", "Bit", "Read"}));
            EXPECT_EQ(Row(list, 0).mid(2, 4), (QStringList{"0", "0", "Doppelwort", "Read/Write"}));
            // Wort lowers the index to 1 on the rows; Doppelwort disables the index.
            Choose(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_TYPE_LIST)), "Wort");
            EXPECT_EQ(list->GetItemText(1, 3), "1");
            Choose(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_TYPE_LIST)), "Doppelwort");
            EXPECT_FALSE(r->GetDlgItem(IDC_INDEX)->isEnabled());
            EXPECT_EQ(list->GetItemText(2, 3), "0");

            // A click shows one row; arrows show the rows above and below.
            list->DeselectAll();
            const QRect row0 = list->visualItemRect(list->topLevelItem(0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row0.center());
            EXPECT_EQ(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_ACCESS_LIST))->currentText(), "Read/Write");
            EXPECT_TRUE(r->GetDlgItem(IDC_DELETE_FILES)->isEnabled());
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Down);
            // Row 1 still carries the Read and the 9 set above, which tells it apart from row 0
            // when the controls follow the selection.
            EXPECT_EQ(dynamic_cast<QComboBox*>(r->GetDlgItem(IDC_ACCESS_LIST))->currentText(), "Read");
            EXPECT_EQ(dynamic_cast<QLineEdit*>(r->GetDlgItem(IDC_NUMBER))->text(), "9");
            QTest::keyClick(list, Qt::Key_Up);
            EXPECT_EQ(dynamic_cast<QLineEdit*>(r->GetDlgItem(IDC_NUMBER))->text(), "0");
            QTest::keyClick(list, Qt::Key_Up); // the first row stays
            EXPECT_EQ(list->GetFirstSelected(), 0);

            // A header click sorts by the file column; the rows move whole.
            QHeaderView* h = list->header();
            QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(h->sectionViewportPosition(6) + 5, h->height() / 2));
            // "extra.h" sorts before "krax.c". Its two rows have equal keys and keep the order
            // they had in the file.
            EXPECT_EQ(list->GetItemText(0, 6), "extra.h");
            EXPECT_EQ(list->GetItemText(0, 0), "#define TEL_START 12");
            EXPECT_EQ(list->GetItemText(1, 0), "#define TEL_EXTRA 7");
            Screenshot(r, "search_result_sorted");

            // The selection stayed on row 0. Delete TEL_EXTRA instead, then OK.
            list->DeselectAll();
            list->SelectRow(1);
            // Here the button removes the selected result rows. TEL_EXTRA goes, while the
            // TEL_START of the same file stays to meet its double from KRAX.C on import.
            Click(r, IDC_DELETE_FILES);
            EXPECT_EQ(list->GetItemCount(), 6);
            Click(r, win::IDOK);
        });
        Click(d, win::IDOK);
    });
    Click(&page, IDC_SOURCES);
    CDateiauswahlDialog::SetFileChooser({});
    EXPECT_TRUE(sawFiles);
    EXPECT_TRUE(sawResults);

    // The imported entries: TEL_START of two files once, next to the stored one.
    const QStringList entries = Texts(ListOf(&page, IDC_AVAILABLE));
    // The stored TEL_START has the comment "Start" and the imported one has none, so they count as
    // different entries. The finds from KRAX.C and EXTRA.H are equal and give a single one.
    EXPECT_EQ(entries.count(" (==TEL_START        )(Doppelwort)(12)(0)(0)(Read/Write)"), 1)
        << entries.join("\n").toStdString();
    EXPECT_EQ(entries.filter("TEL_EXTRA").size(), 0);
    // The name is cut after 17 characters, which drops the final "AME_1".
    EXPECT_TRUE(entries.contains(" (==TEL_A_VERY_LONG_N)(Doppelwort)(3)(0)(0)(Read/Write)"));
    // The name is taken from a fixed position, 8 characters in, the length of "#define ". In "//
    // #define TEL_X 5" that lands inside the word, so "ne TEL_X" becomes the name, in capitals.
    // The 9, the 0 and Read come from the edits in the result list.
    EXPECT_TRUE(entries.contains(" (==NE TEL_X         )(Doppelwort)()(9)(0)(Read)"))
        << entries.join("\n").toStdString();

    // The ticks are kept beside the map file and come back.
    const std::string dv = p.dir.Path("Anlage/DEV02/can_krax.DV$");
    const std::string ticks = TempDir::Read(dv);
    EXPECT_NE(ticks.find("Welche Dateien sollen nach Sondertelegrammen Durchsucht werden ?"), std::string::npos);
    // A new dialog gets nothing but the map file's path, so the ticks must come from the saved
    // file. TEL.C comes back without its tick, and EXTRA.H, added by hand, is not among the ticked
    // files.
    CDateiauswahlDialog again;
    again.m_strMapFile = QString::fromStdString(p.map);
    again.Create();
    QStringList ticked;
    again.FileList()->GetCheckedItems(ticked);
    EXPECT_EQ(ticked, (QStringList{QString::fromStdString(p.krax), QString::fromStdString(p.kraxH)}));
}

} // namespace

namespace {

// The file choice: the template's size is where it starts and the smallest it
// takes; the list grows with the window, its buttons keep to the edges, and
// every entry has its whole path as its tooltip.
TEST(SourceSearch, TheFileListGrowsWithTheWindowAndEntriesShowTheirWholePaths) {
    TestApp();
    SearchProject p;
    CDateiauswahlDialog d;
    d.m_strMapFile = QString::fromStdString(p.map);
    d.Create();
    d.show();
    // The geometry is read after the window is really on screen, since layout and window system
    // may still change it before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    sel::CProjektCheckListBox* files = d.FileList();
    ASSERT_GE(files->GetCount(), 3);
    for (int i = 0; i < files->GetCount(); ++i) EXPECT_EQ(files->item(i)->toolTip(), files->GetText(i));
    const QSize start = d.size();
    const QRect list = files->geometry();
    const auto place = [&](int id) { return d.GetDlgItem(id)->geometry(); };
    // Taken before the resize, as the base that the later positions are compared with.
    const QRect ok = place(win::IDOK), open = place(IDC_OPEN), prefix = place(IDC_PREFIX);
    EXPECT_EQ(d.minimumSize(), start);
    d.resize(800, 400);
    // The window system may carry out a resize with a delay, so the test waits for the new size
    // instead of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.size() == QSize(800, 400); }, 60000));
    const int dx = 800 - start.width(), dy = 400 - start.height();
    // The list keeps its top left corner and takes the whole gain. OK moves with the bottom right
    // corner, the open button with the right edge alone and the prefix field with the bottom edge
    // alone.
    EXPECT_EQ(files->geometry(), list.adjusted(0, 0, dx, dy));
    EXPECT_EQ(place(win::IDOK), ok.translated(dx, dy));
    EXPECT_EQ(place(IDC_OPEN), open.translated(dx, 0));
    EXPECT_EQ(place(IDC_PREFIX), prefix.translated(0, dy));
    Screenshot(&d, "dateiauswahl-800x400");
    // Back to the start: everything where the template has it.
    d.resize(start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.size() == start; }, 5000));
    // Going back must restore the exact rectangles; positions computed from the last size instead
    // of the template's could drift by rounding.
    EXPECT_EQ(files->geometry(), list);
    EXPECT_EQ(place(win::IDOK), ok);
}

} // namespace
