// The driver's application object and its texts.
#include <classlib/winapp.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "ether.h"

namespace eth {

namespace {

class CEthernetApp : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDriverIdentity(kCaption, "CAN_QLX");
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        Drv_InitLocalisation("Ethernet");
        return CTWinApp::InitInstance();
    }
};

} // namespace

void StartApp() { CTWinAppInstance<CEthernetApp>(); }

const char* Text(int id, const char* german) { return Drv_LocalString(id, german); }

} // namespace eth
