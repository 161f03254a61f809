// The terminal's data point selection sheet and its pages, driven modally
// with real key and mouse events from the sheet's own event loop.
#include "../../wrex_qz1/tests/test_env.h"
#include "catalog.h"
#include "classlib/ui/commctrls.h"
#include "classlib/ui/ddx.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "sel_test_util.h"
#include "selection/ui/datapointsheet.h"
#include "classlib/ui/tedit.h"
#include "selection/ui/hostsheet.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <utility>

namespace {

using sel::CwrexQZXProperty;
using sel::Page;

// ---- Driving helpers

QWidget* Ctl(const QWidget* page, int id) { return win::GetDlgItem(page, id); }
// Shorthands for the tests: controls are addressed by page and numeric id, as the same ids recur
// on several pages.
win::WinListBox* List(const QWidget* page, int id) { return sel::ListBoxItem(page, id); }
QString Text(const QWidget* page, int id) { return sel::ItemText(page, id); }

// A missing control is reported here, but the assertion leaves only this function; the calling
// test runs on.
void Click(const QWidget* page, int id) {
    QWidget* w = Ctl(page, id);
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Scrolls first, since a row outside the view has no place in the viewport that a click could hit.
// The point is valid only until the list scrolls again.
QPoint RowPoint(win::WinListBox* list, int row) {
    list->scrollToItem(list->item(row));
    return list->visualItemRect(list->item(row)).center();
}

void ClickRow(win::WinListBox* list, int row, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, RowPoint(list, row));
}

// Sends a plain click ahead of the double click at the same point, so the row is already chosen
// when the double click arrives.
void DoubleClickRow(win::WinListBox* list, int row) {
    const QPoint p = RowPoint(list, row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
}

// Gives the first row with this prefix, case included, or -1. Catalogue names are padded with
// blanks, so a blank at the end of the prefix closes the name: "nKeyQueue " cannot hit a longer
// name that merely begins the same way.
int RowStarting(win::WinListBox* list, const QString& prefix) {
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetText(i).startsWith(prefix)) return i;
    return -1;
}

// Replaces the text of an edit by typing.
void TypeInto(const QWidget* page, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(Ctl(page, id));
    ASSERT_NE(edit, nullptr) << id;
    // The old text goes by Backspace and the new one by single keys, so the page sees each step as
    // from a user. Edits that limit or push one another therefore react to the digits on the way,
    // not just to the final number, which makes the order of calls matter.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_EQ(edit->text(), "") << id;
    QTest::keyClicks(edit, text);
}

// Takes the results out of the list as pairs of address and value. The list is empty afterwards,
// so it can be drained once per run of the sheet.
std::vector<std::pair<std::string, int>> Drain(CDataPointList& list) {
    std::vector<std::pair<std::string, int>> out;
    char text[256];
    int value = 0;
    while (list.PopFront(text, sizeof text, &value)) out.emplace_back(text, value);
    return out;
}

using Pairs = std::vector<std::pair<std::string, int>>;

// A test host whose pages may go before it does.
struct Host : sel::HostSheet {
    // Local pages declared after the host are destroyed before it. Emptying the page list first
    // keeps the base class from reaching for pages that no longer exist.
    ~Host() override { pages_.clear(); }
};

// Runs the sheet; `drive` runs once the sheet's loop is up and ends it.
int RunSheet(CwrexQZXProperty& sheet, const std::function<void()>& drive) {
    // DoModal does not return until the sheet closes, so the work is queued beforehand and runs as
    // the first thing in the sheet's own event loop. The references it captures stay valid because
    // this function is still waiting.
    QTimer::singleShot(0, &sheet, [&] {
        drive();
        // Ends a sheet that `drive` left open, for example after a failed assertion, so that the
        // test cannot hang in the modal loop.
        if (sheet.isVisible()) static_cast<QDialog&>(sheet).done(win::IDCANCEL);
    });
    return sheet.DoModal();
}

// Return goes to the sheet as a real key, so a page may still refuse its input and keep the sheet
// open.
void PressOk(CwrexQZXProperty& sheet) { QTest::keyClick(&sheet, Qt::Key_Return); }

// Gives the tests a temporary program tree, a library context with the built-in catalogue and a
// recorder for message boxes. The sheets take the catalogue from the current library context, so a
// test can swap in its own rows through lib_ before it builds a page.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        lib_.catalog = wrex::Catalog();
        lib_.catalogRows = wrex::CatalogRowCount();
        lib_.catalogTexts = DevLib_GetCatalogTexts;
        sel::SetCurrentLibrary(&lib_);
    }
    // The context is a member of the fixture, so the global pointer to it must be cleared before
    // the fixture goes.
    void TearDown() override { sel::SetCurrentLibrary(nullptr); }

    // A linker map of the allocation-listing format in the temporary tree.
    std::string WriteMap(const std::string& name, const std::string& symbols) {
        // The ending of the name counts: the terminal's sheet offers its RAM page for an ".m66"
        // map and not for an ".m51" one.
        const std::string path = env_.Path("maps/" + name);
        wrextest::ProgEnv::WriteFile(path, "Linker listing\n\n" + symbols);
        return path;
    }

    wrextest::ProgEnv env_;
    sel::LibraryContext lib_;
    tdx::MessageBoxRecorder boxes_;
};

// Three symbols cover the usual edge cases: "speed" at C0A2h, "zero" at address 0, which must not
// be taken for a missing one, and a name longer than the 24 characters an entry holds. The leading
// underscore is not part of the names shown.
const char kSpeedMap[] =
    "  XROMDST<motor.c>_speed: 0x00C0A2\n"
    "  XROMDST<motor.c>_zero: 0x000000\n"
    "Allocating common _a_name_that_is_longer_than_24: 4 at 00C200\n";

// ---- Presets and page sets

