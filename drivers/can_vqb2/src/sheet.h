#pragma once
// CAN_VQB2's parameter sheet: its card page (CPage1) with the frame's
// blocked-ranges page and PC-identifier page.
#include <QString>

#include <classlib/ui/tdialog.h>
#include <classlib/ui/tedit.h>
#include <driverx/blocked_ids.h>
#include <driverx/types.h>
#include <driverx/ui/pages.h>

namespace vqb2 {

// The card part of the parameter string: I/O address, bit rate, download flag, distance.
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
    CTEditStep10Hex m_editIoAddress;
    CTEditNum m_editDistance;

private:
    void SetDistance(int ms);
};

// The pages outlive the sheet: a house sheet lets go of its pages when it goes.
struct CParametrizeDriverPages {
    CParametrizeDriverPages();
    CPage1 m_page1;
    CPage2 m_page2;
    CPage3 m_page3;
};

class CParametrizeDriverSheet : public CParametrizeDriverPages, public CTPropertySheet {
public:
    explicit CParametrizeDriverSheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
    int DoModal();
    void AddPages();

    QString m_strParameter;
    QString m_strSlot;
};

// The sheet as the export runs it: "CAN_VQB2.DLL V2.80.0" on the slot and parameter.
int RunSheet(QString& slot, QString& parameter);
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);

} // namespace vqb2
