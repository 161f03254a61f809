/*
 * Edits the driver's slot and parameter strings in a property sheet with a page for a COM port and
 * one for a modem. The sheet gives both strings to both pages; a page splits the parameter in
 * OnInitDialog, shows the fields with Load, reads the controls back with Save and joins the string
 * again in OnOK. The pages share the sheet's m_nPath through m_pPath: the page active at OK sets
 * it, and DoModal then returns the strings of that page. WindowDriverParameter offers all this to
 * callers with plain character buffers.
 */
#include "sheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <classlib/ui/commctrls.h>
#include <classlib/ui/winctrls.h>
#include <driverx/blocked_ids.h>
#include <driverx/drvtext.h>
#include <driverx/ui/sheet_export.h>
#include <platform/msgbox.h>
#include <platform/profile.h>

#include "modem/server.h"
#include "modem_dialog.h"
#include "telephony/tapisupport.h"
#include "uihelp.h"

using namespace win;

namespace rs232 {

namespace {

constexpr int IDC_COMPORT = 1027;
constexpr int IDC_BAUD = 1028;
constexpr int IDC_DATABITS = 1029;
constexpr int IDC_PARITY = 1030;
constexpr int IDC_STOPBITS = 1031;
// The ids for routing, deactivation and the module number stand in both templates, which lets
// ApplyRouting and SetCommonTexts work on either page.
constexpr int IDC_ROUTING = 1033;
constexpr int IDC_DEACTIVATE = 1034;
constexpr int IDC_MINUTES = 1036;
constexpr int IDC_MINUTES_SPIN = 1039;
constexpr int IDC_MODEM_SETTINGS = 1042;
constexpr int IDC_MODULE = 1053;
constexpr int IDC_MODULE_SPIN = 1054;
constexpr int IDC_MODULE_LABEL = 1055;
constexpr int IDC_PHONE = 1056;
constexpr int IDC_WAIT = 1066;
constexpr int IDC_WAIT_SPIN = 1068;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;
constexpr DWORD kDropDownList = 0x0003;
constexpr DWORD kMultiLine = 0x2000; // BS_MULTILINE
// UDS_AUTOBUDDY ties a spin control to the control just before it, so in both templates a spin
// item must directly follow its edit.
constexpr DWORD kSpin = kChild | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;

// These names address entries in the settings file and are not display texts: another spelling
// would no longer find the values already stored.
constexpr const char* kSection = "Modem Settings für RS232.DLL";
constexpr const char* kMinutesKey = "Automatisches Trennen (in Minuten)";
constexpr const char* kPhoneKey = "Tel No. Short";

const DialogTemplate& Template142() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "RS232";
        t.cx = 220;
        t.cy = 170;
        t.items = {
            Item(-1, "Static", "&ComPort:", kChild, 8, 10, 58, 9),
            Item(IDC_COMPORT, "ComboBox", "", kTab | kDropDownList, 70, 8, 140, 100),
            Item(-1, "Static", "&Baudrate:", kChild, 8, 28, 58, 9),
            Item(IDC_BAUD, "ComboBox", "", kTab | kDropDownList, 70, 26, 80, 120),
            Item(-1, "Static", "&Datenbits:", kChild, 8, 46, 58, 9),
            Item(IDC_DATABITS, "ComboBox", "", kTab | kDropDownList, 70, 44, 80, 60),
            Item(-1, "Static", "&Parität:", kChild, 8, 64, 58, 9),
            Item(IDC_PARITY, "ComboBox", "", kTab | kDropDownList, 70, 62, 80, 60),
            Item(-1, "Static", "&Stopbits:", kChild, 8, 82, 58, 9),
            Item(IDC_STOPBITS, "ComboBox", "", kTab | kDropDownList, 70, 80, 80, 60),
            Item(IDC_ROUTING, "Button", "&Routing", kTab | BS_AUTOCHECKBOX, 8, 102, 80, 10),
            Item(IDC_DEACTIVATE, "Button", "", kTab | BS_AUTOCHECKBOX | kMultiLine, 8, 116, 160, 20),
            Item(IDC_MODULE_LABEL, "Static", "", kChild, 8, 144, 70, 9),
            Item(IDC_MODULE, "Edit", "", kTab | WS_BORDER, 80, 142, 24, 12),
            Item(IDC_MODULE_SPIN, "msctls_updown32", "", kSpin, 104, 142, 10, 12),
        };
        return t;
    }();
    return t;
}

