// The frame's pages in test sheets: the info text of CPage3 and the blocked
// ranges of CPage2, driven with real key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include <classlib/ini.h>
#include <platform/msgbox.h>

#include "driverx/ui/pages.h"
#include "test_app.h"

namespace fs = std::filesystem;

namespace {

// Several passes, so that events posted while earlier ones are handled also arrive before a test
// looks at the widgets.
void Flush() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The window is made active because keyboard focus, which the tests set and check, depends on the
// active window.
void Show(QWidget* w) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    Flush();
}

// Replaces an edit's text by typed keys.
void Retype(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    // Deletes the selected old text, so that the keys typed next land in an empty field.
    QTest::keyClick(e, Qt::Key_Delete);
    for (QChar c : text) QTest::keyClick(e, c.toLatin1());
    Flush();
}

void Shot(QWidget* w, const char* name) {
    const QString dir = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/driverx";
    // Saving an image does not create missing folders.
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name);
}

// The member order matters: app comes first because widgets need a QApplication, and sheet comes
// after page so that it is destroyed before the page it refers to.
struct Page3Sheet {
    QApplication* app = App();
    CPage3 page;
    CTPropertySheet sheet{"CAN_VQB3.DLL V2.80.0"};
    explicit Page3Sheet(const char* parameter) {
        // Set before the page is added and created, so that the controls start from this
        // parameter.
        page.m_strParameter = parameter;
        sheet.AddPage(&page);
        sheet.Create();
        Show(&sheet);
    }
    void ClickTab(int index) {
        auto* tabs = static_cast<win::WinTabCtrl*>(&page.Tabs());
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(index).center());
        Flush();
    }
};

// The numbers follow from the formulas with IntID 280h, IntMaster 2 and PC module 3. Request: 280h
// + 2 + 0 or 1 gives 282h and 283h. Response: 280h + 2*2*3 + 0 or 1 gives 28Ch and 28Dh.
const char* const kMultiMaster =
    "<< PROTOKOLL 2.0 - Multi Master >>\n"
    "Beispiel:\n282h...283h Modul x an Modul 0 (request)\n28Ch...28Dh Modul x an PC (response)\n"
    "Berechnung :\nReq:\tIntID+2*IntMaster*ServerModul\n\t+IntMaster+ClientModul\n"
    "Res:\tIntID+2*IntMaster*ClientModul\n\t+ServerModul";

} // namespace

// In the single-master case the response identifier is the base plus the PC module: 280h + 3Fh =
// 2BFh.
TEST(Page3Info, TextOfEachProtocol) {
    struct Case {
        const char* parameter;
        const char* info;
    } cases[] = {
        {"1,11BIT,200,240,64", "<< PROTOKOLL 1.0 >>\n200h an Modul 0 (request)\n240h an PC (response)"},
        {"0,11bit,280,0,3F",
         "<< PROTOKOLL 2.0 - Single Master >>\nPC (fix) = Modul 3Fh\n280h an Modul 0 (request)\n2BFh an PC (response)"},
    };
    for (const Case& c : cases) {
        Page3Sheet s(c.parameter);
        EXPECT_EQ(s.page.InfoText(), QString::fromUtf8(c.info)) << c.parameter;
    }
    // The example of the multi-master lines: P = 3 with M = 2 is outside the
    // PC module's range in the dialog, so it is set around it here.
    Page3Sheet s("0,11bit,280,2,1");
    CPage3Page2& p2 = s.page.Tabs().m_page2;
    // The range is widened first, so that the 3 set next lies within it.
    p2.m_editPcModule.SetRange(0, 0xFFFF);
    p2.m_editPcModule.SetPos(3);
    s.page.OnUpdateInfo(2);
    EXPECT_EQ(s.page.InfoText(), QString::fromUtf8(kMultiMaster));
}

// The text follows typed identifiers and the active protocol tab.
TEST(Page3Info, FollowsTypedIdsAndTheActiveTab) {
    Page3Sheet s("1,11BIT,200,240,64");
    CPage3Page1& p1 = s.page.Tabs().m_page1;
    CPage3Page2& p2 = s.page.Tabs().m_page2;
    Retype(&p1.m_editSend, "300");
    Retype(&p1.m_editRecv, "340");
    EXPECT_EQ(s.page.InfoText(), "<< PROTOKOLL 1.0 >>\n300h an Modul 0 (request)\n340h an PC (response)");
    s.ClickTab(1);
    // The parameter names protocol 1 only, so the 280h and 3Fh expected here are what the second
    // tab shows without any input for it.
    EXPECT_EQ(s.page.InfoText(),
              "<< PROTOKOLL 2.0 - Single Master >>\nPC (fix) = Modul 3Fh\n280h an Modul 0 "
              "(request)\n2BFh an PC (response)");
    // The response moves with the base: 100h + 3Fh = 13Fh.
    Retype(&p2.m_editInterm, "100");
    EXPECT_TRUE(s.page.InfoText().endsWith("100h an Modul 0 (request)\n13Fh an PC (response)"))
        << s.page.InfoText().toStdString();
    // A master count above zero switches the text to multi master. With base 100h, master 4 and PC
    // module 2, requests start at 100h + 4 = 104h and responses at 100h + 2*4*2 = 110h, four
    // identifiers each.
    Retype(&p2.m_editMaster, "4");
    Retype(&p2.m_editPcModule, "2");
    EXPECT_TRUE(
        s.page.InfoText().startsWith("<< PROTOKOLL 2.0 - Multi Master >>\nBeispiel:\n104h...107h Modul x an "
                                     "Modul 0 (request)\n110h...113h Modul x an PC (response)\n"))
        << s.page.InfoText().toStdString();
    // Going back shows the identifiers typed earlier, so changing tabs must not reset them.
    s.ClickTab(0);
    EXPECT_EQ(s.page.InfoText(), "<< PROTOKOLL 1.0 >>\n300h an Modul 0 (request)\n340h an PC (response)");
}