TEST_F(SheetTest, PresetOpensItsPageAndOkReturnsIt) {
    // The first character of a preset chooses the page: 0 firmware, 1 RAM variable, 6 userware, 9
    // input/output. A preset that names no known row, has another form or needs a page that is
    // absent falls back to the first page, whose untouched state answers "9|Digital Input|00.00".
    const std::string m66 = WriteMap("prog.m66", kSpeedMap);
    const std::string m51 = WriteMap("prog.m51", "");
    // The value belongs to the address and differs by page: for a RAM variable it is the length,
    // so "Doppelw.p." with value 2 fills the length field with 2 and the offset field with 4 from
    // the address. Input/output results carry -1. An unknown type such as "Quadword" falls back to
    // "Byte".
    struct Case {
        const char* preset;
        int value;
        std::string map;
        std::optional<Page> page; // nullopt: the first page
        std::function<void(CwrexQZXProperty&)> check;
        Pairs result; // OK pressed at once
    } cases[] = {
        {"0|Istwert (X)        |03",
         0,
         "",
         Page::Page1Single,
         [](CwrexQZXProperty& s) {
             auto* list = List(&s.m_page1Single, 1006);
             EXPECT_EQ(list->GetText(list->GetCurSel()), "Istwert (X)        ");
             EXPECT_EQ(Text(&s.m_page1Single, 1135), "3");
         },
         {{"0|Istwert (X)        |03", 1}}},
        {"0|==Sondertelegramm1|00", 0, "", std::nullopt, nullptr, {{"9|Digital Input|00.00", -1}}},
        {"1|Adr=0000C0A2", 0, m66, std::nullopt, nullptr, {{"9|Digital Input|00.00", -1}}},
        {"1|speed                   |Doppelw.p.|4",
         2,
         m66,
         Page::Page2Single,
         [](CwrexQZXProperty& s) {
             auto* list = List(&s.m_page2Single, 1006);
             EXPECT_EQ(list->GetText(list->GetCurSel()).trimmed(), "speed");
             EXPECT_EQ(qobject_cast<QComboBox*>(Ctl(&s.m_page2Single, 1039))->currentText(), "Doppelw.p.");
             EXPECT_EQ(Text(&s.m_page2Single, 1043), "4");
             EXPECT_EQ(Text(&s.m_page2Single, 1040), "2");
         },
         {{"1|speed                   |Doppelw.p.|4", 2}}},
        {"1|speed                   |Quadword",
         1,
         m66,
         Page::Page2Single,
         [](CwrexQZXProperty& s) {
             EXPECT_EQ(qobject_cast<QComboBox*>(Ctl(&s.m_page2Single, 1039))->currentText(), "Byte");
         },
         {{"1|speed                   |Byte      ", 1}}},
        // Without a ".M66" map there is no RAM page: the first page opens.
        {"1|speed                   |Wort      ", 1, m51, std::nullopt, nullptr, {{"9|Digital Input|00.00", -1}}},
        {"6|nTaskLoops         |07", 0, "", Page::Page8Single, nullptr, {{"6|nTaskLoops         |07", 1}}},
        {"9||03.02",
         0,
         "",
         Page::EinAusSingle,
         [](CwrexQZXProperty& s) {
             auto* kinds = List(&s.m_einAusSingle, 1006);
             EXPECT_EQ(kinds->GetText(kinds->GetCurSel()), "Digital Input");
             EXPECT_EQ(Text(&s.m_einAusSingle, 1137), "3");
             EXPECT_EQ(Text(&s.m_einAusSingle, 1135), "2");
         },
         {{"9|Digital Input|03.02", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CDataPointList list;
        // The second argument chooses single (0) or multiple selection (1). Preset, value and map
        // are plain fields that have to be set before the sheet runs, because it picks its pages
        // and the active one as it opens.
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strPresetAddress = c.preset;
        sheet.m_nPresetValue = c.value;
        sheet.m_strMapFile = c.map;
        RunSheet(sheet, [&] {
            win::WinPropertyPage* expected = c.page ? sheet.PageOf(*c.page) : sheet.GetPage(0);
            EXPECT_EQ(sheet.GetActivePage(), expected);
            if (c.check) c.check(sheet);
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), c.result);
    }
}

TEST_F(SheetTest, GraphicalPageForANinePresetWithTheOutsideLibrary) {
    const std::string project = env_.Path("Projekte/Rack/DEV01");
    std::filesystem::create_directories(env_.Path("Projekte/Rack"));
    // The recursive copy makes the last folder itself but not its parents, so those are created
    // first. Working on a copy keeps the fixture unchanged.
    std::filesystem::copy(std::filesystem::path(TANDRIX_SOURCE_DIR) / "devices/selection/tests/fixtures/rack", project,
                          std::filesystem::copy_options::recursive);
    // An empty file is enough: the sheet goes by the presence of the library when it decides
    // between the plain and the graphical page.
    wrextest::ProgEnv::WriteFile(env_.Path("Bin/kovddlg.dll"), "");
    // The graphical page splits the address into the tree row of the module and the channel edit:
    // "05.03" selects position 5 and shows "3" without the leading zero.
    struct Case {
        const char* preset;
        int position;
        const char* channel;
        Pairs result; // OK pressed at once
    } cases[] = {
        {"9|Digital Input|05.03", 5, "3", {{"9|Digital Input|05.03", -1}}},
        {"9|Digital Output|06.02", 6, "2", {{"9|Digital Output|06.02", -1}}},
        // An empty kind is "Digital Input".
        {"9||06.01", 6, "1", {{"9|Digital Input|06.01", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strPresetAddress = c.preset;
        sheet.m_strProjectFolder = project;
        sheet.m_strCallerText = "1";
        RunSheet(sheet, [&] {
            sel::CPageEinAusGrafik* page = sheet.m_pPageEinAusGrafik.get();
            ASSERT_NE(page, nullptr);
            ASSERT_EQ(sheet.GetActivePage(), page);
            // The tree rows keep the module position as their user data, so the check does not
            // depend on the row's text.
            EXPECT_EQ(page->Tree()->currentItem()->data(0, Qt::UserRole).toInt(), c.position);
            EXPECT_EQ(page->ChannelEdit()->text(), c.channel);
            Screenshot(&sheet, "graphical_page_in_sheet");
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), c.result);
    }
}

// The preset would open the userware page in a single sheet; with multiple selection the sheet
// stays on its first page.
TEST_F(SheetTest, MultiSheetIgnoresThePreset) {
    CDataPointList list;
    CwrexQZXProperty sheet(&list, 1);
    sheet.m_strPresetAddress = "6|nTaskLoops         |07";
    RunSheet(sheet, [&] {
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_EQ(sheet.GetActivePage(), sheet.PageOf(Page::EinAusGrafik));
        PressOk(sheet);
    });
    // No project: the graphical page has no modules and so no channel to return.
    EXPECT_EQ(list.GetCount(), 0);
}

// The map adds the RAM tab, and multiple selection adds the second input/output tab. The outside
// library matters for single selection alone, where it swaps the plain page for the graphical one;
// a multi sheet starts with the graphical page either way. The map's ending is in capitals here,
// so its case must not matter.
TEST_F(SheetTest, PageSetsByModeOutsideLibraryAndMap) {
    const std::string m66 = WriteMap("PROG.M66", kSpeedMap);
    struct Case {
        int multi;
        bool kovddlg;
        bool map;
        std::vector<QString> tabs;
        // Both input/output pages carry the tab text "Ein-/Ausgänge", so the tabs cannot tell them
        // apart and the first page is checked on its own.
        Page first;
    } cases[] = {
        {0,
         false,
         false,
         {"Ein-/Ausgänge", "Merker %M", "Firmware-Variablen", "Userware-Variablen"},
         Page::EinAusSingle},
        {0,
         true,
         true,
         {"Ein-/Ausgänge", "Merker %M", "Firmware-Variablen", "RAM-Variablen (Mimrax)", "Userware-Variablen"},
         Page::EinAusGrafik},
        {1,
         false,
         true,
         {"Ein-/Ausgänge", "E/A mehrfach Auswahl", "Merker %M", "Firmware-Variablen", "RAM-Variablen (Mimrax)",
          "Userware-Variablen"},
         Page::EinAusGrafik},
        {1,
         true,
         false,
         {"Ein-/Ausgänge", "E/A mehrfach Auswahl", "Merker %M", "Firmware-Variablen", "Userware-Variablen"},
         Page::EinAusGrafik},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multi << c.kovddlg << c.map);
        const std::string kov = env_.Path("Bin/kovddlg.dll");
        // The cases share one program tree, so a library file left by an earlier case has to go
        // again.
        if (c.kovddlg) wrextest::ProgEnv::WriteFile(kov, "");
        else std::filesystem::remove(kov);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, c.multi);
        EXPECT_EQ(CwrexQZXProperty::KovddlgFound(), c.kovddlg);
        sheet.m_strMapFile = c.map ? m66 : "";
        RunSheet(sheet, [&] {
            std::vector<QString> tabs;
            for (int i = 0; i < sheet.GetTabControl()->GetItemCount(); ++i)
                tabs.push_back(sheet.GetTabControl()->GetItemText(i));
            EXPECT_EQ(tabs, c.tabs);
            EXPECT_EQ(sheet.GetPage(0), sheet.PageOf(c.first));
            EXPECT_EQ(sheet.windowTitle(), "wrex_QZ1.DLL V2.81.0");
            EXPECT_TRUE(sheet.GetButton(win::ID_APPLY_NOW)->isHidden());
            // Escape must leave the result list empty, whatever the page would have answered to
            // OK.
            QTest::keyClick(&sheet, Qt::Key_Escape);
        });
        EXPECT_EQ(list.GetCount(), 0);
    }
}

// ---- The global page in the sheet

const char kMarkers[] =
    "[Globale Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=Feld|Byte|81|0|0|4\r\n"
    "ADR.1=Weit|Long|82|1|0|1\r\n"
    "[Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=X|Long|81|2|0\r\n";

// Reads in binary mode, so that line ends count as well when a file is compared byte for byte.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Brings the row into view first; the point is in viewport coordinates and serves for one click
// right after.
QPoint ReportRowPoint(wrex::CReportListCtrl* list, int row) {
    list->EnsureVisible(row);
    return list->RowRect(row).center();
}

// Compares the whole text of the first column, so a marker of the older section is found only with
// its "#S " in front. The answer is -1 when there is no such row.
int ReportRowNamed(wrex::CReportListCtrl* list, const QString& name) {
    for (int i = 0; i < list->GetRowCount(); ++i)
        if (list->CellText(i, 0) == name) return i;
    return -1;
}

// A marker can be named by its full entry or, with "M|", by its name alone. However the preset was
// written, the answer has the code "8" and the full entry from the file. A preset that fits no row
// still opens the page, selects nothing and so returns nothing on OK.
TEST_F(SheetTest, MarkerPresetsOpenTheGlobalPageOnTheirRow) {
    const std::string project = env_.Path("Projekte/Marker/DEV01");
    wrextest::ProgEnv::WriteFile(project + "/datpkt.set", kMarkers);
    struct Case {
        const char* preset;
        const char* selected; // nullptr: no row
        Pairs result;         // OK pressed at once
    } cases[] = {
        {"8|Feld|Byte|81|0|0|4", "Feld", {{"8|Feld|Byte|81|0|0|4", -1}}},
        {"M|Weit", "Weit", {{"8|Weit|Long|82|1|0|1", -1}}},
        // An entry of the older section: its row carries "#S ".
        {"7|X|Long|81|2|0", "#S X", {{"8|X|Long|81|2|0", -1}}},
        {"8|Fehlt|Byte|81|9|0|1", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strPresetAddress = c.preset;
        sheet.m_strProjectFolder = project;
        RunSheet(sheet, [&] {
            ASSERT_EQ(sheet.GetActivePage(), &sheet.m_pageGlobalSingle);
            wrex::CReportListCtrl* rows = sheet.m_pageGlobalSingle.List();
            const std::vector<int> expected =
                c.selected ? std::vector<int>{ReportRowNamed(rows, c.selected)} : std::vector<int>{};
            EXPECT_EQ(rows->SelectedRows(), expected);
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), c.result);
    }
}

// What a page shows: its edits, combo boxes and the chosen rows of its lists.
QStringList Shows(const QWidget* page) {
    // Builds one "id=text" line for each edit and combo box and for each chosen row, so two visits
    // to a page can be compared as plain text.
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        const int id = win::GetDlgCtrlID(w);
        // Hidden controls and widgets without a dialog id are left out: they say nothing about
        // what the user sees.
        if (id <= 0 || !w->isVisibleTo(page)) continue;
        const QString at = QString::number(id) + "=";
        if (auto* edit = qobject_cast<QLineEdit*>(w)) out << at + edit->text();
        else if (auto* combo = qobject_cast<QComboBox*>(w)) out << at + combo->currentText();
        else if (auto* rows = dynamic_cast<wrex::CReportListCtrl*>(w)) {
            for (int row : rows->SelectedRows()) out << at + rows->CellText(row, 0);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (QListWidgetItem* item : list->selectedItems()) out << at + item->text();
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w); tree && tree->currentItem()) {
            out << at + tree->currentItem()->text(0);
        }
    }
    // Sorted, so that the comparison does not depend on the order in which the page created its
    // controls.
    out.sort();
    return out;
}

// Every page of the single-select sheet: a data point picked and confirmed,
// then the sheet opened on that result as a caller's preset, without a value
// (the client library hands in none): the page shows the same and OK gives the
// same pair back.
TEST_F(SheetTest, APageOpenedOnItsOwnResultShowsItAndGivesItBack) {
    const std::string m66 = WriteMap("prog.m66", kSpeedMap);
    const std::string project = env_.Path("Projekte/Marker/DEV01");
    wrextest::ProgEnv::WriteFile(project + "/datpkt.set", kMarkers);
    auto row = [](win::WinListBox* list, const QString& prefix) { ClickRow(list, RowStarting(list, prefix)); };
    auto marker = [](CwrexQZXProperty& s, const QString& name) {
        wrex::CReportListCtrl* rows = s.m_pageGlobalSingle.List();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, ReportRowPoint(rows, ReportRowNamed(rows, name)));
    };
    // Each case names a page, the steps that pick a data point on it and the pair that OK must
    // return. The first run proves the pick, the second opens on the address it gave.
    struct Case {
        const char* name;
        Page page;
        std::function<void(CwrexQZXProperty&)> pick;
        Pairs result;
    } cases[] = {
        {"input/output",
         Page::EinAusSingle,
         [&](CwrexQZXProperty& s) {
             row(List(&s.m_einAusSingle, 1006), "Digital Output");
             TypeInto(&s.m_einAusSingle, 1137, "4");
             TypeInto(&s.m_einAusSingle, 1135, "2");
         },
         {{"9|Digital Output|04.02", -1}}},
        {"global marker",
         Page::GlobalSingle,
         [&](CwrexQZXProperty& s) { marker(s, "Weit"); },
         {{"8|Weit|Long|82|1|0|1", -1}}},
        {"marker of the older section",
         Page::GlobalSingle,
         [&](CwrexQZXProperty& s) { marker(s, "#S X"); },
         {{"8|X|Long|81|2|0", -1}}},
        {"indexed firmware row",
         Page::Page1Single,
         [&](CwrexQZXProperty& s) {
             row(List(&s.m_page1Single, 1006), "Istwert (X)");
             TypeInto(&s.m_page1Single, 1135, "3");
         },
         {{"0|Istwert (X)        |03", 1}}},
        {"fixed firmware row",
         Page::Page1Single,
         [&](CwrexQZXProperty& s) { row(List(&s.m_page1Single, 1006), "Modul-Derivat"); },
         {{"0|Modul-Derivat      |00", 10}}},
        {"RAM variable",
         Page::Page2Single,
         [&](CwrexQZXProperty& s) {
             row(List(&s.m_page2Single, 1006), "speed");
             auto* combo = qobject_cast<QComboBox*>(Ctl(&s.m_page2Single, 1039));
             combo->setCurrentIndex(combo->findText("Doppelw.p."));
             // This length of 3 is not part of the address "1|speed...|Doppelw.p.|4"; it comes
             // back as the value of the pair. The second sheet gets the address alone and must
             // still show the 3.
             TypeInto(&s.m_page2Single, 1040, "3");
             TypeInto(&s.m_page2Single, 1043, "4");
         },
         {{"1|speed                   |Doppelw.p.|4", 3}}},
        {"RAM variable of length 1 without an offset",
         Page::Page2Single,
         [&](CwrexQZXProperty& s) {
             row(List(&s.m_page2Single, 1006), "zero");
             auto* combo = qobject_cast<QComboBox*>(Ctl(&s.m_page2Single, 1039));
             combo->setCurrentIndex(combo->findText("Byte"));
             TypeInto(&s.m_page2Single, 1040, "1");
             // An offset of 0 is left out of the address, which then ends with the padded type.
             // The reopened page has to read the missing field as 0.
             TypeInto(&s.m_page2Single, 1043, "0");
         },
         {{"1|zero                    |Byte      ", 1}}},
        {"userware row",
         Page::Page8Single,
         [&](CwrexQZXProperty& s) {
             row(List(&s.m_page8Single, 1006), "nTaskLoops");
             TypeInto(&s.m_page8Single, 1135, "7");
         },
         {{"6|nTaskLoops         |07", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList picked;
        Pairs first;
        {
            // The block ends the first sheet completely before the second opens, so nothing passes
            // between them but the address and what is stored on disk.
            CDataPointList list;
            CwrexQZXProperty sheet(&list, 0);
            sheet.m_strMapFile = m66;
            sheet.m_strProjectFolder = project;
            RunSheet(sheet, [&] {
                ASSERT_TRUE(sheet.SetActivePage(sheet.PageOf(c.page)));
                c.pick(sheet);
                picked = Shows(sheet.GetActivePage());
                PressOk(sheet);
            });
            first = Drain(list);
            // A fatal check, because the second half takes first.front() and would read from an
            // empty vector if the pick had failed.
            ASSERT_EQ(first, c.result);
        }
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strMapFile = m66;
        sheet.m_strProjectFolder = project;
        sheet.m_strPresetAddress = first.front().first;
        RunSheet(sheet, [&] {
            EXPECT_EQ(sheet.GetActivePage(), sheet.PageOf(c.page));
            EXPECT_EQ(Shows(sheet.GetActivePage()).join("; ").toStdString(), picked.join("; ").toStdString());
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), first);
    }
}

// The same for the graphical input/output page, which the sheet shows with the
// outside dialog library.
TEST_F(SheetTest, TheGraphicalPageOpenedOnItsOwnResultShowsItAndGivesItBack) {
    const std::string project = env_.Path("Projekte/Rack/DEV01");
    std::filesystem::create_directories(env_.Path("Projekte/Rack"));
    std::filesystem::copy(std::filesystem::path(TANDRIX_SOURCE_DIR) / "devices/selection/tests/fixtures/rack", project,
                          std::filesystem::copy_options::recursive);
    wrextest::ProgEnv::WriteFile(env_.Path("Bin/kovddlg.dll"), "");
    QStringList picked;
    Pairs first;
    {
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strProjectFolder = project;
        sheet.m_strCallerText = "1";
        RunSheet(sheet, [&] {
            sel::CPageEinAusGrafik* page = sheet.m_pPageEinAusGrafik.get();
            // With the outside library present, the graphical page comes first in the single sheet
            // too.
            ASSERT_EQ(sheet.GetPageIndex(page), 0);
            ASSERT_TRUE(sheet.SetActivePage(page));
            // Position 6 is looked up in the tree and then chosen by a real click, which needs the
            // item scrolled into view.
            QTreeWidgetItem* item = page->Tree()->PositionItem(6);
            ASSERT_NE(item, nullptr);
            page->Tree()->scrollToItem(item);
            QTest::mouseClick(page->Tree()->viewport(), Qt::LeftButton, {},
                              page->Tree()->visualItemRect(item).center());
            TypeInto(page, sel::CPageHardware::IDC_CHANNEL, "2");
            picked = Shows(page);
            PressOk(sheet);
        });
        first = Drain(list);
        ASSERT_EQ(first, (Pairs{{"9|Digital Input|06.02", -1}}));
    }
    CDataPointList list;
    CwrexQZXProperty sheet(&list, 0);
    sheet.m_strProjectFolder = project;
    // Folder and caller text must be the same as in the first run, or the tree would not be built
    // from the same modules.
    sheet.m_strCallerText = "1";
    sheet.m_strPresetAddress = first.front().first;
    RunSheet(sheet, [&] {
        EXPECT_EQ(sheet.GetActivePage(), sheet.m_pPageEinAusGrafik.get());
        EXPECT_EQ(Shows(sheet.GetActivePage()).join("; ").toStdString(), picked.join("; ").toStdString());
        PressOk(sheet);
    });
    EXPECT_EQ(Drain(list), first);
}

// The sheet initialises every page as it opens; the file is written only after
// a change. Written, the rows would come in list order: Feld before Weit.
TEST_F(SheetTest, MarkerFileIsWrittenOnlyAfterAChange) {
    const std::string project = env_.Path("Projekte/Marker/DEV01");
    const std::string file = project + "/datpkt.set";
    const char unsorted[] =
        "[Globale Selbstdefinierte Datenpunkte]\r\n"
        "ADR.0=Weit|Long|82|1|0|1\r\n"
        "ADR.1=Feld|Byte|81|0|0|4\r\n";
    // Every case ends with either OK or Escape. The file may change in one of them only: the row
    // was deleted and the sheet confirmed. Because the entries stand in another order than the
    // list's, even an unasked rewrite with the same content would show.
    struct Case {
        const char* name;
        int multi;
        std::function<void(CwrexQZXProperty&)> drive;
        bool ok;
        bool written;
    } cases[] = {
        {"never shown, single", 0, nullptr, true, false},
        {"never shown, multi", 1, nullptr, true, false},
        {"shown, unchanged", 0, [](CwrexQZXProperty& s) { s.SetActivePage(&s.m_pageGlobalSingle); }, true, false},
        {"deleted, cancelled", 1, nullptr, false, false},
        {"deleted, confirmed", 1, nullptr, true, true},
    };
    // Deletes through the page's own button, after choosing the row by a click. Of the two markers
    // one must remain.
    auto deleteWeit = [](CwrexQZXProperty& s) {
        s.SetActivePage(&s.m_pageGlobalSingle);
        wrex::CReportListCtrl* rows = s.m_pageGlobalSingle.List();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, ReportRowPoint(rows, ReportRowNamed(rows, "Weit")));
        QTest::mouseClick(s.m_pageGlobalSingle.GetDlgItem(wrex::CPageGlobalSingle::IDC_DELETE), Qt::LeftButton);
        ASSERT_EQ(rows->GetRowCount(), 1);
    };
    // Fills in the two "deleted" cases by their place in the table. A case inserted above them
    // shifts these indexes.
    cases[3].drive = cases[4].drive = deleteWeit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since a confirmed deletion changes the file.
        wrextest::ProgEnv::WriteFile(file, unsorted);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, c.multi);
        sheet.m_strProjectFolder = project;
        RunSheet(sheet, [&] {
            if (c.drive) c.drive(sheet);
            if (c.ok) PressOk(sheet);
            else QTest::keyClick(&sheet, Qt::Key_Escape);
        });
        const std::string bytes = FileBytes(file);
        if (c.written) {
            EXPECT_TRUE(bytes.starts_with("[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=Feld|Byte|81|0|0|4\r\n"))
                << bytes;
            EXPECT_EQ(bytes.find("Weit"), std::string::npos) << bytes;
        } else {
            EXPECT_EQ(bytes, unsorted);
        }
    }
}

TEST_F(SheetTest, MultiSheetReturnsTheGlobalRowsOnlyWhenThatPageWasLast) {
    const std::string project = env_.Path("Projekte/Marker/DEV01");
    wrextest::ProgEnv::WriteFile(project + "/datpkt.set", kMarkers);
    // The second click holds Ctrl, so it adds the older marker to the selection instead of
    // replacing the first.
    auto chooseMarkers = [](CwrexQZXProperty& sheet) {
        sheet.SetActivePage(&sheet.m_pageGlobalSingle);
        wrex::CReportListCtrl* rows = sheet.m_pageGlobalSingle.List();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, ReportRowPoint(rows, ReportRowNamed(rows, "Weit")));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          ReportRowPoint(rows, ReportRowNamed(rows, "#S X")));
    };
    auto chooseFirmware = [](CwrexQZXProperty& sheet) {
        sheet.SetActivePage(&sheet.m_page1);
        auto* available = List(&sheet.m_page1, 1006);
        // A double click on an available row puts it straight into the chosen list, with index 0
        // as the range edits stand at 0.
        DoubleClickRow(available, RowStarting(available, "Istwert (X)"));
    };
    const Pairs firmware{{"0|Istwert (X)        |00", 1}};
    // The firmware entry is returned in both orders, because it sits in a chosen list. The global
    // page has no such list: its answer is its selected rows, and they count only if it was the
    // active page at OK.
    for (bool markersLast : {true, false}) {
        SCOPED_TRACE(markersLast);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 1);
        sheet.m_strProjectFolder = project;
        RunSheet(sheet, [&] {
            if (markersLast) {
                chooseFirmware(sheet);
                chooseMarkers(sheet);
                Screenshot(&sheet, "global_page_multi");
            } else {
                chooseMarkers(sheet);
                chooseFirmware(sheet);
            }
            PressOk(sheet);
        });
        // Pages answer in page order, the global page before the firmware page; its rows in list order.
        Pairs expected;
        if (markersLast) expected = {{"8|X|Long|81|2|0", -1}, {"8|Weit|Long|82|1|0|1", -1}};
        expected.insert(expected.end(), firmware.begin(), firmware.end());
        EXPECT_EQ(Drain(list), expected);
    }
}

