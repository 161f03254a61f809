// The driver's application object, its texts and its progress windows.
#include <atomic>
#include <cstring>
#include <mutex>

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

// State of the four progress windows (one per slot). A headless process shows nothing.
struct ProgressState {
    std::mutex lock;
    char title[kMaxSlots][256] = {};
    char text[kMaxSlots][256] = {};
    int position[kMaxSlots] = {};
    int result[kMaxSlots] = {1, 1, 1, 1}; // -1 running, 1 ended, 2 cancelled
    std::atomic<int> starts{0};
};

ProgressState& P() {
    static ProgressState p;
    return p;
}

} // namespace

void StartApp() { CTWinAppInstance<CEthernetApp>(); }

const char* Text(int id, const char* german) { return Drv_LocalString(id, german); }

void Progress_Start(int instance, const char* title, const char* text, const char*) {
    if (instance < 0 || instance >= kMaxSlots) return;
    ProgressState& p = P();
    std::lock_guard<std::mutex> lock(p.lock);
    snprintf(p.title[instance], sizeof p.title[instance], "%s", title ? title : "");
    snprintf(p.text[instance], sizeof p.text[instance], "%s", text ? text : "");
    p.position[instance] = 0;
    p.result[instance] = -1;
    ++p.starts;
    Drv_DebugPrint("%s: %s\n", p.title[instance], p.text[instance]);
}

void Progress_SetPos(int instance, int percent, const char* text) {
    if (instance < 0 || instance >= kMaxSlots) return;
    ProgressState& p = P();
    std::lock_guard<std::mutex> lock(p.lock);
    if (text && *text) snprintf(p.text[instance], sizeof p.text[instance], "%s", text);
    if (percent >= 100) p.result[instance] = 1;
    else p.position[instance] = percent < 0 ? 0 : percent;
}

int ProgressStarts() { return P().starts; }

} // namespace eth
