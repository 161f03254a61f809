#pragma once
// The server's records: driver, slot, device and data point, and the
// per-cycle data list handed to a transport driver. Shared by the server,
// the transport drivers and the monitor library, which all see the same
// records inside the server process. Field order and widths are fixed.
//
// Data list contract (slot thread, SlotLock held):
//  - Driver_SlotTransmitData(slot, DataList, CountDataPointTrans): entries are
//    writes (Send == 1), then real-time reads, then non-real-time reads
//    (Receive == 1), then at most one restart entry (OnlineDataType
//    DATATYPE_ERRORTELEGRAMM) in the last place. One record may stand twice.
//  - Driver_SlotReceiveData(slot, list, count) at the start of the next cycle
//    with the same list; entries taken out in between have moved the rest
//    down. For an answered read the driver copies the value's bytes
//    (EntryValueBytes, at most SizeDataBuffer) into DataBufferRead, sets
//    Receive = 0, Timestamp = tick count and adds 1 to CountOfRead; for a
//    write carried out it sets Send = 0. DataBufferWrite holds at least
//    SizeDataBuffer rounded up to whole 4-byte units: a telegram that sends
//    a narrow value in its whole unit sends the unit as the buffer holds it.
//  - A driver keeps no pointer into the list beyond those two calls and never
//    touches the server's state fields (Activated .. AccessWrite, links, Self).
// Fields shared between threads outside the slot lock are std::atomic of the
// same width.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <tellmar/driver_api.h>

#include <tellmar/device_api.h>

enum : int32_t {
    SLOT_NAME_SIZE = 16,  // 15 characters and NUL
    DEVICE_NODE_SIZE = 8, // 7 characters and NUL
    DRIVER_NAME_SIZE = 256,
    DEVICE_PARA_SIZE = 256,
    DEVICELIB_NAME_SIZE = 256,
    MAX_SIZE_DATABUFFER = 20480,
    MAX_ACTIVATED = 250,
    PERCENT_REALTIME = 80,
    DATATYPE_RESTART_ENTRY = 2048, // DATATYPE_ERRORTELEGRAMM
};

// IsInErrorMode
enum : int32_t { DEVICE_STATE_OK = 1, DEVICE_STATE_ERROR = 2, DEVICE_STATE_NEW = 3 };

// FlagWrite
enum : uint8_t {
    FLAGWRITE_NEVER = 0,
    FLAGWRITE_PENDING = 1,
    FLAGWRITE_DONE = 2,
    FLAGWRITE_FAILED = 4,
};

// S_SLOT.FlagsKovstream: client operation running on the slot.
enum : uint32_t {
    KOVSTREAM_ACTIVATE = 0x02,
    KOVSTREAM_READ = 0x04,
    KOVSTREAM_WRITE = 0x08,
    KOVSTREAM_CLEAR = 0x10,
    KOVSTREAM_POLLTIME = 0x20,
};

// S_SLOT.FlagsSlotThread: phase of the slot thread.
enum : uint32_t {
    SLOTTHREAD_RUNCHECK = 0x01,
    SLOTTHREAD_WAITINIT = 0x02,
    SLOTTHREAD_TRIGGERPAUSE = 0x04,
    SLOTTHREAD_WAITCYCLE = 0x08,
    SLOTTHREAD_EVALUATE = 0x10,
    SLOTTHREAD_HANDOVER = 0x20,
    SLOTTHREAD_WRITES = 0x40,
    SLOTTHREAD_REALTIME = 0x80,
    SLOTTHREAD_RESTART = 0x100,
    SLOTTHREAD_TRANSMIT = 0x200,
    SLOTTHREAD_ERRORCOUNT = 0x400,
    SLOTTHREAD_NONREALTIME = 0x800,
};

struct S_DRIVER;
struct S_SLOT;
struct S_DEVICE;
struct S_DATAPOINT;

struct S_DRIVER {
    char Name[DRIVER_NAME_SIZE]; // upper-cased base name (CAN_VQB3)
    void* hLib;                  // dlopen handle
    S_DRIVER* Next;
    S_SLOT* FirstSlot;
    PFN_Driver_SlotReceiveData SlotReceiveData;
    PFN_Driver_SlotTransmitData SlotTransmitData;
    PFN_Driver_GetRestartTelegram GetRestartTelegram;     // or null
    DWORD RestartTime;                                    // ms
    PFN_Driver_GetRestartTelegramEx GetRestartTelegramEx; // or null
    PFN_Driver_SlotIdle SlotIdle;                         // or null
};

struct S_DATAPOINT {
    BYTE AddressMode;
    DWORD Address;
    S_DEVICE* Node; // read by drivers as the node name
    LONG OnlineDataType;
    LONG TargetDataType;
    LONG Count;
    WORD Access;
    BYTE* DataBufferRead;                 // null without ACCESS_RD
    BYTE* DataBufferWrite;                // null until written
    LONG SizeDataBuffer;                  // bytes, at most MAX_SIZE_DATABUFFER
    WORD Send;                            // 1 while a write is in the list, unconfirmed
    WORD Receive;                         // 1 while a read is in the list, unanswered
    std::atomic<BYTE> SemaClearDataPoint; // 1 once a clear of the point begins
    DWORD Timestamp;                      // tick count of the last answer
    LONG CountOfRead;
    BYTE* DataBufferReadCopy;
    S_DEVICE* Device;
    LONG PollTime;  // ms: > 0 real-time, < 0 non-real-time, 0 read once
    DWORD PreTime;  // ms
    DWORD NextPoll; // number of the poll period whose end is the next deadline
    BYTE Activated; // 0..MAX_ACTIVATED
    BYTE ExistData;
    BYTE ReadDataImmediate;
    BYTE IsRealTimeError;
    BYTE FlagWrite; // FLAGWRITE_*
    BYTE AccessRead;
    BYTE AccessWrite;
    PFN_CONVERTWRITE ConvertFunctionWrite;
    PFN_CONVERTREAD ConvertFunctionRead;
    BYTE SigMin[4];
    BYTE SigMax[4];
    BYTE VarMin[4];
    BYTE VarMax[4];
    S_DATAPOINT* NextInDevice;
    S_DATAPOINT* NextWrite;
    S_DATAPOINT* NextRealTime;
    S_DATAPOINT* NextNonRealTime;
    WORD CountWrite; // queued writes not yet confirmed, stops at 65535
    S_DATAPOINT* NextSameAddress;
    S_DATAPOINT* PrevSameAddress;
    WORD Instance; // client index, 0xFFFF for the server's own points
    S_DATAPOINT* Self;
    BYTE ConvertIdRead;
    BYTE ConvertIdWrite;
    PFN_Device_GetConvertFunctions GetConvertFunctions;
};

