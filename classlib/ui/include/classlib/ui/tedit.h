#pragma once
// The house edit controls and their spin partners.
#include "classlib/hex.h"
#include "classlib/regexp.h"
#include "classlib/ui/winctrls.h"

#include <QLineEdit>

class CTSpinButtonCtrl;

// The house edit: filters typed characters, checks every new text against an
// input pattern and a validity test, formats on leaving and keeps the focus
// while the value pattern does not match; pairs with the up-down control
// that follows it.
class CTEdit : public QLineEdit, public win::WinWndHooks {
public:
    explicit CTEdit(int nCaseMode = 4, QWidget* parent = nullptr);
    ~CTEdit() override;

    virtual BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    // Attaches to the edit field of a combo box.
    BOOL SubclassChildWindow(QWidget* pWnd);
    void SetCaseMode(int nCaseMode) { m_nCaseMode = nCaseMode; }
    int GetCaseMode() const { return m_nCaseMode; }
    void SetTextColor(COLORREF cr);
    void SetBkColor(COLORREF cr);
    COLORREF GetTextColor() const { return m_crText; }
    COLORREF GetBkColor() const { return m_crBk; }
    CTSpinButtonCtrl* GetSpinPartner() const { return m_pSpin; }
    COLORREF GetSnapshotColor(int i) const { return m_sysColors[i]; }

    // The behaviour hooks.
    virtual QChar ConvertChar(QChar c);
    virtual QString GetInputPattern();
    virtual QString GetValuePattern();
    virtual QString FormatText(QString strText);
    virtual BOOL IsValidText(const QString& text, int nStart, int nEnd);
    virtual QString GetExcludedChars();
    virtual QString GetValidChars();
    virtual BOOL OnSpin(int nDelta, int nPos);

    // Message handlers. nChar is a Windows-1252 character code.
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnKillFocus(QWidget* pNewWnd);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Window helpers with the Windows meaning.
    void GetSel(int& nStart, int& nEnd) const;
    void SetSel(int nStart, int nEnd);
    QString GetWindowText() { return win::GetWindowText(this); }
    void SetWindowText(const QString& text) { win::SetWindowText(this, text); }
    // The accepted characters: GetValidChars() without GetExcludedChars().
    QString AcceptedChars();
    // Number of successive matches of a pattern in a text (0 when refused).
    int CountMatches(const QString& text, const QString& pattern);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // The default handling of a WM_CHAR (insert, backspace, clipboard keys).
    void DefChar(UINT nChar);
    // The default kill-focus processing.
    void DefKillFocus();
    // Puts the focus back once the current focus change has finished.
    void RefocusLater(bool selectAll = false);
    void ApplyColors();

    COLORREF m_sysColors[31];
    COLORREF m_crText;
    COLORREF m_crBk;
    QString m_strAccepted;
    int m_nCaseMode;
    CTRegExp m_regExp;
    QPointer<CTSpinButtonCtrl> m_pSpin;
    QFocusEvent* m_pendingFocusOut = nullptr;
};

// The spin partner of a CTEdit: turns the up-down control's notifications
// into OnSpin calls (delta since the previous notification of the press).
class CTSpinButtonCtrl : public win::WinUpDown {
public:
    explicit CTSpinButtonCtrl(QWidget* parent = nullptr);
    virtual BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void VScroll(UINT nSBCode, int nPos) override;
    QWidget* GetBuddyWnd() const { return m_hBuddy; }
    int IsTracking() const { return m_nTracking; }
    int GetLastPos() const { return m_nLastPos; }

protected:
    void Forward(int nPos);
    QPointer<QWidget> m_hBuddy;
    int m_nTracking = 0;
    int m_nLastPos = 0;
};

// The digit limits of a decimal text: at most nDigits before the point and
// nDecimals after it (no limits when both are 0); a text without a number passes.
// A separator other than '.' counts as a point too.
BOOL FloatDigitsWithinLimits(CTRegExp& re, const QString& text, int nDigits, int nDecimals, char separator = '.');

// A decimal number with digit limits and a range.
class CTEditFloat : public CTEdit {
public:
    explicit CTEditFloat(QWidget* parent = nullptr);
    void SetDigits(int nDigits, int nDecimals) {
        m_nDigits = nDigits;
        m_nDecimals = nDecimals;
    }
    void GetDigits(int* pnDigits, int* pnDecimals) const;
    void SetRange(float fMin, float fMax) {
        m_fMin = fMin;
        m_fMax = fMax;
    }
    void SetStep(float fStep) { m_fStep = fStep; }
    float GetStep() const { return m_fStep; }
    float GetPos();
    void SetPos(float fValue);

