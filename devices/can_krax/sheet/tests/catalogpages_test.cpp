// The CPU-module catalogue pages in the real sheet: firmware, userware and
// graphical-program rows, the information dialog, driven by key and mouse events.
#include "../../direct/tests/direct_test_util.h"
#include "krax_sheet/ui/sheet.h"
#include "selection/datapoints.h"

#include <QLabel>

namespace {

using namespace krax::sheet;
using namespace directtest;
using Multi = sel::CCatalogPage;
using Single = sel::CCatalogPageSingle;

// A shown sheet on an empty project.
struct OpenSheet {
    // Declared before the sheet, so the folder is deleted only after the sheet is gone.
    TempDir dir;
    CCanKMProperty sheet;
    // Follows the order the sheet needs: inputs first, then Prepare, then the settings path that
    // Prepare would overwrite, and only then the window.
    explicit OpenSheet(int multi, const std::string& preset = {}) : sheet(multi) {
        sheet.projectFolder = dir.Path("Projekte/Demo/DEV02");
        sheet.presetAddress = preset;
        sheet.Prepare();
        // The library's settings here, not in the install tree.
        sheet.deviceSettingsFile = dir.Path("DEVICE/CAN_KRAX.set");
        sheet.Create();
        sheet.show();
        Flush();
    }
    void Show(QWidget* page) {
        sheet.SetActivePage(dynamic_cast<win::WinPropertyPage*>(page));
        Flush();
    }
};

// Gives the first row whose text begins with shownStart, or -1 if there is none. Blanks at the end
// of the search text count, so "Scrivora PT  " does not match a longer name that merely begins
// with PT.
int RowOfList(win::WinListBox* list, const char* shownStart) {
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetText(i).startsWith(shownStart)) return i;
    return -1;
}

// Contrasts the two ways of adding a range: a single row is cut to its own indices, Add all is
// not. Then it follows the entries of one row through OK into the result list.
TEST(CpuCatalogPages, GraphicalProgramPageAddsWithinTheRowAndAddAllTheWholeRange) {
    TestApp();
    OpenSheet o(1);
    CPage3& page = o.sheet.m_page3;
    o.Show(&page);
    win::WinListBox* available = ListOf(&page, Multi::IDC_G_AVAILABLE);
    win::WinListBox* chosen = ListOf(&page, Multi::IDC_G_CHOSEN);
    ASSERT_TRUE(available && chosen);
    EXPECT_EQ(available->GetCount(), 24);
    for (const QString& t : Texts(available)) EXPECT_TRUE(t.startsWith("Scrivora")) << t.toStdString();
    EXPECT_EQ(page.windowTitle(), "Parameter (Scrivora)");
    EXPECT_EQ(ItemText(&page, 1130), "Scrivora Datenpunkte");

    // The horizontal extent is twice the list's width from the start, and it is compared again
    // below once the list has been filled.
    const int twice = 2 * chosen->width();
    EXPECT_EQ(chosen->GetHorizontalExtent(), twice);
    // The last index first: a first index above it would push it up.
    TypeInto(&page, Multi::IDC_TO, "52");
    TypeInto(&page, Multi::IDC_FROM, "48");
    const int pt = RowOfList(available, "Scrivora PT  ");
    const int pw = RowOfList(available, "Scrivora PW  ");
    ClickRow(available, pt);
    // The range asked for is 48 to 52, but the PT row ends at 49, so only two entries arrive.
    Click(&page, Multi::IDC_G_ADD);
    EXPECT_EQ(Texts(chosen), (QStringList{"Scrivora PT         (048)", "Scrivora PT         (049)"}));
    Click(&page, Multi::IDC_G_REMOVE_ALL);
    Click(&page, Multi::IDC_G_ADD_ALL);
    // Add all is not held to the rows' own ranges: five entries for every row,
    // 050 to 052 of the PT row (0..49) too.
    EXPECT_EQ(chosen->GetCount(), 24 * 5);
    EXPECT_EQ(chosen->GetText(0), "Scrivora PT         (048)");
    for (const char* e : {"Scrivora PT         (050)", "Scrivora PT         (052)"})
        EXPECT_TRUE(Texts(chosen).contains(e)) << e;
    EXPECT_EQ(chosen->GetHorizontalExtent(), twice);
    // Emptied again so that the count below comes from a single Add.
    Click(&page, Multi::IDC_G_REMOVE_ALL);

    // The range edits stop at 255.
    TypeInto(&page, Multi::IDC_TO, "300");
    EXPECT_EQ(ItemText(&page, Multi::IDC_TO), "255");
    TypeInto(&page, Multi::IDC_FROM, "150");
    ClickRow(available, pw);
    Click(&page, Multi::IDC_G_ADD);
    // From 150 to 255 with both ends included is 255 - 150 + 1 = 106 entries; the PW row reaches
    // the upper limit of the edits.
    ASSERT_EQ(chosen->GetCount(), 106);
    EXPECT_EQ(chosen->GetText(0), "Scrivora PW         (150)");
    Screenshot(&o.sheet, "multi-page3");

    // Another page was shown last: the entries still come back. The page code
    // is the first page's: the catalogue pages write none.
    o.Show(&o.sheet.m_page1);
    PressOk(o.sheet);
    // The name in a result entry is padded with blanks to 19 characters between the bars, and the
    // index follows with at least two digits.
    const auto pairs = Pairs(o.sheet.ResultList());
    ASSERT_EQ(pairs.size(), 106u);
    EXPECT_EQ(pairs.front(), (std::pair<std::string, int>{"0|Scrivora PW        |150", 1}));
    EXPECT_EQ(pairs.back(), (std::pair<std::string, int>{"0|Scrivora PW        |255", 1}));
    EXPECT_EQ(o.sheet.ResultList().m_nPageCode, int(sel::CPageUserTypenSingle::kPageCode));
}