const DialogTemplate& Template141() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Modem Einstellungen";
        t.cx = 220;
        t.cy = 170;
        t.items = {
            Item(-1, "Static", "&Tel.:", kChild, 8, 10, 30, 9),
            Item(IDC_PHONE, "Static", "", kChild | WS_BORDER, 40, 9, 140, 11),
            Item(IDC_MODEM_SETTINGS, "Button", "...", kTab, 186, 8, 24, 13),
            Item(-1, "Static", "Automatisches &Trennen nach", kChild, 8, 32, 100, 9),
            Item(IDC_MINUTES, "Edit", "", kTab | WS_BORDER, 110, 30, 36, 12),
            Item(IDC_MINUTES_SPIN, "msctls_updown32", "", kSpin, 146, 30, 10, 12),
            Item(-1, "Static", "Minuten", kChild, 160, 32, 40, 9),
            Item(-1, "Static", "Max. Wartezeit:", kChild, 8, 50, 100, 9),
            Item(IDC_WAIT, "Edit", "", kTab | WS_BORDER, 110, 48, 36, 12),
            Item(IDC_WAIT_SPIN, "msctls_updown32", "", kSpin, 146, 48, 10, 12),
            Item(-1, "Static", "ms", kChild, 160, 50, 40, 9),
            Item(IDC_ROUTING, "Button", "&Routing", kTab | BS_AUTOCHECKBOX, 8, 102, 80, 10),
            Item(IDC_DEACTIVATE, "Button", "", kTab | BS_AUTOCHECKBOX | kMultiLine, 8, 116, 160, 20),
            Item(IDC_MODULE_LABEL, "Static", "", kChild, 8, 144, 70, 9),
            Item(IDC_MODULE, "Edit", "", kTab | WS_BORDER, 80, 142, 24, 12),
            Item(IDC_MODULE_SPIN, "msctls_updown32", "", kSpin, 104, 142, 10, 12),
        };
        return t;
    }();
    return t;
}

QCheckBox* Check(const QWidget* page, int id) { return qobject_cast<QCheckBox*>(GetDlgItem(page, id)); }

// The stored parity words and their display texts, in the order of the list.
struct Parity {
    // The word goes into the parameter string whatever the language; the id picks the text shown
    // in the list.
    const char* word;
    int id;
};
// OnOK of page 1 turns the list position back into the word by number (0, 1 and 3, all else
// "keine"), so a new order here needs the same change there.
constexpr Parity kParities[] = {{"gerade", 10036}, {"Marke", 10077}, {"keine", 10059}, {"ungerade", 10259}};

// strtok's way through a text: runs of delimiters are skipped.
class Tokens {
public:
    explicit Tokens(std::string text) : text_(std::move(text)) {}
    // Returns the next piece, or an empty string once the text is used up. The delimiters may
    // change from call to call: in "keine,1|0|M63", Next(",") gives "keine" and three calls of
    // Next("|") give "1", "0" and "M63".
    std::string Next(const char* delimiters) {
        pos_ = text_.find_first_not_of(delimiters, pos_);
        if (pos_ == std::string::npos) return {};
        size_t end = text_.find_first_of(delimiters, pos_);
        std::string out = text_.substr(pos_, end == std::string::npos ? std::string::npos : end - pos_);
        pos_ = end == std::string::npos ? text_.size() : end + 1;
        return out;
    }

private:
    std::string text_;
    size_t pos_ = 0;
};

