#include "selection/ui/edits.h"

#include "classlib/ui/cnum.h"
#include "classlib/ui/editchars.h"
#include "platform/msgbox.h"
#include "selection/context.h"
#include "selection/ui/blocks.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace win;

namespace wrex {

namespace {

CTEdit* g_errorControl = nullptr;

constexpr float kFloatLimit = 3.4e38f;
const char* const kFloatPattern = "^([+-]?[0-9]*([.][0-9]*)?)?$";
const char* const kInvalidDefault = "'%s' ist kein gültiger Wert.\nEs sind nur Werte von %s bis %s erlaubt!\n";

// The conversions of a printf format ("%%" is none), e.g. "sss".
std::string Conversions(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::strchr("-+ #0123456789.lhI", format[i])) ++i;
        if (i < format.size() && format[i] != '%') out += format[i];
    }
    return out;
}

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

QString Predicted(const QString& old, int start, int end, UINT nChar, QChar c) {
    if (nChar == 8) {
        if (start == end) return start > 0 ? old.left(start - 1) + old.mid(end) : old;
        return old.left(start) + old.mid(end);
    }
    return old.left(start) + c + old.mid(end);
}

} // namespace

QString InvalidValueFormat() {
    const std::string local = sel::CurrentLibrary().Text(10036, kInvalidDefault);
    return QString::fromStdString(Conversions(local) == Conversions(kInvalidDefault) ? local : kInvalidDefault);
}

// ---- CTEdit

CTEdit::CTEdit(int nModeFlags, QWidget* parent) : ::CTEdit(nModeFlags, parent) {
    for (UINT c = 32; c <= 255; ++c) m_strValid += CharOf(c);
}

CTEdit::~CTEdit() {
    if (m_nIdAttached) m_idPool.ReleaseID(this);
    if (g_errorControl == this) g_errorControl = nullptr;
}

BOOL CTEdit::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    delete m_pSpin.data();
    QWidget* next = GetNextSibling(this);
    bool bound = false;
    if (auto* ud = IsUpDown(next) ? dynamic_cast<WinUpDown*>(next) : nullptr) {
        DWORD style = GetStyle(ud);
        if ((style & UDS_AUTOBUDDY) || !ud->GetBuddy()) {
            style = (style & ~DWORD(UDS_WRAP | WS_TABSTOP)) | UDS_NOTHOUSANDS | UDS_ARROWKEYS;
            if (!(style & UDS_AUTOBUDDY) && !ud->GetBuddy()) {
                ud->SetBuddy(this);
                style |= UDS_AUTOBUDDY;
            }
            SetStyle(ud, style);
        }
        if (ud->GetBuddy() == this) {
            ::CTSpinButtonCtrl* spin = CreateSpinPartner();
            spin->SubclassDlgItem(UINT(GetDlgCtrlID(ud)), pParent);
            spin->setEnabled(IsWritable());
            m_pSpin = spin;
            bound = true;
        }
    }
    if (!bound && (GetCaseMode() & 4) && !isReadOnly()) {
        const UINT id = AttachUpDownId();
        QWidget* made = CreateWindowControl(pParent, QStringLiteral("msctls_updown32"), {},
                                            WS_CHILD | UDS_ALIGNRIGHT | UDS_ARROWKEYS, QRect(0, 0, 10, 10), int(id));
        if (auto* ud = dynamic_cast<WinUpDown*>(made)) ud->SetBuddy(this);
        made->show();
        ::CTSpinButtonCtrl* spin = CreateSpinPartner();
        spin->SubclassDlgItem(id, pParent);
        m_pSpin = spin;
        m_createdUpDown = spin;
    }
    m_crEnabledText = GetSysColor(COLOR_WINDOWTEXT);
    m_crEnabledBk = GetSysColor(COLOR_WINDOW);
    m_crDisabledText = GetSysColor(COLOR_WINDOWTEXT);
    m_crDisabledBk = GetSysColor(COLOR_3DFACE);
    m_bColored = true;
    ApplyStateColors();
    return TRUE;
}

::CTSpinButtonCtrl* CTEdit::CreateSpinPartner() { return new wrex::CTSpinButtonCtrl(); }

UINT CTEdit::AttachUpDownId() {
    const UINT id = m_idPool.AttachID(this);
    m_nIdAttached = 1;
    return id;
}

void CTEdit::ApplyStateColors() {
    if (!m_bColored) return;
    m_crText = IsWritable() ? m_crEnabledText : m_crDisabledText;
    m_crBk = IsWritable() ? m_crEnabledBk : m_crDisabledBk;
    ApplyColors();
    update();
}

void CTEdit::changeEvent(QEvent* e) {
    ::CTEdit::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        ApplyStateColors();
        if (m_pSpin) m_pSpin->update();
    }
}

