// The Ethernet driver on the driver frame: its description, its application
// object and its texts.
#include <classlib/winapp.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "ether.h"

namespace eth {

namespace {

// Puts the driver together for the driver frame. A description filled with this driver's routines
// is built on first use, and the application object hands its address to the frame before the base
// class initialises, so the frame reaches the slot, scan, download and transmit code through it.
// Small functions here supply the cycle, the list size and the halved poll time.
DWORD SchedulerCycle(const S_DRIVERSLOT&) { return kSchedulerCycle; }
DWORD ListSize(const S_DRIVERSLOT&) { return 180; }
DWORD HalfPollTime(DWORD pollTime) { return pollTime / 2; }

// Every slot name is a host key: one kind, no prefix. Its line is made by the slot initialisation.
const drvx::SlotKind kKinds[] = {{"", TRANSPORT_UDP, nullptr, nullptr, SchedulerCycle, ListSize}};

drvx::DriverDescription MakeDescription() {
    drvx::DriverDescription d{"ETHERNET", kCaption, "2.80.0", "CAN_QLX", kSettingsKey, {}, kKinds, {}};
    d.initSlot = InitDriverSlot;
    d.deinitSlot = DeinitDriverSlot;
    d.startScan = StartScan;
    d.slotNumber = SlotNumber;
    d.preTime = HalfPollTime;
    d.restartSlot = "LocalHost";
    d.download.routine = RunDownload;
    d.download.afterDownload = AfterDownload;
    d.transmit.moduleLetter = 'N';
    d.transmit.radio = false;
    d.transmit.canIdPoints = false;
    d.transmit.sendPauses = false;
    d.transmit.deviceFileEntry = DeviceFileEntry;
    d.transmit.modulePasses = ModulePasses;
    d.transmit.moduleCarried = ModuleCarried;
    d.transmit.modulePlace = ModulePlace;
    d.transmit.collectAnswers = CollectAnswers;
    return d;
}

class CEthernetApp : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDescription(&Description());
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        // A value that is missing or not exactly one byte long only brings up the message;
        // initialisation goes on either way.
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        Drv_InitLocalisation("Ethernet");
        return CTWinApp::InitInstance();
    }
};

} // namespace

const drvx::DriverDescription& Description() {
    // Built once, on the first call, and kept until the program ends: InitInstance passes on its
    // address, so it must not be a temporary or be rebuilt.
    static const drvx::DriverDescription d = MakeDescription();
    return d;
}

void StartApp() { CTWinAppInstance<CEthernetApp>(); }

const char* Text(int id, const char* german) { return Drv_LocalString(id, german); }

} // namespace eth
