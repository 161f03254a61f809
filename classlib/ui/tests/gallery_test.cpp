// Renders one dialog with every house control to <build>/gallery.png.
#include "classlib/ui/dib.h"
#include "classlib/ui/tdialog.h"
#include "classlib/ui/tedit.h"
#include "ui_test_util.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

using namespace win;

namespace {

// Builds one dialog from a template, replaces its plain controls with the house classes, and saves
// a picture of the result. The template functions only describe the windows; the test creates the
// dialog, attaches an object to each edit by its id, fills in values and hangs three pages into
// the tab control. The ids tie the two halves together, so an id used in the template must be the
// one given to SubclassDlgItem. A few texts are checked before the picture is taken.
enum {
    IDC_TEXT = 100,
    IDC_TEXT_SPIN,
    IDC_FLOAT,
    IDC_FLOAT_SPIN,
    IDC_NUM,
    IDC_NUM_SPIN,
    IDC_STEP,
    IDC_STEP_SPIN,
    IDC_HEX,
    IDC_HEX_SPIN,
    IDC_TABS,
    IDC_PICTURE,
    IDC_SEARCH,
    IDC_LABEL = 200,
};

const DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
// UDS_AUTOBUDDY pairs an up-down control with the control just before it, so each spin entry in
// the template has to follow its edit directly.
const DWORD kSpinStyle = WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
const DWORD kStaticStyle = WS_CHILD | WS_VISIBLE;

DialogTemplate GalleryTemplate() {
    DialogTemplate t;
    t.caption = "Galerie der Hausklassen";
    t.cx = 330;
    t.cy = 200;
    // The rows are 18 units apart (edits at 8, 26, 44, 62, 80). A spin starts at 152, where its
    // edit ends: 94 + 58.
    t.items = {
        {IDC_LABEL, "Static", "Name (CTEdit):", kStaticStyle, 8, 10, 84, 10},
        {IDC_TEXT, "Edit", "", kEditStyle, 94, 8, 58, 13},
        {IDC_TEXT_SPIN, "msctls_updown32", "", kSpinStyle, 152, 8, 10, 13},
        {IDC_LABEL + 1, "Static", "Wert (CTEditFloat):", kStaticStyle, 8, 28, 84, 10},
        {IDC_FLOAT, "Edit", "", kEditStyle, 94, 26, 58, 13},
        {IDC_FLOAT_SPIN, "msctls_updown32", "", kSpinStyle, 152, 26, 10, 13},
        {IDC_LABEL + 2, "Static", "Module (CTEditNum):", kStaticStyle, 8, 46, 84, 10},
        {IDC_NUM, "Edit", "", kEditStyle, 94, 44, 58, 13},
        {IDC_NUM_SPIN, "msctls_updown32", "", kSpinStyle | UDS_SETBUDDYINT, 152, 44, 10, 13},
        {IDC_LABEL + 3, "Static", "Adresse (Step10Hex):", kStaticStyle, 8, 64, 84, 10},
        {IDC_STEP, "Edit", "", kEditStyle, 94, 62, 58, 13},
        {IDC_STEP_SPIN, "msctls_updown32", "", kSpinStyle, 152, 62, 10, 13},
        {IDC_LABEL + 4, "Static", "Kennung (CTEditHex):", kStaticStyle, 8, 82, 84, 10},
        {IDC_HEX, "Edit", "", kEditStyle, 94, 80, 58, 13},
        {IDC_HEX_SPIN, "msctls_updown32", "", kSpinStyle | UDS_SETBUDDYINT, 152, 80, 10, 13},
        {IDC_PICTURE, "Static", "", kStaticStyle, 8, 100, 60, 60},
        {IDC_SEARCH, "Button", "Search\\AutoLoad", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 94, 100, 60, 18},
        {IDC_TABS, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 170, 8, 152, 152},
        {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 210, 176, 52, 15},
        {IDCANCEL, "Button", "Abbrechen", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 270, 176, 52, 15},
    };
    return t;
}

DialogTemplate GalleryPageTemplate(const QString& caption, const QString& label) {
    DialogTemplate t;
    t.caption = caption;
    t.cx = 130;
    t.cy = 100;
    // The three pages share the ids 300 to 302; each page is a window of its own, so a lookup has
    // to start from the page.
    t.items = {
        {300, "Static", label, kStaticStyle, 4, 6, 120, 10},
        {301, "Button", "Aktiv", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 22, 80, 12},
        {302, "Edit", "CAN_0", kEditStyle, 4, 40, 80, 13},
    };
    return t;
}

// A small colour-bar picture through the bitmap class.
QPixmap Picture() {
    CDib dib(QSize(48, 48), 8);
    dib.CreateSection();
    // The blue part wraps: entry 100 becomes red 100, green 155, blue 400 & 0xFF = 144.
    for (int i = 0; i < 256; ++i) dib.SetColor(i, qRgb(i, 255 - i, (i * 4) & 0xFF));
    uint8_t* px = dib.GetImage();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) px[y * 48 + x] = uint8_t((x * 5 + y * 2) & 0xFF);
    return dib.CreateDdb();
}

} // namespace

