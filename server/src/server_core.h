#pragma once
// The server's core: its record tree, the driver and device libraries, the
// slot threads and the scheduler clock, and the data point services. Every
// service runs on the caller's thread (the server's core loop); the slot
// threads and the clock thread run on the clock service.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tellmar/records.h>

#include "errors.h"
#include "handles.h"
#include "library.h"
#include "module_record.h"
#include "poll_lists.h"
#include "record_pool.h"

namespace tlm {

struct StandIn;

// Server-side wrappers around the shared records; the shared part comes first.
struct SlotRecord : S_SLOT {
    std::thread thread;
    LONG lastTransmitResult;      // of the most recent Driver_SlotTransmitData
    std::atomic<DWORD> cycleTime; // CycleTime as the thread reads it outside the lock
    std::atomic<int> parked;      // client requests waiting for SlotLock (core loop)
    // Set-ups that changed the slot (new parameters, or after one that
    // failed): a value answered before the last one is old.
    std::atomic<uint32_t> generation;
    std::string parameters;  // of the last set-up that came back (SlotLock)
    bool parametersKnown;    // false after a set-up that failed
    PollLists pollLists;     // RealTimeList and NonRealTimeList with their index
    S_DATAPOINT* writeTail;  // last point of WriteList
    uint64_t writeCount;     // writes queued on the slot so far (their order)
    uint32_t listCount;      // lists built so far (SlotLock)
    bool listWrites;         // the list built last holds a write telegram
    bool settingUp;          // a set-up takes the list out early (SlotLock)
    ModuleBytes moduleBytes; // what the slot's modules hold (before the stand-ins placed on it)
    // Of the list under evaluation: the devices a telegram left unanswered.
    std::vector<S_DEVICE*> unanswered;
    uint32_t evaluations; // lists evaluated so far (DataPointRecord::answeredIn, takenIn)
    // Entries of the list that belong to no point (SlotLock and list-busy):
    // the telegram of a point that left while it was out, a read for writes.
    std::list<StandIn> standIns;
};

// One address of a device: a member of the chain of its points and the list
// its last write telegram went in.
struct AddressRecord {
    S_DATAPOINT* member;
    uint32_t telegramList; // SlotRecord::listCount of that list (0: none yet)
    // The driver declined the read its writes wait for: nothing can be read
    // there, its write telegrams are made of what is known.
    bool unreadable;
};

// A client's write of a point waiting for the module: the bits it sets and
// their values. The telegram's other bytes are made when it is built, from
// what the module holds and the writes queued before it (write_queue.cpp).
struct PendingWrite {
    std::vector<BYTE> bits; // values of the written bits, the rest 0
    std::vector<BYTE> mask; // 1 bits: written by this write
    uint64_t order;         // SlotRecord::writeCount at the point's latest write
    // The list entry whose telegram carries the latest bytes (the point itself
    // when it heads the telegram, a stand-in once it left), until that
    // telegram's outcome is taken.
    S_DATAPOINT* carrier;
    WORD carried;          // CountWrite when that telegram was built
    uint64_t carriedOrder; // order of the latest write it carries
    // The point reads its word before the write (ACCESS_RD_BEFORE_WR) and
    // no read for it has been answered yet.
    bool readFirst;
};

// The answer that vouches for a point's value: the slot's generation and the
// scheduler time of the cycle that asked for it, and how many bytes it brought.
struct Vouch {
    bool some;           // false: no answer vouches for the value
    uint32_t generation; // SlotRecord::generation at the answer
    uint32_t at;         // LastSchedulerTime of the cycle that sent the read
    DWORD bytes;         // EntryValueBytes of the entry answered
};

// A point's value as a read judges it: what vouches for it (none without
// data) and whether the point was in real-time error.
struct ValueState {
    Vouch vouch;
    bool realTimeError;
};

// What a read answers about a point's value: none (error 26), an old one
// (warning 42) or a valid one.
enum class ReadValidity { NoData, Old, Valid };

// What the point's read copy was taken with: the state of the value copied and
// how many times the point's value had been voided by then.
struct CopyRecord {
    ValueState state;
    uint32_t voids;
};

struct DataPointRecord : S_DATAPOINT {
    uint32_t handle;           // id in the handle table
    uint32_t session;          // of the client connection that registered it
    uint64_t sequence;         // registration order (chain order among equals)
    uint64_t chainKey;         // address mode and address of its chain
    PollLinks poll;            // place in RealTimeList or NonRealTimeList
    S_DATAPOINT* prevWrite;    // previous point in WriteList
    S_DATAPOINT* prevInDevice; // previous point of the same device
    uint8_t inWriteList;
    // Set while a confirmed write re-arms the point's read: a read-once point
    // joining a poll list then keeps its value until the answer.
    uint8_t rereading;
    // A read-once point armed by another client's confirmed write (counted in
    // Activated, which its own client did not ask for).
    uint8_t armedByWrite;
    // The driver declined to send the point after it was registered (it knows
    // more of the module now): it reads nothing and serves no member.
    uint8_t declined;
    // An entry of no point's own (SlotRecord::standIns): 0 for a point.
    uint8_t standIn;
    // A stand-in's read was out unanswered when it took the point's place.
    uint8_t readOut;
    // SlotRecord::evaluations of the list whose answer, and whose taken
    // telegram, of the entry was laid into what the module holds.
    uint32_t answeredIn, takenIn;
    AddressRecord* address; // of its chain
    // Beside each other: both change with every answer.
    Vouch vouch;          // for the value in the read buffer
    BytePlace place;      // where its telegrams reach what its module holds
    PendingWrite pending; // while in WriteList
    BYTE initialWrite[4]; // the device library's default value
    // Times the point's value was voided (SlotLock held; read without it).
    std::atomic<uint32_t> voids;
    CopyRecord copy; // of the value in DataBufferReadCopy, taken with it
};

// The one writer of what a point's read buffer holds and of what vouches for
// it: every path that puts bytes into a read buffer, takes an answer for it
// or voids it goes through here with SlotLock held, so that the bytes, the
// point's vouch, its `ExistData` and its read copy never change apart. A
// client's write never puts its value into a read buffer.
class ReadRecord {
public:
    // A driver's answer for e (already in the read buffer): it vouches for e,
    // which has data now, and for every chain member it brought all bytes of;
    // a member sharing the buffer that reads more has lost its vouch when the
    // answer `changed` bytes from what the module was known to hold.
    static void Answered(const SlotRecord* s, S_DATAPOINT* e, bool changed);
    // A member that e's answer served takes it as its own data.
    static void Took(S_DATAPOINT* member);
    // No answer vouches for the point's value any more (a failed device's
    // value past its deadline, a read-once point activated again, a move to
    // another address); its read copy no longer counts either.
    static void Void(S_DATAPOINT* p);
    // The point and every chain member its answers serve.
    static void VoidServed(S_DATAPOINT* p);
    // A preset: bytes no answer brought, into a read buffer no member sharing
    // it has data in; every such member stays without data.
    static void Preset(S_DATAPOINT* p, const BYTE* value, size_t size);
    // A locked read: the chain's read copy takes the whole read buffer, each
    // member sharing it the record of its value.
    static void Copy(S_DATAPOINT* p);
    // The state of the value in the read buffer (SlotLock held).
    static ValueState Current(const S_DATAPOINT* p);
    // The state of the value in the read copy, as of now (the core loop, with
    // or without SlotLock): none once the point's value was voided after the
    // copy was taken.
    static ValueState OfCopy(const S_DATAPOINT* p);
};

struct DeviceRecord : S_DEVICE {
    S_DATAPOINT* lastPoint;                             // tail of FirstDataPoint
    std::unordered_map<uint64_t, AddressRecord> chains; // chain key -> its address
    // The modules its points' telegrams reach (the slot's records, and its
    // own for points the driver cannot place): forgotten with the device.
    std::vector<ModuleRecord*> modules;
    ModuleRecord own;
};

// Kinds of stand-in entries.
enum : uint8_t {
    kStandInTelegram = 1, // the write telegram of a point that left while it was out
    kStandInRead = 2,     // a read of an address whose part writes wait for its bytes
    kStandInPlace = 3,    // the place of a point's read that left while the list was out
};

// An entry of the list that belongs to no point, with buffers of its own.
struct StandIn {
    DataPointRecord entry{};
    std::vector<BYTE> read, write;
    uint32_t list = 0; // SlotRecord::listCount of the list it went out in
};

struct DriverRecord : S_DRIVER {
    Library library;
    PFN_Driver_InitDriverSlot InitDriverSlot;
    PFN_Driver_DeinitDriverSlot DeinitDriverSlot;
    PFN_Driver_GetSchedulerCycle GetSchedulerCycle;
    PFN_Driver_SizeDataList SizeDataList;
    PFN_Driver_GetPreTime GetPreTime;
    PFN_Driver_StartScan StartScan;
    PFN_Driver_EscapeScan EscapeScan;
    PFN_Driver_ProgressScan ProgressScan;
    PFN_Driver_WindowDriverParameter WindowDriverParameter;
    PFN_Driver_CheckDataPoint CheckDataPoint;
    PFN_Driver_PlaceDataPoint PlaceDataPoint;
};

inline DataPointRecord* Rec(S_DATAPOINT* p) { return static_cast<DataPointRecord*>(p); }
inline const DataPointRecord* Rec(const S_DATAPOINT* p) { return static_cast<const DataPointRecord*>(p); }
// Whether the entry is a registered point's record (not freed, not a slot's own entry).
inline bool SelfOk(const S_DATAPOINT* p) { return p && p->Self == p; }

struct DeviceLibRecord : S_DEVICELIB {
    Library library;
};

struct ServerOptions {
    std::filesystem::path driverDir; // empty: tdx::DriverDir()
    std::filesystem::path deviceDir; // empty: tdx::DeviceDir()
    bool startThreads = true;        // slot threads and the clock thread
    // "Mimrax_Communication_Active": unset reads the byte under Software\tandrix\Tellmar (0 when missing).
    std::optional<bool> communicationActive;
    uint32_t slotLockTimeoutMs = 2000;
    uint32_t listBusyTimeoutMs = 10;
};

struct SlotInformation {
    int32_t CountRequest, CountGet, CountRealTimeError, DevicesNotOk;
};

struct SlotStatistics {
    int32_t RealTimeActivated, RealTimeRequest, RealTimeConfirmed, RealTimeNodata, RealTimeTimeError, RealTimeNoRequest,
        NonRealTimeActivated, NonRealTimeRequest, NonRealTimeConfirmed, NonRealTimeNodata, NonRealTimeLastCycletime,
        Devices, DevicesOk;
};

// Limits and converters of one registration (4 bytes each).
struct ScaleLimits {
    BYTE SigMin[4]{}, SigMax[4]{}, VarMin[4]{}, VarMax[4]{};
};

// Something a slot holds (its SlotLock, its list-busy flag) from a
// successful take to the end of the guard's scope or an earlier Release.
// Empty when it was not had.
template <void (*Give)(S_SLOT*)>
class [[nodiscard]] SlotHold {
public:
    SlotHold() = default;
    SlotHold(SlotHold&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    SlotHold& operator=(SlotHold&& o) noexcept {
        if (this != &o) {
            Release();
            slot_ = std::exchange(o.slot_, nullptr);
        }
        return *this;
    }
    ~SlotHold() { Release(); }
    explicit operator bool() const { return slot_ != nullptr; }
    void Release() {
        if (slot_) Give(std::exchange(slot_, nullptr));
    }

private:
    friend class CServerCore;
    explicit SlotHold(S_SLOT* held) : slot_(held) {}
    S_SLOT* slot_ = nullptr;
};

inline void UnlockSlot(S_SLOT* slot) { slot->SlotLock.unlock(); }
inline void ClearListBusy(S_SLOT* slot) { slot->IsInWriteReadList.store(0, std::memory_order_release); }
using SlotLockGuard = SlotHold<UnlockSlot>;
using ListBusyGuard = SlotHold<ClearListBusy>;

constexpr uint32_t kDayMs = 86400000;
// Bytes of a buffer for a value of `size` bytes: at least 4, a multiple of 4.
inline size_t RoundedSize(LONG size) { return (size_t(size > 4 ? size : 4) + 3) / 4 * 4; }
// Bytes a data point buffer holds (its size rounded up to 4 bytes, or more
// when it is shared with a larger point); 0 for none.
size_t BufferCapacity(const BYTE* buffer);
// The size of a signed value (a poll time), without overflow at LONG_MIN.
inline DWORD Abs(LONG v) { return v < 0 ? DWORD(-int64_t(v)) : DWORD(v); }
// Largest list a driver may ask for; larger answers are cut to it.
constexpr uint32_t kMaxDriverListSize = 65535;

class CServerCore {
public:
    explicit CServerCore(ServerOptions options = {});
    ~CServerCore();
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // Stops the clock and joins every slot thread, deinitialises the slots,
    // runs beforeUnload, then frees device libraries and driver libraries. Runs once.
    void Shutdown(const std::function<void()>& beforeUnload = {});

