#pragma once
// The house edit controls and their spin partners: one family for the
// dialogs of every program, driver and device library. Where dialogs want
// different behaviour, the edit or its spin partner is made with an option.
#include "classlib/hex.h"
#include "classlib/regexp.h"
#include "classlib/ui/idpool.h"
#include "classlib/ui/winctrls.h"

#include <QLineEdit>

#include <optional>
#include <string>

class CTSpinButtonCtrl;

// The house edit: filters typed characters, checks every new text against an
// input pattern and a validity test, formats on leaving and keeps the focus
// while the value pattern does not match; pairs with the up-down control
// that follows it.
//
// Kind::Validating, the build of the device selection and the numeric edits:
// colours per state (enabled, or disabled and read-only); the constructor's
// argument is a set of mode flags (1 upper case, 2 lower case, 4 wants an
// up-down control and makes one when the dialog has none); every keystroke
// is tested on the text it would give; umlauts follow the case; leaving
// checks IsValidText, IsValueInRange and the value pattern, and a failed
// check goes to OnInvalidValue, which may show a message and keep the focus;
// the clipboard keys ask IsCopyAllowed and its like; every text set from
// outside is formatted.
class CTEdit : public QLineEdit, public win::WinWndHooks {
public:
    enum class Kind { Plain, Validating };
    // The localised text of an id; null: the process's localisation.
    using TextLookup = std::string (*)(int id, const char* germanDefault);

    explicit CTEdit(int nCaseMode = 4, QWidget* parent = nullptr);
    CTEdit(Kind kind, int nModeFlags, QWidget* parent = nullptr);
    ~CTEdit() override;

    Kind GetKind() const { return m_kind; }
    virtual BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    // Attaches to the edit field of a combo box.
    BOOL SubclassChildWindow(QWidget* pWnd);
    void SetCaseMode(int nCaseMode) { m_nCaseMode = nCaseMode; }
    int GetCaseMode() const { return m_nCaseMode; }
    // Plain: the colours; Validating: both states' colours.
    void SetTextColor(COLORREF cr);
    void SetBkColor(COLORREF cr);
    COLORREF GetTextColor() const { return m_crText; }
    COLORREF GetBkColor() const { return m_crBk; }
    CTSpinButtonCtrl* GetSpinPartner() const { return m_pSpin; }
    COLORREF GetSnapshotColor(int i) const { return m_sysColors[i]; }

    // The colours of one state (Validating).
    void SetEnabledTextColor(COLORREF cr);
    void SetDisabledTextColor(COLORREF cr);
    void SetEnabledBkColor(COLORREF cr);
    void SetDisabledBkColor(COLORREF cr);
    COLORREF GetEnabledTextColor() const { return m_crEnabledText; }
    COLORREF GetEnabledBkColor() const { return m_crEnabledBk; }
    COLORREF GetDisabledTextColor() const { return m_crDisabledText; }
    COLORREF GetDisabledBkColor() const { return m_crDisabledBk; }

    // What the base hooks GetValidChars and GetExcludedChars return (every
    // character from 32 to 255, and none, at first).
    void SetValidChars(const QString& chars) { m_strValid = chars; }
    void SetExcludedChars(const QString& chars) { m_strExcluded = chars; }

    // The texts of this edit's messages (null: the process's localisation).
    void SetTextLookup(TextLookup lookup) { m_textLookup = lookup; }
    std::string LocalText(int id, const char* germanDefault) const;

    // The behaviour hooks.
    virtual QChar ConvertChar(QChar c);
    virtual QString GetInputPattern();
    virtual QString GetValuePattern();
    virtual QString FormatText(QString strText);
    virtual BOOL IsValidText(const QString& text, int nStart, int nEnd);
    virtual QString GetExcludedChars();
    virtual QString GetValidChars();
    virtual BOOL OnSpin(int nDelta, int nPos);
    // The hooks of the validating edit.
    virtual BOOL IsValueInRange(int nStart, int nEnd, QString strText);
    virtual BOOL IsCopyAllowed() { return TRUE; }
    virtual BOOL IsPasteAllowed() { return TRUE; }
    virtual BOOL IsCutAllowed() { return TRUE; }
    // A failed validation on leaving; TRUE lets the focus go.
    virtual BOOL OnInvalidValue(int* pnStart, int* pnEnd, QString strText);
    virtual void DoDataExchange(win::CDataExchange* pDX);

