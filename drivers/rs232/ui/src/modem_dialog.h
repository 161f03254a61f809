#pragma once
// The modem dialog: line, dialing location, country, area code and number.
// In settings mode it only stores them (opened from the parameter sheet,
// while no modem server exists); in connect mode it dials and hangs up
// through the modem server (opened from the tray icon).
#include <QString>
#include <vector>

#include <classlib/ui/tdialog.h>

#include "telephony/tapisupport.h"

namespace rs232 {

// One entry per line device: TRUE when its capabilities can be read and allow
// data-modem calls. Empty when no line is usable (every line is then offered).
// `version` 0: each device's negotiated version.
std::vector<BOOL> BuildUsableLines(HLINEAPP app, DWORD lines, DWORD version);

class CDlgModemSettings : public CTDialog {
public:
    explicit CDlgModemSettings(QWidget* parent = nullptr);
    // Settings mode runs modally; connect mode opens the dialog modal on the
    // GUI thread and returns at once (0).
    int DoModal(BOOL settingsMode);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnConnect();
    void OnDisconnect();
    void OnLineProperties();
    void OnLocationProperties();
    void OnSelectLine();
    void OnSelectLocation();
    void UpdateNumber();

    QString m_strDeviceClass;
    int m_nLines = 0;
    CTPhoneNumber m_phone;
    DWORD m_dwLine = 0xFFFFFFFF;
    QString m_strDisplayed;
    const BOOL* m_pUsableLines = nullptr;
    QString m_strNumber;
    BOOL m_bUseCountry = FALSE;
    QString m_strArea;
    DWORD m_dwCountry = 0;
    BOOL m_bSettingsMode = TRUE;
    QString m_strSettingsFile;

private:
    friend void OpenConnectDialog();
    HLINEAPP App() const;
    DWORD Version(DWORD device) const;
    DWORD DeviceCount() const;
    bool Usable(DWORD line) const;
    void FillLocations();
    void ShowIcon();
    void SaveSettings();
    bool m_bNoLines = false;
    std::vector<BOOL> m_usable; // kept for connect mode
};

// Opens the modem dialog in connect mode for the modem server, or brings the
// open one to the front (GUI thread).
void OpenConnectDialog();
// The open connect-mode dialog (null: none).
CDlgModemSettings* ConnectDialog();

} // namespace rs232
