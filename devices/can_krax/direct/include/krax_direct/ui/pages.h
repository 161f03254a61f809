#pragma once
// The CPU-module selection pages of the user's own data points: raw memory
// entries (5), special telegrams (6) with the search in C sources, and the
// CAN-identifier page (7), with the dialogs of the search.
#include "selection/ui/bases.h"
#include "selection/ui/projectlist.h"

#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <utility>
#include <vector>

class CTFileDialog;
#include <QString>
#include <QStringList>

namespace sel {
class ISelectionContext;
}

namespace krax::direct {

class CSortListCtrl;

// Control ids of the pages and dialogs.
enum : int {
    IDC_CHOSEN = 1005,
    IDC_AVAILABLE = 1006,
    IDC_ADD = 1007,
    IDC_ADD_ALL = 1008,
    IDC_REMOVE_ALL = 1009,
    IDC_REMOVE = 1010,
    IDC_TYPE_LIST = 1039,
    IDC_LENGTH = 1040,
    IDC_ACCESS_LIST = 1041,
    IDC_OFFSET = 1043,
    IDC_SEARCH = 1047,
    IDC_OFFSET_SPIN = 1048,
    IDC_NAME = 1061,
    IDC_ADDRESS = 1062,
    IDC_SPIN_1064 = 1064,
    IDC_CREATE_5 = 1066,
    IDC_NUMBER_SPIN_6 = 1067,
    IDC_DELETE_5 = 1069,
    IDC_INDEX_SPIN = 1070,
    IDC_FILE_LABEL = 1074,
    IDC_NEW_6 = 1081,
    IDC_DELETE_6 = 1084,
    IDC_TEL_TYPE = 1086,
    IDC_SOURCES = 1099,
    IDC_FILE_LIST = 1101,
    IDC_OPEN = 1103,
    IDC_DELETE_FILES = 1109,
    IDC_CHOSEN_HEADER = 1110,
    IDC_PREFIX = 1111,
    IDC_RESULTS = 1114,
    IDC_NUMBER_SPIN = 1121,
    IDC_NUMBER = 1135,
    IDC_INDEX = 1137,
    IDC_COMMENT = 1142,
    IDC_LENGTH_SPIN = 1181,
    IDC_SEARCH_TEXT = 1198,
    IDC_WIDTH_11 = 1200,
    IDC_WIDTH_29 = 1201,
    IDC_CAN_ID = 1203,
    IDC_CAN_INDEX = 1204,
    IDC_CAN_INDEX_SPIN = 1205,
    IDC_CAN_INDEX_LABEL = 1206,
    IDC_CAN_LENGTH_LABEL = 1207,
    IDC_CAN_DECIMAL = 1209,
    IDC_WIDTH_GROUP = 1210,
};

// ---- raw memory entries (dialogs 193 and 202)

class CMemoryPageBase : public wrex::CAutoProcessPropertyPage {
public:
    BOOL OnInitDialog() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnCreate();
    void OnDelete();
    void OnSearch();
    void UpdateDeleteButton();
    // The entries of the available list, in list order.
    QStringList AvailableEntries() const;

    QString m_strType;
    int m_nLength = 0;
    int m_nOffset = 0;
    QString m_strComment;
    QString m_strSearch;

protected:
    CMemoryPageBase(bool multi, const win::DialogTemplate* tmpl);
    virtual void AddResults(sel::ISelectionContext& ctx) = 0;
    const bool m_bMulti;
    // The entries as read or last written: OK rewrites the section only when they changed.
    QStringList m_savedEntries;
};

class CPage5 : public CMemoryPageBase {
public:
    CPage5();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnAdd(bool all);
    void OnRemove(bool all);

protected:
    void AddResults(sel::ISelectionContext& ctx) override;
};

class CPage5Single : public CMemoryPageBase {
public:
    CPage5Single();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnDblclkAvailable();

    QString m_strPreset; // set by the sheet before it opens

protected:
    void AddResults(sel::ISelectionContext& ctx) override;
};

// ---- special telegrams (dialogs 204 and 208)

class CTelegramPageBase : public wrex::CAutoProcessPropertyPage {
public:
    BOOL OnInitDialog() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnButtonNew();
    void OnButtonDelete();
    void OnButtonSearch();
    void OnButtonSources();
    void UpdateIndexRange();
    void UpdateDeleteButton();
    QStringList AvailableEntries() const;

    QString m_strTypeWord;
    QString m_strName;
    UINT m_nType = 0;
    UINT m_nNumber = 0;
    QString m_strComment;
    QString m_strSearch;
    QString m_strAccess;

protected:
    CTelegramPageBase(bool multi, const win::DialogTemplate* tmpl);
    virtual void AddResults(sel::ISelectionContext& ctx) = 0;
    int IndexPos();
    void SetIndexPos(int index);
    const bool m_bMulti;
    // The entries as read or last written: OK rewrites the section only when they changed.
    QStringList m_savedEntries;
};

class CPage6 : public CTelegramPageBase {
public:
    CPage6();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnButtonAdd(bool all);
    void OnButtonRemove(bool all);

protected:
    void AddResults(sel::ISelectionContext& ctx) override;
};

class CPage6Single : public CTelegramPageBase {
public:
    CPage6Single();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnDblclkAvailable();

    QString m_strPreset = QStringLiteral("?");

protected:
    void AddResults(sel::ISelectionContext& ctx) override;
};

// ---- CAN identifier (dialog 230)

class CPage7Single : public wrex::CAutoProcessPropertyPage {
public:
    explicit CPage7Single(int multi = 0);
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnApply() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnChangeHexId();
    void OnChangeDecId();
    void UpdateIdRange();
    void OnSelchangeDataType();
    void ParsePreset();

    QString m_strPreset;
    int m_nWidth = 0;
    int m_nAccess = -1;
    int m_nDataType = -1;
    int m_nIndex = 0;
    int m_nLength = 0;

private:
    int m_bUpdatingFromDecimal = 0;
    int m_bUpdatingFromHex = 0;
    const int m_nMulti;
};

// ---- the search in C sources (dialogs 206 and 218)

class CDateiauswahlDialog : public wrex::CAutoProcessDialog {
public:
    explicit CDateiauswahlDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOpen();
    sel::CProjektCheckListBox* FileList() const { return m_pFiles; }
    // Runs the file dialog of Open and gives the chosen paths (false: cancelled).
    using FileChooser = std::function<bool(CTFileDialog& dialog, QStringList* paths)>;
    // Tests answer the file dialog; an empty chooser runs it modally.
    static void SetFileChooser(FileChooser chooser);

    QString m_strMapFile;
    QPointer<QWidget> m_pOwnerPage;
    QString m_strPrefix;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    sel::CProjektCheckListBox* m_pFiles = nullptr;
    QSize m_initialSize;
    std::vector<std::pair<QPointer<QWidget>, QRect>> m_placed; // the controls where the template puts them
};

class CSuchergebnisDialog : public wrex::CAutoProcessDialog {
public:
    explicit CSuchergebnisDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnSelchangeType();
    void Apply();
    void Show();
    void ShowAhead(int key);
    CSortListCtrl* Results() const { return m_pResults; }

    QPointer<QWidget> m_pOwnerPage;
    QStringList m_files;
    QString m_strPrefix;
    QString m_strTypeWord;
    QString m_strAccess;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetIndexRange(const QString& typeWord);
    void ShowRow(int row);
    void UpdateDeleteButton();
    CSortListCtrl* m_pResults = nullptr;
    bool m_bShowing = false;
};

} // namespace krax::direct
