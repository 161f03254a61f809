/*
 * Runs the modem dialog in two modes that share one set of controls. In settings mode it blocks in
 * exec() and talks to the telephony layer directly; in connect mode it is shown without blocking
 * and goes through WithModemServer for its data and commands. OnInitDialog loads the stored
 * choices into the members and from there into the controls. After that UpdateNumber carries each
 * change back from the controls to the members, rebuilds the number and sets which buttons are
 * enabled. Saving and dialing work from the members, so UpdateNumber has to run before them.
 */
#include "modem_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <cstdlib>

#include <classlib/ui/commctrls.h>
#include <driverx/blocked_ids.h>
#include <driverx/drvtext.h>
#include <platform/msgbox.h>
#include <platform/profile.h>

#include "modem/server.h"
#include "modem_icons.h"
#include "uihelp.h"

using namespace win;

namespace rs232 {

namespace {

constexpr int IDC_HANGUP = 1038;
constexpr int IDC_CONNECT = 1039;
constexpr int IDC_LOCATION_PROPS = 1040;
constexpr int IDC_MODEM_PROPS_HIDDEN = 1041;
constexpr int IDC_LINE_PROPS = 1042;
constexpr int IDC_AREA = 1043;
constexpr int IDC_USE_COUNTRY = 1044;
constexpr int IDC_LOCATION = 1045;
constexpr int IDC_ICON = 1046;
constexpr int IDC_LINE = 1047;
constexpr int IDC_PORT_HIDDEN = 1048;
constexpr int IDC_DISPLAYED = 1049;
constexpr int IDC_COUNTRY = 1050;
constexpr int IDC_NUMBER = 1035;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;
constexpr DWORD kSortedList = 0x0003 | 0x0100; // CBS_DROPDOWNLIST | CBS_SORT
// The high word is the major and the low word the minor version: 0x00010004 is TAPI 1.4.
constexpr DWORD kApiVersion = 0x00010004;

constexpr const char* kSection = "Modem Settings für RS232.DLL";

// The template is built on the first call and then kept for the life of the process, because the
// dialog's constructor hands out its address. "Verbinden" and "Trennen" start disabled;
// UpdateNumber enables them once the number or the connection allows it.
const DialogTemplate& Template146() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Modem Einstellungen";
        t.cx = 262;
        t.cy = 182;
        t.items = {
            Item(-1, "Static", "Mo&dem:", kChild, 8, 10, 40, 9),
            Item(IDC_LINE, "ComboBox", "", kTab | kSortedList, 50, 8, 150, 100),
            Item(IDC_LINE_PROPS, "Button", "&Eigenschaften", kTab, 205, 7, 50, 14),
            Item(IDC_ICON, "Static", "", kChild, 8, 24, 20, 20),
            Item(-1, "Static", "&Anschluß:", 0, 50, 28, 40, 9),
            Item(IDC_PORT_HIDDEN, "ComboBox", "", WS_CHILD | kSortedList, 92, 26, 60, 60),
            Item(IDC_MODEM_PROPS_HIDDEN, "Button", "&Modem Einstellungen", WS_CHILD, 160, 26, 60, 14),
            Item(-1, "Static", "&Ort:", kChild, 8, 50, 40, 9),
            Item(IDC_LOCATION, "ComboBox", "", kTab | kSortedList, 50, 48, 150, 100),
            Item(IDC_LOCATION_PROPS, "Button", "&Eigenschaften", kTab, 205, 47, 50, 14),
            Item(IDC_USE_COUNTRY, "Button", "&Verwende Land und Vorwahl", kTab | BS_AUTOCHECKBOX, 8, 68, 200, 10),
            Item(-1, "Static", "&Land:", kChild, 8, 84, 40, 9),
            Item(IDC_COUNTRY, "ComboBox", "", kTab | kSortedList, 50, 82, 150, 120),
            Item(-1, "Static", "&Vorwahl:", kChild, 8, 102, 40, 9),
            Item(IDC_AREA, "Edit", "", kTab | WS_BORDER, 50, 100, 50, 12),
            Item(-1, "Static", "&Tel.:", kChild, 8, 120, 40, 9),
            Item(IDC_NUMBER, "Edit", "", kTab | WS_BORDER, 50, 118, 150, 12),
            Item(-1, "Static", "Wählen:", kChild, 8, 138, 40, 9),
            Item(IDC_DISPLAYED, "Static", "", kChild, 50, 138, 200, 9),
            Item(IDC_CONNECT, "Button", "&Verbinden", kTab | WS_DISABLED, 8, 160, 50, 14),
            Item(IDC_HANGUP, "Button", "&Trennen", kTab | WS_DISABLED, 62, 160, 50, 14),
            Item(IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 150, 160, 50, 14),
            Item(IDCANCEL, "Button", "Abbrechen", kTab, 205, 160, 50, 14),
        };
        return t;
    }();
    return t;
}