    ErrorStore& Errors() { return errors_; }
    S_DRIVER* FirstDriver() const { return drivers_; }

    // Scheduler time: ms since midnight in 100 ms steps.
    uint32_t SchedulerTime() const { return schedulerTime_.load(std::memory_order_acquire); }
    void SetSchedulerTime(uint32_t t) { schedulerTime_.store(t, std::memory_order_release); }
    bool Running() const { return run_.load(std::memory_order_acquire); }

    // --- libraries, slots, devices
    S_DRIVER* Server_LoadDriver(int index, const char* name);
    S_DEVICELIB* Server_LoadDeviceLibrary(int index, const char* name);
    S_SLOT* Server_CreateSlot(int index, S_DRIVER* driver, const char* slotName);
    S_DEVICE* Server_CreateDevice(int index, const char* driver, const char* slot, const char* node,
                                  const char* devicePara);
    int Server_InitSlot(int index, const char* driver, const char* slot, const char* parameter);
    // Server_InitSlot in two steps, for a caller that runs the long one
    // elsewhere: Begin (core loop) finds or creates the slot and asks a
    // running slot thread to stop (`running`); Finish (any thread) waits for
    // that thread, takes SlotLock and runs the driver's set-up.
    S_SLOT* InitSlotBegin(int index, const char* driver, const char* slot, bool* running);
    int InitSlotFinish(int index, S_SLOT* slot, bool running, const char* slotName, const char* parameter);
    BOOL Server_CallDataPointInfo(int index, const char* driver, const char* deviceLib, const char* node,
                                  const char* devicePara, char* address, BYTE* addressMode, DWORD* addressOut,
                                  DWORD* dataType, DWORD* targetType, WORD* access, PFN_CONVERTREAD* read,
                                  PFN_CONVERTWRITE* write, void* sigMin, void* sigMax, void* varMin, void* varMax,
                                  char* unit, int unitSize, void* defaultValue, DWORD* count, BOOL checkSymbol);
    int Server_CheckDriver(int index, const char* deviceLib, const char* driver);
    DWORD Server_GetPreTime(int index, S_DRIVER* driver, DWORD pollTime, DWORD bufferSize);
    int Server_StartScan(int index, const char* driver, const char* slot, const char* text1, const char* text2);
    // Server_StartScan in three steps, for a caller that runs the driver's
    // start elsewhere: Begin (core loop) checks and sets the scan driver and
    // gives the driver's start function (null on failure, error recorded);
    // the caller runs it on any thread; Finish (core loop) takes its result.
    PFN_Driver_StartScan StartScanBegin(int index, const char* driver, const char* slot, S_SLOT** slotOut = nullptr);
    int StartScanFinish(int index, BOOL result);
    int Server_EscapeScan(int index);
    int Server_ProgressScan(int index, char* buffer, int length);
    int Server_GetDeviceState(const char* driver, const char* slot, const char* node);
    int Server_GetSlotInformation(int index, const char* driver, const char* slot, SlotInformation* out);
    int Server_GetSlotStatistics(int index, const char* driver, const char* slot, SlotStatistics* out);
    int Server_ClearSlotInformation(int index, const char* driver, const char* slot);
    int Server_GetSlotMode(int index, const char* driver, const char* slot);
    void Server_DeinitSlots();

