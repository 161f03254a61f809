/*
 * Builds two property pages from dialog templates held in memory and moves their values between
 * edits and storage. The blocked ranges go to and from an ini file and are checked before writing.
 * The identifier page works on a comma-separated string: OnInitDialog parses it, binds the tab
 * sheet and fills the edits, and OnOK rebuilds the string from the visible tab. Edits on the tabs
 * report changes to the page around them, which rewrites an example text. Bit width and master
 * value set the ranges of other edits, so ranges and positions are set in a fixed order.
 */
#include "driverx/ui/pages.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include <classlib/ini.h>
#include <platform/msgbox.h>

#include "driverx/blocked_ids.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"

using namespace win;
using win::DialogItem;
using win::DialogTemplate;

namespace {

constexpr int IDC_DEFAULTS = 1059;
constexpr int IDC_TAB = 1061;
constexpr int IDC_INFO = 1069;
constexpr int IDC_11BIT = 1021;
constexpr int IDC_29BIT = 1022;
// Largest 11-bit CAN identifier, 2^11 - 1; the next constant is the same for 29 bits.
constexpr DWORD kMax11 = 0x7FF;
constexpr DWORD kMax29 = 0x1FFFFFFF;

// Start and end edit of the eight ranges.
constexpr int kRangeIds[8][2] = {{1055, 1031}, {1056, 1032}, {1057, 1033}, {1058, 1034},
                                 {1027, 1035}, {1028, 1036}, {1029, 1037}, {1030, 1038}};

constexpr DWORD kEsMultiLine = 0x0004; // ES_MULTILINE
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;
// UDS_AUTOBUDDY ties a spin control to the control before it, so in the templates each spin item
// has to follow its edit directly.
constexpr DWORD kSpin = kChild | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;

QString Local(int id, const char* text) { return QString::fromUtf8(Drv_FrameString(id, text)); }

// A hex value of a field ("%X"); false when the field holds no hex digit first.
bool ScanHex(const std::string& field, DWORD& value) {
    // On failure `value` stays as it was, so callers preset it with the default. Reading stops at
    // the first character that is no hex digit: "3Fh" gives 3F.
    unsigned v;
    if (sscanf(field.c_str(), "%X", &v) != 1) return false;
    value = v;
    return true;
}

// Looks at the direct Qt parent alone; the result is null when that is no CPage3, and the callers
// then skip the update.
CPage3* OwnerOf(QWidget* page) { return dynamic_cast<CPage3*>(page->parentWidget()); }

} // namespace

namespace drvx::ui {

// The template is built once, on the first call, and lives until the program ends, so the page may
// keep the address it gets in its constructor. The other templates work the same way.
const DialogTemplate& Template109() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "&Sperrbereiche";
        t.cx = 250;
        t.cy = 178;
        for (int r = 0; r < 8; ++r) {
            // Rows are 16 units apart: the first at 8, the eighth at 120, which leaves room for
            // the note at 138.
            const int y = 8 + r * 16;
            char label[32];
            snprintf(label, sizeof(label), "Sperrbereich &%d:", r + 1);
            t.items.push_back(Item(1070 + r, "Static", label, kChild, 8, y + 2, 62, 9));
            t.items.push_back(Item(kRangeIds[r][0], "Edit", "", kTab, 72, y, 50, 12));
            t.items.push_back(Item(1300 + r * 2, "msctls_updown32", "", kSpin, 122, y, 10, 12));
            t.items.push_back(Item(-1, "Static", "-", kChild, 137, y + 2, 6, 9));
            t.items.push_back(Item(kRangeIds[r][1], "Edit", "", kTab, 146, y, 50, 12));
            t.items.push_back(Item(1301 + r * 2, "msctls_updown32", "", kSpin, 196, y, 10, 12));
        }
        t.items.push_back(Item(1078, "Static",
                               "Alle hier eingetragenen CAN IDs werden Systemweit von der CAN VQB2 Karte ignoriert "
                               "(Geschwindigkeitsvorteil)",
                               kChild, 8, 138, 160, 28));
        t.items.push_back(Item(IDC_DEFAULTS, "Button", "S&tandardparameter", kTab, 172, 148, 70, 14));
        return t;
    }();
    return t;
}