// Skips the leading letter, so "M63" gives 63. The empty field is caught first, because the
// character after its start would lie behind the terminator.
int ModuleOf(const std::string& field) { return field.empty() ? 0 : atoi(field.c_str() + 1); }

std::string SettingsFile() { return drvx::DriverSettingsFile("RS232.set"); }

std::string Setting(const char* key, const std::string& dflt) { return ModemSetting(SettingsFile(), key, dflt); }

// The numeric edits' range message in this driver's texts.
std::string DriverText(int id, const char* germanDefault) {
    const char* text = Drv_LocalString(id, germanDefault);
    return text ? text : germanDefault;
}

// The numeric edit at `id` with the spin control that follows it: whole numbers
// of at most `digits` digits from `minimum` to `maximum`.
CTEditDouble* BindNumber(QWidget* page, int id, int digits, int minimum, int maximum, int initial) {
    auto* edit = new CTEditDouble;
    edit->SetTextLookup(&DriverText);
    edit->SubclassDlgItem(UINT(id), page, initial, digits, 0, minimum, maximum);
    return edit;
}

int NumberOf(CTEditDouble* edit) { return int(edit->GetValue()); }

// Out of range on saving: the range message, the nearer limit, and the page stays.
void CheckNumbers(win::CDataExchange* pDX, std::initializer_list<CTEditDouble*> edits) {
    for (CTEditDouble* e : edits)
        if (e) e->DoDataExchange(pDX);
}

// The routing rule of both pages, run on each click and after each load:
// with routing on the own module number is 63.
void ApplyRouting(QWidget* page, CTEditDouble* module) {
    // The number field is locked in both cases, so the number comes from the parameter string or
    // from routing. Switching routing off does not bring the old number back: a loaded 5 becomes
    // 63 on switching on and stays 63 after switching off.
    const bool on = Check(page, IDC_ROUTING)->isChecked();
    GetDlgItem(page, IDC_DEACTIVATE)->setEnabled(on);
    GetDlgItem(page, IDC_MODULE_LABEL)->setEnabled(on);
    if (on) SetWindowText(module, "63");
    module->setEnabled(false);
}

void SetCommonTexts(QWidget* page) {
    // Both templates leave these texts empty, so they have to be filled in here.
    SetWindowText(GetDlgItem(page, IDC_DEACTIVATE), Text(10108, "Während  Download andere \nGeräte deaktivieren"));
    SetWindowText(GetDlgItem(page, IDC_MODULE_LABEL), Text(10163, "Eigene Modul Nr.:"));
}

} // namespace

// ---------------------------------------------------------------------------
// Page 1: COM port

CDlgDriverparaPage1::CDlgDriverparaPage1() : CTPropertyPage(&Template142(), "RS232") {
    // The member holds the display text, not the stored word, so its default has to be looked up
    // too.
    m_strParity = Text(10059, "keine");
}

