/*
 * Gives Qt line edits the behaviour of Windows edit controls in a dialog, along with the up-down
 * buttons beside them. Key events become WM_CHAR codes for OnChar, which filters them, and what
 * passes goes to EditDefChar to do the editing. CTEdit picks plain or validating behaviour by
 * m_kind; the plain one edits first and rolls back a refused change, and on focus loss it formats
 * the text or fetches the focus back. For hexadecimal input the spin partner holds the 32-bit
 * value, and edit and partner update each other. The edits backed by an up-down need
 * SubclassDlgItem before ranges and positions take effect, because it finds the up-down.
 */
#include "classlib/ui/tedit.h"

#include "classlib/ui/editchars.h"

#include "classlib/ui/cnum.h"
#include "platform/encoding.h"
#include "platform/lang.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace win;

namespace win {

QChar CharOf(UINT nChar) { return QChar(char16_t(tdx::Cp1252ToCodePoint(uint8_t(nChar)))); }

// The Windows-1252 code of a character; false when it has none.
bool CodeOf(QChar c, UINT* nChar) {
    auto b = tdx::CodePointToCp1252(char32_t(c.unicode()));
    if (!b) return false;
    *nChar = *b;
    return true;
}

// Turns a key event into the WM_CHAR codes it produces. Keys that produce no
// character return false and keep their default handling.
bool CharsOfKey(QKeyEvent* e, const std::function<void(UINT)>& onChar) {
    // A return of true means the key is used up, even if onChar refuses the code or no character
    // of the text has one. Enter, Tab and Escape carry text below 32, so they return false and
    // reach the default handling.
    const auto mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const int key = e->key();
    // Ctrl with a letter is decided from the key and not from the text, so the code does not
    // depend on what text the platform supplies.
    if (ctrl && !alt && key >= Qt::Key_A && key <= Qt::Key_Z) {
        onChar(UINT(key - Qt::Key_A + 1)); // Ctrl+C = 3, Ctrl+V = 22, ...
        return true;
    }
    if (key == Qt::Key_Backspace && !ctrl && !alt) {
        onChar(8);
        return true;
    }
    const QString text = e->text();
    if (text.isEmpty() || text[0].unicode() < 32 || text[0].unicode() == 0x7F) return false;
    // With exactly one of Ctrl and Alt held the key is left to Qt. With both held it may be AltGr
    // producing a real character, so it goes on.
    if (ctrl != alt) return false; // shortcuts; Ctrl+Alt is AltGr
    for (QChar c : text) {
        UINT code;
        // A character outside Windows-1252 is not accepted anywhere.
        if (CodeOf(c, &code)) onChar(code);
    }
    return true;
}

// The edit control's own handling of WM_CHAR.
void EditDefChar(QLineEdit* edit, UINT nChar, UINT nRepCnt) {
    // These are the codes CharsOfKey makes from Ctrl+letter: 1 is A, 3 is C, 22 is V, 24 is X and
    // 26 is Z. Selecting and copying also work in a read-only edit; the cases that change the text
    // test for it first.
    switch (nChar) {
    case 1: edit->selectAll(); return;
    case 3: edit->copy(); return;
    case 8:
        if (!edit->isReadOnly()) edit->backspace();
        return;
    case 22:
        if (!edit->isReadOnly()) edit->paste();
        return;
    case 24:
        if (!edit->isReadOnly()) edit->cut();
        return;
    case 26:
        if (!edit->isReadOnly()) edit->undo();
        return;
    default: break;
    }
    if (nChar < 32 || nChar > 255 || edit->isReadOnly()) return;
    // A repeat count of 0 still inserts one character. QLineEdit::insert replaces the selection,
    // as typing does.
    edit->insert(QString(int(std::max(1u, nRepCnt)), CharOf(nChar)));
}

// Without a selection both ends get the cursor position, so s == end means that nothing is
// selected.
void GetEditSel(const QLineEdit* e, int& s, int& end) {
    if (e->hasSelectedText()) {
        s = e->selectionStart();
        end = e->selectionEnd();
    } else {
        s = end = e->cursorPosition();
    }
}

// A negative or too large end means the end of the text, so (0, -1) selects everything. When end
// is not beyond s there is no selection and the cursor goes to s: (2, 1) puts it at 2. Positions
// saved before the text became shorter are therefore still usable.
void SetEditSel(QLineEdit* e, int s, int end) {
    const int len = int(e->text().size());
    if (end < 0 || end > len) end = len;
    if (s < 0) s = 0;
    if (s > len) s = len;
    if (end > s) e->setSelection(s, end - s);
    else e->setCursorPosition(s);
}

bool IsUpDown(const QWidget* w) {
    return w && GetWinClassName(w).compare(QLatin1String("msctls_updown32"), Qt::CaseInsensitive) == 0;
}

} // namespace win

