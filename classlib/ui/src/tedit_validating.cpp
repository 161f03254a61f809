// The validating behaviour of the house edit (CTEdit::Kind::Validating).
#include "classlib/ui/ddx.h"
#include "classlib/ui/editchars.h"
#include "classlib/ui/tedit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

using namespace win;

namespace {

// One for all edits: set when a check on focus loss fails, used by FailDataExchange, and cleared
// by the destructor of the edit it points to.
CTEdit* g_errorControl = nullptr;

// Bit 1 asks for capitals and wins over bit 2, which asks for small letters. Beyond ASCII only ä,
// ö and ü are converted, 0x20 apart: E4 becomes C4. Other characters, such as é or ß, stay as they
// are.
QChar CaseConverted(QChar c, int mode) {
    if (mode & 1) {
        if (c.unicode() < 128) return c.toUpper();
        if (c == QChar(0xE4) || c == QChar(0xFC) || c == QChar(0xF6)) return QChar(char16_t(c.unicode() - 0x20));
    } else if (mode & 2) {
        if (c.unicode() < 128) return c.toLower();
        if (c == QChar(0xC4) || c == QChar(0xDC) || c == QChar(0xD6)) return QChar(char16_t(c.unicode() + 0x20));
    }
    return c;
}

// Works out the text a key would give without touching the edit. Backspace in ABC with the cursor
// at 2 gives AC; at position 0 nothing changes. A selection is removed or replaced.
QString Predicted(const QString& old, int start, int end, UINT nChar, QChar c) {
    if (nChar == 8) {
        if (start == end) return start > 0 ? old.left(start - 1) + old.mid(end) : old;
        return old.left(start) + old.mid(end);
    }
    return old.left(start) + c + old.mid(end);
}

} // namespace

BOOL CTEdit::SubclassValidating(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    delete m_pSpin.data();
    QWidget* next = GetNextSibling(this);
    bool bound = false;
    if (auto* ud = IsUpDown(next) ? dynamic_cast<WinUpDown*>(next) : nullptr) {
        DWORD style = GetStyle(ud);
        // An up-down without a buddy, or one that picks its own, gets the house style: no
        // wrapping, no tab stop, no thousands separators, arrow keys on.
        if ((style & UDS_AUTOBUDDY) || !ud->GetBuddy()) {
            style = (style & ~DWORD(UDS_WRAP | WS_TABSTOP)) | UDS_NOTHOUSANDS | UDS_ARROWKEYS;
            if (!(style & UDS_AUTOBUDDY) && !ud->GetBuddy()) {
                ud->SetBuddy(this);
                style |= UDS_AUTOBUDDY;
            }
            SetStyle(ud, style);
        }
        // An up-down that belongs to another edit is left alone.
        if (ud->GetBuddy() == this) {
            CTSpinButtonCtrl* spin = CreateSpinPartner();
            spin->SubclassDlgItem(UINT(GetDlgCtrlID(ud)), pParent);
            spin->setEnabled(IsWritable());
            m_pSpin = spin;
            bound = true;
        }
    }
    // Case mode bit 4 asks for an up-down of the edit's own when the dialog has none for it. Its
    // ID comes from the pool, and the buddy is set before the partner takes over that ID.
    if (!bound && (GetCaseMode() & 4) && !isReadOnly()) {
        const UINT id = AttachUpDownId();
        QWidget* made = CreateWindowControl(pParent, QStringLiteral("msctls_updown32"), {},
                                            WS_CHILD | UDS_ALIGNRIGHT | UDS_ARROWKEYS, QRect(0, 0, 10, 10), int(id));
        if (auto* ud = dynamic_cast<WinUpDown*>(made)) ud->SetBuddy(this);
        made->show();
        CTSpinButtonCtrl* spin = CreateSpinPartner();
        spin->SubclassDlgItem(id, pParent);
        m_pSpin = spin;
        m_createdUpDown = spin;
    }
    // Binding sets the system colours again, so colours of one's own have to be set after
    // SubclassDlgItem. The two states differ only in the background.
    m_crEnabledText = GetSysColor(COLOR_WINDOWTEXT);
    m_crEnabledBk = GetSysColor(COLOR_WINDOW);
    m_crDisabledText = GetSysColor(COLOR_WINDOWTEXT);
    m_crDisabledBk = GetSysColor(COLOR_3DFACE);
    m_bColored = true;
    ApplyStateColors();
    return TRUE;
}

