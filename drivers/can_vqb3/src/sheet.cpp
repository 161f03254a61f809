/*
 * Lets the user edit a slot name and its parameter string in a property sheet and hands both back.
 * DoModal cuts the string at the bar, gives the left half to the card page and the right half to a
 * page of the frame, and joins them again only after OK. The card page turns its half into control
 * settings when the dialog opens and builds it anew from the controls in OnOK, so its strings must
 * be set before the sheet runs. Whether the named mutex "WindowsCEDevice" is held decides the list
 * of rates and the proposed rate.
 */
#include "sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <cstdio>
#include <cstdlib>

#include <classlib/regexp.h>
#include <classlib/tokenizer.h>
#include <driverx/blocked_ids.h>
#include <driverx/ui/choices.h>
#include <driverx/ui/sheet_export.h>
#include <platform/named_objects.h>

#include "can_vqb3/can_line.h"

using namespace win;
using drvx::ui::ComboItem;
using drvx::ui::SelectPrefix;
using win::DialogItem;
using win::DialogTemplate;

namespace {

// These numbers tie the items of Template108 to the code that looks the controls up, so both must
// use the same ones.
constexpr int IDC_SLOT = 1008;
constexpr int IDC_TYPE = 1013;
constexpr int IDC_BAUD = 1010;
constexpr int IDC_DISABLE = 1063;
constexpr int IDC_DISTANCE = 1066;
constexpr int IDC_DEFAULTS = 1059;
constexpr DWORD kMultiLine = 0x2000;    // BS_MULTILINE
constexpr DWORD kDropDownList = 0x0003; // CBS_DROPDOWNLIST
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;

// Built at the first call and kept for good, because the page's constructor passes on its address
// and not a copy.
const DialogTemplate& Template108() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "&Parameter";
        t.cx = 250;
        t.cy = 178;
        t.items = {
            Item(1400, "Static", "CAN/VQB-Slot:", kChild, 8, 10, 60, 9),
            Item(IDC_SLOT, "ComboBox", "", kTab | kDropDownList, 72, 8, 80, 60),
            Item(1401, "Static", "&Typ:", kChild, 8, 28, 60, 9),
            Item(IDC_TYPE, "ComboBox", "", kTab | kDropDownList, 72, 26, 80, 60),
            Item(1402, "Static", "&Baud-Rate:", kChild, 8, 46, 60, 9),
            Item(IDC_BAUD, "ComboBox", "", kTab | kDropDownList, 72, 44, 80, 80),
            Item(IDC_DISABLE, "Button", "Während  Download andere \nGeräte deaktivieren",
                 kTab | BS_AUTOCHECKBOX | kMultiLine, 8, 64, 150, 20),
            Item(1067, "Static", "CAN-&distance:", kChild, 8, 92, 60, 9),
            Item(IDC_DISTANCE, "Edit", "", kTab, 72, 90, 40, 12),
            Item(1065, "msctls_updown32", "", kChild | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS, 112, 90, 10,
                 12),
            Item(1068, "Static", "ms", kChild, 126, 92, 20, 9),
            Item(IDC_DEFAULTS, "Button", "S&tandardparameter", kTab, 165, 8, 78, 14),
            Item(-1, "Static",
                 "Bitte tragen Sie hier den Can Steckkarten-\nplatz (CAN_0..CAN_1), den Kartentyp und die "
                 "Übertragungsgeschwindigkeit Ihrer CAN Karte ein !",
                 kChild, 8, 112, 235, 40),
        };
        return t;
    }();
    return t;
}

// The card part the sheet proposes when the string has none.
QString DefaultCardPart() { return can_vqb3::CeDevicePresent() ? "125KBAUD,1,PCI,0" : "123KBAUD,1,PCI,0"; }

} // namespace

namespace can_vqb3 {

bool CeDevicePresent() { return tdx::NamedMutex::IsHeld("WindowsCEDevice"); }

} // namespace can_vqb3

// ---------------------------------------------------------------------------
// CPage1

CPage1::CPage1() : CTPropertyPage(&Template108(), "&Parameter") {}

