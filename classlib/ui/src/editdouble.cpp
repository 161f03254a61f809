/*
 * An edit field for floating-point numbers that takes both the system's decimal separator and the
 * point. WmGetText hands text out with a point, as ctnum::ScanDouble gets it; values on their way
 * in pass Snap and FormatText, which apply step and format. IsValidText judges form and number of
 * digits, IsInRange the value. A text out of range brings a message and sets the field to a limit.
 * The separator is looked up at first use and shared by all fields.
 */
#include "classlib/ui/editdouble.h"

#include "classlib/ui/cnum.h"
#include "classlib/ui/ddx.h"
#include "editmessage.h"
#include "platform/msgbox.h"

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

using namespace win;

namespace {

// The serial driver's catalogue ids of the range message.
constexpr int kRangeTextId = 10258;
constexpr int kRangeCaptionId = 10090;

// '\0' means not looked up yet.
std::atomic<char> g_decimalPoint{'\0'};

// A separator the patterns can carry: printable ASCII, no digit, sign or set metacharacter.
bool UsableSeparator(char c) { return c > ' ' && c < 0x7F && !(c >= '0' && c <= '9') && !std::strchr("+-]^\\", c); }

char ReadDecimalPoint() {
    // Reads the user's settings through a locale object of its own, so the locale of the process
    // stays as it is.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (!loc) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    // The field works with a single character, so a separator of several bytes falls back to the
    // point.
    const char c = (radix && std::strlen(radix) == 1 && UsableSeparator(radix[0])) ? radix[0] : '.';
    freelocale(loc);
    return c;
}

QString Sep() { return QString(QLatin1Char(CTEditDouble::GetSystemDecimalPoint())); }

} // namespace

// ---- CTEditDouble

CTEditDouble::CTEditDouble(int nCaseMode, QWidget* parent) : CTEdit(Kind::Validating, nCaseMode, parent) {}

char CTEditDouble::GetSystemDecimalPoint() {
    char c = g_decimalPoint.load();
    if (c == '\0') {
        c = ReadDecimalPoint();
        char expected = '\0';
        // If two threads look it up at once, the first to store wins. The other finds the stored
        // character in `expected` and returns that, so both agree.
        if (!g_decimalPoint.compare_exchange_strong(expected, c)) c = expected;
    }
    return c;
}

// Storing '\0' makes the next query read the system setting again.
void CTEditDouble::SetSystemDecimalPointForTesting(char c) { g_decimalPoint.store(c); }

// Tests the form only. Empty text, a lone sign, "5." and "-12.5" pass; "1.2.3", "1e5", "5-" and "
// 5" don't. The point and the system separator count together, so only one of them may occur.
BOOL CTEditDouble::IsNumberText(const QString& text) {
    if (text.trimmed().isEmpty()) return TRUE;
    const QChar sep = QLatin1Char(GetSystemDecimalPoint());
    int points = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) continue;
        if (c == QLatin1Char('.') || c == sep) {
            if (++points > 1) return FALSE;
            continue;
        }
        if (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'))) continue;
        return FALSE;
    }
    return TRUE;
}

// Text that is no number becomes "0", and blank text becomes empty. With a comma as separator,
// "3,5" becomes "3.5".
void CTEditDouble::NormaliseText(QString& text) {
    if (!IsNumberText(text)) {
        text = QStringLiteral("0");
        return;
    }
    text = text.trimmed();
    text.replace(QLatin1Char(GetSystemDecimalPoint()), QLatin1Char('.'));
}

