/*
 * Provides small input controls and the data exchange that goes with them. The 32-bit edit applies
 * a keystroke, tests the resulting text and undoes it if it breaks the maximum, then passes the
 * value to its neighbouring up-down control. The combo box stores a number or a text behind each
 * item, and the exchange functions select and read items by that data, depending on the exact
 * variant type it was stored with. The rest colours a number edit by its value and opens file and
 * folder choosers at a given place.
 */
#include "selection/ui/smallctrls.h"

#include "classlib/ui/editchars.h"
#include "classlib/ui/winctrls.h"
#include "selection/context.h"
#include "selection/numtext.h"
#include "platform/paths.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>

using namespace win;

namespace wrex {

// ---- C32BitEdit

C32BitEdit::C32BitEdit(QWidget* parent) : QLineEdit(parent) {}

BOOL C32BitEdit::SubclassDlgItem(UINT nID, QWidget* pParent) {
    // The edit must be in the dialog before its neighbour can be looked up, so the range is set
    // afterwards. SetMaximum sets it too, which lets callers use either order.
    const BOOL ok = win::SubclassDlgItem(this, int(nID), pParent);
    UpdateSpinRange();
    return ok;
}

void C32BitEdit::SetMaximum(const QString& max) {
    m_strMax = max;
    UpdateSpinRange();
}

// An up-down control counts only if it is the next sibling and names this edit as its buddy.
// Otherwise the result is null and the callers skip the up-down part.
WinUpDown* C32BitEdit::BoundUpDown() const {
    QWidget* next = GetNextSibling(this);
    auto* ud = IsUpDown(next) ? dynamic_cast<WinUpDown*>(next) : nullptr;
    return (ud && ud->GetBuddy() == this) ? ud : nullptr;
}

// A maximum of 70000 becomes 70000 - 65536 = 4464 for the up-down control; the full maximum still
// applies to typed text.
void C32BitEdit::UpdateSpinRange() {
    // The up-down control keeps the low 16 bits of the limit.
    if (WinUpDown* ud = BoundUpDown()) ud->SetRange(0, int16_t(sel::ReadLong32(m_strMax.toStdString()) & 0xFFFF));
}

// Text that cannot be read gives 0, so callers cannot tell it from an entered 0.
uint32_t C32BitEdit::GetValue() const {
    uint64_t v = 0;
    return sel::ReadDecimalSaturated(text().toStdString(), 0xFFFFFFFFu, &v) ? uint32_t(v) : 0;
}

// The maximum is tested only in OnChar, so the caller has to pass a value within it.
BOOL C32BitEdit::SetValue(uint32_t value) {
    setText(QString::number(value));
    selectAll();
    return TRUE;
}

// Keys that CharsOfKey does not handle fall through to the normal line edit.
void C32BitEdit::keyPressEvent(QKeyEvent* e) {
    if (CharsOfKey(e, [&](UINT c) { OnChar(c, 1, 0); })) return;
    QLineEdit::keyPressEvent(e);
}

// Lets through digits and codes up to 13, such as backspace (8). With a maximum of "500", typing 1
// after "50" gives "501", which is too large, so "50" and the old selection come back.
void C32BitEdit::OnChar(UINT nChar, UINT nRepCnt, UINT) {
    if (!(nChar <= 13 || (nChar >= '0' && nChar <= '9'))) return;
    const QString oldText = text();
    int start, end;
    // The selection has to be read before the edit changes it, or the undo could not restore it.
    GetEditSel(this, start, end);
    EditDefChar(this, nChar, nRepCnt);
    const std::string now = text().toStdString();
    // Only digits reach the text through typing; pasted text is tested the same way.
    const bool digits = now.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !sel::WithinDecimalMaximum(now, m_strMax.toStdString())) {
        setText(oldText);
        SetEditSel(this, start, end);
    }
    // Runs after a possible undo, so the control gets the text that finally stands. The low 16
    // bits are taken as signed: 40000 arrives as -25536. An empty text leaves the position alone.
    if (WinUpDown* ud = BoundUpDown(); ud && !text().isEmpty())
        ud->SetPos(int16_t(sel::ReadLong32(text().toStdString()) & 0xFFFF));
}

