// The CPU-module RAM-variable and self-defined pages in the real sheet: the
// settings with and without a map, the lists' extent, the type setting, the
// section without its end mark and this library's texts.
#include "../../direct/tests/direct_test_util.h"
#include "krax_sheet/rows.h"
#include "krax_sheet/ui/sheet.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "selection/datapoints.h"
#include "selection/ui/usertypespage.h"

namespace {

using namespace krax::sheet;
using namespace directtest;
using Ram = sel::CRamPageBase;
using UserTypes = sel::CPageUserTypenSingle;

// The two sections carry different numbers in the settings file, 7 and 3 here against 5 and 2 in
// the single section, so a page that read the wrong section would show it at once.
const char kMultiSection[] = "Parameter für die Property Page der C_Variablen Map";
const char kSingleSection[] = "Parameter für die Property Page der C_Variablen (Single select MAP)";
// Section of the project's datpkt.set that holds the self-defined points. Tests write it before
// they open a sheet and look at its keys after OK.
const char kUserSection[] = "Selbstdefinierte Datenpunkte";

// A project with the fixture's map as "MODUL.MAP" and a settings file.
struct RamProject {
    // Has to stay the first member: the members below are initialised in the order of declaration
    // and already write into this directory.
    TempDir dir;
    // Only the multi section names a type; the single section gives just length and offset.
    std::string settings = dir.Write("DEVICE/CAN_KRAX.set", std::string("[") + kMultiSection +
                                                                "]\r\nLänge=7\r\nOffset=3\r\nDatentyp=Wort\r\n[" +
                                                                kSingleSection + "]\r\nLänge=5\r\nOffset=2\r\n");
    // The fixture is stored under an upper-case name because the page title repeats the file name,
    // as in "C-Var. aus MODUL.MAP".
    std::string map =
        dir.Write("Projekte/Demo/DEV02/MODUL.MAP",
                  TempDir::Read(std::string(TANDRIX_FIXTURES_DIR) + "/progenv/Projekte/Demo/DEV02/can_krax.map"));
    // Only the path is set here. A test that needs entries writes the file before it calls Open.
    std::string datpkt = dir.Path("Projekte/Demo/DEV02/datpkt.set");