namespace {

// Order in which the constructor fills m_sysColors; each entry is an index for GetSysColor.
// Positions matter: the constructor reads slot 28 (index 5) as background and slot 30 (index 8) as
// text colour, so a reordered table needs those two changed with it.
const int kSysColorOrder[31] = {21, 15, 15, 20, 20, 20, 20, 22, 16, 16, 10, 2, 12, 1, 1, 18,
                                9,  17, 13, 14, 11, 3,  19, 24, 23, 4,  7,  0, 5,  6, 8};

} // namespace

// ---- CTEdit

CTEdit::CTEdit(int nCaseMode, QWidget* parent) : CTEdit(Kind::Plain, nCaseMode, parent) {}

// By default the valid set is the Windows-1252 range from 32 to 255, held as Unicode characters,
// because the filter compares QChars and not codes.
CTEdit::CTEdit(Kind kind, int nModeFlags, QWidget* parent) : QLineEdit(parent), m_nCaseMode(nModeFlags), m_kind(kind) {
    for (int i = 0; i < 31; ++i) m_sysColors[i] = GetSysColor(kSysColorOrder[i]);
    m_crText = m_sysColors[30]; // COLOR_WINDOWTEXT
    m_crBk = m_sysColors[28];   // COLOR_WINDOW
    for (UINT c = 32; c <= 255; ++c) m_strValid += CharOf(c);
    if (kind == Kind::Validating) m_idPool.emplace();
    ApplyColors();
}

// The ID goes back to the pool only if AttachUpDownId took one. The global error control is a
// plain pointer, so it must be cleared here or it would point to a destroyed edit.
CTEdit::~CTEdit() {
    if (m_nIdAttached && m_idPool) m_idPool->ReleaseID(this);
    if (GetErrorControl() == this) ClearErrorControl();
    delete m_pSpin.data();
}

BOOL CTEdit::SubclassDlgItem(UINT nID, QWidget* pParent) {
    return m_kind == Kind::Validating ? SubclassValidating(nID, pParent) : SubclassPlain(nID, pParent);
}

// Binds the edit to the dialog item and, if the next sibling is an up-down, creates a spin partner
// under that control's ID. A partner from an earlier call is deleted first, so calling again does
// not leave two. Without an up-down beside the edit the result is still TRUE.
BOOL CTEdit::SubclassPlain(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    delete m_pSpin.data();
    QWidget* next = GetNextSibling(this);
    if (IsUpDown(next)) {
        CTSpinButtonCtrl* spin = CreateSpinPartner();
        spin->SubclassDlgItem(UINT(GetDlgCtrlID(next)), pParent);
        m_pSpin = spin;
    }
    return TRUE;
}

CTSpinButtonCtrl* CTEdit::CreateSpinPartner() {
    return new CTSpinButtonCtrl(m_kind == Kind::Validating ? CTSpinButtonCtrl::Kind::UpDownBuddy
                                                           : CTSpinButtonCtrl::Kind::PreviousEdit);
}

// The combo box takes ownership of its line edit, so after this call the edit lives and dies with
// the combo and must not be deleted separately.
BOOL CTEdit::SubclassChildWindow(QWidget* pWnd) {
    auto* combo = qobject_cast<QComboBox*>(pWnd);
    if (!combo) return FALSE;
    combo->setEditable(true);
    combo->setLineEdit(this);
    return TRUE;
}