BOOL CDlgDriverparaPage1::OnInitDialog() {
    WinComboBox* ports = Combo(this, IDC_COMPORT);
    // OnOK stores the first five characters of the chosen text as the slot, so a translation has
    // to begin with COM_1 to COM_7 as well.
    for (auto [id, text] : std::vector<std::pair<int, const char*>>{{10298, "COM_1  (COM0 am Gerät)"},
                                                                    {10299, "COM_2  (COM1 am Gerät)"},
                                                                    {10288, "COM_3  (COM2 am Gerät)"},
                                                                    {10292, "COM_4  (COM3 am Gerät)"},
                                                                    {10294, "COM_5  (COM4 am Gerät)"},
                                                                    {10287, "COM_6  (COM5 am Gerät)"},
                                                                    {10289, "COM_7  (COM6 am Gerät)"}})
        ports->AddString(Text(id, text));
    for (const char* b : {"110Baud", "300Baud", "600Baud", "1200Baud", "2400Baud", "4800Baud", "9600Baud", "14400Baud",
                          "19200Baud", "38400Baud", "56000Baud", "57600Baud", "115200Baud", "128000Baud", "256000Baud"})
        Combo(this, IDC_BAUD)->AddString(b);
    for (const char* b : {"5Bits", "6Bits", "7Bits", "8Bits"}) Combo(this, IDC_DATABITS)->AddString(b);
    for (const char* b : {"1Bits", "1.5Bits", "2Bits"}) Combo(this, IDC_STOPBITS)->AddString(b);
    m_editModule = BindNumber(this, IDC_MODULE, 2, 0, 63, 0);
    CTPropertyPage::OnInitDialog();
    for (const Parity& p : kParities) Combo(this, IDC_PARITY)->AddString(Text(p.id, p.word));
    QObject::connect(Check(this, IDC_ROUTING), &QCheckBox::clicked, this, [this] { OnRouting(); });

    // SelectString matches the start of an item, so "COM_3" finds "COM_3  (COM2 am Gerät)". A slot
    // that fits no item, such as "TAPI", becomes "COM_1".
    if (ports->SelectString(-1, m_strSlot) < 0) m_strSlot = "COM_1";
    // The fields are rate, data bits, stop bits, parity, routing, deactivation and module, as in
    // "9600Baud,8Bits,1Bits,keine,1|0|M63". They must be taken in this order, since Next moves on
    // through the text.
    Tokens t(m_strParameter.toStdString());
    // A value the list lacks leaves the member as it is, but the field is used up all the same,
    // which keeps the following ones in step.
    auto take = [&](WinComboBox* box, QString& field) {
        const QString v = QString::fromStdString(t.Next(",")).trimmed();
        if (!v.isEmpty() && box->FindStringExact(-1, v) >= 0) field = v;
    };
    // A rate the list lacks (the driver takes any number) is kept as an item of its own.
    const QString baud = QString::fromStdString(t.Next(",")).trimmed();
    static const QRegularExpression rate("^\\d+Baud$", QRegularExpression::CaseInsensitiveOption);
    // "76800Baud" has the right form and is added; text of another form is not. This must come
    // before the test below, which accepts listed items only.
    if (rate.match(baud).hasMatch() && Combo(this, IDC_BAUD)->FindStringExact(-1, baud) < 0)
        Combo(this, IDC_BAUD)->AddString(baud);
    if (!baud.isEmpty() && Combo(this, IDC_BAUD)->FindStringExact(-1, baud) >= 0) m_strBaud = baud;
    take(Combo(this, IDC_DATABITS), m_strDataBits);
    take(Combo(this, IDC_STOPBITS), m_strStopBits);
    QString parity = QString::fromStdString(t.Next(",")).trimmed();
    // Turns the stored word into the text shown in the list, so that the exact search below can
    // find it. What is not found there becomes the text for "keine".
    for (const Parity& p : kParities)
        if (parity == QLatin1String(p.word)) parity = Text(p.id, p.word);
    m_strParity = Combo(this, IDC_PARITY)->FindStringExact(-1, parity) >= 0 ? parity : Text(10059, "keine");
    // From here on "|" separates the fields. A missing one comes back empty, which atoi and
    // ModuleOf both turn into 0.
    m_bRouting = atoi(t.Next("|").c_str());
    m_bDeactivate = atoi(t.Next("|").c_str());
    m_nModule = ModuleOf(t.Next("|"));
    Load();
    SetCommonTexts(this);
    return TRUE;
}

