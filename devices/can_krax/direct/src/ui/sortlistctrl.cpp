/*
 * Shows rows of text with optional icons and row colours in a report list, paints the rows itself
 * and sorts them by a clicked column. Texts and data live in the tree items, while colours sit in
 * maps keyed by row position, so code that reorders rows has to carry the colours along. A header
 * click runs through OnColumnClick to SortByColumn, which gives SortOrder the function
 * ParseLocaleDate to read dates and times as numbers. Painting runs from drawRow to DrawItem,
 * which gets its geometry from CellRect and its shortened texts from ShownCellText.
 */
#include "krax_direct/ui/sortlistctrl.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace krax::direct {

namespace {

// Item data role for the row's index into m_smallImages. DrawItem paints from that index and not
// from the item's own icon.
constexpr int kImageRole = Qt::UserRole + 50;

// The placeholder icon of a resource id: a coloured square with the id's last digits.
QIcon PlaceholderIcon(int id, int extent) {
    QPixmap pixmap(extent, extent);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The id picks the hue, so equal ids look alike: 10 gives 470 % 360 = 110.
    p.setBrush(QColor::fromHsv((id * 47) % 360, 160, 220));
    p.setPen(Qt::black);
    p.drawRect(0, 0, extent - 1, extent - 1);
    QFont f = p.font();
    f.setPixelSize(std::max(6, extent / 2));
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString::number(id % 100));
    return QIcon(pixmap);
}

// DATE value of a date and time: days since 30 December 1899 and the fraction of the day.
double DateValue(const QDateTime& dt) {
    static const QDate kEpoch(1899, 12, 30);
    const qint64 days = kEpoch.daysTo(dt.date());
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the day count is negative but the fraction still counts away from zero. 1
    // January 1900 at noon is 2.5, and 29 December 1899 at 06:00 is -1.25.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

} // namespace

// ---- CSortWaitCursor

CSortWaitCursor::CSortWaitCursor(QWidget* capture) : m_capture(capture) {
    // Qt keeps override cursors on a stack, so the destructor's restore must match this call one
    // to one. The object therefore belongs in the scope of the slow work.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_capture) m_capture->grabMouse();
}

CSortWaitCursor::~CSortWaitCursor() {
    QApplication::restoreOverrideCursor();
    if (m_capture) m_capture->releaseMouse();
}

namespace {

// A format of numeric fields and separators only ("dd.MM.yy", "HH:mm"), read
// without building a parser per text. Formats with names, am/pm or time
// zones are left to QLocale.
struct NumericFormat {
    // One step of reading: either a number belonging to a format letter, or a single character
    // that must match.
    struct Field {
        QChar letter; // d M y H h m s, or 0 for a literal
        int count;    // letters in the format
        QChar literal;
    };
    std::vector<Field> fields;
    // False means that the fields do not describe the whole format. Callers then have to parse
    // with `text` through QLocale and not with Read.
    bool numeric = false;
    bool hasDate = false;
    QString text;

    explicit NumericFormat(const QString& format) : text(format) {
        numeric = true;
        for (qsizetype i = 0; i < format.size();) {
            const QChar c = format[i];
            // Takes a run of equal characters as one unit: "dd.MM.yy" becomes d2, '.', M2, '.',
            // y2.
            qsizetype j = i;
            while (j < format.size() && format[j] == c) ++j;
            const int count = int(j - i);
            if (QStringLiteral("dMyHhms").contains(c)) {
                // Three or more letters stand for day or month names, which digits cannot match.
                if ((c == 'd' || c == 'M') && count > 2) numeric = false;
                if (c == 'y' && count != 2 && count != 4) numeric = false;
                if (c == 'h') numeric = false; // twelve hours need am/pm
                hasDate = hasDate || c == 'd' || c == 'M' || c == 'y';
                fields.push_back({c, count, {}});
            } else if (c.isLetter() || c == '\'') {
                numeric = false;
            } else {
                // Repeated separators become one field per character, as Read compares one
                // character at a time.
                for (int k = 0; k < count; ++k) fields.push_back({QChar(), 0, c});
            }
            i = j;
        }
    }

