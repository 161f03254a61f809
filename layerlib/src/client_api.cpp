#include "client_api.h"

#include <platform/named_objects.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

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

// One open mutex object for the process, never destroyed, so that calls made
// while the process exits still find it. It is opened again when the runtime
// folder named by the environment changes (tests).
tdx::NamedMutex& AccessMutex() {
    static auto* guard = new std::mutex();
    static auto* mutex = new tdx::NamedMutex();
    static auto* folder = new std::string();
    const char* env = std::getenv("TANDRIX_RUNTIME_DIR");
    const std::string now = env ? env : "";
    std::lock_guard lock(*guard);
    if (!mutex->IsOpen() || now != *folder) {
        mutex->Close();
        mutex->Create("TELLP_SINGLE_TELLMAR_ACCESS");
        *folder = now;
    }
    return *mutex;
}

} // namespace

const ClientApi& Client() { return *g_api.load(); }
void SetClientApi(const ClientApi* api) { g_api.store(api ? api : &kLibrary); }

TellmarAccess::TellmarAccess() : mutex_(AccessMutex()) {
    locked_ = mutex_.IsOpen() && mutex_.Lock(tdx::kInfinite) == tdx::WaitResult::Acquired;
}

TellmarAccess::~TellmarAccess() {
    if (locked_) mutex_.Unlock();
}

} // namespace tellmarp
