// Every client-library call of the layers goes through one table, so that a
// test can put a recording fake in place of libtellmar.so.
#pragma once

#include <tellmar/tellmar.h>

#include <platform/named_objects.h>

#include <cstdint>

namespace tellmarp {

struct ClientApi {
    decltype(&Tellmar_Init) Init;
    decltype(&Tellmar_DeInit) DeInit;
    decltype(&Tellmar_GetLastError) GetLastError;
    decltype(&Tellmar_SetDriverParameter) SetDriverParameter;
    decltype(&Tellmar_ClearSlotInformation) ClearSlotInformation;
    decltype(&Tellmar_GetSlotMode) GetSlotMode;
    decltype(&Tellmar_CheckDriverParameter) CheckDriverParameter;
    decltype(&Tellmar_SelectDriverParameter) SelectDriverParameter;
    decltype(&Tellmar_SelectDeviceParameter) SelectDeviceParameter;
    decltype(&Tellmar_SelectDataPoint) SelectDataPoint;
    decltype(&Tellmar_RegisterDataPoint) RegisterDataPoint;
    decltype(&Tellmar_RegisterDataPointDirect) RegisterDataPointDirect;
    decltype(&Tellmar_ActivateDataPoint) ActivateDataPoint;
    decltype(&Tellmar_ReadDataPointTimestamp) ReadDataPointTimestamp;
    decltype(&Tellmar_WriteDataPoint) WriteDataPoint;
    decltype(&Tellmar_ModeWriteDataPoint) ModeWriteDataPoint;
    decltype(&Tellmar_ClearDataPoint) ClearDataPoint;
    decltype(&Tellmar_SetPollTime) SetPollTime;
    decltype(&Tellmar_GetPollTime) GetPollTime;
    decltype(&Tellmar_DeviceState) DeviceState;
    decltype(&Tellmar_StartScan) StartScan;
    decltype(&Tellmar_ProgressScan) ProgressScan;
    decltype(&Tellmar_EscapeScan) EscapeScan;
};

// The table in use (libtellmar.so unless a test replaced it).
const ClientApi& Client();
// Replaces the table; nullptr restores libtellmar.so.
void SetClientApi(const ClientApi* api);

// Holds the named mutex "TELLP_SINGLE_TELLMAR_ACCESS" for one client call
// (locked without a time-out; released when its holder dies).
class TellmarAccess {
public:
    TellmarAccess();
    ~TellmarAccess();
    TellmarAccess(const TellmarAccess&) = delete;
    TellmarAccess& operator=(const TellmarAccess&) = delete;

private:
    tdx::NamedMutex& mutex_;
    bool locked_ = false;
};

// Runs one client call inside the named mutex.
template <typename F>
auto Locked(F call) {
    TellmarAccess lock;
    return call();
}

} // namespace tellmarp