// The base call comes first, since the controls have to exist before they are subclassed and
// filled. SelectParaString comes last, as it selects from the lists filled here.
BOOL CPage1::OnInitDialog() {
    CTPropertyPage::OnInitDialog();
    m_editDistance.SubclassDlgItem(IDC_DISTANCE, this);
    // The range is that of a byte, the type into which ParseCanLine puts the distance.
    m_editDistance.SetRange(0, 255);
    m_editDistance.SetPos(0);
    ComboItem(this, IDC_SLOT)->addItems({"CAN_0", "CAN_1", "CAN_2", "CAN_3"});
    ComboItem(this, IDC_TYPE)->addItems({"PCI", "PCMCIA", "USB", "Centronics"});
    // Asked once and remembered, so that the rate list, the fallback in SelectParaString and
    // OnDefaults agree even if the mutex changes hands while the page is open.
    m_ceDevice = can_vqb3::CeDevicePresent();
    if (m_ceDevice)
        ComboItem(this, IDC_BAUD)
            ->addItems({"10kBaud", "20kBaud", "50kBaud", "100kBaud", "125kBaud", "250kBaud", "500kBaud"});
    else
        ComboItem(this, IDC_BAUD)
            ->addItems({"10KBAUD", "20KBAUD", "50KBAUD", "100KBAUD", "123KBAUD", "125KBAUD", "250KBAUD", "500KBAUD"});
    SelectParaString();
    return TRUE;
}

void CPage1::SelectParaString() {
    CTRegExp re;
    // Any name with a digit from 0 to 3 is kept, so "COM2" passes here; "CAN_7" or an empty name
    // becomes "CAN_0".
    if (!re.Compile("([^,]*[0-3]).*") || re.Find(m_strSlot.toStdString()) < 0) m_strSlot = "CAN_0";
    // Missing fields take the defaults; an empty flag is "0".
    std::string baud, flag = "1", type = "PCI", distance = "0";
    CTStringTokenizer tok;
    const std::string text = m_strParameter.toStdString();
    if (tok.Split(text.c_str(), ",")) {
        if (tok.GetCount() > 0) baud = tok.GetToken(0);
        // Missing and empty differ: "125KBAUD" alone leaves the flag at "1", while "125KBAUD,,PCI"
        // turns it into "0".
        if (tok.GetCount() > 1) flag = tok.GetToken(1).empty() ? "0" : tok.GetToken(1);
        if (tok.GetCount() > 2 && !tok.GetToken(2).empty()) type = tok.GetToken(2);
        // Going through a number drops the unit that OnOK appends: "5ms" becomes "5". Text without
        // a leading number becomes "0".
        if (tok.GetCount() > 3) distance = std::to_string(atoi(tok.GetToken(3).c_str()));
    }
    const int number = atoi(distance.c_str());
    m_editDistance.SetPos(number);
    win::SetWindowText(&m_editDistance, QString::fromStdString(distance));
    SelectPrefix(ComboItem(this, IDC_SLOT), m_strSlot, true);
    // The fallback depends on the list in use, because the one for the CE device has no 123 rate.
    drvx::ui::SelectRate(ComboItem(this, IDC_BAUD), QString::fromStdString(baud).toUpper(),
                         m_ceDevice ? "125kBaud" : "123KBAUD");
    drvx::ui::SelectOrKeep(ComboItem(this, IDC_TYPE), QString::fromStdString(type), "PCI");
    // Only the exact text "1" sets the box; "2" or "01" clears it.
    m_bDisableOthers = flag == "1" ? 1 : 0;
    static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->setChecked(m_bDisableOthers);
}

void CPage1::OnOK() {
    QString slot = ComboItem(this, IDC_SLOT)->currentText();
    const QString type = ComboItem(this, IDC_TYPE)->currentText();
    const QString baud = ComboItem(this, IDC_BAUD)->currentText();
    // The type decides over the chosen slot: USB goes on CAN_2 and Centronics on CAN_3. The other
    // types may not stay on those two, so PCI with CAN_3 chosen ends on CAN_0, while CAN_1 is left
    // as it is.
    if (type == "USB") slot = "CAN_2";
    else if (type == "Centronics") slot = "CAN_3";
    else if (slot == "CAN_2" || slot == "CAN_3") slot = "CAN_0";
    // A slot list without selection (e.g. "COM2" given) keeps the slot given.
    if (!slot.isEmpty()) m_strSlot = slot;
    m_bDisableOthers = static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->isChecked() ? 1 : 0;
    const int distance = m_editDistance.GetPos();
    // Gives for example "125KBAUD,1,PCI,5ms". The unit does no harm on the way back, since both
    // SelectParaString and ParseCanLine stop reading the number at the "m".
    m_strParameter = QString("%1,%2,%3,%4ms").arg(baud).arg(m_bDisableOthers).arg(type).arg(distance);
    CTPropertyPage::OnOK();
}

