/*
 * Shows the card's parameter dialog and converts between its controls and two strings, the slot
 * and the parameter. DoModal cuts the parameter at the first '|', gives the left part to the card
 * page and the right part to the third page, and joins them again after OK. On the card page,
 * OnInitDialog fills the lists and SelectParaString parses the text into the controls; OnOK
 * composes the text from them again. The text format is therefore shared by SelectParaString, OnOK
 * and ParseCardPart in slot.cpp, and a change to one must be made in all three.
 */
#include "sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <cctype>
#include <cstdlib>
#include <string>

#include <classlib/regexp.h>
#include <driverx/blocked_ids.h>
#include <driverx/ui/choices.h>
#include <driverx/ui/sheet_export.h>

#include "vqb2/slot.h"

using namespace win;
using drvx::ui::ComboItem;
using drvx::ui::SelectPrefix;
using win::DialogTemplate;

namespace {

constexpr int IDC_SLOT = 1008;
constexpr int IDC_BAUD = 1010;
constexpr int IDC_IO = 65535;
constexpr int IDC_IO_SPIN = 1013;
constexpr int IDC_DISABLE = 1063;
constexpr int IDC_DISTANCE = 1066;
constexpr int IDC_DISTANCE_SPIN = 1065;
constexpr int IDC_DEFAULTS = 1059;
constexpr DWORD kMultiLine = 0x2000;    // BS_MULTILINE
constexpr DWORD kDropDownList = 0x0003; // CBS_DROPDOWNLIST
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;

// Built on the first call and kept in a static, so the address that CPage1's constructor passes to
// its base stays valid until the program ends.
const DialogTemplate& Template108() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "&Parameter";
        t.cx = 250;
        t.cy = 178;
        t.items = {
            Item(1400, "Static", "CAN/VQB-Slot:", kChild, 8, 10, 60, 9),
            Item(IDC_SLOT, "ComboBox", "", kTab | kDropDownList, 72, 8, 80, 60),
            Item(1401, "Static", "&I/O-Adresse:", kChild, 8, 28, 60, 9),
            Item(IDC_IO, "Edit", "", kTab, 72, 26, 40, 12),
            Item(IDC_IO_SPIN, "msctls_updown32", "", kChild | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 112, 26,
                 10, 12),
            Item(1403, "Static", "hex", kChild, 126, 28, 20, 9),
            Item(1402, "Static", "&Baud-Rate:", kChild, 8, 46, 60, 9),
            Item(IDC_BAUD, "ComboBox", "", kTab | kDropDownList, 72, 44, 80, 80),
            Item(IDC_DISABLE, "Button", "Während  Download andere \nGeräte deaktivieren",
                 kTab | BS_AUTOCHECKBOX | kMultiLine, 8, 64, 150, 20),
            Item(1067, "Static", "CAN-&distance:", kChild, 8, 92, 60, 9),
            Item(IDC_DISTANCE, "Edit", "", kTab, 72, 90, 40, 12),
            Item(IDC_DISTANCE_SPIN, "msctls_updown32", "", kChild | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS,
                 112, 90, 10, 12),
            Item(1068, "Static", "ms", kChild, 126, 92, 20, 9),
            Item(IDC_DEFAULTS, "Button", "S&tandardparameter", kTab, 165, 8, 78, 14),
            Item(-1, "Static",
                 "Bitte tragen Sie hier den Steckplatz (CAN_0..CAN_3), die I/O-Adresse und die "
                 "Übertragungsgeschwindigkeit Ihrer CAN VQB2 Karte ein !",
                 kChild, 8, 112, 235, 40),
        };
        return t;
    }();
    return t;
}

// Group `n` of a match of `pattern` against `text` in upper case; "" when it does not match.
std::string Group(const char* pattern, std::string text, int n) {
    // Upper case lets the patterns spell KBAUD and MS once and still match "123kBaud" or "5ms".
    // The cast is needed because toupper is undefined for negative char values, which umlauts can
    // have.
    for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
    CTRegExp re;
    // FindString gets a back reference such as "\4" in out and leaves the group's text there. An
    // optional group that took no part gives "", so callers can't tell it from a failed match.
    std::string out = "\\" + std::to_string(n);
    if (re.FindString(text, pattern, out) != 1) return {};
    return out;
}

