// The decimal edits on the house edit: CTEditFloat and CTEditInt.
#include "classlib/ui/cnum.h"
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "editmessage.h"
#include "platform/encoding.h"
#include "platform/msgbox.h"

#include <climits>
#include <cmath>
#include <cstdlib>

using namespace win;

namespace {

// Every part is optional, so the unfinished texts of someone typing match too: "", "-", "12." and
// ".5".
const char* kFloatPattern = "^([+-]?[0-9]*([.][0-9]*)?)?$";
// Just under the largest float; as a range it stands for "no limit".
constexpr float kFloatLimit = 3.4e38f;

// Toward zero, held inside the int range.
int TruncToInt(float f) {
    // The negated comparisons also catch NaN, which ends as INT_MIN. float(INT_MAX) rounds up to
    // 2147483648, so what gets past both tests fits an int and the cast is defined.
    if (!(f > float(INT_MIN))) return INT_MIN;
    if (!(f < float(INT_MAX))) return INT_MAX;
    return int(std::trunc(f));
}

} // namespace

// Counts the digits before the separator (group 1) and after it (group 3); the sign is not
// counted. With nDigits 3 and nDecimals 2, "-123.45" passes, "1234" fails on group 1 and "1.234"
// on group 3. Both limits 0 mean no limit.
BOOL FloatDigitsWithinLimits(CTRegExp& re, const QString& text, int nDigits, int nDecimals, char separator) {
    if (nDigits == 0 && nDecimals == 0) return TRUE;
    const std::string bytes = tdx::Utf8ToCp1252(text.toStdString());
    std::string pattern = "[+-]?([0-9]*)([.]([0-9]*))?";
    // The first '.' of the pattern is the one inside the brackets, so ',' turns "[.]" into "[.,]"
    // and both separators count.
    if (separator != '.') pattern.insert(pattern.find('.') + 1, 1, separator);
    if (!re.Compile(pattern) || re.Find(bytes) < 0) return TRUE;
    if (re.GroupLength(1) > nDigits) return FALSE;
    const int decimals = re.GroupLength(3);
    if (decimals <= 0) return TRUE;
    return decimals > nDecimals ? FALSE : TRUE;
}

// ---- CTEditFloat

CTEditFloat::CTEditFloat(QWidget* parent) : CTEditFloat(Kind::Plain, 4, parent) {}

CTEditFloat::CTEditFloat(Kind kind, int nModeFlags, QWidget* parent) : CTEdit(kind, nModeFlags, parent) {
    m_fMin = kind == Kind::Validating ? 0.0f : -9999.0f;
    m_fMax = kind == Kind::Validating ? 0.0f : 9999.0f;
}

