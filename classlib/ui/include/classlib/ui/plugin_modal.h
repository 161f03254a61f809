#pragma once
// Runs a plug-in's modal dialog inside whatever process loaded the plug-in: a
// GUI program, a client program without Qt, the headless server. Every export
// of a plug-in that shows a window goes through RunPluginModal.
#include <functional>
#include <optional>

namespace win {

struct PluginModalPolicy {
    // A caller on another thread than the application's GUI thread.
    enum class OffThread {
        RunOnGuiThread, // the dialog runs on the GUI thread while the caller waits
        Refuse,         // nothing is shown; the call counts as cancelled
    };
    // When may the call make a QApplication of its own (no application object,
    // caller on the main thread)?
    enum class OwnApplication {
        DisplayOnly, // DISPLAY or WAYLAND_DISPLAY set, platform not offscreen/minimal
        PlatformSet, // as DisplayOnly, or QT_QPA_PLATFORM set to anything
    };
    OffThread offThread = OffThread::RunOnGuiThread;
    OwnApplication ownApplication = OwnApplication::DisplayOnly;
    const char* who = "dialog"; // named in the debug line of a refused call
};

// How a call would be served in the current process and thread.
enum class PluginModalRoute {
    GuiThread,      // on the caller's thread, which is the GUI thread
    WaitForGui,     // on the GUI thread, the caller waits
    OwnApplication, // a QApplication made for the call and deleted after it
    Refused,        // nothing shown
};
PluginModalRoute RoutePluginModal(const PluginModalPolicy& policy);

// Runs `dialog` (which makes, runs and destroys the dialog and returns its
// result) on the route above. std::nullopt when nothing could be shown (a debug
// line says why): the caller answers "cancelled" and changes nothing.
std::optional<int> RunPluginModal(const PluginModalPolicy& policy, const std::function<int()>& dialog);

} // namespace win
