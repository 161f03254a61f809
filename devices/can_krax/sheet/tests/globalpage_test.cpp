// The CPU-module global data point page in a sheet, driven by key and mouse events.
#include "../../direct/tests/direct_test_util.h"
#include "krax_direct/ui/pages.h"
#include "krax_sheet/ui/globalpage.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "selection/globalarea.h"
#include "selection/ui/blocks.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

using namespace krax::sheet;
using namespace directtest;
using GlobalPage = krax::sheet::CPageGlobalSingle;

// A project on disk with two files of the same name: the global points lie in the project folder,
// the direct addresses in the device folder DEV02 below it. The folder member comes first because
// the initialisers of the other two write into it.
struct GlobalsProject {
    TempDir dir;
    std::string global;
    std::string settings = dir.Write("DEVICE/CAN_KRAX.set", "");
    // The entries are written as given, so the caller supplies the ADR.n keys and ends each line
    // with CR LF.
    explicit GlobalsProject(const std::string& entries)
        : global(dir.Write("Projekte/Demo/datpkt.set", "[Globale Selbstdefinierte Datenpunkte]\r\n" + entries)) {
        dir.Write("Projekte/Demo/DEV02/datpkt.set",
                  "[Direkte Speicheradressen]\r\nADR.0=A [Adr=00000010] (Byte) (1) (0)\r\n");
    }
    // A plain HostSheet stands in these tests instead of the CPU sheet, so nothing derives the
    // paths from the project folder and they are set by hand.
    void Into(sel::HostSheet& sheet) const {
        sheet.projectFolder = dir.Path("Projekte/Demo/DEV02");
        sheet.datpktSetPath = dir.Path("Projekte/Demo/DEV02/datpkt.set");
        sheet.deviceSettingsFile = settings;
    }
    // Reads the file anew on each call, so it shows what has really been written, as key=value in
    // file order. A key without a value gives an empty text after the equals sign.
    std::vector<std::string> Stored() const {
        const tdx::ProfileFile f(global);
        std::vector<std::string> out;
        for (const std::string& key : f.Keys(sel::kGlobalSection))
            out.push_back(key + "=" + f.Read(sel::kGlobalSection, key).value_or(""));
        return out;
    }
};

// The page alone in a sheet on the project, shown.
struct OpenPage {
    GlobalPage page;
    sel::HostSheet sheet;
    // The preset, the multi flag and the paths are all in place before Create, so the page finds
    // them when it is built.
    OpenPage(const GlobalsProject& p, bool multi, const QString& preset = {}) : page(multi) {
        page.m_strPreset = preset;
        sheet.multi = multi;
        p.Into(sheet);
        sheet.AddPage(&page);
        sheet.Create();
        sheet.show();
        Flush();
    }
};

// The id must belong to a line edit; for any other item the cast gives null and the call fails.
QString Shown(GlobalPage& page, int id) { return dynamic_cast<QLineEdit*>(page.GetDlgItem(id))->text(); }

// The page is given the device folder but must read the file one level up. The list is ordered by
// name, so X stands above Y although Y comes first in the file.
TEST(CpuGlobalPage, ListsTheParentFoldersEntriesSelectsThePresetAndReturnsIt) {
    TestApp();
    GlobalsProject p("ADR.0=Y|Short|112|3|0|2\r\nADR.1=X|Long|111|2|0|1\r\nADR.2=#\r\n");
    OpenPage open(p, false, "X|Long|111|2|0|1");
    GlobalPage& page = open.page;
    sel::HostSheet& sheet = open.sheet;
    EXPECT_EQ(page.DataPointFile(), p.global);
    // "#" is the end mark, not an entry.
    EXPECT_EQ(Texts(ListOf(&page, GlobalPage::IDC_LIST)), (QStringList{"X|Long|111|2|0|1", "Y|Short|112|3|0|2"}));
    EXPECT_EQ(Shown(page, GlobalPage::IDC_NAME), "X");
    // A word has four bytes, so word 2 of segment 111, the first one, lies at 2 * 4 = 8.
    EXPECT_EQ(Shown(page, GlobalPage::IDC_OFFSET), "0x0008");
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), 1);
    // One segment further adds 256 words of four bytes, 0x400, and word 3 adds 12, which makes
    // 0x040C.
    EXPECT_EQ(Shown(page, GlobalPage::IDC_OFFSET), "0x040C"); // segment 112, word 3
    EXPECT_EQ(Shown(page, GlobalPage::IDC_SEGMENT), "112");
    EXPECT_FALSE(page.GetDlgItem(GlobalPage::IDC_NAME)->isEnabled());
    Screenshot(&sheet, "globalpage");
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), 0);
    PressOk(sheet);
    EXPECT_EQ(Pairs(sheet.ResultList()), (std::vector<std::pair<std::string, int>>{{"8|X|Long|111|2|0|1", -1}}));
    // Nothing was added or deleted: the file stays as it was.
    EXPECT_EQ(p.Stored(), (std::vector<std::string>{"ADR.0=Y|Short|112|3|0|2", "ADR.1=X|Long|111|2|0|1", "ADR.2=#"}));
}

