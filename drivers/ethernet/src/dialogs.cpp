// The driver's parameter dialog (adapter choice, 126) and the manual IP
// address dialog (128) on the house window kit.
#include "adapter_dialog.h"

#include <QComboBox>
#include <cstring>

#include <classlib/ui/commctrls.h>
#include <classlib/ui/plugin_modal.h>

#include "ether.h"

using namespace win;

namespace {

// Lets the user choose the network adapter for a driver slot. The exported call checks the
// caller's buffers and runs the adapter dialog under a modal policy; the dialog starts from the
// text derived from slot and parameter, lists the adapters' addresses and can open a second dialog
// for an address typed by hand. The two dialogs pass their choice through public string members,
// set before DoModal and read after it. Only a confirmed choice is turned back into slot and
// parameter text.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;

const DialogTemplate& Template126() {
    // Static, because the dialog's constructor hands on the template's address.
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Karteneinstellung";
        t.cx = 220;
        t.cy = 86;
        t.items = {
            Item(-1, "Static", "IP-Adresse:", kChild, 7, 9, 50, 9),
            Item(eth::IDC_ADAPTER_LIST, "ComboBox", "", kTab | CBS_DROPDOWNLIST, 62, 7, 100, 13),
            Item(eth::IDC_ADAPTER_MANUAL, "Button", "...", kTab, 166, 7, 16, 13),
            Item(-1, "Static", "Beschreibung:", kChild, 7, 27, 50, 9),
            Item(eth::IDC_ADAPTER_DESCRIPTION, "Static", "", kChild, 62, 27, 150, 9),
            Item(-1, "Static", "Phys. Adresse:", kChild, 7, 41, 50, 9),
            Item(eth::IDC_ADAPTER_HARDWARE, "Static", "", kChild, 62, 41, 150, 9),
            Item(win::IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 56, 64, 50, 14),
            Item(win::IDCANCEL, "Button", "Abbrechen", kTab, 114, 64, 50, 14),
        };
        return t;
    }();
    return t;
}

const DialogTemplate& Template128() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "IP-Adresse manuell";
        t.cx = 160;
        t.cy = 52;
        t.items = {
            Item(-1, "Static", "IP-Adresse:", kChild, 7, 10, 44, 9),
            Item(eth::IDC_IP_ADDRESS, "SysIPAddress32", "", kTab, 54, 8, 96, 13),
            Item(win::IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 26, 30, 50, 14),
            Item(win::IDCANCEL, "Button", "Abbrechen", kTab, 84, 30, 50, 14),
        };
        return t;
    }();
    return t;
}

} // namespace

namespace eth {

// ---- CIpAddressDialog

CIpAddressDialog::CIpAddressDialog(QWidget* parent) : win::WinDialog(&Template128(), parent) {}

// The cast gives null if the item is absent or of another class, and the callers use the result
// unchecked, so the template must keep this ID on an address control.
win::WinIPAddressCtrl* CIpAddressDialog::Control() const {
    return dynamic_cast<win::WinIPAddressCtrl*>(GetDlgItem(IDC_IP_ADDRESS));
}

BOOL CIpAddressDialog::OnInitDialog() {
    win::WinDialog::OnInitDialog();
    if (m_strAddress == "LocalHost") Control()->ClearAddress();
    else win::SetWindowText(Control(), m_strAddress);
    Control()->SetFieldFocus(0);
    // By Windows convention FALSE says that the focus has already been set and must not be moved
    // to the first control.
    return FALSE;
}

void CIpAddressDialog::OnOK() {
    BYTE b[4];
    Control()->GetAddress(b[0], b[1], b[2], b[3]);
    // Four zeros stand for no address and leave the string empty, which OnManual treats like a
    // cancelled dialog.
    if (b[0] || b[1] || b[2] || b[3]) m_strAddress = QString::asprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    else m_strAddress.clear();
    win::WinDialog::OnOK();
}

// ---- CAdapterDialog

CAdapterDialog::CAdapterDialog(std::vector<Adapter> adapters, QWidget* parent)
    : win::WinDialog(&Template126(), parent), m_adapters(std::move(adapters)) {}

win::WinComboBox* CAdapterDialog::List() const { return dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ADAPTER_LIST)); }