void CTEdit::SetTextColor(COLORREF cr) {
    m_crEnabledText = m_crDisabledText = cr;
    m_bColored = true;
    ApplyStateColors();
}
void CTEdit::SetEnabledTextColor(COLORREF cr) {
    m_crEnabledText = cr;
    m_bColored = true;
    if (IsWritable()) ApplyStateColors();
}
void CTEdit::SetDisabledTextColor(COLORREF cr) {
    m_crDisabledText = cr;
    m_bColored = true;
    if (!IsWritable()) ApplyStateColors();
}
void CTEdit::SetBkColor(COLORREF cr) {
    m_crEnabledBk = m_crDisabledBk = cr;
    m_bColored = true;
    ApplyStateColors();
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
        pDX->m_hWndLastControl = e;
    }
    pDX->Fail();
}

BOOL CTEdit::IsValueInRange(int, int, QString) { return TRUE; }
BOOL CTEdit::OnInvalidValue(int*, int*, QString) { return TRUE; }
void CTEdit::DoDataExchange(CDataExchange*) {}

void CTEdit::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
        switch (e->key()) {
        case Qt::Key_A: selectAll(); return;
        case Qt::Key_C: OnCopy(); return;
        case Qt::Key_V: OnPaste(); return;
        case Qt::Key_X: OnCut(); return;
        default: break;
        }
    }
    ::CTEdit::keyPressEvent(e);
}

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
        const QString shortcut = a->text().section(QLatin1Char('\t'), 1);
        for (const Entry& en : entries) {
            if (a->objectName() == QLatin1String(en.name) ||
                (!shortcut.isEmpty() && QKeySequence(shortcut) == QKeySequence(en.key))) {
                handler = en.handler;
                a->setObjectName(QLatin1String(en.name));
            }
        }
        if (!handler) continue;
        a->disconnect();
        connect(a, &QAction::triggered, this, handler);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void CTEdit::OnChar(UINT nChar, UINT, UINT) {
    m_strAccepted = AcceptedChars();
    const QString excluded = GetExcludedChars();
    const QString oldText = text();
    int start, end;
    GetSel(start, end);
    QChar c = CaseConverted(CharOf(nChar), GetCaseMode());
    if (nChar < 32 || nChar > 255) {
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
    DefSetWindowText(this, t.isEmpty() ? t : FormatText(t));
    return true;
}

void CTEdit::KeepFocus(int nStart, int nEnd) {
    QPointer<CTEdit> self(this);
    QTimer::singleShot(0, this, [self, nStart, nEnd] {
        if (!self) return;
        self->setFocus(Qt::OtherFocusReason);
        self->selectAll();
        if (nStart >= 0) self->SetSel(nStart, nEnd);
    });
}

void CTEdit::OnKillFocus(QWidget*) {
    if (!IsWritable()) {
        DefKillFocus();
        return;
    }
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
        const BOOL letGo = OnInvalidValue(&start, &end, t);
        m_nValidating = 0;
        if (letGo) return false;
        KeepFocus(start, end);
        return true;
    };
    if (fails(IsValidText(t, start, end))) return;
    t = GetWindowText();
    if (fails(IsValueInRange(start, end, t))) return;
    const QString formatted = FormatText(GetWindowText());
    const QString pattern = GetValuePattern();
    if (!pattern.isEmpty() && CountMatches(formatted, pattern) < 1) {
        KeepFocus(-1, -1);
        return;
    }
    DefSetWindowText(this, formatted);
    DefKillFocus();
}

// ---- CTEditFloat

BOOL CTEditFloat::SubclassDlgItem(UINT nID, QWidget* pParent, float fValue, int nDigits, int nDecimals, float fMin,
                                  float fMax) {
    if (!CTEdit::SubclassDlgItem(nID, pParent)) return FALSE;
    if (fMin == 0.0f && fMax == 0.0f) {
        if (nDigits == 0 && nDecimals == 0) {
            SetRange(-kFloatLimit, kFloatLimit);
            SetDigits(0, 0);
        } else {
            const QString nines = QString(std::max(0, nDigits), '9') + "." + QString(std::max(0, nDecimals), '9') + "0";
            float v = 0.0f;
            ctnum::ScanFloat(nines, &v);
            SetRange(-v, v);
            SetDigits(nDigits, nDecimals);
        }
    } else {
        SetRange(fMin, fMax);
        SetDigits(nDigits, nDecimals);
    }
    SetPos(fValue);
    return TRUE;
}

void CTEditFloat::GetDigits(int* pnDigits, int* pnDecimals) const {
    if (pnDigits) *pnDigits = m_nDigits;
    if (pnDecimals) *pnDecimals = m_nDecimals;
}

void CTEditFloat::GetRange(float* pfMin, float* pfMax) const {
    if (pfMin) *pfMin = m_fMin;
    if (pfMax) *pfMax = m_fMax;
}

float CTEditFloat::GetPos() {
    float v = 0.0f;
    ctnum::ScanFloat(GetWindowText(), &v);
    return v;
}

void CTEditFloat::SetPos(float fValue) { SetWindowText(FormatText(ctnum::FormatFloat(fValue))); }

QString CTEditFloat::GetInputPattern() { return QString::fromLatin1(kFloatPattern); }
QString CTEditFloat::GetValuePattern() { return QString::fromLatin1(kFloatPattern); }