// Starts from the current palette so that the other colour roles keep their values.
void CTEdit::ApplyColors() {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(m_crText));
    pal.setColor(QPalette::Base, ToQColor(m_crBk));
    setPalette(pal);
}

void CTEdit::SetTextColor(COLORREF cr) {
    // The validating kind has a colour for each state; this call sets both, so the text looks the
    // same whether or not the edit is writable. m_bColored has to be set first, since
    // ApplyStateColors does nothing without it.
    if (m_kind == Kind::Validating) {
        m_crEnabledText = m_crDisabledText = cr;
        m_bColored = true;
        ApplyStateColors();
        return;
    }
    m_crText = cr;
    ApplyColors();
    update();
}

void CTEdit::SetBkColor(COLORREF cr) {
    if (m_kind == Kind::Validating) {
        m_crEnabledBk = m_crDisabledBk = cr;
        m_bColored = true;
        ApplyStateColors();
        return;
    }
    m_crBk = cr;
    ApplyColors();
    update();
}

// An installed m_textLookup decides alone. Otherwise the language table is asked, and the German
// text stands in when it has no entry.
std::string CTEdit::LocalText(int id, const char* germanDefault) const {
    if (m_textLookup) return m_textLookup(id, germanDefault);
    const char* text = Lang_LocalString(id, germanDefault);
    return text ? text : germanDefault;
}

// Defaults of the hooks a derived class can override. They let everything through: an empty
// pattern switches its check off and TRUE from IsValidText accepts the text.
QChar CTEdit::ConvertChar(QChar c) { return c; }
QString CTEdit::GetInputPattern() { return {}; }
QString CTEdit::GetValuePattern() { return {}; }
QString CTEdit::FormatText(QString strText) { return strText; }
BOOL CTEdit::IsValidText(const QString&, int, int) { return TRUE; }
QString CTEdit::GetExcludedChars() { return m_strExcluded; }
QString CTEdit::GetValidChars() { return m_strValid; }
BOOL CTEdit::OnSpin(int, int) { return TRUE; }

// Valid characters minus excluded ones. Each excluded character removes one occurrence, so the
// result depends on how often the valid set lists it.
QString CTEdit::AcceptedChars() {
    QString set = GetValidChars();
    for (QChar c : GetExcludedChars()) {
        const auto at = set.indexOf(c);
        if (at >= 0) set.remove(at, 1);
    }
    return set;
}

// The text is matched as Windows-1252 bytes, so one character is one byte for the expression; in
// UTF-8 an umlaut would count as two. Callers treat a count below 1 as a refusal.
int CTEdit::CountMatches(const QString& text, const QString& pattern) {
    const std::string bytes = tdx::Utf8ToCp1252(text.toStdString());
    return m_regExp.CountMatches(bytes, pattern.toStdString());
}

void CTEdit::GetSel(int& nStart, int& nEnd) const { GetEditSel(this, nStart, nEnd); }
void CTEdit::SetSel(int nStart, int nEnd) { SetEditSel(this, nStart, nEnd); }

void CTEdit::DefChar(UINT nChar) { EditDefChar(this, nChar, 1); }

void CTEdit::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers();
    // Here the shortcuts call OnCopy, OnPaste and OnCut directly, so their permission checks
    // apply. In the plain kind the same keys arrive in OnChar as codes 3, 22 and 24.
    if (m_kind == Kind::Validating && (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
        switch (e->key()) {
        case Qt::Key_A: selectAll(); return;
        case Qt::Key_C: OnCopy(); return;
        case Qt::Key_V: OnPaste(); return;
        case Qt::Key_X: OnCut(); return;
        default: break;
        }
    }
    if (CharsOfKey(e, [&](UINT c) { OnChar(c, UINT(std::max(1, e->count())), 0); })) return;
    QLineEdit::keyPressEvent(e);
}

void CTEdit::OnChar(UINT nChar, UINT, UINT) {
    if (m_kind == Kind::Validating) ValidatingChar(nChar);
    else PlainChar(nChar);
}