// Puts the members into the controls, the reverse of Save. The port is searched by the start of
// its text, because the slot may be the short "COM_1"; the other lists need the whole text.
void CDlgDriverparaPage1::Load() {
    Combo(this, IDC_COMPORT)->SelectString(-1, m_strSlot);
    Combo(this, IDC_BAUD)->SetCurSel(Combo(this, IDC_BAUD)->FindStringExact(-1, m_strBaud));
    Combo(this, IDC_DATABITS)->SetCurSel(Combo(this, IDC_DATABITS)->FindStringExact(-1, m_strDataBits));
    Combo(this, IDC_PARITY)->SetCurSel(Combo(this, IDC_PARITY)->FindStringExact(-1, m_strParity));
    Combo(this, IDC_STOPBITS)->SetCurSel(Combo(this, IDC_STOPBITS)->FindStringExact(-1, m_strStopBits));
    Check(this, IDC_ROUTING)->setChecked(m_bRouting != 0);
    Check(this, IDC_DEACTIVATE)->setChecked(m_bDeactivate != 0);
    m_editModule->SetPos(m_nModule);
    // Comes last, so that with routing on its 63 replaces the number just set.
    ApplyRouting(this, m_editModule);
}

void CDlgDriverparaPage1::DoDataExchange(win::CDataExchange* pDX) {
    CTPropertyPage::DoDataExchange(pDX);
    CheckNumbers(pDX, {m_editModule});
}

// Takes the texts as displayed: the slot member gets the whole list item and the parity member the
// translated word. OnOK derives the stored forms.
void CDlgDriverparaPage1::Save() {
    m_strSlot = Combo(this, IDC_COMPORT)->currentText();
    m_strBaud = Combo(this, IDC_BAUD)->currentText();
    m_strDataBits = Combo(this, IDC_DATABITS)->currentText();
    m_strParity = Combo(this, IDC_PARITY)->currentText();
    m_strStopBits = Combo(this, IDC_STOPBITS)->currentText();
    m_bRouting = Check(this, IDC_ROUTING)->isChecked();
    m_bDeactivate = Check(this, IDC_DEACTIVATE)->isChecked();
    m_nModule = NumberOf(m_editModule);
}

void CDlgDriverparaPage1::OnRouting() { ApplyRouting(this, m_editModule); }

void CDlgDriverparaPage1::OnOK() {
    // Just the page that is active at OK sets the path, so the OnOK of the other one cannot change
    // the choice. Without a path pointer the step is left out.
    if (Sheet() && Sheet()->GetActivePage() == this && m_pPath) *m_pPath = 0;
    Save();
    // Cuts "COM_3  (COM2 am Gerät)" down to "COM_3".
    m_strSlot = m_strSlot.left(5);
    const int index = Combo(this, IDC_PARITY)->GetCurSel();
    // Goes by position, as the list shows translated texts. Position 2 and no selection (-1) both
    // give "keine".
    const char* word = index == 0 ? "gerade" : index == 1 ? "Marke" : index == 3 ? "ungerade" : "keine";
    // Has to keep the order and separators that OnInitDialog reads, with the M that ModuleOf
    // skips.
    m_strParameter = QString("%1,%2,%3,%4,%5|%6|M%7")
                         .arg(m_strBaud, m_strDataBits, m_strStopBits, QString::fromLatin1(word))
                         .arg(m_bRouting)
                         .arg(m_bDeactivate)
                         .arg(m_nModule);
    CTPropertyPage::OnOK();
}

// ---------------------------------------------------------------------------
// Page 2: modem

CDlgDriverparaPage2::CDlgDriverparaPage2() : CTPropertyPage(&Template141(), "Modem Einstellungen") {
    m_strSettingsFile = QString::fromStdString(SettingsFile());
}