UINT CTEdit::AttachUpDownId() {
    if (!m_idPool) m_idPool.emplace();
    const UINT id = m_idPool->AttachID(this);
    // Tells the destructor that an ID has to be released.
    m_nIdAttached = 1;
    return id;
}

// Copies the pair for the current state into the colours ApplyColors uses. It has no effect until
// some colour has been set.
void CTEdit::ApplyStateColors() {
    if (!m_bColored) return;
    m_crText = IsWritable() ? m_crEnabledText : m_crDisabledText;
    m_crBk = IsWritable() ? m_crEnabledBk : m_crDisabledBk;
    ApplyColors();
    update();
}

void CTEdit::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    if (m_kind == Kind::Validating && e->type() == QEvent::EnabledChange) {
        ApplyStateColors();
        if (m_pSpin) m_pSpin->update();
    }
}

void CTEdit::SetEnabledTextColor(COLORREF cr) {
    m_crEnabledText = cr;
    m_bColored = true;
    // A repaint is needed only if the changed colour belongs to the state now shown; otherwise it
    // is just remembered.
    if (IsWritable()) ApplyStateColors();
}
void CTEdit::SetDisabledTextColor(COLORREF cr) {
    m_crDisabledText = cr;
    m_bColored = true;
    if (!IsWritable()) ApplyStateColors();
}
void CTEdit::SetEnabledBkColor(COLORREF cr) {
    m_crEnabledBk = cr;
    m_bColored = true;
    if (IsWritable()) ApplyStateColors();
}
void CTEdit::SetDisabledBkColor(COLORREF cr) {
    m_crDisabledBk = cr;
    m_bColored = true;
    if (!IsWritable()) ApplyStateColors();
}