std::string ReadString(const std::string& file, const char* key, const char* dflt) {
    return ModemSetting(file, key, dflt);
}

// The default travels as text and comes back through atoi, so a stored value that is not a number
// yields 0 and not dflt.
int ReadInt(const std::string& file, const char* key, int dflt) {
    return atoi(ModemSetting(file, key, std::to_string(dflt)).c_str());
}

// A QPointer turns null by itself when the dialog is deleted, so the deferred deletion in OnOK and
// OnCancel leaves no dangling pointer here.
QPointer<CDlgModemSettings> g_connectDialog;

} // namespace

// A line whose capabilities cannot be read stays FALSE. The caps pointer is handed to each query
// in turn and freed once after the loop. When no line passes, the vector is emptied, which
// OpenConnectDialog turns into a null table and Usable() then reads as "offer them all".
std::vector<BOOL> BuildUsableLines(HLINEAPP app, DWORD lines, DWORD version) {
    std::vector<BOOL> usable(lines, FALSE);
    bool any = false;
    LINEDEVCAPS* caps = nullptr;
    for (DWORD d = 0; d < lines; ++d) {
        const DWORD v = version ? version : Tapi_GetDeviceApiVersion(d);
        if (Tapi_GetDevCaps(app, v, d, &caps) != 0) continue;
        usable[d] = (caps->dwBearerModes & LINEBEARERMODE_VOICE) && (caps->dwMediaModes & LINEMEDIAMODE_DATAMODEM) &&
                    (caps->dwLineFeatures & LINEFEATURE_MAKECALL);
        any = any || usable[d];
    }
    free(caps);
    if (!any) usable.clear();
    return usable;
}

