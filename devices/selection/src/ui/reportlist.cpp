/*
 * Shows a report as a flat list with a sort mark in its header, built on Qt's tree view. The cells
 * live behind CReportRows, at first an in-memory CReportRowStore; the inner Model is a thin
 * adapter that takes its row count and cell text from the list and announces changes to the view.
 * Insertions and removals run between the model's begin and end calls, so selection and scroll
 * range follow the rows. Sorting works out a permutation from prepared keys and has Model::Reorder
 * apply it. drawRow paints the cells itself, straight from the row data.
 */
#include "selection/ui/reportlist.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace wrex {

namespace {

QColor Sys(int index) { return win::ToQColor(win::GetSysColor(index)); }

// Names the cells that drawRow paints in their own colours even on a highlighted row: those with
// one of these formats, compared without regard to case, and those holding a total marker.
bool KeepsOwnColours(const sel::ReportCell& c) {
    const QString f = QString::fromStdString(c.format).toUpper();
    return f == "JAHR" || f == "MONAT" || f == "MONAT_SHORT" || sel::IsTotalMarker(c.value);
}

} // namespace

// ---- CSortHeaderCtrl

CSortHeaderCtrl::CSortHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

// Changes just the mark and returns the column that had it before; the rows are not touched. A
// column of -1 matches no section, so no arrow is drawn.
int CSortHeaderCtrl::SetSortColumn(int column, bool ascending) {
    const int previous = m_nSortColumn;
    m_nSortColumn = column;
    m_bSortAscending = ascending;
    viewport()->update();
    return previous;
}