    // nullopt when the text does not have the form; then QLocale decides.
    std::optional<QDateTime> Read(const QString& t) const {
        // Indexed by the letter's character code. The presets fill what a format leaves out, so a
        // pure time format still yields a valid date, 1 January 1900.
        int v[128] = {};
        v['d'] = 1;
        v['M'] = 1;
        v['y'] = 1900;
        qsizetype pos = 0;
        for (const Field& f : fields) {
            if (f.letter.isNull()) {
                if (pos >= t.size() || t[pos] != f.literal) return std::nullopt;
                ++pos;
                continue;
            }
            // A positive count asks for exactly that many digits; -1 accepts one or two. "d" takes
            // both 7 and 17, "dd" takes 07 but not 7.
            const int want = f.letter == 'y' ? f.count : f.count == 2 ? 2 : -1;
            int digits = 0, value = 0;
            // isDigit also accepts digits of other scripts, for which subtracting '0' would give
            // nonsense. The code limit keeps the loop to 0 to 9.
            while (pos < t.size() && t[pos].isDigit() && t[pos].unicode() < 128 &&
                   (want < 0 ? digits < 2 : digits < want)) {
                value = value * 10 + (t[pos].unicode() - '0');
                ++digits;
                ++pos;
            }
            if (digits == 0 || (want > 0 && digits != want)) return std::nullopt;
            // Two-digit years belong to the 1900s: "85" is 1985 and "24" is 1924.
            if (f.letter == 'y' && f.count == 2) value += 1900;
            v[f.letter.unicode()] = value;
        }
        // Text left over rejects the format. This is how a date with a time fails the date-only
        // format and reaches the next one.
        if (pos != t.size()) return std::nullopt;
        const QDate date(v['y'], v['M'], v['d']);
        const QTime time(v['H'], v['m'], v['s']);
        // Digits in the right places are not enough: 31.02. has the form but is no date.
        if (!date.isValid() || !time.isValid()) return std::nullopt;
        return QDateTime(date, time);
    }
};

// Keeps the locale together with the formats taken from it, since the formats that are not numeric
// are parsed through that locale.
struct LocaleFormats {
    QString name;
    QLocale locale;
    std::vector<NumericFormat> dates; // date, then date and short time; short and long
    std::vector<NumericFormat> times;
};

// The system locale's formats, read once per thread.
const LocaleFormats& Formats() {
    // An empty date list marks formats not read yet. Having one copy per thread avoids a lock; a
    // later change of the system locale is not picked up by a thread that has already read them.
    static thread_local LocaleFormats formats;
    if (formats.dates.empty()) {
        const QLocale locale = QLocale::system();
        formats = LocaleFormats{locale.name(), locale, {}, {}};
        const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
        // Gives four date formats in trial order: short, short with time, long, long with time.
        // Both combinations use the short time.
        for (QLocale::FormatType f : {QLocale::ShortFormat, QLocale::LongFormat}) {
            const QString date = locale.dateFormat(f);
            formats.dates.emplace_back(date);
            formats.dates.emplace_back(date + " " + shortTime);
        }
        for (QLocale::FormatType f : {QLocale::ShortFormat, QLocale::LongFormat})
            formats.times.emplace_back(locale.timeFormat(f));
    }
    return formats;
}

} // namespace

// Turns a text into a number for comparison: a date becomes its DATE value, a time alone its
// fraction of a day, so 06:00 is 0.25. Blanks at the ends are ignored, and a text that fits no
// format gives nullopt.
std::optional<double> ParseLocaleDate(std::string_view text) {
    const QString t = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
    if (t.isEmpty()) return std::nullopt;
    const LocaleFormats& formats = Formats();
    for (const NumericFormat& f : formats.dates) {
        // A numeric format that does not fit leads straight to the next format. QLocale is asked
        // only for the formats that are not numeric.
        if (f.numeric) {
            if (const auto dt = f.Read(t)) return DateValue(*dt);
            continue;
        }
        const QDateTime dt = formats.locale.toDateTime(t, f.text);
        if (dt.isValid()) return DateValue(dt);
    }
    // Times come after the dates and leave out the day part, which puts them between 0 and 1.
    for (const NumericFormat& f : formats.times) {
        if (f.numeric) {
            if (const auto dt = f.Read(t)) return dt->time().msecsSinceStartOfDay() / 86400000.0;
            continue;
        }
        const QTime time = formats.locale.toTime(t, f.text);
        if (time.isValid()) return time.msecsSinceStartOfDay() / 86400000.0;
    }
    return std::nullopt;
}

// ---- CSortListCtrl

