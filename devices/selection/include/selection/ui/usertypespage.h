#pragma once
// The page of the self-defined data points: named data points in the free
// areas 50..126, kept in section "Selbstdefinierte Datenpunkte" of the data
// point file and chosen as addresses "7|name|type|area|number|bit". The
// page keeps the areas' occupancy to refuse overlaps and propose free places.
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"
#include "selection/usertypes.h"

#include <string>

namespace wrex {
class CItemDataComboBox;
}

namespace sel {

class CPageUserTypenSingle : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDD = 232,
        IDC_LIST = 1006,
        IDC_TYPE = 1039,
        IDC_NAME = 1061,
        IDC_PHYSICAL = 1062,
        IDC_AREA_SPIN = 1064,
        IDC_NUMBER_SPIN = 1067,
        IDC_FILE = 1074,
        IDC_AREA = 1086,
        IDC_NUMBER = 1135,
        IDC_SEARCH_TEXT = 1198,
        IDC_BIT = 1220,
        IDC_BIT_SPIN = 1221,
        IDC_GROUP = 1223,
        IDC_NEW = 1224,
        IDC_DELETE = 1225,
        IDC_SAVE = 1226,
        IDC_SEARCH = 1047,
        kPageCode = 9,
    };

    explicit CPageUserTypenSingle(bool multiple);

    // Set by the sheet: the current address without its "7|".
    QString m_strPreset;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnButtonNew();
    void OnButtonSave();
    void OnButtonDelete();
    void OnButtonSearch();
    void OnSelchangeList();
    void OnSelchangeType();
    void UpdateControls();
    // Proposes the first free place for a type; nothing changes when none.
    void FindFreeAddress(const QString& type);

    const UserTypeTable& Table() const { return m_table; }
    const std::string& DataPointFile() const { return m_file; }
    bool IsNewMode() const { return m_bNew != 0; }

private:
    win::WinListBox* List() const;
    void LoadDataPoints();
    void RebuildOccupancy();
    void FitExtent();
    // The entry whose name (the text before its first bar) is `name`; -1 when none.
    int FindEntry(const QString& name) const;
    bool IsAddressFree(const UserTypeEntry& e);
    UserTypeEntry Entry() const;

    QString m_strName, m_strType, m_strSearch;
    int m_nArea = UserTypeTable::kLastArea, m_nNumber = 0, m_nBit = 0;
    bool m_bMultiple;
    int m_bInitialising = 0;
    int m_bNew = 1;
    bool m_bInitialised = false;
    bool m_bChanged = false;
    std::string m_file;
    UserTypeTable m_table;
    wrex::CItemDataComboBox* m_type = nullptr;
};

} // namespace sel
