// The password dialog on the house window kit; the download asks through it
// from the slot thread.
#include "ethernet/login_dialog.h"

#include <QLineEdit>

#include <classlib/ui/plugin_modal.h>

#include "ether.h"
#include "login.h"

using namespace win;

namespace {

// Shows the password dialog and connects it to AskLogin. InstallLoginDialog registers a function
// that runs CLoginDialog through RunPluginModal; until it has been called, AskLogin finds no asker
// and returns 0. The input goes from the edit field to m_strPassword in OnOK, then through a local
// string to the caller, whose password is set only after OK.
const DialogTemplate& Template127() {
    static const DialogTemplate t = [] {
        constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
        constexpr DWORD kTab = kChild | WS_TABSTOP;
        DialogTemplate t;
        t.caption = "Passwort eingeben";
        t.cx = 180;
        t.cy = 56;
        t.items = {
            Item(eth::IDC_LOGIN_LABEL, "Static", "Supervisor Passwort:", kChild, 7, 10, 70, 9),
            Item(eth::IDC_LOGIN_PASSWORD, "Edit", "", kTab | WS_BORDER | ES_PASSWORD, 80, 8, 92, 13),
            Item(win::IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 36, 34, 50, 14),
            Item(win::IDCANCEL, "Button", "Abbrechen", kTab, 94, 34, 50, 14),
        };
        return t;
    }();
    return t;
}

} // namespace

namespace eth {

CLoginDialog::CLoginDialog(QWidget* parent) : win::WinDialog(&Template127(), parent) {}

BOOL CLoginDialog::OnInitDialog() {
    win::WinDialog::OnInitDialog();
    // The base call above comes first, as the label must exist before its text is replaced; the
    // template's supervisor text stays otherwise.
    if (m_bUserLogin) win::SetWindowText(GetDlgItem(IDC_LOGIN_LABEL), Text(10110, "Benutzer Passwort:"));
    GetDlgItem(IDC_LOGIN_PASSWORD)->setFocus();
    // By MFC convention, FALSE says that the focus has already been set here.
    return FALSE;
}

void CLoginDialog::showEvent(QShowEvent* event) {
    win::WinDialog::showEvent(event);
    // Opened from a slot thread without an owner: to the front.
    activateWindow();
}

void CLoginDialog::OnOK() {
    // Fetched before the base OnOK ends the dialog, because the installed function reads this
    // member after DoModal.
    m_strPassword = win::GetWindowText(GetDlgItem(IDC_LOGIN_PASSWORD));
    win::WinDialog::OnOK();
}

void InstallLoginDialog() {
    SetLoginAsker([](bool userLogin, std::string& password) {
        win::PluginModalPolicy policy;
        policy.who = "ETHERNET login dialog";
        std::string typed;
        auto result = win::RunPluginModal(policy, [&] {
            CLoginDialog dialog;
            dialog.m_bUserLogin = userLogin;
            const int r = dialog.DoModal();
            if (r == win::IDOK) typed = dialog.m_strPassword.toStdString();
            // Runs after OK and cancel alike, and must follow the copy into typed, since it
            // empties the source.
            if (auto* edit = dynamic_cast<QLineEdit*>(dialog.GetDlgItem(IDC_LOGIN_PASSWORD))) edit->clear();
            dialog.m_strPassword.fill(QChar(0));
            return r;
        });
        // No result means that the dialog did not run and gives 0; a result other than OK gives 2.
        if (!result || *result != win::IDOK) {
            Cleanse(typed);
            return result ? 2 : 0;
        }
        password = std::move(typed);
        return 1;
    });
}

} // namespace eth