CSortListCtrl::CSortListCtrl(QWidget* parent) : WinListCtrl(parent, win::LVS_REPORT | win::LVS_SHOWSELALWAYS) {
    // A tree view's header does not report clicks by default, and sorting depends on
    // sectionClicked.
    header()->setSectionsClickable(true);
    // Without this the last column would fill the remaining width and ignore the width set for it.
    header()->setStretchLastSection(false);
    QObject::connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
}

BOOL CSortListCtrl::SubclassDlgItem(UINT nID, QWidget* pParent) {
    // The style has to be read from the template's control before this list takes its place. It
    // decides between single and extended selection below.
    QWidget* old = win::GetDlgItem(pParent, int(nID));
    const DWORD style = old ? win::GetStyle(old) : 0;
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    setSelectionMode((style & win::LVS_SINGLESEL) ? SingleSelection : ExtendedSelection);
    return TRUE;
}

// m_columns counts the columns added here. It can differ from the tree's own columnCount(), which
// stays at 1 after DeleteAll.
int CSortListCtrl::AddColumn(const QString& text, int align, int width) {
    const int column = InsertColumn(m_columns++, text, width);
    const Qt::Alignment a = align == Centre ? Qt::AlignHCenter : align == Right ? Qt::AlignRight : Qt::AlignLeft;
    headerItem()->setTextAlignment(column, a | Qt::AlignVCenter);
    return column;
}

int CSortListCtrl::AddColumn(int stringId, int align, int width) {
    QString text;
    win::LoadString(stringId, &text);
    return AddColumn(text, align, width);
}

int CSortListCtrl::GetColumnCount() const { return m_columns; }

BOOL CSortListCtrl::SetColumnWidths(const std::vector<int>& weights) {
    // If no widths can be worked out for these weights, the columns keep their present widths.
    const auto widths = ColumnWidths(width(), weights, GetColumnCount());
    if (!widths) return FALSE;
    for (size_t i = 0; i < widths->size(); ++i) setColumnWidth(int(i), (*widths)[i]);
    return TRUE;
}

// Returns the image index for an icon id and creates the images on first use. Repeated ids share
// one image.
int CSortListCtrl::ImageForIcon(int iconId) {
    if (!m_imagesCreated) {
        // From the first icon on, column 0 is moved right for the whole list, including rows
        // without an image.
        m_imagesCreated = true;
        setIconSize(QSize(16, 16));
    }
    auto it = m_iconMap.find(iconId);
    if (it != m_iconMap.end()) return it.value();
    m_smallImages.push_back(PlaceholderIcon(iconId, 16));
    // Both vectors grow together, so that one index is valid in either.
    m_largeImages.push_back(PlaceholderIcon(iconId, 32));
    const int index = int(m_smallImages.size()) - 1;
    m_iconMap.insert(iconId, index);
    SetImageList(m_smallImages);
    return index;
}

int CSortListCtrl::AddRow(const QStringList& texts, int iconId) { return AddRow(texts, 0, iconId); }

int CSortListCtrl::AddRow(const QStringList& texts, quint32 data, int iconId) {
    return InsertRow(GetItemCount(), texts, data, iconId);
}

// Adds a row and returns its index, or -1 for an empty text list. Texts beyond the existing
// columns are dropped.
int CSortListCtrl::InsertRow(int index, const QStringList& texts, quint32 data, int iconId) {
    if (texts.isEmpty()) return -1;
    // The data value is the key, so rows with the same data share one entry and GetNextData
    // delivers that value once.
    m_dataMap.insert(data, 1);
    const int image = iconId >= 0 ? ImageForIcon(iconId) : -1;
    // The position InsertItem reports is the one to use from here on, not the requested one.
    index = InsertItem(index, texts[0], image);
    topLevelItem(index)->setData(0, kImageRole, image);
    SetItemData(index, data);
    for (int c = 1; c < texts.size() && c < std::max(1, columnCount()); ++c) SetItemText(index, c, texts[c]);
    return index;
}

// Columns without a new text keep the old one, and surplus texts are ignored. Row data, icon and
// colours stay.
int CSortListCtrl::SetRowTexts(int index, const QStringList& texts) {
    if (index < 0 || index >= GetItemCount()) return -1;
    for (int c = 0; c < texts.size() && c < columnCount(); ++c) SetItemText(index, c, texts[c]);
    return index;
}

QStringList CSortListCtrl::RowTexts(int index) const {
    QStringList texts;
    for (int c = 0; c < GetColumnCount(); ++c) texts << GetItemText(index, c);
    return texts;
}

void CSortListCtrl::ClearRowColours(int row) {
    m_textColours.remove(row);
    m_backColours.remove(row);
}

