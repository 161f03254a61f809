/*
 * Gives Qt widgets the calls and return values of Windows controls: a combo box, a list, a tree, a
 * progress bar, an address field and a button with a menu. Values that Qt has no place for, such
 * as image indexes and state bits, are kept on the items under private roles. The tree works out
 * its text and icons whenever Qt asks for them, and may fetch them from a handler. The menu button
 * reports to the dialog that encloses it through OnCommand.
 */
#include "classlib/ui/commctrls.h"

#include "platform/byteorder.h"
#include "textorder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>

#include <algorithm>

namespace win {

namespace {

// Each role keys a separate value in column 0 of an item, so the numbers must stay distinct.
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;
constexpr int kSelectedImageRole = Qt::UserRole + 4;

// The walk starts at the parent, so w itself is not considered. The nearest enclosing dialog wins;
// a null w or a chain without a dialog gives null.
WinDialog* OwnerDialog(QWidget* w) {
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* d = dynamic_cast<WinDialog*>(p)) return d;
    return nullptr;
}

} // namespace

// ---- WinComboBox

WinComboBox::WinComboBox(QWidget* parent, DWORD style) : QComboBox(parent) {
    // The style has to be stored as well as applied, because AddString reads CBS_SORT back through
    // GetStyle on each call.
    SetStyle(this, style);
    ApplyStyle(style);
}

void WinComboBox::ApplyStyle(DWORD style) {
    // The low two bits hold the combo box type, and every type but the drop-down list gets an edit
    // field. NoInsert keeps Qt from adding typed text to the list when Enter is pressed.
    setEditable((style & 0x3) != CBS_DROPDOWNLIST);
    setInsertPolicy(QComboBox::NoInsert);
}

// With CBS_SORT the place comes from comparing the text with the present items; without it, index
// -1 makes InsertString append.
int WinComboBox::AddString(const QString& text) {
    if (!(GetStyle(this) & CBS_SORT)) return InsertString(-1, text);
    return InsertString(SortedPlace(count(), text, [this](int i) { return itemText(i); }), text);
}

// An index outside 0..count() appends. The result is the place really used, which can differ from
// the index passed in.
int WinComboBox::InsertString(int index, const QString& text) {
    if (index < 0 || index > count()) index = count();
    insertItem(index, text);
    return index;
}

int WinComboBox::DeleteString(int index) {
    if (index < 0 || index >= count()) return CB_ERR;
    removeItem(index);
    // On success the result is the number of items left, not the index removed.
    return count();
}

QString WinComboBox::GetLBText(int index) const { return index >= 0 && index < count() ? itemText(index) : QString(); }

// The match is on a prefix and ignores case, so "ab" finds "Abc". FindStringExact differs only in
// comparing the whole text.
int WinComboBox::FindString(int startAfter, const QString& prefix) const {
    return FindWrapped(count(), startAfter, [&](int i) { return itemText(i).startsWith(prefix, Qt::CaseInsensitive); });
}

int WinComboBox::FindStringExact(int startAfter, const QString& text) const {
    return FindWrapped(count(), startAfter, [&](int i) { return itemText(i).compare(text, Qt::CaseInsensitive) == 0; });
}

// When nothing matches, the current selection stays as it was.
int WinComboBox::SelectString(int startAfter, const QString& prefix) {
    const int i = FindString(startAfter, prefix);
    if (i != CB_ERR) setCurrentIndex(i);
    return i;
}

void WinComboBox::SetItemData(int index, quintptr data) {
    if (index >= 0 && index < count()) setItemData(index, QVariant::fromValue<qulonglong>(data), kDataRole);
}

// A bad index gives CB_ERR cast to quintptr, which has all bits set, while the list and tree
// versions give 0.
quintptr WinComboBox::GetItemData(int index) const {
    return index >= 0 && index < count() ? quintptr(itemData(index, kDataRole).toULongLong()) : quintptr(CB_ERR);
}

// SetCurSel(-1) is the way to clear the selection, and it returns CB_ERR even though the clearing
// worked.
int WinComboBox::SetCurSel(int index) {
    if (index < 0 || index >= count()) {
        setCurrentIndex(-1);
        return CB_ERR;
    }
    setCurrentIndex(index);
    return index;
}

// ---- WinListCtrl

