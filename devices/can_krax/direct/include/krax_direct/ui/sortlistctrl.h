#pragma once
// The CPU-module library's report list: rows of column texts that sort by a
// clicked column (texts, numbers or dates), per-row colours and icons, and
// cells drawn by the control itself with an ellipsis.
#include "classlib/ui/commctrls.h"
#include "krax_direct/sortlist.h"

#include <QCursor>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace krax::direct {

// The wait cursor (as an override cursor) while it lives; with a window, the
// mouse is captured for it.
class CSortWaitCursor {
public:
    explicit CSortWaitCursor(QWidget* capture = nullptr);
    ~CSortWaitCursor();
    CSortWaitCursor(const CSortWaitCursor&) = delete;
    CSortWaitCursor& operator=(const CSortWaitCursor&) = delete;

private:
    QPointer<QWidget> m_capture;
};

// A text as a date of the system locale (short and long date formats, each
// with or without the short time format, or a time format alone); DATE value.
std::optional<double> ParseLocaleDate(std::string_view text);

class CSortListCtrl : public win::WinListCtrl {
public:
    enum Align { Left = 0, Centre = 1, Right = 2 };

    explicit CSortListCtrl(QWidget* parent = nullptr);
    // Takes the place of a template list view.
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);

    void EnableSort() { m_nSortable = 1; }
    void DisableSort() { m_nSortable = 0; }
    BOOL IsSortable() const { return m_nSortable != 0; }

    int AddColumn(const QString& text, int align, int width);
    int AddColumn(int stringId, int align, int width);
    int GetColumnCount() const;
    BOOL SetColumnWidths(const std::vector<int>& weights);

    int AddRow(const QStringList& texts, int iconId = -1);
    int AddRow(const QStringList& texts, quint32 data, int iconId);
    int InsertRow(int index, const QStringList& texts, quint32 data, int iconId);
    int SetRowTexts(int index, const QStringList& texts);
    QStringList RowTexts(int index) const;

    void SetRowTextColour(int row, COLORREF colour) { m_textColours[row] = colour; }
    void SetRowBackColour(int row, COLORREF colour) { m_backColours[row] = colour; }
    void ClearRowColours(int row);

    BOOL DeleteRow(int index);
    void DeleteAllRows();
    void DeleteSelected();
    void DeleteAll();

    int GetFirstSelected() const;
    quint32 GetFirstSelectedData() const;
    int GetSelectedIndices(std::vector<unsigned>& out) const;
    int GetSelectedData(std::vector<quint32>& out) const;
    // The selected rows' item data as the object pointers it holds (the whole
    // pointer width, as SetItemData stores it).
    int GetSelectedObjects(std::vector<void*>& out) const;
    int FindRowByData(quint32 data) const;
    // The data map walked in no particular order: -1 when no row was ever added.
    int GetFirstDataPosition() const { return m_dataMap.isEmpty() ? -1 : 0; }
    quint32 GetNextData(int& position) const;
    void SelectRow(int index);
    void DeselectAll();
    int FindAndSelect(const QString& text);
    int FindNext(const QString& text);
    void SwapRows(int a, int b, int columns);
    void SortByColumn(int column, bool ascending);

    // The image index of a row (-1: none) and the icon of an id.
    int RowImage(int row) const;
    // The text of a cell as it is drawn in its column.
    QString ShownCellText(int row, int column) const;

    // A header click (also the reflected notification): sorts ascending while sortable and not empty.
    void OnColumnClick(int column);
    // Draws one row.
    virtual void DrawItem(QPainter& painter, int row, const QRect& rect, bool selected, bool focused);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QRect CellRect(int row, int column, const QRect& rowRect) const;
    int ImageForIcon(int iconId);

    std::vector<QIcon> m_smallImages;
    std::vector<QIcon> m_largeImages;
    bool m_imagesCreated = false;
    QHash<int, int> m_iconMap;
    QHash<int, COLORREF> m_textColours;
    QHash<int, COLORREF> m_backColours;
    int m_nSortable = 1;
    int m_columns = 0;
    QHash<quint32, int> m_dataMap;
};

} // namespace krax::direct
