#include "selection/ui/hostsheet.h"

#include "classlib/ui/tdialog.h"

namespace sel {

HostSheet::HostSheet(const QString& caption, QWidget* parent) : WinPropertySheet(caption, parent) {}

void HostSheet::LockSheet(bool lock) { SheetDisableButtons(this, lock); }

void HostSheet::EndSheetOk() { QDialog::done(win::IDOK); }

BOOL HostSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Pages append in their OK step: a round a page refused must not leave its pairs behind.
    if (int(wParam) == win::IDOK || int(wParam) == win::ID_APPLY_NOW) m_list.RemoveAll();
    return WinPropertySheet::OnCommand(wParam, lParam);
}

} // namespace sel
