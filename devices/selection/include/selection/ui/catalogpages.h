#pragma once
// The catalogue pages: firmware variables (kind '0', page code 1) and
// userware variables (kind '6', page code 8), each as a multi-select page
// with a long add and as a single-select page; and the data point
// information dialog they open.
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"

#include <QPointer>

#include <climits>
#include <string>
#include <vector>

struct S_CATALOGENTRY;

namespace sel {

class CPage1DPInfo;

// What differs between the firmware and the userware pages, and between the
// device libraries that show them.
struct CatalogPageKind {
    char kind;
    int pageCode;
    const char* caption;
    const char* listLabel;
    // The single page's caption; null: the same as the multi page's.
    const char* singleCaption = nullptr;
    // The rows a page lists; null: PageRows of the kind.
    std::vector<int> (*rows)(const S_CATALOGENTRY* catalog, bool multi) = nullptr;
    // The multi page writes its page code (in its initialisation and on activation).
    bool multiWritesCode = true;
    // The lists' horizontal extent: twice the list's width, set once when the
    // page opens; else fitted to the widest entry after every change.
    bool extentTwiceWidth = false;
    // The EEPROM text counts on the whole catalogue name "k|..." (else on the shown name).
    bool eepromOnCatalogName = false;
    // The highest index of the multi page's range edits, and the single page's
    // number limit on top of the row's own range.
    int maxRange = 999;
    int maxNumber = INT_MAX;
    // Add all and the single page's number keep to each row's own index
    // range; else add all takes the page's whole range for every row and the
    // number runs from 0 to maxNumber whatever the row.
    bool rowRanges = true;
    // The graphical-program controls: other ids on the multi page, no range
    // text, EEPROM or alignment fields on the single page.
    bool graphicalIds = false;
};
extern const CatalogPageKind kFirmwarePages;
extern const CatalogPageKind kUserwarePages;

// The multi-select catalogue page (CPage1, CPage8).
class CCatalogPage : public wrex::CAutoProcessPropertyPage, public IInfoDialogClient {
public:
    enum : int {
        IDC_CHOSEN = 1005,
        IDC_AVAILABLE = 1006,
        IDC_ADD = 1007,
        IDC_ADD_ALL = 1008,
        IDC_REMOVE_ALL = 1009,
        IDC_REMOVE = 1010,
        IDC_INFO_CHOSEN = 1024,
        IDC_INFO_AVAILABLE = 1025,
        IDC_FROM = 1026,
        IDC_TO_SPIN = 1030,
        IDC_FROM_SPIN = 1031,
        IDC_SEARCH = 1044,
        IDC_PROGRESS = 1049,
        IDC_COUNTER = 1050,
        IDC_CANCEL_ADD = 1052,
        IDC_SEARCH_LABEL = 1058,
        IDC_DESCRIPTION = 1138,
        IDC_TO = 1169,
        IDC_SEARCH_TEXT = 1198,
    };
    // Ids of the graphical-program page for the roles above.
    enum : int {
        IDC_G_ADD = 1004,
        IDC_G_COUNTER = 1051,
        IDC_G_INFO_AVAILABLE = 1053,
        IDC_G_INFO_CHOSEN = 1054,
        IDC_G_AVAILABLE = 1056,
        IDC_G_CHOSEN = 1057,
        IDC_G_ADD_ALL = 1184,
        IDC_G_REMOVE_ALL = 1185,
        IDC_G_REMOVE = 1186,
    };
    explicit CCatalogPage(const CatalogPageKind& kind);
    ~CCatalogPage() override;

    // The control of a role (the ids above) on this page.
    int Id(int role) const;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(win::MSG* pMsg) override;

    void OnButtonAdd();
    void OnButtonAddAll();
    void OnButtonRemove();
    void OnButtonRemoveAll();
    void OnSelchangeAvailableList();
    void OnSelchangeChosenList();
    void OnButtonInfo(int listId);
    void OnButtonSearch();

    // Stops a running add after its current step.
    void CancelAdd() { m_bCancel = true; }
    bool IsAdding() const { return m_bAdding; }
    CPage1DPInfo* InfoDialog() const { return m_info; }

    void SheetInfoDialogOpened() override;
    void SheetInfoDialogClosed() override;
    void InfoDialogGone() override;

protected:
    void RunAdd(bool all);
    void OnRangeChanged(bool fromChanged);
    void UpdateInfoButtons();
    void LockControls(bool lock);
    void ShowDescription(win::WinListBox* list);
    int CurrentRow(win::WinListBox* list) const;
    void FitExtent(int role);