BOOL CTEditDouble::SubclassDlgItem(UINT nID, QWidget* pParent, double fInitial, int nDigits, int nDecimals, double fMin,
                                   double fMax) {
    if (!CTEdit::SubclassDlgItem(nID, pParent)) return FALSE;
    // Two zeros as limits mean that none were given, so the range is derived from the format.
    if (fMin == 0.0 && fMax == 0.0) {
        if (nDigits == 0 && nDecimals == 0) {
            // The extremes of the original 8-byte type: 0 and the overflow value.
            double low = 0.0, high = 0.0;
            ctnum::ScanDouble(QStringLiteral("1.2E-4932"), &low);
            ctnum::ScanDouble(QStringLiteral("1.2E+4932"), &high);
            SetRange(low, high);
            SetFormat(0, 0);
        } else {
            // 3 digits and 2 decimals give "999.99", so the range is -999.99 to 999.99.
            const QString nines = QString(std::max(0, nDigits), QLatin1Char('9')) + QLatin1Char('.') +
                                  QString(std::max(0, nDecimals), QLatin1Char('9'));
            double x = 0.0;
            ctnum::ScanDouble(nines, &x);
            SetRange(-x, x);
            SetFormat(nDigits, nDecimals);
        }
    } else {
        SetRange(fMin, fMax);
        SetFormat(nDigits, nDecimals);
    }
    // Comes last, because snapping uses the range and formatting uses the format set above.
    SetPos(fInitial);
    return TRUE;
}

void CTEditDouble::SetFormat(int nDigits, int nDecimals) {
    m_nDigits = nDigits;
    m_nDecimals = nDecimals;
}

void CTEditDouble::GetFormat(int* pnDigits, int* pnDecimals) const {
    if (pnDigits) *pnDigits = m_nDigits;
    if (pnDecimals) *pnDecimals = m_nDecimals;
}

void CTEditDouble::SetRange(double fMin, double fMax) {
    m_fMin = fMin;
    m_fMax = fMax;
}

void CTEditDouble::GetRange(double* pfMin, double* pfMax) const {
    if (pfMin) *pfMin = m_fMin;
    if (pfMax) *pfMax = m_fMax;
}

void CTEditDouble::SetStep(double fStep) {
    // With 0 the spin buttons move by 1 and snapping is off.
    m_fStep = fStep == 0.0 ? 1.0 : fStep;
    m_fSnapStep = fStep;
}

double CTEditDouble::Snap(double v) const {
    const double s = m_fSnapStep;
    if (s == 0.0) return v;
    // Goes to the nearest multiple for positive values: with step 0.5, 1.3 gives trunc(1.55 / 0.5)
    // = 3, so 1.5.
    v = s * std::trunc((v + s / 2) / s) + 0.0; // no negative zero
    // Rounding can carry a value past a limit, so it goes back by one step. With step 4 and a
    // maximum of 10, 10 rounds to 12 and ends at 8.
    if (v > m_fMax) v -= s;
    else if (v < m_fMin) v += s;
    return v;
}

QString CTEditDouble::FormattedValue(double v) { return FormatText(ctnum::FormatFloat(v)); }

void CTEditDouble::SetPos(double fValue) { SetWindowText(FormattedValue(Snap(fValue))); }

double CTEditDouble::GetValue() {
    QString t = GetWindowText();
    if (t.isEmpty()) t = QStringLiteral("0.0");
    double v = 0.0;
    ctnum::ScanDouble(t, &v);
    // The result is snapped, so it can differ from the text typed.
    return Snap(v);
}

void CTEditDouble::SetKeepZeros(int nKeep) {
    m_bKeepZeros = nKeep < 1 ? 0 : 1;
    SetWindowText(DefGetWindowText(this));
}

// Every part is optional, so unfinished input such as "-" or "5." matches while the user is
// typing.
QString CTEditDouble::GetInputPattern() { return QStringLiteral("^([+-]?[0-9]*([.%1][0-9]*)?)?$").arg(Sep()); }
QString CTEditDouble::GetValuePattern() { return GetInputPattern(); }