BOOL CSortListCtrl::DeleteRow(int index) {
    if (index < 0 || index >= GetItemCount()) return FALSE;
    m_dataMap.remove(quint32(GetItemData(index)));
    return DeleteItem(index);
}

void CSortListCtrl::DeleteAllRows() {
    m_dataMap.clear();
    DeleteAllItems();
}

void CSortListCtrl::DeleteSelected() {
    std::vector<unsigned> rows;
    GetSelectedIndices(rows);
    // From the bottom up, because a deletion moves the rows below it. GetSelectedIndices delivers
    // them in ascending order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) DeleteRow(int(*it));
}

void CSortListCtrl::DeleteAll() {
    DeleteAllRows();
    // One column with an empty title remains in the tree. Setting m_columns to 0 lets the next
    // AddColumn start at column 0 again.
    setColumnCount(1);
    setHeaderLabels({QString()});
    m_columns = 0;
}

int CSortListCtrl::GetFirstSelected() const { return GetNextSelected(-1); }

// 0 means no selection, but it is also the result for a selected row whose data is 0.
quint32 CSortListCtrl::GetFirstSelectedData() const {
    const int row = GetFirstSelected();
    return row < 0 ? 0 : quint32(GetItemData(row));
}

int CSortListCtrl::GetSelectedIndices(std::vector<unsigned>& out) const {
    out.clear();
    for (int r = GetNextSelected(-1); r >= 0; r = GetNextSelected(r)) out.push_back(unsigned(r));
    return int(out.size());
}

int CSortListCtrl::GetSelectedData(std::vector<quint32>& out) const {
    out.clear();
    for (int r = GetNextSelected(-1); r >= 0; r = GetNextSelected(r)) out.push_back(quint32(GetItemData(r)));
    return int(out.size());
}

// Reads the item data at its full width as a pointer, whereas GetSelectedData cuts it to 32 bits.
// It is meaningful only for rows whose data was set to an address.
int CSortListCtrl::GetSelectedObjects(std::vector<void*>& out) const {
    out.clear();
    for (int r = GetNextSelected(-1); r >= 0; r = GetNextSelected(r))
        out.push_back(reinterpret_cast<void*>(GetItemData(r)));
    return int(out.size());
}

// Searches from the top, so the first of several rows with the same data is found; -1 means none.
int CSortListCtrl::FindRowByData(quint32 data) const {
    for (int r = 0; r < GetItemCount(); ++r)
        if (quint32(GetItemData(r)) == data) return r;
    return -1;
}

// Walks the stored data values by position, starting at 0. With three values the calls leave
// position at 1, 2 and then -1, which ends the walk. A position out of range returns 0 and also
// sets -1. Adding or deleting rows in between can shift the values.
quint32 CSortListCtrl::GetNextData(int& position) const {
    const QList<quint32> keys = m_dataMap.keys();
    if (position < 0 || position >= keys.size()) {
        position = -1;
        return 0;
    }
    const quint32 value = keys[position];
    position = position + 1 < keys.size() ? position + 1 : -1;
    return value;
}

void CSortListCtrl::SelectRow(int index) { SetSelected(index, true); }

void CSortListCtrl::DeselectAll() { clearSelection(); }

// Compares the whole text of column 0, ignoring case, and brings the row found into view.
int CSortListCtrl::FindAndSelect(const QString& text) {
    for (int r = 0; r < GetItemCount(); ++r)
        if (GetItemText(r, 0).compare(text, Qt::CaseInsensitive) == 0) {
            SelectRow(r);
            scrollToItem(topLevelItem(r));
            return r;
        }
    return -1;
}

// Hands the texts of all columns to FindNextRow, together with the first selected row, or -1 if
// there is none. The search text is passed in upper case.
int CSortListCtrl::FindNext(const QString& text) {
    std::vector<std::vector<std::string>> rows(static_cast<size_t>(GetItemCount()));
    for (int r = 0; r < GetItemCount(); ++r)
        for (const QString& t : RowTexts(r)) rows[size_t(r)].push_back(t.toStdString());
    const int found = FindNextRow(rows, GetFirstSelected(), text.toUpper().toStdString());
    if (found >= 0) {
        SelectRow(found);
        scrollToItem(topLevelItem(found));
    }
    return found;
}

