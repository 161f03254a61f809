/*
 * Common bases for dialogs and property pages whose buttons carry bitmaps. Each OnInitDialog runs
 * the class library's initialisation first, then loads the bitmaps and hands back the library's
 * result, so derived classes must call it. The page's sheet methods just forward to shared
 * helpers.
 */
#include "selection/ui/bases.h"

namespace wrex {

CAutoProcessDialog::CAutoProcessDialog(const win::DialogTemplate* tmpl, QWidget* parent) : WinDialog(tmpl, parent) {}

BOOL CAutoProcessDialog::OnInitDialog() {
    const BOOL result = WinDialog::OnInitDialog();
    m_buttons.LoadBitmapButtons(this);
    return result;
}

CAutoProcessPropertyPage::CAutoProcessPropertyPage(const win::DialogTemplate* tmpl, const QString& caption)
    : WinPropertyPage(tmpl, caption) {}

BOOL CAutoProcessPropertyPage::OnInitDialog() {
    const BOOL result = WinPropertyPage::OnInitDialog();
    m_buttons.LoadBitmapButtons(this);
    return result;
}

void CAutoProcessPropertyPage::SetTitle(const QString& title) { PageSetTitle(this, title); }
void CAutoProcessPropertyPage::DisableSheetButtons(BOOL bDisable) { PageDisableSheetButtons(this, bDisable); }
void CAutoProcessPropertyPage::EnableSheetTabs(BOOL bEnable) { PageEnableSheetTabs(this, bEnable); }

} // namespace wrex