// Walks through New and Apply: the free place offered for each type, the two refusals over the
// name, and what is stored after OK.
TEST(CpuGlobalPage, NewPlacesFirstFitAndApplyChecksNameAndRoom) {
    TestApp();
    GlobalsProject p("ADR.0=B0|Bit|111|0|0|1\r\n");
    // Created before the page so that message boxes are recorded from the start and can be
    // compared by text and order.
    tdx::MessageBoxRecorder boxes;
    OpenPage open(p, false);
    GlobalPage& page = open.page;
    sel::HostSheet& sheet = open.sheet;
    auto* type = dynamic_cast<QComboBox*>(page.GetDlgItem(GlobalPage::IDC_TYPE));
    Click(&page, GlobalPage::IDC_NEW);
    ASSERT_TRUE(page.IsDefining());
    Choose(type, "Bit");
    // A bit after bit 0 of word 0 goes to bit 1 of word 0.
    EXPECT_EQ(Shown(page, GlobalPage::IDC_BIT), "1");
    EXPECT_EQ(Shown(page, GlobalPage::IDC_WORD), "0");
    TypeInto(&page, GlobalPage::IDC_NAME, "b0|x"); // the bar is refused
    EXPECT_EQ(Shown(page, GlobalPage::IDC_NAME), "b0x");
    TypeInto(&page, GlobalPage::IDC_NAME, "b0"); // differs from "B0" only in case
    Click(&page, GlobalPage::IDC_APPLY);
    // Names are compared with their case, so "b0" beside "B0" is accepted without a message and
    // Apply ends the defining state.
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(page.IsDefining());
    // The same name again, and an empty name.
    Click(&page, GlobalPage::IDC_NEW);
    TypeInto(&page, GlobalPage::IDC_NAME, "b0");
    Click(&page, GlobalPage::IDC_APPLY);
    Click(&page, GlobalPage::IDC_NEW);
    Click(&page, GlobalPage::IDC_APPLY);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Datenpunktname bereits vorhanden!");
    EXPECT_EQ(boxes.Boxes()[1].text, "Geben Sie bitte einen Namen ein!");
    // A Long of 16 after the two bits: word 1.
    Choose(type, "Doppelwort");
    TypeInto(&page, GlobalPage::IDC_ARRAY, "40"); // held at 16
    EXPECT_EQ(Shown(page, GlobalPage::IDC_ARRAY), "16");
    TypeInto(&page, GlobalPage::IDC_ARRAY, "16");
    // The two bits occupy word 0, so the first place for whole words is word 1, and the array of
    // 16 takes words 1 to 16.
    EXPECT_EQ(Shown(page, GlobalPage::IDC_WORD), "1");
    TypeInto(&page, GlobalPage::IDC_NAME, "Feld");
    Click(&page, GlobalPage::IDC_APPLY);
    PressOk(sheet);
    EXPECT_EQ(p.Stored(), (std::vector<std::string>{"ADR.0=B0|Bit|111|0|0|1", "ADR.1=b0|Bit|111|0|1|1",
                                                    "ADR.2=Feld|Long|111|1|0|16"}));
    // The type is remembered under its stored name "Long", not under the "Doppelwort" shown in the
    // box.
    EXPECT_EQ(tdx::ProfileFile(p.settings).Read("Einstellungen globale Usertypen", "Datentyp").value_or(""), "Long");
}

// What the name field draws.
QString Drawn(QLineEdit* edit) {
    auto* eliding = dynamic_cast<wrex::CEllipsisEdit*>(edit);
    return eliding ? eliding->ShownText() : edit->text();
}

// A name wider than its field shows cut with "…" while the field is not worked
// in; it is typed, given back and stored whole.
TEST(CpuGlobalPage, ANameWiderThanItsFieldShowsWithAnEllipsisAndStaysWhole) {
    TestApp();
    const std::string wide(17, 'W');
    GlobalsProject p("ADR.0=" + wide + "|Long|111|0|0|1\r\nADR.1=X|Long|111|2|0|1\r\n");
    OpenPage open(p, false);
    GlobalPage& page = open.page;
    auto* name = dynamic_cast<QLineEdit*>(page.GetDlgItem(GlobalPage::IDC_NAME));
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), 0);
    EXPECT_EQ(name->text(), QString::fromStdString(wide));
    const QString shown = Drawn(name);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The ellipsis has to fit as well: the drawn text is measured in the edit's own font against
    // the width inside its frame.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->contentsRect().width());
    Screenshot(&open.sheet, "globalpage-wide-name");
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), 1);
    EXPECT_EQ(Drawn(name), "X");

    // Typed: whole while it is typed, and stored whole.
    Click(&page, GlobalPage::IDC_NEW);
    const std::string typed(17, 'M');
    TypeInto(&page, GlobalPage::IDC_NAME, QString::fromStdString(typed));
    EXPECT_EQ(Drawn(name), QString::fromStdString(typed));
    Click(&page, GlobalPage::IDC_APPLY);
    PressOk(open.sheet);
    // The new point takes word 1, the gap between the entries at words 0 and 2. The file is
    // written in name order with new keys, so M comes before W and X.
    EXPECT_EQ(p.Stored(), (std::vector<std::string>{"ADR.0=" + typed + "|Long|111|1|0|1",
                                                    "ADR.1=" + wide + "|Long|111|0|0|1", "ADR.2=X|Long|111|2|0|1"}));
}

