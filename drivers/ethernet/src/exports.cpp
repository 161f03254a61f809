// The 14 driver interface exports of ethernet.so (no Driver_SlotIdle).
#include <cstring>
#include <exception>

#include <driverx/drvlog.h>
#include <driverx/ui/progress_window.h>
#include <driverx/ui/save_file.h>
#include <tellmar/driver_api.h>

#include "dialogs.h"
#include "ether.h"
#include "ethernet/login_dialog.h"

#define ETH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* NameOf(const void* record) { return record ? static_cast<const char*>(record) : nullptr; }

// The library's sockets, receive thread and scan end before it is unloaded.
struct Unload {
    ~Unload() {
        eth::L7_Drv_DeinitSlot(nullptr);
        drvx::ui::RemoveProgressWindows();
    }
};

// At every use: the progress windows join the process's QApplication once there is one.
void Start() {
    eth::PrepareState();
    static Unload unload; // destroyed before the state it stops
    eth::StartApp();
    drvx::ui::InstallDriverUi();
    eth::InstallLoginDialog();
}

} // namespace

ETH_EXPORT BOOL Driver_InitDriverSlot(const char* slot, const char* parameter) {
    try {
        Start();
        return eth::L7_Drv_InitDriverSlot(slot, parameter);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_InitDriverSlot: %s\n", e.what());
        return 0;
    }
}

ETH_EXPORT LONG Driver_DeinitDriverSlot(const char* slot) { return eth::L7_Drv_DeinitSlot(slot); }

ETH_EXPORT LONG Driver_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    if (count == 0) return 1;
    eth::L7_Drv_SlotReceiveData(NameOf(slot), list, count);
    return 1;
}

ETH_EXPORT LONG Driver_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    if (eth::Drv_GetSlotNumber(NameOf(slot)) < 0) return 0;
    for (LONG i = 0; i < count; ++i)
        if (list[i] && list[i]->Receive && list[i]->SemaClearDataPoint) {
            for (LONG k = 0; k < count; ++k)
                if (list[k]) list[k]->Send = list[k]->Receive = 0;
            return 0;
        }
    return eth::L7_Drv_SlotTransmitData(NameOf(slot), list, count);
}

ETH_EXPORT BOOL Driver_StartScan(const char* slot, const char* file, const char* parameter) {
    Start();
    return eth::Driver_StartScanImpl(slot, file, parameter);
}

ETH_EXPORT BOOL Driver_EscapeScan(void) { return eth::Driver_EscapeScanImpl(); }

ETH_EXPORT char* Driver_ProgressScan(char* buffer, LONG length) { return eth::Driver_ProgressScanImpl(buffer, length); }

ETH_EXPORT DWORD Driver_GetPreTime(DWORD pollTime, DWORD) { return pollTime / 2; }

ETH_EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT*) { return eth::kSchedulerCycle; }

ETH_EXPORT DWORD Driver_SizeDataList(DWORD, S_SLOT*) { return 180; }

ETH_EXPORT DWORD Driver_GetRestartTime(void) { return 3000; }

ETH_EXPORT BOOL Driver_GetRestartTelegram(S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag) {
    return eth::L7_Drv_GetRestartTelegram("LocalHost", NameOf(node), mode, address, check, flag);
}

ETH_EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check,
                                            DWORD* flag) {
    return eth::L7_Drv_GetRestartTelegram(NameOf(slot), NameOf(node), mode, address, check, flag);
}

ETH_EXPORT LONG Driver_WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter,
                                             LONG parameterSize) {
    Start();
    return eth::WindowDriverParameter(owner, flag, slot, slotSize, parameter, parameterSize);
}
