// CAN_VQB3: the transport driver for the third-generation CAN card and the
// CAN adapters: its description on the driver frame and its application object.
#include <classlib/winapp.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include <driverx/can_access.h>
#include <driverx/can_line.h>
#include <driverx/download.h>
#include <driverx/drvtext.h>
#include <driverx/exports.h>

namespace {

const drvx::DriverDescription kCanVqb3{
    "CAN_VQB3",           "CAN_VQB3", "CAN/VQB-3",          "CAN_QLX",
    drvx::kCanChannelKey, {},         drvx::CanSlotKinds(), drvx::CanDownloadOptions(),
};

class CCanVqb3App : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDescription(&kCanVqb3);
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        // The driver's texts: its own catalogue section, bound at first use.
        Drv_InitLocalisation(kCanVqb3.name);
        return CTWinApp::InitInstance();
    }
    // Driver shutdown: CAN channel 0.
    ~CCanVqb3App() override { CanIf_Close(0); }
};

void Start() { CTWinAppInstance<CCanVqb3App>(); }

} // namespace

DRVX_DRIVER_EXPORTS(Start)