CDlgModemSettings::CDlgModemSettings(QWidget* parent) : CTDialog(&Template146(), parent) {
    m_strSettingsFile = QString::fromStdString(drvx::DriverSettingsFile("RS232.set"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// The handle depends on the mode, so m_bSettingsMode must be set before the first call. In connect
// mode the result is 0 when there is no modem server.
HLINEAPP CDlgModemSettings::App() const {
    if (m_bSettingsMode) return Tapi_GetLineApp();
    HLINEAPP app = 0;
    WithModemServer([&](CTModemServer& s) { app = HLINEAPP(s.GetProperty("HLINEAPP")); });
    return app;
}

// In connect mode the device number plays no part: the server's one version holds for every line,
// and kApiVersion steps in when the server is absent or reports 0.
DWORD CDlgModemSettings::Version(DWORD device) const {
    if (m_bSettingsMode) return Tapi_GetDeviceApiVersion(device);
    DWORD v = 0;
    WithModemServer([&](CTModemServer& s) { v = DWORD(s.GetProperty("APIVERSION")); });
    return v ? v : kApiVersion;
}

// A negative m_nLines counts as no lines; cast directly, -1 would become 4294967295 and the loops
// over the devices would run that far.
DWORD CDlgModemSettings::DeviceCount() const {
    return m_bSettingsMode ? Tapi_GetNumDevices() : DWORD(m_nLines > 0 ? m_nLines : 0);
}

// There is no range check: the table has m_nLines entries, so line must be below DeviceCount().
bool CDlgModemSettings::Usable(DWORD line) const { return !m_pUsableLines || m_pUsableLines[line]; }

// OnInitDialog sets m_bNoLines, so the test comes after Create. IDOK without a window therefore
// means that no line was found; connect mode otherwise returns 0 while the dialog is still open,
// and its end is handled in OnOK and OnCancel.
int CDlgModemSettings::DoModal(BOOL settingsMode) {
    m_bSettingsMode = settingsMode;
    Create(parentWidget());
    if (m_bNoLines) return IDOK;
    if (m_bSettingsMode) return exec();
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    return 0;
}

BOOL CDlgModemSettings::OnInitDialog() {
    const std::string file = m_strSettingsFile.toStdString();
    const int line = ReadInt(file, "Modem Line ID", -1);
    // A line set by the opener wins over the stored one. A stored -1, written by SaveSettings for
    // "no line", leaves m_dwLine at 0xFFFFFFFF.
    if (m_dwLine == 0xFFFFFFFF && line >= 0) m_dwLine = DWORD(line);
    m_bUseCountry = ReadInt(file, "Build Canonical", 0);
    const int country = ReadInt(file, "Country Code", 999);
    // 999 and, below, "XXX" stand for "nothing stored"; only then is the part taken from m_phone.
    // An area code stored as empty thus stays empty and is not replaced.
    m_dwCountry = country == 999 ? m_phone.CountryCodeNumber() : DWORD(country);
    const std::string area = ReadString(file, "Area Code", "XXX");
    m_strArea = QString::fromStdString(area == "XXX" ? m_phone.AreaCode().value_or("") : area);
    const std::string number = ReadString(file, "Tel No. Short", "XXX");
    m_strNumber = QString::fromStdString(number == "XXX" ? m_phone.Subscriber().value_or("") : number);
    // Only when both area code and number are empty is the area code of the current location
    // offered. The country code that arrives in c is not used.
    if (m_strArea.isEmpty() && m_strNumber.isEmpty()) {
        char c[8], a[8];
        if (tapiGetLocationInfo(c, a) == 0) m_strArea = QString::fromUtf8(a);
    }
    CTDialog::OnInitDialog();

    WinComboBox* countries = Combo(this, IDC_COUNTRY);
    LINECOUNTRYLIST* cl = nullptr;
    if (Tapi_GetCountryList(kApiVersion, 0, &cl) == 0) {
        for (DWORD i = 0; i < cl->dwNumCountries; ++i) {
            // The list sorts itself, so the new entry's place is the index AddString returns, not
            // i. The code is kept as item data so that it can be found again whatever the order.
            const int at = countries->AddString(
                QString("%1 (%2)").arg(QString::fromStdString(Tapi_CountryName(cl, i))).arg(Tapi_CountryCode(cl, i)));
            countries->SetItemData(at, Tapi_CountryCode(cl, i));
        }
    }
    free(cl);
    // Several countries can share a code, such as 1 for the USA and Canada; the first match in
    // list order is selected.
    for (int i = 0; i < countries->count(); ++i)
        if (countries->GetItemData(i) == m_dwCountry) {
            countries->SetCurSel(i);
            break;
        }
    FillLocations();

    const DWORD devices = DeviceCount();
    if (m_dwLine == 0xFFFFFFFF || m_dwLine >= devices)
        for (DWORD d = 0; d < devices; ++d)
            if (Usable(d)) {
                m_dwLine = d;
                break;
            }
    WinComboBox* lines = Combo(this, IDC_LINE);
    LINEDEVCAPS* caps = nullptr;
    for (DWORD d = 0; d < devices; ++d) {
        if (!Usable(d) || Tapi_GetDevCaps(App(), Version(d), d, &caps) != 0) continue;
        const int at =
            lines->AddString(QString("Line %1: %2").arg(d + 1).arg(QString::fromStdString(Tapi_LineName(caps))));
        lines->SetItemData(at, d);
    }
    free(caps);
    // Clearing the selection first makes the check after the loop reliable: a selection then
    // exists only if m_dwLine was really found in the list.
    lines->SetCurSel(-1);
    for (int i = 0; i < lines->count(); ++i)
        if (lines->GetItemData(i) == m_dwLine) lines->SetCurSel(i);
    if (lines->GetCurSel() < 0) m_dwLine = 0xFFFFFFFF;
    ShowIcon();

    static_cast<QLineEdit*>(GetDlgItem(IDC_NUMBER))->setText(m_strNumber);
    static_cast<QLineEdit*>(GetDlgItem(IDC_AREA))->setText(m_strArea);
    static_cast<QCheckBox*>(GetDlgItem(IDC_USE_COUNTRY))->setChecked(m_bUseCountry);
    // The handlers are connected only after the fields are filled, since setText also emits
    // textChanged. Otherwise setting the number would run UpdateNumber, which would read the still
    // empty area field into m_strArea and lose the loaded value. The one call after the
    // connections brings everything up to date.
    QObject::connect(static_cast<QLineEdit*>(GetDlgItem(IDC_NUMBER)), &QLineEdit::textChanged, this,
                     [this] { UpdateNumber(); });
    QObject::connect(static_cast<QLineEdit*>(GetDlgItem(IDC_AREA)), &QLineEdit::textChanged, this,
                     [this] { UpdateNumber(); });
    QObject::connect(static_cast<QCheckBox*>(GetDlgItem(IDC_USE_COUNTRY)), &QCheckBox::clicked, this,
                     [this] { UpdateNumber(); });
    QObject::connect(countries, &QComboBox::activated, this, [this] { UpdateNumber(); });
    QObject::connect(lines, &QComboBox::activated, this, [this] { OnSelectLine(); });
    QObject::connect(Combo(this, IDC_LOCATION), &QComboBox::activated, this, [this] { OnSelectLocation(); });
    UpdateNumber();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));

    if (lines->count() == 0) {
        tdx::MessageBox(Drv_LocalString(10162,
                                        "Es konnten keine Modem Anschlüsse gefunden werden !\nBitte tragen Sie "
                                        "in den Einstellungen unter Software\\tandrix\\Telephony\\Lines\\0 "
                                        "(\"Name\", \"Device\", \"Baud\", \"Init\") mindestens einen "
                                        "Anschluß ein !"),
                        "RS232", tdx::MB_SYSTEMMODAL | tdx::MB_SETFOREGROUND | tdx::MB_TOPMOST);
        m_bNoLines = true;
    }
    setWindowTitle(Text(10107, "Modem Einstellungen"));
    return TRUE;
}

// Empties the list first, so it can run again after the location dialog has changed the entries.
// If the query fails, the list stays empty with nothing selected.
void CDlgModemSettings::FillLocations() {
    WinComboBox* locations = Combo(this, IDC_LOCATION);
    locations->ResetContent();
    LINETRANSLATECAPS* tc = nullptr;
    if (Tapi_GetTranslateCaps(App(), kApiVersion, &tc) == 0) {
        for (DWORD i = 0; i < tc->dwNumLocations; ++i) {
            const int at = locations->AddString(QString::fromStdString(Tapi_LocationName(tc, i)));
            locations->SetItemData(at, Tapi_LocationId(tc, i));
        }
        for (int i = 0; i < locations->count(); ++i)
            if (locations->GetItemData(i) == tc->dwCurrentLocationID) locations->SetCurSel(i);
    }
    free(tc);
}

// The telephony layer's icon handle is a pointer to a QIcon here. It is only read and not freed;
// without a line or an icon the label is cleared.
void CDlgModemSettings::ShowIcon() {
    void* icon = nullptr;
    auto* label = static_cast<QLabel*>(GetDlgItem(IDC_ICON));
    const QByteArray cls = m_strDeviceClass.toLatin1();
    if (m_dwLine != 0xFFFFFFFF && lineGetIcon(m_dwLine, cls.constData(), &icon) == 0 && icon)
        label->setPixmap(static_cast<const QIcon*>(icon)->pixmap(label->size()));
    else label->clear();
}

// Controls are the source and members the result, so a member changed elsewhere is overwritten
// here unless its control was changed too. The steps at the end build on each other: the general
// enabling comes first, then the settings mode or an existing connection overrides it.
void CDlgModemSettings::UpdateNumber() {
    m_strNumber = static_cast<QLineEdit*>(GetDlgItem(IDC_NUMBER))->text();
    m_strArea = static_cast<QLineEdit*>(GetDlgItem(IDC_AREA))->text();
    m_bUseCountry = static_cast<QCheckBox*>(GetDlgItem(IDC_USE_COUNTRY))->isChecked();
    WinComboBox* countries = Combo(this, IDC_COUNTRY);
    m_dwCountry = countries->GetCurSel() >= 0 ? DWORD(countries->GetItemData(countries->GetCurSel())) : 0;
    // With the box ticked the number is put together from the three fields. Otherwise the number
    // field alone is parsed, and the country and area fields are ignored and disabled further
    // down.
    if (m_bUseCountry) {
        m_phone.SetCountryCode(m_dwCountry);
        m_phone.SetAreaCode(m_strArea.toStdString());
        m_phone.SetSubscriber(m_strNumber.toStdString());
    } else {
        m_phone.Parse(m_strNumber.toStdString());
    }
    const auto dialable = m_phone.GetDialable(m_phone.CountryCodeNumber() == 1 ? kKeypadTable : nullptr);
    std::string shown;
    LINETRANSLATEOUTPUT* out = nullptr;
    // The translation applies the dialing rules of the current location. Without a line, without a
    // dialable number or when the translation fails, the number's own display form is shown
    // instead.
    if (m_dwLine != 0xFFFFFFFF && dialable &&
        Tapi_TranslateAddress(App(), m_dwLine, Version(m_dwLine), dialable->c_str(), &out) == 0)
        shown = Tapi_Displayable(out);
    else shown = m_phone.GetDisplayable().value_or("");
    free(out);
    // The member keeps the whole text, which OnConnect and OnOK pass to the server; only the label
    // gets the shortened one.
    m_strDisplayed = QString::fromStdString(shown);
    // A number wider than its line is cut in the middle; the whole on the pointer.
    auto* displayed = static_cast<QLabel*>(GetDlgItem(IDC_DISPLAYED));
    displayed->setText(displayed->fontMetrics().elidedText(m_strDisplayed, Qt::ElideMiddle, displayed->width()));
    displayed->setToolTip(m_strDisplayed);

    const bool line = m_dwLine != 0xFFFFFFFF;
    GetDlgItem(IDC_COUNTRY)->setEnabled(m_bUseCountry);
    GetDlgItem(IDC_AREA)->setEnabled(m_bUseCountry);
    GetDlgItem(IDC_LINE_PROPS)->setEnabled(line);
    GetDlgItem(IDC_LOCATION_PROPS)->setEnabled(line);
    // With country and area code a complete canonical number is required; without them a
    // subscriber number is enough.
    GetDlgItem(IDC_CONNECT)
        ->setEnabled(line && (m_bUseCountry ? m_phone.GetCanonical().has_value() : m_phone.Subscriber().has_value()));
    if (m_bSettingsMode) {
        for (int id : {IDC_HANGUP, IDC_CONNECT}) {
            GetDlgItem(id)->setEnabled(false);
            GetDlgItem(id)->setVisible(false);
        }
        return;
    }
    // The connection state is read only when this method runs. While connected, hanging up is
    // possible, but line, location and dialing cannot be changed.
    bool connected = false;
    WithModemServer([&](CTModemServer& s) { connected = s.IsConnected(); });
    GetDlgItem(IDC_HANGUP)->setEnabled(connected);
    if (connected)
        for (int id : {IDC_CONNECT, IDC_LINE_PROPS, IDC_LOCATION_PROPS, IDC_AREA, IDC_COUNTRY, IDC_LINE, IDC_LOCATION})
            GetDlgItem(id)->setEnabled(false);
}

BOOL CDlgModemSettings::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case IDC_CONNECT: OnConnect(); return TRUE;
    case IDC_HANGUP: OnDisconnect(); return TRUE;
    case IDC_LINE_PROPS: OnLineProperties(); return TRUE;
    case IDC_LOCATION_PROPS: OnLocationProperties(); return TRUE;
    default: return CTDialog::OnCommand(wParam, lParam);
    }
}

