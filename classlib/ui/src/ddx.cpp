/*
 * Moves values between dialog controls and variables, in the direction that m_bSaveAndValidate
 * gives. A DDX function first registers its control through PrepareCtrl or PrepareEditCtrl, then
 * reads or fills it. The DDV checks get only the value, so they must come directly after the DDX
 * call of the same control: Fail sends the focus to the control registered last. A failed check
 * shows its message first and then calls Fail, whose exception ends the whole exchange.
 */
#include "classlib/ui/ddx.h"

#include "platform/msgbox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <climits>

namespace win {

namespace {

void ShowMessage(const QString& text) { tdx::MessageBox(text.toStdString(), "", tdx::MB_OK | tdx::MB_ICONEXCLAMATION); }

// Decimal text with optional sign and blanks around; false when it is no
// number of the range.
bool ParseInt(const QString& text, qint64 lo, qint64 hi, qint64* out) {
    // Leaves *out untouched on failure. " 42 " gives 42, while an empty field and "4 2" are
    // refused; a number beyond 64 bits fails in toLongLong before the range is compared.
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Null when the id belongs to no combo box; the control is registered for Fail even then.
QComboBox* Combo(CDataExchange* pDX, int nIDC) { return qobject_cast<QComboBox*>(pDX->PrepareCtrl(nIDC)); }

} // namespace

QString DdxParseIntMessage() { return QStringLiteral("Geben Sie eine ganze Zahl ein."); }
QString DdxParseUIntMessage() { return QStringLiteral("Geben Sie eine positive ganze Zahl ein."); }
QString DdxRangeMessage(qint64 minVal, qint64 maxVal) {
    return QStringLiteral("Geben Sie eine ganze Zahl zwischen %1 und %2 ein.").arg(minVal).arg(maxVal);
}
QString DdxMaxCharsMessage(int nChars) {
    return QStringLiteral("Geben Sie nicht mehr als %1 Zeichen ein.").arg(nChars);
}

QWidget* CDataExchange::PrepareCtrl(int nIDC) {
    QWidget* w = GetDlgItem(m_pDlgWnd, nIDC);
    m_hWndLastControl = w;
    m_bEditLastControl = FALSE;
    return w;
}

// The flag is set after PrepareCtrl, because that call clears it.
QWidget* CDataExchange::PrepareEditCtrl(int nIDC) {
    QWidget* w = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return w;
}

// Never returns, so callers need no return after it and their variable keeps its old value. The
// focus moves only when saving; an edit field also gets its text selected, ready to be overtyped.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl) {
        QWidget* w = m_hWndLastControl;
        w->setFocus(Qt::OtherFocusReason);
        if (m_bEditLastControl)
            if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    }
    throw DataExchangeFailed{};
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    QWidget* w = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        qint64 v = 0;
        // Text such as "3000000000" fits 64 bits but not an int, so it is refused here and the
        // cast below loses nothing.
        if (!ParseInt(GetWindowText(w), INT_MIN, INT_MAX, &v)) {
            ShowMessage(DdxParseIntMessage());
            pDX->Fail();
        }
        value = int(v);
    } else {
        SetWindowText(w, QString::number(value));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
    QWidget* w = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        qint64 v = 0;
        // 0 is accepted although the message asks for a positive number; "-1" is refused.
        if (!ParseInt(GetWindowText(w), 0, UINT_MAX, &v)) {
            ShowMessage(DdxParseUIntMessage());
            pDX->Fail();
        }
        value = UINT(v);
    } else {
        SetWindowText(w, QString::number(value));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, QString& value) {
    QWidget* w = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) value = GetWindowText(w);
    else SetWindowText(w, value);
}

// Without a current entry, saving yields an empty text. When loading finds no matching entry, the
// selection stays as it was.
void DDX_LBString(CDataExchange* pDX, int nIDC, QString& value) {
    auto* lb = qobject_cast<QListWidget*>(pDX->PrepareCtrl(nIDC));
    if (!lb) return;
    if (pDX->m_bSaveAndValidate) {
        value = lb->currentItem() ? lb->currentItem()->text() : QString();
        return;
    }
    // Loading selects the first entry that begins with the text (any case).
    for (int i = 0; i < lb->count(); ++i)
        if (lb->item(i)->text().startsWith(value, Qt::CaseInsensitive)) {
            lb->setCurrentRow(i);
            return;
        }
}

void DDX_CBString(CDataExchange* pDX, int nIDC, QString& value) {
    QComboBox* cb = Combo(pDX, nIDC);
    if (!cb) return;
    if (pDX->m_bSaveAndValidate) {
        value = cb->currentText();
        return;
    }
    // "ber" selects "Berlin", and the first match wins. Only an editable box can show a text that
    // matches no entry.
    for (int i = 0; i < cb->count(); ++i)
        if (cb->itemText(i).startsWith(value, Qt::CaseInsensitive)) {
            cb->setCurrentIndex(i);
            return;
        }
    if (cb->isEditable()) cb->setEditText(value);
}

// An index at or past the end clears the selection: with 3 entries, 3 becomes -1.
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
    QComboBox* cb = Combo(pDX, nIDC);
    if (!cb) return;
    if (pDX->m_bSaveAndValidate) index = cb->currentIndex();
    else cb->setCurrentIndex(index < cb->count() ? index : -1);
}

// Checked when saving; a Qt length limit would also cut texts set by code,
// which the Windows limit does not.
void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars) {
    // Exactly nChars characters still pass.
    if (pDX->m_bSaveAndValidate && value.size() > nChars) {
        ShowMessage(DdxMaxCharsMessage(nChars));
        pDX->Fail();
    }
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
    // Both limits belong to the range.
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal)) {
        ShowMessage(DdxRangeMessage(minVal, maxVal));
        pDX->Fail();
    }
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal)) {
        ShowMessage(DdxRangeMessage(minVal, maxVal));
        pDX->Fail();
    }
}

} // namespace win