const DialogTemplate& Template111() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "P&C IDs";
        t.cx = 250;
        t.cy = 178;
        t.items = {
            Item(IDC_TAB, "SysTabControl32", "", kTab, 7, 7, 150, 84),
            Item(1079, "Button", "Bitbreite:", kChild | BS_GROUPBOX, 165, 7, 78, 42),
            Item(IDC_11BIT, "Button", "&11-Bit", kTab | BS_AUTORADIOBUTTON | WS_GROUP, 173, 19, 60, 10),
            Item(IDC_29BIT, "Button", "&29-Bit", kTab | BS_AUTORADIOBUTTON, 173, 32, 60, 10),
            Item(IDC_DEFAULTS, "Button", "S&tandardparameter", kTab, 165, 77, 78, 14),
            Item(IDC_INFO, "Edit", "", kChild | ES_READONLY | kEsMultiLine, 7, 97, 236, 74),
        };
        return t;
    }();
    return t;
}

// Control ids are unique within one template only: 1025 is the module count here and the Interm.
// ID in Template115. Look them up on their own page.
const DialogTemplate& Template114() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Protokoll &1.0";
        t.cx = 134;
        t.cy = 56;
        t.items = {
            Item(1080, "Static", "&Send ID:", kChild, 4, 6, 54, 9),
            Item(1023, "Edit", "", kTab, 60, 4, 48, 12),
            Item(1310, "msctls_updown32", "", kSpin, 108, 4, 10, 12),
            Item(1081, "Static", "&Recv ID:", kChild, 4, 22, 54, 9),
            Item(1024, "Edit", "", kTab, 60, 20, 48, 12),
            Item(1311, "msctls_updown32", "", kSpin, 108, 20, 10, 12),
            Item(1082, "Static", "&Max. Module:", kChild, 4, 38, 54, 9),
            Item(1025, "Edit", "", kTab, 60, 36, 48, 12),
            Item(1312, "msctls_updown32", "", kSpin | UDS_SETBUDDYINT, 108, 36, 10, 12),
        };
        return t;
    }();
    return t;
}

const DialogTemplate& Template115() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Protokoll &2.0";
        t.cx = 134;
        t.cy = 56;
        t.items = {
            Item(1083, "Static", "&Interm. ID:", kChild, 4, 6, 54, 9),
            Item(1025, "Edit", "", kTab, 60, 4, 44, 12),
            Item(1313, "msctls_updown32", "", kSpin, 104, 4, 10, 12),
            Item(-1, "Static", "hex", kChild, 117, 6, 14, 9),
            Item(1084, "Static", "Interm. &Master:", kChild, 4, 22, 54, 9),
            Item(1026, "Edit", "", kTab, 60, 20, 44, 12),
            Item(1314, "msctls_updown32", "", kSpin, 104, 20, 10, 12),
            Item(-1, "Static", "hex", kChild, 117, 22, 14, 9),
            Item(1085, "Static", "PC Modul &Nr.:", kChild, 4, 38, 54, 9),
            Item(1027, "Edit", "", kTab, 60, 36, 44, 12),
            Item(1315, "msctls_updown32", "", kSpin, 104, 36, 10, 12),
            Item(-1, "Static", "hex", kChild, 117, 38, 14, 9),
        };
        return t;
    }();
    return t;
}

} // namespace drvx::ui

// ---------------------------------------------------------------------------
// CPage2

CPage2::CPage2(drvx::ui::PageOptions options)
    : CTPropertyPage(&drvx::ui::Template109(), "&Sperrbereiche"), m_options(std::move(options)) {}

std::string CPage2::File() const { return m_options.settingsFile; }

