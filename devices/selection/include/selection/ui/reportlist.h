#pragma once
// The sortable report list: rows of typed cells drawn by the list itself
// (cell colours, alignment, total rows with their labels and line), a header
// that shows the sort arrow, sorting by a click on a column.
#include "classlib/ui/wkit.h"
#include "selection/reportcell.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <vector>

namespace wrex {

class CSortHeaderCtrl : public QHeaderView {
public:
    explicit CSortHeaderCtrl(QWidget* parent = nullptr);
    // The previous sort column; -1 shows no arrow.
    int SetSortColumn(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    bool SortAscending() const { return m_bSortAscending; }
    void SetZoom(int zoom) { m_nZoom = zoom; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_nZoom = 1;
    bool m_bSortAscending = true;
    int m_nSortColumn = -1;
};

class CReportListCtrl : public QTreeWidget, public win::WinWndHooks {
public:
    explicit CReportListCtrl(QWidget* parent = nullptr);
    // Takes the place of a dialog's list control.
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);

    void SetColumnCount(int n) { m_nColumnCount = n; }
    int GetColumnCount() const { return m_nColumnCount; }
    // A column; right-aligned cells and header when `right`.
    int InsertColumn(int column, const QString& heading, int width, bool right = false);
    void SetColumnWidth(int column, int width);

    int AddRow(sel::ReportRow row);
    // Appends the rows at once.
    void AddRows(std::vector<sel::ReportRow> rows);
    int GetRowCount() const { return topLevelItemCount(); }
    const sel::ReportRow& Row(int index) const;
    void SetRow(int index, sel::ReportRow row);
    void DeleteRow(int index);
    void DeleteAllRows() { clear(); }
    // The text a cell shows (the label in the first column of a total row).
    QString CellText(int index, int column) const;

    void SetSelected(int index, bool selected = true);
    bool IsSelected(int index) const;
    std::vector<int> SelectedRows() const;
    // Multiple selection when true, else one row at most.
    void SetMultiSelect(bool multi);
    void EnsureVisible(int index);

    void SetSortable(bool sortable);
    bool IsSortable() const { return m_bSortable; }
    // Column and direction together, without sorting.
    void SetSortState(int column, bool descending);
    int SortColumn() const { return m_nSortColumn; }
    bool SortDescending() const { return m_bSortDescending; }
    // Sorts again by the current column and direction (when sortable).
    void Resort();
    // A click on a header column.
    void OnColumnClick(int column);
    CSortHeaderCtrl* Header() const { return m_header; }
    // Texts in German collation, case-sensitive.
    static int CompareTexts(std::string_view a, std::string_view b);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void Sort();
    CSortHeaderCtrl* m_header;
    int m_nSortColumn = 0;
    bool m_bSortDescending = false;
    int m_nColumnCount = 0;
    bool m_bSortable = true;
};

} // namespace wrex
