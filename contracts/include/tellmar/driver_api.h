#pragma once
// The interface of a transport driver plug-in: the Driver_* exports the
// server binds by name (dlsym) after loading the library from <install>/DRIVER.
// All exports are extern "C" with these exact signatures; no exception may
// leave them.
#include <cstdint>

#include "tellmar/wintypes.h"

struct S_DRIVER;
struct S_SLOT;
struct S_DEVICE;
struct S_DATAPOINT;

// Default values when an optional export is missing.
enum : uint32_t {
    DRIVER_DEFAULT_RESTART_TIME = 30000,  // ms, without Driver_GetRestartTime
    DRIVER_DEFAULT_SIZE_DATALIST = 20,    // without Driver_SizeDataList
    DRIVER_DEFAULT_SCHEDULER_CYCLE = 100, // ms, without Driver_GetSchedulerCycle
    DRIVER_MIN_SCHEDULER_CYCLE = 100,     // ms, smaller cycles are raised to this
    DRIVER_SIZEDATALIST_ARG = 100,        // first argument the server passes to Driver_SizeDataList
    DRIVER_MIN_PRETIME = 200,             // ms, smaller pre-times are raised to this
};

// A slot record or a device record may be passed where a name is expected:
// both begin with their NUL-terminated name.
extern "C" {

// slot: slot name as the client gave it; parameter: the slot parameter string. 0 = failed.
typedef BOOL (*PFN_Driver_InitDriverSlot)(const char* slot, const char* parameter);
// slot name, or null / "" for every slot. Always 0.
typedef LONG (*PFN_Driver_DeinitDriverSlot)(const char* slot);
// Slot thread, list non-empty. 0 not sent, 1 sent, n >= 2 sent and the next cycle starts n ms later.
typedef LONG (*PFN_Driver_SlotTransmitData)(S_SLOT* slot, S_DATAPOINT** list, LONG count);
// Slot thread, at the start of the next cycle with the same list (count 0 allowed). Nonzero: evaluate.
typedef LONG (*PFN_Driver_SlotReceiveData)(S_SLOT* slot, S_DATAPOINT** list, LONG count);
// Slot thread, when the cycle's list is empty.
typedef void (*PFN_Driver_SlotIdle)(S_SLOT* slot, LONG flag);
// Cycle time of the slot in ms.
typedef DWORD (*PFN_Driver_GetSchedulerCycle)(S_SLOT* slot);
// List capacity of the slot (the server passes DRIVER_SIZEDATALIST_ARG first).
typedef DWORD (*PFN_Driver_SizeDataList)(DWORD value, S_SLOT* slot);
// Pre-time in ms for a positive poll time.
typedef DWORD (*PFN_Driver_GetPreTime)(DWORD pollTime, DWORD bufferSize);
// Wait in ms before a device in error mode is sent its restart telegram.
typedef DWORD (*PFN_Driver_GetRestartTime)(void);
// Restart telegram of a device: address mode, address, 4 bytes of expected answer and
// a flag asking the server to compare the answer with them. 0 = no telegram.
typedef BOOL (*PFN_Driver_GetRestartTelegramEx)(S_SLOT* slot, S_DEVICE* node, BYTE* addressMode, DWORD* address,
                                                BYTE* checkData /* 4 bytes */, DWORD* checkRestartTelegram);
typedef BOOL (*PFN_Driver_GetRestartTelegram)(S_DEVICE* node, BYTE* addressMode, DWORD* address,
                                              BYTE* checkData /* 4 bytes */, DWORD* checkRestartTelegram);
// Network scan. 1 started, 0 not.
typedef BOOL (*PFN_Driver_StartScan)(const char* slot, const char* fileName, const char* parameter);
typedef BOOL (*PFN_Driver_EscapeScan)(void);
// Copies at most size characters of the progress text into buffer; returns buffer.
typedef char* (*PFN_Driver_ProgressScan)(char* buffer, LONG size);
// Parameter dialog: 1 confirmed (buffers filled), 2 cancelled or too long.
typedef LONG (*PFN_Driver_WindowDriverParameter)(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter,
                                                 LONG parameterSize);
// Whether some telegram of the driver can carry the point on that slot, by
// its address rules alone (address mode, address, node, types, count, access;
// no buffers yet). 0: none ever can; the server refuses such a point. Asked
// at registration and at an address change; optional (without it every point
// is taken).
typedef BOOL (*PFN_Driver_CheckDataPoint)(const S_SLOT* slot, const S_DATAPOINT* point);

// Where the telegrams of a point reach its module, as the driver sends them.
struct S_DATAPOINTPLACE {
    DWORD Module;     // the module as the driver addresses it (its node number), one per module of the slot
    DWORD Space;      // the module's byte space (parameters, memory, ...), numbered by the driver
    uint64_t First;   // place of the telegram's first byte in that space, any base added
    DWORD WriteBytes; // a write telegram sends DataBufferWrite[0, WriteBytes) there (the whole unit
                      // a narrow or packed value travels in); 0: the point's telegrams write nothing
    DWORD ReadBytes;  // an answer brings that many of them into DataBufferRead[0, ReadBytes);
                      // 0: no telegram of the point reads its bytes
};
// The place of the point's telegrams on that slot as the module stands now
// (address mode, address, node, types, count, access; no buffers). 1: placed;
// 0: the driver cannot say (yet), the point's bytes are its own. Optional:
// without it no two points share what the server knows of the module.
typedef BOOL (*PFN_Driver_PlaceDataPoint)(const S_SLOT* slot, const S_DATAPOINT* point, S_DATAPOINTPLACE* place);

} // extern "C"

// Export names, as bound by the server.
#define DRIVER_EXPORT_INITDRIVERSLOT "Driver_InitDriverSlot"
#define DRIVER_EXPORT_DEINITDRIVERSLOT "Driver_DeinitDriverSlot"
#define DRIVER_EXPORT_SLOTTRANSMITDATA "Driver_SlotTransmitData"
#define DRIVER_EXPORT_SLOTRECEIVEDATA "Driver_SlotReceiveData"
#define DRIVER_EXPORT_SLOTIDLE "Driver_SlotIdle"
#define DRIVER_EXPORT_GETSCHEDULERCYCLE "Driver_GetSchedulerCycle"
#define DRIVER_EXPORT_SIZEDATALIST "Driver_SizeDataList"
#define DRIVER_EXPORT_GETPRETIME "Driver_GetPreTime"
#define DRIVER_EXPORT_GETRESTARTTIME "Driver_GetRestartTime"
#define DRIVER_EXPORT_GETRESTARTTELEGRAMEX "Driver_GetRestartTelegramEx"
#define DRIVER_EXPORT_GETRESTARTTELEGRAM "Driver_GetRestartTelegram"
#define DRIVER_EXPORT_STARTSCAN "Driver_StartScan"
#define DRIVER_EXPORT_ESCAPESCAN "Driver_EscapeScan"
#define DRIVER_EXPORT_PROGRESSSCAN "Driver_ProgressScan"
#define DRIVER_EXPORT_WINDOWDRIVERPARAMETER "Driver_WindowDriverParameter"
#define DRIVER_EXPORT_CHECKDATAPOINT "Driver_CheckDataPoint"
#define DRIVER_EXPORT_PLACEDATAPOINT "Driver_PlaceDataPoint"