// Exchanges the contents of two rows while the items stay in place, so selection and focus remain
// at their positions. Only the first `columns` texts are exchanged. Equal or missing rows change
// nothing.
void CSortListCtrl::SwapRows(int a, int b, int columns) {
    QTreeWidgetItem* ia = topLevelItem(a);
    QTreeWidgetItem* ib = topLevelItem(b);
    if (!ia || !ib || a == b) return;
    for (int c = 0; c < columns; ++c) {
        const QString t = ia->text(c);
        ia->setText(c, ib->text(c));
        ib->setText(c, t);
    }
    // The icon and its image index must move together, since DrawItem paints from the index.
    for (int role : {int(Qt::DecorationRole), kImageRole}) {
        const QVariant v = ia->data(0, role);
        ia->setData(0, role, ib->data(0, role));
        ib->setData(0, role, v);
    }
    const quintptr da = GetItemData(a);
    SetItemData(a, GetItemData(b));
    SetItemData(b, da);
    for (QHash<int, COLORREF>* map : {&m_textColours, &m_backColours}) {
        const auto va = map->find(a), vb = map->find(b);
        // The colours are copied out before the removals, which invalidate the iterators. A row
        // without a colour leaves the other row without one too.
        const std::optional<COLORREF> ca = va != map->end() ? std::optional(*va) : std::nullopt;
        const std::optional<COLORREF> cb = vb != map->end() ? std::optional(*vb) : std::nullopt;
        map->remove(a);
        map->remove(b);
        if (cb) map->insert(a, *cb);
        if (ca) map->insert(b, *ca);
    }
}

// Reorders the rows by the texts of one column. An empty list or an unknown column changes
// nothing.
void CSortListCtrl::SortByColumn(int column, bool ascending) {
    const int rows = GetItemCount();
    if (rows == 0 || column < 0 || column >= columnCount()) return;
    std::vector<std::string> keys;
    keys.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r) keys.push_back(topLevelItem(r)->text(column).toStdString());
    // order[r] is the old row that moves to position r. If the keys "b", "c", "a" are to end up as
    // a, b, c, the order is 2, 0, 1.
    const std::vector<int> order = SortOrder(keys, ascending, ParseLocaleDate);

    // The selection and the focus stay at their row positions: only the rows' contents move.
    std::vector<char> selected(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) selected[size_t(r)] = topLevelItem(r)->isSelected();
    const int focus = currentIndex().isValid() ? currentIndex().row() : -1;
    QHash<int, COLORREF> text, back;
    for (int r = 0; r < rows; ++r) {
        // The colours are keyed by row and must follow their contents: with order[0] = 2, the
        // colour of old row 2 goes to row 0. New maps are filled so that no entry is overwritten
        // before it has been read.
        const int from = order[size_t(r)];
        if (auto it = m_textColours.find(from); it != m_textColours.end()) text.insert(r, *it);
        if (auto it = m_backColours.find(from); it != m_backColours.end()) back.insert(r, *it);
    }
    m_textColours = text;
    m_backColours = back;

    // Taking all items out and selecting again would otherwise look like a series of selection
    // changes to listeners. The earlier blocking state is restored at the end.
    const bool wasBlocked = blockSignals(true);
    setUpdatesEnabled(false);
    // takeChildren detaches the items without deleting them, so texts, data and icons travel along
    // and ownership returns to the tree with insertTopLevelItems.
    QList<QTreeWidgetItem*> items = invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(items.size());
    for (int r = 0; r < rows; ++r) sorted.push_back(items[order[size_t(r)]]);
    insertTopLevelItems(0, sorted);
    for (int r = 0; r < rows; ++r) topLevelItem(r)->setSelected(selected[size_t(r)]);
    // NoUpdate moves only the focus. The usual call would also change the selection just restored.
    if (focus >= 0) setCurrentItem(topLevelItem(focus), 0, QItemSelectionModel::NoUpdate);
    setUpdatesEnabled(true);
    blockSignals(wasBlocked);
    viewport()->update();
}

// A click sorts in ascending order, also when the same column is clicked again. The wait cursor
// lasts until the sort returns.
void CSortListCtrl::OnColumnClick(int column) {
    if (!m_nSortable || GetItemCount() == 0) return;
    CSortWaitCursor wait;
    SortByColumn(column, true);
}