WinListCtrl::WinListCtrl(QWidget* parent, DWORD style) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setColumnCount(1);
    ApplyStyle(style);
}

void WinListCtrl::ApplyStyle(DWORD style) {
    setSelectionMode((style & LVS_SINGLESEL) ? SingleSelection : ExtendedSelection);
    SetView(style & LVS_TYPEMASK);
}

// The rows stay a one-per-line list in each view. The view only decides whether the header shows
// and whether icons are 32 or 16 pixels wide.
void WinListCtrl::SetView(DWORD view) {
    view_ = view & LVS_TYPEMASK;
    setHeaderHidden(view_ != LVS_REPORT);
    const int extent = view_ == LVS_ICON ? 32 : 16;
    setIconSize(QSize(extent, extent));
}

// The widget starts with one unnamed column, so the first call names that column whatever index it
// gets, and later calls add one. Inserting "A" and then "B" at 0 gives B, A; inserting "C" at 9
// after that is clamped to 2 and goes last.
int WinListCtrl::InsertColumn(int column, const QString& heading, int width) {
    QStringList labels;
    for (int i = 0; i < columnCount(); ++i) labels << headerItem()->text(i);
    const bool first = inserted_++ == 0; // the view's one column until then
    column = std::clamp(column, 0, first ? 0 : columnCount());
    if (first) labels[0] = heading;
    else labels.insert(column, heading);
    setColumnCount(int(labels.size()));
    setHeaderLabels(labels);
    setColumnWidth(column, width);
    return column;
}

int WinListCtrl::InsertItem(int index, const QString& text, int image) {
    if (index < 0 || index > topLevelItemCount()) index = topLevelItemCount();
    auto* item = new QTreeWidgetItem({text});
    // The index is stored even when images_ has no such entry, so GetImage returns what the caller
    // passed. The icon is set only for an index the list holds now.
    item->setData(0, kImageRole, image);
    if (image >= 0 && image < int(images_.size())) item->setIcon(0, images_[size_t(image)]);
    insertTopLevelItem(index, item);
    return index;
}

BOOL WinListCtrl::SetItemText(int index, int subItem, const QString& text) {
    // topLevelItem gives null for an index out of range, so the null test here and in the methods
    // below is their bounds check.
    QTreeWidgetItem* item = topLevelItem(index);
    if (!item || subItem < 0 || subItem >= std::max(1, columnCount())) return FALSE;
    item->setText(subItem, text);
    return TRUE;
}

QString WinListCtrl::GetItemText(int index, int subItem) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? item->text(subItem) : QString();
}

BOOL WinListCtrl::SetItemData(int index, quintptr data) {
    QTreeWidgetItem* item = topLevelItem(index);
    if (!item) return FALSE;
    item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return TRUE;
}

quintptr WinListCtrl::GetItemData(int index) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? quintptr(item->data(0, kDataRole).toULongLong()) : 0;
}