TEST_F(SheetTest, MultiSheetReturnsTheChosenEntriesOfEveryPageOpened) {
    CDataPointList list;
    CwrexQZXProperty sheet(&list, 1);
    RunSheet(sheet, [&] {
        sheet.SetActivePage(&sheet.m_page1);
        auto* available = List(&sheet.m_page1, 1006);
        DoubleClickRow(available, RowStarting(available, "Istwert (X)"));
        sheet.SetActivePage(&sheet.m_page8);
        auto* userware = List(&sheet.m_page8, 1006);
        ClickRow(userware, RowStarting(userware, "nVersionOfUserware"));
        // Button 1007 adds the selected rows. The page's edits still hold their starting range, so
        // the entry gets index 00.
        Click(&sheet.m_page8, 1007);
        Screenshot(&sheet, "page8_multi");
        PressOk(sheet);
    });
    EXPECT_EQ(Drain(list), (Pairs{{"0|Istwert (X)        |00", 1}, {"6|nVersionOfUserware |00", 1}}));
}

// ---- Firmware and userware pages

class MultiCatalogTest : public SheetTest {
protected:
    // Runs a multi sheet on CPage1 (or CPage8) and presses OK after `drive`.
    Pairs Run(bool userware, const std::function<void(sel::CCatalogPage&, CwrexQZXProperty&)>& drive) {
        // Keeps list and sheet local, so each call is a fresh sheet and the answer holds nothing
        // from an earlier one.
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 1);
        RunSheet(sheet, [&] {
            // Both pages share one base class; the cast gives the two branches a common type, so
            // the tests can drive either page with the same code.
            sel::CCatalogPage& page = userware ? static_cast<sel::CCatalogPage&>(sheet.m_page8) : sheet.m_page1;
            sheet.SetActivePage(&page);
            drive(page, sheet);
            // A test that needs no result closes the sheet itself by Escape. OK is then not
            // pressed and the pairs come back empty.
            if (sheet.isVisible()) PressOk(sheet);
        });
        return Drain(list);
    }
    // A click without a modifier key replaces the selection, so the row is the only one chosen
    // afterwards. The prefix must exist in the list.
    static void SelectOnly(sel::CCatalogPage& page, const QString& prefix) {
        auto* available = List(&page, 1006);
        ClickRow(available, RowStarting(available, prefix));
    }
};