void CTEdit::SetFocusSelectAll() {
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

CTEdit* CTEdit::GetErrorControl() { return g_errorControl; }
void CTEdit::SetErrorControl() { g_errorControl = this; }
void CTEdit::ClearErrorControl() { g_errorControl = nullptr; }

void CTEdit::FailDataExchange(CDataExchange* pDX) {
    if (CTEdit* e = g_errorControl) {
        pDX->m_hWndLastControl = e;
        pDX->PrepareEditCtrl(GetDlgCtrlID(e));
        // Set again because PrepareEditCtrl may change it, and Fail has to see the edit that
        // failed.
        pDX->m_hWndLastControl = e;
    }
    pDX->Fail();
}

// The defaults accept every value, and TRUE from OnInvalidValue lets the focus go. A derived class
// returns FALSE there to hold the focus.
BOOL CTEdit::IsValueInRange(int, int, QString) { return TRUE; }
BOOL CTEdit::OnInvalidValue(int*, int*, QString) { return TRUE; }
void CTEdit::DoDataExchange(CDataExchange*) {}

void CTEdit::OnCopy() {
    if (IsCopyAllowed()) copy();
}
void CTEdit::OnPaste() {
    if (IsPasteAllowed() && !isReadOnly()) paste();
}
void CTEdit::OnCut() {
    if (IsCutAllowed() && !isReadOnly()) cut();
}

void CTEdit::contextMenuEvent(QContextMenuEvent* e) {
    if (m_kind != Kind::Validating) {
        QLineEdit::contextMenuEvent(e);
        return;
    }
    QMenu* menu = createStandardContextMenu();
    // The menu's clipboard entries take the same road as the keys.
    // Qt names the entries only in later versions; else they are known by their shortcut.
    struct Entry {
        const char* name;
        QKeySequence::StandardKey key;
        void (CTEdit::*handler)();
    } const entries[] = {{"edit-copy", QKeySequence::Copy, &CTEdit::OnCopy},
                         {"edit-paste", QKeySequence::Paste, &CTEdit::OnPaste},
                         {"edit-cut", QKeySequence::Cut, &CTEdit::OnCut}};
    for (QAction* a : menu->actions()) {
        void (CTEdit::*handler)() = nullptr;
        // Qt puts the shortcut after a tab in the action's text, which gives a second way to
        // recognise an entry.
        const QString shortcut = a->text().section(QLatin1Char('\t'), 1);
        for (const Entry& en : entries) {
            if (a->objectName() == QLatin1String(en.name) ||
                (!shortcut.isEmpty() && QKeySequence(shortcut) == QKeySequence(en.key))) {
                handler = en.handler;
                a->setObjectName(QLatin1String(en.name));
            }
        }
        if (!handler) continue;
        // The action's existing connections must go first, or Qt's own slot would run beside the
        // handler and bypass its permission check. Entries that were not recognised keep theirs.
        a->disconnect();
        connect(a, &QAction::triggered, this, handler);
    }
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

// Checks the predicted text before editing, unlike PlainChar, so a refused key leaves text,
// selection and undo history untouched.
void CTEdit::ValidatingChar(UINT nChar) {
    m_strAccepted = AcceptedChars();
    const QString excluded = GetExcludedChars();
    const QString oldText = text();
    int start, end;
    GetSel(start, end);
    QChar c = CaseConverted(CharOf(nChar), GetCaseMode());
    if (nChar < 32 || nChar > 255) {
        // A derived class can block a control code, such as 22 for paste, by listing it among the
        // excluded characters.
        if (nChar < 256 && excluded.contains(CharOf(nChar))) return;
        if (IsValidText(Predicted(oldText, start, end, nChar, c), start, end)) DefChar(nChar);
        return;
    }
    c = ConvertChar(c);
    UINT code;
    if (!CodeOf(c, &code) || !m_strAccepted.contains(c)) return;
    const QString predicted = Predicted(oldText, start, end, code, c);
    const QString pattern = GetInputPattern();
    if ((pattern.isEmpty() || CountMatches(predicted, pattern) >= 1) && IsValidText(predicted, start, end))
        DefChar(code);
}

bool CTEdit::WmSetText(const QString& t) {
    if (m_kind != Kind::Validating) return WinWndHooks::WmSetText(t);
    // Text set by the program is formatted too, but an empty text skips FormatText so that the
    // edit can be cleared. DefSetWindowText does not come back here, which would recurse.
    DefSetWindowText(this, t.isEmpty() ? t : FormatText(t));
    return true;
}

// Takes the focus back after the current change is done. A negative nStart leaves everything
// selected; otherwise the given range replaces that.
void CTEdit::KeepFocus(int nStart, int nEnd) {
    QPointer<CTEdit> self(this);
    QTimer::singleShot(0, this, [self, nStart, nEnd] {
        if (!self) return;
        self->setFocus(Qt::OtherFocusReason);
        self->selectAll();
        if (nStart >= 0) self->SetSel(nStart, nEnd);
    });
}

void CTEdit::ValidatingKillFocus() {
    if (!IsWritable()) {
        DefKillFocus();
        return;
    }
    // OnInvalidValue may show a message and so cause another focus loss. While it runs no second
    // check is started.
    if (m_nValidating) {
        KeepFocus(-1, -1);
        return;
    }
    QString t = DefGetWindowText(this).left(259);
    int start, end;
    GetSel(start, end);
    auto fails = [&](bool ok) {
        if (ok) return false;
        SetErrorControl();
        m_nValidating = 1;
        // The handler gets pointers to the selection and can move it to the faulty part before
        // KeepFocus restores it. If it lets go, the remaining checks still run.
        const BOOL letGo = OnInvalidValue(&start, &end, t);
        m_nValidating = 0;
        if (letGo) return false;
        KeepFocus(start, end);
        return true;
    };
    if (fails(IsValidText(t, start, end))) return;
    // Read again, since OnInvalidValue may have changed the text.
    t = GetWindowText();
    if (fails(IsValueInRange(start, end, t))) return;
    const QString formatted = FormatText(GetWindowText());
    const QString pattern = GetValuePattern();
    // A value pattern that does not match holds the focus without calling OnInvalidValue or
    // setting the error control.
    if (!pattern.isEmpty() && CountMatches(formatted, pattern) < 1) {
        KeepFocus(-1, -1);
        return;
    }
    // Already formatted, so it is written past WmSetText, which would format it a second time.
    DefSetWindowText(this, formatted);
    DefKillFocus();
}
