#pragma once
// What every export of the library that shows a window does around its dialog:
// the library's module state, and message boxes on Qt for a headless host.
#include "selection/ui/exportglue.h"

#include <functional>
#include <optional>

namespace wrex {

// The UI entry of every export that shows a window. Runs `dialog` (which makes,
// runs and destroys the dialog and answers its result) in whatever host loaded
// the plug-in: on the caller's thread when that is the GUI thread; with a
// QApplication made for the call when the host has none, the caller is the
// main thread and a platform is set (QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY). Around the dialog: the library's module state and Qt
// message boxes for a headless host. std::nullopt (and a debug line naming
// `who`) when nothing can be shown: no platform, another thread, or an
// application object without widgets; the export then answers "cancelled"
// and changes nothing.
std::optional<int> RunLibraryDialog(const char* who, const std::function<int()>& dialog);

// DevLib_InitInstance and the library's texts once; the library becomes the
// current one of the selection building blocks. Called on the dialog's thread.
void EnterModuleState();

// Message boxes on Qt for a headless host while it lives (the shared glue).
using ScopedQtMessageBoxes = sel::ScopedQtMessageBoxes;

} // namespace wrex