// A zoom of 1 or less leaves the current font as it is; a zoom of 2 sets 19 points (9.5 * 2).
void CSortHeaderCtrl::SetZoom(int zoom) {
    m_nZoom = zoom;
    if (zoom <= 1) return;
    QFont font(QStringLiteral("Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(9.5 * zoom);
    setFont(font);
}

// Leaves room for what paintSection takes away from a sorted caption: d on either side and 2 * d
// for the arrow. With a space 4 pixels wide, d is 8 and a caption of 50 pixels needs 50 + 32 + 1 =
// 83. The room is reserved for unsorted columns too, so a caption is not cut when its column
// becomes the sorted one.
int CSortHeaderCtrl::CaptionWidth(const QString& caption) const {
    const int d = 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
    return fontMetrics().horizontalAdvance(caption) + 4 * d + 1;
}

void CSortHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    painter->fillRect(rect, Sys(win::COLOR_BTNFACE));
    painter->setPen(Sys(win::COLOR_3DSHADOW));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    const int d = 2 * painter->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    QRect text = rect.adjusted(d, 0, -d, 0);
    const bool sorted = logicalIndex == m_nSortColumn;
    if (sorted) text.setRight(text.right() - 2 * d);
    const QVariant align =
        model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole) : QVariant();
    // The model's alignment also carries a vertical part; the mask keeps the horizontal one, and
    // the text is centred vertically in either case. Without an alignment from the model the
    // caption goes left.
    const int flags = (align.isValid() ? align.toInt() & Qt::AlignHorizontal_Mask : Qt::AlignLeft) | Qt::AlignVCenter;
    const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    painter->setPen(Sys(win::COLOR_BTNTEXT));
    if (text.width() > 0)
        painter->drawText(text, flags, painter->fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
    if (sorted) {
        // A small triangle near the right edge: up ascending, down descending.
        const int x = rect.right() - 2 * d, cy = rect.center().y(), h = std::max(3, d / 2);
        QPainterPath arrow;
        // y grows downwards, so the ascending arrow has its base at cy + h / 2 and its tip above
        // it at cy - h / 2.
        if (m_bSortAscending) {
            arrow.moveTo(x, cy + h / 2);
            arrow.lineTo(x + d, cy + h / 2);
            arrow.lineTo(x + d / 2, cy - h / 2);
        } else {
            arrow.moveTo(x, cy - h / 2);
            arrow.lineTo(x + d, cy - h / 2);
            arrow.lineTo(x + d / 2, cy + h / 2);
        }
        arrow.closeSubpath();
        painter->setPen(Sys(win::COLOR_3DSHADOW));
        painter->setBrush(Sys(win::COLOR_3DHIGHLIGHT));
        painter->drawPath(arrow);
    }
    painter->restore();
}

// ---- CReportRows

std::optional<std::string> CReportRows::TotalLabel(int row) const {
    // Judges the row by its first cell alone, passed on as a row of one cell. CReportRowStore has
    // the whole row at hand and passes that instead.
    const std::optional<sel::ReportCell> first = Cell(row, 0);
    if (!first) return std::nullopt;
    return sel::TotalRowLabel(sel::ReportRow{*first});
}

// The row must lie within Count(), as it is not checked here. A column outside the row gives no
// cell, which drawRow takes as the end of a short row.
std::optional<sel::ReportCell> CReportRowStore::Cell(int row, int column) const {
    const sel::ReportRow& r = m_rows[size_t(row)];
    if (column < 0 || size_t(column) >= r.size()) return std::nullopt;
    return r[size_t(column)];
}

std::optional<std::string> CReportRowStore::TotalLabel(int row) const {
    return sel::TotalRowLabel(m_rows[size_t(row)]);
}

// ---- CReportListCtrl

class CReportListCtrl::Model : public QAbstractTableModel {
public:
    explicit Model(CReportListCtrl* list) : QAbstractTableModel(list), m_list(list) {}

    // A valid parent has no children, which keeps the tree view a flat list.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_list->m_rows->Count();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_columns.size());
    }
    // Serves text alone; colours and cell alignment do not pass through the model, since drawRow
    // reads them from the cells.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return m_list->CellText(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= m_columns.size()) return {};
        if (role == Qt::DisplayRole) return m_columns[size_t(section)].caption;
        if (role == Qt::TextAlignmentRole)
            return int((m_columns[size_t(section)].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        return {};
    }

    // Overwrites an existing column or grows the table up to the given one, leaving blank columns
    // in between. With 2 columns present, setting column 4 inserts columns 2 to 4.
    void SetColumn(int column, const QString& caption, bool right) {
        if (size_t(column) >= m_columns.size()) {
            beginInsertColumns({}, int(m_columns.size()), column);
            m_columns.resize(size_t(column) + 1);
            endInsertColumns();
        }
        m_columns[size_t(column)] = {caption, right};
        emit headerDataChanged(Qt::Horizontal, column, column);
    }

    // The rows put in `order`; selection and focus stay with their rows.
    void Reorder(const std::vector<int>& order) {
        // `order` must name every row exactly once. The signal has to go out before the persistent
        // indexes are read below, because the selection model and the view save their state as
        // such indexes in response to it.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<int> where(order.size());
        // order[i] is the old row that moves to place i, and `where` is its inverse: {2, 0, 1}
        // gives {1, 2, 0}, so an index on old row 2 now points to row 0.
        for (size_t i = 0; i < order.size(); ++i) where[size_t(order[i])] = int(i);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) to.append(index(where[size_t(i.row())], i.column()));
        changePersistentIndexList(from, to);
        m_list->m_rows->Reorder(order);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    void Changed() {
        const int rows = rowCount(), columns = columnCount();
        // With no rows or no columns there are no valid corner indexes to report.
        if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
    }

    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    struct Column {
        QString caption;
        bool right = false;
    };
    CReportListCtrl* m_list;
    std::vector<Column> m_columns;
};

CReportListCtrl::CReportListCtrl(QWidget* parent)
    : QTreeView(parent),
      m_header(new CSortHeaderCtrl(this)),
      m_model(new Model(this)),
      m_rows(std::make_unique<CReportRowStore>()) {
    setHeader(m_header);
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false); // this also made the header unclickable
    m_header->setSectionsClickable(true);
    // Puts the starting sort state into the header; no rows exist yet that would need sorting.
    m_header->SetSortColumn(m_nSortColumn, !m_bSortDescending);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_header->setStretchLastSection(false);
    QObject::connect(m_header, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
}

CReportListCtrl::~CReportListCtrl() {
    // The view lets go of the model before the rows go.
    setModel(nullptr);
}

BOOL CReportListCtrl::SubclassDlgItem(UINT nID, QWidget* pParent) {
    return win::SubclassDlgItem(this, int(nID), pParent);
}

int CReportListCtrl::InsertColumn(int column, const QString& heading, int width, bool right) {
    // The model must know the column first, as this is what creates the header section that is
    // resized next. A width of 0 or less gives the section no width, which hides the column.
    m_model->SetColumn(column, heading, right);
    // A column shown is at least as wide as its heading.
    m_header->resizeSection(column, width > 0 ? std::max(width, m_header->CaptionWidth(heading)) : 0);
    // Holds the highest column set plus one and bounds the cell loop in drawRow.
    m_nColumnCount = std::max(m_nColumnCount, column + 1);
    return column;
}

void CReportListCtrl::SetColumnWidth(int column, int width) {
    const QString heading = m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    m_header->resizeSection(column, width > 0 ? std::max(width, m_header->CaptionWidth(heading)) : 0);
    viewport()->update();
}

// Gives the in-memory store that the row-editing methods need. If rows of another kind are
// installed, they are dropped and an empty store takes their place. The reference holds until
// SetRows replaces the rows.
CReportRowStore& CReportListCtrl::Store() {
    if (auto* store = dynamic_cast<CReportRowStore*>(m_rows.get())) return *store;
    auto store = std::make_unique<CReportRowStore>();
    CReportRowStore& out = *store;
    SetRows(std::move(store));
    return out;
}

// Appends at the end whatever the sort state; Resort brings the new row into its place.
int CReportListCtrl::AddRow(sel::ReportRow row) {
    CReportRowStore& store = Store();
    const int index = store.Count();
    m_model->beginInsertRows({}, index, index);
    store.m_rows.push_back(std::move(row));
    m_model->endInsertRows();
    return index;
}

void CReportListCtrl::AddRows(std::vector<sel::ReportRow> rows) {
    if (rows.empty()) return;
    // Fetched before AppendRows opens the insertion, because Store may reset the model, and a
    // reset must not fall inside an insertion.
    CReportRowStore& store = Store();
    AppendRows(int(rows.size()), [&] {
        for (sel::ReportRow& row : rows) store.m_rows.push_back(std::move(row));
    });
}

// A bad index, or rows of another kind than the store, yields a shared empty row instead of an
// error. A reference to a real row can dangle once rows are added or removed.
const sel::ReportRow& CReportListCtrl::Row(int index) const {
    static const sel::ReportRow kNone;
    const auto* store = dynamic_cast<const CReportRowStore*>(m_rows.get());
    if (!store || index < 0 || index >= store->Count()) return kNone;
    return store->m_rows[size_t(index)];
}

void CReportListCtrl::SetRow(int index, sel::ReportRow row) {
    CReportRowStore& store = Store();
    if (index < 0 || index >= store.Count()) return;
    store.m_rows[size_t(index)] = std::move(row);
    // The row count is the same, so a data change is enough. The row keeps its place even if its
    // new value would sort elsewhere.
    RowsChanged();
}

// `rows` must not be null, since the model asks it for its count. The reset makes the view forget
// selection and current row, which would otherwise refer to the old rows.
void CReportListCtrl::SetRows(std::unique_ptr<CReportRows> rows) {
    m_model->beginResetModel();
    m_rows = std::move(rows);
    m_model->endResetModel();
}

// `append` must add exactly `count` rows at the end of m_rows, because the view is told the range
// beforehand: with 10 rows present and a count of 3, rows 10 to 12.
void CReportListCtrl::AppendRows(int count, const std::function<void()>& append) {
    if (count <= 0) return;
    const int first = m_rows->Count();
    m_model->beginInsertRows({}, first, first + count - 1);
    append();
    m_model->endInsertRows();
}

void CReportListCtrl::RowsChanged() {
    m_model->Changed();
    viewport()->update();
}

void CReportListCtrl::DeleteRow(int index) {
    if (index < 0 || index >= m_rows->Count()) return;
    m_model->beginRemoveRows({}, index, index);
    m_rows->Erase(index);
    m_model->endRemoveRows();
}

void CReportListCtrl::DeleteAllRows() {
    const int n = m_rows->Count();
    if (n == 0) return;
    m_model->beginRemoveRows({}, 0, n - 1);
    // Erases from the back so that the indexes still to be erased do not shift. The view hears of
    // one removal covering all rows.
    for (int i = n - 1; i >= 0; --i) m_rows->Erase(i);
    m_model->endRemoveRows();
}

QString CReportListCtrl::CellText(int index, int column) const {
    if (index < 0 || index >= m_rows->Count() || column < 0) return {};
    // In the first column of a total row the label stands in for the cell's own formatted value.
    if (column == 0)
        if (auto label = m_rows->TotalLabel(index)) return QString::fromStdString(*label);
    const std::optional<sel::ReportCell> cell = m_rows->Cell(index, column);
    if (!cell) return {};
    return QString::fromStdString(sel::FormatCell(cell->value, cell->format));
}

void CReportListCtrl::SetSelected(int index, bool selected) {
    if (index < 0 || index >= m_rows->Count()) return;
    // The Rows flag widens the index in column 0 to the whole row; the selection of other rows
    // stays as it is.
    selectionModel()->select(
        m_model->index(index, 0),
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

bool CReportListCtrl::IsSelected(int index) const {
    return index >= 0 && index < m_rows->Count() && selectionModel()->isSelected(m_model->index(index, 0));
}

std::vector<int> CReportListCtrl::SelectedRows() const {
    std::vector<int> out;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) out.push_back(row);
    // The selection's ranges come in no fixed order and may touch a row more than once, so ranges
    // 5-6 and 1-2 come out as 1, 2, 5, 6, without repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void CReportListCtrl::SetCurrentRow(int index) {
    if (index < 0 || index >= m_rows->Count()) return;
    // NoUpdate moves the focus without touching the selection; setCurrentIndex of the view itself
    // would also select the row.
    selectionModel()->setCurrentIndex(m_model->index(index, 0), QItemSelectionModel::NoUpdate);
}

int CReportListCtrl::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CReportListCtrl::SetMultiSelect(bool multi) {
    setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void CReportListCtrl::EnsureVisible(int index) {
    if (index >= 0 && index < m_rows->Count()) scrollTo(m_model->index(index, 0));
}

// Spans the row from its first to its last column; a bad index or a list without columns gives an
// empty rectangle.
QRect CReportListCtrl::RowRect(int index) const {
    if (index < 0 || index >= m_rows->Count() || m_model->columnCount() == 0) return {};
    return visualRect(m_model->index(index, 0)).united(visualRect(m_model->index(index, m_model->columnCount() - 1)));
}

// Switching sorting off removes the mark but keeps column and direction, so switching it on again
// shows them as before. The rows are not reordered here.
void CReportListCtrl::SetSortable(bool sortable) {
    m_bSortable = sortable;
    m_header->SetSortColumn(sortable ? m_nSortColumn : -1, !m_bSortDescending);
}

// Records the state for the next Sort without sorting. While sorting is off the header is left
// alone, and SetSortable shows the new state later.
void CReportListCtrl::SetSortState(int column, bool descending) {
    m_nSortColumn = column;
    m_bSortDescending = descending;
    if (m_bSortable) m_header->SetSortColumn(column, !descending);
}

namespace {

// Shared by CompareTexts, the collator keys in Sort and the ASCII weights, so that all of them
// follow the same German order.
const QCollator& GermanCollator() {
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::German, QLocale::Germany)};
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    return collator;
}

// A string_view need not end in a zero byte, so its size is passed along.
QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The collation weights of the printable ASCII characters, taken from the
// collator: a rank ignoring case, and the rank of the case among the
// characters of equal first rank. Each of these characters is one collation
// element, so a text's order is that of its first ranks, then of its case ranks.
struct AsciiWeights {
    std::array<uint8_t, 128> base{}; // 0: not printable
    std::array<uint8_t, 128> caseRank{};
};

// Sorts the 95 printable characters with the collator, then walks them and opens a new group
// wherever a character differs from the group's first one even when case is ignored. Letters a and
// A share a base rank and differ in case rank, while b opens the next group. Base ranks start at
// 1, which leaves 0 free for unprintable characters and for the separator in AsciiSortKey; with 95
// characters they fit into a byte.
const AsciiWeights& Weights() {
    static const AsciiWeights weights = [] {
        AsciiWeights w;
        QCollator folded{QLocale(QLocale::German, QLocale::Germany)};
        folded.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<char> chars;
        for (char c = 0x20; c < 0x7F; ++c) chars.push_back(c);
        auto text = [](char c) { return QString(QLatin1Char(c)); };
        std::stable_sort(chars.begin(), chars.end(),
                         [&](char a, char b) { return GermanCollator().compare(text(a), text(b)) < 0; });
        uint8_t base = 0, caseRank = 0;
        size_t groupStart = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            if (i == 0 || folded.compare(text(chars[groupStart]), text(chars[i])) != 0) {
                ++base;
                caseRank = 1;
                groupStart = i;
            } else if (GermanCollator().compare(text(chars[i - 1]), text(chars[i])) != 0) {
                // The case rank rises where the collator tells neighbours apart; characters it
                // holds equal share one rank.
                ++caseRank;
            }
            const unsigned char c = static_cast<unsigned char>(chars[i]);
            w.base[c] = base;
            w.caseRank[c] = caseRank;
        }
        return w;
    }();
    return weights;
}

} // namespace