// Controls of a page that lie over each other by more than a shared border;
// a group box holds others and is left out.
QStringList Overlaps(QWidget* page) {
    QStringList out;
    // Compares the direct children only, since widgets inside a control naturally lie over it.
    // Hidden controls may share a place with visible ones and are left out.
    std::vector<QWidget*> shown;
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(page) && !qobject_cast<QGroupBox*>(w) && win::GetDlgCtrlID(w) != 0) shown.push_back(w);
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QRect both = shown[i]->geometry().intersected(shown[j]->geometry());
            // The overlap must be more than one pixel in both directions to count. Two edits whose
            // frames share a single column give a width of 1 and pass, however high that column
            // is.
            if (both.width() > 1 && both.height() > 1)
                out << win::GetWindowText(shown[i]) + "(" + QString::number(win::GetDlgCtrlID(shown[i])) + ") over " +
                           win::GetWindowText(shown[j]) + "(" + QString::number(win::GetDlgCtrlID(shown[j])) + ")";
        }
    return out;
}

TEST_F(SheetTest, NoControlOfAPageLiesOverAnother) {
    const std::string m66 = WriteMap("prog.m66", kSpeedMap);
    for (int multi : {0, 1}) {
        CDataPointList list;
        CwrexQZXProperty sheet(&list, multi);
        // The map brings in the RAM page, so that its layout is tested as well.
        sheet.m_strMapFile = m66;
        RunSheet(sheet, [&] {
            for (int i = 0; i < sheet.GetPageCount(); ++i) {
                // Each page is made active before it is measured. The sheet is left open at the
                // end, and RunSheet closes it.
                ASSERT_TRUE(sheet.SetActivePage(i));
                EXPECT_EQ(Overlaps(sheet.GetPage(i)), QStringList()) << sheet.GetPage(i)->Caption().toStdString();
            }
        });
    }
}

TEST_F(MultiCatalogTest, AddTakesTheRangeWithinTheRowsIndexes) {
    // From = To = 0: index 0 only; 3..20 on a row of 0..15: 3 to 15.
    EXPECT_EQ(Run(false,
                  [](sel::CCatalogPage& p, CwrexQZXProperty&) {
                      SelectOnly(p, "Istwert (X)");
                      Click(&p, 1007);
                  }),
              (Pairs{{"0|Istwert (X)        |00", 1}}));
    const Pairs ranged = Run(false, [](sel::CCatalogPage& p, CwrexQZXProperty&) {
        SelectOnly(p, "Istwert (X)");
        // To is typed before From on purpose, as the two push each other. The other way round, the
        // digit 2 on the way to 20 would lie below From and move it away from 3.
        TypeInto(&p, 1169, "20");
        TypeInto(&p, 1026, "3");
        Click(&p, 1007);
        // The chosen list shows the index with three digits, the address carries it with two:
        // "(003)" and "|03".
        EXPECT_EQ(List(&p, 1005)->GetText(0), "Istwert (X)         (003)");
    });
    // The range 3 to 20 is cut to the row's last index 15, which leaves 15 - 3 + 1 = 13 entries.
    ASSERT_EQ(ranged.size(), 13u);
    EXPECT_EQ(ranged.front().first, "0|Istwert (X)        |03");
    EXPECT_EQ(ranged.back().first, "0|Istwert (X)        |15");
}

TEST_F(MultiCatalogTest, SameSelectionTwiceAddsNothingAndFixedRowsStayUnchanged) {
    EXPECT_EQ(Run(false,
                  [](sel::CCatalogPage& p, CwrexQZXProperty&) {
                      SelectOnly(p, "Modul-Derivat");
                      // Ctrl keeps the fixed row selected beside the indexed one, so a single Add
                      // handles both. The range 12 to 12 applies to "Istwert (X)" alone;
                      // "Modul-Derivat" has no index and keeps its 00.
                      ClickRow(List(&p, 1006), RowStarting(List(&p, 1006), "Istwert (X)"), Qt::ControlModifier);
                      TypeInto(&p, 1169, "12");
                      TypeInto(&p, 1026, "12");
                      Click(&p, 1007);
                      // The second press finds both entries already chosen and adds neither.
                      Click(&p, 1007);
                      EXPECT_EQ(List(&p, 1005)->GetCount(), 2);
                  }),
              (Pairs{{"0|Modul-Derivat      |00", 10}, {"0|Istwert (X)        |12", 1}}));
}

TEST_F(MultiCatalogTest, RangeEditsPushEachOther) {
    Run(false, [](sel::CCatalogPage& p, CwrexQZXProperty&) {
        TypeInto(&p, 1026, "7");
        EXPECT_EQ(Text(&p, 1169), "7"); // From above To moves To
        TypeInto(&p, 1169, "4");
        EXPECT_EQ(Text(&p, 1026), "4"); // To below From moves From
        // Typing on past three digits is capped: 1500 becomes 999, the highest index these edits
        // hold.
        TypeInto(&p, 1169, "1500");
        EXPECT_EQ(Text(&p, 1169), "999");
        // Closes the sheet without a result, so Run does not press OK.
        QTest::keyClick(p.Sheet(), Qt::Key_Escape);
    });
}

TEST_F(MultiCatalogTest, UserwareIndexesThreeToFive) {
    EXPECT_EQ(
        Run(true,
            [](sel::CCatalogPage& p, CwrexQZXProperty&) {
                // The blank at the end keeps the search to this name alone.
                SelectOnly(p, "nKeyQueue ");
                TypeInto(&p, 1169, "5");
                // To first again, then From, so neither edit pushes the other off its value.
                // Indexes 3, 4 and 5 become three separate entries.
                TypeInto(&p, 1026, "3");
                Click(&p, 1007);
                EXPECT_EQ(List(&p, 1005)->GetText(2), "nKeyQueue           (005)");
            }),
        (Pairs{{"6|nKeyQueue          |03", 1}, {"6|nKeyQueue          |04", 1}, {"6|nKeyQueue          |05", 1}}));
}