int WinListCtrl::GetImage(int index) const {
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

BOOL WinListCtrl::DeleteItem(int index) {
    // Taking the item out hands its ownership to this method, which therefore has to delete it. A
    // bad index gives null, and deleting null does nothing.
    QTreeWidgetItem* item = takeTopLevelItem(index);
    delete item;
    return item != nullptr;
}

// Start with -1 and pass each result back in to visit the selected rows in order; -1 marks the
// end.
int WinListCtrl::GetNextSelected(int after) const {
    for (int i = std::max(0, after + 1); i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) return i;
    return -1;
}

BOOL WinListCtrl::SetSelected(int index, bool select) {
    QTreeWidgetItem* item = topLevelItem(index);
    if (!item) return FALSE;
    item->setSelected(select);
    return TRUE;
}

// The point is in viewport coordinates, as itemAt expects. Empty space gives -1.
int WinListCtrl::HitTest(const QPoint& point) const {
    const QTreeWidgetItem* item = itemAt(point);
    return item ? indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

// ---- WinTreeCtrl

// A tree item whose text and image may come from the tree's handler, and
// whose state image stands before its image.
class WinTreeItem : public QTreeWidgetItem {
public:
    explicit WinTreeItem(WinTreeCtrl* tree) : tree_(tree) {}
    // Qt calls this for each value it paints, so callback text, icons and the drop highlight are
    // worked out at that moment and nothing has to be stored when they change. Other roles and
    // columns fall through to the stored values.
    QVariant data(int column, int role) const override {
        if (column == 0 && role == Qt::DisplayRole) return tree_->DisplayText(this);
        if (column == 0 && role == Qt::DecorationRole) return tree_->DisplayIcon(this);
        if (column == 0 && role == Qt::BackgroundRole && tree_->drop_ == this)
            return tree_->palette().brush(QPalette::Highlight);
        if (column == 0 && role == Qt::ForegroundRole && tree_->drop_ == this)
            return tree_->palette().brush(QPalette::HighlightedText);
        return QTreeWidgetItem::data(column, role);
    }

private:
    // Usable from construction on, whereas treeWidget() is null until the item has been added to a
    // tree.
    WinTreeCtrl* tree_;
};

WinTreeCtrl::WinTreeCtrl(QWidget* parent, DWORD) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(SingleSelection);
}

// Adds the item as the last child of parent, or at the top level when parent is null. The callback
// markers for text and image are stored as they are and resolved only on display. The values are
// set before the item joins the tree, so the view never sees it half filled.
HTREEITEM WinTreeCtrl::InsertItem(const QString& text, int image, int selectedImage, HTREEITEM parent) {
    auto* item = new WinTreeItem(this);
    item->setData(0, Qt::EditRole, text);
    item->setData(0, kImageRole, image);
    item->setData(0, kSelectedImageRole, selectedImage);
    item->setData(0, kStateRole, 0u);
    if (parent) parent->addChild(item);
    else addTopLevelItem(item);
    return item;
}

BOOL WinTreeCtrl::DeleteItem(HTREEITEM item) {
    if (!item) return FALSE;
    // Deleting an item deletes its whole subtree, so drop_ would dangle if it pointed at the item
    // or at anything below it. The walk goes from drop_ up through its parents to find out.
    auto contains = [item](HTREEITEM x) {
        for (; x; x = x->parent())
            if (x == item) return true;
        return false;
    };
    if (contains(drop_)) drop_ = nullptr;
    delete item;
    return TRUE;
}

QString WinTreeCtrl::GetItemText(HTREEITEM item) const { return item ? DisplayText(item) : QString(); }

BOOL WinTreeCtrl::SetItemText(HTREEITEM item, const QString& text) {
    if (!item) return FALSE;
    item->setData(0, Qt::EditRole, text);
    return TRUE;
}

// The handler gets a null text pointer here and a null image pointer from DisplayText, so it must
// fill in only what it is given. Without a handler the marker itself is returned, and being
// negative it counts as no image in DisplayIcon.
int WinTreeCtrl::GetItemImage(HTREEITEM item) const {
    if (!item) return -1;
    int image = item->QTreeWidgetItem::data(0, kImageRole).toInt();
    if (image == I_IMAGECALLBACK && dispInfo_) dispInfo_(item, nullptr, &image);
    return image;
}

QString WinTreeCtrl::DisplayText(const QTreeWidgetItem* item) const {
    // The qualified call reads the stored text directly. Asking the item for its display text
    // would go through WinTreeItem::data and back into this method without end.
    QString text = item->QTreeWidgetItem::data(0, Qt::EditRole).toString();
    if (text == LPSTR_TEXTCALLBACK) {
        // Clearing first keeps the marker from being shown when there is no handler or the handler
        // leaves the text alone.
        text.clear();
        if (dispInfo_) dispInfo_(const_cast<QTreeWidgetItem*>(item), &text, nullptr);
    }
    return text;
}

QIcon WinTreeCtrl::DisplayIcon(const QTreeWidgetItem* item) const {
    const int image = GetItemImage(const_cast<QTreeWidgetItem*>(item));
    // The state image index sits in the bits from 12 up, so a state of 0x2000 means image 2. Index
    // 0 means no state image, which is why entry 0 of stateImages_ is never drawn.
    const int state = int(item->QTreeWidgetItem::data(0, kStateRole).toUInt() >> 12);
    const bool hasImage = image >= 0 && image < int(images_.size());
    const bool hasState = state > 0 && state < int(stateImages_.size());
    if (!hasState) return hasImage ? images_[size_t(image)] : QIcon();
    // The state image stands left of the image.
    const QSize s(IconExtent().height(), IconExtent().height());
    QPixmap both(s.width() * (hasImage ? 2 : 1), s.height());
    // A new pixmap holds undefined pixels, so it must be filled before anything is painted on it.
    both.fill(Qt::transparent);
    QPainter p(&both);
    p.drawPixmap(0, 0, stateImages_[size_t(state)].pixmap(s));
    if (hasImage) p.drawPixmap(s.width(), 0, images_[size_t(image)].pixmap(s));
    return QIcon(both);
}

// The view's icon size is invalid until it has been set, and the style's small icon size stands in
// until then.
QSize WinTreeCtrl::IconExtent() const {
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    return iconSize().isValid() ? iconSize() : QSize(side, side);
}

void WinTreeCtrl::SetStateImageList(const WinImageList& images) {
    stateImages_ = images;
    // Room for the state image beside the image.
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    setIconSize(QSize(2 * side, side));
}

BOOL WinTreeCtrl::SetItemData(HTREEITEM item, quintptr data) {
    if (!item) return FALSE;
    item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return TRUE;
}

quintptr WinTreeCtrl::GetItemData(HTREEITEM item) const {
    return item ? quintptr(item->data(0, kDataRole).toULongLong()) : 0;
}

UINT WinTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    if (!item) return 0;
    // Only the state image bits are stored on the item. Selection, expansion and the drop
    // highlight are read live, so they also reflect what the user has done.
    UINT state = item->QTreeWidgetItem::data(0, kStateRole).toUInt() & TVIS_STATEIMAGEMASK;
    if (item->isSelected()) state |= TVIS_SELECTED;
    if (item->isExpanded()) state |= TVIS_EXPANDED;
    if (item == drop_) state |= TVIS_DROPHILITED;
    return state & mask;
}