BOOL CDlgDriverparaPage2::OnInitDialog() {
    m_editModule = BindNumber(this, IDC_MODULE, 2, 0, 63, 0);
    m_editWait = BindNumber(this, IDC_WAIT, 4, 100, 5000, 0);
    CTPropertyPage::OnInitDialog();
    // The number's field has a border (WS_BORDER), which a static does not draw by itself.
    if (auto* phone = qobject_cast<QLabel*>(GetDlgItem(IDC_PHONE))) {
        phone->setFrameStyle(QFrame::Box | QFrame::Plain);
        phone->setIndent(2);
    }
    QObject::connect(Check(this, IDC_ROUTING), &QCheckBox::clicked, this, [this] { OnRouting(); });
    // Only a TAPI slot comes with a parameter in this page's form. For a COM port the members keep
    // their values, so that rate and bits are not read as modem fields.
    if (m_strSlot.left(4).compare("TAPI", Qt::CaseInsensitive) == 0) {
        const std::string p = m_strParameter.toStdString();
        std::string rest;
        // What stands before the first comma is the phone number, which may be empty:
        // "123,1|0|M63|800" and ",1|0|M63|800" both leave "1|0|M63|800". Without a comma nothing
        // is left, and both flags and the module become 0. The number shown on the page comes from
        // the settings file, not from here.
        if (!p.empty() && p[0] == ',') rest = p.substr(1);
        else {
            const size_t comma = p.find(',');
            rest = comma == std::string::npos ? std::string() : p.substr(comma + 1);
        }
        Tokens t(rest);
        m_bRouting = atoi(t.Next("|").c_str());
        m_bDeactivate = atoi(t.Next("|").c_str());
        m_nModule = ModuleOf(t.Next("|"));
        // A string without the field keeps the default wait.
        const std::string wait = t.Next("|");
        if (!wait.empty()) m_nWait = atoi(wait.c_str());
    }
    // The minutes have no place in the parameter string; they live in the settings file, where
    // OnOK writes them back. Without an entry they are 0.
    m_nMinutes = atoi(Setting(kMinutesKey, "0").c_str());
    m_editMinutes = BindNumber(this, IDC_MINUTES, 5, 0, 99999, m_nMinutes);
    m_strPhone = QString::fromStdString(Setting(kPhoneKey, ""));
    Load();
    SetCommonTexts(this);
    SetCaption(Text(10107, "Modem Einstellungen"));
    return TRUE;
}

void CDlgDriverparaPage2::Load() {
    m_editMinutes->SetPos(m_nMinutes);
    static_cast<QLabel*>(GetDlgItem(IDC_PHONE))->setText(m_strPhone);
    m_editWait->SetPos(m_nWait);
    Check(this, IDC_ROUTING)->setChecked(m_bRouting != 0);
    Check(this, IDC_DEACTIVATE)->setChecked(m_bDeactivate != 0);
    m_editModule->SetPos(m_nModule);
    ApplyRouting(this, m_editModule);
}

void CDlgDriverparaPage2::DoDataExchange(win::CDataExchange* pDX) {
    CTPropertyPage::DoDataExchange(pDX);
    CheckNumbers(pDX, {m_editMinutes, m_editWait, m_editModule});
}

void CDlgDriverparaPage2::Save() {
    m_nMinutes = NumberOf(m_editMinutes);
    m_nWait = NumberOf(m_editWait);
    m_bRouting = Check(this, IDC_ROUTING)->isChecked();
    m_bDeactivate = Check(this, IDC_DEACTIVATE)->isChecked();
    m_nModule = NumberOf(m_editModule);
}

void CDlgDriverparaPage2::OnRouting() { ApplyRouting(this, m_editModule); }

BOOL CDlgDriverparaPage2::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == IDC_MODEM_SETTINGS) {
        OnModemSettings();
        return TRUE;
    }
    return CTPropertyPage::OnCommand(wParam, lParam);
}