TEST_F(MultiCatalogTest, PasswordsAreNotListed) {
    Run(true, [](sel::CCatalogPage& p, CwrexQZXProperty&) {
        auto* available = List(&p, 1006);
        // One row fewer than the 112 that the single-selection page lists. The row left out is
        // "nPassword 0-15"; "nPasswordEnable" stays, so the names cannot be filtered by the common
        // beginning.
        EXPECT_EQ(available->GetCount(), 111);
        EXPECT_EQ(RowStarting(available, "nPassword 0-15 "), -1);
        EXPECT_GE(RowStarting(available, "nPasswordEnable "), 0);
    });
}

// "Add all" appends in catalogue order after what is there, skips every
// entry that an entry begins with (any case), and leaves only the new
// entries selected; a second "add all" adds nothing.
TEST_F(MultiCatalogTest, AddAllKeepsOrderSkipsDuplicatesAndSelectsTheNewEntries) {
    QStringList listed;
    const Pairs result = Run(false, [&](sel::CCatalogPage& p, CwrexQZXProperty&) {
        // Puts three entries in place first, so that "add all" has both something to keep in front
        // and duplicates to skip.
        SelectOnly(p, "Istwert (X)");
        TypeInto(&p, 1169, "5");
        TypeInto(&p, 1026, "3");
        Click(&p, 1007);
        auto* chosen = List(&p, 1005);
        ASSERT_EQ(chosen->GetCount(), 3);
        Click(&p, 1008);

        // The expected list: the plan of every row, each entry only when no
        // entry before it begins with it.
        std::vector<int> rows;
        auto* available = List(&p, 1006);
        // The available list stores the catalogue row of each entry as its data; PlanAdd works
        // with those row numbers and not with list positions.
        for (int i = 0; i < available->GetCount(); ++i) rows.push_back(int(available->GetItemData(i)));
        QStringList expected;
        for (int i = 0; i < 3; ++i) expected << chosen->GetText(i);
        // Plans with the range 3 to 5, the same that stands in the edits, so the expected list
        // follows the same limits as the page's own add.
        for (const sel::AddStep& step : sel::PlanAdd(wrex::Catalog(), rows, 3, 5)) {
            const QString text = QString::fromStdString(step.text);
            // The test is on the beginning and ignores case: an entry is left out if any earlier
            // one starts with its text, even when that one goes on further. The list grows inside
            // the loop, so entries of this same run count too.
            if (std::none_of(expected.begin(), expected.end(),
                             [&](const QString& e) { return e.startsWith(text, Qt::CaseInsensitive); }))
                expected << text;
        }
        for (int i = 0; i < chosen->GetCount(); ++i) listed << chosen->GetText(i);
        EXPECT_EQ(listed, expected);
        EXPECT_GT(listed.size(), 3);
        std::vector<int> added(size_t(listed.size() - 3));
        // The first three places belong to the entries from before, so the new and selected ones
        // start at index 3.
        std::iota(added.begin(), added.end(), 3);
        EXPECT_EQ(chosen->GetSelItems(), added);
        // Each entry keeps its catalogue row.
        for (int i = 0; i < chosen->GetCount(); ++i)
            ASSERT_TRUE(chosen->GetText(i).startsWith(
                QString::fromStdString(sel::ShownName(wrex::Catalog()[chosen->GetItemData(i)].Name))))
                << i;

        Click(&p, 1008);
        // With everything chosen already, the count must not grow.
        EXPECT_EQ(chosen->GetCount(), listed.size());
    });
    ASSERT_EQ(int(result.size()), listed.size());
    EXPECT_EQ(result[0].first, "0|Istwert (X)        |03");
    EXPECT_EQ(result[3].first.substr(0, 2), "0|");
}

// A long add lets the user stop it: Escape, the cancel button, and the
// window's close button, which closes nothing while it runs.
TEST_F(MultiCatalogTest, LongAddStopsAndKeepsWhatItAdded) {
    // Three ways for the user to stop a running add. Each must end it early, keep the entries
    // added so far and leave the sheet open and usable.
    struct Case {
        const char* name;
        std::function<void(sel::CCatalogPage&, CwrexQZXProperty&)> stop;
    } cases[] = {
        {"escape", [](sel::CCatalogPage& p, CwrexQZXProperty&) { QTest::keyClick(List(&p, 1005), Qt::Key_Escape); }},
        {"cancel button", [](sel::CCatalogPage& p, CwrexQZXProperty&) { Click(&p, 1052); }},
        {"close button",
         [](sel::CCatalogPage&, CwrexQZXProperty& s) {
             // Sends the close event directly to look at its answer: while an add is running the
             // sheet has to refuse it, or it would vanish under the loop.
             QCloseEvent close;
             QApplication::sendEvent(&s, &close);
             EXPECT_FALSE(close.isAccepted());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool sawLock = false;
        int kept = 0;
        const Pairs result = Run(false, [&](sel::CCatalogPage& p, CwrexQZXProperty& s) {
            // A last index of 999 lets each indexed row add its whole range, which makes the run
            // long enough to be stopped.
            TypeInto(&p, 1169, "999");
            int steps = 0;
            // Fires inside the add's own loop, after a few entries.
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                // Ticks before the add begins are ignored, and the first two during it are let
                // pass, so that some entries are in the list by then.
                if (!p.IsAdding() || ++steps < 3) return;
                // Stopped before the action runs, so a nested event loop cannot set it off a
                // second time.
                timer.stop();
                // While the add runs, OK and Cancel are off and the page's own cancel button
                // shows. This is noted here and checked later, since the state is gone once the
                // add has ended.
                sawLock = !s.GetButton(win::IDOK)->isEnabled() && !s.GetButton(win::IDCANCEL)->isEnabled() &&
                          Ctl(&p, 1052)->isVisible();
                c.stop(p, s);
            });
            timer.start(0);
            // The add runs inside the button's click handler and processes events itself. This
            // call therefore returns only after the timer has stopped it, and the count on the
            // next line is final.
            Click(&p, 1008);
            kept = List(&p, 1005)->GetCount();
            EXPECT_TRUE(s.isVisible());
            EXPECT_TRUE(s.GetButton(win::IDOK)->isEnabled());
            EXPECT_FALSE(Ctl(&p, 1052)->isVisible());
        });
        EXPECT_TRUE(sawLock);
        EXPECT_GT(kept, 0);
        // The bound proves that the add was cut short and did not run through the catalogue.
        EXPECT_LT(kept, 200);
        // The sheet is confirmed after the stop, so each entry that was kept must also be
        // returned.
        EXPECT_EQ(int(result.size()), kept);
    }
}

TEST_F(MultiCatalogTest, InfoButtonsOffWhileADialogIsOpen) {
    Run(false, [](sel::CCatalogPage& p, CwrexQZXProperty& s) {
        SelectOnly(p, "Istwert (X)");
        Click(&p, 1007);
        // One entry is selected in each list now, which is what the two information buttons, 1025
        // and 1024, need to be enabled.
        ClickRow(List(&p, 1005), 0);
        EXPECT_TRUE(Ctl(&p, 1025)->isEnabled());
        EXPECT_TRUE(Ctl(&p, 1024)->isEnabled());
        Click(&p, 1025);
        ASSERT_NE(p.InfoDialog(), nullptr);
        EXPECT_FALSE(Ctl(&p, 1025)->isEnabled());
        EXPECT_FALSE(Ctl(&p, 1024)->isEnabled());
        // The other catalogue page hears of it too.
        s.SetActivePage(&s.m_page8);
        // Selecting a row would normally enable this button, so the check shows that the open
        // dialog overrides the selection.
        ClickRow(List(&s.m_page8, 1006), 0);
        EXPECT_FALSE(Ctl(&s.m_page8, 1025)->isEnabled());
        s.SetActivePage(&p);
        Screenshot(p.InfoDialog(), "info_dialog");
        Click(p.InfoDialog(), sel::CPage1DPInfo::IDC_OK);
        // Lets pending events run, because the dialog is not gone until then and the page forgets
        // it only with its end.
        Flush();
        EXPECT_EQ(p.InfoDialog(), nullptr);
        EXPECT_TRUE(Ctl(&p, 1024)->isEnabled());
        // The other page must be released as well, although it was not the one that opened the
        // dialog.
        EXPECT_TRUE(Ctl(&s.m_page8, 1025)->isEnabled());
        QTest::keyClick(&s, Qt::Key_Escape);
    });
}

// Runs the single sheet on one of its two catalogue pages. The page is chosen by the preset's
// first character, '6' for userware and anything else for firmware, because the sheet is to open
// there by itself. A preset that does not fit shows up as a wrong active page.
class SingleCatalogTest : public SheetTest {
protected:
    Pairs Run(const char* preset, const std::function<void(sel::CCatalogPageSingle&, CwrexQZXProperty&)>& drive) {
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strPresetAddress = preset;
        RunSheet(sheet, [&] {
            auto& page =
                preset[0] == '6' ? static_cast<sel::CCatalogPageSingle&>(sheet.m_page8Single) : sheet.m_page1Single;
            EXPECT_EQ(sheet.GetActivePage(), &page);
            drive(page, sheet);
            if (sheet.isVisible()) PressOk(sheet);
        });
        return Drain(list);
    }
};

// The number is limited while it is typed, so the edit itself shows 15 after "20" or "99" and OK
// returns what was seen. The label beside it names the range of the row.
TEST_F(SingleCatalogTest, NumberKeptWithinTheRowsIndexes) {
    EXPECT_EQ(Run("6|nTaskLoops         |00",
                  [](sel::CCatalogPageSingle& p, CwrexQZXProperty&) {
                      EXPECT_EQ(Text(&p, 1217), "(0 .. 15)");
                      EXPECT_TRUE(Ctl(&p, 1135)->isVisible());
                      TypeInto(&p, 1135, "20");
                      EXPECT_EQ(Text(&p, 1135), "15");
                      Screenshot(p.Sheet(), "page8_single");
                  }),
              (Pairs{{"6|nTaskLoops         |15", 1}}));
    EXPECT_EQ(Run("0|Istwert (X)        |00",
                  [](sel::CCatalogPageSingle& p, CwrexQZXProperty&) {
                      TypeInto(&p, 1135, "99");
                      EXPECT_EQ(Text(&p, 1135), "15");
                      Screenshot(p.Sheet(), "page1_single");
                  }),
              (Pairs{{"0|Istwert (X)        |15", 1}}));
}

