#pragma once
// House dialog and page bases, the house property sheet and the tab-control
// property sheet.
#include "classlib/ui/winctrls.h"

#include <vector>

// Bitmap push buttons for "\AutoLoad" captions, for any window.
class CTParent {
public:
    static constexpr int kMaxButtons = 100;
    CTParent() = default;
    virtual ~CTParent();
    CTParent(const CTParent&) = delete;
    CTParent& operator=(const CTParent&) = delete;
    // Makes a bitmap button of every direct child whose text contains
    // "\AutoLoad"; images by the screen font: NAME+U/D/F/X when the font is
    // 20 pixels high, else NAME+S+U/D/F/X. At most kMaxButtons per window.
    void LoadBitmapButtons(QWidget* pWnd);
    BOOL RelayToolTipEvent(win::MSG*) { return TRUE; }
    int GetButtonCount() const { return int(m_buttons.size()); }
    win::WinBitmapButton* GetButton(int i) const;
    // The font height that counts as large.
    static int LargeFontHeight();

private:
    void DeleteButtons();
    std::vector<QPointer<win::WinBitmapButton>> m_buttons;
};

// The house dialog: bitmap buttons and a tooltip per control (the string
// resource with the control's id).
class CTDialog : public win::WinDialog {
public:
    explicit CTDialog(const win::DialogTemplate* tmpl = nullptr, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    int GetButtonCount() const { return m_parent.GetButtonCount(); }
    win::WinBitmapButton* GetButton(int i) const { return m_parent.GetButton(i); }

protected:
    CTParent m_parent;
};

// A page's services on the sheet that holds it: the tab title (stored as the
// page's caption before the sheet exists), the tabs, and tabs with OK and Cancel.
void PageSetTitle(win::WinPropertyPage* page, const QString& title);
void PageEnableSheetTabs(win::WinPropertyPage* page, BOOL bEnable);
void PageDisableSheetButtons(win::WinPropertyPage* page, BOOL bDisable);
// Disables (TRUE) or enables a sheet's tabs, OK and Cancel.
void SheetDisableButtons(win::WinPropertySheet* sheet, BOOL bDisable);

class CTPropertyPage : public win::WinPropertyPage {
public:
    explicit CTPropertyPage(const win::DialogTemplate* tmpl = nullptr, const QString& caption = {});
    BOOL OnInitDialog() override;
    virtual void SetTitle(const QString& title);
    void EnableSheetTabs(BOOL bEnable);
    void DisableSheetButtons(BOOL bDisable);
    CTParent& Buttons() { return m_parent; }

protected:
    CTParent m_parent;
};

// The property sheet that lays out frame and pages in the font of the first
// page's template. This form keeps the Apply button and has no Alt-key switch.
class CConstantFontPropertySheet : public win::WinPropertySheet {
public:
    explicit CConstantFontPropertySheet(const QString& caption = {}, QWidget* parent = nullptr, int selectPage = 0);
    void BuildPropPageArray() override;
    BOOL OnInitDialog() override;
    BOOL OnNotify(UINT code, LRESULT* pResult) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Gives a window and its direct children a font and scales their geometry.
    // nFlag 0 keeps the window's centre, 1 its top-left corner, 2 its own place and size.
    static void ChangeDialogFont(QWidget* pWnd, const QFont& font, int nFlag);
    LRESULT OnResizePage(WPARAM wParam = 0, LPARAM lParam = 0);
    const QFont& PageFont() const { return m_pageFont; }
    QRect PageRect() const { return m_rectPage; }

protected:
    void PostResizePage();
    QRect m_rectPage;
    QFont m_pageFont;
    bool m_bHasPageFont = false;
};

// The house property sheet: no Apply button, Alt and a tab's underlined
// character switch pages.
class CTPropertySheet : public CConstantFontPropertySheet {
public:
    explicit CTPropertySheet(const QString& caption = {}, QWidget* parent = nullptr, int selectPage = 0);
    BOOL PreTranslateMessage(win::MSG* pMsg) override;
};

class CTTabCtrlPropertyPage;

// Shared part of the two owner-drawn tab controls with disabled tabs.
class CTDisabledTabs : public win::WinTabCtrl {
public:
    explicit CTDisabledTabs(QWidget* parent = nullptr);
    BOOL EnablePage(int nPage, BOOL bEnable);
    BOOL IsPageEnabled(int nPage, int* pPosition = nullptr) const;
    int FindNextEnabledPage(int nStart, BOOL bForward) const;
    void SelectTab(int nTab);
    int SetPageBitmap(int nPage, const QString& bitmap, const QString& mask = {});
    int SetPageIcon(int nPage, const QImage& icon);
    BOOL Attach(QWidget* pTab);
    // Takes over the tab strip of a standard sheet.
    BOOL AttachToSheet(win::WinPropertySheet* pSheet);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) override;
    void Step(bool forward) override;

protected:
    // May the selected page be left? (the page's answer to the leave query)
    virtual BOOL QueryLeave() = 0;
    // TCM_SETCURSEL for an enabled tab.
    virtual LRESULT OnSetCurselEnabled(int nTab);
    // The decision on a click on another tab; TRUE refuses.
    BOOL RefuseSelChanging();
    std::vector<DWORD> m_disabled;
};

