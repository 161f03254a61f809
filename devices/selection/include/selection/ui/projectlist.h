#pragma once
// The project's C source and header files as a check list: the ticked files
// are searched for special telegrams; the ticks are kept per device folder.
#include "classlib/ui/listbox.h"
#include "selection/projectlist.h"

#include <QStringList>

namespace sel {

class CProjektCheckListBox : public win::WinCheckListBox {
public:
    explicit CProjektCheckListBox(QWidget* parent = nullptr, DWORD style = 0);

    // Appends the files of the project of `file` (or of the fallback path).
    void Fill(const QString& file);
    // Writes the tick of every entry into the settings file. Paths that the
    // file cannot hold as keys are reported in one message and not stored.
    void SaveChecks();
    void AddChecked(const QStringList& texts);
    void RemoveSelected();
    void GetCheckedItems(QStringList& out) const;

    QStringList m_texts; // owned by the control's owner; untouched here
    QString m_strFallback;
    const ProjectPaths& Paths() const { return paths_; }

private:
    int Add(const QString& path); // its index; the path is its tooltip too
    ProjectPaths paths_;
};

// The list as a window of its own over `parent`, filled from `file` (a file of
// a device folder); OK saves the ticks. Returns IDOK or IDCANCEL.
int RunProjectCheckList(const QString& file, QWidget* parent = nullptr, QStringList* checked = nullptr);

} // namespace sel