// The edits take 0..7FF before LoadRanges fills them, so the range is in place when the first
// position arrives.
BOOL CPage2::OnInitDialog() {
    CTPropertyPage::OnInitDialog();
    for (int r = 0; r < 8; ++r) {
        for (int side = 0; side < 2; ++side) {
            CTEditHex& e = m_edits[r * 2 + side];
            e.SubclassDlgItem(UINT(kRangeIds[r][side]), this);
            e.SetRange(0, kMax11);
        }
    }
    LoadRanges();
    return TRUE;
}

// The keys count from 1 and the edits from 0, hence n - 1. SaveRanges uses the same pairing;
// change both together.
void CPage2::LoadRanges() {
    CTIni ini(File());
    for (int n = 1; n <= 8; ++n) {
        StartEdit(n - 1).SetPos(ini.GetProfileHex(drvx::kBlockedIdSection, drvx::BlockedIdStartKey(n), 0));
        EndEdit(n - 1).SetPos(ini.GetProfileHex(drvx::kBlockedIdSection, drvx::BlockedIdEndKey(n), 0));
    }
}

void CPage2::SaveRanges() {
    CTIni ini(File());
    for (int n = 1; n <= 8; ++n) {
        ini.WriteProfileHex(drvx::kBlockedIdSection, drvx::BlockedIdStartKey(n), StartEdit(n - 1).GetPos());
        ini.WriteProfileHex(drvx::kBlockedIdSection, drvx::BlockedIdEndKey(n), EndEdit(n - 1).GetPos());
    }
}

