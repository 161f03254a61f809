// The CPU-module sheet: its pages, the start page of a preset and the preset
// that comes back on OK, with real mouse events.
#include "../../direct/tests/direct_test_util.h"
#include "krax_direct/entries.h"
#include "krax_sheet/ui/sheet.h"

#include <QLineEdit>

namespace {

using namespace krax::sheet;
using namespace directtest;

const krax::direct::Telegram kMotor{"Motor an", "MOTOR", "Byte", 3, 7, 0, "Read"};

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
        sheet.mapFile = dir.Path("Projekte/Demo/DEV02/modul.map");
    }
    // After Prepare: the library's settings here, not in the install tree.
    void Settings(CCanKMProperty& sheet) const { sheet.deviceSettingsFile = dir.Path("DEVICE/CAN_KRAX.set"); }
};

TEST(CpuSheet, PagesInTheOrderOfBothSheets) {
    TestApp();
    CCanKMProperty single(0);
    single.Prepare();
    EXPECT_EQ(single.Pages(),
              (std::vector<Page>{Page::UserTypen, Page::GlobalSingle, Page::Page1Single, Page::Page8Single,
                                 Page::Page3Single, Page::Page5Single, Page::Page6Single, Page::Page7Single}));
    EXPECT_EQ(single.windowTitle(), "CAN_KRAX.DLL V2.72.0");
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
        ASSERT_NE(sheet.GetButton(win::ID_APPLY_NOW), nullptr);
        EXPECT_FALSE(sheet.GetButton(win::ID_APPLY_NOW)->isVisible()) << multi;
        EXPECT_TRUE(sheet.GetButton(win::IDOK)->isVisible());
    }
}

TEST(CpuSheet, APresetOpensItsPageAndComesBackUnchangedOnOk) {
    TestApp();
    SheetProject p;
    const std::string motor = krax::direct::TelegramAddress(kMotor);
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

TEST(CpuSheet, APresetForAPageNotInTheSheetOpensTheFirstPage) {
    TestApp();
    SheetProject p;
    CCanKMProperty sheet(0);
    p.Into(sheet);
    sheet.mapFile.clear(); // no RAM page
    sheet.presetAddress = "1|nCounter                 |Wort      ";
    sheet.Prepare();
    p.Settings(sheet);
    sheet.Create();
    EXPECT_EQ(sheet.GetActivePage(), &sheet.m_pageUserTypen);
    EXPECT_EQ(sheet.m_page7Single.m_strPreset, "?");
    EXPECT_EQ(sheet.m_page1Single.m_strPresetName, "?");
}

} // namespace