QString CTEditDouble::FormatText(QString strText) {
    if (strText.isEmpty() || strText == QLatin1String("-") || strText == QLatin1String("+"))
        strText = QStringLiteral("0.0");
    NormaliseText(strText);
    double v = 0.0;
    // Text that can't be read as a number is returned normalised but otherwise unformatted.
    if (!ctnum::ScanDouble(strText, &v)) return strText;
    v = Snap(v);
    QString out;
    if (m_nDigits == 0 && m_nDecimals == 0) {
        out = ctnum::FormatFloat(v);
    } else if (m_nDecimals == 0) {
        // Toward zero, held inside the 64-bit range.
        const double t = std::trunc(v);
        // Converting a double outside the range of long long is undefined, so the value is held
        // just inside it. The negated comparisons also catch NaN, which ends up at INT64_MIN.
        const long long n = !(t > -9.2e18) ? INT64_MIN : !(t < 9.2e18) ? INT64_MAX : (long long)t;
        out = QString::number(n);
    } else {
        out = ctnum::FormatFloat(v, m_nDecimals);
    }
    const QChar sep = QLatin1Char(GetSystemDecimalPoint());
    // "2.50" is cut to "2.5" and "2.00" to "2". The search for a separator comes first, since
    // "100" would otherwise shrink to "1".
    if (!m_bKeepZeros && (out.contains(QLatin1Char('.')) || out.contains(sep))) {
        while (out.endsWith(QLatin1Char('0'))) out.chop(1);
        if (out.endsWith(QLatin1Char('.')) || out.endsWith(sep)) out.chop(1);
    }
    return out;
}

BOOL CTEditDouble::IsValidText(const QString& text, int, int) {
    if (!IsNumberText(text)) return FALSE;
    return FloatDigitsWithinLimits(m_regExp, text, m_nDigits, m_nDecimals, GetSystemDecimalPoint());
}

// Follows format and range: 3 digits without decimals offer no separator, and a range of 0 to 100
// offers '+' but no '-'.
QString CTEditDouble::GetValidChars() {
    QString chars = QStringLiteral("0123456789");
    if (m_nDigits != 0 && m_nDecimals >= 1) {
        chars += Sep();
        if (GetSystemDecimalPoint() != '.') chars += QLatin1Char('.');
    } else if (m_nDigits == 0 && m_nDecimals == 0) {
        chars += QLatin1Char('.');
    }
    if (m_fMin < 0 || m_fMax < 0) chars += QLatin1Char('-');
    if (m_fMin > 0 || m_fMax > 0) chars += QLatin1Char('+');
    return chars;
}

BOOL CTEditDouble::OnSpin(int nDelta, int) {
    const double value = nDelta * m_fStep + GetValue();
    const QString t = FormattedValue(value);
    // Tests the text as it would be shown, so the digit limits apply too. A refused step ends at a
    // limit: in a range of 0 to 10, 11 becomes 10 and -1 becomes 0.
    if (IsValidText(t) && IsInRange(t)) SetPos(value);
    else SetPos(value >= m_fMin ? m_fMax : m_fMin);
    return TRUE;
}

// A text without a number counts as 0, the value it is shown as.
BOOL CTEditDouble::IsInRange(const QString& text) {
    double v = 0.0;
    ctnum::ScanDouble(text, &v);
    return m_fMin <= v && v <= m_fMax;
}

