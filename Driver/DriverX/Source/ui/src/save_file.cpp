/*
 * Asks for the name of a file to save in a modal file dialog, and hooks this question and the
 * progress windows into the progress module.
 */
#include "driverx/ui/save_file.h"

#include <QFileInfo>
#include <QStringList>

#include "classlib/ui/plugin_modal.h"
#include "classlib/ui/tfiledialog.h"
#include "driverx/progress.h"
#include "driverx/ui/progress_window.h"

namespace drvx::ui {

LONG AskSaveFileName(std::string& path, const char* filter, const char* title) {
    win::PluginModalPolicy policy;
    policy.who = "save-file question";
    std::string chosen;
    auto result = win::RunPluginModal(policy, [&] {
        const QString start = QString::fromStdString(path);
        // A folder in path only sets where the dialog opens; any other text is offered as the
        // file.
        CTFileDialog dialog(FALSE, {}, QFileInfo(start).isDir() ? QString() : start, OFN_HIDEREADONLY);
        if (QFileInfo(start).isDir()) dialog.setDirectory(start);
        dialog.setWindowTitle(QString::fromUtf8(title ? title : ""));
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        QStringList parts = QString::fromUtf8(filter ? filter : "").split('|', Qt::SkipEmptyParts);
        QStringList filters;
        // Names and patterns alternate: "Hex|*.hex|All|*.*" gives "Hex (*.hex)" and "All (*.*)". A
        // last part without a partner is dropped.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            dialog.selectNameFilter(filters.first());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 2;
        chosen = dialog.selectedFiles().first().toStdString();
        return 1;
    });
    // No result from the modal run counts as a cancel, and path keeps its old text.
    if (!result || *result != 1) return 2;
    path = chosen;
    return 1;
}

void InstallDriverUi() {
    progress::SetAskSaveFileName(&AskSaveFileName);
    InstallProgressWindows();
}

} // namespace drvx::ui