QString CTEditFloat::FormatText(QString strText) {
    if (strText.isEmpty() || strText == QLatin1String("-") || strText == QLatin1String("+"))
        strText = QStringLiteral("0.0");
    float v = 0.0f;
    ctnum::ScanFloat(strText, &v);
    QString out = (m_nDigits == 0 && m_nDecimals == 0) ? ctnum::FormatFloat(v) : ctnum::FormatFloat(v, m_nDecimals);
    if (out.contains('.')) {
        while (out.endsWith('0')) out.chop(1);
        if (out.endsWith('.')) out.chop(1);
    }
    return out;
}

BOOL CTEditFloat::IsValidText(const QString& text, int, int) {
    return FloatDigitsWithinLimits(m_regExp, text, m_nDigits, m_nDecimals);
}

QString CTEditFloat::GetValidChars() {
    QString chars = QStringLiteral("0123456789");
    if ((m_nDigits == 0 && m_nDecimals == 0) || (m_nDigits > 0 && m_nDecimals > 0)) chars += '.';
    if (m_fMin < 0 || m_fMax < 0) chars += '-';
    if (m_fMin > 0 || m_fMax > 0) chars += '+';
    return chars;
}

BOOL CTEditFloat::OnSpin(int nDelta, int) {
    const float value = GetPos() + float(nDelta);
    const QString t = FormatText(ctnum::FormatFloat(value));
    if (IsValidText(t, 0, 0) && IsValueInRange(0, 0, t)) SetPos(value);
    else SetPos(value >= m_fMin ? m_fMax : m_fMin);
    return TRUE;
}

// A text without a number counts as 0, the value it is shown as.
BOOL CTEditFloat::IsValueInRange(int, int, QString strText) {
    float v = 0.0f;
    ctnum::ScanFloat(strText, &v);
    return v >= m_fMin && v <= m_fMax;
}

BOOL CTEditFloat::OnInvalidValue(int*, int*, QString strText) {
    const QString text = InvalidValueFormat()
                             .replace(QStringLiteral("%s"), QStringLiteral("\x01"))
                             .replace(QStringLiteral("%%"), QStringLiteral("%"));
    const QString parts[3] = {FormatText(strText), FormatText(ctnum::FormatFloat(m_fMin)),
                              FormatText(ctnum::FormatFloat(m_fMax))};
    QString message;
    int k = 0;
    for (QChar c : text) {
        if (c == QChar(1) && k < 3) message += parts[k++];
        else message += c;
    }
    const std::string caption = sel::CurrentLibrary().Text(10038, "Falscheingabe");
    tdx::MessageBox(message.toStdString(), caption, tdx::MB_OK | tdx::MB_ICONINFORMATION);
    SetPos(GetPos() < m_fMin ? m_fMin : m_fMax);
    return FALSE;
}

void CTEditFloat::DoDataExchange(CDataExchange* pDX) {
    if (!pDX->m_bSaveAndValidate || !isEnabled()) return;
    const CDataExchange saved = *pDX;
    if (parentWidget()) pDX->m_pDlgWnd = parentWidget();
    pDX->PrepareEditCtrl(GetDlgCtrlID(this));
    int start, end;
    GetSel(start, end);
    const QString t = GetWindowText();
    if (!IsValueInRange(start, end, t)) {
        m_nValidating = 1;
        OnInvalidValue(&start, &end, t);
        m_nValidating = 0;
        float v = 0.0f;
        ctnum::ScanFloat(t, &v);
        SetPos(v > m_fMax ? m_fMax : m_fMin);
        SetErrorControl();
        pDX->Fail();
    }
    *pDX = saved;
}

// ---- CTEditInt

BOOL CTEditInt::SubclassDlgItem(UINT nID, QWidget* pParent, int nValue, int nMin, int nMax) {
    const int digits = int(
        std::max(QString::number(std::llabs(qint64(nMin))).size(), QString::number(std::llabs(qint64(nMax))).size()));
    if (nMin == 0 && nMax == 0)
        return CTEditFloat::SubclassDlgItem(nID, pParent, float(nValue), 256, 0, -kFloatLimit, kFloatLimit);
    return CTEditFloat::SubclassDlgItem(nID, pParent, float(nValue), digits, 0, float(nMin), float(nMax));
}

void CTEditInt::SetRange(int nMin, int nMax) {
    CTEditFloat::SetDigits(int(std::max(QString::number(nMin).size(), QString::number(nMax).size())), 0);
    CTEditFloat::SetRange(float(nMin), float(nMax));
}

namespace {
// Toward zero, held inside the int range.
int TruncToInt(float f) {
    if (!(f > float(INT_MIN))) return INT_MIN;
    if (!(f < float(INT_MAX))) return INT_MAX;
    return int(std::trunc(f));
}
} // namespace

void CTEditInt::GetRange(int* pnMin, int* pnMax) const {
    if (pnMin) *pnMin = TruncToInt(m_fMin);
    if (pnMax) *pnMax = TruncToInt(m_fMax);
}

int CTEditInt::GetPos() { return TruncToInt(CTEditFloat::GetPos()); }

} // namespace wrex