// A tab control on an ordinary dialog that shows one child dialog per tab.
class CTTabCtrlPropertySheet : public CTDisabledTabs {
public:
    explicit CTTabCtrlPropertySheet(const QString& caption = {}, QWidget* pParent = nullptr, int iSelectPage = 0);
    ~CTTabCtrlPropertySheet() override;
    void AddPage(WORD nIDTemplate, CTTabCtrlPropertyPage* pPage);
    void AddPage(CTTabCtrlPropertyPage* pPage) { AddPage(0, pPage); }
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void RemovePage(int nPage);
    void RemovePage(CTTabCtrlPropertyPage* pPage) { RemovePage(GetPageIndex(pPage)); }
    int GetPageCount() const { return int(m_pages.size()); }
    CTTabCtrlPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(const CTTabCtrlPropertyPage* pPage) const;
    CTTabCtrlPropertyPage* GetActivePage() const { return GetPage(m_nActive); }
    int GetActiveIndex() const { return m_nActive; }
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CTTabCtrlPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }
    BOOL HideAllPages();
    void SetSingleLine(BOOL bSingle);
    BOOL PreTranslateMessage(win::MSG* pMsg) override;
    // Called after a click on a tab was decided (result: nonzero refuses).
    virtual void OnTabSelChanging(UINT code, LRESULT* pResult);
    bool OnReflectNotify(UINT code, LRESULT* pResult) override;

protected:
    BOOL QueryLeave() override;
    LRESULT OnSetCurselEnabled(int nTab) override;
    std::vector<QPointer<CTTabCtrlPropertyPage>> m_pages;
    std::vector<WORD> m_ids;
    int m_nActive;
};

// The owner-drawn, page-disabling tab control for the tab strip of a sheet.
class CTSheetTabCtrl : public CTDisabledTabs {
public:
    explicit CTSheetTabCtrl(QWidget* parent = nullptr) : CTDisabledTabs(parent) {}
    // PSN_KILLACTIVE to page nPage (-1: the active page); TRUE when it may be left.
    BOOL CanLeavePage(int nPage);
    bool OnReflectNotify(UINT code, LRESULT* pResult) override;

protected:
    BOOL QueryLeave() override { return CanLeavePage(-1); }
};

// A page of a CTTabCtrlPropertySheet. The sheet tells it that it became
// active (WM_USER+1) and asks before it may be left (WM_USER+2).
class CTTabCtrlPropertyPage : public win::WinPropertyPage {
public:
    explicit CTTabCtrlPropertyPage(const win::DialogTemplate* tmpl = nullptr, const QString& caption = {});
    void SetTabCtrl(CTTabCtrlPropertySheet* pTab) { m_pTabCtrl = pTab; }
    CTTabCtrlPropertySheet* GetTabCtrl() const { return m_pTabCtrl; }
    void SetTabIndex(int nIndex) { m_nTabIndex = nIndex; }
    int GetTabIndex() const { return m_nTabIndex; }
    BOOL IsInTabCtrl() const { return m_nTabIndex != -1; }
    BOOL IsActive() const { return m_bActive; }
    BOOL OnInitDialog() override;
    virtual BOOL OnLeavePage(CTTabCtrlPropertySheet* pTab);
    void SetTitle(const QString& title);
    void EnableSheetTabs(BOOL bEnable);
    void DisableSheetButtons(BOOL bDisable);
    BOOL PreTranslateMessage(win::MSG* pMsg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // WM_USER+1 and WM_USER+2.
    LRESULT OnActivatePage();
    LRESULT OnQueryLeavePage();
    CTParent& Buttons() { return m_parent; }

protected:
    CTTabCtrlPropertySheet* m_pTabCtrl = nullptr;
    int m_nTabIndex = -1;
    BOOL m_bActive = FALSE;
    CTParent m_parent;
};