struct S_SLOT {
    char Name[SLOT_NAME_SIZE];
    std::atomic<LONG> IsInit;
    std::atomic<LONG> WaitingForInit;
    S_SLOT* Next;
    S_DRIVER* Driver;
    S_DEVICE* FirstDevice;
    LONG CountDataPointTrans;
    LONG SizeDataList; // driver's list size + 1 (last place: restart entry)
    LONG SizeDataListRealTime;
    DWORD LastSchedulerTime;
    S_DATAPOINT** DataList;
    std::atomic<DWORD> IsInWriteReadList; // list-busy flag
    std::atomic<WORD> SemaWantSlotCycle;  // 0 idle, 1 requested, 2 granted
    S_DATAPOINT* WriteList;
    S_DATAPOINT* RealTimeList;
    S_DATAPOINT* NonRealTimeList;
    S_DATAPOINT* NonRealTimeCursor;
    uintptr_t ThreadHandle; // native handle of the slot thread
    DWORD CycleTime;        // ms, at least 100
    DWORD CountRequest;
    DWORD CountGet;
    DWORD CountRealTimeError;
    S_DEVICE* RestartCursor;
    S_DATAPOINT RestartEntry;
    DWORD CheckRestartTelegram;
    BYTE CheckData[4];
    std::recursive_timed_mutex SlotLock;
    std::atomic<DWORD> CountSlotThreadsLoops;
    std::atomic<DWORD> CountSlotThreadsLoops_1;
    std::atomic<LONG> TriggerSlotThreadSleep;
    std::atomic<DWORD> FlagsKovstream;
    std::atomic<DWORD> FlagsSlotThread;
    DWORD RequestCountWriteCycles;
    LONG PercentRealTime;
    DWORD DP_RealTime_activated;
    DWORD DP_RealTime_request;
    DWORD DP_RealTime_confirmed;
    DWORD DP_RealTime_time_error;
    DWORD DP_RealTime_nodata;
    DWORD DP_RealTime_no_request;
    DWORD DP_NonRealTime_activated;
    DWORD DP_NonRealTime_request;
    DWORD DP_NonRealTime_confirmed;
    DWORD DP_NonRealTime_nodata;
    DWORD DP_NonRealTime_last_cycletime;
    DWORD DP_NonRealTime_act_cycletime;
    DWORD DP_NonRealTime_LastTickCount;
};

struct S_DEVICE {
    char Node[DEVICE_NODE_SIZE]; // M0, trailing blanks cut
    S_DEVICE* Next;
    S_SLOT* Slot;
    int8_t ErrorCycle;               // 0 nothing, 1 failed only, 2 something succeeded
    WORD ErrorCount;                 // failed cycles in a row
    std::atomic<LONG> IsInErrorMode; // DEVICE_STATE_*
    DWORD NextErrorCheck;            // cycles before the next restart telegram
    LONG IsDataChange;
    S_DATAPOINT* FirstDataPoint;
    char DevicePara[DEVICE_PARA_SIZE];
};

// One loaded device library (server-internal).
struct S_DEVICELIB {
    char Name[DEVICELIB_NAME_SIZE]; // upper-cased base name
    void* hLib;
    S_DEVICELIB* Next;
    PFN_Device_DataPointInfo DataPointInfo; // Device_DataPointInfo, or null
};

// Bytes of a value as a driver fetches it for a point of these types and
// count: one target element for fewer than two elements (a BIT point at least
// its bits in bytes), else Count online elements; worked out in 64 bits and
// never more than a data point's largest buffer.
inline LONG DataValueSize(LONG online, LONG target, LONG count) {
    const int64_t targetSize = DataTypeSize(target);
    int64_t n = 0;
    if (online == DATATYPE_STRING && target != DATATYPE_STRING) n = targetSize;
    else if (online == DATATYPE_BIT) n = std::max<int64_t>((int64_t(count) + 7) / 8, targetSize);
    else if (count < 2) n = targetSize;
    else n = int64_t(count) * DataTypeSize(online);
    return LONG(std::min<int64_t>(n, MAX_SIZE_DATABUFFER));
}

// Bytes an answer to a read of the record brings into DataBufferRead: what
// the drivers move, and so what the server counts as fetched.
inline DWORD EntryValueBytes(const S_DATAPOINT* dp) {
    LONG n = DataValueSize(dp->OnlineDataType, dp->TargetDataType, dp->Count);
    if (n > dp->SizeDataBuffer) n = dp->SizeDataBuffer;
    return n > 0 ? DWORD(n) : 0;
}