// m_dwLine has to be set first, as the server message, the icon and the number translation all use
// it.
void CDlgModemSettings::OnSelectLine() {
    WinComboBox* lines = Combo(this, IDC_LINE);
    m_dwLine = lines->GetCurSel() >= 0 ? DWORD(lines->GetItemData(lines->GetCurSel())) : 0xFFFFFFFF;
    if (!m_bSettingsMode) WithModemServer([&](CTModemServer& s) { s.PostSelectLine(m_dwLine); });
    ShowIcon();
    UpdateNumber();
}

// The location is changed in the telephony layer and not just in this dialog. The number must be
// translated anew afterwards, because prefixes and area code rules depend on the location.
void CDlgModemSettings::OnSelectLocation() {
    WinComboBox* locations = Combo(this, IDC_LOCATION);
    if (locations->GetCurSel() < 0) return;
    const DWORD id = DWORD(locations->GetItemData(locations->GetCurSel()));
    if (m_bSettingsMode) Tapi_SetCurrentLocation(id);
    else lineSetCurrentLocation(App(), id);
    UpdateNumber();
}

void CDlgModemSettings::OnLineProperties() {
    const QByteArray cls = m_strDeviceClass.toLatin1();
    if (lineConfigDialog(m_dwLine, this, cls.constData()) == 0) UpdateNumber();
}

