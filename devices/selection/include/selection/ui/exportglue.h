#pragma once
// What every device library's export that shows a window does around its
// dialog: the GUI guard, the library's module state and message boxes on Qt
// for a headless host.
#include <functional>
#include <memory>
#include <optional>

namespace tdx {
class QtMessageBoxHandler;
}

namespace sel {

struct LibraryContext;

// Runs `dialog` (which makes, runs and destroys the dialog and answers its
// result) in whatever host loaded the plug-in: on the caller's thread when
// that is the GUI thread; with a QApplication made for the call when the host
// has none, the caller is the main thread and a platform is set
// (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY). Around the dialog: the
// library of `enter` (its start-up, run on the dialog's thread) is the current
// one, and message boxes go through Qt for a headless host. std::nullopt (and
// a debug line naming `who`) when nothing can be shown: no platform, another
// thread, or an application object without widgets; the export then answers
// "cancelled" and changes nothing.
std::optional<int> RunLibraryDialog(const char* who, const LibraryContext& (*enter)(),
                                    const std::function<int()>& dialog);

// While it lives, message boxes go through Qt when the host left the service
// headless; the host's own handler stays. Nothing is installed while another
// thread is inside a box. Needs the application object on this thread.
class ScopedQtMessageBoxes {
public:
    ScopedQtMessageBoxes();
    ~ScopedQtMessageBoxes();
    ScopedQtMessageBoxes(const ScopedQtMessageBoxes&) = delete;
    ScopedQtMessageBoxes& operator=(const ScopedQtMessageBoxes&) = delete;
    bool Installed() const { return bool(qt_); }

private:
    std::unique_ptr<tdx::QtMessageBoxHandler> qt_;
};

} // namespace sel
