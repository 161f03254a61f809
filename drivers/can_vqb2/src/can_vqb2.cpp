// CAN_VQB2: the transport driver for the second-generation CAN card: its
// description on the driver frame and its application object.
#include <dlfcn.h>

#include <classlib/winapp.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include <driverx/drvtext.h>
#include <driverx/exports.h>
#include <driverx/slot_mutexes.h>
#include <driverx/ui/progress_window.h>
#include <driverx/ui/save_file.h>

#include "vqb2/card.h"
#include "vqb2/description.h"
#include "vqb2/kovdev.h"
#include "vqb2/slot.h"
#include "sheet.h"

namespace {

// Qt is not made to be unloaded: once this plug-in has brought it into a
// process, it stays there when the plug-in goes.
[[maybe_unused]] const bool g_qtPinned = [] {
    for (const char* lib : {"libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6"})
        dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return true;
}();

class CCanVqb2App : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDescription(&vqb2::Description());
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        Drv_InitLocalisation(vqb2::Description().name);
        slotMutexes_.Open();
        return CTWinApp::InitInstance();
    }
    // Drv_Shutdown closes the four slot mutexes only: the card is not reset.
    // Our simulated card and the queues still go with the library.
    ~CCanVqb2App() override {
        slotMutexes_.Close();
        vqb2::ResetCardLayer();
        vqb2::kovdev::Shutdown();
        drvx::ui::RemoveProgressWindows();
    }

private:
    drvx::SlotMutexes slotMutexes_;
};

void Start() {
    // What the application object resets at the library's end is made before
    // it: statics end in the reverse order of their making.
    drvx::PluginDriver();
    vqb2::PrepareCardLayer();
    CTWinAppInstance<CCanVqb2App>();
    drvx::SetWindowDriverParameter(&vqb2::WindowDriverParameter);
    drvx::ui::InstallDriverUi();
}

} // namespace

DRVX_DRIVER_EXPORTS(Start)