// The counterpart to PasswordsAreNotListed: the single page has 112 rows, with the password row
// among them, and can open on it by a preset.
TEST_F(SingleCatalogTest, PasswordsAreListed) {
    EXPECT_EQ(Run("6|nPassword 0-15     |07",
                  [](sel::CCatalogPageSingle& p, CwrexQZXProperty&) {
                      auto* available = List(&p, 1006);
                      EXPECT_EQ(available->GetCount(), 112);
                      EXPECT_EQ(available->GetCurSel(), RowStarting(available, "nPassword 0-15 "));
                  }),
              (Pairs{{"6|nPassword 0-15     |07", 1}}));
}

TEST_F(SingleCatalogTest, PlainRowHidesTheNumber) {
    EXPECT_EQ(Run("6|nVersionOfUserware |00",
                  [](sel::CCatalogPageSingle& p, CwrexQZXProperty&) {
                      // The edit for the number and the controls that go with it make no sense for
                      // a row without an index. The address still ends in 00.
                      for (int id : {1135, 1136, 1143, 1217}) EXPECT_FALSE(Ctl(&p, id)->isVisible()) << id;
                  }),
              (Pairs{{"6|nVersionOfUserware |00", 1}}));
}

TEST_F(SingleCatalogTest, DoubleClickReturnsTheEntryAndClosesTheSheet) {
    bool closed = false;
    EXPECT_EQ(Run("0|Istwert (X)        |04",
                  [&](sel::CCatalogPageSingle& p, CwrexQZXProperty& s) {
                      auto* list = List(&p, 1006);
                      DoubleClickRow(list, RowStarting(list, "Modul-Derivat"));
                      // The double click must have closed the sheet by itself. Run then finds it
                      // hidden and presses no OK, so the one pair in the result comes from the
                      // double click.
                      closed = !s.isVisible();
                  }),
              (Pairs{{"0|Modul-Derivat      |00", 10}}));
    EXPECT_TRUE(closed);
}

// The list could answer Return as a double click while the sheet also takes it as its default
// button. One pair in the result shows that the entry is not returned twice.
TEST_F(SingleCatalogTest, ReturnInTheListIsOneOk) {
    EXPECT_EQ(
        Run("0|Istwert (X)        |04",
            [&](sel::CCatalogPageSingle& p, CwrexQZXProperty&) { QTest::keyClick(List(&p, 1006), Qt::Key_Return); }),
        (Pairs{{"0|Istwert (X)        |04", 1}}));
}

// ---- Information dialog

TEST_F(SheetTest, InformationDialogShowsTheRow) {
    // The first row is indexed ("XX") from 2 to 9 and has an online type beyond the known ones,
    // 8192 + 4. The second is fixed, its index field holding the code 117. The row with the empty
    // name closes the table and is not counted in catalogRows.
    S_CATALOGENTRY rows[] = {
        {"0|Block              |XX",
         2,
         9,
         "mm",
         0x1A0000,
         8192 + 4,
         DATATYPE_FLOAT,
         4,
         nullptr,
         nullptr,
         1,
         3,
         5,
         -1,
         2,
         -3,
         4,
         "PARM",
         "float",
         "Ein Block",
         0},
        {"0|Fest               |117",
         0,
         0,
         "",
         0x10,
         DATATYPE_FLOAT,
         DATATYPE_FLOAT,
         1,
         nullptr,
         nullptr,
         0,
         1,
         0,
         0,
         0,
         0,
         0,
         "PARM",
         "float",
         "",
         0},
        {"", 0, 0, "", 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0},
    };
    // The context has to point to these rows before the page is created, as the page fills its
    // list from them.
    lib_.catalog = rows;
    lib_.catalogRows = 2;
    Host host;
    sel::CPage1Single page;
    host.AddPage(&page);
    host.Create();
    ASSERT_TRUE(ShowActive(&host));
    Click(&page, sel::CCatalogPageSingle::IDC_INFO);
    sel::CPage1DPInfo* info = page.InfoDialog();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(host.infoDialogsOpen, 1);
    EXPECT_FALSE(Ctl(&page, sel::CCatalogPageSingle::IDC_INFO)->isEnabled());
    // An unknown type is shown as its number, 8192 + 4 = 8196, instead of an empty field.
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_ONLINE_TYPE), "Unbekannter Datentyp (8196)");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_ADDRESS), "1A0000h");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_MODE), "ADRESSMODE_C_VARIABLE (1)");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_ACCESS), "ACCESS_RD_WR_CONFIRMED (3)");
    // First and last index come from the row's own limits, 2 and 9, not from the number chosen on
    // the page.
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_FIRST_INDEX), "2");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_LAST_INDEX), "9");
    EXPECT_EQ(info->windowTitle(), "Weitere Informationen über den Datenpunkt '0|Block              |XX'");
    Click(info, 1029); // the target type of a float row
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "DATATYPE_FLOAT");

    // The fixed row: both index fields show its code.
    ClickRow(List(&page, 1006), 1);
    // The dialog stays open and follows the selection of the page; it need not be opened again for
    // another row.
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_FIRST_INDEX), "117");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_LAST_INDEX), "117");

    // Closing tells the page and the sheet.
    QTest::keyClick(info, Qt::Key_Escape);
    // The notice comes when the dialog is really destroyed, which happens while the pending events
    // are handled.
    Flush();
    EXPECT_EQ(page.InfoDialog(), nullptr);
    EXPECT_EQ(host.infoDialogsOpen, 0);
    EXPECT_TRUE(Ctl(&page, sel::CCatalogPageSingle::IDC_INFO)->isEnabled());
}

TEST_F(SheetTest, InformationDialogOfAPageThatWentTellsNobody) {
    Host host;
    // On the heap, because the test deletes the page while its host lives on.
    auto* page = new sel::CPage1Single;
    host.AddPage(page);
    host.Create();
    ASSERT_TRUE(ShowActive(&host));
    Click(page, sel::CCatalogPageSingle::IDC_INFO);
    // A guarded pointer: it turns null when the dialog is destroyed, so it can be tested safely
    // after the page has gone.
    QPointer<sel::CPage1DPInfo> info = page->InfoDialog();
    ASSERT_TRUE(info);
    EXPECT_EQ(host.infoDialogsOpen, 1);
    // The dialog goes together with its page. Its farewell must not reach the page, which is
    // already being destroyed.
    delete page;
    Flush();
    EXPECT_FALSE(info);
    // The count stays at 1 because a dialog that ends this way reports to nobody, the host
    // included.
    EXPECT_EQ(host.infoDialogsOpen, 1);
}

// ---- RAM pages

class RamPageTest : public SheetTest {
protected:
    // Runs a multi sheet on its RAM page with the given map. The settings saved on OK are read
    // back by the next sheet in the same program tree, so a test that depends on type, length or
    // offset has to set them itself.
    Pairs RunMulti(const std::string& map, const std::function<void(sel::CPage2&)>& drive) {
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 1);
        sheet.m_strMapFile = map;
        RunSheet(sheet, [&] {
            sheet.SetActivePage(&sheet.m_page2);
            drive(sheet.m_page2);
            if (sheet.isVisible()) PressOk(sheet);
        });
        return Drain(list);
    }
    static void SetType(sel::CRamPageBase& p, const QString& word) {
        auto* combo = qobject_cast<QComboBox*>(Ctl(&p, 1039));
        // A word that is not in the list gives index -1, which clears the choice instead of
        // keeping the old one.
        combo->setCurrentIndex(combo->findText(word));
    }
};

TEST_F(RamPageTest, ChosenEntryAndAddress) {
    const std::string map = WriteMap("prog.m66", kSpeedMap);
    // Names are padded to 24 characters in list entries and addresses: "speed" and 19 blanks.
    const std::string name = "speed                   ";
    EXPECT_EQ(
        RunMulti(map,
                 [&](sel::CPage2& p) {
                     auto* symbols = List(&p, 1006);
                     ClickRow(symbols, RowStarting(symbols, "speed"));
                     EXPECT_EQ(Text(&p, 1037), "C0A2h");
                     SetType(p, "Wort");
                     TypeInto(&p, 1040, "4");
                     TypeInto(&p, 1043, "0");
                     Click(&p, 1007);
                     Click(&p, 1007); // the same settings again: one entry
                     // Another offset makes a new entry of the same symbol. The offset becomes a
                     // third field, "|2", while 0 is left out.
                     TypeInto(&p, 1043, "2");
                     Click(&p, 1007);
                     TypeInto(&p, 1043, "0");
                     // Another length is a new entry too, although its address is the same as the
                     // first one's. The two differ in the value only, 4 and 8.
                     TypeInto(&p, 1040, "8");
                     Click(&p, 1007);
                     auto* chosen = List(&p, 1005);
                     ASSERT_EQ(chosen->GetCount(), 3);
                     EXPECT_EQ(chosen->GetText(0), QString::fromStdString(name) + " (Wort) (4) (0)");
                     ClickRow(chosen, 0);
                     EXPECT_EQ(Text(&p, 1038), "C0A2h");
                     ClickRow(chosen, 1, Qt::ControlModifier);
                     EXPECT_EQ(Text(&p, 1038), ""); // two chosen entries
                     Screenshot(p.Sheet(), "page2_multi");
                 }),
        (Pairs{
            {"1|" + name + "|Wort      ", 4}, {"1|" + name + "|Wort      |2", 4}, {"1|" + name + "|Wort      ", 8}}));
}