// Edits first and checks afterwards: the old text and selection are saved, and restore puts both
// back when the result is refused. The steps are case change, ConvertChar, accepted characters,
// insertion, input pattern, IsValidText.
void CTEdit::PlainChar(UINT nChar) {
    const QString oldText = text();
    int start, end;
    GetSel(start, end);
    // Only ASCII letters change case here: 'a' (97) minus 32 is 'A' (65).
    if (m_nCaseMode == 1 && nChar >= 'a' && nChar <= 'z') nChar -= 32;
    else if (m_nCaseMode == 2 && nChar >= 'A' && nChar <= 'Z') nChar += 32;

    auto restore = [&] {
        setText(oldText);
        SetSel(start, end);
    };
    // Control codes such as backspace or paste have no character to look up, so the edit carries
    // them out and IsValidText judges the resulting text. It gets the selection from before the
    // edit.
    if (nChar < 32 || nChar > 255) {
        DefChar(nChar);
        if (!IsValidText(text(), start, end)) restore();
        return;
    }
    m_strAccepted = AcceptedChars();
    // ConvertChar may return a different character, so the code is looked up again and the set is
    // tested with the converted one.
    const QChar mapped = ConvertChar(CharOf(nChar));
    UINT code;
    if (!CodeOf(mapped, &code) || !m_strAccepted.contains(mapped)) return; // dropped silently
    DefChar(code);
    const QString newText = text();
    const QString pattern = GetInputPattern();
    if ((!pattern.isEmpty() && CountMatches(newText, pattern) < 1) || !IsValidText(newText, start, end)) restore();
}

void CTEdit::focusOutEvent(QFocusEvent* e) {
    if (e->reason() == Qt::PopupFocusReason) { // a context menu: the edit keeps its state
        QLineEdit::focusOutEvent(e);
        return;
    }
    // The event is kept so that DefKillFocus can pass it to Qt once the checks have let the focus
    // go. It must be reset afterwards, because the event does not outlive this call.
    m_pendingFocusOut = e;
    OnKillFocus(QApplication::focusWidget());
    m_pendingFocusOut = nullptr;
}

void CTEdit::DefKillFocus() {
    // Without a pending event, as when OnKillFocus is called directly, there is nothing to pass
    // on.
    if (m_pendingFocusOut) QLineEdit::focusOutEvent(m_pendingFocusOut);
}

// The focus change is still under way when this is called, so the focus is taken back from the
// event loop, after it has finished. The QPointer covers an edit deleted in the meantime.
void CTEdit::RefocusLater(bool selectAllText) {
    QPointer<CTEdit> self(this);
    QTimer::singleShot(0, this, [self, selectAllText] {
        if (!self) return;
        self->setFocus(Qt::OtherFocusReason);
        if (selectAllText) self->selectAll();
    });
}

void CTEdit::OnKillFocus(QWidget*) {
    if (m_kind == Kind::Validating) ValidatingKillFocus();
    else PlainKillFocus();
}

// The value pattern is tested on the formatted text. If it fails, the window text stays as typed,
// Qt's focus-out handling is skipped and the focus is fetched back.
void CTEdit::PlainKillFocus() {
    const QString formatted = FormatText(GetWindowText());
    const QString pattern = GetValuePattern();
    if (!pattern.isEmpty() && CountMatches(formatted, pattern) < 1) {
        RefocusLater();
        return;
    }
    SetWindowText(formatted);
    DefKillFocus();
}

LRESULT CTEdit::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The spin message carries the two OnSpin arguments in wParam and lParam. The step can be
    // negative, so wParam goes through a signed type. Other messages give 0.
    if (msg == WM_USER + 1) return OnSpin(int(intptr_t(wParam)), int(lParam));
    return 0;
}

// ---- CTEditNum

BOOL CTEditNum::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    QWidget* next = GetNextSibling(this);
    m_pUpDown = IsUpDown(next) ? dynamic_cast<WinUpDown*>(next) : nullptr;
    if (m_pUpDown) m_pUpDown->SetRange(0, 999);
    return TRUE;
}

void CTEditNum::SetRange(int nLower, int nUpper) {
    if (m_pUpDown) m_pUpDown->SetRange(nLower, nUpper);
}

