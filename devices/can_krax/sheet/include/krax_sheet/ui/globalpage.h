#pragma once
// The CPU-module page of the global self-defined data points (dialog 236):
// the definition fields beside a sorted list of the stored entries.
#include "krax_sheet/globals.h"
#include "selection/ui/bases.h"

#include <QString>

namespace wrex {
class CItemDataComboBox;
}

namespace krax::sheet {

class CPageGlobalSingle : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDD = 236,
        IDC_LIST = 1006,
        IDC_TYPE = 1039,
        IDC_SEARCH = 1047,
        IDC_NAME = 1061,
        IDC_OFFSET = 1062,
        IDC_FILE_LABEL = 1074,
        IDC_SEGMENT = 1086,
        IDC_WORD = 1135,
        IDC_SEARCH_TEXT = 1198,
        IDC_BIT = 1220,
        IDC_NEW = 1224,
        IDC_DELETE = 1225,
        IDC_APPLY = 1226,
        IDC_ARRAY = 1235,
        IDC_ARRAY_SPIN = 1236,
    };
    static constexpr int kPageCode = 10;

    explicit CPageGlobalSingle(bool multi);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnSelchangeList();
    void OnButtonNew();
    void OnButtonApply();
    void OnButtonDelete();
    void OnSelchangeType();
    void OnChangeArraySize();
    void OnButtonSearch();

    // The data point file the page reads and writes.
    const std::string& DataPointFile() const { return m_file; }
    bool IsDefining() const { return m_bNew; }

    // Written by the sheet before the page opens.
    QString m_strPreset;

private:
    void ShowAddress();
    void UpdateControls();
    void FindFreeRange();
    void RebuildOccupancy();
    GlobalEntry Shown() const;
    void Show(const GlobalEntry& e);
    std::vector<int> SelectedRows() const;

    bool m_bMulti;
    bool m_bInitialising = false;
    bool m_bNew = false;
    // An entry added or deleted since the page was made: OK rewrites the section.
    bool m_bChanged = false;
    QString m_strName;
    QString m_strType = "Byte";
    int m_nSegment = kGlobalSegmentBase;
    int m_nWord = 0;
    int m_nBit = 0;
    int m_nArraySize = 1;
    QString m_strSearch;
    std::string m_file;
    GlobalPoints m_area;
};

} // namespace krax::sheet
