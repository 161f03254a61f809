#pragma once
// The sortable report list: rows of typed cells drawn by the list itself
// (cell colours, alignment, total rows with their labels and line), a header
// that shows the sort arrow, sorting by a click on a column. The rows are a
// model: the list's own store of cell rows, or rows that make their cells
// when they are drawn or sorted.
#include "classlib/ui/wkit.h"
#include "selection/reportcell.h"

#include <QHeaderView>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrex {

class CSortHeaderCtrl : public QHeaderView {
public:
    explicit CSortHeaderCtrl(QWidget* parent = nullptr);
    // The previous sort column; -1 shows no arrow.
    int SetSortColumn(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    bool SortAscending() const { return m_bSortAscending; }
    // Above 1 the captions take a serif font of 9.5 points per zoom step.
    void SetZoom(int zoom);
    int Zoom() const { return m_nZoom; }
    // The width a section needs for its whole caption and the sort arrow.
    int CaptionWidth(const QString& caption) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_nZoom = 1;
    bool m_bSortAscending = true;
    int m_nSortColumn = -1;
};

// The rows a report list shows.
class CReportRows {
public:
    virtual ~CReportRows() = default;
    virtual int Count() const = 0;
    // A cell of a row; nullopt past the row's end.
    virtual std::optional<sel::ReportCell> Cell(int row, int column) const = 0;
    // The value the list sorts the row by.
    virtual sel::CellValue SortValue(int row, int column) const {
        const std::optional<sel::ReportCell> cell = Cell(row, column);
        return cell ? cell->value : sel::CellValue{};
    }
    // A text the row sorts by, kept by the rows (no copy); false: SortValue.
    virtual bool SortText(int /*row*/, int /*column*/, std::string_view& /*text*/) const { return false; }
    // The label of a total row, nullopt for any other row.
    virtual std::optional<std::string> TotalLabel(int row) const;
    // Row i becomes the row that stood at order[i].
    virtual void Reorder(const std::vector<int>& order) = 0;
    virtual void Erase(int row) = 0;
};

// Puts the items in `order` (item i becomes the one that stood at order[i])
// where they are, one cycle of the permutation after the other.
template <typename T>
void ReorderInPlace(std::vector<T>& items, std::vector<int> order) {
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == int(start)) continue;
        T held = std::move(items[start]);
        size_t at = start;
        for (;;) {
            const size_t from = size_t(order[at]);
            order[at] = int(at); // done
            if (from == start) break;
            items[at] = std::move(items[from]);
            at = from;
        }
        items[at] = std::move(held);
    }
}

// Rows of cells kept as they are given.
class CReportRowStore : public CReportRows {
public:
    int Count() const override { return int(m_rows.size()); }
    std::optional<sel::ReportCell> Cell(int row, int column) const override;
    std::optional<std::string> TotalLabel(int row) const override;
    void Reorder(const std::vector<int>& order) override { ReorderInPlace(m_rows, order); }
    void Erase(int row) override { m_rows.erase(m_rows.begin() + row); }

    std::vector<sel::ReportRow> m_rows;
};

class CReportListCtrl : public QTreeView, public win::WinWndHooks {
public:
    explicit CReportListCtrl(QWidget* parent = nullptr);
    ~CReportListCtrl() override;
    // Takes the place of a dialog's list control.
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);

    void SetColumnCount(int n) { m_nColumnCount = n; }
    int GetColumnCount() const { return m_nColumnCount; }
    // A column; right-aligned cells and header when `right`.
    int InsertColumn(int column, const QString& heading, int width, bool right = false);
    void SetColumnWidth(int column, int width);

    // The rows of the list's own store.
    int AddRow(sel::ReportRow row);
    // Appends the rows at once.
    void AddRows(std::vector<sel::ReportRow> rows);
    const sel::ReportRow& Row(int index) const;
    void SetRow(int index, sel::ReportRow row);

    // Shows other rows instead of the store (unsorted until the next sort).
    void SetRows(std::unique_ptr<CReportRows> rows);
    CReportRows& Rows() const { return *m_rows; }
    // Rows appended by `append` to the rows shown, `count` of them.
    void AppendRows(int count, const std::function<void()>& append);
    // The cells of every row may have changed.
    void RowsChanged();

    int GetRowCount() const { return m_rows->Count(); }
    void DeleteRow(int index);
    void DeleteAllRows();
    // The text a cell shows (the label in the first column of a total row).
    QString CellText(int index, int column) const;

    void SetSelected(int index, bool selected = true);
    bool IsSelected(int index) const;
    std::vector<int> SelectedRows() const;
    // The focus row, without changing the selection.
    void SetCurrentRow(int index);
    int CurrentRow() const;
    // Multiple selection when true, else one row at most.
    void SetMultiSelect(bool multi);
    void EnsureVisible(int index);
    // Where a row stands in the viewport.
    QRect RowRect(int index) const;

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
    // Appends a byte key of a text of printable ASCII characters whose byte
    // order is the order of CompareTexts; false (nothing appended) for any
    // other text.
    static bool AsciiSortKey(std::string_view text, std::string& key);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    class Model;
    void Sort();
    CReportRowStore& Store();
    CSortHeaderCtrl* m_header;
    Model* m_model;
    std::unique_ptr<CReportRows> m_rows;
    int m_nSortColumn = 0;
    bool m_bSortDescending = false;
    int m_nColumnCount = 0;
    bool m_bSortable = true;
};

} // namespace wrex