// Only the bits named in mask change; the rest of the item's state is left alone.
BOOL WinTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    if (!item) return FALSE;
    if (mask & TVIS_STATEIMAGEMASK) item->setData(0, kStateRole, state & TVIS_STATEIMAGEMASK);
    if (mask & TVIS_SELECTED) item->setSelected(state & TVIS_SELECTED);
    if (mask & TVIS_EXPANDED) item->setExpanded(state & TVIS_EXPANDED);
    if (mask & TVIS_DROPHILITED)
        SelectDropTarget((state & TVIS_DROPHILITED) ? item : (drop_ == item ? nullptr : drop_));
    return TRUE;
}

// A null item stands for the root, so this gives the first top-level item, or null in an empty
// tree.
HTREEITEM WinTreeCtrl::GetChildItem(HTREEITEM item) const {
    if (!item) return topLevelItem(0);
    return item->childCount() ? item->child(0) : nullptr;
}

HTREEITEM WinTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    if (!item) return nullptr;
    if (QTreeWidgetItem* parent = item->parent()) {
        const int i = parent->indexOfChild(item);
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    // A top-level item has no parent to ask, so its siblings are found through the tree. One past
    // the last index gives null.
    return topLevelItem(indexOfTopLevelItem(item) + 1);
}

BOOL WinTreeCtrl::SelectItem(HTREEITEM item) {
    if (!item) {
        clearSelection();
        setCurrentItem(nullptr);
        return TRUE;
    }
    setCurrentItem(item);
    return TRUE;
}

BOOL WinTreeCtrl::SelectDropTarget(HTREEITEM item) {
    drop_ = item;
    // The highlight colours come from WinTreeItem::data and no model change is signalled, so the
    // view has to be told to repaint.
    viewport()->update();
    return TRUE;
}

HTREEITEM WinTreeCtrl::HitTest(const QPoint& point, UINT* flags) const {
    QTreeWidgetItem* item = itemAt(point);
    if (flags) {
        *flags = TVHT_NOWHERE;
        if (item) {
            const QRect r = visualItemRect(item);
            const int side = IconExtent().height();
            const bool state = (GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) > 0 && !stateImages_.empty();
            const int icon = DisplayIcon(item).isNull() ? 0 : IconExtent().width();
            const int label = r.left() + icon;
            const int x = point.x();
            *flags = x < r.left()                                                         ? TVHT_ONITEMINDENT
                     : state && x < r.left() + side                                       ? TVHT_ONITEMSTATEICON
                     : x < label                                                          ? TVHT_ONITEMICON
                     : x < label + fontMetrics().horizontalAdvance(DisplayText(item)) + 6 ? TVHT_ONITEMLABEL
                                                                                          : TVHT_ONITEMRIGHT;
        }
    }
    return item;
}

