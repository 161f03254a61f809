/*
 * Provides widget helpers and small controls for the selection dialogs. The edits send typed
 * characters through rules in sel before inserting them, and the static and the ellipsis edit
 * shorten text only while painting, so text() keeps the full content. List helpers fit the scroll
 * width, read the selected item's data and run wildcard searches. Text is converted to CP1252
 * before it goes to the sel matching and name rules.
 */
#include "selection/ui/blocks.h"

#include "classlib/ui/editchars.h"
#include "platform/encoding.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

#include <algorithm>
#include <array>

using namespace win;

namespace wrex {

namespace {

std::string ToCp1252(const QString& s) { return tdx::Utf8ToCp1252(s.toStdString()); }

// QRect::right() is left + width - 1, while this rectangle's edges lie one past the end: left 10
// and width 100 give 110, not 109.
sel::Rect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

} // namespace

BOOL Wnd_IsValid(const QWidget* w) { return w != nullptr; }

quintptr ListBox_GetFirstSelectedData(WinListBox* list) {
    if (!list) return quintptr(LB_ERR);
    const auto sel = list->GetSelItems(1);
    // With nothing selected the data of item 0 is returned, not an error; LB_ERR comes back for a
    // missing list.
    return list->GetItemData(sel.empty() ? 0 : sel.front());
}

void ListBox_FitHorizontalExtent(QWidget* parent, int id) {
    WinListBox* list = ListBoxOf(parent, id);
    if (!list) return;
    const QFontMetrics fm(list->font());
    const QFontMetricsF fmf(list->font());
    // Laying out each text is slow on long lists. A text of the first 256
    // code points is measured as the sum of its characters' advances, as the
    // window system's list box measures it (without kerning); others are laid out.
    std::array<qreal, 256> advance;
    // -1 marks a character not measured yet, so each advance is asked of the font once per call.
    advance.fill(-1);
    qreal widest = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->GetText(i);
        qreal width = 0;
        for (QChar c : text) {
            if (c.unicode() > 0xFF) {
                // One character above 0xFF discards the sum so far, and the complete text is laid
                // out instead.
                width = fm.horizontalAdvance(text);
                break;
            }
            qreal& a = advance[c.unicode()];
            if (a < 0) a = fmf.horizontalAdvance(c);
            width += a;
        }
        widest = std::max(widest, width);
    }
    list->SetHorizontalExtent(qRound(widest) + 4);
}

void Dlg_PlaceBesideOwner(QWidget* owner, QWidget* dialog) {
    if (!owner || !dialog) return;
    // A property page lies inside its sheet, so the sheet is the window to stand beside.
    if (auto* page = dynamic_cast<WinPropertyPage*>(owner); page && page->Sheet()) owner = page->Sheet();
    QScreen* screen = owner->screen();
    if (!screen) return;
    const QRect ownerRect(owner->mapToGlobal(QPoint(0, 0)), owner->frameGeometry().size());
    const sel::Rect r =
        sel::PlaceBesideOwner(ToRect(ownerRect), ToRect(dialog->frameGeometry()), ToRect(screen->availableGeometry()));
    dialog->move(r.left, r.top);
    dialog->update();
}

// ---- CSondertelegrammEdit

BOOL CSondertelegrammEdit::SubclassDlgItem(UINT nID, QWidget* pParent, int mode) {
    // Stored here because OnChar passes the mode to the character rule.
    m_nMode = mode;
    return win::SubclassDlgItem(this, int(nID), pParent);
}

void CSondertelegrammEdit::keyPressEvent(QKeyEvent* e) {
    // A key that CharsOfKey handles as characters ends here; otherwise QLineEdit gets it for its
    // normal processing.
    if (CharsOfKey(e, [&](UINT c) { OnChar(c, 1, 0); })) return;
    QLineEdit::keyPressEvent(e);
}

// A name takes letters, digits and "_" (17 at most, no digit first): a
// character refused, or taken as "_", says so under the field.
void CSondertelegrammEdit::OnChar(UINT nChar, UINT nRepCnt, UINT) {
    const auto refused = [this] {
        QToolTip::showText(
            mapToGlobal(QPoint(0, height())),
            QString::fromUtf8("Ein Name hat höchstens 17 Zeichen: Buchstaben ohne Umlaute, Ziffern (nicht "
                              "als erstes) und \"_\"; Leer- und Sonderzeichen werden zu \"_\"."),
            this);
    };
    // The result is negative for a refusal, otherwise the character to insert, which may differ
    // from the typed one.
    const int c = sel::SondertelegrammChar(int(text().size()), nChar, m_nMode);
    if (c < 0) {
        // Refused control codes below 32 bring up no hint.
        if (nChar >= 32) refused();
        return;
    }
    if (c == '_' && nChar != '_') refused();
    // The character rule sees only the length and the character, so the whole text is checked
    // after the insertion. If it fails, text and selection are put back; the selection comes
    // second because setText resets it.
    const QString oldText = text();
    int start, end;
    GetEditSel(this, start, end);
    EditDefChar(this, UINT(c), nRepCnt);
    if (!sel::SondertelegrammTextAllowed(ToCp1252(text()))) {
        setText(oldText);
        SetEditSel(this, start, end);
        refused();
    }
}

