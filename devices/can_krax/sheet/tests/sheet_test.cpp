// The CPU-module sheet: its pages, the start page of a preset and the preset
// that comes back on OK, with real mouse events.
#include "../../direct/tests/direct_test_util.h"
#include "krax_direct/entries.h"
#include "krax_sheet/ui/sheet.h"

#include "krax_sheet/ui/globalpage.h"
#include "selection/datapoints.h"
#include "selection/ui/usertypespage.h"

#include <QGroupBox>
#include <QLineEdit>

#include <fstream>
#include <functional>

namespace {

using namespace krax::sheet;
using namespace directtest;

// Used twice: FormatTelegramEntry turns it into a line of datpkt.set and TelegramAddress into the
// address a sheet returns. Both texts thus come from the same values and cannot drift apart.
const krax::direct::Telegram kMotor{"Motor an", "MOTOR", "Byte", 3, 7, 0, "Read"};

// A project with two files named datpkt.set: the one in the DEV02 folder holds memory addresses
// and special telegrams, the one a level higher holds the global points. Into has to run before
// Prepare, and Settings between Prepare and Create.
struct SheetProject {
    TempDir dir;
    SheetProject() {
        dir.Write("Projekte/Demo/DEV02/datpkt.set",
                  "[Direkte Speicheradressen]\r\n"
                  "ADR.0=Istwert [Adr=0000fb00] (Byte) (1) (0)\r\n"
                  "ADR.1=Sollwert [Adr=0000fa00] (Wort) (4) (2)\r\n"
                  "[Sondertelegramme]\r\n"
                  "ADR.0=Licht (==LICHT            )(Bit)(3)(1)(4)(Write)\r\n"
                  "ADR.1=" +
                      krax::direct::FormatTelegramEntry(kMotor) + "\r\n");
        dir.Write("Projekte/Demo/datpkt.set",
                  "[Globale Selbstdefinierte Datenpunkte]\r\n"
                  "ADR.0=A|Byte|111|0|0|1\r\nADR.1=X|Long|111|2|0|1\r\n");
    }
    void Into(CCanKMProperty& sheet) const {
        sheet.projectFolder = dir.Path("Projekte/Demo/DEV02");
        // The map is only named here. A test that needs symbols writes the file itself.
        sheet.mapFile = dir.Path("Projekte/Demo/DEV02/modul.map");
    }
    // After Prepare: the library's settings here, not in the install tree.
    void Settings(CCanKMProperty& sheet) const { sheet.deviceSettingsFile = dir.Path("DEVICE/CAN_KRAX.set"); }
};

TEST(CpuSheet, PagesInTheOrderOfBothSheets) {
    TestApp();
    CCanKMProperty single(0);
    // Prepare alone settles the page list and the start page; no window is created in this test.
    // As no map is set, the RAM page is missing from both lists.
    single.Prepare();
    EXPECT_EQ(single.Pages(),
              (std::vector<Page>{Page::UserTypen, Page::GlobalSingle, Page::Page1Single, Page::Page8Single,
                                 Page::Page3Single, Page::Page5Single, Page::Page6Single, Page::Page7Single}));
    EXPECT_EQ(single.windowTitle(), "CAN_KRAX.DLL V2.72.0");
    // Without a preset the single sheet starts on the firmware page, the third in its list, and
    // not on the first.
    EXPECT_EQ(single.GetActivePage(), &single.m_page1Single);
    CCanKMProperty multi(1);
    multi.Prepare();
    EXPECT_EQ(multi.Pages(), (std::vector<Page>{Page::UserTypenMulti, Page::GlobalSingle, Page::Page1, Page::Page8,
                                                Page::Page3, Page::Page5, Page::Page6, Page::Page7Multi}));
}

TEST(CpuSheet, NoApplyButtonInEitherSheet) {
    TestApp();
    for (int multi : {0, 1}) {
        CCanKMProperty sheet(multi);
        sheet.Prepare();
        ASSERT_TRUE(sheet.Create());
        sheet.show();
        Flush();
        // The button exists and is merely hidden. A button of a sheet that was never shown would
        // count as invisible too, so the check on the OK button is what gives this one its
        // meaning.
        ASSERT_NE(sheet.GetButton(win::ID_APPLY_NOW), nullptr);
        EXPECT_FALSE(sheet.GetButton(win::ID_APPLY_NOW)->isVisible()) << multi;
        EXPECT_TRUE(sheet.GetButton(win::IDOK)->isVisible());
    }
}

TEST(CpuSheet, APresetOpensItsPageAndComesBackUnchangedOnOk) {
    TestApp();
    SheetProject p;
    const std::string motor = krax::direct::TelegramAddress(kMotor);
    // The presets come without a value, so the page has to find it. For "Sollwert" the file entry
    // ends in "(Wort) (4) (2)": the 2 is the last part of the address and the 4 comes back as the
    // value. The global point gives -1.
    struct Case {
        std::string preset;
        Page start;
        std::string back;
        int value;
        const char* picture;
    } cases[] = {
        {"5|ID=1A|11|Byte|3|Read", Page::Page7Single, "5|ID=1A|11|Byte|3|Read", 1, "sheet-page7single"},
        {motor, Page::Page6Single, motor, 1, "sheet-page6single"},
        {"1|Adr=0000fa00            |Wort      |2", Page::Page5Single, "1|Adr=0000fa00            |Wort      |2", 4,
         "sheet-page5single"},
        {"8|X|Long|111|2|0|1", Page::GlobalSingle, "8|X|Long|111|2|0|1", -1, "sheet-globalsingle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CCanKMProperty sheet(0);
        p.Into(sheet);
        // Must be set before Prepare, which chooses the start page from it.
        sheet.presetAddress = c.preset;
        sheet.Prepare();
        p.Settings(sheet);
        sheet.Create();
        sheet.show();
        Flush();
        EXPECT_EQ(sheet.GetActivePage(), sheet.PageOf(c.start));
        Screenshot(&sheet, c.picture);
        PressOk(sheet);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(Pairs(sheet.ResultList()), (std::vector<std::pair<std::string, int>>{{c.back, c.value}}));
    }
}

// What a page shows: its edits, combo boxes and the chosen rows of its lists.
std::string Shows(const QWidget* page) {
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        const int id = win::GetDlgCtrlID(w);
        // Visibility is asked relative to the page, so a control hidden on its page is skipped
        // whatever the state of the window. Controls without a positive id are left out as well.
        if (id <= 0 || !w->isVisibleTo(page)) continue;
        const QString at = QString::number(id) + "=";
        // Each piece is id and content: edit 1135 holding 3 gives "1135=3".
        if (auto* edit = qobject_cast<QLineEdit*>(w)) out << at + edit->text();
        else if (auto* combo = qobject_cast<QComboBox*>(w)) out << at + combo->currentText();
        else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // Only selected rows count, so a list without a selection adds nothing.
            for (QListWidgetItem* item : list->selectedItems()) out << at + item->text();
        }
    }
    // Sorting makes the text independent of the order of the child widgets. It sorts as text, not
    // by number.
    out.sort();
    return out.join("; ").toStdString();
}

