#pragma once
// The serial driver's numeric edit and its spin partner, also built into the
// download program. They carry the names of the house classes of the same
// names in classlib_ui, hence the namespace.
#include "classlib/ui/tedit.h"
#include "selection/ui/edits.h"

#include <QCursor>
#include <QPoint>

namespace rs232 {

// The texts of the controls' messages: the process's localisation by default;
// a plug-in points it at its own catalogue. A format is used only when its
// conversions are those of the default.
using ControlTextLookup = const char* (*)(int id, const char* defaultText);
void SetControlTextLookup(ControlTextLookup lookup);

// A signed decimal number with limited digits, a range, an optional snap step
// and spin steps. The user may type the locale's decimal separator; the
// program always reads ".".
class CTEditNum : public wrex::CTEdit {
public:
    explicit CTEditNum(QWidget* parent = nullptr) : CTEditNum(4, parent) {}
    explicit CTEditNum(int nCaseMode, QWidget* parent = nullptr);

    using wrex::CTEdit::SubclassDlgItem;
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
    ::CTSpinButtonCtrl* CreateSpinPartner() override;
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

// The up-down control of CTEditNum: steps from the arrows, plus dragging on
// the line between the arrows; clicks on the arrows keep the buddy's selection.
class CTSpinButtonCtrl : public ::CTSpinButtonCtrl {
public:
    explicit CTSpinButtonCtrl(QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) override;
    void VScroll(UINT nSBCode, int nPos) override;
    // At least 1; returns the previous value.
    int SetPixelsPerStep(int nPixels);
    int GetPixelsPerStep() const { return m_nPixelsPerStep; }
    bool IsDragging() const { return m_bDragging; }
    bool IsHorizontal() const { return m_bHorizontal; }
    // The cursor shown over the dividing line and while dragging.
    static QCursor DragCursor(bool horizontal);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void SendStep(int nPos);
    bool BuddyUsable() const;
    bool OnDividingLine(const QPoint& p) const;

    int m_bScrolling = 0;
    int m_bDirectionUp = 1;
    int m_nLastPosition = 0;
    int m_nDraggedSteps = 0;
    int m_nPixelsPerStep = 1;
    bool m_bHorizontal = false;
    QPoint m_dragOrigin;
    bool m_bDragging = false;
};

} // namespace rs232