// Gives each test a settings file path in a temporary folder of its own, removed afterwards; the
// tests write the file themselves.
class Page2Sheet : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // An array, not a pointer to a literal, because mkdtemp writes the final name over the X
        // characters.
        char dir[] = "/tmp/driverx-page2-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        file_ = dir_ + "/CanVqb3.set";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Text() const {
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_, file_;
};

TEST_F(Page2Sheet, RefusesAStartAboveItsEndThenWritesTheSixteenKeys) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // Text reads it. Range 3 is the faulty one, with start 0x300 above end 0x200; the page counts
    // from 0, so it is index 2 below.
    std::ofstream(file_) << "[Seite 2]\r\nIDC_SPERR1_START=0x5A0\r\nIDC_SPERR1_ENDE=0x7F0\r\n"
                            "IDC_SPERR3_START=0x300\r\nIDC_SPERR3_ENDE=0x200\r\n";
    const std::string before = Text();
    tdx::MessageBoxRecorder boxes;
    drvx::ui::PageOptions options;
    options.settingsFile = file_;
    options.caption = "CAN_VQB3";
    CPage2 page(options);
    CTPropertySheet sheet("Test");
    sheet.AddPage(&page);
    sheet.Create();
    Show(&sheet);
    EXPECT_EQ(page.StartEdit(0).GetPos(), 0x5A0u);
    EXPECT_EQ(page.EndEdit(2).GetPos(), 0x200u);
    Shot(&sheet, "page2_blocked_ranges.png");

    QTest::mouseClick(win::GetDlgItem(&sheet, win::IDOK), Qt::LeftButton);
    Flush();
    // The refused OK leaves the sheet open with the faulty start focused and fully selected, ready
    // to be typed over.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), &page.StartEdit(2));
    EXPECT_EQ(page.StartEdit(2).selectedText(), page.StartEdit(2).text());
    // Needed beside the comparison above, which two empty texts would also pass.
    EXPECT_FALSE(page.StartEdit(2).selectedText().isEmpty());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "CAN_VQB3");
    // The mask 0xF0 keeps the icon bits of the box type and drops the button bits.
    EXPECT_EQ(boxes.Boxes()[0].type & 0xF0, uint32_t(tdx::MB_ICONEXCLAMATION));
    EXPECT_EQ(Text(), before);

    // 0x100 lies below the end 0x200, so the same click on OK now saves and closes.
    Retype(&page.StartEdit(2), "100");
    QTest::mouseClick(win::GetDlgItem(&sheet, win::IDOK), Qt::LeftButton);
    Flush();
    EXPECT_FALSE(sheet.isVisible());
    CTIni ini(file_);
    EXPECT_EQ(ini.GetProfileString("Seite 2", "IDC_SPERR3_START", ""), "0x100");
    EXPECT_EQ(ini.GetProfileString("Seite 2", "IDC_SPERR3_ENDE", ""), "0x200");
    EXPECT_EQ(ini.GetProfileString("Seite 2", "IDC_SPERR1_ENDE", ""), "0x7F0");
    // Eight ranges with two keys each make sixteen. The default "-" comes back only for a key that
    // is absent, so ranges left unset must be written too.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_NE(ini.GetProfileString("Seite 2", "IDC_SPERR" + std::to_string(n) + "_START", "-"), "-") << n;
        EXPECT_NE(ini.GetProfileString("Seite 2", "IDC_SPERR" + std::to_string(n) + "_ENDE", "-"), "-") << n;
    }
}

TEST_F(Page2Sheet, DefaultsButton) {
    // Range 2 starts with values other than zero, so the zeros expected at the end show that the
    // button replaced what was loaded.
    std::ofstream(file_) << "[Seite 2]\r\nIDC_SPERR2_START=0x10\r\nIDC_SPERR2_ENDE=0x20\r\n";
    drvx::ui::PageOptions options;
    options.settingsFile = file_;
    CPage2 page(options);
    CTPropertySheet sheet("Test");
    sheet.AddPage(&page);
    sheet.Create();
    Show(&sheet);
    QTest::mouseClick(win::GetDlgItem(&page, 1059), Qt::LeftButton);
    Flush();
    EXPECT_EQ(page.StartEdit(0).GetPos(), 0x5A0u);
    EXPECT_EQ(page.EndEdit(0).GetPos(), 0x7F0u);
    // Index 0 is the one range with default values; the other seven must be zero at both ends.
    for (int r = 1; r < 8; ++r) EXPECT_TRUE(page.StartEdit(r).GetPos() == 0 && page.EndEdit(r).GetPos() == 0) << r;
}