void CDlgDriverparaPage2::OnModemSettings() {
    // Keeps what the user has entered: the Load at the end writes the members back to the controls
    // and would otherwise bring back older values.
    Save();
    // Anything but 0 counts as failure and returns before Tapi_Shutdown, so the shutdown is paired
    // with a successful start.
    if (Tapi_Initialize(nullptr, "RS232", nullptr) != 0) {
        tdx::MessageBox(Drv_LocalString(10241, "Aufruf nicht möglich, evtl. Tapi-Schnittstelle bereits initialisiert!"),
                        "RS232", tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
        return;
    }
    // Has to live until DoModal returns, because the dialog gets a bare pointer into it; an empty
    // list is passed as null.
    std::vector<BOOL> usable = BuildUsableLines(Tapi_GetLineApp(), Tapi_GetNumDevices(), 0);
    CDlgModemSettings dialog(this);
    dialog.m_strDeviceClass = "comm/datamodem";
    dialog.m_pUsableLines = usable.empty() ? nullptr : usable.data();
    dialog.m_nLines = int(Tapi_GetNumDevices());
    // The number is read again from the settings file after OK; otherwise the one shown stays.
    if (dialog.DoModal(TRUE) == IDOK) m_strPhone = QString::fromStdString(Setting(kPhoneKey, ""));
    Tapi_Shutdown();
    Load();
}

void CDlgDriverparaPage2::OnOK() {
    if (Sheet() && Sheet()->GetActivePage() == this && m_pPath) *m_pPath = 1;
    Save();
    tdx::WritePrivateProfileString(kSection, kMinutesKey, std::to_string(m_nMinutes).c_str(),
                                   m_strSettingsFile.toStdString().c_str());
    // A dial string's "," pause or a "|" would shift every field after the number.
    QString phone = m_strPhone;
    // "0,123" becomes "0123", and with routing on and a wait of 800 the string reads
    // "0123,1|0|M63|800". The member itself keeps its separators for display.
    phone.remove(',');
    phone.remove('|');
    m_strParameter =
        QString("%1,%2|%3|M%4|%5").arg(phone).arg(m_bRouting).arg(m_bDeactivate).arg(m_nModule).arg(m_nWait);
    m_strSlot = "TAPI";
    CTPropertyPage::OnOK();
}

// ---------------------------------------------------------------------------
// The sheet

CDlgDriverparaSheet::CDlgDriverparaSheet(const QString& caption, QWidget* parent, int selectPage)
    : CTPropertySheet(caption, parent, selectPage) {}

// Strings and path pointers have to be set before the base class runs the sheet, since the pages
// read them in OnInitDialog and OnOK. An OnOK may change m_nPath meanwhile, so its value
// afterwards, not the page shown first, decides whose strings come back.
int CDlgDriverparaSheet::DoModal() {
    // The order fixes the indexes: 0 is the COM port page and 1 the modem page, for m_nPath as
    // well as for SetActivePage.
    AddPage(&m_page1);
    AddPage(&m_page2);
    for (auto* p : {&m_page1.m_strSlot, &m_page2.m_strSlot}) *p = m_strSlot;
    m_page1.m_strParameter = m_page2.m_strParameter = m_strParameter;
    m_page1.m_pPath = m_page2.m_pPath = &m_nPath;
    if (m_strSlot.left(4).compare("TAPI", Qt::CaseInsensitive) == 0) {
        m_nPath = 1;
        SetActivePage(1);
    } else {
        m_nPath = 0;
        SetActivePage(0);
    }
    const int result = CTPropertySheet::DoModal();
    // Done for any result of the dialog, so the caller has to look at the returned value to know
    // whether the user confirmed.
    if (m_nPath == 1) {
        m_strSlot = "TAPI";
        m_strParameter = m_page2.m_strParameter;
    } else {
        m_strSlot = m_page1.m_strSlot;
        m_strParameter = m_page1.m_strParameter;
    }
    return result;
}

int RunSheet(QString& slot, QString& parameter) {
    return drvx::ui::RunSheetOn<CDlgDriverparaSheet>(Text(10076, "Einstellungen RS232"), slot, parameter);
}

// The first two arguments are not used. The lambda reduces the sheet's result to IDOK or 0, and
// the buffers go on with their sizes to the shared export function.
LONG WindowDriverParameter(void*, LONG, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    drvx::ui::SheetExport how;
    how.who = "RS232 parameter sheet";
    how.canForm = false;
    how.refused = 0;
    // Anything but OK answers 0.
    return drvx::ui::WindowDriverParameter(
        how, [](QString& s, QString& p) { return RunSheet(s, p) == IDOK ? int(IDOK) : 0; }, slot, slotSize, parameter,
        parameterSize);
}

} // namespace rs232