// The dialog opens even without a dialable number, then with an empty address. After success the
// locations may have been added, renamed or switched, so the list is refilled before the number is
// translated again.
void CDlgModemSettings::OnLocationProperties() {
    const auto dialable = m_phone.GetDialable(kKeypadTable);
    const std::string address = dialable.value_or("");
    const LONG r = m_bSettingsMode ? Tapi_TranslateDialog(m_dwLine, this, address.c_str())
                                   : lineTranslateDialog(App(), m_dwLine, Version(m_dwLine), this, address.c_str());
    if (r != 0) return;
    FillLocations();
    UpdateNumber();
}

// Writes the members, not the controls. The keys must match those read in OnInitDialog, and -1
// stands for "no line" in both places.
void CDlgModemSettings::SaveSettings() {
    const std::string file = m_strSettingsFile.toStdString();
    auto put = [&](const char* key, const std::string& v) {
        tdx::WritePrivateProfileString(kSection, key, v.c_str(), file.c_str());
    };
    put("Modem Line ID", std::to_string(m_dwLine == 0xFFFFFFFF ? -1 : int(m_dwLine)));
    put("Build Canonical", std::to_string(m_bUseCountry ? 1 : 0));
    put("Country Code", std::to_string(m_dwCountry));
    put("Area Code", m_strArea.toStdString());
    put("Tel No. Short", m_strNumber.toStdString());
}