    S_DRIVER* FindDriver(const char* name) const; // name rule without the backslash step
    S_SLOT* FindSlot(S_DRIVER* driver, const char* name) const;
    S_DEVICE* FindDevice(S_SLOT* slot, const char* node) const;

    // --- data points
    uint32_t Server_RegisterDataPoint(int index, const char* driver, const char* slot, const char* deviceLib,
                                      const char* node, const char* devicePara, char* address, WORD access,
                                      const ScaleLimits& limits, LONG dataType, LONG count);
    uint32_t Server_RegisterDataPointDirect(int index, const char* driver, const char* slot, const char* deviceLib,
                                            const char* node, const char* devicePara, BYTE addressMode, DWORD address,
                                            WORD access, BYTE readId, BYTE writeId, const ScaleLimits& limits,
                                            LONG targetType, LONG onlineType, LONG count, const BYTE initial[4]);
    int Server_ActivateDataPoint(int index, uint32_t handle, int flag);
    // dest must hold SizeDataBuffer bytes (length out); destSize guards the copy.
    int Server_ReadDataPoint(int index, uint32_t handle, BYTE* dest, size_t destSize, LONG* length);
    int Server_ReadDataPointTimestamp(int index, uint32_t handle, BYTE* dest, size_t destSize, LONG* length,
                                      DWORD* timestamp, LONG* countOfRead);
    // value is changed in place by scaling and conversion; valueSize bytes are available.
    int Server_WriteDataPoint(int index, uint32_t handle, BYTE* value, size_t valueSize);
    int Server_ClearDataPoint(int index, uint32_t handle);
    int Server_SetPollTime(int index, uint32_t handle, LONG pollTime);
    LONG Server_GetPollTime(uint32_t handle);
    int Server_ModeWriteDataPoint(uint32_t handle);
    LONG Server_GetDataPointSize(uint32_t handle);
    int Server_GetDataPointAddress(uint32_t handle, BYTE* mode, DWORD* address, LONG* count);
    int Server_SetDataPointAddress(int index, uint32_t handle, BYTE mode, DWORD address, LONG count);
    int Server_SetReadData(int index, uint32_t handle, const BYTE* value, size_t valueSize);
    int Server_GetDevicePara(uint32_t handle, char* buffer, size_t bufferSize);

