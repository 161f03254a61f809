#pragma once
// The direct link's plug-in dialogs run on the GUI thread; the calling thread waits.
#include <functional>

namespace tellmar::app {

// Runs fn on the application's GUI thread and returns when it has run; on the
// GUI thread itself, or without an application, fn runs at once.
void RunOnGuiThread(const std::function<void()>& fn);

} // namespace tellmar::app
