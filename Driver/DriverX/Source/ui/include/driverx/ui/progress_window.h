#pragma once
// The window side of the driver's progress core: dialog 110 per instance, a
// modeless stay-on-top window on the GUI thread fed by queued calls.
#include <QString>

class QWidget;

namespace drvx::ui {

// Installs the windows when the process has a QApplication (else does nothing
// and the core keeps state and results alone). Any thread; idempotent.
void InstallProgressWindows();
// Closes and destroys every window on the GUI thread and drops the queued calls
// into this library; called before the plug-in is unloaded. Any thread but a
// worker the GUI thread waits for.
void RemoveProgressWindows();
// The open window of an instance (GUI thread; tests and screenshots).
QWidget* ProgressWindow(int instance);
// Name of the animation a window plays ("" for none).
QString ProgressAnimationOf(const QWidget* window);

} // namespace drvx::ui