// ---- CColorNumEdit

void CColorNumEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    CNumEdit::OnChar(nChar, nRepCnt, nFlags);
    // A new digit can change the colour of the whole number, so the full control is repainted.
    update();
}

// The threshold itself is black: with 119, the value 118 is red and 119 is not.
COLORREF CColorNumEdit::CurrentTextColor() { return GetPos() < m_nRedThreshold ? RGB(255, 0, 0) : RGB(0, 0, 0); }

void CColorNumEdit::paintEvent(QPaintEvent* e) {
    const QColor text = ToQColor(CurrentTextColor());
    QPalette pal = palette();
    // Setting a palette requests another paint. Without this comparison each paint would trigger
    // the next.
    if (pal.color(QPalette::Text) != text || pal.color(QPalette::Base) != Qt::white) {
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::Base, Qt::white);
        setPalette(pal);
    }
    CNumEdit::paintEvent(e);
}

// ---- CItemDataComboBox

CItemDataComboBox::CItemDataComboBox(QWidget* parent) : QComboBox(parent) {}

BOOL CItemDataComboBox::SubclassDlgItem(UINT nID, QWidget* pParent) {
    // Texts and data are copied from the existing box before this control takes its place in the
    // dialog.
    QWidget* old = GetDlgItem(pParent, int(nID));
    if (auto* c = qobject_cast<QComboBox*>(old))
        for (int i = 0; i < c->count(); ++i) addItem(c->itemText(i), c->itemData(i));
    return win::SubclassDlgItem(this, int(nID), pParent);
}