    const CatalogPageKind& m_kind;
    QString m_strSearch;
    bool m_bCancel = false;
    bool m_bInitialised = false;
    bool m_bAdding = false;
    bool m_bSheetInfoOpen = false;
    bool m_bRangeBusy = false;
    int m_nBis = 0;
    int m_nVon = 0;
    QPointer<CPage1DPInfo> m_info;
};

class CPage1 : public CCatalogPage {
public:
    CPage1() : CCatalogPage(kFirmwarePages) {}
};
class CPage8 : public CCatalogPage {
public:
    CPage8() : CCatalogPage(kUserwarePages) {}
};

// The single-select catalogue page (CPage1Single, CPage8Single).
class CCatalogPageSingle : public wrex::CAutoProcessPropertyPage, public IInfoDialogClient {
public:
    enum : int {
        IDC_AVAILABLE = 1006,
        IDC_INFO = 1025,
        IDC_SEARCH = 1047,
        IDC_NUMBER = 1135,
        IDC_NUMBER_SPIN = 1136,
        IDC_DESCRIPTION = 1138,
        IDC_NUMBER_LABEL = 1143,
        IDC_SEARCH_TEXT = 1198,
        IDC_RANGE = 1217,
        IDC_EEPROM_LABEL = 1233,
        IDC_EEPROM = 1234,
    };
    // The list label of the graphical-program page.
    enum : int { IDC_G_LIST_LABEL = 1144 };
    explicit CCatalogPageSingle(const CatalogPageKind& kind);
    ~CCatalogPageSingle() override;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnSelchangeAvailableList();
    void OnChangeNumber();
    void OnButtonInfo();
    void OnButtonSearch();
    void OnDblclkAvailableList();

    CPage1DPInfo* InfoDialog() const { return m_info; }
    void SheetInfoDialogOpened() override;
    void SheetInfoDialogClosed() override;
    void InfoDialogGone() override;

    // Written by the sheet before the page opens; "?" for none.
    std::string m_strPresetName = "?";
    int m_nIndex = 0;

protected:
    int CurrentRow() const;
    // The lowest and the highest number of a row on this page.
    int FirstNumber(const S_CATALOGENTRY& row) const;
    int LastNumber(const S_CATALOGENTRY& row) const;
    void RefreshEeprom();

    const CatalogPageKind& m_kind;
    QString m_strSearch;
    bool m_bNumberBusy = false;
    bool m_bSheetInfoOpen = false;
    QPointer<CPage1DPInfo> m_info;
};

class CPage1Single : public CCatalogPageSingle {
public:
    CPage1Single() : CCatalogPageSingle(kFirmwarePages) {}
};
class CPage8Single : public CCatalogPageSingle {
public:
    CPage8Single() : CCatalogPageSingle(kUserwarePages) {}
};

// The modeless window with every property of one catalogue row and a copy
// button per value. It belongs to itself (deleted when it closes) and tells
// its page and the sheet that it closed, while the page is there.
class CPage1DPInfo : public wrex::CAutoProcessDialog {
public:
    enum : int {
        IDC_UNIT = 1011,
        IDC_ADDRESS = 1012,
        IDC_ONLINE_TYPE = 1013,
        IDC_TARGET_TYPE = 1014,
        IDC_MODE = 1015,
        IDC_ACCESS = 1016,
        IDC_LENGTH = 1017,
        IDC_SIGMIN = 1018,
        IDC_SIGMAX = 1019,
        IDC_VARMIN = 1020,
        IDC_VARMAX = 1022,
        IDC_DEFAULT = 1023,
        IDC_PARAMTYPE = 1035,
        IDC_FORMAT = 1036,
        IDC_OK = 1059,
        IDC_COPY_NAME = 1197,
        IDC_FIRST_INDEX = 1213,
        IDC_LAST_INDEX = 1214,
    };
    CPage1DPInfo();
    ~CPage1DPInfo() override;

    // Shows the dialog for the page (beside its sheet) and tells the sheet.
    BOOL Create(QWidget* ownerPage);
    void SetParamTexts(const std::string& paramType, const std::string& format);
    // Fills every field from catalogue row `row`; -1 does nothing.
    void SetDataPoint(int row);
    // The page goes: nobody is told any more.
    void Detach() { m_owner = nullptr; }

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;

    static std::string GetDataTypeName(DWORD code);
    static std::string GetAddressModeName(DWORD code);
    static std::string GetAccessModeName(DWORD code);

    // The value fields by their copy buttons.
    QString FieldText(int valueId) const;
    const std::string& FullName() const { return m_fullName; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void CopyToClipboard(const QString& text);

    QPointer<QWidget> m_owner;
    int m_row = -1;
    std::string m_paramType, m_format, m_fullName;
};

} // namespace sel
