#pragma once
// What every export of the library that shows a window does around its dialog:
// the library's module state, and message boxes on Qt for a headless host.
#include <memory>

namespace tdx {
class QtMessageBoxHandler;
}

namespace wrex {

// DevLib_InitInstance and the library's texts once; the library becomes the
// current one of the selection building blocks. Called on the dialog's thread.
void EnterModuleState();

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

} // namespace wrex
