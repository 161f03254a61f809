/*
 * A check list of project file paths and the modal dialog that shows it. Fill reads the entries
 * and also notes the paths they came from; SaveChecks writes the checks back to the settings file
 * found that way, so Fill has to run first. The dialog saves and hands out the checked paths only
 * when it is accepted.
 */
#include "selection/ui/projectlist.h"

#include "classlib/ui/wkit.h"
#include "platform/msgbox.h"
#include "selection/context.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidgetItem>
#include <QPushButton>
#include <QVBoxLayout>

namespace sel {

CProjektCheckListBox::CProjektCheckListBox(QWidget* parent, DWORD style) : win::WinCheckListBox(parent, style) {}

void CProjektCheckListBox::Fill(const QString& file) {
    // The result decides what happens to the rows already there: Emptied clears them, Unchanged
    // keeps them, and Appended adds the new entries behind this switch without clearing first.
    std::vector<ProjectFileEntry> entries;
    switch (FillProjectFiles(file.toStdString(), m_strFallback.toStdString(), entries, &paths_)) {
    case FillResult::Emptied: ResetContent(); return;
    case FillResult::Unchanged: return;
    case FillResult::Appended: break;
    }
    for (const auto& e : entries) SetCheck(Add(QString::fromStdString(e.path)), e.check);
}

// Returns the row AddString reports, which the callers need to set the check on the right entry.
int CProjektCheckListBox::Add(const QString& path) {
    const int i = AddString(path);
    // A path wider than the list is cut there: its whole text on the pointer.
    if (QListWidgetItem* entry = item(i)) entry->setToolTip(path);
    return i;
}

void CProjektCheckListBox::SaveChecks() {
    std::vector<ProjectFileEntry> entries;
    // The rows are saved with their check state whether checked or not, so that a cleared check is
    // passed on as well.
    for (int i = 0; i < GetCount(); ++i) entries.push_back({GetText(i).toStdString(), GetCheck(i)});
    std::vector<std::string> refused;
    SaveProjectChecks(paths_.settingsFile, entries, refused);
    // Names that could not be saved are gathered into one message instead of one message per name.
    if (refused.empty()) return;
    std::string text = "Diese Dateinamen können nicht in \"" + paths_.settingsFile + "\" vermerkt werden:";
    for (const auto& r : refused) text += "\n" + r;
    tdx::MessageBox(text, CurrentLibrary().messageCaption, tdx::MB_OK | tdx::MB_ICONINFORMATION);
}

void CProjektCheckListBox::AddChecked(const QStringList& texts) {
    for (const QString& t : texts) SetCheck(Add(t), 1);
}

void CProjektCheckListBox::RemoveSelected() {
    const std::vector<int> selected = GetSelItems();
    // Deleted from the highest row down, since each deletion moves the later rows up: with rows 1
    // and 3 selected, deleting 1 first would turn row 3 into row 2.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) DeleteString(*it);
}

void CProjektCheckListBox::GetCheckedItems(QStringList& out) const {
    out.clear();
    // Check state 1 alone counts as checked; another non-zero state is left out.
    for (int i = 0; i < GetCount(); ++i)
        if (GetCheck(i) == 1) out.append(GetText(i));
}

int RunProjectCheckList(const QString& file, QWidget* parent, QStringList* checked) {
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("Dateien nach Sondertelegrammen durchsuchen"));
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new CProjektCheckListBox(&dlg, win::LBS_EXTENDEDSEL);
    list->Fill(file);
    layout->addWidget(list);
    // The library's own button texts, whatever language Qt's catalogue has.
    auto* buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    dlg.resize(560, 320);
    win::AllowResize(&dlg);
    win::PrepareFirstShow(&dlg);
    // Leaving here on cancel keeps the settings file and the caller's list as they were.
    if (dlg.exec() != QDialog::Accepted) return win::IDCANCEL;
    list->SaveChecks();
    // The caller may pass null if the list of checked paths is not wanted; the checks are saved
    // all the same.
    if (checked) list->GetCheckedItems(*checked);
    return win::IDOK;
}

} // namespace sel