// ---- CKommentarEdit

void CKommentarEdit::keyPressEvent(QKeyEvent* e) {
    if (CharsOfKey(e, [&](UINT c) { OnChar(c, 1, 0); })) return;
    QLineEdit::keyPressEvent(e);
}

void CKommentarEdit::OnChar(UINT nChar, UINT nRepCnt, UINT) {
    // Refused characters are dropped without a hint.
    if (sel::KommentarAccepts(nChar)) EditDefChar(this, nChar, nRepCnt);
}

// ---- CAlignedStatic

CAlignedStatic::CAlignedStatic(UINT format, int ellipsis, QWidget* parent)
    : QLabel(parent), m_format(format), m_ellipsis(ellipsis) {}

bool CAlignedStatic::WmSetText(const QString& t) {
    setText(t);
    update();
    return true;
}

QString CAlignedStatic::ShownText(int width) const {
    // The parent's font is used here and in paintEvent, so the text is shortened for the same font
    // it is drawn in.
    const QFontMetrics fm(parentWidget() ? parentWidget()->font() : font());
    return fm.elidedText(text(), m_ellipsis > 0 ? Qt::ElideMiddle : Qt::ElideRight, width);
}

void CAlignedStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(GetSysColor(COLOR_BTNFACE)));
    p.setFont(parentWidget() ? parentWidget()->font() : font());
    // Centre wins over right and right over left when several bits are set; the vertical flags
    // work alike, with top as the fallback.
    int flags = (m_format & DT_CENTER) ? Qt::AlignHCenter : (m_format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    flags |= (m_format & DT_VCENTER) ? Qt::AlignVCenter : (m_format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    p.setPen(ToQColor(GetSysColor(COLOR_BTNTEXT)));
    p.drawText(rect(), flags, ShownText(width()));
}

// ---- CEllipsisEdit

QRect CEllipsisEdit::TextArea() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    // Inside the frame and the margins, less the edit's own two pixels each side.
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    return r.adjusted(2, 0, -2, 0);
}

QString CEllipsisEdit::ShownText() const {
    // Returning the full text makes paintEvent leave the drawing to QLineEdit, which is needed for
    // the caret while editing and for masked echo modes.
    if (hasFocus() || echoMode() != QLineEdit::Normal) return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextArea().width());
}

void CEllipsisEdit::paintEvent(QPaintEvent* e) {
    const QString shown = ShownText();
    if (shown == text()) {
        QLineEdit::paintEvent(e);
        return;
    }
    QPainter p(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The base class would draw the full text, so the panel and the shortened text are painted by
    // hand.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &p, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::Text));
    p.drawText(TextArea(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- CTWilcardSearch

void CTWilcardSearch::WildcardToRegExp(const QString& pattern, QString& expression) {
    expression = QString::fromStdString(tdx::Cp1252ToUtf8(sel::WildcardToRegExp(ToCp1252(pattern))));
}

BOOL CTWilcardSearch::SearchMultiSelectListBox(const QString& pattern, WinListBox* list) {
    if (!list) return FALSE;
    sel::WildcardMatcher matcher(ToCp1252(pattern));
    const int n = list->count();
    if (list->IsMultiSelect()) {
        BOOL any = FALSE;
        for (int i = 0; i < n; ++i) {
            const bool m = matcher.Matches(ToCp1252(list->GetText(i)));
            // Entries that do not match are deselected, so the search replaces the former
            // selection.
            list->item(i)->setSelected(m);
            any |= m;
        }
        return any;
    }
    const int cur = list->GetCurSel();
    for (int k = 0; k < n; ++k) {
        // The search starts behind the current entry and wraps, testing the current one last: with
        // 5 entries and entry 3 current the order is 4, 0, 1, 2, 3. Without a current entry it
        // starts at 0, and an empty list never reaches the modulo.
        const int i = (cur < 0 ? k : cur + 1 + k) % n;
        if (matcher.Matches(ToCp1252(list->GetText(i)))) {
            list->SetCurSel(i);
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace wrex