// ---- WinProgressCtrl

WinProgressCtrl::WinProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

// An upper limit below lower is raised to lower. Qt resets a value that falls outside the new
// range to just below the minimum, and the clamp then lifts it to lower.
void WinProgressCtrl::SetRange(int lower, int upper) {
    setRange(lower, std::max(lower, upper));
    setValue(std::clamp(value(), minimum(), maximum()));
}

void WinProgressCtrl::GetRange(int& lower, int& upper) const {
    lower = minimum();
    upper = maximum();
}

int WinProgressCtrl::SetPos(int pos) {
    const int old = value();
    // QProgressBar ignores values outside its range, so without the clamp a position of 150 on
    // 0..100 would leave the bar where it was instead of filling it.
    setValue(std::clamp(pos, minimum(), maximum()));
    return old;
}

int WinProgressCtrl::OffsetPos(int delta) { return SetPos(value() + delta); }

int WinProgressCtrl::SetStep(int step) { return std::exchange(step_, step); }

// A step past the maximum starts over at the minimum: with a step of 10 on 0..100, 95 goes to 0,
// while 90 goes to 100 and stays there until the next step. A negative step stops at the minimum.
// The result is the position before the step.
int WinProgressCtrl::StepIt() {
    const int old = value();
    const int next = old + step_;
    setValue(next > maximum() ? minimum() : std::max(next, minimum()));
    return old;
}

// ---- WinIPAddressCtrl

WinIPAddressCtrl::WinIPAddressCtrl(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    static const QRegularExpression digits("[0-9]{0,3}");
    for (size_t i = 0; i < 4; ++i) {
        if (i) row->addWidget(new QLabel(".", this));
        auto* f = new QLineEdit(this);
        f->setFrame(false);
        f->setAlignment(Qt::AlignCenter);
        f->setValidator(new QRegularExpressionValidator(digits, f));
        // The filter lets this control see each field's keys before the field does.
        f->installEventFilter(this);
        // textEdited fires for the user's typing but not for setText, so correcting the text here
        // doesn't call this again, and filling the fields from code doesn't move the focus. Typing
        // 300 leaves 255 and moves to the next field.
        QObject::connect(f, &QLineEdit::textEdited, this, [this, i, f](const QString& text) {
            if (text.toInt() > 255) f->setText("255");
            if (text.size() == 3 && i < 3) SetFieldFocus(int(i) + 1);
        });
        row->addWidget(f, 1);
        fields_[i] = f;
    }
    // Giving the control the focus puts the cursor in the first field.
    setFocusProxy(fields_[0]);
}

// Returning true swallows the key; returning false lets the field handle it as usual.
bool WinIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto it = std::find(fields_.begin(), fields_.end(), watched);
    if (it == fields_.end()) return false;
    const int i = int(it - fields_.begin());
    auto* key = static_cast<QKeyEvent*>(event);
    // A pasted dotted address fills all four fields; anything else goes to the field.
    if (key->matches(QKeySequence::Paste)) {
        const QString text = QGuiApplication::clipboard()->text().trimmed();
        if (text.contains('.')) {
            WmSetText(text);
            SetFieldFocus(3);
            return true;
        }
        return false;
    }
    // After "12." the dot moves on to the next field. After "192" the third digit has already
    // moved the focus, so the dot that follows arrives in a fresh field and is swallowed without
    // skipping it.
    if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && i < 3) {
        // A field just entered (empty, or its old text all selected) keeps the focus.
        if (!(*it)->text().isEmpty() && (*it)->selectedText() != (*it)->text()) SetFieldFocus(i + 1);
        return true;
    }
    // Backspace in an empty field steps back and selects the previous field's text, so a second
    // press erases it.
    if (key->key() == Qt::Key_Backspace && (*it)->text().isEmpty() && i > 0) {
        SetFieldFocus(i - 1);
        return true;
    }
    return false;
}

void WinIPAddressCtrl::SetFieldFocus(int field) {
    if (field < 0 || field > 3) return;
    fields_[size_t(field)]->setFocus();
    fields_[size_t(field)]->selectAll();
}

