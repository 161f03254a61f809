#pragma once
// The device library's dialog and page bases: "\AutoLoad" push buttons become
// bitmap buttons picked by the screen font; the page base also retitles its
// tab and locks its sheet's tabs, OK and Cancel while it works.
#include "classlib/ui/tdialog.h"

namespace wrex {

class CAutoProcessDialog : public win::WinDialog {
public:
    explicit CAutoProcessDialog(const win::DialogTemplate* tmpl = nullptr, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    int GetBitmapButtonCount() const { return m_buttons.GetButtonCount(); }
    win::WinBitmapButton* GetBitmapButton(int i) const { return m_buttons.GetButton(i); }

protected:
    CTParent m_buttons;
};

class CAutoProcessPropertyPage : public win::WinPropertyPage {
public:
    explicit CAutoProcessPropertyPage(const win::DialogTemplate* tmpl = nullptr, const QString& caption = {});
    BOOL OnInitDialog() override;
    virtual void SetTitle(const QString& title);
    void DisableSheetButtons(BOOL bDisable);
    void EnableSheetTabs(BOOL bEnable);
    int GetBitmapButtonCount() const { return m_buttons.GetButtonCount(); }
    win::WinBitmapButton* GetBitmapButton(int i) const { return m_buttons.GetButton(i); }

protected:
    CTParent m_buttons;
};

} // namespace wrex