TEST(GalleryTest, RendersEveryHouseControl) {
    TestApp();
    // The images must be known before Create, because the "Search\\AutoLoad" button looks for them
    // by name.
    RegisterPlaceholderButtonBitmaps("Search");
    const DialogTemplate tmpl = GalleryTemplate();
    const DialogTemplate pg0 = GalleryPageTemplate("&Allgemein", "Kanal und Baudrate");
    const DialogTemplate pg1 = GalleryPageTemplate("&Bus", "Kennungen");
    const DialogTemplate pg2 = GalleryPageTemplate("&Extra", "gesperrt");

    CTDialog dlg(&tmpl);
    CTTabCtrlPropertyPage p0(&pg0), p1(&pg1), p2(&pg2);
    auto* tabs = new CTTabCtrlPropertySheet;
    ImageList images;
    // The controls have to exist before SubclassDlgItem can find them by id.
    dlg.Create();

    auto* text = new CTEdit(1);
    text->SubclassDlgItem(IDC_TEXT, &dlg);
    text->setText("KNOTEN");
    auto* value = new CTEditFloat;
    value->SubclassDlgItem(IDC_FLOAT, &dlg);
    value->SetDigits(4, 2);
    value->SetPos(12.5f);
    auto* num = new CTEditNum;
    num->SubclassDlgItem(IDC_NUM, &dlg);
    num->SetPos(8);
    auto* step = new CTEditStep10Hex;
    step->SubclassDlgItem(IDC_STEP, &dlg);
    step->SetRange(0x100, 0x7F0);
    // 0x3A0 is inside the range 0x100 to 0x7F0 set just before.
    step->SetPos(0x3A0);
    auto* hex = new CTEditHex;
    hex->SubclassDlgItem(IDC_HEX, &dlg);
    hex->SetRange(0, 0x7FF);
    hex->SetPos(DWORD(0x1F4));
    qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_PICTURE))->setPixmap(Picture());

    tabs->AddPage(1, &p0);
    tabs->AddPage(2, &p1);
    tabs->AddPage(3, &p2);
    tabs->SetImageList(&images);
    ASSERT_TRUE(tabs->SubclassDlgItem(IDC_TABS, &dlg));
    QImage icon(12, 12, QImage::Format_ARGB32);
    icon.fill(QColor(40, 96, 176));
    tabs->SetPageIcon(1, icon);
    // Pages are addressed by index from 0, not by the first argument of AddPage: 2 is p2, the page
    // labelled "gesperrt".
    tabs->EnablePage(2, FALSE);

    ASSERT_TRUE(ShowActive(&dlg));
    Flush();
    // The text may be "Search" or "SearchS", depending on the image set chosen for the font
    // height, so only six characters are compared.
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(IDC_SEARCH)).left(6), "Search");
    EXPECT_EQ(hex->GetRawText(), "1F4");
    EXPECT_EQ(num->text(), "8");

    const QImage shot = dlg.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString path = QDir::cleanPath(QStringLiteral(TANDRIX_TEST_BIN_DIR) + "/../gallery.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("gallery: %s\n", qPrintable(path));
}
