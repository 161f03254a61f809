#pragma once
// The adapter dialog (126) and the manual IP address dialog (128).
#include <QString>
#include <vector>

#include <classlib/ui/commctrls.h>
#include <classlib/ui/wkit.h>

#include "dialogs.h"
#include "ether.h"

namespace eth {

class CIpAddressDialog : public win::WinDialog {
public:
    explicit CIpAddressDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    win::WinIPAddressCtrl* Control() const;
    // In: the preset ("LocalHost" clears the control). Out: the dotted address, empty for 0.0.0.0.
    QString m_strAddress;
};

class CAdapterDialog : public win::WinDialog {
public:
    explicit CAdapterDialog(std::vector<Adapter> adapters, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    // Description and hardware address of the selected entry's adapter.
    void ShowDetails();
    // "...": the IP address dialog for the selected entry.
    void OnManual();
    win::WinComboBox* List() const;
    // In: the preset. Out: the selected entry's text.
    QString m_strText;

private:
    std::vector<Adapter> m_adapters;
};

// The dialog on the caller's thread: 1 confirmed (slot and parameter rewritten), else the dialog's result.
LONG RunAdapterDialog(char* slot, LONG slotSize, char* parameter, LONG parameterSize);

} // namespace eth
