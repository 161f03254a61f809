#pragma once
// CAN_VQB3's parameter sheet: the card page (CPage1), the frame's pages and
// the export that runs it.
#include <QString>

#include <classlib/ui/tdialog.h>
#include <classlib/ui/tedit.h>
#include <driverx/blocked_ids.h>
#include <driverx/types.h>
#include <driverx/ui/pages.h>

namespace can_vqb3 {
// The frame's pages as this driver has them: its settings file.
drvx::ui::PageOptions PageOptions();
} // namespace can_vqb3

// The card part of the parameter string: slot, card type, bit rate, flag, distance.
class CPage1 : public CTPropertyPage {
public:
    CPage1();
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void SelectParaString();
    void OnDefaults();

    QString m_strParameter;
    QString m_strSlot;
    int m_bDisableOthers = 0;
    CTEditNum m_editDistance;

private:
    bool m_ceDevice = false; // "WindowsCEDevice" held: kBaud list without 123
};

// The pages outlive the sheet: a house sheet lets go of its pages when it goes.
struct CParametrizeDriverPages {
    CPage1 m_page1;
    CPage2 m_page2{can_vqb3::PageOptions()};
    CPage3 m_page3{can_vqb3::PageOptions()};
};

class CParametrizeDriverSheet : public CParametrizeDriverPages, public CTPropertySheet {
public:
    explicit CParametrizeDriverSheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
    int DoModal();
    void AddPages();
    // The eight blocked ranges of the settings file; FALSE for a null table.
    static BOOL GetStructFromFile(S_BLOCKEDIDRANGE* table);

    QString m_strParameter;
    QString m_strSlot;
};

namespace can_vqb3 {
// True when another process holds the named mutex "WindowsCEDevice".
bool CeDevicePresent();
// The sheet as the export runs it: "CAN_VQB3.DLL V2.80.0" on the slot and parameter.
int RunSheet(QString& slot, QString& parameter);
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);
} // namespace can_vqb3
