#pragma once
// The numeric edit of the serial driver's and the download program's
// dialogs: a double on the validating house edit, with a snap step, spin
// steps, the user's decimal separator and its drag-stepping spin partner.
#include "classlib/ui/tedit.h"

namespace win {
class CDataExchange;
}

// A signed decimal number with limited digits, a range, an optional snap step
// and spin steps. The user may type the locale's decimal separator; the
// program always reads ".".
class CTEditDouble : public CTEdit {
public:
    explicit CTEditDouble(QWidget* parent = nullptr) : CTEditDouble(4, parent) {}
    explicit CTEditDouble(int nCaseMode, QWidget* parent = nullptr);

    using CTEdit::SubclassDlgItem;
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent, double fInitial, int nDigits, int nDecimals, double fMin,
                         double fMax);

    void SetFormat(int nDigits, int nDecimals);
    void GetFormat(int* pnDigits, int* pnDecimals) const;
    void SetRange(double fMin, double fMax);
    void GetRange(double* pfMin, double* pfMax) const;
    // The spin step (1.0 for 0) and the snap step (0 switches rounding off).
    void SetStep(double fStep);
    double GetStep() const { return m_fStep; }
    double GetSnapStep() const { return m_fSnapStep; }
    void SetPos(double fValue);
    double GetValue();
    // Below 1: trailing zeros after the separator go; the text is formatted anew.
    void SetKeepZeros(int nKeep);
    int GetKeepZeros() const { return m_bKeepZeros; }

    // The user's decimal separator (LC_NUMERIC as the environment sets it), read once.
    static char GetSystemDecimalPoint();
    // Pins the separator ('\0' reads the environment again on the next call).
    static void SetSystemDecimalPointForTesting(char c);
    static BOOL IsNumberText(const QString& text);
    static void NormaliseText(QString& text);

    QString GetInputPattern() override;
    QString GetValuePattern() override;
    QString FormatText(QString strText) override;
    BOOL IsValidText(const QString& text, int nStart, int nEnd) override;
    BOOL IsValidText(const QString& text) { return IsValidText(text, 0, 0); }
    QString GetValidChars() override;
    BOOL OnSpin(int nDelta, int nPos) override;
    virtual BOOL IsInRange(const QString& text);
    // Selects the bad part of the text, or shows the range message and puts the
    // nearer limit in; FALSE: the focus stays.
    virtual BOOL OnInvalidText(int* pnStart, int* pnEnd, const QString& text);
    void DoDataExchange(win::CDataExchange* pDX) override;
    // WM_SETTEXT: number texts are formatted, others set unchanged.
    bool WmSetText(const QString& text) override;
    // WM_GETTEXT: the text with "." as separator.
    bool WmGetText(QString& text) override;
    // WM_GETTEXT into a buffer: at most nMaxCount - 1 characters and the NUL; the length.
    virtual int OnGetWindowText(int nMaxCount, char* pBuffer);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The base's leaving checks under the names of this class.
    BOOL IsValueInRange(int, int, QString strText) override { return IsInRange(strText); }
    BOOL OnInvalidValue(int* pnStart, int* pnEnd, QString strText) override {
        return OnInvalidText(pnStart, pnEnd, strText);
    }

protected:
    CTSpinButtonCtrl* CreateSpinPartner() override;
    UINT AttachUpDownId() override;
    double Snap(double v) const;
    // printf("%f") of a value through FormatText.
    QString FormattedValue(double v);

    int m_nDigits = 0;
    int m_nDecimals = 0;
    double m_fMin = 0.0;
    double m_fMax = 0.0;
    double m_fStep = 1.0;
    double m_fSnapStep = 0.0;
    int m_bKeepZeros = 1;
};