int CReportListCtrl::CompareTexts(std::string_view a, std::string_view b) {
    return GermanCollator().compare(FromUtf8(a), FromUtf8(b));
}

// Appends a key whose plain byte order equals the collator's order: the base ranks, a zero, then
// the case ranks. The text "ab" takes 2 + 1 + 2 = 5 bytes. The zero lies below every base rank, so
// "ab" sorts before "abc", and case counts only when all base ranks agree. Returns false for a
// character outside printable ASCII.
bool CReportListCtrl::AsciiSortKey(std::string_view text, std::string& key) {
    const AsciiWeights& w = Weights();
    const size_t start = key.size();
    key.reserve(start + 2 * text.size() + 1);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 128 || w.base[c] == 0) {
            // Removes the half-written key, so that keys already in the buffer stay intact.
            key.resize(start);
            return false;
        }
        key.push_back(char(w.base[c]));
    }
    key.push_back('\0');
    for (char ch : text) key.push_back(char(w.caseRank[static_cast<unsigned char>(ch)]));
    return true;
}

// Prepares one entry per row first, so that comparisons during the sort need not fetch or convert
// cell values again. It does not look at m_bSortable; Resort and OnColumnClick do that.
void CReportListCtrl::Sort() {
    const int n = m_rows->Count();
    const int column = m_nSortColumn;
    const bool descending = m_bSortDescending;
    // What each row sorts by: the rank of its value, a number, a key of a text.
    struct Entry {
        double number = 0;
        // With byte keys, the offset and length within `bytes`; with collator keys, keyAt is the
        // index into `collated` and keySize goes unused.
        uint32_t keyAt = 0, keySize = 0;
        // 3 marks a text and 2 a number; entries of equal rank outside these two count as equal.
        int8_t rank = 1;
        bool total = false;
    };
    std::vector<Entry> entries(static_cast<size_t>(n));
    // One key per text: a byte key when every text of the column is plain
    // ASCII, else the collator's key.
    std::string bytes;
    std::vector<QCollatorSortKey> collated;
    // The first pass tries byte keys and stops at the first text that has none. The second then
    // rebuilds the entries of all rows with collator keys, because the two kinds of key cannot be
    // compared with each other.
    for (bool ascii : {true, false}) {
        bool allAscii = true;
        for (int i = 0; i < n && allAscii; ++i) {
            Entry& e = entries[size_t(i)];
            e.total = m_rows->TotalLabel(i).has_value();
            std::string_view text;
            // Declared outside the branch because `text` may point into it until the key is built.
            sel::CellValue value;
            if (m_rows->SortText(i, column, text)) {
                e.rank = 3;
            } else {
                value = m_rows->SortValue(i, column);
                e.rank = int8_t(sel::ValueRank(value));
                e.number = e.rank == 2 ? sel::ValueNumber(value) : 0;
                text = value.text;
            }
            if (e.rank != 3) continue;
            if (ascii) {
                e.keyAt = uint32_t(bytes.size());
                allAscii = AsciiSortKey(text, bytes);
                e.keySize = uint32_t(bytes.size() - e.keyAt);
            } else {
                e.keyAt = uint32_t(collated.size());
                collated.push_back(GermanCollator().sortKey(FromUtf8(text)));
            }
        }
        if (allAscii) break;
        bytes.clear();
    }
    // Rank decides first, so all numbers stand before all texts when ascending; number or key
    // matters only within one rank.
    auto compare = [&](const Entry& x, const Entry& y) {
        if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
        if (x.rank == 2) return x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
        if (x.rank != 3) return 0;
        // `collated` is filled only in the second pass, which runs only if some text had no byte
        // key. When it holds anything, every text has its key there.
        if (!collated.empty()) return collated[x.keyAt].compare(collated[y.keyAt]);
        return std::string_view(bytes)
            .substr(x.keyAt, x.keySize)
            .compare(std::string_view(bytes).substr(y.keyAt, y.keySize));
    };
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Sorts row numbers, not rows. Descending tests r > 0 instead of reversing the result, so
    // equal rows keep their former order in both directions: 5, 7, 7 becomes 7, 7, 5 with the two
    // sevens in the order they had.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Entry& x = entries[size_t(a)];
        const Entry& y = entries[size_t(b)];
        // Total rows stay last in both directions.
        if (x.total || y.total) return !x.total && y.total;
        const int r = compare(x, y);
        return descending ? r > 0 : r < 0;
    });
    m_model->Reorder(order);
    m_header->SetSortColumn(column, !descending);
}