// With CBS_SORT the item goes behind those that compare equal without regard to case: "byte" added
// to "Bit", "Byte", "Word" lands at index 2. This relies on the items already being in order. The
// returned index is where the item now stands.
int CItemDataComboBox::AddString(const QString& text) {
    int at = count();
    if (GetStyle(this) & CBS_SORT) {
        at = 0;
        while (at < count() && itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
    }
    insertItem(at, text);
    return at;
}

int CItemDataComboBox::AddItem(const QString& text, DWORD number) {
    const int i = AddString(text);
    // The number is stored as qulonglong because ExchangeNumber accepts only that type when it
    // looks for a match.
    setItemData(i, QVariant::fromValue<qulonglong>(number));
    return i;
}

int CItemDataComboBox::AddItem(const QString& text, const QString& dataText) {
    const int i = AddString(text);
    setItemData(i, dataText);
    return i;
}

// Without a selection the result is CB_ERR and both outputs keep their old values.
int CItemDataComboBox::GetSelection(QString& text, DWORD& number) const {
    const int i = currentIndex();
    if (i < 0) return CB_ERR;
    text = itemText(i);
    number = DWORD(itemData(i).toULongLong());
    return i;
}

int CItemDataComboBox::GetSelection(QString& text, QString& dataText) const {
    const int i = currentIndex();
    if (i < 0) return CB_ERR;
    text = itemText(i);
    dataText = itemData(i).toString();
    return i;
}

namespace {

QComboBox* PrepareCombo(CDataExchange* pDX, int nIDC) { return qobject_cast<QComboBox*>(pDX->PrepareCtrl(nIDC)); }

// Loading: select the first item whose data equals `match`, else none.
template <typename Match>
void SelectByData(QComboBox* cb, Match match) {
    for (int i = 0; i < cb->count(); ++i)
        if (match(cb->itemData(i))) {
            cb->setCurrentIndex(i);
            return;
        }
    cb->setCurrentIndex(-1);
}

// Saving without a selection leaves the value unchanged. For narrower types only the low bits of
// the stored DWORD survive the conversion.
template <typename T>
void ExchangeNumber(CDataExchange* pDX, int nIDC, T& value) {
    QComboBox* cb = PrepareCombo(pDX, nIDC);
    if (!cb) return;
    if (pDX->m_bSaveAndValidate) {
        if (cb->currentIndex() >= 0) value = T(DWORD(cb->itemData(cb->currentIndex()).toULongLong()));
        return;
    }
    // Both sides are compared as DWORD, so an int of -1 finds an item stored as 0xFFFFFFFF. The
    // type test keeps items without a number from matching 0, which is what their conversion would
    // return.
    const DWORD want = DWORD(value);
    SelectByData(
        cb, [&](const QVariant& d) { return d.typeId() == QMetaType::ULongLong && DWORD(d.toULongLong()) == want; });
}

} // namespace

// Unlike the numeric exchange, saving without a selection empties the value.
void DDX_CBItemDataString(CDataExchange* pDX, int nIDC, QString& value) {
    QComboBox* cb = PrepareCombo(pDX, nIDC);
    if (!cb) return;
    if (pDX->m_bSaveAndValidate) {
        value = cb->currentIndex() >= 0 ? cb->itemData(cb->currentIndex()).toString() : QString();
        return;
    }
    SelectByData(cb, [&](const QVariant& d) { return d.typeId() == QMetaType::QString && d.toString() == value; });
}

void DDX_CBItemData(CDataExchange* pDX, int nIDC, DWORD& value) { ExchangeNumber(pDX, nIDC, value); }
void DDX_CBItemData(CDataExchange* pDX, int nIDC, int& value) { ExchangeNumber(pDX, nIDC, value); }
void DDX_CBItemData(CDataExchange* pDX, int nIDC, WORD& value) { ExchangeNumber(pDX, nIDC, value); }
void DDX_CBItemData(CDataExchange* pDX, int nIDC, BYTE& value) { ExchangeNumber(pDX, nIDC, value); }

// ---- CFolderDialog

void StartAtFile(QFileDialog& dlg, const QString& file) {
    // A blank name or a missing parent folder leaves the dialog where it was. If only the file is
    // missing, its folder is still opened, with nothing selected.
    if (file.trimmed().isEmpty()) return;
    const QFileInfo info(QString::fromStdString(tdx::NormaliseWindowsPath(file.toStdString())));
    if (!info.absoluteDir().exists()) return;
    dlg.setDirectory(info.absolutePath());
    if (info.isFile()) dlg.selectFile(info.absoluteFilePath());
}

// Only a null title is replaced by the library's text; an empty string is kept as the title.
CFolderDialog::CFolderDialog(QWidget* parent, const QString* title) : m_parent(parent) {
    m_title = title ? *title : QString::fromStdString(sel::CurrentLibrary().SharedText(10028, "Ordner wählen"));
}

// Shortens to at most n UTF-16 units without splitting a surrogate pair. For "ab" plus one paired
// character and n = 3, the cut would fall inside the pair, so n drops to 2 and "ab" remains.
QString CFolderDialog::CutWhole(const QString& text, int n) {
    if (text.size() <= n) return text;
    if (n > 0 && text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

// The folder parameter is both start and result. On cancel it keeps its full text, because the
// shortening applies only to the copy in m_start.
int CFolderDialog::DoModal(QString& folder) {
    m_start = CutWhole(folder, kMaxStart);
    QFileDialog dlg(m_parent, m_title, m_start);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setObjectName(QStringLiteral("CFolderDialog"));
    // The drive field of the original chooser has no counterpart here.
    const sel::LibraryContext& library = sel::CurrentLibrary();
    // An id of 0 means that the library brings no text of its own, and the dialog keeps Qt's
    // default.
    if (library.folderFilterId)
        dlg.setNameFilter(QString::fromStdString(library.Text(library.folderFilterId, "Alle Dateien")) + " (*)");
    if (library.folderLabelId)
        dlg.setLabelText(QFileDialog::FileName,
                         QString::fromStdString(library.Text(library.folderLabelId, "&Ordner:")));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return IDCANCEL;
    folder = dlg.selectedFiles().front();
    return IDOK;
}

} // namespace wrex