BOOL CPage1::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A button click has notification code 0 in the upper word, so wParam then equals the bare
    // control number.
    if (wParam == IDC_DEFAULTS) {
        OnDefaults();
        return TRUE;
    }
    return CTPropertyPage::OnCommand(wParam, lParam);
}

// Sets the controls and m_strSlot, but leaves m_strParameter to OnOK. After a Cancel none of it
// reaches the caller, because DoModal copies back only on IDOK.
void CPage1::OnDefaults() {
    SelectPrefix(ComboItem(this, IDC_SLOT), "CAN_0", true);
    SelectPrefix(ComboItem(this, IDC_TYPE), "PCI", true);
    drvx::ui::SelectRate(ComboItem(this, IDC_BAUD), m_ceDevice ? "125kBaud" : "123kBaud", {});
    static_cast<QCheckBox*>(GetDlgItem(IDC_DISABLE))->setChecked(true);
    m_editDistance.SetPos(0);
    win::SetWindowText(&m_editDistance, "0");
    m_strSlot = ComboItem(this, IDC_SLOT)->currentText();
    m_bDisableOthers = 1;
}

// ---------------------------------------------------------------------------
// CParametrizeDriverSheet

CParametrizeDriverSheet::CParametrizeDriverSheet(const QString& caption, QWidget* parent, int selectPage)
    : CTPropertySheet(caption, parent, selectPage) {
    // The pages exist by now: they are members of the base class named first, which is constructed
    // before the sheet.
    AddPages();
}

void CParametrizeDriverSheet::AddPages() {
    AddPage(&m_page1);
    AddPage(&m_page3);
}

int CParametrizeDriverSheet::DoModal() {
    // A string without the bar between its halves, or with nothing before
    // it, is none: both pages start from the proposed defaults.
    const qsizetype bar = m_strParameter.indexOf('|');
    // In "125KBAUD,1,PCI,0|1,11BIT,200,240,64" the bar is at index 16: the 16 characters before it
    // go to the card page and the text from index 17 to the other. "|1,11BIT" has its bar at 0 and
    // counts as no string.
    m_page1.m_strParameter = bar > 0 ? m_strParameter.left(bar) : DefaultCardPart();
    m_page3.m_strParameter = bar > 0 ? m_strParameter.mid(bar + 1) : QString("1,11BIT,200,240,64");
    m_page1.m_strSlot = m_strSlot;
    const int result = CTPropertySheet::DoModal();
    // Any other result leaves both strings as the caller set them.
    if (result == IDOK) {
        m_strParameter = m_page1.m_strParameter + "|" + m_page3.m_strParameter;
        m_strSlot = m_page1.m_strSlot;
    }
    return result;
}

BOOL CParametrizeDriverSheet::GetStructFromFile(S_BLOCKEDIDRANGE* table) {
    // Reads straight into the caller's table, apart from the table a driver instance keeps and its
    // mutex.
    return drvx::ReadBlockedIdRanges(drvx::DriverSettingsFile("canvqb3.set"), table);
}

drvx::ui::PageOptions can_vqb3::PageOptions() {
    drvx::ui::PageOptions o;
    o.settingsFile = drvx::DriverSettingsFile(can_vqb3::kSettingsFile);
    return o;
}

// ---------------------------------------------------------------------------
// The export

namespace can_vqb3 {

int RunSheet(QString& slot, QString& parameter) {
    return drvx::ui::RunSheetOn<CParametrizeDriverSheet>("CAN_VQB3.DLL V2.80.0", slot, parameter);
}

// The first two arguments have no effect and so no names. The text buffers go on with their sizes,
// while RunSheet itself works on QString references.
LONG WindowDriverParameter(void*, LONG, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    return drvx::ui::WindowDriverParameter("CAN_VQB3 parameter sheet", RunSheet, slot, slotSize, parameter,
                                           parameterSize);
}

} // namespace can_vqb3
