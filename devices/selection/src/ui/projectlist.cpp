#include "selection/ui/projectlist.h"

#include "platform/msgbox.h"
#include "selection/context.h"

namespace sel {

CProjektCheckListBox::CProjektCheckListBox(QWidget* parent, DWORD style) : win::WinCheckListBox(parent, style) {}

void CProjektCheckListBox::Fill(const QString& file) {
    std::vector<ProjectFileEntry> entries;
    switch (FillProjectFiles(file.toStdString(), m_strFallback.toStdString(), entries, &paths_)) {
    case FillResult::Emptied: ResetContent(); return;
    case FillResult::Unchanged: return;
    case FillResult::Appended: break;
    }
    for (const auto& e : entries) SetCheck(AddString(QString::fromStdString(e.path)), e.check);
}

void CProjektCheckListBox::SaveChecks() {
    std::vector<ProjectFileEntry> entries;
    for (int i = 0; i < GetCount(); ++i) entries.push_back({GetText(i).toStdString(), GetCheck(i)});
    std::vector<std::string> refused;
    SaveProjectChecks(paths_.settingsFile, entries, refused);
    if (refused.empty()) return;
    std::string text = "Diese Dateinamen können nicht in \"" + paths_.settingsFile + "\" vermerkt werden:";
    for (const auto& r : refused) text += "\n" + r;
    tdx::MessageBox(text, CurrentLibrary().messageCaption, tdx::MB_OK | tdx::MB_ICONINFORMATION);
}

void CProjektCheckListBox::AddChecked(const QStringList& texts) {
    for (const QString& t : texts) SetCheck(AddString(t), 1);
}

void CProjektCheckListBox::RemoveSelected() {
    const std::vector<int> selected = GetSelItems();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) DeleteString(*it);
}

void CProjektCheckListBox::GetCheckedItems(QStringList& out) const {
    out.clear();
    for (int i = 0; i < GetCount(); ++i)
        if (GetCheck(i) == 1) out.append(GetText(i));
}

} // namespace sel