// All eight pairs are checked before anything is written, so one bad pair leaves the file as it
// was. Equal values pass: 0 to 0, the value of an unused row, is accepted. On a bad pair the start
// edit gets the focus and its text is selected before the message appears; FALSE reports that
// nothing was applied.
BOOL CPage2::OnApply() {
    for (int r = 0; r < 8; ++r) {
        if (StartEdit(r).GetPos() > EndEdit(r).GetPos()) {
            StartEdit(r).setFocus();
            StartEdit(r).selectAll();
            tdx::MessageBox(Drv_FrameString(10017, "Die Start-ID darf nicht größer als die End-ID sein!"),
                            m_options.caption.isEmpty() ? drvx::DriverCaption() : m_options.caption.toStdString(),
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    SaveRanges();
    return TRUE;
}

BOOL CPage2::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == IDC_DEFAULTS) {
        OnDefaults();
        return TRUE;
    }
    return CTPropertyPage::OnCommand(wParam, lParam);
}

// Changes the edits alone; the file follows when OnApply runs. Row 1 becomes 5A0..7F0, the other
// seven 0..0.
void CPage2::OnDefaults() {
    for (int r = 0; r < 8; ++r) {
        StartEdit(r).SetPos(r == 0 ? 0x5A0 : 0);
        EndEdit(r).SetPos(r == 0 ? 0x7F0 : 0);
    }
}

// ---------------------------------------------------------------------------
// Tab pages

CPage3Page1::CPage3Page1() : CTTabCtrlPropertyPage(&drvx::ui::Template114(), "Protokoll &1.0") {}

BOOL CPage3Page1::OnInitDialog() {
    CTTabCtrlPropertyPage::OnInitDialog();
    // The edits are bound only inside the tab control. OnUpdateInfo and UpdatePcModule test the
    // same condition before they read them.
    if (IsInTabCtrl()) {
        m_editSend.SubclassDlgItem(1023, this);
        m_editSend.SetRange(0, kMax11);
        m_editRecv.SubclassDlgItem(1024, this);
        m_editRecv.SetRange(0, kMax11);
        m_editModules.SubclassDlgItem(1025, this);
        m_editModules.SetRange(0, 999);
        // The module count is not connected because the example text for protocol 1.0 shows just
        // the two identifiers.
        for (QLineEdit* e : {static_cast<QLineEdit*>(&m_editSend), static_cast<QLineEdit*>(&m_editRecv)})
            QObject::connect(e, &QLineEdit::textChanged, this, [this] {
                if (CPage3* owner = OwnerOf(this)) owner->OnUpdateInfo(1);
            });
    }
    return TRUE;
}

BOOL CPage3Page1::OnSetActive() {
    CTTabCtrlPropertyPage::OnSetActive();
    if (CPage3* owner = OwnerOf(this)) owner->OnUpdateInfo(1);
    return TRUE;
}

CPage3Page2::CPage3Page2() : CTTabCtrlPropertyPage(&drvx::ui::Template115(), "Protokoll &2.0") {}

BOOL CPage3Page2::OnInitDialog() {
    CTTabCtrlPropertyPage::OnInitDialog();
    if (IsInTabCtrl()) {
        m_editInterm.SubclassDlgItem(1025, this);
        m_editInterm.SetRange(0, kMax11);
        m_editMaster.SubclassDlgItem(1026, this);
        m_editMaster.SetRange(0, kMax11);
        m_editPcModule.SubclassDlgItem(1027, this);
        m_editPcModule.SetRange(0, 0xFFFF);
        // The master edit is not connected to this: its changes go through UpdatePcModule, which
        // refreshes the example itself after adjusting the PC module.
        auto info = [this] {
            if (CPage3* owner = OwnerOf(this)) owner->OnUpdateInfo(2);
        };
        QObject::connect(&m_editInterm, &QLineEdit::textChanged, this, info);
        QObject::connect(&m_editPcModule, &QLineEdit::textChanged, this, info);
        QObject::connect(&m_editMaster, &QLineEdit::textChanged, this, [this] { UpdatePcModule(); });
        QObject::connect(&m_editMaster, &QLineEdit::editingFinished, this, [this] { UpdatePcModule(); });
        UpdatePcModule();
    }
    return TRUE;
}

BOOL CPage3Page2::OnSetActive() {
    CTTabCtrlPropertyPage::OnSetActive();
    if (CPage3* owner = OwnerOf(this)) owner->OnUpdateInfo(2);
    return TRUE;
}

// Works on the raw text of both edits, so it can run while the user is typing. An empty or
// unreadable master field counts as 0 and takes the single-master branch. A call that arrives
// while another is running returns at once through m_bUpdating.
void CPage3Page2::UpdatePcModule() {
    if (!m_editPcModule.GetPartner() || !m_editMaster.GetPartner() || !IsInTabCtrl() || m_bUpdating) return;
    m_bUpdating = 1;
    DWORD pc = 0, master = 0;
    ScanHex(m_editPcModule.GetRawText().toStdString(), pc);
    ScanHex(m_editMaster.GetRawText().toStdString(), master);
    if (IsMultiMaster(master)) {
        m_editPcModule.setEnabled(true);
        m_editPcModule.GetPartner()->setEnabled(true);
        // The master is at least 1 here, so master - 1 cannot wrap. With master 10h the range
        // becomes 0..Fh, and a PC module of 3Fh is set to Fh.
        m_editPcModule.SetRange(0, master - 1);
        if (pc >= master) m_editPcModule.SetPos(master - 1);
    } else {
        // The range is opened first, since an earlier master may have left an upper limit below
        // 3Fh.
        m_editPcModule.SetRange(0, 0xFFFF);
        m_editPcModule.SetPos(0x3F);
        m_editPcModule.setEnabled(false);
        m_editPcModule.GetPartner()->setEnabled(false);
    }
    m_bUpdating = 0;
    if (CPage3* owner = OwnerOf(this)) owner->OnUpdateInfo(2);
}

// The order of the pages carries meaning: index 0 is protocol 1.0 and index 1 is protocol 2.0.
// OnInitDialog, SetDefaultIds and OnOK rely on it.
CPage3PropertySheet::CPage3PropertySheet(const QString& caption) : CTTabCtrlPropertySheet(caption) {
    AddPage(114, &m_page1);
    AddPage(115, &m_page2);
}

// ---------------------------------------------------------------------------
// CPage3

CPage3::CPage3(drvx::ui::PageOptions options)
    : CTPropertyPage(&drvx::ui::Template111(), "P&C IDs"),
      m_options(std::move(options)),
      m_sheet(new CPage3PropertySheet(QString())) {}

BOOL CPage3::OnInitDialog() {
    CTPropertyPage::OnInitDialog();
    // Parse first: the tab pages bind their edits when the sheet is bound.
    m_send = 0x200, m_recv = 0x240, m_modules = 64, m_interm = 0x280, m_master = 0, m_pc = 0x3F;
    m_protocol1 = true;
    m_nBitWidth = 0;
    std::vector<std::string> f;
    {
        const std::string text = m_strParameter.toStdString();
        // Splits at commas and drops empty fields, so the fields after a gap move up: "1,,200"
        // yields "1" and "200", and "200" is then read as the width.
        size_t i = 0;
        while (i < text.size()) {
            size_t comma = text.find(',', i);
            if (comma == std::string::npos) comma = text.size();
            if (comma > i) f.push_back(text.substr(i, comma - i));
            i = comma + 1;
        }
    }
    // A field that does not start with a number other than 0 means protocol 2.0; without any
    // field, 1.0 stays.
    if (f.size() > 0) m_protocol1 = strtol(f[0].c_str(), nullptr, 10) != 0;
    if (f.size() > 1)
        m_nBitWidth = m_options.widthAsIndex ? atoi(f[1].c_str()) : strncasecmp(f[1].c_str(), "11BIT", 5) == 0 ? 0 : 1;
    m_widthGiven = f.size() > 1 ? f[1] : std::string();
    // Only 0 and 1 have a button. A width index of 2 is remembered as -1, which is what OnOK finds
    // when neither button is checked.
    m_widthShown = m_nBitWidth == 0 || m_nBitWidth == 1 ? m_nBitWidth : -1;
    // Each chain stops at the first unreadable field and the rest keep their defaults:
    // "1,11bit,300,zz,20" gives send 300h, but recv 240h and 64 modules.
    if (m_protocol1) {
        if (f.size() > 2 && ScanHex(f[2], m_send) && f.size() > 3 && ScanHex(f[3], m_recv) && f.size() > 4)
            sscanf(f[4].c_str(), "%d", &m_modules);
    } else {
        if (f.size() > 2 && ScanHex(f[2], m_interm) && f.size() > 3 && ScanHex(f[3], m_master) && f.size() > 4)
            ScanHex(f[4], m_pc);
    }
    // Identifiers too large for 11 bits are cut to 7FFh, for example 800h, before they reach the
    // edits.
    if (m_nBitWidth == 0 && m_options.valueRanges)
        for (DWORD* v : {&m_send, &m_recv, &m_interm, &m_master}) *v = std::min(*v, kMax11);

    // The tab is chosen before binding, so the sheet comes up with the protocol from the string.
    // m_info is still null while the sheet is bound, so updates from the tab pages end early in
    // OnUpdateInfo.
    m_sheet->SetActivePage(m_protocol1 ? 0 : 1);
    m_sheet->SubclassDlgItem(IDC_TAB, this);
    m_info = new QPlainTextEdit(this);
    win::SubclassDlgItem(m_info, IDC_INFO, this);
    m_info->setReadOnly(true);
    // The multi-master text indents its formula lines with tabs; this sets their width.
    m_info->setTabStopDistance(win::DialogUnits(font()).X(24));
    // As an index, a width other than 0 or 1 checks neither button.
    if (m_nBitWidth == 0 || m_nBitWidth == 1)
        static_cast<QRadioButton*>(GetDlgItem(m_nBitWidth == 0 ? IDC_11BIT : IDC_29BIT))->setChecked(true);
    // The clicked signal comes from clicks and not from setChecked, so the selection made above
    // does not run OnBitWidth.
    for (int id : {IDC_11BIT, IDC_29BIT})
        QObject::connect(static_cast<QRadioButton*>(GetDlgItem(id)), &QRadioButton::clicked, this,
                         [this] { OnBitWidth(); });
    // The tab pages bind their edits with 0..7FF. The range has to be widened for 29 bits before
    // the larger identifiers are set below.
    ApplyWidth();

    CPage3Page1& p1 = m_sheet->m_page1;
    CPage3Page2& p2 = m_sheet->m_page2;
    p1.m_editSend.SetPos(m_send);
    p1.m_editRecv.SetPos(m_recv);
    p1.m_editModules.SetPos(m_modules);
    p2.m_editInterm.SetPos(m_interm);
    p2.m_editMaster.SetPos(m_master);
    p2.m_editPcModule.SetPos(m_pc);
    // Brings the PC module in line with the final master: with master 0 it becomes 3Fh whatever
    // the string said, with master 20h a 3Fh becomes 1Fh.
    p2.UpdatePcModule();
    OnUpdateInfo(WPARAM(m_sheet->GetActiveIndex() + 1));
    return TRUE;
}

// Covers the identifiers of both tabs, not the module count or the PC module. A width index other
// than 0 gets the 29-bit range. Without valueRanges the limits from binding stay.
void CPage3::ApplyWidth() {
    if (!m_options.valueRanges) return;
    CPage3Page1& p1 = m_sheet->m_page1;
    CPage3Page2& p2 = m_sheet->m_page2;
    const DWORD max = m_nBitWidth == 0 ? kMax11 : kMax29;
    for (CTEditHex* e : {&p1.m_editSend, &p1.m_editRecv, &p2.m_editInterm, &p2.m_editMaster}) {
        // The value is lowered before the range narrows. Going back to 29 bits does not restore
        // it: 1800h becomes 7FFh and stays so.
        if (m_nBitWidth == 0 && e->GetPos() > kMax11) e->SetPos(kMax11);
        e->SetRange(0, max);
    }
}

void CPage3::OnBitWidth() {
    m_nBitWidth = static_cast<QRadioButton*>(GetDlgItem(IDC_11BIT))->isChecked() ? 0 : 1;
    ApplyWidth();
}

BOOL CPage3::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == IDC_DEFAULTS) {
        SetDefaultIds();
        return TRUE;
    }
    // Running OnBitWidth a second time for the same click changes nothing, as it reads the button
    // state afresh.
    if (wParam == IDC_11BIT || wParam == IDC_29BIT) {
        OnBitWidth();
        return TRUE;
    }
    return CTPropertyPage::OnCommand(wParam, lParam);
}

