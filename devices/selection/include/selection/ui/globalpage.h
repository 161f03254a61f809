#pragma once
// The page of the global self-defined data points (markers) and the marker
// dialog: the data points of datpkt.set in a report list, each at a free
// place of the global data point area, chosen as addresses of kind '8'.
#include "selection/context.h"
#include "selection/globalarea.h"
#include "selection/ui/bases.h"
#include "selection/ui/reportlist.h"

#include <QIcon>
#include <QLineEdit>

#include <string>
#include <vector>

namespace wrex {

class CItemDataComboBox;
class CGlobalPointRows;
class CPageGlobalSingle;

class CMerkerDialog : public win::WinDialog {
public:
    enum : int {
        IDD = 247,
        IDC_NAME = 1061,
        IDC_TYPE = 1039,
        IDC_ARRAY = 1235,
        IDC_ARRAY_SPIN = 1236,
        IDC_LENGTH = 1239,
        IDC_LENGTH_LABEL = 1263,
        IDC_LENGTH_SPIN = 1266,
        IDC_OFFSET = 1062,
        IDC_BIT = 1220,
        IDC_NEXT_FREE = 1099,
    };
    explicit CMerkerDialog(CPageGlobalSingle* page, QWidget* parent = nullptr);

    int m_bNew = 1;
    int m_nBit = 0;
    QString m_strName;
    int m_nOffset = 0;
    int m_nArraySize = 1;
    QString m_strType = QStringLiteral("Byte");
    int m_nTextLength = 20;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnSelchangeType();
    void OnChangeArraySize();
    void OnChangeLength();
    void OnButtonNextFree();
    void UpdateControls();

private:
    void Place(int64_t firstWord);
    void ShowPlace();
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(GetDlgItem(id)); }

    CPageGlobalSingle* m_pPage;
    int m_bInitialising = 1;
    QString m_strInitialName, m_strInitialType;
    int m_nInitialBit = 0, m_nInitialOffset = 0, m_nInitialArraySize = 1, m_nInitialTextLength = 0;
    CItemDataComboBox* m_type = nullptr;
};

class CPageGlobalSingle : public CAutoProcessPropertyPage {
public:
    enum : int {
        IDD = 102,
        IDC_NEW = 1224,
        IDC_EDIT = 1228,
        IDC_DELETE = 1225,
        IDC_INFO = 1227,
        IDC_UNIT = 1262,
        IDC_SEARCH = 1047,
        IDC_SEARCH_TEXT = 1198,
        IDC_LIST = 1261,
        IDC_PATH = 1074,
        kPageCode = 10,
    };
    static const char* const kSettingsSection; // "Einstellungen globale Usertypen"

    explicit CPageGlobalSingle(bool multi);
    // The 16x16 icons of the buttons: 237 new, 244 edit, 236 delete, 245 info
    // (column hidden) and 246 info (column shown).
    static QIcon ButtonIcon(int id);

    // Set by the sheet before the page is shown.
    QString m_strPreset;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnButtonNew();
    void OnButtonEdit();
    void OnButtonDelete();
    void OnButtonInfo();
    void OnSelchangeOffsetUnit();
    void OnButtonSearch();
    void OnDoubleClick();

    // The area operations of the marker dialog.
    bool IsRangeFree(const QString& type, int64_t offset, int bit, int n, int length);
    bool MarkRange(const QString& type, int64_t offset, int bit, int n, int length);
    void ClearRange(const QString& type, int64_t offset, int bit, int n, int length);
    bool FindFreeRange(const QString& type, int n, int& offset, int& bit, int length, int64_t firstWord, bool message);
    bool NameExists(const QString& name) const;

    CReportListCtrl* List() const { return m_list; }
    const sel::GlobalArea& Area() const { return m_area; }
    const std::string& DataPointFile() const { return m_file; }
    const sel::GlobalPoint& PointOfRow(int index) const;
    const QString& OffsetUnit() const { return m_strOffsetUnit; }
    bool InfoFlag() const { return m_bInfo != 0; }
    // Rebuilds the map; the rows that leave the area are reported in one message.
    void RebuildOccupancy();

private:
    sel::ISelectionContext* Context() const;
    void ApplyInfoFlag();
    void StoreLastValues(const CMerkerDialog& dlg);
    int AppendAndSelect(const sel::GlobalPoint& p);

    int m_nLastArraySize = 1, m_nLastTextLength = 20, m_bInfo = 0;
    QString m_strOffsetUnit = QStringLiteral("1"), m_strPrevOffsetUnit = QStringLiteral("1");
    QString m_strLastType = QStringLiteral("Byte");
    CReportListCtrl* m_list = nullptr;
    // The list's rows: the data points in list order.
    CGlobalPointRows* m_rows = nullptr;
    bool m_bMulti;
    sel::AreaLayout m_layout;
    sel::GlobalArea m_area;
    std::string m_file;
    std::string m_settings;
    bool m_bInitialised = false;
    // A row was added, changed or deleted since the file was read.
    bool m_bChanged = false;
};

} // namespace wrex