TEST_F(RamPageTest, SymbolListAndTypeList) {
    const std::string map = WriteMap("prog.m66", kSpeedMap);
    RunMulti(map, [](sel::CPage2& p) {
        auto* symbols = List(&p, 1006);
        // All three symbols of the map are listed, including the one from the "Allocating common"
        // line, which is written differently.
        ASSERT_EQ(symbols->GetCount(), 3);
        EXPECT_EQ(symbols->GetText(0), "a_name_that_is_longer_th"); // cut to 24
        const int zero = RowStarting(symbols, "zero");
        ASSERT_GE(zero, 0); // a symbol at 0 is listed
        EXPECT_EQ(symbols->GetItemData(zero), 0u);
        auto* types = qobject_cast<QComboBox*>(Ctl(&p, 1039));
        QStringList words;
        for (int i = 0; i < types->count(); ++i) words << types->itemText(i);
        // The type words come in alphabetical order, with the point before letters as in
        // "Doppelw.p.".
        EXPECT_EQ(words, (QStringList{"Bit", "Byte", "Byte pos.", "Datum", "Doppelw.p.", "Doppelwort", "Gleitkomma",
                                      "Text", "Wort", "Wort pos.", "Zeit"}));
        QTest::keyClick(p.Sheet(), Qt::Key_Escape);
    });
}

// The list's own order: any case, equal names in map order, each with its address.
TEST_F(RamPageTest, SymbolsInListOrderWithTheirAddresses) {
    const std::string map = WriteMap("order.m66",
                                     "  XROMDST<a.c>_beta: 0x000010\n"
                                     "  XROMDST<a.c>_Alpha: 0x000012\n"
                                     "  XROMDST<a.c>_gamma: 0x000014\n"
                                     "  XROMDST<a.c>_ALPHA: 0x000016\n"
                                     "  XROMDST<a.c>_alpha_2: 0x000018\n"
                                     "  XROMDST<a.c>_Beta1: 0x00001A\n"
                                     "  XROMDST<a.c>__under: 0x00001C\n");
    RunMulti(map, [](sel::CPage2& p) {
        auto* symbols = List(&p, 1006);
        QStringList order;
        std::vector<quintptr> addresses;
        for (int i = 0; i < symbols->GetCount(); ++i) {
            order << symbols->GetText(i).trimmed();
            addresses.push_back(symbols->GetItemData(i));
        }
        // One underscore is removed from each name, so "__under" keeps one and sorts to the front.
        // "Alpha" stands before "ALPHA" because the two are equal without case and the map has 12h
        // before 16h.
        EXPECT_EQ(order, (QStringList{"_under", "Alpha", "ALPHA", "alpha_2", "beta", "Beta1", "gamma"}));
        EXPECT_EQ(addresses, (std::vector<quintptr>{0x1C, 0x12, 0x16, 0x18, 0x10, 0x1A, 0x14}));
        // The list opens with its first row selected, and the address field already shows that
        // row's address, 1Ch.
        EXPECT_EQ(symbols->GetSelItems(), std::vector<int>{0});
        EXPECT_EQ(Text(&p, 1037), "1Ch");
        QTest::keyClick(p.Sheet(), Qt::Key_Escape);
    });
}

// "Add all" skips an entry only when one with the same address and text is
// chosen: names cut to the same 24 characters at two addresses both go in.
TEST_F(RamPageTest, AddAllSkipsOnlyTheSameAddressAndText) {
    const std::string map = WriteMap("twins.m66",
                                     "  XROMDST<a.c>_beta: 0x000010\n"
                                     "  XROMDST<a.c>_a_name_that_is_longer_than_24_X: 0x000014\n"
                                     "  XROMDST<a.c>_Alpha: 0x000012\n"
                                     "  XROMDST<a.c>_a_name_that_is_longer_than_24_Y: 0x000016\n");
    // Builds the text of a chosen entry: the name padded to 24 characters, then type, length and
    // offset in brackets.
    auto entry = [](const char* name) { return QString(name).leftJustified(24) + " (Wort) (4) (0)"; };
    RunMulti(map, [&](sel::CPage2& p) {
        SetType(p, "Wort");
        TypeInto(&p, sel::CPage2::IDC_LENGTH, "4");
        TypeInto(&p, sel::CPage2::IDC_OFFSET, "0");
        auto* symbols = List(&p, sel::CPage2::IDC_SYMBOLS);
        auto* chosen = List(&p, sel::CPage2::IDC_CHOSEN);
        // "beta" is added alone first, so that "add all" meets one entry that is already there.
        ClickRow(symbols, RowStarting(symbols, "beta"));
        Click(&p, sel::CPage2::IDC_ADD);
        Click(&p, sel::CPage2::IDC_ADD_ALL);
        std::vector<std::pair<QString, quintptr>> rows;
        for (int i = 0; i < chosen->GetCount(); ++i) rows.emplace_back(chosen->GetText(i), chosen->GetItemData(i));
        // Sorted for the comparison, so the test asks which entries were added and not in what
        // order. Capitals come first in this order, hence "Alpha" ahead of the small letters.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::pair<QString, quintptr>>{{entry("Alpha"), 0x12},
                                                                   {entry("a_name_that_is_longer_th"), 0x14},
                                                                   {entry("a_name_that_is_longer_th"), 0x16},
                                                                   {entry("beta"), 0x10}}));
        // The new entries are the selected ones; beta was there before.
        std::vector<quintptr> selected;
        for (int i : chosen->GetSelItems()) selected.push_back(chosen->GetItemData(i));
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<quintptr>{0x12, 0x14, 0x16}));
        // Both twins are found again by address and text, so nothing is added. The selection marks
        // what the last add brought and is empty now.
        Click(&p, sel::CPage2::IDC_ADD_ALL);
        EXPECT_EQ(chosen->GetCount(), 4);
        EXPECT_TRUE(chosen->GetSelItems().empty());
        QTest::keyClick(p.Sheet(), Qt::Key_Escape);
    });
}

TEST_F(RamPageTest, NoMapNoSymbolsNoResult) {
    // No map name and a name without a file must end alike: empty lists, no error.
    for (const std::string& map : {std::string(), env_.Path("maps/missing.m66")}) {
        SCOPED_TRACE(map);
        Host host;
        host.mapFile = map;
        sel::CPage2 multi;
        sel::CPage2Single single;
        host.AddPage(&multi);
        host.AddPage(&single);
        host.Create();
        // Makes the second page active once, so that both pages have been opened before their
        // lists are examined.
        host.SetActivePage(1);
        for (sel::CRamPageBase* p :
             {static_cast<sel::CRamPageBase*>(&multi), static_cast<sel::CRamPageBase*>(&single)}) {
            EXPECT_EQ(List(p, 1006)->GetCount(), 0);
            // Without symbols the type list is left empty as well, as there is nothing a type
            // could apply to.
            EXPECT_EQ(qobject_cast<QComboBox*>(Ctl(p, 1039))->count(), 0);
        }
        host.SetActivePage(0);
        // "Add all" on an empty list and OK after it must both pass quietly and return nothing.
        Click(&multi, 1008);
        host.OnCommand(win::IDOK, 0);
        EXPECT_EQ(host.ResultList().GetCount(), 0);
    }
}

TEST_F(RamPageTest, SettingsWrittenOnOk) {
    const std::string map = WriteMap("prog.m66", kSpeedMap);
    // Nothing is added to the chosen list here: OK writes the settings even when the page returns
    // no entry.
    RunMulti(map, [](sel::CPage2& p) {
        SetType(p, "Gleitkomma");
        TypeInto(&p, 1040, "6");
        TypeInto(&p, 1043, "3");
    });
    // Opened after the sheet has closed, so the test reads what really reached the file.
    const tdx::ProfileFile settings(sel::DeviceSettingsFile(env_.Install(), "wrex_QZ1"));
    const char* section = "Parameter für die Property Page der C_Variablen Map";
    EXPECT_EQ(settings.Read(section, "Länge").value_or(""), "6");
    EXPECT_EQ(settings.Read(section, "Offset").value_or(""), "3");
    EXPECT_EQ(settings.Read(section, "Datentyp").value_or(""), "Gleitkomma");
    // The next sheet starts with them.
    RunMulti(map, [](sel::CPage2& p) {
        EXPECT_EQ(Text(&p, 1040), "6");
        EXPECT_EQ(qobject_cast<QComboBox*>(Ctl(&p, 1039))->currentText(), "Gleitkomma");
        QTest::keyClick(p.Sheet(), Qt::Key_Escape);
    });
}

// The bar separates the fields of an address, so a name that contains one could not be read back
// and is left out of the list.
TEST_F(RamPageTest, SymbolWithABarIsNotListed) {
    const std::string m51 = env_.Path("maps/bars.m51");
    wrextest::ProgEnv::WriteFile(m51,
                                 "SYMBOL TABLE OF MODULE:  X (MAIN)\n"
                                 "X:0010H         PUBLIC        good_one\n"
                                 "X:0012H         PUBLIC        bad|one\n");
    Host host;
    // The plain host shows the RAM page for an ".m51" map too, while the terminal's own sheet ties
    // it to ".m66".
    host.mapFile = m51;
    sel::CPage2 page;
    host.AddPage(&page);
    host.Create();
    EXPECT_EQ(List(&page, 1006)->GetCount(), 1);
    EXPECT_EQ(List(&page, 1006)->GetText(0).trimmed(), "good_one");
}

TEST_F(RamPageTest, SingleDoubleClickReturnsTheSymbol) {
    const std::string map = WriteMap("prog.m66", kSpeedMap);
    CDataPointList list;
    CwrexQZXProperty sheet(&list, 0);
    sheet.m_strMapFile = map;
    // The preset supplies type and offset, the value below it the length. The double click then
    // returns the symbol with those settings.
    sheet.m_strPresetAddress = "1|zero                    |Wort      |6";
    sheet.m_nPresetValue = 3;
    RunSheet(sheet, [&] {
        EXPECT_EQ(sheet.GetActivePage(), &sheet.m_page2Single);
        Screenshot(&sheet, "page2_single");
        auto* symbols = List(&sheet.m_page2Single, 1006);
        DoubleClickRow(symbols, RowStarting(symbols, "zero"));
    });
    EXPECT_EQ(Drain(list), (Pairs{{"1|zero                    |Wort      |6", 3}}));
}

