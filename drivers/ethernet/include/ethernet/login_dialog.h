#pragma once
// The password dialog of the FTP login (127).
#include <QString>

#include <classlib/ui/wkit.h>

namespace eth {

enum : int { IDD_LOGIN = 127, IDC_LOGIN_PASSWORD = 1070, IDC_LOGIN_LABEL = 1079 };

class CLoginDialog : public win::WinDialog {
public:
    explicit CLoginDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void showEvent(QShowEvent* event) override;
    QString m_strPassword;
    bool m_bUserLogin = false;
};

// Makes the download ask its passwords through CLoginDialog (on the GUI
// thread; without a display every ask answers Cancel).
void InstallLoginDialog();

} // namespace eth
