// RS232: the serial transport driver's application object and start.
#include <classlib/winapp.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include <driverx/drvtext.h>
#include <driverx/exports.h>

#include "app.h"
#include "modem.h"
#include "modem/server.h"
#include "rs232.h"

namespace rs232 {

namespace {

class CRs232App : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDescription(&Description());
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        Drv_InitLocalisation("RS232");
        return CTWinApp::InitInstance();
    }
    // A modem path that still exists ends with the driver.
    ~CRs232App() override { DeleteModem(); }
};

// The parameter sheet comes with the modem dialogs: nothing is chosen yet.
LONG NoSheet(void*, LONG, char*, LONG, char*, LONG) { return 0; }

} // namespace

void Start() {
    CTWinAppInstance<CRs232App>();
    SetModemFactory(&MakeModemServer);
    ModemServer_SetEndHook(&DeleteModem);
    drvx::SetWindowDriverParameter(&NoSheet);
}

} // namespace rs232