// ---- Input/output pages

TEST_F(SheetTest, SingleIoPage) {
    // The default case shows what an untouched page answers.
    struct Case {
        const char* name;
        std::function<void(sel::CEinAusSingle&)> drive;
        Pairs result;
    } cases[] = {
        {"default", [](sel::CEinAusSingle&) {}, {{"9|Digital Input|00.00", -1}}},
        {"analog lowers the channel, digital keeps it",
         [](sel::CEinAusSingle& p) {
             // Channel 20 is valid for a digital input, but analog kinds end at 15, so the change
             // of kind lowers it. Going back to a digital kind widens the range to 31 and leaves
             // the 15 as it is; the former 20 is not restored.
             TypeInto(&p, 1135, "20");
             ClickRow(List(&p, 1006), 1);
             EXPECT_EQ(Text(&p, 1135), "15");
             EXPECT_EQ(Text(&p, 1217), "(0 .. 15)");
             ClickRow(List(&p, 1006), 3);
             EXPECT_EQ(Text(&p, 1135), "15");
             EXPECT_EQ(Text(&p, 1217), "(0 .. 31)");
         },
         {{"9|Digital Output|00.15", -1}}},
        {"another page active last",
         [](sel::CEinAusSingle& p) {
             auto* sheet = static_cast<CwrexQZXProperty*>(p.Sheet());
             // In a single sheet only the active page answers. Nothing was chosen on the firmware
             // page, so its first row comes back.
             sheet->SetActivePage(&sheet->m_page1Single);
         },
         {{"0|Eich-Datum         |118", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 0);
        sheet.m_strPresetAddress = "9|Digital Input|00.00";
        RunSheet(sheet, [&] {
            c.drive(sheet.m_einAusSingle);
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), c.result);
    }
}

// Modules run from 0 to 63 and channels from 0 to 31. Unlike the catalogue pages, which correct a
// number while it is typed, these pages accept the text and refuse it when it is to be used.
TEST_F(SheetTest, TypedModuleOrChannelOutsideItsRangeIsRefused) {
    struct Case {
        int multi;
        int edit;
        const char* typed;
    } cases[] = {
        {0, 1137, "99"},
        {0, 1135, "40"},
        {1, 1137, "64"},
        {1, 1236, "40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multi << " " << c.edit);
        // The recorder belongs to the fixture and would otherwise still hold the boxes of the case
        // before.
        boxes_.Clear();
        CDataPointList list;
        CwrexQZXProperty sheet(&list, c.multi);
        sheet.m_strPresetAddress = "9||00.00";
        bool focusKept = false;
        RunSheet(sheet, [&] {
            if (c.multi) sheet.SetActivePage(&sheet.m_pageEinAus);
            QWidget* page = sheet.GetActivePage();
            TypeInto(page, c.edit, c.typed);
            if (c.multi) Click(page, 1007); // Add refuses it
            else PressOk(sheet);            // OK refuses it
            EXPECT_TRUE(sheet.isVisible());
            // After the refusal the focus must be back in the edit at fault. It is noted here
            // because the sheet is gone by the time it is checked.
            focusKept = sheet.focusWidget() == Ctl(page, c.edit);
            if (c.multi) {
                EXPECT_EQ(List(page, 1005)->GetCount(), 0);
                sheet.SetActivePage(&sheet.m_pageGlobalSingle); // leaving refuses it too
                EXPECT_EQ(sheet.GetActivePage(), page);
            }
            // Cancelling must work in spite of the invalid number, or the user could not leave the
            // sheet.
            QTest::keyClick(&sheet, Qt::Key_Escape);
        });
        EXPECT_TRUE(focusKept);
        EXPECT_EQ(list.GetCount(), 0);
        ASSERT_FALSE(boxes_.Boxes().empty());
        // The first box must be the range message with the limits of this very edit: 63 for the
        // module, 31 for a channel.
        EXPECT_EQ(boxes_.Boxes().front().text, win::DdxRangeMessage(0, c.edit == 1137 ? 63 : 31).toStdString());
    }
}

TEST_F(SheetTest, MultiIoPageAddsRanges) {
    struct Case {
        const char* name;
        std::function<void(sel::CPageEinAus&)> drive;
        Pairs result;
    } cases[] = {
        {"analog output 5, 14..15",
         [](sel::CPageEinAus& p) {
             ClickRow(List(&p, 1006), 4);
             TypeInto(&p, 1137, "5");
             TypeInto(&p, 1236, "15");
             TypeInto(&p, 1135, "14");
             Click(&p, 1007);
             // Both addresses are in the list already, so the result still has two entries and not
             // four.
             Click(&p, 1007); // the same range again
             Screenshot(p.Sheet(), "einaus_multi");
         },
         {{"9|Analog Output|05.14", -1}, {"9|Analog Output|05.15", -1}}},
        {"first above last",
         [](sel::CPageEinAus& p) {
             TypeInto(&p, 1135, "20");
             TypeInto(&p, 1236, "10");
             // These two edits do not push each other as the catalogue pages' range does: 20 stays
             // above 10, the range is empty and Add takes nothing.
             Click(&p, 1007);
         },
         {}},
        {"frequency lowers the last channel",
         [](sel::CPageEinAus& p) {
             TypeInto(&p, 1135, "3");
             TypeInto(&p, 1236, "31");
             // The kind in row 2 has channels up to 15. The last channel, 31, is lowered to that,
             // while the first one, 3, is within the limit and stays.
             ClickRow(List(&p, 1006), 2);
             EXPECT_EQ(Text(&p, 1236), "15");
             EXPECT_EQ(Text(&p, 1135), "3");
         },
         {}},
        {"module 63 channel 31",
         [](sel::CPageEinAus& p) {
             ClickRow(List(&p, 1006), 3);
             // The highest module and channel there are, with first and last equal: the upper
             // corner of the range gives exactly one entry.
             TypeInto(&p, 1137, "63");
             TypeInto(&p, 1236, "31");
             TypeInto(&p, 1135, "31");
             Click(&p, 1007);
         },
         {{"9|Digital Output|63.31", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataPointList list;
        CwrexQZXProperty sheet(&list, 1);
        RunSheet(sheet, [&] {
            sheet.SetActivePage(&sheet.m_pageEinAus);
            c.drive(sheet.m_pageEinAus);
            PressOk(sheet);
        });
        EXPECT_EQ(Drain(list), c.result);
    }
}

// ---- Direct memory page

TEST_F(SheetTest, MemoryPageOnATestHost) {
    Host host;
    sel::CPageMemory page(1);
    // The page takes the preset without its leading page code: type, hexadecimal address, bit and
    // length. The keyword "Long" shows as "Doppelwort" in the list.
    page.m_strPreset = "Long|1A2B|0|4";
    host.AddPage(&page);
    host.Create();
    ASSERT_TRUE(ShowActive(&host));
    auto* type = qobject_cast<QComboBox*>(Ctl(&page, 1039));
    EXPECT_EQ(type->currentText(), "Doppelwort");
    EXPECT_EQ(win::DefGetWindowText(Ctl(&page, 1238)), "1A2B");
    EXPECT_EQ(Text(&page, 1256), "0");
    EXPECT_EQ(Text(&page, 1235), "4");
    EXPECT_FALSE(Ctl(&page, 1256)->isEnabled());
    // The bit number applies to the type "Bit" alone, so its edit is enabled and disabled along
    // with the choice.
    type->setCurrentIndex(type->findText("Bit"));
    EXPECT_TRUE(Ctl(&page, 1256)->isEnabled());
    type->setCurrentIndex(type->findText("Wort"));
    EXPECT_FALSE(Ctl(&page, 1256)->isEnabled());
    Screenshot(&host, "memory_page");
    host.OnCommand(win::IDOK, 0);
    // The German word chosen in the list goes back out as its keyword, "Wort" as "Short", and the
    // page code 4 is put in front.
    EXPECT_EQ(Drain(host.ResultList()), (Pairs{{"4|Short|1A2B|0|4", -1}}));
}

TEST_F(SheetTest, TerminalSheetNeverShowsTheMemoryPage) {
    for (int multi : {0, 1}) {
        CDataPointList list;
        CwrexQZXProperty sheet(&list, multi);
        // A preset with page code 4 would belong to the memory page. The sheet must neither show
        // that page nor return such an address.
        sheet.m_strPresetAddress = "4|Long|1A2B|0|4";
        RunSheet(sheet, [&] {
            for (int i = 0; i < sheet.GetPageCount(); ++i) EXPECT_NE(sheet.GetPage(i), &sheet.m_pageMemory);
            // The single sheet leaves a "?" in the page's preset and the multi sheet nothing, so
            // the address given above is not handed on in either mode.
            EXPECT_EQ(sheet.m_pageMemory.m_strPreset, multi ? "" : "?");
            PressOk(sheet);
        });
        for (const auto& [address, value] : Drain(list)) EXPECT_NE(address[0], '4');
    }
}

// Checks nothing by itself; it opens pages in states that the other tests do not capture and
// cancels both sheets.
TEST_F(SheetTest, ScreenshotsOfThePagesNotShownElsewhere) {
    CDataPointList list;
    CwrexQZXProperty sheet(&list, 1);
    RunSheet(sheet, [&] {
        Screenshot(&sheet, "einaus_multi_empty");
        sheet.SetActivePage(&sheet.m_page1);
        Screenshot(&sheet, "page1_multi");
        QTest::keyClick(&sheet, Qt::Key_Escape);
    });
    CDataPointList single;
    // A second sheet with its own list, since the mode is fixed when a sheet is built and the
    // plain input/output page belongs to single selection.
    CwrexQZXProperty singleSheet(&single, 0);
    singleSheet.m_strPresetAddress = "9|Analog Input|02.07";
    RunSheet(singleSheet, [&] {
        Screenshot(&singleSheet, "einaus_single");
        QTest::keyClick(&singleSheet, Qt::Key_Escape);
    });
}

} // namespace
