#pragma once
// The driver's save-file question on the house file dialog.
#include <string>

#include "driverx/types.h"

namespace drvx::ui {

// Save mode, the first filter selected, an existing folder required, no
// read-only box. `filter` in the form "Name|*.EXT|Name|*.EXT". Runs through
// the plug-in dialog entry (GUI thread, caller waits; own QApplication only
// with a real display); 1 with the chosen path, 2 otherwise.
LONG AskSaveFileName(std::string& path, const char* filter, const char* title);
// Installs the question behind Drv_AskSaveFileName and the progress windows.
void InstallDriverUi();

} // namespace drvx::ui