// Every page of the single-select sheet: a data point picked and confirmed,
// then the sheet opened on that result as a caller's preset, without a value
// (the client library hands in none): the page shows the same and OK gives the
// same pair back.
TEST(CpuSheet, APageOpenedOnItsOwnResultShowsItAndGivesItBack) {
    TestApp();
    SheetProject p;
    // With the real map in place the RAM page has symbols to pick from.
    p.dir.Write("Projekte/Demo/DEV02/modul.map",
                TempDir::Read(std::string(TANDRIX_FIXTURES_DIR) + "/progenv/Projekte/Demo/DEV02/can_krax.map"));
    const std::string datpkt = p.dir.Path("Projekte/Demo/DEV02/datpkt.set");
    // Appended, so the sections that SheetProject wrote stay. Binary mode keeps the line ends as
    // given, and the temporary stream closes at the end of the statement, before a sheet reads the
    // file.
    std::ofstream(datpkt, std::ios::app | std::ios::binary)
        << "[Selbstdefinierte Datenpunkte]\r\nADR.0=A|Byte|126|0|0\r\nADR.1=B|Long|126|1|0\r\n";
    auto row = [](QWidget* page, int id, const QString& prefix) {
        win::WinListBox* list = ListOf(page, id);
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetText(i).startsWith(prefix)) return ClickRow(list, i);
        // This records a failure without leaving the test; the comparison of the result afterwards
        // is what ends it.
        ADD_FAILURE() << prefix.toStdString();
    };
    auto choose = [](QWidget* page, int id, const QString& text) {
        Choose(dynamic_cast<QComboBox*>(win::GetDlgItem(page, id)), text);
    };
    std::string symbol; // the RAM page's second symbol
    struct Case {
        const char* name;
        Page page;
        std::function<void(CCanKMProperty&)> pick;
        // A function and not a value, because the RAM case learns its symbol only when its `pick`
        // has run.
        std::function<std::pair<std::string, int>()> result;
    } cases[] = {
        {"self-defined", Page::UserTypen,
         [&](CCanKMProperty& s) { row(&s.m_pageUserTypen, sel::CPageUserTypenSingle::IDC_LIST, "B|"); },
         [] {
             return std::pair{std::string("7|B|Long|126|1|0"), -1};
         }},
        {"global", Page::GlobalSingle,
         [&](CCanKMProperty& s) { row(&s.m_pageGlobalSingle, CPageGlobalSingle::IDC_LIST, "X|"); },
         [] {
             return std::pair{std::string("8|X|Long|111|2|0|1"), -1};
         }},
        {"RAM variable", Page::Page2Single,
         [&](CCanKMProperty& s) {
             win::WinListBox* symbols = ListOf(&s.m_page2Single, sel::CRamPageBase::IDC_SYMBOLS);
             symbol = symbols->GetText(1).toStdString();
             ClickRow(symbols, 1);
             // Type, length and offset are all entered, so the expected address with offset 0 and
             // the value 1 do not depend on saved settings.
             choose(&s.m_page2Single, sel::CRamPageBase::IDC_TYPE, "Byte");
             TypeInto(&s.m_page2Single, sel::CRamPageBase::IDC_LENGTH, "1");
             TypeInto(&s.m_page2Single, sel::CRamPageBase::IDC_OFFSET, "0");
         },
         [&] {
             return std::pair{sel::RamAddress(symbol, "Byte", 0), 1};
         }},
        {"firmware row", Page::Page1Single,
         [&](CCanKMProperty& s) {
             row(&s.m_page1Single, 1006, "Sollwert (W)");
             TypeInto(&s.m_page1Single, 1135, "3");
         },
         [] {
             // The name is filled with blanks to 19 characters and the typed 3 becomes two digits.
             return std::pair{std::string("0|Sollwert (W)       |03"), 1};
         }},
        {"userware row", Page::Page8Single,
         [&](CCanKMProperty& s) {
             row(&s.m_page8Single, 1006, "nTaskLoops");
             TypeInto(&s.m_page8Single, 1135, "7");
         },
         [] {
             // Same layout as the firmware row, but the address starts with 6 instead of 0.
             return std::pair{std::string("6|nTaskLoops         |07"), 1};
         }},
        {"graphical-program parameter", Page::Page3Single,
         [&](CCanKMProperty& s) {
             row(&s.m_page3Single, 1006, "Scrivora PT ab  50");
             TypeInto(&s.m_page3Single, 1135, "5");
         },
         [] {
             // Starts with 0 like a firmware row, so the number in front cannot tell the two pages
             // apart; the name has to. The value 20 is not typed anywhere, it comes with the row.
             return std::pair{std::string("0|Scrivora PT ab  50 |05"), 20};
         }},
        {"memory entry", Page::Page5Single,
         [&](CCanKMProperty& s) { row(&s.m_page5Single, krax::direct::IDC_AVAILABLE, "Sollwert"); },
         [] {
             // The name "Sollwert" does not appear in the address, only location, type and offset
             // do. Reopening therefore has to find the row by its address.
             return std::pair{std::string("1|Adr=0000fa00            |Wort      |2"), 4};
         }},
        {"special telegram", Page::Page6Single,
         [&](CCanKMProperty& s) { row(&s.m_page6Single, krax::direct::IDC_AVAILABLE, "Motor an"); },
         [] {
             return std::pair{krax::direct::TelegramAddress(kMotor), 1};
         }},
        {"CAN identifier", Page::Page7Single,
         [&](CCanKMProperty& s) {
             TypeInto(&s.m_page7Single, krax::direct::IDC_CAN_ID, "1A");
             choose(&s.m_page7Single, krax::direct::IDC_TYPE_LIST, "Byte");
         },
         [] {
             // Only the identifier and the type are entered above; the 11, the 0 and "Read/Write"
             // are what the page adds by itself.
             return std::pair{std::string("5|ID=1A|11|Byte|0|Read/Write"), 1};
         }},
    };
    // All cases share one project, so settings saved by one OK are there for every sheet opened
    // later.
    auto open = [&](const std::string& preset) {
        auto sheet = std::make_unique<CCanKMProperty>(0);
        p.Into(*sheet);
        sheet->presetAddress = preset;
        sheet->Prepare();
        p.Settings(*sheet);
        sheet->Create();
        sheet->show();
        Flush();
        return sheet;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string picked;
        // Declared outside the block, so the result outlives the first sheet. That sheet is
        // destroyed before the second opens, which leaves the preset and the saved files as the
        // only way to carry the choice over.
        std::vector<std::pair<std::string, int>> first;
        {
            auto sheet = open("");
            ASSERT_TRUE(sheet->SetActivePage(sheet->PageOf(c.page)));
            c.pick(*sheet);
            // Taken before OK, which closes the sheet.
            picked = Shows(sheet->GetActivePage());
            PressOk(*sheet);
            first = Pairs(sheet->ResultList());
            // Stops the test unless there is exactly one pair; the call of front() below relies on
            // that.
            ASSERT_EQ(first, (std::vector<std::pair<std::string, int>>{c.result()}));
        }
        // Only the address is handed over. The value, such as the 20 of the graphical-program
        // parameter, has to be found again by the page and is checked in the last comparison.
        auto sheet = open(first.front().first);
        EXPECT_EQ(sheet->GetActivePage(), sheet->PageOf(c.page));
        // The self-defined page makes the entry current and stays in new mode.
        const std::string shown = Shows(sheet->GetActivePage());
        // Only the text before the first "; " is compared, that is, the piece that sorts first:
        // "a=1; b=2" counts as "a=1". The remaining fields may differ because of the new mode.
        // Without a "; " the whole text is taken.
        if (c.page == Page::UserTypen)
            EXPECT_EQ(shown.substr(0, shown.find("; ")), picked.substr(0, picked.find("; ")));
        else EXPECT_EQ(shown, picked);
        PressOk(*sheet);
        EXPECT_EQ(Pairs(sheet->ResultList()), first);
    }
}