void CTEditNum::GetRange(int& nLower, int& nUpper) const {
    nLower = nUpper = 0;
    if (m_pUpDown) m_pUpDown->GetRange(nLower, nUpper);
}

int CTEditNum::GetPos() { return m_pUpDown ? int(m_pUpDown->GetPos()) : 0; }

void CTEditNum::SetPos(int nPos) {
    // The up-down position is a signed 16-bit number, so larger values stop at 32767: 40000 would
    // otherwise turn into -25536. A small negative value survives the mask: -5 becomes 0xFFFB and
    // then -5 again.
    if (nPos > 32767) nPos = 32767;
    if (m_pUpDown) m_pUpDown->SetPos(int16_t(nPos & 0xFFFF));
}

void CTEditNum::OnChar(UINT nChar, UINT, UINT) {
    // Codes up to 13 let backspace (8), copy (3) and select all (1) through; paste (22), cut (24)
    // and undo (26) are ignored.
    if (!(nChar <= 13 || (nChar >= '0' && nChar <= '9'))) return;
    DefChar(nChar);
    const QString t = text();
    if (t.isEmpty()) return;
    unsigned long long v = 0;
    // Text that is empty or does not scan as a number leaves the up-down at its last position.
    if (!ctnum::ScanUnsigned(t, &v)) return;
    int start, end;
    GetSel(start, end);
    SetPos(int(std::min<unsigned long long>(v, 0x7FFFFFFF))); // saturated, never wrapped
    // Moving the up-down can rewrite its buddy's text and so lose the cursor, hence the selection
    // saved before SetPos.
    SetSel(start, end);
}

// ---- CTEditStep10Hex

QString CTEditStep10Hex::GetValidChars() { return QStringLiteral("01234567890ABCDEF"); }

DWORD CTEditStep10Hex::GetPos() { return CTHex::ParseHex(GetWindowText().toStdString()); }

// A value outside m_dwMin to m_dwMax is refused and the text stays as it is.
BOOL CTEditStep10Hex::SetPos(DWORD dwValue) {
    if (dwValue < m_dwMin || dwValue > m_dwMax) return FALSE;
    SetWindowText(QString::asprintf("%X", dwValue));
    return TRUE;
}

// A last hexadecimal digit of 0 means a multiple of 16.
BOOL CTEditStep10Hex::IsStepValue() { return QString::asprintf("%X", GetPos()).endsWith(QLatin1Char('0')); }

// Rounds down to a multiple of 16 by replacing the last digit of a copy of the text: 1F gives 10.
// Empty text has no last digit and counts as 0.
DWORD CTEditStep10Hex::RoundedValue() {
    QString t = GetWindowText();
    if (t.isEmpty()) return 0;
    t[t.size() - 1] = QLatin1Char('0');
    return CTHex::ParseHex(t.toStdString());
}

BOOL CTEditStep10Hex::OnSpin(int nDelta, int) {
    // One spin step is 16: 1F with a delta of 1 gives 2F, and the rounding below makes it 20. The
    // sum is unsigned, so a step down from 0 wraps to FFFFFFF0, which SetPos refuses if it is
    // above m_dwMax.
    const DWORD value = GetPos() + DWORD(16 * nDelta);
    SetPos(value);
    const DWORD rounded = RoundedValue();
    if (value != rounded) SetPos(rounded);
    return TRUE;
}

// The focus may leave only when the last digit is already 0. Otherwise it comes back with the
// whole text selected, and the value is not rounded for the user.
void CTEditStep10Hex::OnKillFocus(QWidget*) {
    if (RoundedValue() == GetPos()) {
        DefKillFocus();
        return;
    }
    RefocusLater(true);
}

// ---- CTEditHex

CTEditHex::CTEditHex(QWidget* parent) : QLineEdit(parent) {}

CTEditHex::~CTEditHex() { delete m_pPartner.data(); }