    // A program went into the module of the slot's node (the direct link's
    // load): what the server knew of its bytes is not known now (core loop).
    void ForgetModule(S_SLOT* slot, const char* node);
    // What the device's modules held is not known now (the direct link's
    // load from the core loop while the slot's cycle is held; else SlotLock).
    static void ForgetDevice(S_DEVICE* device, bool placing = true);

    // The core that answers the host export Tellmar_Direct_GetDevicePara (null: none).
    static void SetHostInstance(CServerCore* core);
    void LeaveHost();

    // The record behind a handle, or null for a forged, stale or null handle.
    S_DATAPOINT* Server_IsValidDataPoint(uint32_t handle) const;
    // The record behind a handle that the client now at `index` registered, or null.
    S_DATAPOINT* ClientDataPoint(int index, uint32_t handle) const;
    // A new client connection takes `index`: the points of an earlier client
    // at that index (their clears may still wait for a busy slot) are not its own.
    void NewClientSession(int index);
    uint32_t HandleOf(const S_DATAPOINT* point) const;
    size_t DataPointCount() const { return handles_.Size(); }
    // Clears every point registered by this client index (life-sign clean-up).
    int ClearClientDataPoints(int index);
    // Each slot's CountSlotThreadsLoops into CountSlotThreadsLoops_1, under
    // its list-busy flag (a slot whose flag is not had keeps its old copy).
    void CopySlotLoopCounts();
    // Handles of the points registered by this client index.
    std::vector<uint32_t> ClientDataPoints(int index) const;