// Picks points on two catalogue pages and confirms from a third, so the result depends on every
// page's OK step running and not just on that of the page in front.
TEST(CpuCatalogPages, EntriesOfFirmwareAndUserwarePagesBothComeBack) {
    TestApp();
    OpenSheet o(1);
    // The order matters as well as the set: the tabs follow it, and the results at the end come
    // back in the same order.
    EXPECT_EQ(o.sheet.Pages(), (std::vector<Page>{Page::UserTypenMulti, Page::GlobalSingle, Page::Page1, Page::Page8,
                                                  Page::Page3, Page::Page5, Page::Page6, Page::Page7Multi}));
    CPage1& firmware = o.sheet.m_page1;
    o.Show(&firmware);
    win::WinListBox* fwList = ListOf(&firmware, Multi::IDC_AVAILABLE);
    // The graphical-program rows belong to page 3 alone, so the firmware list must not offer them.
    EXPECT_EQ(RowOfList(fwList, "Scrivora"), -1);
    ClickRow(fwList, RowOfList(fwList, "Sollwert (W)"));
    TypeInto(&firmware, Multi::IDC_FROM, "2");
    TypeInto(&firmware, Multi::IDC_TO, "3");
    Click(&firmware, Multi::IDC_ADD);
    EXPECT_EQ(ListOf(&firmware, Multi::IDC_CHOSEN)->GetHorizontalExtent(),
              2 * ListOf(&firmware, Multi::IDC_CHOSEN)->width());
    Screenshot(&o.sheet, "multi-page1");

    CPage8& userware = o.sheet.m_page8;
    o.Show(&userware);
    EXPECT_EQ(userware.windowTitle(), "Userware");
    win::WinListBox* uwList = ListOf(&userware, Multi::IDC_AVAILABLE);
    EXPECT_EQ(uwList->GetCount(), 115);
    EXPECT_GE(RowOfList(uwList, "nPassword 0-15"), 0);
    ClickRow(uwList, RowOfList(uwList, "nTaskLoops"));
    // No range is typed on this page, so the row goes in with index 0 only.
    Click(&userware, Multi::IDC_ADD);
    Screenshot(&o.sheet, "multi-page8");
    o.Show(&o.sheet.m_pageGlobalSingle);
    PressOk(o.sheet);
    // Firmware entries stand before the userware entry, as Page1 comes before Page8 in the sheet.
    // The leading number differs too: 0 for the firmware rows, 6 for the userware row.
    EXPECT_EQ(Pairs(o.sheet.ResultList()), (std::vector<std::pair<std::string, int>>{
                                               {"0|Sollwert (W)       |02", 1},
                                               {"0|Sollwert (W)       |03", 1},
                                               {"6|nTaskLoops         |00", 1},
                                           }));
}