BOOL CAdapterDialog::OnInitDialog() {
    win::WinDialog::OnInitDialog();
    win::WinComboBox* list = List();
    list->AddString("LocalHost");
    for (const Adapter& a : m_adapters)
        if (a.address != 0 && list->FindStringExact(-1, QString::fromStdString(DottedAddress(a.address))) < 0)
            list->AddString(QString::fromStdString(DottedAddress(a.address)));
    m_strText = m_strText.trimmed();
    // A stored address that belongs to no present adapter is added too, so that opening and
    // confirming the dialog keeps it.
    if (!m_strText.isEmpty() && list->FindStringExact(-1, m_strText) < 0) list->AddString(m_strText);
    // An empty preset matches no entry, which leaves the list without a selection;
    // RunAdapterDialog relies on this to recognise an untouched dialog.
    list->SetCurSel(list->FindStringExact(-1, m_strText));
    ShowDetails();
    // Connected after the first selection, which is why ShowDetails is called once directly before
    // it.
    QObject::connect(list, &QComboBox::currentIndexChanged, this, [this] { ShowDetails(); });
    return TRUE;
}

void CAdapterDialog::ShowDetails() {
    QString text = List()->currentText();
    // LocalHost is no address, so the computer's current one is looked up to find the adapter to
    // describe. A text that matches no adapter empties both fields.
    if (text == "LocalHost") text = QString::fromStdString(DottedAddress(Ethernet_GetLocalAddress()));
    QString description, hardware;
    uint32_t address = 0;
    if (ParseDotted(text.toLatin1().constData(), address))
        for (const Adapter& a : m_adapters)
            if (a.address == address) {
                description = QString::fromStdString(a.name);
                hardware = QString::fromStdString(HardwareText(a.hardware));
                break;
            }
    win::SetWindowText(GetDlgItem(IDC_ADAPTER_DESCRIPTION), description);
    // The text's closing line break would start an empty second line in the one-line field.
    win::SetWindowText(GetDlgItem(IDC_ADAPTER_HARDWARE), hardware.trimmed());
}

BOOL CAdapterDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The whole wParam is compared. A button click has notification code 0 in the high word, so
    // other notifications of this button go on to the base class.
    if (int(wParam) == IDC_ADAPTER_MANUAL) {
        OnManual();
        return TRUE;
    }
    return win::WinDialog::OnCommand(wParam, lParam);
}

void CAdapterDialog::OnManual() {
    CIpAddressDialog dialog(this);
    const QString selected = List()->currentText();
    // LocalHost is shown as zeros; if they are confirmed unchanged, the result is empty and the
    // selection stays as it was.
    dialog.m_strAddress = selected == "LocalHost" ? "0.0.0.0" : selected;
    if (dialog.DoModal() != win::IDOK || dialog.m_strAddress.isEmpty()) return;
    win::WinComboBox* list = List();
    // An address already in the list is selected again and not added twice.
    int index = list->FindStringExact(-1, dialog.m_strAddress);
    if (index < 0) index = list->AddString(dialog.m_strAddress);
    list->SetCurSel(index);
}

void CAdapterDialog::OnOK() {
    m_strText = List()->currentText();
    win::WinDialog::OnOK();
}

// ---- the export

LONG RunAdapterDialog(char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    CAdapterDialog dialog(EthernetAdapters());
    dialog.m_strText = QString::fromStdString(PresetText(slot, parameter));
    const int result = dialog.DoModal();
    if (result != win::IDOK) return result;
    // No entry chosen (a slot "<%lX>" without a parameter, confirmed untouched):
    // the slot comes back as it came, not as another one named "LocalHost".
    if (dialog.m_strText.isEmpty()) return 1;
    std::string newSlot, newParameter;
    ChosenToSlot(dialog.m_strText.toStdString(), newSlot, newParameter);
    // A choice that does not fit the caller's buffers changes nothing.
    if (LONG(newSlot.size()) >= slotSize || LONG(newParameter.size()) >= parameterSize) return win::IDCANCEL;
    // Both lengths are checked before either copy, so slot and parameter change together or not at
    // all. The terminator needs a byte too: a 16-byte buffer takes 15 characters at most.
    memcpy(slot, newSlot.c_str(), newSlot.size() + 1);
    memcpy(parameter, newParameter.c_str(), newParameter.size() + 1);
    return 1;
}

LONG WindowDriverParameter(void*, LONG, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    if (!slot || !parameter || slotSize <= 0 || parameterSize <= 0) return win::IDCANCEL;
    win::PluginModalPolicy policy;
    policy.who = "ETHERNET adapter dialog";
    auto result =
        win::RunPluginModal(policy, [&] { return int(RunAdapterDialog(slot, slotSize, parameter, parameterSize)); });
    // If the modal run yields no result, the caller gets the same answer as for a cancelled
    // dialog.
    return result ? LONG(*result) : win::IDCANCEL;
}

} // namespace eth