    // The validating edit's state while a hook shows its message, and the
    // edit that failed its last validation (one for all edits).
    void SetFocusSelectAll();
    void SetValidating() { m_nValidating = 1; }
    void ClearValidating() { m_nValidating = 0; }
    BOOL IsValidating() const { return m_nValidating; }
    static CTEdit* GetErrorControl();
    void SetErrorControl();
    static void ClearErrorControl();
    // Points the exchange at the edit that failed its last validation, then fails it.
    [[noreturn]] static void FailDataExchange(win::CDataExchange* pDX);

    // Message handlers. nChar is a Windows-1252 character code.
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnKillFocus(QWidget* pNewWnd);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool WmSetText(const QString& text) override;
    void OnCopy();
    void OnPaste();
    void OnCut();

    // Window helpers with the Windows meaning.
    void GetSel(int& nStart, int& nEnd) const;
    void SetSel(int nStart, int nEnd);
    QString GetWindowText() { return win::GetWindowText(this); }
    void SetWindowText(const QString& text) { win::SetWindowText(this, text); }
    // The accepted characters: GetValidChars() without GetExcludedChars().
    QString AcceptedChars();
    // Number of successive matches of a pattern in a text (0 when refused).
    int CountMatches(const QString& text, const QString& pattern);
    // The up-down control the validating edit made for itself, if any, and its id.
    QWidget* CreatedUpDown() const { return m_createdUpDown; }
    UINT AttachedId() const { return m_nIdAttached && m_idPool ? m_idPool->GetID(this) : 0; }

protected:
    // The spin partner this edit makes for a following up-down control.
    virtual CTSpinButtonCtrl* CreateSpinPartner();
    // The id of the up-down control the validating edit makes for itself
    // (from the library's pool of control ids).
    virtual UINT AttachUpDownId();
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;
    // The default handling of a WM_CHAR (insert, backspace, clipboard keys).
    void DefChar(UINT nChar);
    // The default kill-focus processing.
    void DefKillFocus();
    // Puts the focus back once the current focus change has finished.
    void RefocusLater(bool selectAll = false);
    // Puts the focus back, selects all, then the given selection.
    void KeepFocus(int nStart, int nEnd);
    void ApplyColors();
    void ApplyStateColors();
    bool IsWritable() const { return isEnabled() && !isReadOnly(); }

    COLORREF m_sysColors[31];
    COLORREF m_crText;
    COLORREF m_crBk;
    QString m_strAccepted;
    int m_nCaseMode;
    CTRegExp m_regExp;
    QPointer<CTSpinButtonCtrl> m_pSpin;
    QFocusEvent* m_pendingFocusOut = nullptr;
    QString m_strExcluded;
    QString m_strValid;
    TextLookup m_textLookup = nullptr;

    // The validating edit's.
    COLORREF m_crEnabledText = 0, m_crEnabledBk = 0, m_crDisabledText = 0, m_crDisabledBk = 0;
    bool m_bColored = false; // colours set by SubclassDlgItem or a setter
    std::optional<CTCustomIdGenerator> m_idPool;
    int m_nIdAttached = 0;
    int m_nValidating = 0;
    QPointer<QWidget> m_createdUpDown;

private:
    BOOL SubclassPlain(UINT nID, QWidget* pParent);
    BOOL SubclassValidating(UINT nID, QWidget* pParent);
    void PlainChar(UINT nChar);
    void ValidatingChar(UINT nChar);
    void PlainKillFocus();
    void ValidatingKillFocus();

    Kind m_kind;
};

// The spin partner of an edit: turns the up-down control's notifications into
// OnSpin calls of a CTEdit buddy, or WM_USER+1 to any other buddy, with the
// change of position since the previous notification of the press.
//
// The kinds differ in how they find the buddy: PreviousEdit takes the edit
// before the control; UpDownBuddy the control's buddy, else the edit before
// it; DragStepping asks the control for its buddy at every step, sets the
// range for any previous sibling, lets the user drag on the line between the
// arrows and keeps the buddy's selection when an arrow is clicked.
class CTSpinButtonCtrl : public win::WinUpDown {
public:
    enum class Kind { PreviousEdit, UpDownBuddy, DragStepping };

