#include "client_api.h"

#include <platform/named_objects.h>

#include <atomic>

namespace tellmarp {

namespace {

const ClientApi kLibrary = {
    Tellmar_Init,
    Tellmar_DeInit,
    Tellmar_GetLastError,
    Tellmar_SetDriverParameter,
    Tellmar_ClearSlotInformation,
    Tellmar_GetSlotMode,
    Tellmar_CheckDriverParameter,
    Tellmar_SelectDriverParameter,
    Tellmar_SelectDeviceParameter,
    Tellmar_SelectDataPoint,
    Tellmar_RegisterDataPoint,
    Tellmar_RegisterDataPointDirect,
    Tellmar_ActivateDataPoint,
    Tellmar_ReadDataPointTimestamp,
    Tellmar_WriteDataPoint,
    Tellmar_ModeWriteDataPoint,
    Tellmar_ClearDataPoint,
    Tellmar_SetPollTime,
    Tellmar_GetPollTime,
    Tellmar_DeviceState,
    Tellmar_StartScan,
    Tellmar_ProgressScan,
    Tellmar_EscapeScan,
};

std::atomic<const ClientApi*> g_api{&kLibrary};

} // namespace

const ClientApi& Client() { return *g_api.load(); }
void SetClientApi(const ClientApi* api) { g_api.store(api ? api : &kLibrary); }

TellmarAccess::TellmarAccess() {
    // Opened per call, so that it follows the runtime folder of the moment.
    if (mutex_.Create("TELLP_SINGLE_TELLMAR_ACCESS"))
        locked_ = mutex_.Lock(tdx::kInfinite) == tdx::WaitResult::Acquired;
}

TellmarAccess::~TellmarAccess() {
    if (locked_) mutex_.Unlock();
}

} // namespace tellmarp