    // --- slot thread pieces (also driven directly by tests)
    // One cycle from the evaluation to the error counting, t0 = scheduler time.
    void Slot_RunCycle(S_SLOT* slot);
    // Lock order: SlotLock, then the list-busy flag.
    ListBusyGuard TakeListBusy(S_SLOT* slot, uint32_t ms);
    // The slot lock within the request time-out; ERR_SLOTLOCK recorded when not had.
    SlotLockGuard AcquireSlotLock(S_SLOT* slot, int index);
    // Takes the slot lock within the time (polled try_lock), without recording an error.
    static SlotLockGuard TryLockSlot(S_SLOT* slot, uint32_t ms);
    // While set, the client services called on this thread find every slot
    // lock taken at once: the request's wait for it is over (it was parked
    // off the core loop).
    static void SetClientLockWaitOver(bool over) { clientLockWaitOver_ = over; }
    // Called on the slot thread when its cycle has released SlotLock while
    // client requests are parked on the slot. Set before the first slot.
    void SetSlotFreeHook(std::function<void(S_SLOT*)> hook) { slotFreeHook_ = std::move(hook); }
    // Waits for the slot lock as long as it takes (the slot thread).
    static SlotLockGuard LockSlot(S_SLOT* slot);
    uint32_t SlotLockTimeoutMs() const { return options_.slotLockTimeoutMs; }