BOOL CTEditHex::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    QWidget* next = GetNextSibling(this);
    if (IsUpDown(next)) {
        delete m_pPartner.data();
        // m_hUpDown first names the dialog's control and then the partner that takes over its ID,
        // so later use reaches the partner.
        m_hUpDown = next;
        auto* partner = new CTSpinButtonCtrlHex();
        partner->SetBuddyEdit(this);
        partner->SubclassDlgItem(UINT(GetDlgCtrlID(next)), pParent);
        m_pPartner = partner;
        m_hUpDown = partner;
    }
    return TRUE;
}

void CTEditHex::SetRange(DWORD dwMin, DWORD dwMax) {
    if (m_pPartner) m_pPartner->SetRange(dwMin, dwMax);
}

// Without a partner the arguments keep their values; OnChar relies on this and presets them to 0
// and FFFFFFFF.
void CTEditHex::GetRange(CTHex& hexMin, CTHex& hexMax) const {
    if (m_pPartner) m_pPartner->GetRange(hexMin, hexMax);
}

// The value comes from the partner and not from the text. Without a partner it is 0, and SetPos
// returns FALSE.
DWORD CTEditHex::GetPos() const { return m_pPartner ? m_pPartner->GetPos().GetValue() : 0; }

BOOL CTEditHex::SetPos(DWORD dwValue) { return SetPos(CTHex(uint32_t(dwValue))); }

BOOL CTEditHex::SetPos(const CTHex& hexValue) {
    if (!m_pPartner) return FALSE;
    const BOOL result = m_pPartner->SetPos(hexValue);
    SetRawText(QString::fromStdString(m_pPartner->GetPos().GetText()));
    return result;
}

void CTEditHex::GetPos(WORD* pwHigh, WORD* pwLow) const {
    const DWORD v = GetPos();
    if (pwHigh) *pwHigh = WORD(v >> 16);
    if (pwLow) *pwLow = WORD(v & 0xFFFF);
}

// The high word is widened before the shift so that its top bit does not land in the sign of an
// int. High 1 and low FF give 100FF.
BOOL CTEditHex::SetPos(WORD wHigh, WORD wLow) { return SetPos(DWORD((DWORD(wHigh) << 16) | wLow)); }

QString CTEditHex::GetRawText() const { return text().left(299); }

// Leading zeros are dropped, but one digit always stays: 00FF shows FF, while 000 and an empty
// string show 0.
void CTEditHex::SetRawText(QString strText) {
    int i = 0;
    while (i < strText.size() && strText[i] == QLatin1Char('0')) ++i;
    strText = strText.mid(i);
    if (strText.isEmpty()) strText = QStringLiteral("0");
    setText(strText);
}

// Reading the window text gives 0 whatever is shown; callers get the real content from GetRawText
// or GetPos.
bool CTEditHex::WmGetText(QString& text) {
    text = QStringLiteral("0");
    return true;
}

bool CTEditHex::WmSetText(const QString& text) {
    // The '>' prefix marks text sent by the partner's ShowValue, which is how a spin step gets
    // displayed.
    if (text.startsWith(QLatin1Char('>'))) SetRawText(text.mid(1));
    return true; // every other text is ignored
}

void CTEditHex::keyPressEvent(QKeyEvent* e) {
    if (CharsOfKey(e, [&](UINT c) { OnChar(c, 1, 0); })) return;
    QLineEdit::keyPressEvent(e);
}