// The deleted entry lay at segment 113, word 9. The new one must not inherit that place but start
// at segment 111, offset 0.
TEST(CpuGlobalPage, DeletingTheOnlyEntryStartsANewOneAtTheFirstPlace) {
    TestApp();
    GlobalsProject p("ADR.0=X|Long|113|9|0|1\r\n");
    OpenPage open(p, false);
    GlobalPage& page = open.page;
    sel::HostSheet& sheet = open.sheet;
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), 0);
    Click(&page, GlobalPage::IDC_DELETE);
    EXPECT_TRUE(page.IsDefining());
    EXPECT_EQ(Shown(page, GlobalPage::IDC_NAME), "");
    EXPECT_EQ(Shown(page, GlobalPage::IDC_SEGMENT), "111");
    EXPECT_EQ(Shown(page, GlobalPage::IDC_OFFSET), "0x0000");
    EXPECT_TRUE(page.GetDlgItem(GlobalPage::IDC_NAME)->isEnabled());
    // OK is pressed while a point without a name is still being defined; it must be neither stored
    // nor returned.
    PressOk(sheet);
    EXPECT_TRUE(p.Stored().empty());
    EXPECT_TRUE(Pairs(sheet.ResultList()).empty());
}

TEST(CpuGlobalPage, AFullAreaKeepsThePlaceAndEachEntryOutsideGivesAMessage) {
    TestApp();
    std::string entries;
    int key = 0;
    // Eight segments with 256 / 16 = 16 arrays each give 128 entries of 16 words, which leaves no
    // word free between 111 and 118.
    for (int s = 111; s <= 118; ++s)
        for (int w = 0; w < 256; w += 16, ++key)
            entries += "ADR." + std::to_string(key) + "=F" + std::to_string(key) + "|Long|" + std::to_string(s) + "|" +
                       std::to_string(w) + "|0|16\r\n";
    // Two entries that are out of range in different ways: a segment just below the first one, and
    // a bit number too high for a word.
    entries += "ADR." + std::to_string(key++) + "=Low|Long|110|0|0|1\r\n";
    entries += "ADR." + std::to_string(key++) + "=Bad|Bit|111|0|99|1\r\n";
    GlobalsProject p(entries);
    tdx::MessageBoxRecorder boxes;
    OpenPage open(p, false);
    GlobalPage& page = open.page;
    ASSERT_EQ(boxes.Boxes().size(), 2u); // "Low" and "Bad"
    for (const auto& box : boxes.Boxes()) EXPECT_EQ(box.text, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
    // The list is not in key order, so the row is looked up by its text. The bar in "F2|" keeps
    // F20 and the like from matching.
    ClickRow(ListOf(&page, GlobalPage::IDC_LIST), ListOf(&page, GlobalPage::IDC_LIST)->FindString(-1, "F2|"));
    const QString word = Shown(page, GlobalPage::IDC_WORD);
    EXPECT_EQ(word, QString("32"));
    Click(&page, GlobalPage::IDC_NEW);
    // With no free place to offer, New leaves the word of the chosen entry, 2 * 16 = 32, in the
    // field. Apply then finds that address taken.
    EXPECT_EQ(Shown(page, GlobalPage::IDC_WORD), word);
    TypeInto(&page, GlobalPage::IDC_NAME, "Neu");
    Click(&page, GlobalPage::IDC_APPLY);
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[2].text, "Adresse bereits verwendet!");
}

// Defines a point on the first page and confirms from the second. The point must survive the
// change of page and come back in front of the other page's entry.
TEST(CpuGlobalPage, InAMultiSheetADefinedPointComesBackAfterBrowsingAnotherPage) {
    TestApp();
    GlobalsProject p("");
    GlobalPage global(true);
    krax::direct::CPage5 memory;
    sel::HostSheet sheet;
    sheet.multi = true;
    p.Into(sheet);
    sheet.AddPage(&global);
    sheet.AddPage(&memory);
    sheet.Create();
    sheet.show();
    // An empty list does not start a new point by itself in a multi sheet; New has to be clicked.
    EXPECT_FALSE(global.IsDefining());
    Click(&global, GlobalPage::IDC_NEW);
    TypeInto(&global, GlobalPage::IDC_NAME, "Temp");
    Click(&global, GlobalPage::IDC_APPLY);
    sheet.SetActivePage(1);
    Click(&memory, krax::direct::IDC_ADD);
    PressOk(sheet);
    // The results follow the order in which the pages were added, and the leading number tells
    // them apart: 8 for the global point, 1 for the memory address.
    EXPECT_EQ(Pairs(sheet.ResultList()),
              (std::vector<std::pair<std::string, int>>{{"8|Temp|Byte|111|0|0|1", -1},
                                                        {"1|Adr=00000010            |Byte      ", 1}}));
}

} // namespace
