#pragma once
// The terminal's data point selection sheet: the pages of single or multi
// selection, the start page of the caller's preset, the result list, and the
// coordination of the information dialog and of a page's long add.
#include "classlib/ui/tdialog.h"
#include "devcommon/datapointlist.h"
#include "selection/context.h"
#include "selection/datapoints.h"
#include "selection/ui/catalogpages.h"
#include "selection/ui/globalpage.h"
#include "selection/ui/hardwarepage.h"
#include "selection/ui/iopages.h"
#include "selection/ui/memorypage.h"
#include "selection/ui/rampages.h"

#include <memory>
#include <string>
#include <vector>

namespace sel {

class CwrexQZXProperty : public CConstantFontPropertySheet, public ISelectionContext {
public:
    // multi: 1 for the multi-select sheet. The third argument has no effect.
    CwrexQZXProperty(CDataPointList* list, int multi, int unused = 0, QWidget* parent = nullptr, int firstPage = 0);
    ~CwrexQZXProperty() override;

    // Chooses the pages and the start page, then runs the sheet.
    int DoModal();
    BOOL OnInitDialog() override;

    CDataPointList& ResultList() override { return *m_pList; }
    std::string PresetAddress() const override { return m_strPresetAddress; }
    int PresetIndex() const override { return m_nPresetIndex; }
    int PresetSecondNumber() const override { return m_nPresetSecondNumber; }
    std::string PresetTypeWord() const override { return m_strPresetTypeWord; }
    int PresetValue() const override { return m_nPresetValue; }
    std::string MapFile() const override { return m_strMapFile; }
    std::string ProjectFolder() const override { return m_strProjectFolder; }
    std::string DatpktSetPath() const override { return m_strDatpktSet; }
    std::string DeviceSettingsFile() const override { return m_strDeviceSettingsFile; }
    bool IsMulti() const override { return m_bMulti == 1; }
    bool IsInitialised() const override { return m_bInitialised != 0; }
    std::string CallerText() const override { return m_strCallerText; }
    void LockSheet(bool lock) override;
    void InfoDialogOpened() override;
    void InfoDialogClosed() override;
    void EndSheetOk() override;

    // The pages of the sheet in tab order (after DoModal chose them).
    const std::vector<Page>& Pages() const { return m_pages; }
    win::WinPropertyPage* PageOf(Page page);
    // Whether the outside dialog library was found when the sheet was made.
    static bool KovddlgFound() { return s_bKovddlg; }

    // Set by the caller before DoModal.
    int m_nPresetValue = 0;
    std::string m_strPresetAddress;
    int m_nCallerFlag = 1;
    std::string m_strMapFile; // as given: a Linux path is case-sensitive
    std::string m_strDeviceSettingsFile;
    std::string m_strProjectFolder;
    std::string m_strDatpktSet;
    int m_nPresetIndex = 0;
    int m_nPresetSecondNumber = 0;
    std::string m_strPresetTypeWord;
    int m_bMulti = 0;
    std::string m_strCallerText;
    int m_bInitialised = 0;

    CPage2 m_page2;
    CPage1 m_page1;
    CPage8 m_page8;
    CPageEinAus m_pageEinAus;
    CPage1Single m_page1Single;
    CPage2Single m_page2Single;
    CPage8Single m_page8Single;
    wrex::CPageGlobalSingle m_pageGlobalSingle;
    CEinAusSingle m_einAusSingle;
    CPageMemory m_pageMemory{1};
    // Made by DoModal; kept until the sheet goes.
    std::unique_ptr<CPageEinAusGrafik> m_pPageEinAusGrafik;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;
    void CancelAdds();

private:
    CDataPointList* m_pList;
    std::vector<Page> m_pages;
    bool m_bLocked = false;
    static bool s_bKovddlg;
};

} // namespace sel