// Fills both tabs but leaves the bit width alone; the values fit 11 bits. They repeat the presets
// in OnInitDialog, so keep both in step. Showing tab 0 also makes OK write protocol 1.0.
void CPage3::SetDefaultIds() {
    CPage3Page1& p1 = m_sheet->m_page1;
    CPage3Page2& p2 = m_sheet->m_page2;
    p1.m_editSend.SetPos(0x200);
    p1.m_editRecv.SetPos(0x240);
    p1.m_editModules.SetPos(64);
    p2.m_editInterm.SetPos(0x280);
    p2.m_editMaster.SetPos(0);
    p2.m_editPcModule.SetPos(0x3F);
    p2.UpdatePcModule();
    m_sheet->SetActivePage(0);
}

// The visible tab decides the protocol, and just its three values are written; those of the other
// tab are dropped. The defaults give "1,11bit,200,240,64" for protocol 1.0 and "0,11bit,280,0,3F"
// for 2.0.
void CPage3::OnOK() {
    CPage3Page1& p1 = m_sheet->m_page1;
    CPage3Page2& p2 = m_sheet->m_page2;
    const bool is11 = static_cast<QRadioButton*>(GetDlgItem(IDC_11BIT))->isChecked();
    const bool is29 = static_cast<QRadioButton*>(GetDlgItem(IDC_29BIT))->isChecked();
    const bool protocol1 = m_sheet->GetActiveIndex() == 0;
    std::string width;
    if (m_options.widthAsIndex) {
        m_nBitWidth = is11 ? 0 : is29 ? 1 : -1; // the radio group's index
        // Given "2" and no click, the index is -1 as shown, so "2" goes back; after a click on
        // 11-bit it is "0". A missing field has no text to return, so the index is written.
        width = m_nBitWidth == m_widthShown && !m_widthGiven.empty() ? m_widthGiven : std::to_string(m_nBitWidth);
    } else {
        m_nBitWidth = is11 ? 0 : 1;
        width = m_nBitWidth ? "29bit" : "11bit";
    }
    // Three numbers of at most 11 characters, two commas and the end mark fit easily.
    char ids[64];
    if (protocol1)
        snprintf(ids, sizeof(ids), "%X,%X,%d", p1.m_editSend.GetPos(), p1.m_editRecv.GetPos(),
                 p1.m_editModules.GetPos());
    else
        snprintf(ids, sizeof(ids), "%X,%X,%X", p2.m_editInterm.GetPos(), p2.m_editMaster.GetPos(),
                 p2.m_editPcModule.GetPos());
    m_strParameter = QString::fromUtf8((std::string(protocol1 ? "1," : "0,") + width + "," + ids).c_str());
    CTPropertyPage::OnOK();
}