    static int TypeSize(LONG dataType); // bytes of one element
    static S_DATAPOINT* ChainHead(S_DATAPOINT* point);
    // Whether an answer read for `from` brought every byte that `to`, a member
    // of its chain, reads: the same read buffer and no more value bytes, as
    // the drivers count them (EntryValueBytes; types and counts are not
    // compared otherwise: a device library may give several fields of one
    // block the same address). Only such a member takes that answer.
    static bool Serves(const S_DATAPOINT* from, const S_DATAPOINT* to);
    // The one rule of every read, with the lock or from the read copy (the
    // direct link's too): valid when an answer since the last set-up that
    // changed the slot brought every byte the point reads; old when the slot
    // is not set up, the point is in real-time error, or the value is past its
    // real-time deadline; none without data or without such an answer.
    ReadValidity Validity(const S_DATAPOINT* point, const ValueState& state) const;
    // The state of the value in the point's read buffer (SlotLock held).
    static ValueState CurrentState(const S_DATAPOINT* point) { return ReadRecord::Current(point); }
    // The point's value for the server's own readers (the direct link), by the
    // rule and paths of a client's read: with `locked` (SlotLock had) the read
    // buffer, taking the read copy as a locked read does; else the read copy.
    // `bytes` gets SizeDataBuffer bytes, unconverted; NoData for a failed device.
    ReadValidity PeekDataPoint(S_DATAPOINT* point, bool locked, std::vector<BYTE>* bytes);

    // Start of the next cycle: t0 + cycle time, plus a transmit result of 2 or more.
    static uint64_t Slot_NextStart(uint32_t t0, uint32_t cycleTime, LONG lastTransmitResult);
    // How long the slot thread sleeps before it looks at the scheduler time again;
    // 0: stop waiting and start the cycle (also for remaining waits of 1000 ms and more).
    static uint32_t Slot_WaitSlice(uint64_t next, uint32_t schedulerTime);

private:
    friend class SlotThread;
    bool InitSlotWaitThread(int index, S_SLOT* slot);
    int InitSlotLocked(int index, S_SLOT* slot, const char* slotName, const char* parameter);
    void ClockThreadMain();
    void SlotThreadMain(SlotRecord* slot);

    // cycle pieces
    void RunCycle(SlotRecord* slot, uint32_t t0);
    void EvaluateList(SlotRecord* slot, uint32_t t0);
    void EvaluateEntry(SlotRecord* slot, S_DATAPOINT* entry, uint32_t t0);
    void BuildList(SlotRecord* slot, uint32_t t0);
    void RestartRound(SlotRecord* slot);
    void CountDeviceErrors(SlotRecord* slot);
    void Transmit(SlotRecord* slot);

    // lists and chains
    void PollListJoin(S_SLOT* slot, S_DATAPOINT* point);
    void PollListLeave(S_SLOT* slot, S_DATAPOINT* point);
    void WriteListAppend(S_SLOT* slot, S_DATAPOINT* point);
    void WriteListRemove(S_SLOT* slot, S_DATAPOINT* point);
    // A point leaves the list that is out: a stand-in keeps its place, as
    // the driver matches the answers by place.
    void DataListRemove(S_SLOT* slot, S_DATAPOINT* point, bool readEntryOnly);
    static S_DATAPOINT* ReorderChain(S_DATAPOINT* point);
    // Puts in the poll lists the members of the point's chain that read on
    // their own (see Serves) and takes the others out; with dropReads their
    // reads waiting in the current data list go too (list-busy held).
    void RelistChain(S_SLOT* slot, S_DATAPOINT* member, bool dropReads);
    // After a confirmed write: every readable point of the address that is
    // activated, or read once before, is read again in the list of the cycle
    // at t0, the members served by another taking that answer (list-busy held).
    void RereadAddress(S_SLOT* slot, S_DATAPOINT* written, uint32_t t0);
    // Activations of the point its client made (not the one a confirmed write armed).
    static int ClientActivations(const S_DATAPOINT* point);
    // A read-once point armed by a confirmed write is no longer read for it
    // (its own client asks for something else; list-busy held).
    void Disarm(S_DATAPOINT* point);