    QString GetInputPattern() override;
    QString GetValuePattern() override;
    QString FormatText(QString strText) override;
    BOOL IsValidText(const QString& text, int nStart, int nEnd) override;
    QString GetValidChars() override;
    BOOL OnSpin(int nDelta, int nPos) override;

protected:
    int m_nDigits = 0;
    int m_nDecimals = 0;
    float m_fMin = -9999.0f;
    float m_fMax = 9999.0f;
    float m_fStep = 1.0f;
};

// A decimal number kept by the up-down control that follows it.
class CTEditNum : public CTEdit {
public:
    explicit CTEditNum(QWidget* parent = nullptr) : CTEdit(4, parent) {}
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) override;
    void SetRange(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    int GetPos();
    void SetPos(int nPos);
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    win::WinUpDown* GetUpDown() const { return m_pUpDown; }

protected:
    QPointer<win::WinUpDown> m_pUpDown;
};

// A hexadecimal value that must be a multiple of 0x10, stepped by 0x10.
class CTEditStep10Hex : public CTEdit {
public:
    explicit CTEditStep10Hex(QWidget* parent = nullptr) : CTEdit(1, parent) {}
    void SetRange(DWORD dwMin, DWORD dwMax) {
        m_dwMin = dwMin;
        m_dwMax = dwMax;
    }
    DWORD GetPos();
    BOOL SetPos(DWORD dwValue);
    BOOL IsStepValue();
    QString GetValidChars() override;
    BOOL OnSpin(int nDelta, int nPos) override;
    void OnKillFocus(QWidget* pNewWnd) override;

protected:
    DWORD RoundedValue();
    DWORD m_dwMin = 0;
    DWORD m_dwMax = 0xFFFFFFFF;
};

class CTSpinButtonCtrlHex;

// A 32-bit value as hexadecimal text; the value lives in the spin partner.
// Its WM_GETTEXT answers "0" and WM_SETTEXT takes only texts that begin with
// ">", so that the up-down control's buddy integer cannot change it.
class CTEditHex : public QLineEdit, public win::WinWndHooks {
public:
    explicit CTEditHex(QWidget* parent = nullptr);
    ~CTEditHex() override;
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void SetRange(DWORD dwMin, DWORD dwMax);
    void GetRange(CTHex& hexMin, CTHex& hexMax) const;
    DWORD GetPos() const;
    BOOL SetPos(DWORD dwValue);
    BOOL SetPos(const CTHex& hexValue);
    void GetPos(WORD* pwHigh, WORD* pwLow) const;
    BOOL SetPos(WORD wHigh, WORD wLow);
    QString GetRawText() const;
    void SetRawText(QString strText);
    CTSpinButtonCtrlHex* GetPartner() const { return m_pPartner; }

    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    bool WmGetText(QString& text) override;
    bool WmSetText(const QString& text) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    QPointer<QWidget> m_hUpDown;
    QPointer<CTSpinButtonCtrlHex> m_pPartner;
};

class CTSpinButtonCtrlHex : public win::WinUpDown {
public:
    explicit CTSpinButtonCtrlHex(QWidget* parent = nullptr) : CTSpinButtonCtrlHex(DWORD(0), parent) {}
    explicit CTSpinButtonCtrlHex(DWORD dwValue, QWidget* parent = nullptr);
    explicit CTSpinButtonCtrlHex(const CTHex& hexValue, QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void SetBuddyEdit(CTEditHex* pEdit) { m_pBuddy = pEdit; }
    CTHex GetPos() const { return m_hexValue; }
    BOOL SetPos(const CTHex& hexValue);
    BOOL SetPos(DWORD dwValue) { return SetPos(CTHex(uint32_t(dwValue))); }
    BOOL SetPos(const QString& strText);
    void GetPos(WORD* pwHigh, WORD* pwLow) const;
    BOOL SetPos(WORD wHigh, WORD wLow);
    BOOL SetRange(DWORD dwMin, DWORD dwMax);
    BOOL SetRange(const CTHex& hexMin, const CTHex& hexMax);
    void GetRange(CTHex& hexMin, CTHex& hexMax) const;
    void GetRange(DWORD* pdwMin, DWORD* pdwMax) const;
    void VScroll(UINT nSBCode, int nPos) override;

protected:
    BOOL CheckRange();
    void StepUp(int nPos);
    void StepDown(int nPos);
    void ShowValue();
    QPointer<CTEditHex> m_pBuddy;
    CTHex m_hexValue;
    CTHex m_hexMax{uint32_t(0xFFFFFFFF)};
    CTHex m_hexMin{uint32_t(0)};
    int m_nTracking = 0;
    int m_nDirection = 1;
    int m_nLastPos = 0;
    int m_nStep = 0;
};