BOOL CTEditFloat::SubclassDlgItem(UINT nID, QWidget* pParent, float fValue, int nDigits, int nDecimals, float fMin,
                                  float fMax) {
    if (!CTEdit::SubclassDlgItem(nID, pParent)) return FALSE;
    // A range of 0 to 0 means that none was given: it is then unlimited, or the widest that the
    // digit counts can show.
    if (fMin == 0.0f && fMax == 0.0f) {
        if (nDigits == 0 && nDecimals == 0) {
            SetRange(-kFloatLimit, kFloatLimit);
            SetDigits(0, 0);
        } else {
            // For 3 digits and 2 decimals this is "999.990", a range of -999.99 to 999.99. The
            // added 0 keeps a digit behind the point when there are no decimals ("999.0").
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
    // Comes last because SetPos formats with the decimals and, in the plain edit, tests against
    // the range set above.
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

QString CTEditFloat::GetInputPattern() { return QString::fromLatin1(kFloatPattern); }
QString CTEditFloat::GetValuePattern() { return QString::fromLatin1(kFloatPattern); }

QString CTEditFloat::GetValidChars() {
    if (GetKind() != Kind::Validating) return QStringLiteral("0123456789.-+");
    QString chars = QStringLiteral("0123456789");
    // 3 digits with 0 decimals offer no point; no limits at all do.
    if ((m_nDigits == 0 && m_nDecimals == 0) || (m_nDigits > 0 && m_nDecimals > 0)) chars += '.';
    // The signs follow the range: 0 to 10 allows only '+', -5 to 10 allows both.
    if (m_fMin < 0 || m_fMax < 0) chars += '-';
    if (m_fMin > 0 || m_fMax > 0) chars += '+';
    return chars;
}

// An empty text reads as 0.
float CTEditFloat::GetPos() {
    float v = 0.0f;
    ctnum::ScanFloat(GetWindowText(), &v);
    return v;
}

void CTEditFloat::SetPos(float fValue) {
    // In the plain edit a value that fails the test leaves the old text standing.
    const QString t = FormatText(ctnum::FormatFloat(fValue));
    // The validating edit shows the value whether or not it passes.
    if (GetKind() == Kind::Validating || IsValidText(t, 0, 0)) SetWindowText(t);
}

// Reads the text as a number and writes it anew, so "-" or an empty text comes out as a zero. The
// validating edit also drops trailing zeros: "2.50" becomes "2.5" and "3.00" becomes "3". The test
// for a point keeps "100" from shrinking to "1".
QString CTEditFloat::FormatText(QString strText) {
    if (strText.isEmpty() || strText == QLatin1String("-") || strText == QLatin1String("+"))
        strText = QStringLiteral("0.0");
    float v = 0.0f;
    ctnum::ScanFloat(strText, &v);
    QString out = (m_nDigits == 0 && m_nDecimals == 0) ? ctnum::FormatFloat(v) : ctnum::FormatFloat(v, m_nDecimals);
    if (GetKind() == Kind::Validating && out.contains('.')) {
        while (out.endsWith('0')) out.chop(1);
        if (out.endsWith('.')) out.chop(1);
    }
    return out;
}

// The validating edit checks only the digit counts here and leaves the range to IsValueInRange, so
// a number outside the range can stand in it until it is validated.
BOOL CTEditFloat::IsValidText(const QString& text, int, int) {
    if (GetKind() != Kind::Validating) {
        float v = 0.0f;
        // A text without a number yet ("", "-", "+", ".") passes the range test,
        // so that a negative or fractional number can be typed.
        if (ctnum::ScanFloat(text, &v) && (v > m_fMax || v < m_fMin)) return FALSE;
    }
    return FloatDigitsWithinLimits(m_regExp, text, m_nDigits, m_nDecimals);
}

BOOL CTEditFloat::OnSpin(int nDelta, int) {
    // The plain edit moves half a unit per step, the validating one a unit.
    const bool validating = GetKind() == Kind::Validating;
    const float value = GetPos() + (validating ? float(nDelta) : float(nDelta / 2.0));
    const QString t = FormatText(ctnum::FormatFloat(value));
    // A step beyond a limit stops at that limit and does not wrap: in 0 to 10, a value of 11 shows
    // 10 and -1 shows 0.
    if (IsValidText(t, 0, 0) && (!validating || IsValueInRange(0, 0, t))) SetPos(value);
    else SetPos(value >= m_fMin ? m_fMax : m_fMin);
    return TRUE;
}

// A text without a number counts as 0, the value it is shown as.
BOOL CTEditFloat::IsValueInRange(int, int, QString strText) {
    // The plain edit has its range test in IsValidText already.
    if (GetKind() != Kind::Validating) return TRUE;
    float v = 0.0f;
    ctnum::ScanFloat(strText, &v);
    return v >= m_fMin && v <= m_fMax;
}

BOOL CTEditFloat::OnInvalidValue(int* pnStart, int* pnEnd, QString strText) {
    if (GetKind() != Kind::Validating) return CTEdit::OnInvalidValue(pnStart, pnEnd, strText);
    const QString message =
        editmsg::RangeMessage(LocalText(10036, editmsg::kRangeMessage), FormatText(strText),
                              FormatText(ctnum::FormatFloat(m_fMin)), FormatText(ctnum::FormatFloat(m_fMax)));
    tdx::MessageBox(message.toStdString(), LocalText(10038, editmsg::kRangeCaption),
                    tdx::MB_OK | tdx::MB_ICONINFORMATION);
    SetPos(GetPos() < m_fMin ? m_fMin : m_fMax);
    return FALSE;
}

void CTEditFloat::DoDataExchange(CDataExchange* pDX) {
    if (GetKind() != Kind::Validating || !pDX->m_bSaveAndValidate || !isEnabled()) return;
    // The exchange is pointed at this edit's own parent for PrepareEditCtrl; the copy gives the
    // caller its dialog window back at the end.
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
        // Reads t, the text from before the message, because OnInvalidValue may already have put a
        // limit into the edit.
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
    // Widened to 64 bits first, since the absolute value of INT_MIN does not fit an int. For -50
    // to 1000 the longer number has 4 digits.
    const int digits = int(
        std::max(QString::number(std::llabs(qint64(nMin))).size(), QString::number(std::llabs(qint64(nMax))).size()));
    // The explicit range keeps CTEditFloat from deriving one out of 256 nines.
    if (nMin == 0 && nMax == 0)
        return CTEditFloat::SubclassDlgItem(nID, pParent, float(nValue), 256, 0, -kFloatLimit, kFloatLimit);
    return CTEditFloat::SubclassDlgItem(nID, pParent, float(nValue), digits, 0, float(nMin), float(nMax));
}

void CTEditInt::SetRange(int nMin, int nMax) {
    CTEditFloat::SetDigits(int(std::max(QString::number(nMin).size(), QString::number(nMax).size())), 0);
    CTEditFloat::SetRange(float(nMin), float(nMax));
}

void CTEditInt::GetRange(int* pnMin, int* pnMax) const {
    // An unlimited edit reports INT_MIN and INT_MAX, because TruncToInt clamps.
    if (pnMin) *pnMin = TruncToInt(m_fMin);
    if (pnMax) *pnMax = TruncToInt(m_fMax);
}

int CTEditInt::GetPos() { return TruncToInt(CTEditFloat::GetPos()); }