void WinIPAddressCtrl::SetAddress(BYTE b0, BYTE b1, BYTE b2, BYTE b3) {
    const BYTE b[4] = {b0, b1, b2, b3};
    for (size_t i = 0; i < 4; ++i) fields_[i]->setText(QString::number(b[i]));
}

// The highest byte goes to the first field: 0x01020304 fills in 1, 2, 3 and 4.
void WinIPAddressCtrl::SetAddress(DWORD a) { SetAddress(BYTE(a >> 24), BYTE(a >> 16), BYTE(a >> 8), BYTE(a)); }

// Returns how many fields are filled in. A blank field reads as 0, so only the count tells it from
// a typed 0. The limit of 255 comes before the cast, which would otherwise turn 300 into 44.
int WinIPAddressCtrl::GetAddress(BYTE& b0, BYTE& b1, BYTE& b2, BYTE& b3) const {
    BYTE* b[4] = {&b0, &b1, &b2, &b3};
    int filled = 0;
    for (size_t i = 0; i < 4; ++i) {
        const QString t = fields_[i]->text();
        if (!t.isEmpty()) ++filled;
        *b[i] = BYTE(std::min(255, t.toInt()));
    }
    return filled;
}

int WinIPAddressCtrl::GetAddress(DWORD& address) const {
    BYTE b[4];
    const int filled = GetAddress(b[0], b[1], b[2], b[3]);
    address = tdx::GetBe32(b);
    return filled;
}

BOOL WinIPAddressCtrl::IsBlank() const {
    return std::all_of(fields_.begin(), fields_.end(), [](QLineEdit* f) { return f->text().isEmpty(); });
}

void WinIPAddressCtrl::ClearAddress() {
    for (QLineEdit* f : fields_) f->clear();
}

// Blank fields come out as 0, so the text has four numbers even when IsBlank is true.
bool WinIPAddressCtrl::WmGetText(QString& text) {
    BYTE b[4];
    GetAddress(b[0], b[1], b[2], b[3]);
    text = QString("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    return true;
}

bool WinIPAddressCtrl::WmSetText(const QString& text) {
    const QStringList parts = text.split('.');
    // Clearing first leaves a field blank when its part is missing or isn't a number: "10.x.300"
    // gives 10, blank, 255, blank. Parts after the fourth are ignored.
    ClearAddress();
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const int v = parts[i].trimmed().toInt(&ok);
        if (ok) fields_[size_t(i)]->setText(QString::number(std::clamp(v, 0, 255)));
    }
    return true;
}

// ---- WinMenuButton

namespace {
// One runner is shared by all menu buttons. While it is empty, Click opens the menu itself.
WinMenuButton::MenuRunner& Runner() {
    static WinMenuButton::MenuRunner runner;
    return runner;
}
} // namespace

WinMenuButton::WinMenuButton(QWidget* parent) : QPushButton(parent) {
    // Qt makes push buttons in a dialog auto-default, which would let Enter open the menu.
    setAutoDefault(false);
    QObject::connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

// The id should not be 0, since Click uses 0 to mean that nothing was chosen.
QAction* WinMenuButton::AddItem(int id, const QString& text) {
    QAction* a = menu_.addAction(text);
    a->setData(id);
    return a;
}

void WinMenuButton::SetMenuRunner(MenuRunner runner) { Runner() = std::move(runner); }

// The owner hears of the click under the button's own id before the menu opens, so it can still
// adjust the items, and then once more under the id of the chosen item. Its handler must leave the
// button alive, as the menu and chosen_ are used afterwards.
void WinMenuButton::Click() {
    WinDialog* owner = OwnerDialog(this);
    if (owner) owner->OnCommand(WPARAM(GetDlgCtrlID(this)), 0);
    const QPoint at = mapToGlobal(QPoint(0, height()));
    QAction* chosen = Runner() ? Runner()(menu_, at) : menu_.exec(at);
    // A dismissed menu and a disabled item both give 0, and then no second command is sent.
    chosen_ = chosen && chosen->isEnabled() ? chosen->data().toInt() : 0;
    if (chosen_ && owner) owner->OnCommand(WPARAM(chosen_), 0);
}

} // namespace win