// Refreshes and saves before dialing, so the choices are kept even if the call fails. The country
// code is set before the dial request is posted. OnCancel comes last and posts kDialogClosed
// behind that request.
void CDlgModemSettings::OnConnect() {
    if (m_bSettingsMode || !ModemServer_Get()) return;
    UpdateNumber();
    SaveSettings();
    // The number travels by value (at most 259 characters).
    const std::string number = m_strDisplayed.toStdString().substr(0, 259);
    const DWORD country = m_phone.CountryCodeNumber();
    WithModemServer([&](CTModemServer& s) {
        s.SetCountryCode(country);
        s.PostDial(number);
    });
    OnCancel();
}

// Without a modem server nothing is posted and the dialog stays open.
void CDlgModemSettings::OnDisconnect() {
    if (!WithModemServer([](CTModemServer& s) { s.Post(kHangUp); })) return;
    OnCancel();
}

// Accepts the number without dialing: the server gets it as its phone number, followed by the
// notice that the dialog has closed.
void CDlgModemSettings::OnOK() {
    UpdateNumber();
    if (!m_bSettingsMode)
        WithModemServer([&](CTModemServer& s) {
            s.SetPhoneNumber(m_strDisplayed.toStdString());
            s.Post(kDialogClosed);
        });
    SaveSettings();
    QDialog::done(IDOK);
    // In connect mode OpenConnectDialog created the dialog with new and nobody waits for it, so it
    // disposes of itself; deleteLater, because its own handler is still running. In settings mode
    // deletion is left to the caller.
    if (!m_bSettingsMode) deleteLater();
}

