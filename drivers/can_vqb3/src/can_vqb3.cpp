// CAN_VQB3: the transport driver for the third-generation CAN card and the
// CAN adapters: its description on the driver frame and its application object.
#include <dlfcn.h>

#include <classlib/winapp.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include <can_vqb3/can_access.h>
#include <can_vqb3/can_line.h>
#include <can_vqb3/description.h>
#include <driverx/download.h>
#include <driverx/drvtext.h>
#include <driverx/exports.h>
#include <driverx/slot_mutexes.h>
#include <driverx/ui/progress_window.h>
#include <driverx/ui/save_file.h>

#include "sheet.h"

namespace {

// Qt is not made to be unloaded: once this plug-in has brought it into a
// process, it stays there when the plug-in goes.
[[maybe_unused]] const bool g_qtPinned = [] {
    for (const char* lib : {"libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6"})
        dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return true;
}();

class CCanVqb3App : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDescription(&can_vqb3::Description());
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        // The driver's texts: its own catalogue section, bound at first use.
        Drv_InitLocalisation(can_vqb3::Description().name);
        slotMutexes_.Open();
        return CTWinApp::InitInstance();
    }
    // Driver shutdown: the slot mutexes and CAN channel 0; the windows go before the code does.
    ~CCanVqb3App() override {
        slotMutexes_.Close();
        CanIf_Close(0);
        drvx::ui::RemoveProgressWindows();
    }

private:
    drvx::SlotMutexes slotMutexes_;
};

// At every use: the windows join the process's QApplication once there is one.
void Start() {
    // The instance whose channel the application object closes at the
    // library's end is made before it: statics end in the reverse order of their making.
    drvx::PluginDriver();
    CTWinAppInstance<CCanVqb3App>();
    drvx::SetWindowDriverParameter(&can_vqb3::WindowDriverParameter);
    drvx::ui::InstallDriverUi();
}

} // namespace

DRVX_DRIVER_EXPORTS(Start)
