#pragma once
// The RAM-variable pages: C variables of the device program from its linker
// map, as addresses "1|name|type word|offset", with the length as value.
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"

#include <string>

namespace sel {

// What both RAM pages have: the type list, the length and offset edits, the
// address text of the current symbol, the settings section and the map.
class CRamPageBase : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDC_CHOSEN = 1005,
        IDC_SYMBOLS = 1006,
        IDC_ADD = 1007,
        IDC_ADD_ALL = 1008,
        IDC_REMOVE_ALL = 1009,
        IDC_REMOVE = 1010,
        IDC_ADDRESS = 1037,
        IDC_CHOSEN_ADDRESS = 1038,
        IDC_TYPE = 1039,
        IDC_LENGTH = 1040,
        IDC_OFFSET = 1043,
        IDC_SEARCH = 1044,
        IDC_OFFSET_SPIN = 1048,
        IDC_TITLE = 1108,
        IDC_LENGTH_SPIN = 1181,
        IDC_SEARCH_TEXT = 1198,
    };
    CRamPageBase(const win::DialogTemplate* tmpl, const char* section);
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    void OnSelchangeAvailableList();

    UINT m_nLength = 0;
    QString m_strTypeWord; // as shown (localised)
    UINT m_nOffset = 0;
    QString m_strSearch;

protected:
    // Title, ranges and the section's settings.
    void InitCommon();
    // The symbols of the map into 1006 and the type words into 1039; both
    // stay empty (false) when there is no map or it cannot be read.
    bool FillLists();
    void ReadSettings();
    void WriteSettings();
    void SetCode();
    // Fits the list's extent to its entries, unless the library sets it once.
    void FitExtent(int id);
    std::string MapFile() const;

    const char* m_section;

private:
    bool FillSymbols();
    void FillTypeList();
};

class CPage2 : public CRamPageBase {
public:
    CPage2();
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnButtonAdd();
    void OnButtonAddAll();
    void OnButtonRemove();
    void OnButtonRemoveAll();
    void OnButtonSearch();
    void OnSelchangeChosenList();
    // An entry of the chosen list with this item data and exactly this text.
    BOOL FindListItem(quintptr data, int listId, const QString& text) const;

private:
    void Add(const std::vector<int>& entries);
};

class CPage2Single : public CRamPageBase {
public:
    CPage2Single();
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnButtonSearch();
    void OnDblclkAvailableList();

    // Written by the sheet: the symbol name of the preset, "?" for none.
    std::string m_strPresetName = "?";
};

} // namespace sel