// Controls of a page that lie over each other by more than a shared border;
// a group box holds others and is left out.
QStringList Overlaps(QWidget* page) {
    QStringList out;
    std::vector<QWidget*> shown;
    // Direct children only, so the inner parts of a combo box are not held against the box itself.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(page) && !qobject_cast<QGroupBox*>(w) && win::GetDlgCtrlID(w) != 0) shown.push_back(w);
    // Starting j after i compares each pair once and no control with itself.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QRect both = shown[i]->geometry().intersected(shown[j]->geometry());
            // Controls covering x 10 to 29 and 29 to 48 share one column, width 1, and pass. If
            // the second began at 28 the width would be 2, and the pair is reported when the
            // common part is also more than one pixel high. Controls apart from each other give an
            // empty rectangle and pass.
            if (both.width() > 1 && both.height() > 1)
                out << win::GetWindowText(shown[i]) + "(" + QString::number(win::GetDlgCtrlID(shown[i])) + ") over " +
                           win::GetWindowText(shown[j]) + "(" + QString::number(win::GetDlgCtrlID(shown[j])) + ")";
        }
    return out;
}

TEST(CpuSheet, NoControlOfAPageLiesOverAnother) {
    TestApp();
    SheetProject p;
    for (int multi : {0, 1}) {
        CCanKMProperty sheet(multi);
        p.Into(sheet);
        sheet.Prepare();
        p.Settings(sheet);
        sheet.Create();
        sheet.show();
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            ASSERT_TRUE(sheet.SetActivePage(i));
            // Compared as joined text and not as a count, so a failure names the controls
            // concerned.
            EXPECT_EQ(Overlaps(sheet.GetPage(i)).join("; ").toStdString(), "")
                << sheet.GetPage(i)->Caption().toStdString();
        }
    }
}