    // A shown sheet on the project; `mapFile` replaces the map's name.
    std::unique_ptr<CCanKMProperty> Open(int multi, const std::string& preset = {},
                                         const std::string* mapFile = nullptr, int presetValue = 0) const {
        auto sheet = std::make_unique<CCanKMProperty>(multi);
        sheet->projectFolder = dir.Path("Projekte/Demo/DEV02");
        // A null `mapFile` means the project's own map. A given name need not exist on disk, which
        // the tests use for the missing map and the ".M66" one.
        sheet->mapFile = mapFile ? *mapFile : map;
        sheet->presetAddress = preset;
        sheet->presetValue = presetValue;
        sheet->Prepare();
        // The order matters: folder, map and preset go in before Prepare, which settles the pages
        // and the start page. This path follows Prepare so that it is the one in force, and it
        // precedes Create so that the pages are built with the test's settings.
        sheet->deviceSettingsFile = settings;
        sheet->Create();
        sheet->show();
        Flush();
        return sheet;
    }
};

void Show(CCanKMProperty& sheet, win::WinPropertyPage* page) {
    sheet.SetActivePage(page);
    Flush();
}
// The id has to belong to a line edit of that page, since the result of the cast is used directly.
QString Typed(QWidget* page, int id) { return dynamic_cast<QLineEdit*>(win::GetDlgItem(page, id))->text(); }

TEST(CpuRamPages, TheMultiPageShowsItsSettingsOnlyWithAReadableMap) {
    TestApp();
    RamProject p;
    const std::string missing = p.dir.Path("Projekte/Demo/DEV02/FEHLT.MAP");
    // The cast gives both list elements the same pointer type; without it the loop's list could
    // not be deduced from a pointer to const and a pointer to non-const.
    for (const std::string* map : {&missing, static_cast<const std::string*>(&p.map)}) {
        SCOPED_TRACE(*map);
        // Decided by the pointer's identity, not by the text of the path.
        const bool readable = map == &p.map;
        auto multi = p.Open(1, {}, map);
        Show(*multi, &multi->m_page2);
        // Without a readable map the multi page shows 0 and 0 although the settings hold 7 and 3.
        EXPECT_EQ(Typed(&multi->m_page2, Ram::IDC_LENGTH), readable ? "7" : "0");
        EXPECT_EQ(Typed(&multi->m_page2, Ram::IDC_OFFSET), readable ? "3" : "0");
        EXPECT_EQ(ListOf(&multi->m_page2, Ram::IDC_SYMBOLS)->GetCount() > 0, readable);
        auto single = p.Open(0, {}, map);
        Show(*single, &single->m_page2Single);
        // The single page differs from the multi page here: it shows 5 and 2 in both rounds, and
        // only its title tells which map was named.
        EXPECT_EQ(Typed(&single->m_page2Single, Ram::IDC_LENGTH), "5");
        EXPECT_EQ(Typed(&single->m_page2Single, Ram::IDC_OFFSET), "2");
        EXPECT_EQ(ItemText(&single->m_page2Single, Ram::IDC_TITLE),
                  readable ? "C-Var. aus MODUL.MAP" : "C-Var. aus FEHLT.MAP");
    }
    // A ".M66" map gives no RAM page.
    const std::string m66 = p.dir.Path("Projekte/Demo/DEV02/MODUL.M66");
    auto sheet = p.Open(0, {}, &m66);
    // Neither this file nor FEHLT.MAP exists, yet only this name drops the page. The ending
    // decides, not whether the file can be read.
    EXPECT_EQ(std::count(sheet->Pages().begin(), sheet->Pages().end(), Page::Page2Single), 0);
}

TEST(CpuRamPages, BothListsKeepTwiceTheirWidthAsExtent) {
    TestApp();
    RamProject p;
    auto sheet = p.Open(1);
    sel::CPage2& page = sheet->m_page2;
    Show(*sheet, &page);
    win::WinListBox* symbols = ListOf(&page, Ram::IDC_SYMBOLS);
    win::WinListBox* chosen = ListOf(&page, Ram::IDC_CHOSEN);
    // More than two symbols are needed so that the chosen list still holds several rows after one
    // is removed.
    ASSERT_GT(symbols->GetCount(), 2);
    EXPECT_EQ(symbols->GetHorizontalExtent(), 2 * symbols->width());
    EXPECT_EQ(chosen->GetHorizontalExtent(), 2 * chosen->width());
    Click(&page, Ram::IDC_ADD_ALL);
    // Equal counts also show that adding leaves the symbols in their own list, so that list can
    // still serve as the measure for the result below.
    EXPECT_EQ(chosen->GetCount(), symbols->GetCount());
    EXPECT_EQ(chosen->GetHorizontalExtent(), 2 * chosen->width());
    ClickRow(chosen, 0);
    Click(&page, Ram::IDC_REMOVE);
    EXPECT_EQ(chosen->GetHorizontalExtent(), 2 * chosen->width());
    Screenshot(sheet.get(), "multi-page2");
    // Another page last: the entries come back all the same.
    Show(*sheet, &sheet->m_page1);
    PressOk(*sheet);
    const auto pairs = Pairs(sheet->ResultList());
    // All symbols were added and one was removed, hence one pair fewer than there are symbols.
    ASSERT_EQ(int(pairs.size()), symbols->GetCount() - 1);
    EXPECT_EQ(pairs.front().first.substr(0, 2), "1|");
    // Nothing is typed into the length field in this test, so the value is the 7 of the settings'
    // multi section.
    EXPECT_EQ(pairs.front().second, 7);
}

TEST(CpuRamPages, TheSinglePageGivesBackAPresetWithTypeOffsetAndValue) {
    TestApp();
    RamProject p;
    std::string name;
    {
        // This first sheet only supplies a symbol name that the map really holds. It is gone
        // before the preset is tried.
        auto sheet = p.Open(0);
        Show(*sheet, &sheet->m_page2Single);
        name = ListOf(&sheet->m_page2Single, Ram::IDC_SYMBOLS)->GetText(1).toStdString();
    }
    // The address carries name, type and offset 4; the value 2 travels beside it as the preset
    // value. Both differ from the single section's length 5 and offset 2, so a page that fell back
    // to its settings would fail the final comparison.
    const std::string preset = sel::RamAddress(name, "Doppelw.p.", 4);
    auto sheet = p.Open(0, preset, nullptr, 2);
    sel::CPage2Single& page = sheet->m_page2Single;
    // No page is activated by hand: the preset alone has to bring up the RAM page.
    ASSERT_EQ(sheet->GetActivePage(), &page);
    EXPECT_EQ(ListOf(&page, Ram::IDC_SYMBOLS)->GetText(ListOf(&page, Ram::IDC_SYMBOLS)->GetCurSel()).toStdString(),
              name);
    EXPECT_EQ(dynamic_cast<QComboBox*>(page.GetDlgItem(Ram::IDC_TYPE))->currentText(), "Doppelw.p.");
    Screenshot(sheet.get(), "single-page2");
    PressOk(*sheet);
    EXPECT_EQ(Pairs(sheet->ResultList()), (std::vector<std::pair<std::string, int>>{{preset, 2}}));
}

TEST(CpuUserTypesPage, TheTypeInForceAtOkComesBackAtTheNextOpening) {
    TestApp();
    RamProject p;
    {
        auto sheet = p.Open(0);
        UserTypes& page = sheet->m_pageUserTypen;
        Show(*sheet, &page);
        auto* type = dynamic_cast<QComboBox*>(page.GetDlgItem(UserTypes::IDC_TYPE));
        // The settings file says nothing about this page, so it starts with "Byte".
        EXPECT_EQ(type->currentText(), "Byte");
        Choose(type, "Zeit");
        PressOk(*sheet);
    }
    // The setting reads "Time" where the combo box says "Zeit". The stored name and the shown text
    // are different words, so the next opening has to map one back to the other.
    EXPECT_EQ(LoadUserTypeSetting(p.settings), "Time");
    auto sheet = p.Open(0);
    Show(*sheet, &sheet->m_pageUserTypen);
    EXPECT_EQ(dynamic_cast<QComboBox*>(sheet->m_pageUserTypen.GetDlgItem(UserTypes::IDC_TYPE))->currentText(), "Zeit");
}

TEST(CpuUserTypesPage, TheSectionKeepsOnlyItsEntriesWithoutAnEndMark) {
    TestApp();
    RamProject p;
    // Four entries followed by a lone "#" as the fifth key. The check at the end expects that the
    // section written on OK has neither this mark nor keys of deleted entries.
    p.dir.Write("Projekte/Demo/DEV02/datpkt.set", std::string("[") + kUserSection +
                                                      "]\r\nADR.0=A|Byte|126|0|0\r\nADR.1=B|Byte|126|1|0\r\n"
                                                      "ADR.2=C|Byte|126|2|0\r\nADR.3=D|Byte|126|3|0\r\nADR.4=#\r\n");
    // The preset is the text of ADR.0 with "7|" in front, which selects the self-defined page.
    auto sheet = p.Open(0, "7|A|Byte|126|0|0");
    UserTypes& page = sheet->m_pageUserTypen;
    ASSERT_EQ(sheet->GetActivePage(), &page);
    win::WinListBox* list = ListOf(&page, UserTypes::IDC_LIST);
    EXPECT_EQ(list->GetHorizontalExtent(), 2 * list->width());

    // Has to exist before the click on save, so that the message is recorded.
    tdx::MessageBoxRecorder boxes;
    Click(&page, UserTypes::IDC_NEW);
    TypeInto(&page, UserTypes::IDC_NAME, "E");
    // The name E is free but number 1 is already B's (B|Byte|126|1|0), so the clash lies in the
    // address and not in the name.
    TypeInto(&page, UserTypes::IDC_NUMBER, "1");
    Click(&page, UserTypes::IDC_SAVE);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Adresse bereits verwendet!");

    // The refused point left the list at four rows. Deleting from the end keeps the indexes valid:
    // row 3 is D, then row 2 is C. In the other order row 3 would no longer exist after the first
    // deletion.
    for (int i : {3, 2}) {
        ClickRow(list, i);
        Click(&page, UserTypes::IDC_DELETE);
    }
    EXPECT_EQ(list->GetHorizontalExtent(), 2 * list->width());
    Screenshot(sheet.get(), "single-usertypes");
    ClickRow(list, 0);
    PressOk(*sheet);
    // A self-defined point comes back with -1 as its value.
    EXPECT_EQ(Pairs(sheet->ResultList()), (std::vector<std::pair<std::string, int>>{{"7|A|Byte|126|0|0", -1}}));
    const tdx::ProfileFile file(p.datpkt);
    // Read after OK, because that is when the changed list is written.
    EXPECT_EQ(file.Keys(kUserSection), (std::vector<std::string>{"ADR.0", "ADR.1"}));
}

TEST(CpuUserTypesPage, APointChosenInTheMultiSheetComesBackAfterBrowsingACataloguePage) {
    TestApp();
    RamProject p;
    p.dir.Write("Projekte/Demo/DEV02/datpkt.set",
                std::string("[") + kUserSection + "]\r\nADR.0=A|Byte|126|0|0\r\nADR.1=B|Byte|126|1|0\r\n");
    auto sheet = p.Open(1);
    // No preset is given; the multi sheet opens on its first page, which is this one.
    ASSERT_EQ(sheet->GetActivePage(), &sheet->m_pageUserTypenMulti);
    Screenshot(sheet.get(), "multi-usertypes");
    ClickRow(ListOf(&sheet->m_pageUserTypenMulti, UserTypes::IDC_LIST), 1);
    // OK is pressed with another page active, so the result has to be gathered from the page where
    // row 1, B, was chosen.
    Show(*sheet, &sheet->m_page3);
    PressOk(*sheet);
    EXPECT_EQ(Pairs(sheet->ResultList()), (std::vector<std::pair<std::string, int>>{{"7|B|Byte|126|1|0", -1}}));
}

} // namespace