// A wParam of 1 means protocol 1.0, anything else 2.0; callers pass the tab index plus 1. Calls
// before the text box exists or the edits are bound change nothing.
LRESULT CPage3::OnUpdateInfo(WPARAM wParam) {
    if (!m_info) return 1;
    CPage3Page1& p1 = m_sheet->m_page1;
    CPage3Page2& p2 = m_sheet->m_page2;
    char buffer[512];
    QString text;
    if (wParam == 1) {
        if (!p1.IsInTabCtrl()) return 1;
        // The text behind the id has to take the same two hex numbers in this order, like the text
        // given here.
        snprintf(buffer, sizeof(buffer), Drv_FrameFormat(10122, "%Xh an Modul 0 (request)\r\n%Xh an PC (response)"),
                 p1.m_editSend.GetPos(), p1.m_editRecv.GetPos());
        text = Local(10199, "<< PROTOKOLL 1.0 >>\r\n") + QString::fromUtf8(buffer);
    } else {
        if (!p2.IsInTabCtrl()) return 1;
        const DWORD i = p2.m_editInterm.GetPos(), m = p2.m_editMaster.GetPos(), p = p2.m_editPcModule.GetPos();
        if (m != 0) {
            // PC module p sends requests to module 0 and gets responses from module x. With i =
            // 280h, m = 10h and p = Fh the lines show 290h...29Fh and 460h...46Fh, since 2 * 10h *
            // Fh is 1E0h.
            snprintf(buffer, sizeof(buffer),
                     Drv_FrameFormat(10053,
                                     "Beispiel:\r\n%Xh...%Xh Modul x an Modul 0 (request)\r\n%Xh...%Xh Modul x "
                                     "an PC (response)\r\n"),
                     i + m, i + 2 * m - 1, i + 2 * m * p, i + 2 * m * p + m - 1);
            text = Local(10068, "<< PROTOKOLL 2.0 - Multi Master >>\r\n") + QString::fromUtf8(buffer) +
                   Local(10131,
                         "Berechnung :\r\nReq:\tIntID+2*IntMaster*ServerModul\r\n\t+IntMaster+ClientModul\r\nRes:\t"
                         "IntID+2*IntMaster*ClientModul\r\n\t+ServerModul");
        } else {
            // Uses the fixed 3Fh that UpdatePcModule sets for a single master; 280h gives 280h and
            // 2BFh.
            snprintf(buffer, sizeof(buffer), Drv_FrameFormat(10102, "%Xh an Modul 0 (request)\r\n%Xh an PC (response)"),
                     i, i + 0x3F);
            text = Local(10198, "<< PROTOKOLL 2.0 - Single Master >>\r\nPC (fix) = Modul 3Fh\r\n") +
                   QString::fromUtf8(buffer);
        }
    }
    // The texts carry Windows line ends, while the Qt text box takes a plain newline.
    text.replace("\r\n", "\n");
    m_info->setPlainText(text);
    return 1;
}

QString CPage3::InfoText() const { return m_info ? m_info->toPlainText() : QString(); }