// Every page is made at opening, so pages nobody looked at still run their OK
// step (their settings are saved); a list nobody changed leaves datpkt.set alone.
TEST(CpuSheet, EveryPageIsMadeAtOpeningAndOnlyAChangedListIsWritten) {
    TestApp();
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        // A fresh project for each round, because the deletion below changes the global file.
        SheetProject p;
        const std::string own = p.dir.Path("Projekte/Demo/DEV02/datpkt.set");
        const std::string global = p.dir.Path("Projekte/Demo/datpkt.set");
        // Starts empty, so any section found in it later was written by the sheet.
        const std::string settings = p.dir.Write("DEVICE/CAN_KRAX.set", "");
        const std::string ownBefore = TempDir::Read(own), globalBefore = TempDir::Read(global);
        {
            CCanKMProperty sheet(multi);
            p.Into(sheet);
            sheet.Prepare();
            p.Settings(sheet);
            sheet.Create();
            sheet.show();
            Flush();
            for (int i = 0; i < sheet.GetPageCount(); ++i)
                EXPECT_TRUE(sheet.GetPage(i)->IsCreated()) << sheet.GetPage(i)->Caption().toStdString();
            // Secures the premise of the checks below: the global page must not be the one on
            // display.
            EXPECT_NE(sheet.GetActivePage(), &sheet.m_pageGlobalSingle);
            PressOk(sheet);
        }
        // The whole text is compared, so even a rewrite that kept the entries but changed their
        // layout would be noticed.
        EXPECT_EQ(TempDir::Read(own), ownBefore);
        EXPECT_EQ(TempDir::Read(global), globalBefore);
        // The global and memory pages were never shown; their settings are written all the same.
        const std::string written = TempDir::Read(settings);
        EXPECT_NE(written.find("[Einstellungen globale Usertypen]"), std::string::npos) << written;
        EXPECT_NE(written.find("Datentyp=Byte"), std::string::npos) << written;

        // A deletion on a page that is not shown is written on OK.
        CCanKMProperty sheet(multi);
        p.Into(sheet);
        sheet.Prepare();
        p.Settings(sheet);
        sheet.Create();
        sheet.show();
        Flush();
        ASSERT_TRUE(sheet.m_pageGlobalSingle.IsCreated());
        win::WinListBox* entries = sel::ListBoxItem(&sheet.m_pageGlobalSingle, 1006);
        ASSERT_EQ(entries->GetCount(), 2);
        // The two sheets need different calls: a multi-select list is first cleared with index -1
        // and then gets row 0, while a single-select list takes a current row.
        if (multi) entries->SetSel(-1, FALSE), entries->SetSel(0, TRUE);
        else entries->SetCurSel(0);
        // The handler is called directly because a page that is not shown cannot be clicked.
        sheet.m_pageGlobalSingle.OnButtonDelete();
        PressOk(sheet);
        EXPECT_EQ(TempDir::Read(own), ownBefore);
        // Entry A is gone and X has moved up from ADR.1 to ADR.0. As the whole file is compared, a
        // leftover ADR.1 would fail the test.
        EXPECT_EQ(TempDir::Read(global), "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=X|Long|111|2|0|1\r\n");
    }
}

