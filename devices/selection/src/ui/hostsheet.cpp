/*
 * Hosts the selection pages and keeps the list into which they put their results. While a page
 * holds the lock, cancelling or closing only calls off pending adds.
 */
#include "selection/ui/hostsheet.h"

#include "classlib/ui/tdialog.h"
#include "selection/ui/catalogpages.h"

#include <QCloseEvent>

namespace sel {

HostSheet::HostSheet(const QString& caption, QWidget* parent) : WinPropertySheet(caption, parent) {}

void HostSheet::LockSheet(bool lock) {
    m_bLocked = lock;
    SheetDisableButtons(this, lock);
}

// Pages of other types fail the cast and are skipped.
void HostSheet::CancelAdds() {
    for (win::WinPropertyPage* page : pages_)
        if (auto* catalog = dynamic_cast<CCatalogPage*>(page)) catalog->CancelAdd();
}

void HostSheet::reject() {
    if (m_bLocked) {
        CancelAdds();
        return;
    }
    WinPropertySheet::reject();
}

void HostSheet::closeEvent(QCloseEvent* e) {
    if (m_bLocked) {
        CancelAdds();
        e->ignore();
        return;
    }
    WinPropertySheet::closeEvent(e);
}

// Ends the sheet without an OK command, so OnCommand does not empty m_list.
void HostSheet::EndSheetOk() { QDialog::done(win::IDOK); }

BOOL HostSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Pages append in their OK step: a round a page refused must not leave its pairs behind.
    if (int(wParam) == win::IDOK || int(wParam) == win::ID_APPLY_NOW) m_list.RemoveAll();
    return WinPropertySheet::OnCommand(wParam, lParam);
}

} // namespace sel
