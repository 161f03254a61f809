#include "selection/ui/hostsheet.h"

#include "classlib/ui/tdialog.h"

namespace sel {

HostSheet::HostSheet(const QString& caption, QWidget* parent) : WinPropertySheet(caption, parent) {}

void HostSheet::LockSheet(bool lock) { SheetDisableButtons(this, lock); }

void HostSheet::EndSheetOk() { QDialog::done(win::IDOK); }

} // namespace sel