int CSortListCtrl::RowImage(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

// Adds up the widths of the columns to the left and subtracts the header's offset, so the cells
// follow horizontal scrolling.
QRect CSortListCtrl::CellRect(int row, int column, const QRect& rowRect) const {
    int x = rowRect.left() - header()->offset();
    for (int c = 0; c < column; ++c) x += columnWidth(c);
    QRect cell(x, rowRect.top(), columnWidth(column), rowRect.height());
    // Leaves room for the icon and a gap of 2: with 16-pixel icons the text area of column 0
    // starts 18 pixels further right.
    if (column == 0 && m_imagesCreated) cell.setLeft(cell.left() + iconSize().width() + 2);
    (void)row;
    return cell;
}

QString CSortListCtrl::ShownCellText(int row, int column) const {
    const QFontMetrics fm(font());
    // Only the width of this cell is used, so the position and height of the row do not matter.
    QRect cell = CellRect(row, column, QRect(0, 0, 0, 1));
    const std::string shown =
        FitWithEllipsis(GetItemText(row, column).toStdString(), cell.width(), [&fm](std::string_view s) {
            // Measured with the blank on either side that DrawItem draws too. Otherwise a text
            // that just fits would be clipped.
            return fm.horizontalAdvance(" " + QString::fromUtf8(s.data(), qsizetype(s.size())) + " ");
        });
    return QString::fromStdString(shown);
}

// Colours are chosen in rising priority: window colours, the row's own colours if it is not
// selected, the highlight colours if it is, and finally grey on the window colour for a disabled
// list.
void CSortListCtrl::DrawItem(QPainter& painter, int row, const QRect& rect, bool selected, bool focused) {
    if (row < 0) return;
    painter.save();
    painter.setFont(font());
    int left = rect.left();
    // The icon; a row without an image still draws its texts.
    if (m_imagesCreated) {
        const int image = RowImage(row);
        if (image >= 0 && image < int(m_smallImages.size()))
            m_smallImages[size_t(image)].paint(&painter, QRect(left, rect.top(), iconSize().width(), rect.height()),
                                               Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        // The space is taken up even without an image, so that the texts of all rows line up.
        left += iconSize().width() + 2;
    }
    COLORREF text = win::GetSysColor(win::COLOR_WINDOWTEXT);
    COLORREF back = win::GetSysColor(win::COLOR_WINDOW);
    if (selected) {
        text = win::GetSysColor(win::COLOR_HIGHLIGHTTEXT);
        back = win::GetSysColor(win::COLOR_HIGHLIGHT);
    } else {
        if (auto it = m_textColours.find(row); it != m_textColours.end()) text = *it;
        if (auto it = m_backColours.find(row); it != m_backColours.end()) back = *it;
    }
    if (!isEnabled()) {
        text = win::GetSysColor(win::COLOR_GRAYTEXT);
        back = win::GetSysColor(win::COLOR_WINDOW);
    }
    // The background starts after the icon, so the highlight does not cover it.
    painter.fillRect(QRect(left, rect.top(), rect.right() - left + 1, rect.height()), win::ToQColor(back));
    painter.setPen(win::ToQColor(text));
    // At least one column is drawn, even if none was added through AddColumn.
    const int columns = std::max(1, GetColumnCount());
    for (int c = 0; c < columns; ++c) {
        const QRect cell = CellRect(row, c, rect);
        if (cell.width() <= 0) continue;
        const QString shown = ShownCellText(row, c);
        if (shown.isEmpty()) continue;
        // Cells follow the horizontal alignment of their header; 0 means none is set and falls
        // back to left.
        const int align = headerItem()->textAlignment(c) & int(Qt::AlignHorizontal_Mask);
        painter.save();
        painter.setClipRect(cell);
        painter.drawText(cell, (align ? align : int(Qt::AlignLeft)) | int(Qt::AlignVCenter), " " + shown + " ");
        painter.restore();
    }
    // The frame appears only while the list has the keyboard focus, although the current row is
    // remembered without it.
    if (focused && hasFocus()) {
        QStyleOptionFocusRect o;
        o.rect = QRect(left, rect.top(), rect.right() - left + 1, rect.height());
        o.backgroundColor = win::ToQColor(back);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &painter, this);
    }
    painter.restore();
}

void CSortListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    const bool selected = selectionModel() && selectionModel()->isRowSelected(row, index.parent());
    const bool focused = currentIndex().isValid() && currentIndex().row() == row;
    // Painting goes entirely through DrawItem, without the base class's drawing. The cast is
    // needed because drawRow is const and DrawItem is not.
    const_cast<CSortListCtrl*>(this)->DrawItem(*painter, row, option.rect, selected, focused);
}

} // namespace krax::direct
