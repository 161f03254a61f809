#include "selection/ui/reportlist.h"

#include <QCollator>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <unordered_map>

namespace wrex {

namespace {

class ReportItem : public QTreeWidgetItem {
public:
    explicit ReportItem(sel::ReportRow r) : row(std::move(r)) {}
    sel::ReportRow row;
};

ReportItem* ItemOf(const QTreeWidgetItem* item) {
    return const_cast<ReportItem*>(static_cast<const ReportItem*>(item));
}

QColor Sys(int index) { return win::ToQColor(win::GetSysColor(index)); }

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

int CSortHeaderCtrl::SetSortColumn(int column, bool ascending) {
    const int previous = m_nSortColumn;
    m_nSortColumn = column;
    m_bSortAscending = ascending;
    viewport()->update();
    return previous;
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
    const int flags = (align.isValid() ? align.toInt() & Qt::AlignHorizontal_Mask : Qt::AlignLeft) | Qt::AlignVCenter;
    const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    painter->setPen(Sys(win::COLOR_BTNTEXT));
    if (text.width() > 0)
        painter->drawText(text, flags, painter->fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
    if (sorted) {
        // A small triangle near the right edge: up ascending, down descending.
        const int x = rect.right() - 2 * d, cy = rect.center().y(), h = std::max(3, d / 2);
        QPainterPath arrow;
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

// ---- CReportListCtrl

CReportListCtrl::CReportListCtrl(QWidget* parent) : QTreeWidget(parent), m_header(new CSortHeaderCtrl(this)) {
    setHeader(m_header);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false); // this also made the header unclickable
    m_header->setSectionsClickable(true);
    m_header->SetSortColumn(m_nSortColumn, !m_bSortDescending);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_header->setStretchLastSection(false);
    QObject::connect(m_header, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
}

BOOL CReportListCtrl::SubclassDlgItem(UINT nID, QWidget* pParent) {
    return win::SubclassDlgItem(this, int(nID), pParent);
}

int CReportListCtrl::InsertColumn(int column, const QString& heading, int width, bool right) {
    const int count = std::max(columnCount(), column + 1);
    setColumnCount(count);
    headerItem()->setText(column, heading);
    headerItem()->setTextAlignment(column, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    m_header->resizeSection(column, width);
    m_nColumnCount = std::max(m_nColumnCount, column + 1);
    return column;
}

void CReportListCtrl::SetColumnWidth(int column, int width) {
    m_header->resizeSection(column, width);
    viewport()->update();
}

int CReportListCtrl::AddRow(sel::ReportRow row) {
    addTopLevelItem(new ReportItem(std::move(row)));
    return topLevelItemCount() - 1;
}

void CReportListCtrl::AddRows(std::vector<sel::ReportRow> rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (sel::ReportRow& row : rows) items.append(new ReportItem(std::move(row)));
    addTopLevelItems(items);
}

const sel::ReportRow& CReportListCtrl::Row(int index) const { return ItemOf(topLevelItem(index))->row; }

void CReportListCtrl::SetRow(int index, sel::ReportRow row) {
    ItemOf(topLevelItem(index))->row = std::move(row);
    viewport()->update();
}

void CReportListCtrl::DeleteRow(int index) { delete takeTopLevelItem(index); }

QString CReportListCtrl::CellText(int index, int column) const {
    const sel::ReportRow& row = Row(index);
    if (column == 0)
        if (auto label = sel::TotalRowLabel(row)) return QString::fromStdString(*label);
    if (column < 0 || size_t(column) >= row.size()) return {};
    return QString::fromStdString(sel::FormatCell(row[size_t(column)].value, row[size_t(column)].format));
}

void CReportListCtrl::SetSelected(int index, bool selected) {
    if (QTreeWidgetItem* item = topLevelItem(index)) item->setSelected(selected);
}

bool CReportListCtrl::IsSelected(int index) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item && item->isSelected();
}

std::vector<int> CReportListCtrl::SelectedRows() const {
    std::vector<int> out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) out.push_back(i);
    return out;
}

void CReportListCtrl::SetMultiSelect(bool multi) {
    setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void CReportListCtrl::EnsureVisible(int index) {
    if (QTreeWidgetItem* item = topLevelItem(index)) scrollToItem(item);
}

void CReportListCtrl::SetSortable(bool sortable) {
    m_bSortable = sortable;
    m_header->SetSortColumn(sortable ? m_nSortColumn : -1, !m_bSortDescending);
}

void CReportListCtrl::SetSortState(int column, bool descending) {
    m_nSortColumn = column;
    m_bSortDescending = descending;
    if (m_bSortable) m_header->SetSortColumn(column, !descending);
}

namespace {

const QCollator& GermanCollator() {
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::German, QLocale::Germany)};
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    return collator;
}

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

int CReportListCtrl::CompareTexts(std::string_view a, std::string_view b) {
    return GermanCollator().compare(FromUtf8(a), FromUtf8(b));
}

void CReportListCtrl::Sort() {
    std::vector<QTreeWidgetItem*> items;
    QTreeWidgetItem* current = currentItem();
    std::vector<QTreeWidgetItem*> selected;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) selected.push_back(topLevelItem(i));
    for (QTreeWidgetItem* item : invisibleRootItem()->takeChildren()) items.push_back(item);
    const int column = m_nSortColumn;
    const bool descending = m_bSortDescending;
    // The texts of the column collate once each; the sort compares their keys.
    std::unordered_map<const char*, QCollatorSortKey> keys;
    for (QTreeWidgetItem* item : items) {
        const sel::ReportRow& row = ItemOf(item)->row;
        if (column >= 0 && size_t(column) < row.size() && row[size_t(column)].value.kind == sel::CellKind::Text) {
            const std::string& text = row[size_t(column)].value.text;
            keys.emplace(text.data(), GermanCollator().sortKey(FromUtf8(text)));
        }
    }
    const sel::TextCompare compareTexts = [&](std::string_view a, std::string_view b) {
        const auto ka = keys.find(a.data()), kb = keys.find(b.data());
        if (ka == keys.end() || kb == keys.end()) return CompareTexts(a, b);
        return ka->second.compare(kb->second);
    };
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return sel::CompareRows(ItemOf(a)->row, ItemOf(b)->row, column, descending, compareTexts) < 0;
    });
    addTopLevelItems(QList<QTreeWidgetItem*>(items.begin(), items.end()));
    if (current) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
    m_header->SetSortColumn(column, !descending);
}

void CReportListCtrl::Resort() {
    if (m_bSortable) Sort();
}

void CReportListCtrl::OnColumnClick(int column) {
    if (!m_bSortable) return;
    if (column == m_nSortColumn) {
        m_bSortDescending = !m_bSortDescending;
    } else {
        m_nSortColumn = column;
        m_bSortDescending = false;
    }
    Sort();
}

void CReportListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QTreeWidgetItem* item = itemFromIndex(index);
    if (!item) return;
    const sel::ReportRow& row = ItemOf(item)->row;
    painter->save();
    QRect rect = option.rect;
    const bool focus = hasFocus();
    const bool selected = item->isSelected();
    if (focus && currentItem() == item) {
        painter->setPen(QPen(Sys(win::COLOR_WINDOWTEXT), 1, Qt::DotLine));
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        rect.adjust(0, 1, 0, -1);
    }
    const bool highlighted = focus && selected;
    painter->fillRect(
        rect, highlighted ? Sys(win::COLOR_HIGHLIGHT) : (selected ? Sys(win::COLOR_BTNFACE) : Sys(win::COLOR_WINDOW)));
    const auto label = sel::TotalRowLabel(row);
    for (int col = 0; col < m_nColumnCount && size_t(col) < row.size(); ++col) {
        const sel::ReportCell& cell = row[size_t(col)];
        const int left = m_header->sectionViewportPosition(col);
        QRect cellRect(left + 2, rect.top(), m_header->sectionSize(col) - 2, rect.height());
        const QString text = col == 0 && label ? QString::fromStdString(*label)
                                               : QString::fromStdString(sel::FormatCell(cell.value, cell.format));
        QColor textColour = win::ToQColor(cell.textColor);
        if (!highlighted || KeepsOwnColours(cell)) {
            const QColor fill = highlighted || !selected ? win::ToQColor(cell.background) : Sys(win::COLOR_BTNFACE);
            painter->fillRect(cellRect.adjusted(-2, 0, 0, 0), fill);
        } else {
            textColour = Sys(win::COLOR_HIGHLIGHTTEXT);
        }
        const bool right = cell.drawFlags & sel::kCellRight;
        if (right) cellRect.adjust(0, 0, -2, 0);
        painter->setPen(textColour);
        painter->drawText(cellRect, int(right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, cellRect.width()));
    }
    if (label && (*label == "Summe:" || *label == "Summe Gesamt:")) {
        painter->setPen(Sys(win::COLOR_WINDOWTEXT));
        painter->drawLine(rect.left(), rect.top() + 1, rect.right(), rect.top() + 1);
    }
    painter->restore();
}

} // namespace wrex