    explicit CTSpinButtonCtrl(QWidget* parent = nullptr) : CTSpinButtonCtrl(Kind::PreviousEdit, parent) {}
    explicit CTSpinButtonCtrl(Kind kind, QWidget* parent = nullptr);
    Kind GetKind() const { return m_kind; }
    virtual BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void VScroll(UINT nSBCode, int nPos) override;
    QWidget* GetBuddyWnd() const { return m_hBuddy; }
    int IsTracking() const { return m_nTracking; }
    int GetLastPos() const { return m_nLastPos; }

    // Dragging: at least 1 pixel per step; returns the previous value.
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
    void Forward(int nPos);
    bool BuddyUsable() const;
    bool OnDividingLine(const QPoint& p) const;

    QPointer<QWidget> m_hBuddy;
    int m_nTracking = 0;
    int m_bDirectionUp = 1;
    int m_nLastPos = 0;
    int m_nDraggedSteps = 0;
    int m_nPixelsPerStep = 1;
    bool m_bHorizontal = false;
    QPoint m_dragOrigin;
    bool m_bDragging = false;

private:
    Kind m_kind;
};

// The digit limits of a decimal text: at most nDigits before the point and
// nDecimals after it (no limits when both are 0); a text without a number passes.
// A separator other than '.' counts as a point too.
BOOL FloatDigitsWithinLimits(CTRegExp& re, const QString& text, int nDigits, int nDecimals, char separator = '.');

// A decimal number with digit limits and a range.
//
// Validating: the range test moves from IsValidText into IsValueInRange; a
// value out of range on leaving or when the dialog saves its data shows the
// message (texts 10036 and 10038) and puts the nearer end in; trailing zeros
// go; spinning steps by one unit.
class CTEditFloat : public CTEdit {
public:
    explicit CTEditFloat(QWidget* parent = nullptr);
    explicit CTEditFloat(Kind kind, int nModeFlags = 4, QWidget* parent = nullptr);
    using CTEdit::SubclassDlgItem;
    // Validating: the range, the digit limits and the value in one call.
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent, float fValue, int nDigits, int nDecimals, float fMin, float fMax);
    void SetDigits(int nDigits, int nDecimals) {
        m_nDigits = nDigits;
        m_nDecimals = nDecimals;
    }
    void GetDigits(int* pnDigits, int* pnDecimals) const;
    void SetRange(float fMin, float fMax) {
        m_fMin = fMin;
        m_fMax = fMax;
    }
    void GetRange(float* pfMin, float* pfMax) const;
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
    BOOL IsValueInRange(int nStart, int nEnd, QString strText) override;
    BOOL OnInvalidValue(int* pnStart, int* pnEnd, QString strText) override;
    void DoDataExchange(win::CDataExchange* pDX) override;

protected:
    int m_nDigits = 0;
    int m_nDecimals = 0;
    float m_fMin;
    float m_fMax;
    float m_fStep = 1.0f;
};

// A whole number on the validating decimal edit.
class CTEditInt : public CTEditFloat {
public:
    explicit CTEditInt(QWidget* parent = nullptr) : CTEditFloat(Kind::Validating, 4, parent) {}
    using CTEditFloat::SubclassDlgItem;
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent, int nValue, int nMin, int nMax);
    void SetPos(int nValue) { CTEditFloat::SetPos(float(nValue)); }
    int GetPos();
    void SetDigits(int nDigits) { CTEditFloat::SetDigits(nDigits, 0); }
    int GetDigits() const { return m_nDigits; }
    void GetDigits(int* pnDigits) const {
        if (pnDigits) *pnDigits = m_nDigits;
    }
    void SetRange(int nMin, int nMax);
    void GetRange(int* pnMin, int* pnMax) const;
    void SetRange(float fMin, float fMax) { CTEditFloat::SetRange(fMin, fMax); }
    void GetRange(float* pfMin, float* pfMax) const { CTEditFloat::GetRange(pfMin, pfMax); }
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
