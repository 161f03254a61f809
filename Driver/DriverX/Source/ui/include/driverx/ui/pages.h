#pragma once
// The frame's pages of the CAN drivers' parameter sheets: the blocked ranges
// (CPage2) and the PC identifiers (CPage3 with its protocol tab pages). What a
// driver does differently is given at construction (PageOptions).
#include <QString>
#include <string>

#include "classlib/ui/tdialog.h"
#include "classlib/ui/tedit.h"

class QPlainTextEdit;

namespace drvx::ui {

struct PageOptions {
    std::string settingsFile; // the driver's settings file (CPage2)
    QString caption;          // caption of the pages' message boxes; empty: the driver's
    bool valueRanges = true;  // CPage3: identifier ranges by bit width
    // CPage3: the bit width from the width field: false → 11 bit when it begins
    // with "11BIT"; true → its decimal value is the radio index (0 = 11 bit,
    // 1 = 29 bit, others check neither), and OK writes the index (−1 for neither).
    bool widthAsIndex = false;
};

} // namespace drvx::ui

// Eight blocked identifier ranges in section "Seite 2" of the settings file.
class CPage2 : public CTPropertyPage {
public:
    explicit CPage2(drvx::ui::PageOptions options = {});
    BOOL OnInitDialog() override;
    BOOL OnApply() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnDefaults();
    void LoadRanges();
    void SaveRanges();
    CTEditHex& StartEdit(int range) { return m_edits[range * 2]; }
    CTEditHex& EndEdit(int range) { return m_edits[range * 2 + 1]; }

private:
    std::string File() const;
    drvx::ui::PageOptions m_options;
    CTEditHex m_edits[16];
};

class CPage3;

class CPage3Page1 : public CTTabCtrlPropertyPage {
public:
    CPage3Page1();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void SetOwner(CPage3* owner) { m_owner = owner; }
    CTEditHex m_editSend, m_editRecv;
    CTEditNum m_editModules;

private:
    CPage3* m_owner = nullptr;
};

class CPage3Page2 : public CTTabCtrlPropertyPage {
public:
    CPage3Page2();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void SetOwner(CPage3* owner) { m_owner = owner; }
    // PC module number by the Interm. Master: limited below it, or fixed to 3F.
    void UpdatePcModule();
    BOOL IsMultiMaster(DWORD master) const { return master != 0; }
    CTEditHex m_editInterm, m_editMaster, m_editPcModule;
    BOOL m_bUpdating = 0;

private:
    CPage3* m_owner = nullptr;
};

class CPage3PropertySheet : public CTTabCtrlPropertySheet {
public:
    explicit CPage3PropertySheet(const QString& caption);
    CPage3Page1 m_page1;
    CPage3Page2 m_page2;
};

// The PC-identifier part of the parameter string: protocol, width, identifiers.
class CPage3 : public CTPropertyPage {
public:
    explicit CPage3(drvx::ui::PageOptions options = {});
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void SetDefaultIds();
    void OnBitWidth();
    // The example text of a protocol (1 = protocol 1.0, else 2.0).
    LRESULT OnUpdateInfo(WPARAM wParam);
    CPage3PropertySheet& Tabs() { return *m_sheet; }
    QString InfoText() const;

    QString m_strParameter;
    int m_nBitWidth = -1;

private:
    void ApplyWidth();
    drvx::ui::PageOptions m_options;
    CPage3PropertySheet* m_sheet; // a child of the page once bound
    QPlainTextEdit* m_info = nullptr;
    // Values between the parse and the controls.
    DWORD m_send = 0, m_recv = 0, m_interm = 0, m_master = 0, m_pc = 0;
    int m_modules = 0;
    bool m_protocol1 = true;
    // The width field as given and the radio index it showed: OK gives the
    // field back as it came while nobody changed the buttons.
    std::string m_widthGiven;
    int m_widthShown = -1;
};

namespace drvx::ui {
// Templates 109, 111, 114 and 115.
const win::DialogTemplate& Template109();
const win::DialogTemplate& Template111();
const win::DialogTemplate& Template114();
const win::DialogTemplate& Template115();
} // namespace drvx::ui