// A round trip: the preset must choose the right page, fill its number field and come back
// unchanged when OK is pressed with nothing edited.
TEST(CpuCatalogPages, SinglePagesTakeTheirPresetAndGiveItBackOnOk) {
    TestApp();
    struct Case {
        std::string preset;
        Page start;
        const char* picture;
    } cases[] = {
        {"0|Sollwert (W)       |03", Page::Page1Single, "single-page1"},
        {"0|Scrivora PW        |07", Page::Page3Single, "single-page3"},
        {"6|nTaskLoops         |03", Page::Page8Single, "single-page8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        OpenSheet o(0, c.preset);
        // The three pages are reached through their common base class, so one loop body serves
        // them all.
        auto* page = dynamic_cast<Single*>(o.sheet.PageOf(c.start));
        ASSERT_EQ(o.sheet.GetActivePage(), page);
        // The edit shows the plain number, so index "03" appears as "3"; the leading zero returns
        // only in the result.
        EXPECT_EQ(ItemText(page, Single::IDC_NUMBER), QString::number(sel::SplitPreset(c.preset).index));
        EXPECT_EQ(ListOf(page, Single::IDC_AVAILABLE)->GetHorizontalExtent(),
                  2 * ListOf(page, Single::IDC_AVAILABLE)->width());
        Screenshot(&o.sheet, c.picture);
        PressOk(o.sheet);
        EXPECT_EQ(Pairs(o.sheet.ResultList()), (std::vector<std::pair<std::string, int>>{{c.preset, 1}}));
    }
}

// The number field has one limit, 255, for all rows. In the result, 7 is padded to "07", 150 stays
// as it is, and 300 has already become 255 while being typed.
TEST(CpuCatalogPages, GraphicalProgramNumberStopsAt255WhateverTheRow) {
    TestApp();
    struct Case {
        const char* typed;
        const char* shown;
        std::string back;
    } cases[] = {
        {"7", "7", "0|Scrivora PW        |07"},
        {"150", "150", "0|Scrivora PW        |150"},
        {"300", "255", "0|Scrivora PW        |255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenSheet o(0, "0|Scrivora PW        |00");
        CPage3Single& page = o.sheet.m_page3Single;
        EXPECT_EQ(page.windowTitle(), "Parameter (Scrivora)");
        EXPECT_EQ(ItemText(&page, Single::IDC_G_LIST_LABEL), "Scrivora Datenpunkte");
        // The single graphical-program page has no range item at all, so the lookup must give
        // nullptr and not merely a hidden control.
        EXPECT_EQ(page.GetDlgItem(Single::IDC_RANGE), nullptr);
        TypeInto(&page, Single::IDC_NUMBER, c.typed);
        EXPECT_EQ(ItemText(&page, Single::IDC_NUMBER), c.shown);
        PressOk(o.sheet);
        EXPECT_EQ(Pairs(o.sheet.ResultList()), (std::vector<std::pair<std::string, int>>{{c.back, 1}}));
    }
    // A row of indices 0..49 does not hold the number within them.
    OpenSheet o(0, "0|Scrivora PT        |00");
    TypeInto(&o.sheet.m_page3Single, Single::IDC_NUMBER, "200");
    EXPECT_EQ(ItemText(&o.sheet.m_page3Single, Single::IDC_NUMBER), "200");
    PressOk(o.sheet);
    // Index 200 is returned although the row ends at 49. The second value of the pair is 20 here,
    // against 1 for the PW row above.
    EXPECT_EQ(Pairs(o.sheet.ResultList()),
              (std::vector<std::pair<std::string, int>>{{"0|Scrivora PT        |200", 20}}));
}

// The names in the presets are cut to 19 characters, as in "EEPROM0 SHORT1-Zugr", yet the page
// must still find the matching row and show its address. An ordinary firmware row shows none.
TEST(CpuCatalogPages, FirmwarePageShowsTheEepromAddressOnTheWholeName) {
    TestApp();
    struct Case {
        const char* preset;
        const char* eeprom; // empty: none shown
    } cases[] = {
        {"0|EEPROM LONG-Zugriff|05", "ee_long_xx(0x0000000A)"},
        {"0|EEPROM0 SHORT1-Zugr|03", "ee_short_xx(0x00000107)"},
        {"0|EEPROM2 FLOAT-Zugr.|109", "ee_float_xx(0x000003DA)"},
        {"0|Sollwert (W)       |03", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        OpenSheet o(0, c.preset);
        CPage1Single& page = o.sheet.m_page1Single;
        ASSERT_EQ(o.sheet.GetActivePage(), &page);
        // The address item exists for every row and is only hidden when there is no address, so
        // visibility is tested and not a null pointer.
        EXPECT_EQ(page.GetDlgItem(Single::IDC_EEPROM)->isVisible(), *c.eeprom != 0);
        if (*c.eeprom) {
            EXPECT_EQ(ItemText(&page, Single::IDC_EEPROM), c.eeprom);
        }
    }
}

// Opens the information dialog from one page and checks that the lock reaches the buttons of
// another page through the sheet, and that closing the dialog lifts it on both.
TEST(CpuCatalogPages, InformationDialogHasThisLibrarysTextsAndLocksTheOtherPages) {
    TestApp();
    OpenSheet o(1);
    CPage3& page3 = o.sheet.m_page3;
    o.Show(&page3);
    ClickRow(ListOf(&page3, Multi::IDC_G_AVAILABLE), 0);
    // A click on a disabled button would do nothing, so the test stops here if choosing a row has
    // not enabled it.
    ASSERT_TRUE(page3.GetDlgItem(Multi::IDC_G_INFO_AVAILABLE)->isEnabled());
    Click(&page3, Multi::IDC_G_INFO_AVAILABLE);
    sel::CPage1DPInfo* info = page3.InfoDialog();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windowTitle(), "Weitere Informationen über den Datenpunkt '0|Scrivora PT        |XX'");
    EXPECT_EQ(info->FieldText(sel::CPage1DPInfo::IDC_MODE), "ADRESSMODE_DIRECT (0)");
    // Values outside the known tables give a fixed text instead of an empty one.
    EXPECT_EQ(sel::CPage1DPInfo::GetAddressModeName(7), "Unbekannter Adressierungsmodus");
    EXPECT_EQ(sel::CPage1DPInfo::GetDataTypeName(0x7FFFFF), "Unbekannter Datentyp");
    Screenshot(info, "info-dialog");
    for (int id : {int(Multi::IDC_G_INFO_AVAILABLE), int(Multi::IDC_G_INFO_CHOSEN)})
        EXPECT_FALSE(page3.GetDlgItem(id)->isEnabled()) << id;
    o.Show(&o.sheet.m_page1);
    for (int id : {int(Multi::IDC_INFO_AVAILABLE), int(Multi::IDC_INFO_CHOSEN)})
        EXPECT_FALSE(o.sheet.m_page1.GetDlgItem(id)->isEnabled()) << id;
    info->close();
    // The close has to be worked through before the page is asked for its dialog; info must not be
    // used from here on.
    Flush();
    EXPECT_EQ(page3.InfoDialog(), nullptr);
    EXPECT_TRUE(o.sheet.m_page1.GetDlgItem(Multi::IDC_INFO_AVAILABLE)->isEnabled());
    o.Show(&page3);
    EXPECT_TRUE(page3.GetDlgItem(Multi::IDC_G_INFO_AVAILABLE)->isEnabled());
}

// The key goes to the search edit and not to a button, so this covers the sheet's own handling of
// Return and Escape. Only Return may leave an entry in the result list.
TEST(CpuCatalogPages, ReturnInAnEditConfirmsAndEscapeCancels) {
    TestApp();
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        OpenSheet o(0, "0|Sollwert (W)       |03");
        QWidget* edit = o.sheet.m_page1Single.GetDlgItem(Single::IDC_SEARCH_TEXT);
        edit->setFocus();
        QTest::keyClick(edit, confirm ? Qt::Key_Return : Qt::Key_Escape);
        Flush();
        EXPECT_FALSE(o.sheet.isVisible());
        EXPECT_EQ(o.sheet.result(), confirm ? int(QDialog::Accepted) : int(QDialog::Rejected));
        EXPECT_EQ(Pairs(o.sheet.ResultList()).size(), confirm ? 1u : 0u);
    }
}

} // namespace
