// The driver interface of ethernet.so: the frame's exports without Driver_SlotIdle.
#include <driverx/exports.h>
#include <driverx/ui/progress_window.h>
#include <driverx/ui/save_file.h>

#include "dialogs.h"
#include "ether.h"
#include "login_dialog.h"

namespace {

// The library's sockets, receive thread and scan end before it is unloaded.
struct Unload {
    ~Unload() {
        eth::DeinitDriverSlot(drvx::PluginDriver(), nullptr);
        drvx::ui::RemoveProgressWindows();
    }
};

// At every use: the progress windows join the process's QApplication once there is one.
void Start() {
    eth::PrepareState();
    static Unload unload; // destroyed before the state it stops
    eth::StartApp();
    drvx::SetWindowDriverParameter(&eth::WindowDriverParameter);
    drvx::ui::InstallDriverUi();
    eth::InstallLoginDialog();
}

} // namespace

DRVX_DRIVER_EXPORTS_WITHOUT_IDLE(Start)
