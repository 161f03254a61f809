#pragma once
// The device library's own build of the house edits: colours per state, mode
// flags (1 upper case, 2 lower case, 4 wants an up-down control and makes one
// when the dialog has none), keystrokes tested on the predicted text, three
// validation stages on leaving, its own clipboard keys, formatted SetWindowText;
// CTEditFloat with a range hook and a message, and CTEditInt.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "devcommon/idpool.h"

namespace wrex {

class CTEdit : public ::CTEdit {
public:
    explicit CTEdit(int nModeFlags = 0, QWidget* parent = nullptr);
    ~CTEdit() override;

    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) override;

    void SetTextColor(COLORREF cr);
    void SetEnabledTextColor(COLORREF cr);
    void SetDisabledTextColor(COLORREF cr);
    void SetBkColor(COLORREF cr);
    void SetEnabledBkColor(COLORREF cr);
    void SetDisabledBkColor(COLORREF cr);
    COLORREF GetEnabledTextColor() const { return m_crEnabledText; }
    COLORREF GetEnabledBkColor() const { return m_crEnabledBk; }
    COLORREF GetDisabledTextColor() const { return m_crDisabledText; }
    COLORREF GetDisabledBkColor() const { return m_crDisabledBk; }

    void SetValidChars(const QString& chars) { m_strValid = chars; }
    void SetExcludedChars(const QString& chars) { m_strExcluded = chars; }
    QString GetExcludedChars() override { return m_strExcluded; }
    QString GetValidChars() override { return m_strValid; }

    void SetFocusSelectAll();
    void SetValidating() { m_nValidating = 1; }
    void ClearValidating() { m_nValidating = 0; }
    BOOL IsValidating() const { return m_nValidating; }
    static CTEdit* GetErrorControl();
    void SetErrorControl();
    static void ClearErrorControl();
    // Points the exchange at the edit that failed its last validation, then fails it.
    [[noreturn]] static void FailDataExchange(win::CDataExchange* pDX);

    virtual BOOL IsValueInRange(int nStart, int nEnd, QString strText);
    virtual BOOL IsCopyAllowed() { return TRUE; }
    virtual BOOL IsPasteAllowed() { return TRUE; }
    virtual BOOL IsCutAllowed() { return TRUE; }
    // A failed validation on leaving; TRUE lets the focus go.
    virtual BOOL OnInvalidValue(int* pnStart, int* pnEnd, QString strText);
    virtual void DoDataExchange(win::CDataExchange* pDX);

    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnKillFocus(QWidget* pNewWnd) override;
    bool WmSetText(const QString& text) override;
    void OnCopy();
    void OnPaste();
    void OnCut();
    // The up-down control this edit made for itself, if any.
    QWidget* CreatedUpDown() const { return m_createdUpDown; }
    UINT AttachedId() const { return m_nIdAttached ? m_idPool.GetID(this) : 0; }

protected:
    // The spin partner's class: other builds of this edit pair it with their own.
    virtual ::CTSpinButtonCtrl* CreateSpinPartner();
    // The id of the up-down control the edit makes for itself (from the library's pool here).
    virtual UINT AttachUpDownId();
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;
    void ApplyStateColors();
    bool IsWritable() const { return isEnabled() && !isReadOnly(); }
    // Puts the focus back, selects all, then the given selection.
    void KeepFocus(int nStart, int nEnd);

    COLORREF m_crEnabledText = 0, m_crEnabledBk = 0, m_crDisabledText = 0, m_crDisabledBk = 0;
    bool m_bColored = false; // colours set by SubclassDlgItem or a setter
    CTCustomIdGenerator m_idPool;
    int m_nIdAttached = 0;
    int m_nValidating = 0;
    QString m_strExcluded;
    QString m_strValid;
    QPointer<QWidget> m_createdUpDown;
};

class CTEditFloat : public CTEdit {
public:
    explicit CTEditFloat(QWidget* parent = nullptr) : CTEdit(4, parent) {}
    explicit CTEditFloat(int nModeFlags, QWidget* parent = nullptr) : CTEdit(nModeFlags, parent) {}
    using CTEdit::SubclassDlgItem;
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
    float m_fMin = 0.0f;
    float m_fMax = 0.0f;
    float m_fStep = 1.0f;
};

class CTEditInt : public CTEditFloat {
public:
    explicit CTEditInt(QWidget* parent = nullptr) : CTEditFloat(parent) {}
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

// The localised format of the out-of-range message (text 10036), used only
// when its conversions are those of the German default.
QString InvalidValueFormat();

} // namespace wrex
