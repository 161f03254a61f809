/*
 * Gives Qt's list widgets the calls and return values of a Win32 list box. The style bits set the
 * selection mode, which GetCurSel later goes by, while the sort bit is read anew at each
 * AddString. Adding ends in InsertString, and selecting by text goes through FindString to
 * SetCurSel. The check list box makes inserted rows checkable and extends the Space key to the
 * whole selection.
 */
#include "classlib/ui/listbox.h"

#include "textorder.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace win {

WinListBox::WinListBox(QWidget* parent, DWORD style) : QListWidget(parent) { ApplyStyle(style); }

void WinListBox::ApplyStyle(DWORD style) {
    // Extended selection wins when both bits are set.
    if (style & LBS_EXTENDEDSEL) setSelectionMode(QAbstractItemView::ExtendedSelection);
    else if (style & LBS_MULTIPLESEL) setSelectionMode(QAbstractItemView::MultiSelection);
    else setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

bool WinListBox::IsMultiSelect() const { return selectionMode() != QAbstractItemView::SingleSelection; }

int WinListBox::AddString(const QString& text) {
    int at = count();
    // Only AddString sorts; InsertString puts the text where it is told, even in a sorted list.
    if (GetStyle(this) & LBS_SORT) at = SortedPlace(count(), text, [this](int i) { return item(i)->text(); });
    return InsertString(at, text);
}

int WinListBox::InsertString(int index, const QString& text) {
    // Any index outside the list, -1 included, appends; the return value is the row really used.
    if (index < 0 || index > count()) index = count();
    insertItem(index, text);
    return index;
}

int WinListBox::DeleteString(int index) {
    if (index < 0 || index >= count()) return LB_ERR;
    // takeItem passes ownership to the caller, so without the delete the item would leak.
    delete takeItem(index);
    return count();
}

QString WinListBox::GetText(int index) const {
    return (index >= 0 && index < count()) ? item(index)->text() : QString();
}

int WinListBox::FindString(int startAfter, const QString& prefix) const {
    const int n = count();
    if (n == 0) return LB_ERR;
    return FindWrapped(n, startAfter, [&](int i) { return item(i)->text().startsWith(prefix, Qt::CaseInsensitive); });
}

int WinListBox::SelectString(int startAfter, const QString& prefix) {
    const int i = FindString(startAfter, prefix);
    if (i != LB_ERR) SetCurSel(i);
    return i;
}

void WinListBox::SetItemData(int index, quintptr data) {
    if (index >= 0 && index < count()) item(index)->setData(kDataRole, QVariant::fromValue<qulonglong>(data));
}

quintptr WinListBox::GetItemData(int index) const {
    // LB_ERR becomes a value with all bits set here, so stored data of that value looks like a bad
    // index.
    return (index >= 0 && index < count()) ? quintptr(item(index)->data(kDataRole).toULongLong()) : quintptr(LB_ERR);
}

int WinListBox::GetCurSel() const {
    // With multiple selection this is the row with the focus, whether selected or not.
    if (IsMultiSelect()) return currentRow();
    const auto sel = selectedItems();
    return sel.isEmpty() ? LB_ERR : row(sel.front());
}

int WinListBox::SetCurSel(int index) {
    // -1 is the usual way to clear the selection, so LB_ERR is also the answer to a successful
    // clearing.
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
        return LB_ERR;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(index));
    return index;
}

int WinListBox::GetSel(int index) const {
    return (index >= 0 && index < count()) ? int(item(index)->isSelected()) : int(LB_ERR);
}

int WinListBox::SetSel(int index, BOOL select) {
    // Index -1 addresses every entry.
    if (index == -1) {
        for (int i = 0; i < count(); ++i) item(i)->setSelected(select);
        return 0;
    }
    if (index < 0 || index >= count()) return LB_ERR;
    item(index)->setSelected(select);
    return 0;
}

int WinListBox::GetSelCount() const { return int(GetSelItems().size()); }

// Row numbers in ascending order; the search stops as soon as max are found.
std::vector<int> WinListBox::GetSelItems(int max) const {
    std::vector<int> out;
    for (int i = 0; i < count() && int(out.size()) < max; ++i)
        if (item(i)->isSelected()) out.push_back(i);
    return out;
}

// An extent of 500 in a viewport 300 wide gives a scroll range of 0 to 200.
void WinListBox::SetHorizontalExtent(int pixels) {
    extent_ = pixels;
    // The list scrolls sideways only when the extent is wider than the list.
    horizontalScrollBar()->setRange(0, std::max(0, pixels - viewport()->width()));
}

// ---- WinCheckListBox

WinCheckListBox::WinCheckListBox(QWidget* parent, DWORD style) : WinListBox(parent, style) {}

void WinCheckListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
    WinListBox::rowsInserted(parent, start, end);
    for (int i = start; i <= end; ++i) {
        QListWidgetItem* it = item(i);
        // An item that arrives checkable keeps the check state it came with.
        if (it->flags() & Qt::ItemIsUserCheckable) continue;
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
}

int WinCheckListBox::GetCheck(int index) const {
    if (index < 0 || index >= count()) return LB_ERR;
    switch (item(index)->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

void WinCheckListBox::SetCheck(int index, int check) {
    if (index < 0 || index >= count()) return;
    item(index)->setCheckState(check == 1 ? Qt::Checked : check == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void WinCheckListBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() != Qt::Key_Space || e->modifiers() != Qt::NoModifier) {
        WinListBox::keyPressEvent(e);
        return;
    }
    // The state of the current entry, toggled, goes to every selected entry.
    const int current = currentRow();
    if (current < 0) return;
    // Only a checked entry is cleared; a partially checked one (2) becomes checked.
    const int check = GetCheck(current) == 1 ? 0 : 1;
    // The current entry is set by itself because it need not be part of the selection.
    SetCheck(current, check);
    for (int i : GetSelItems())
        if (i != current) SetCheck(i, check);
}

// Null when the control is not a WinListBox.
WinListBox* ListBoxOf(QWidget* parent, int id) { return dynamic_cast<WinListBox*>(GetDlgItem(parent, id)); }

} // namespace win
