#pragma once
// The serial driver's parameter sheet: page 1 for a COM port, page 2 for the
// modem; the page shown when the sheet is closed with OK decides the path.
#include <QString>

#include <classlib/ui/tdialog.h>
#include <driverx/types.h>
#include <classlib/ui/editdouble.h>

namespace rs232 {

class CDlgDriverparaPage1 : public CTPropertyPage {
public:
    CDlgDriverparaPage1();
    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnRouting();

    QString m_strSlot;
    QString m_strParameter;
    int* m_pPath = nullptr;
    QString m_strBaud = "38400Baud";
    QString m_strDataBits = "8Bits";
    QString m_strParity;
    QString m_strStopBits = "1Bits";
    int m_bRouting = 0;
    int m_bDeactivate = 0;
    int m_nModule = 0;
    CTEditDouble* m_editModule = nullptr;

private:
    void Load();
    void Save();
};

class CDlgDriverparaPage2 : public CTPropertyPage {
public:
    CDlgDriverparaPage2();
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnModemSettings();
    void OnRouting();

    int m_nMinutes = 0;
    QString m_strParameter;
    QString m_strSlot;
    int* m_pPath = nullptr;
    QString m_strPhone;
    QString m_strSettingsFile;
    CTEditDouble* m_editMinutes = nullptr;
    CTEditDouble* m_editWait = nullptr;
    CTEditDouble* m_editModule = nullptr;
    int m_bRouting = 0;
    int m_bDeactivate = 0;
    int m_nModule = 0;
    int m_nWait = 500;

private:
    void Load();
    void Save();
};

// The pages outlive the sheet: a house sheet lets go of its pages when it goes.
struct CDlgDriverparaPages {
    CDlgDriverparaPage1 m_page1;
    CDlgDriverparaPage2 m_page2;
};

class CDlgDriverparaSheet : public CDlgDriverparaPages, public CTPropertySheet {
public:
    explicit CDlgDriverparaSheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
    int DoModal();

    QString m_strSlot;
    QString m_strParameter;
    int m_nPath = 0;
};

// The sheet as the export runs it, on the slot and parameter (in and out).
int RunSheet(QString& slot, QString& parameter);
// The export: 1 with both strings copied back after OK; 0 when not confirmed,
// when a result does not fit its buffer, or when no dialog can be shown.
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);

} // namespace rs232