    S_DATAPOINT* NewDataPoint(int index, S_DEVICE* device, BYTE mode, DWORD address, WORD access, WORD* unionAccess);
    void FreeDataPoint(S_SLOT* slot, S_DATAPOINT* point); // list-busy and SlotLock held
    // Links the point (its device set) at the end of the chain of mode and
    // address, or makes it a chain of its own; the union of the members'
    // access comes back.
    void JoinChain(S_DATAPOINT* point, BYTE mode, DWORD address, WORD* unionAccess);
    // Unlinks the point from its chain: a following head takes over, buffers
    // no other member uses are freed, the point keeps none (SlotLock held).
    void LeaveChain(S_SLOT* slot, S_DATAPOINT* point);
    void FreeDevice(S_DEVICE* device);
    void DropEmptyDevice(int index, S_DEVICE* device);
    // Read buffers shared with the chain head when the access overlaps; a
    // writable point's own write buffer takes the first initialSize bytes of initial.
    bool AllocateBuffers(int index, S_DATAPOINT* point, WORD unionAccess, const BYTE* initial, size_t initialSize);
    // Grows every buffer of the point's chain that is smaller than a point
    // using it needs (SlotLock held); false when memory runs out.
    bool FitChainBuffers(S_DATAPOINT* member);
    uint32_t FinishRegistration(int index, SlotLockGuard lock, S_DATAPOINT* point, WORD unionAccess,
                                const BYTE initial[4]);
    // Whether the slot's driver has a telegram that can carry the point (its
    // address, types and count set): a point none can carry would head its
    // chain unanswered and starve every other reader of the address. A driver
    // without Driver_CheckDataPoint takes every point.
    bool DriverCarries(const S_SLOT* slot, const S_DATAPOINT* point) const;
    void ConvertAndScaleRead(S_DATAPOINT* point, BYTE* value);
    void ScaleWrite(S_DATAPOINT* point, BYTE* value);
    // Converts a scaled value in place for the module word `image` (a copy:
    // the routines may change it); the size of the point's rounded buffer.
    void ConvertWrite(S_DATAPOINT* point, BYTE* value, std::vector<BYTE> image);
    // The bits a write of the scaled value sets (`bits` under `mask`), whatever the module's word holds.
    void WriteBits(S_DATAPOINT* point, const std::vector<BYTE>& value, std::vector<BYTE>* bits,
                   std::vector<BYTE>* mask);
    // Whether a bit of `mask` lies in the first `carried` bytes (the bytes the
    // point's write telegram carries), or none is set.
    static bool CarriesABitOrSetsNone(const S_DATAPOINT* point, const std::vector<BYTE>& mask, size_t carried);
    // False for a writable point whose converter sets bits only past the
    // `carried` bytes its telegram sends.
    bool WritesReachTheModule(S_DATAPOINT* point, size_t carried);
    // The bytes a write telegram of the point sends, as the driver says (the
    // value's bytes where it cannot say).
    DWORD TelegramWriteBytes(const S_DATAPOINT* point) const;