// Stores nothing itself; OnConnect has already saved when it closes the dialog this way.
void CDlgModemSettings::OnCancel() {
    if (!m_bSettingsMode) WithModemServer([](CTModemServer& s) { s.Post(kDialogClosed); });
    QDialog::done(IDCANCEL);
    if (!m_bSettingsMode) deleteLater();
}

void OpenConnectDialog() {
    // A dialog that has ended waits only for its deletion.
    if (g_connectDialog && g_connectDialog->isVisible()) {
        g_connectDialog->raise();
        g_connectDialog->activateWindow();
        return;
    }
    auto* d = new CDlgModemSettings;
    // The default is TRUE, so this must be cleared before App() and Version() are called below, or
    // they would ask the telephony layer instead of the server.
    d->m_bSettingsMode = FALSE;
    d->m_strDeviceClass = "comm/datamodem";
    std::string phone;
    bool found = WithModemServer([&](CTModemServer& s) {
        d->m_nLines = int(s.GetProperty("DWLINES"));
        d->m_dwLine = s.GetLineId();
        phone = s.GetPhoneNumber();
    });
    // Without a server there is nothing to dial with. The dialog was never shown, so it can be
    // deleted at once.
    if (!found) {
        delete d;
        return;
    }
    // The table lives in the dialog itself because m_pUsableLines points into it for as long as
    // the dialog is open; m_usable must not be resized after this.
    d->m_usable = BuildUsableLines(d->App(), DWORD(d->m_nLines), d->Version(0));
    d->m_pUsableLines = d->m_usable.empty() ? nullptr : d->m_usable.data();
    if (!phone.empty()) d->m_phone.Parse(phone);
    g_connectDialog = d;
    // Neither OnOK nor OnCancel has run in this case, so the closing notice and the deletion they
    // would have done are made up for here.
    if (d->DoModal(FALSE) == IDOK) {
        // No line: the dialog ended itself.
        WithModemServer([](CTModemServer& s) { s.Post(kDialogClosed); });
        d->deleteLater();
    }
}

// After the dialog has ended it can still be returned until its deferred deletion has run, so a
// non-null result does not prove that it is visible.
CDlgModemSettings* ConnectDialog() { return g_connectDialog.data(); }

} // namespace rs232