// The sheet widens toward its last tab as far as the screen allows.
TEST(CpuSheet, TheSheetWidensAsFarAsTheScreenAllows) {
    TestApp();
    for (int multi : {0, 1}) {
        CCanKMProperty sheet(multi);
        sheet.Prepare();
        sheet.Create();
        sheet.show();
        Flush();
        win::WinTabCtrl* tabs = sheet.GetTabControl();
        // The sheet leaves 16 pixels of the available width free: on a screen with 1280 available
        // pixels it may become 1264 wide.
        const int room = sheet.screen()->availableGeometry().width() - 16;
        // No scroll arrows means that all tabs fit, and then the sheet may be narrower. With
        // arrows there are tabs out of view, so no room may be left unused.
        if (tabs->ScrollArrows().isEmpty()) EXPECT_LE(sheet.width(), room) << multi;
        else EXPECT_EQ(sheet.width(), room) << multi;                               // every pixel the screen has
        EXPECT_GT(sheet.GetButton(win::IDCANCEL)->x(), sheet.width() / 2) << multi; // the buttons keep to the right
        EXPECT_LT(sheet.GetButton(win::IDCANCEL)->geometry().right(), sheet.width()) << multi;
    }
}

TEST(CpuSheet, APresetForAPageNotInTheSheetOpensTheFirstPage) {
    TestApp();
    SheetProject p;
    CCanKMProperty sheet(0);
    p.Into(sheet);
    // Has to follow Into, which sets the map path.
    sheet.mapFile.clear(); // no RAM page
    // A RAM variable's address. It starts with "1|" like the memory address "1|Adr=0000fa00", yet
    // the sheet must not take the memory page for it.
    sheet.presetAddress = "1|nCounter                 |Wort      ";
    sheet.Prepare();
    p.Settings(sheet);
    sheet.Create();
    // A preset without a page leads to the first page, whereas a sheet without any preset starts
    // on the firmware page.
    EXPECT_EQ(sheet.GetActivePage(), &sheet.m_pageUserTypen);
    // Pages that the preset does not belong to hold "?" in its place.
    EXPECT_EQ(sheet.m_page7Single.m_strPreset, "?");
    EXPECT_EQ(sheet.m_page1Single.m_strPresetName, "?");
}

} // namespace