    // --- the write queue (write_queue.cpp): one queue per address in the
    // order written, whose last write wins bit by bit.
    // Queues a client's write of the point (SlotLock and list-busy held):
    // `bits` under `mask` are what it sets. A point written again goes to the
    // end of the queue with its latest bits.
    void QueueWrite(SlotRecord* slot, S_DATAPOINT* point, std::vector<BYTE> bits, std::vector<BYTE> mask);
    // The list's write telegrams, at most `limit` entries (list-busy held):
    // per address one, made now from what the module holds and the queued
    // writes it carries.
    void BuildWrites(SlotRecord* slot, LONG limit);
    // The outcome of a write telegram for every write it carried.
    void EvaluateWrite(SlotRecord* slot, S_DATAPOINT* entry, uint32_t t0);
    // A write telegram the module did not confirm, or of a list the driver
    // sent nothing of, counts against its device.
    void UnconfirmedWrite(SlotRecord* slot, S_DATAPOINT* entry);
    // The answer to a read for writes (a stand-in): what the module holds is
    // known now, or the driver declined the read and the writes fail.
    void EvaluateReadForWrites(SlotRecord* slot, S_DATAPOINT* entry, bool declined);
    // A stand-in that reads the address of the telegram `head` heads, with
    // its length, for the writes it carries (SlotLock and list-busy held).
    S_DATAPOINT* ReadForWrites(SlotRecord* slot, S_DATAPOINT* head);
    // The one rule of every read's outcome (a point's or a stand-in's): an
    // answer is taken, and so is what it tells of the module; an unanswered
    // read asks the driver again whether it carries the entry and counts
    // against the device unless the driver declines it or it waits for a
    // CAN identifier's frame.
    enum class ReadOutcome { Answered, Unanswered, Declined };
    // A read the server asked for its writes (`forWrites`) never counts against the device.
    ReadOutcome TakeRead(SlotRecord* slot, S_DATAPOINT* entry, bool forWrites = false);
    // --- what the module holds (write_queue.cpp, module_record.h): the one door.
    // Asks the driver where the entry's telegrams reach its module (SlotLock held).
    void Place(S_DATAPOINT* entry);
    // The entry's place, asked of the driver again where it may have changed.
    BytePlace& PlaceOf(S_DATAPOINT* entry);
    // An answer of the entry's read: the module holds its bytes now.
    void TakeAnswer(SlotRecord* slot, S_DATAPOINT* entry);
    // Whether the answer in the entry's read buffer differs from what the
    // module was known to hold there (or that was not known).
    bool AnswerChanges(S_DATAPOINT* entry);
    // The outcome of the entry's write telegram: its bytes are the module's
    // now (`taken`), or the module may hold them or not.
    void TakeWritten(SlotRecord* slot, S_DATAPOINT* entry, bool taken);
    // A telegram of the device went unanswered: its module may have been
    // replaced or reset meanwhile. What the list's own answers and taken
    // telegrams brought stands (SettleForgetting).
    static void Unanswered(S_DEVICE* device);
    // At the end of a list's evaluation: the devices a telegram of it left
    // unanswered forget what their modules held, and take again what the
    // list brought of them.
    static void SettleForgetting(SlotRecord* slot);
    // A set-up of the slot: nothing its modules held is known.
    static void ForgetSlot(SlotRecord* slot);
    // Write telegrams of the list whose outcome was not taken (nothing sent,
    // nothing received): the module may hold their bytes or not, and the
    // writes they carried wait for a telegram of their own (list-busy held).
    void EndUntakenWrites(SlotRecord* slot);
    // A point leaves the list while its write telegram is out (a clear, a
    // move): the telegram stays in its place as a stand-in, whose outcome
    // reaches what the module holds and the writes it carried.
    void HandTelegramOver(SlotRecord* slot, S_DATAPOINT* point);
    // A stand-in entry of the slot (SlotLock held) of the kind, for the
    // point's address, types and device; those of lists before the last go.
    StandIn* NewStandIn(SlotRecord* slot, const S_DATAPOINT* point, uint8_t kind);
    // The first member of the chain of an entry (a stand-in's: of its address, if any).
    S_DATAPOINT* ChainOf(S_DATAPOINT* entry) const;
    // The telegram the point heads or rides in is no longer its own (a clear,
    // a move): the writes it carries wait for a telegram of their own.
    void DropTelegram(S_DATAPOINT* point);
    // The word the point's write is converted against now: what the module
    // holds at its address, the point's own last telegram where that is not known.
    std::vector<BYTE> WriteBase(const S_DATAPOINT* point) const;
    S_SLOT* SlotOfPoint(const S_DATAPOINT* point) const { return point->Device->Slot; }
    DeviceLibRecord* FindDeviceLib(const char* baseName) const;
    // SlotLock for a client service within the request time-out.
    SlotLockGuard ClientLock(S_SLOT* slot) {
        return clientLockWaitOver_ ? SlotLockGuard() : TryLockSlot(slot, options_.slotLockTimeoutMs);
    }

    ServerOptions options_;
    RecordPool<DataPointRecord> pointPool_; // before the records that live in it go
    ErrorStore errors_;
    HandleTable handles_;
    std::atomic<bool> run_{false};
    std::atomic<uint32_t> schedulerTime_{0};
    std::thread clockThread_;
    std::mutex listBusyCs_; // serialises every attempt to take a list-busy flag
    S_DRIVER* drivers_ = nullptr;
    S_DEVICELIB* deviceLibs_ = nullptr;
    S_DRIVER* scanDriver_ = nullptr;
    // The slot of the scan started last (until its escape): its points rest
    // while the scan holds the driver's line (read by the slot threads).
    std::atomic<S_SLOT*> scanSlot_{nullptr};
    uint64_t nextSequence_ = 1;
    std::array<uint32_t, kMaxClients> sessions_{}; // per client index, counted up at each login
    bool shutDown_ = false;
    static thread_local bool clientLockWaitOver_;
    std::function<void(S_SLOT*)> slotFreeHook_;
};

} // namespace tlm