void CTEditHex::OnChar(UINT nChar, UINT nRepCnt, UINT) {
    const QString oldText = GetRawText();
    // The change is told once the spin partner holds the new value, so that a
    // listener reading GetPos sees what was typed.
    QSignalBlocker blocker(this);
    struct Notify {
        CTEditHex* edit;
        const QString& before;
        QSignalBlocker& blocker;
        // Runs on every return path. Locals are destroyed in reverse order, so this comes before
        // the blocker goes and can still unblock it. After a rollback the text equals the old one
        // and no signal is sent.
        ~Notify() {
            blocker.unblock();
            if (edit->text() != before) emit edit->textChanged(edit->text());
        }
    } notify{this, oldText, blocker};
    CTHex hexMin(uint32_t(0)), hexMax(uint32_t(0xFFFFFFFF));
    GetRange(hexMin, hexMax);
    int start, end;
    GetEditSel(this, start, end);

    const UINT upper = (nChar >= 'a' && nChar <= 'z') ? nChar - 32 : nChar;
    const bool hexDigit = (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F');
    if (hexDigit || nChar <= 13) {
        // The digit goes in first and is checked afterwards; each refusal below restores the old
        // text and selection.
        EditDefChar(this, upper, nRepCnt);
        QString newText = GetRawText();
        if (!CTHex::IsValid(newText.toStdString())) {
            SetRawText(oldText);
            SetEditSel(this, start, end);
            return;
        }
        if (!newText.isEmpty()) {
            int s2, e2;
            GetEditSel(this, s2, e2);
            // setText moves the cursor to the end, so the selection is read before and set again
            // after. If leading zeros were dropped, SetEditSel clamps it to the shorter text.
            SetRawText(newText.toUpper());
            SetEditSel(this, s2, e2);
        }
        const QString shown = GetRawText();
        const uint32_t value = CTHex::ParseHex(shown.toStdString());
        // Comparing lengths as well refuses text longer than the maximum's, whatever number
        // ParseHex makes of it. The minimum applies to each keystroke: with a minimum of 10,
        // replacing 20 by a single 3 is refused.
        if (size_t(shown.size()) > hexMax.GetText().size() || value > hexMax.GetValue() || value < hexMin.GetValue()) {
            SetRawText(oldText);
            SetEditSel(this, start, end);
            return;
        }
    }
    if (m_pPartner) m_pPartner->SetPos(GetRawText());
}

// ---- CTSpinButtonCtrlHex

CTSpinButtonCtrlHex::CTSpinButtonCtrlHex(DWORD dwValue, QWidget* parent)
    : WinUpDown(parent), m_hexValue(uint32_t(dwValue)) {}

CTSpinButtonCtrlHex::CTSpinButtonCtrlHex(const CTHex& hexValue, QWidget* parent)
    : WinUpDown(parent), m_hexValue(hexValue) {}

BOOL CTSpinButtonCtrlHex::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    // The up-down only reports movement around 0, within -100 to 100. The real value needs 32 bits
    // and is kept in m_hexValue.
    WinUpDown::SetRange(-100, 100);
    WinUpDown::SetPos(0);
    return TRUE;
}

BOOL CTSpinButtonCtrlHex::SetPos(const CTHex& hexValue) {
    // With a buddy the value is stored as given; limits are applied by CheckRange and by stepping.
    // Without one the low 16 bits go to the up-down's own position.
    if (m_pBuddy) {
        m_hexValue = hexValue;
        return TRUE;
    }
    return BOOL(WinUpDown::SetPos(int16_t(hexValue.GetValue() & 0xFFFF)));
}

BOOL CTSpinButtonCtrlHex::SetPos(const QString& strText) {
    m_hexValue = CTHex(strText.toStdString());
    return TRUE;
}

void CTSpinButtonCtrlHex::GetPos(WORD* pwHigh, WORD* pwLow) const {
    const uint32_t v = m_hexValue.GetValue();
    if (pwHigh) *pwHigh = WORD(v >> 16);
    if (pwLow) *pwLow = WORD(v & 0xFFFF);
}

BOOL CTSpinButtonCtrlHex::SetPos(WORD wHigh, WORD wLow) { return SetPos(DWORD((DWORD(wHigh) << 16) | wLow)); }

BOOL CTSpinButtonCtrlHex::SetRange(DWORD dwMin, DWORD dwMax) {
    m_hexMin = CTHex(uint32_t(dwMin));
    m_hexMax = CTHex(uint32_t(dwMax));
    // Lowering the value here, before CheckRange, means a too large value alone does not make the
    // result FALSE, as it does in the CTHex overload.
    if (m_hexValue.GetValue() > dwMax) m_hexValue = CTHex(uint32_t(dwMax));
    return CheckRange();
}

BOOL CTSpinButtonCtrlHex::SetRange(const CTHex& hexMin, const CTHex& hexMax) {
    m_hexMin = hexMin;
    m_hexMax = hexMax;
    return CheckRange();
}