void CReportListCtrl::Resort() {
    if (m_bSortable) Sort();
}

void CReportListCtrl::OnColumnClick(int column) {
    if (!m_bSortable) return;
    // A click on the sorted column turns the direction round; a click on another column starts
    // there ascending.
    if (column == m_nSortColumn) {
        m_bSortDescending = !m_bSortDescending;
    } else {
        m_nSortColumn = column;
        m_bSortDescending = false;
    }
    Sort();
}

// Takes over the whole painting of a row, so anything to be seen in it must be drawn here.
void CReportListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int r = index.row();
    if (!index.isValid() || r >= m_rows->Count()) return;
    painter->save();
    QRect rect = option.rect;
    const bool focus = hasFocus();
    const bool selected = IsSelected(r);
    if (focus && CurrentRow() == r) {
        painter->setPen(QPen(Sys(win::COLOR_WINDOWTEXT), 1, Qt::DotLine));
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        // Keeps the fills below off the top and bottom lines of the focus frame just drawn.
        rect.adjust(0, 1, 0, -1);
    }
    // The highlight colours need the list to have the focus; a selected row without it gets the
    // button face colour instead.
    const bool highlighted = focus && selected;
    painter->fillRect(
        rect, highlighted ? Sys(win::COLOR_HIGHLIGHT) : (selected ? Sys(win::COLOR_BTNFACE) : Sys(win::COLOR_WINDOW)));
    const auto label = m_rows->TotalLabel(r);
    for (int col = 0; col < m_nColumnCount; ++col) {
        const std::optional<sel::ReportCell> cell = m_rows->Cell(r, col);
        // A row may have fewer cells than the list has columns; the rest shows the row's
        // background.
        if (!cell) break;
        // Position and width come from the header, so the cells follow horizontal scrolling and
        // resized columns.
        const int left = m_header->sectionViewportPosition(col);
        QRect cellRect(left + 2, rect.top(), m_header->sectionSize(col) - 2, rect.height());
        const QString text = col == 0 && label ? QString::fromStdString(*label)
                                               : QString::fromStdString(sel::FormatCell(cell->value, cell->format));
        QColor textColour = win::ToQColor(cell->textColor);
        // A highlighted row lets its highlight show through and takes the highlight text colour,
        // except in cells that keep their own background and text. A selected row without focus
        // gets the button face behind each cell's own text colour, and an unselected row uses both
        // colours of the cell.
        if (!highlighted || KeepsOwnColours(*cell)) {
            const QColor fill = highlighted || !selected ? win::ToQColor(cell->background) : Sys(win::COLOR_BTNFACE);
            painter->fillRect(cellRect.adjusted(-2, 0, 0, 0), fill);
        } else {
            textColour = Sys(win::COLOR_HIGHLIGHTTEXT);
        }
        const bool right = cell->drawFlags & sel::kCellRight;
        if (right) cellRect.adjust(0, 0, -2, 0);
        painter->setPen(textColour);
        painter->drawText(cellRect, int(right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, cellRect.width()));
    }
    // Drawn after the cells, whose fills would cover it. The label must match exactly; total rows
    // with other labels get no line.
    if (label && (*label == "Summe:" || *label == "Summe Gesamt:")) {
        painter->setPen(Sys(win::COLOR_WINDOWTEXT));
        painter->drawLine(rect.left(), rect.top() + 1, rect.right(), rect.top() + 1);
    }
    painter->restore();
}

} // namespace wrex