// Used for both m_page2 and m_page3. The settings file named here is the one LockBlockedRanges in
// slot.cpp reads its ranges from.
drvx::ui::PageOptions Options() {
    drvx::ui::PageOptions o;
    o.settingsFile = drvx::DriverSettingsFile(vqb2::kSettingsFile);
    o.caption = "CAN_VQB2";
    o.valueRanges = false;
    o.widthAsIndex = true;
    return o;
}

} // namespace

namespace vqb2 {

// ---------------------------------------------------------------------------
// CPage1

CPage1::CPage1() : CTPropertyPage(&Template108(), "&Parameter") {}

// The order matters: the lists must have their items and the edits must be attached to their
// controls before SelectParaString sets values in them.
BOOL CPage1::OnInitDialog() {
    CTPropertyPage::OnInitDialog();
    ComboItem(this, IDC_SLOT)->addItems({"CAN_0", "CAN_1", "CAN_2", "CAN_3"});
    // These texts are also the stored form: OnOK writes the selected one into the parameter, and
    // SelectParaString looks for digits followed by KBAUD. A reworded item changes the saved
    // format.
    ComboItem(this, IDC_BAUD)
        ->addItems({"10kBaud", "20kBaud", "50kBaud", "100kBaud", "123kBaud", "125kBaud", "250kBaud", "500kBaud"});
    // Drop-down lists start without a selection.
    ComboItem(this, IDC_SLOT)->setCurrentIndex(-1);
    ComboItem(this, IDC_BAUD)->setCurrentIndex(-1);
    // Attaches the member to the dialog's control; the range and position calls that follow work
    // through it.
    m_editIoAddress.SubclassDlgItem(IDC_IO, this);
    m_editIoAddress.SetRange(0, 0x3F0);
    m_editIoAddress.SetPos(0);
    m_editDistance.SubclassDlgItem(IDC_DISTANCE, this);
    m_editDistance.SetRange(0, 255);
    m_editDistance.SetPos(0);
    SelectParaString();
    return TRUE;
}

// Turns m_strParameter and m_strSlot into control states. For "300,123kBaud,1,5ms" group 1 is 300,
// group 2 is 123, group 4 is the flag 1 and group 6 is the distance 5. Groups 3 and 5 only wrap
// the optional parts together with their commas.
void CPage1::SelectParaString() {
    const char* card = "([0-9A-Fa-f]*),([0-9]*)KBAUD(,([01]))?(,([0-9]*)[ ]*MS)?.*";
    const std::string part = m_strParameter.toStdString();
    std::string flag = Group(card, part, 4);
    // A parameter without the flag, such as "300,123kBaud", ticks the check box.
    if (flag.empty()) flag = "1";
    // Done ahead of the branch, so the distance comes from the text even where the other fields
    // fall back to defaults. Without a distance atoi gets "" and returns 0.
    SetDistance(atoi(Group(card, part, 6).c_str()));
    // Takes the text up to the last digit 0 to 3 before any comma. "COM2" passes as well, although
    // the list has no such item.
    const std::string slot = Group("([^,]*[0-3]).*", m_strSlot.toStdString(), 1);
    const std::string address = Group(card, part, 1);
    const std::string rate = Group(card, part, 2);
    if (slot.empty() || address.empty() || rate.empty()) {
        // Any of the three missing: the defaults.
        SelectPrefix(ComboItem(this, IDC_SLOT), "CAN_0", false);
        m_editIoAddress.SetPos(0x300);
        SelectPrefix(ComboItem(this, IDC_BAUD), "123kBaud", false);
        m_bDisableOthers = 1;
    } else {
        SelectPrefix(ComboItem(this, IDC_SLOT), QString::fromStdString(slot), false);
        // The address is stored in hex without a prefix, so "300" becomes 0x300.
        m_editIoAddress.SetPos(DWORD(strtoul(address.c_str(), nullptr, 16)));
        // A rate the list lacks stays as an item of its own, so that OK gives it back.
        drvx::ui::SelectRate(ComboItem(this, IDC_BAUD), QString::fromStdString(rate) + "kBaud", "123kBaud");
        m_bDisableOthers = atoi(flag.c_str());
    }
    static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->setChecked(m_bDisableOthers != 0);
}

void CPage1::SetDistance(int ms) {
    m_editDistance.SetPos(ms);
    win::SetWindowText(&m_editDistance, QString::number(ms));
}

// Stores the controls' values in the members before the base class ends the page; DoModal reads
// them from there. Address 0x300, 123kBaud, a ticked box and distance 0 give "300,123kBaud,1,0ms".
void CPage1::OnOK() {
    const QString slot = ComboItem(this, IDC_SLOT)->currentText();
    const QString address = QString::asprintf("%X", m_editIoAddress.GetPos());
    const QString rate = ComboItem(this, IDC_BAUD)->currentText();
    // A slot list without selection (e.g. "COM2" given) keeps the slot given.
    if (!slot.isEmpty()) m_strSlot = slot;
    m_bDisableOthers = static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->isChecked() ? 1 : 0;
    // The two-string arg fills %1 and %2 in one pass; each later arg replaces the lowest number
    // still left, so the calls must stay in this order.
    m_strParameter = QString("%1,%2,%3,%4ms").arg(address, rate).arg(m_bDisableOthers).arg(m_editDistance.GetPos());
    CTPropertyPage::OnOK();
}

BOOL CPage1::OnCommand(WPARAM wParam, LPARAM lParam) {
    // In the Win32 layout the high word of wParam is the notification code, which is 0 for a
    // button click. The whole value thus equals the control's id only for a click.
    if (wParam == IDC_DEFAULTS) {
        OnDefaults();
        return TRUE;
    }
    return CTPropertyPage::OnCommand(wParam, lParam);
}

// Sets the same values as the fallback in SelectParaString, and the distance to 0 as well.
// m_strParameter stays as it was until OnOK composes it from the controls.
void CPage1::OnDefaults() {
    SelectPrefix(ComboItem(this, IDC_SLOT), "CAN_0", false);
    m_editIoAddress.SetPos(0x300);
    SelectPrefix(ComboItem(this, IDC_BAUD), "123kBaud", false);
    static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->setChecked(true);
    SetDistance(0);
    m_strSlot = ComboItem(this, IDC_SLOT)->currentText();
    m_bDisableOthers = 1;
}

// ---------------------------------------------------------------------------
// CParametrizeDriverSheet

CParametrizeDriverPages::CParametrizeDriverPages() : m_page2(Options()), m_page3(Options()) {}

CParametrizeDriverSheet::CParametrizeDriverSheet(const QString& caption, QWidget* parent, int selectPage)
    : CTPropertySheet(caption, parent, selectPage) {
    // The page members already exist here: CParametrizeDriverPages is the first base, so it is
    // constructed before CTPropertySheet and destroyed after it.
    AddPages();
}

void CParametrizeDriverSheet::AddPages() {
    AddPage(&m_page1);
    AddPage(&m_page2);
    AddPage(&m_page3);
}

int CParametrizeDriverSheet::DoModal() {
    const qsizetype bar = m_strParameter.indexOf('|');
    // Only the first bar splits, so later ones stay in the third page's part. With no bar, or one
    // at index 0, the whole text goes to the card page and the third page starts empty.
    if (bar >= 1) {
        m_page1.m_strParameter = m_strParameter.left(bar);
        m_page3.m_strParameter = m_strParameter.mid(bar + 1);
    } else {
        m_page1.m_strParameter = m_strParameter;
        m_page3.m_strParameter.clear();
    }
    m_page1.m_strSlot = m_strSlot;
    const int result = CTPropertySheet::DoModal();
    // With any other result both strings keep the values they had before the dialog.
    if (result == IDOK) {
        // The bar is written even if the third page's part is empty, as in "300,123kBaud,1,0ms|".
        m_strParameter = m_page1.m_strParameter + "|" + m_page3.m_strParameter;
        m_strSlot = m_page1.m_strSlot;
    }
    return result;
}

int RunSheet(QString& slot, QString& parameter) {
    return drvx::ui::RunSheetOn<CParametrizeDriverSheet>("CAN_VQB2.DLL V2.80.0", slot, parameter);
}

// The first two arguments are ignored. The shared helper gets the caller's buffers with their
// sizes, and RunSheet to do the work on QStrings.
LONG WindowDriverParameter(void*, LONG, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    return drvx::ui::WindowDriverParameter("CAN_VQB2 parameter sheet", RunSheet, slot, slotSize, parameter,
                                           parameterSize);
}

} // namespace vqb2