void CTSpinButtonCtrlHex::GetRange(CTHex& hexMin, CTHex& hexMax) const {
    hexMin = m_hexMin;
    hexMax = m_hexMax;
}

void CTSpinButtonCtrlHex::GetRange(DWORD* pdwMin, DWORD* pdwMax) const {
    if (pdwMin) *pdwMin = m_hexMin.GetValue();
    if (pdwMax) *pdwMax = m_hexMax.GetValue();
}

// Swaps reversed limits first, because the clamping needs them in order, then brings the value
// inside. FALSE says something had to be corrected: limits FF and 10 become 10 to FF.
BOOL CTSpinButtonCtrlHex::CheckRange() {
    BOOL result = TRUE;
    if (m_hexMax.GetValue() < m_hexMin.GetValue()) {
        std::swap(m_hexMin, m_hexMax);
        result = FALSE;
    }
    if (m_hexValue.GetValue() > m_hexMax.GetValue()) {
        m_hexValue = m_hexMax;
        result = FALSE;
    } else if (m_hexValue.GetValue() < m_hexMin.GetValue()) {
        m_hexValue = m_hexMin;
        result = FALSE;
    }
    return result;
}

void CTSpinButtonCtrlHex::VScroll(UINT nSBCode, int nPos) {
    // The first thumb position of a scroll fixes the direction by its sign, and later positions
    // keep it until SB_ENDSCROLL. That resets position and step, so the next scroll counts from 0
    // again.
    if (nSBCode == SB_THUMBPOSITION && m_nTracking == 0) {
        m_nTracking = 1;
        m_nDirection = nPos < 0 ? 0 : 1;
        if (m_nDirection) StepUp(nPos);
        else StepDown(nPos);
    } else if (nSBCode == SB_ENDSCROLL && m_nTracking == 1) {
        m_nTracking = 0;
        m_nLastPos = 0;
        m_nStep = 0;
        WinUpDown::SetPos(0);
    } else if (m_nDirection) {
        StepUp(nPos);
    } else {
        StepDown(nPos);
    }
}

void CTSpinButtonCtrlHex::StepUp(int nPos) {
    const int d = nPos - m_nLastPos;
    const uint32_t v = m_hexValue.GetValue(), max = m_hexMax.GetValue();
    if (v <= max) {
        if (uint32_t(v + uint32_t(d)) < max) {
            // When the up-down has reached its end at 100 the position stops changing and d is 0.
            // The last step is then repeated, so holding the button keeps counting.
            if (d != 0) m_nStep = d;
            // With a maximum of FF, F8 and a step of 5 give FD; from FD the same step would pass
            // FF and stops there.
            const uint32_t next = v + uint32_t(m_nStep);
            // A wrapped sum or a step beyond the maximum stops at the maximum.
            m_hexValue = CTHex(next < v || next > max ? max : next);
        } else {
            m_hexValue = CTHex(max);
        }
    }
    m_nLastPos = nPos;
    ShowValue();
}

void CTSpinButtonCtrlHex::StepDown(int nPos) {
    const int d = nPos - m_nLastPos;
    const uint32_t v = m_hexValue.GetValue(), min = m_hexMin.GetValue();
    if (!(uint32_t(v + uint32_t(d)) < min)) {
        if (v > min) {
            if (d != 0) m_nStep = d;
            // The step is negative and added as unsigned: 10 with -1 gives F. With a minimum of 0,
            // 3 and -5 give FFFFFFFE, which is larger than 3 and so becomes 0.
            const uint32_t next = v + uint32_t(m_nStep);
            // A sum wrapped past zero or a step below the minimum stops at the minimum.
            m_hexValue = CTHex(v < next || next < min ? min : next);
        } else {
            m_hexValue = CTHex(min);
        }
    }
    m_nLastPos = nPos;
    ShowValue();
}

void CTSpinButtonCtrlHex::ShowValue() {
    // CTEditHex::WmSetText takes only text that starts with '>', so without the prefix the step
    // would not be shown.
    if (m_pBuddy) win::SetWindowText(m_pBuddy, QStringLiteral(">") + QString::fromStdString(m_hexValue.GetText()));
}
