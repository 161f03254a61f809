// CAN_VQB3: the transport driver for the third-generation CAN card and the
// CAN adapters, built on the driver frame.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <classlib/winapp.h>
#include <platform/msgbox.h>
#include <platform/named_objects.h>
#include <platform/settings.h>

#include <driverx/can_access.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/frame.h>

#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CCanVqb3App : public CTWinApp {
public:
    bool InitInstance() override {
        drvx::SetDriverIdentity("CAN_VQB3", "CAN_QLX");
        auto lang = tdx::ReadSetting("Software\\tandrix\\Tellmar", "Language", tdx::REG_BINARY);
        if (!lang || lang->data.size() != 1) {
            tdx::MessageBox("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Com_DP",
                            tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        }
        // The driver's texts: its own catalogue section, bound at first use.
        Drv_InitLocalisation("CAN_VQB3");
        // Drv_Startup: the slot mutexes, shared by name with the older card's driver.
        for (int i = 0; i < 4; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "VQB2_SLOT%d", i);
            slotMutex_[i] = std::make_unique<tdx::NamedMutex>();
            slotMutex_[i]->Create(name, false);
        }
        return CTWinApp::InitInstance();
    }
    ~CCanVqb3App() override {
        // Drv_Shutdown: the mutexes, then CAN channel 0.
        for (auto& m : slotMutex_) m.reset();
        CanIf_Close(0);
    }

private:
    std::unique_ptr<tdx::NamedMutex> slotMutex_[4];
};

CCanVqb3App& App() { return CTWinAppInstance<CCanVqb3App>(); }

char g_progress[128] = "";

S_DRIVERSLOT& ContextOf(const S_SLOT* slot) { return drvx::Slot(Drv_GetSlotNumber(slot ? slot->Name : nullptr)); }

} // namespace

DRIVER_EXPORT BOOL Driver_InitDriverSlot(const char* slot, const char* parameter) {
    try {
        App();
        return L7_Drv_InitDriverSlot(slot, parameter);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_InitDriverSlot: %s\n", e.what());
        return 0;
    }
}

DRIVER_EXPORT LONG Driver_DeinitDriverSlot(const char* slot) { return L7_Drv_DeinitSlot(slot); }

DRIVER_EXPORT LONG Driver_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    if (!list || count <= 0) return 0;
    for (LONG i = 0; i < count; ++i) {
        if (list[i]->Receive && list[i]->SemaClearDataPoint) {
            // The server is clearing a point of this list: nothing goes out.
            for (LONG j = 0; j < count; ++j) list[j]->Send = list[j]->Receive = 0;
            return 0;
        }
    }
    try {
        return L7_Drv_SlotTransmitData(slot, list, count);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_SlotTransmitData: %s\n", e.what());
        return 0;
    }
}

DRIVER_EXPORT LONG Driver_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    try {
        if (list || count == 0) L7_Drv_SlotReceiveData(slot, list, list ? count : 0);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_SlotReceiveData: %s\n", e.what());
    }
    return 1;
}

DRIVER_EXPORT void Driver_SlotIdle(S_SLOT* slot, LONG flag) { L7_Drv_SlotIdle(slot, flag); }

DRIVER_EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT* slot) { return Drv_GetSchedulerCycleByBaud(&ContextOf(slot)); }

DRIVER_EXPORT DWORD Driver_SizeDataList(DWORD, S_SLOT* slot) { return Drv_GetSizeDataListByBaud(&ContextOf(slot)); }

DRIVER_EXPORT DWORD Driver_GetPreTime(DWORD pollTime, DWORD) { return pollTime; }

DRIVER_EXPORT DWORD Driver_GetRestartTime(void) { return 3000; }

DRIVER_EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check,
                                               DWORD* flag) {
    return L7_Drv_GetRestartTelegram(slot, node, mode, address, check, flag);
}

DRIVER_EXPORT BOOL Driver_GetRestartTelegram(S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag) {
    return L7_Drv_GetRestartTelegram(nullptr, node, mode, address, check, flag);
}

// The network scan is not part of this driver build yet: no scan starts.
DRIVER_EXPORT BOOL Driver_StartScan(const char*, const char*, const char*) { return 0; }

DRIVER_EXPORT BOOL Driver_EscapeScan(void) {
    snprintf(g_progress, sizeof(g_progress), "%s", "End of Scan");
    return 1;
}

DRIVER_EXPORT char* Driver_ProgressScan(char* buffer, LONG size) {
    if (!buffer || size <= 0) return buffer;
    size_t n = strnlen(g_progress, sizeof(g_progress));
    if (n > size_t(size)) n = size_t(size);
    memcpy(buffer, g_progress, n);
    if (n < size_t(size)) buffer[n] = 0;
    return buffer;
}

// The parameter sheet is not part of this driver build yet: reported as cancelled.
DRIVER_EXPORT LONG Driver_WindowDriverParameter(void*, LONG, char*, LONG, char*, LONG) { return 2; }