// Handles two cases. For text that is no number it only reports which part to mark; for a number
// out of range it shows the message and sets the field to a limit.
BOOL CTEditDouble::OnInvalidText(int* pnStart, int* pnEnd, const QString& text) {
    if (!IsNumberText(text)) {
        const QChar sep = QLatin1Char(GetSystemDecimalPoint());
        auto bad = [&](QChar c) {
            return !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('.') && c != sep;
        };
        // Spans the first to the last offending character: "12a4b" gives 2 to 5. "1.2.3" has none,
        // as its points are allowed one by one, so the whole text is marked.
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!bad(text[i])) continue;
            if (first < 0) first = i;
            last = i;
        }
        if (first < 0) {
            *pnStart = 0;
            *pnEnd = -1;
        } else {
            *pnStart = int(first);
            *pnEnd = int(last + 1);
        }
        return FALSE;
    }
    const QString message = editmsg::RangeMessage(LocalText(kRangeTextId, editmsg::kRangeMessage), FormatText(text),
                                                  FormattedValue(m_fMin), FormattedValue(m_fMax));
    tdx::MessageBox(message.toStdString(), LocalText(kRangeCaptionId, editmsg::kRangeCaption),
                    tdx::MB_ICONINFORMATION | tdx::MB_SYSTEMMODAL | tdx::MB_TOPMOST);
    // A value below the minimum becomes the minimum, any other the maximum.
    SetPos(GetValue() >= m_fMin ? m_fMax : m_fMin);
    *pnStart = 0;
    *pnEnd = -1;
    return FALSE;
}

void CTEditDouble::DoDataExchange(CDataExchange* pDX) {
    // Acts only when saving, and only on a field the user can change.
    if (!pDX->m_bSaveAndValidate || !IsWritable()) return;
    // Kept in a variable, because OnInvalidText replaces the text in the field, while the limit
    // chosen below depends on what was typed.
    const QString t = GetWindowText();
    if (IsInRange(t)) return;
    int start = 0, end = -1;
    GetSel(start, end);
    SetValidating();
    OnInvalidText(&start, &end, t);
    ClearValidating();
    double v = 0.0;
    ctnum::ScanDouble(t, &v);
    SetPos(v > m_fMax ? m_fMax : m_fMin);
    SetErrorControl();
    // Last step, after the field holds a valid limit and is marked as the one in error.
    FailDataExchange(pDX);
}

bool CTEditDouble::WmSetText(const QString& text) {
    if (!IsNumberText(text)) {
        // Stored as it is, without the handling in CTEdit.
        DefSetWindowText(this, text);
        return true;
    }
    return CTEdit::WmSetText(text);
}

// Readers never see text that is no number: it arrives as "0", while the field still shows what
// was typed.
bool CTEditDouble::WmGetText(QString& text) {
    text = DefGetWindowText(this);
    NormaliseText(text);
    return true;
}

int CTEditDouble::OnGetWindowText(int nMaxCount, char* pBuffer) {
    if (nMaxCount <= 0 || !pBuffer) return 0;
    QString text;
    WmGetText(text);
    const QByteArray bytes = text.toLatin1();
    // Leaves room for the closing zero: "12.5" into a buffer of 4 gives "12." and returns 3.
    const int n = std::min(int(bytes.size()), nMaxCount - 1);
    std::memcpy(pBuffer, bytes.constData(), size_t(n));
    pBuffer[n] = '\0';
    return n;
}

LRESULT CTEditDouble::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Text requested by message is normalised in the same way as in WmGetText.
    if (msg == WM_GETTEXT) return OnGetWindowText(int(wParam), reinterpret_cast<char*>(lParam));
    if (msg == WM_SETTEXT) {
        SetWindowText(QString::fromLatin1(reinterpret_cast<const char*>(lParam)));
        return TRUE;
    }
    return CTEdit::WindowProc(msg, wParam, lParam);
}

CTSpinButtonCtrl* CTEditDouble::CreateSpinPartner() {
    return new CTSpinButtonCtrl(CTSpinButtonCtrl::Kind::DragStepping);
}

// Without the device library's pool: the first id after the edit's own that the dialog does not use.
UINT CTEditDouble::AttachUpDownId() {
    QWidget* parent = parentWidget();
    // If the edit has id 100 and 101 is taken, the result is 102. The search ends at 0xFFFF;
    // without a parent the next id is used unchecked.
    UINT id = UINT(GetDlgCtrlID(this)) + 1;
    while (parent && id < 0xFFFF && GetDlgItem(parent, int(id))) ++id;
    return id;
}
