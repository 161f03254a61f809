// Driver and device libraries, slots and devices, slot-level queries.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/paths.h>
#include <platform/regenum.h>

#include "names.h"
#include "server_core.h"

namespace tlm {

namespace {

// A name of exactly limit characters already counts as too long, because the terminator needs the
// last byte: with a limit of 8, seven characters pass and eight do not. strnlen reads no further
// than the limit, and a null name is not too long, so callers handle null themselves.
bool TooLong(const char* name, size_t limit) { return name && strnlen(name, limit) >= limit; }

// Cuts the text to fit and terminates it: with size 8 and a text of 10 characters, 7 are copied
// and dest[7] becomes the terminator. The size must be at least 1, since size - 1 would wrap at 0.
void CopyName(char* dest, size_t size, const std::string& text) {
    size_t n = std::min(size - 1, text.size());
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

} // namespace

CServerCore::CServerCore(ServerOptions options) : options_(std::move(options)) {
    if (options_.driverDir.empty()) options_.driverDir = tdx::DriverDir();
    if (options_.deviceDir.empty()) options_.deviceDir = tdx::DeviceDir();
    // The stored setting can only switch communication on; an option that is already true is not
    // looked up. The flag starts at 0, so a read that stores nothing leaves communication off.
    if (!options_.communicationActive) {
        uint8_t flag = 0;
        RegEnum_ReadBinaryByte("Software\\tandrix\\Tellmar", "Mimrax_Communication_Active", &flag);
        options_.communicationActive = flag != 0;
    }
    // Raised before any thread exists; Shutdown lowers it again before it joins them.
    run_.store(true, std::memory_order_release);
    // The division cuts the time down to a full 100 ms, so 12345 becomes 12300.
    if (options_.startThreads) {
        // Until the clock thread's first step the scheduler time is the time of day.
        SetSchedulerTime(tdx::TimeOfDayMs() / 100 * 100);
        clockThread_ = std::thread([this] { ClockThreadMain(); });
    }
}

// After an explicit Shutdown this call returns at once, because shutDown_ is already set.
CServerCore::~CServerCore() { Shutdown(); }

// Takes everything down in dependency order: threads, driver slots, points and devices, slots,
// device libraries, drivers. Only the first call does the work, so a beforeUnload handed to a
// later call is not run.
void CServerCore::Shutdown(const std::function<void()>& beforeUnload) {
    if (shutDown_) return;
    shutDown_ = true;
    // Withdraws this core from the host export first, so that a plug-in asking for device
    // parameters from now on gets 0. Another core registered there stays registered.
    LeaveHost();
    run_.store(false, std::memory_order_release);
    if (clockThread_.joinable()) clockThread_.join();
    // Every slot thread ends before any library goes.
    for (S_DRIVER* d = drivers_; d; d = d->Next)
        for (S_SLOT* s = d->FirstSlot; s; s = s->Next) {
            // The S_ types are the links of the lists; the records behind them are created as the
            // derived types, so the thread is reached, and the record later deleted, through a
            // cast.
            auto* slot = static_cast<SlotRecord*>(s);
            if (slot->thread.joinable()) slot->thread.join();
        }
    // The drivers are told only after the slot threads have been joined, so no cycle of those
    // threads can still be inside a driver here.
    Server_DeinitSlots();
    // Runs while the libraries are still loaded and the records still exist, for callers that need
    // either for their own clean-up.
    if (beforeUnload) beforeUnload();
    for (S_DRIVER* d = drivers_; d; d = d->Next) {
        S_SLOT* s = d->FirstSlot;
        while (s) {
            S_SLOT* nextSlot = s->Next;
            S_DEVICE* dev = s->FirstDevice;
            while (dev) {
                // Read before any point is freed: freeing the last point also frees the device,
                // and dev->Next would then be read from deleted memory. The point loop keeps
                // nextPoint for the same reason.
                S_DEVICE* nextDev = dev->Next;
                // A device without points has no last point to take it along, so it is freed
                // directly.
                if (!dev->FirstDataPoint) {
                    FreeDevice(dev);
                } else {
                    S_DATAPOINT* p = dev->FirstDataPoint;
                    while (p) {
                        S_DATAPOINT* nextPoint = p->NextInDevice;
                        FreeDataPoint(s, p); // frees the device with its last point
                        p = nextPoint;
                    }
                }
                dev = nextDev;
            }
            delete[] s->DataList;
            delete[] s->RestartEntry.DataBufferRead;
            delete static_cast<SlotRecord*>(s);
            s = nextSlot;
        }
        d->FirstSlot = nullptr;
    }
    // The head is moved on after each delete, so the member ends as null rather than pointing at a
    // deleted record.
    while (deviceLibs_) {
        S_DEVICELIB* next = deviceLibs_->Next;
        delete static_cast<DeviceLibRecord*>(deviceLibs_);
        deviceLibs_ = next;
    }
    while (drivers_) {
        S_DRIVER* next = drivers_->Next;
        delete static_cast<DriverRecord*>(drivers_);
        drivers_ = next;
    }
}

// Looks only among the drivers already loaded and loads nothing. The name is reduced by
// LibraryBaseName, as on loading, and then compared exactly.
S_DRIVER* CServerCore::FindDriver(const char* name) const {
    if (!name) return nullptr;
    std::string base = LibraryBaseName(name, true, false);
    for (S_DRIVER* d = drivers_; d; d = d->Next)
        if (base == d->Name) return d;
    return nullptr;
}

// Accepts a null driver and answers null, so the lookups can be nested without checks in between,
// as Server_GetDeviceState does. Case does not matter: "plc1" finds "PLC1".
S_SLOT* CServerCore::FindSlot(S_DRIVER* driver, const char* name) const {
    if (!driver || !name) return nullptr;
    std::string trimmed = TrimRight(name);
    for (S_SLOT* s = driver->FirstSlot; s; s = s->Next)
        if (tdx::EqualNoCase(trimmed, s->Name)) return s;
    return nullptr;
}

// Follows the same rules as FindSlot: a null slot gives null, the end of the name is trimmed and
// case is ignored.
S_DEVICE* CServerCore::FindDevice(S_SLOT* slot, const char* node) const {
    if (!slot || !node) return nullptr;
    std::string trimmed = TrimRight(node);
    for (S_DEVICE* d = slot->FirstDevice; d; d = d->Next)
        if (tdx::EqualNoCase(trimmed, d->Node)) return d;
    return nullptr;
}

// Returns the loaded driver of that name or loads it. A new record joins the list only after all
// its functions are bound, so each failure before that just records a code and deletes the record.
S_DRIVER* CServerCore::Server_LoadDriver(int index, const char* name) {
    if (TooLong(name, DRIVER_NAME_SIZE)) {
        errors_.Record(index, ERR_DRIVER_NAME_TOO_LONG);
        return nullptr;
    }
    // A null name becomes an empty base name, which matches no loaded driver, is not searched for
    // in the folder and ends as ERR_DRIVER_LOAD.
    std::string base = name ? LibraryBaseName(name, true, true) : std::string();
    if (!base.empty())
        for (S_DRIVER* d = drivers_; d; d = d->Next)
            if (base == d->Name) return d;

    auto* rec = new (std::nothrow) DriverRecord{};
    if (!rec) {
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    // Only a plain name is looked up, and only inside the DRIVER folder.
    auto file = base.empty() ? std::nullopt : tdx::FindPluginFile(options_.driverDir, base);
    // The order of the test matters: Open dereferences file, so it may run only when a file was
    // found. The debug text uses the same distinction to choose between dlerror and "not found".
    if (!file || !rec->library.Open(*file)) {
        tdx::DebugLine("Tellmar: driver '%s' not loaded: %s", name ? name : "", file ? dlerror() : "not found");
        errors_.Record(index, ERR_DRIVER_LOAD);
        delete rec;
        return nullptr;
    }
    Library& lib = rec->library;
    // Sending and receiving are the two functions a driver cannot do without. The others may be
    // null and are tested where they are used, or replaced by a default.
    rec->SlotTransmitData = lib.Bind<PFN_Driver_SlotTransmitData>(DRIVER_EXPORT_SLOTTRANSMITDATA);
    rec->SlotReceiveData = lib.Bind<PFN_Driver_SlotReceiveData>(DRIVER_EXPORT_SLOTRECEIVEDATA);
    rec->SlotIdle = lib.Bind<PFN_Driver_SlotIdle>(DRIVER_EXPORT_SLOTIDLE);
    if (!rec->SlotTransmitData || !rec->SlotReceiveData) {
        errors_.Record(index, ERR_DRIVER_EXPORTS);
        delete rec;
        return nullptr;
    }
    CopyName(rec->Name, sizeof rec->Name, base);
    rec->hLib = lib.Handle();
    auto getRestartTime = lib.Bind<PFN_Driver_GetRestartTime>(DRIVER_EXPORT_GETRESTARTTIME);
    // Asked once, at loading; a driver without this function gets the default.
    rec->RestartTime = getRestartTime ? getRestartTime() : DRIVER_DEFAULT_RESTART_TIME;
    rec->GetRestartTelegram = lib.Bind<PFN_Driver_GetRestartTelegram>(DRIVER_EXPORT_GETRESTARTTELEGRAM);
    rec->GetRestartTelegramEx = lib.Bind<PFN_Driver_GetRestartTelegramEx>(DRIVER_EXPORT_GETRESTARTTELEGRAMEX);
    rec->InitDriverSlot = lib.Bind<PFN_Driver_InitDriverSlot>(DRIVER_EXPORT_INITDRIVERSLOT);
    rec->DeinitDriverSlot = lib.Bind<PFN_Driver_DeinitDriverSlot>(DRIVER_EXPORT_DEINITDRIVERSLOT);
    rec->GetSchedulerCycle = lib.Bind<PFN_Driver_GetSchedulerCycle>(DRIVER_EXPORT_GETSCHEDULERCYCLE);
    rec->SizeDataList = lib.Bind<PFN_Driver_SizeDataList>(DRIVER_EXPORT_SIZEDATALIST);
    rec->GetPreTime = lib.Bind<PFN_Driver_GetPreTime>(DRIVER_EXPORT_GETPRETIME);
    rec->StartScan = lib.Bind<PFN_Driver_StartScan>(DRIVER_EXPORT_STARTSCAN);
    rec->EscapeScan = lib.Bind<PFN_Driver_EscapeScan>(DRIVER_EXPORT_ESCAPESCAN);
    rec->ProgressScan = lib.Bind<PFN_Driver_ProgressScan>(DRIVER_EXPORT_PROGRESSSCAN);
    rec->WindowDriverParameter = lib.Bind<PFN_Driver_WindowDriverParameter>(DRIVER_EXPORT_WINDOWDRIVERPARAMETER);
    rec->CheckDataPoint = lib.Bind<PFN_Driver_CheckDataPoint>(DRIVER_EXPORT_CHECKDATAPOINT);
    rec->PlaceDataPoint = lib.Bind<PFN_Driver_PlaceDataPoint>(DRIVER_EXPORT_PLACEDATAPOINT);

    // Appended at the end, so the list keeps the order of loading.
    S_DRIVER** tail = &drivers_;
    while (*tail) tail = &(*tail)->Next;
    *tail = rec;
    return rec;
}

// Expects a name already reduced by LibraryBaseName; the comparison is exact.
DeviceLibRecord* CServerCore::FindDeviceLib(const char* baseName) const {
    for (S_DEVICELIB* l = deviceLibs_; l; l = l->Next)
        if (std::strcmp(l->Name, baseName) == 0) return static_cast<DeviceLibRecord*>(l);
    return nullptr;
}

// Works like Server_LoadDriver, but no function is required: a library without
// Device_DataPointInfo is still registered, and Server_CallDataPointInfo then answers 0 for it.
S_DEVICELIB* CServerCore::Server_LoadDeviceLibrary(int index, const char* name) {
    if (TooLong(name, DEVICELIB_NAME_SIZE)) {
        errors_.Record(index, ERR_DEVICE_NAME_TOO_LONG);
        return nullptr;
    }
    std::string base = name ? LibraryBaseName(name, false, true) : std::string();
    if (!base.empty())
        if (auto* lib = FindDeviceLib(base.c_str())) return lib;
    auto* rec = new (std::nothrow) DeviceLibRecord{};
    if (!rec) {
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    auto file = base.empty() ? std::nullopt : tdx::FindPluginFile(options_.deviceDir, base);
    if (!file || !rec->library.Open(*file)) {
        tdx::DebugLine("Tellmar: device library '%s' not loaded", name ? name : "");
        errors_.Record(index, ERR_DEVICE_LOAD);
        delete rec;
        return nullptr;
    }
    CopyName(rec->Name, sizeof rec->Name, base);
    rec->hLib = rec->library.Handle();
    rec->DataPointInfo = rec->library.Bind<PFN_Device_DataPointInfo>("Device_DataPointInfo");
    S_DEVICELIB** tail = &deviceLibs_;
    while (*tail) tail = &(*tail)->Next;
    *tail = rec;
    return rec;
}

// Returns the slot of that name or creates it. An existing slot comes back unchanged. A new one is
// only registered: it runs no cycles until a set-up puts IsInit to 1. A null driver or name gives
// null without an error code.
S_SLOT* CServerCore::Server_CreateSlot(int index, S_DRIVER* driver, const char* slotName) {
    if (!driver || !slotName) return nullptr;
    std::string name = TrimRight(slotName);
    if (S_SLOT* s = FindSlot(driver, name.c_str())) return s;
    if (name.size() >= SLOT_NAME_SIZE) {
        errors_.Record(index, ERR_NAME_TOO_LONG);
        return nullptr;
    }
    auto* drv = static_cast<DriverRecord*>(driver);
    auto* s = new (std::nothrow) SlotRecord{};
    if (!s) {
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    CopyName(s->Name, sizeof s->Name, name);
    s->Driver = driver;
    // Name and Driver are filled in before this call, because the driver is handed the slot
    // itself.
    DWORD n = drv->SizeDataList ? drv->SizeDataList(DRIVER_SIZEDATALIST_ARG, s) : DRIVER_DEFAULT_SIZE_DATALIST;
    // Keeps the driver's answer between 1 and kMaxDriverListSize; the list then gets one entry
    // more. An answer of 0 becomes 1 and gives a list of 2 entries, an answer of 20 gives 21 if
    // the maximum allows it. SizeDataList holds the enlarged number, while the real-time share is
    // reckoned from n.
    n = std::clamp<DWORD>(n, 1, kMaxDriverListSize);
    s->PercentRealTime = PERCENT_REALTIME;
    s->SizeDataListRealTime = LONG(n * PERCENT_REALTIME / 100);
    s->SizeDataList = LONG(n + 1);
    s->DataList = new (std::nothrow) S_DATAPOINT*[n + 1]();
    s->RestartEntry.DataBufferRead = new (std::nothrow) BYTE[4]();
    // One branch serves both allocations, since delete[] on a null pointer does nothing.
    if (!s->DataList || !s->RestartEntry.DataBufferRead) {
        delete[] s->DataList;
        delete[] s->RestartEntry.DataBufferRead;
        delete s;
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    s->DP_NonRealTime_LastTickCount = tdx::TickCount();
    // The driver may ask for a longer cycle, but anything under DRIVER_MIN_SCHEDULER_CYCLE is
    // raised to that minimum.
    DWORD cycle = drv->GetSchedulerCycle ? drv->GetSchedulerCycle(s) : DRIVER_DEFAULT_SCHEDULER_CYCLE;
    s->CycleTime = std::max<DWORD>(cycle, DRIVER_MIN_SCHEDULER_CYCLE);
    s->cycleTime = s->CycleTime;
    s->lastTransmitResult = 1;

    // Linked before its thread starts: Shutdown finds the threads to join through this list.
    S_SLOT** tail = &driver->FirstSlot;
    while (*tail) tail = &(*tail)->Next;
    *tail = s;
    // Without threads the slot's thread object is not joinable, and InitSlotBegin and Shutdown
    // take that as having nothing to wait for.
    if (options_.startThreads) {
        s->thread = std::thread([this, s] { SlotThreadMain(s); });
        s->ThreadHandle = uintptr_t(s->thread.native_handle());
    }
    return s;
}

// Loads the driver and creates the slot when they do not exist yet, and both stay registered even
// if the device then fails. For a node that already exists the device is returned as it is, and
// devicePara is ignored.
S_DEVICE* CServerCore::Server_CreateDevice(int index, const char* driverName, const char* slotName,
                                           const char* nodeName, const char* devicePara) {
    S_DRIVER* driver = Server_LoadDriver(index, driverName);
    if (!driver) return nullptr;
    S_SLOT* slot = Server_CreateSlot(index, driver, slotName);
    if (!slot || !nodeName) return nullptr;
    std::string node = TrimRight(nodeName);
    if (S_DEVICE* d = FindDevice(slot, node.c_str())) return d;
    if (node.size() >= DEVICE_NODE_SIZE) {
        errors_.Record(index, ERR_NAME_TOO_LONG);
        return nullptr;
    }
    auto* dev = new (std::nothrow) DeviceRecord{};
    if (!dev) {
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    CopyName(dev->Node, sizeof dev->Node, node);
    dev->Slot = slot;
    // Server_GetDeviceState gives the same state for a device it cannot find, so a caller cannot
    // tell an unknown device from a new one by it.
    dev->IsInErrorMode = DEVICE_STATE_NEW;
    if (devicePara) {
        // Longer parameters are cut to DEVICE_PARA_SIZE - 1 bytes. No terminator is written, so
        // the copy relies on the record starting out zeroed.
        size_t n = strnlen(devicePara, DEVICE_PARA_SIZE - 1);
        std::memcpy(dev->DevicePara, devicePara, n);
    }
    // The slot thread walks the device list inside its lock.
    SlotLockGuard lock = AcquireSlotLock(slot, index);
    // The device is not in any list yet, so deleting it is all the clean-up needed.
    if (!lock) {
        delete dev;
        return nullptr;
    }
    S_DEVICE** tail = &slot->FirstDevice;
    while (*tail) tail = &(*tail)->Next;
    *tail = dev;
    return dev;
}

// Removes every reference the slot holds to the device before deleting it. Points are not freed
// here; the device must have none left.
void CServerCore::FreeDevice(S_DEVICE* device) {
    S_SLOT* slot = device->Slot;
    // A restart entry for this device leaves the current list first.
    if (slot->RestartEntry.Device == device) {
        DataListRemove(slot, &slot->RestartEntry, false);
        slot->RestartEntry.Device = nullptr;
        slot->RestartEntry.Node = nullptr;
    }
    // So do stand-ins of its points' telegrams: nothing takes their outcome now.
    for (LONG i = slot->CountDataPointTrans; i-- > 0;) {
        // Counting down keeps the indexes still to be visited valid when an entry is removed: with
        // 3 entries the order is 2, 1, 0. The restart entry is tested before Rec is applied, as it
        // is a member of the slot and not a point record.
        S_DATAPOINT* e = slot->DataList[i];
        if (e && e != &slot->RestartEntry && Rec(e)->standIn && e->Device == device) DataListRemove(slot, e, false);
    }
    for (S_DEVICE** link = &slot->FirstDevice; *link; link = &(*link)->Next)
        if (*link == device) {
            *link = device->Next;
            break;
        }
    // Reset without a comparison, so that it cannot go on pointing to the device deleted next.
    slot->RestartCursor = nullptr;
    delete static_cast<DeviceRecord*>(device);
}

// Sets up a slot in three steps: InitSlotBegin stops a slot that is running, InitSlotWaitThread
// waits until its thread is parked, and InitSlotLocked calls the driver under the slot lock.
// Returns 1 on success and 0 on failure.
int CServerCore::Server_InitSlot(int index, const char* driverName, const char* slotName, const char* parameter) {
    bool running = false;
    S_SLOT* slot = InitSlotBegin(index, driverName, slotName, &running);
    if (!slot) return 0;
    return InitSlotFinish(index, slot, running, slotName, parameter);
}

int CServerCore::InitSlotFinish(int index, S_SLOT* slot, bool running, const char* slotName, const char* parameter) {
    // The wait comes before the lock is taken: the slot thread needs that lock to finish its cycle
    // and reach the point where it parks.
    if (running && !InitSlotWaitThread(index, slot)) return 0;
    // The slot thread checks IsInit inside its lock, so no cycle runs while
    // the driver takes the new parameters.
    SlotLockGuard lock = AcquireSlotLock(slot, index);
    if (!lock) return 0;
    return InitSlotLocked(index, slot, slotName, parameter);
}

S_SLOT* CServerCore::InitSlotBegin(int index, const char* driverName, const char* slotName, bool* running) {
    *running = false;
    S_DRIVER* driver = Server_LoadDriver(index, driverName);
    if (!driver) return nullptr;
    auto* slot = static_cast<SlotRecord*>(Server_CreateSlot(index, driver, slotName));
    if (!slot) return nullptr;
    // ERR_SLOT_ALREADY_INIT does not end the set-up here. The return value of the set-up tells
    // whether it worked, not the stored code.
    if (slot->IsInit == 1) {
        // Set up again, also with the same parameters: the driver reads again
        // what its set-up takes from outside the string (settings, caches).
        errors_.Record(index, ERR_SLOT_ALREADY_INIT);
        // Asks the slot thread to park. From here on the slot stays stopped until InitSlotLocked
        // has run to its end.
        slot->IsInit = 0;
        *running = slot->thread.joinable();
    }
    return slot;
}

bool CServerCore::InitSlotWaitThread(int index, S_SLOT* slot) {
    // The slot thread parks between two cycles: looked for every millisecond,
    // within the time of 201 checks 50 ms apart. No settling time after it:
    // the set-up holds the slot lock around the driver's call, and the thread
    // looks at IsInit again inside that lock.
    constexpr uint32_t kParkWaitMs = 201 * 50;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms. The limit is 201 * 50 = 10050 ms.
    const uint32_t start = tdx::TickCount();
    while (slot->WaitingForInit != 1 && tdx::TickCount() - start < kParkWaitMs) tdx::SleepMs(1);
    // Tested again because the loop also ends on time-out, and the thread may have parked just at
    // that moment.
    if (slot->WaitingForInit != 1) {
        errors_.Record(index, ERR_SLOTTHREAD_NO_STOP);
        return false;
    }
    return true;
}

// The caller holds the slot lock. IsInit becomes 1 only in the last step, so each return of 0
// leaves the slot without cycles.
int CServerCore::InitSlotLocked(int index, S_SLOT* s, const char* slotName, const char* parameter) {
    auto* slot = static_cast<SlotRecord*>(s);
    auto* drv = static_cast<DriverRecord*>(slot->Driver);
    if (!drv->InitDriverSlot) {
        errors_.Record(index, ERR_DRIVER_NO_INITSLOT);
        return 0;
    }
    // A null parameter counts as an empty one, both for the driver and for the comparison with the
    // previous parameters.
    const std::string given = parameter ? parameter : "";
    // The list the slot sent last is taken first, as the next cycle would
    // take it, while the driver still knows its telegrams: a write the module
    // confirmed is done; one it did not confirm (yet), or that was not sent,
    // goes with the next list.
    if (slot->CountDataPointTrans > 0) {
        slot->settingUp = true;
        EvaluateList(slot, SchedulerTime());
        slot->settingUp = false;
    }
    if (ListBusyGuard busy = TakeListBusy(slot, options_.listBusyTimeoutMs)) {
        // Entries of the list are no longer in transfer.
        for (LONG i = 0; i < slot->CountDataPointTrans; ++i) {
            S_DATAPOINT* e = slot->DataList[i];
            e->Send = e->Receive = 0;
            e->AccessRead = e->AccessWrite = 0;
        }
    }
    slot->CountDataPointTrans = 0;
    // The old parameters no longer describe the slot while its driver is
    // being set up: a set-up that fails leaves them unknown.
    const bool same = slot->parametersKnown && slot->parameters == given;
    slot->parametersKnown = false;
    if (!drv->InitDriverSlot(slotName, given.c_str())) {
        errors_.Record(index, ERR_SLOT_INIT);
        return 0;
    }
    // Cycle time and list size are asked again because the driver's answers may depend on the
    // parameters it has just taken.
    DWORD cycle = drv->GetSchedulerCycle ? drv->GetSchedulerCycle(slot) : DRIVER_DEFAULT_SCHEDULER_CYCLE;
    slot->CycleTime = std::max<DWORD>(cycle, DRIVER_MIN_SCHEDULER_CYCLE);
    slot->cycleTime = slot->CycleTime;
    DWORD n = drv->SizeDataList ? drv->SizeDataList(DRIVER_SIZEDATALIST_ARG, slot) : DRIVER_DEFAULT_SIZE_DATALIST;
    n = std::clamp<DWORD>(n, 1, kMaxDriverListSize);
    if (ListBusyGuard busy = TakeListBusy(slot, options_.listBusyTimeoutMs)) {
        // The count was set to 0 above, so a list of another size has no entries to take over. If
        // memory runs out, the old list and its sizes stay together and the set-up continues with
        // them.
        if (LONG(n + 1) != slot->SizeDataList) {
            auto* list = new (std::nothrow) S_DATAPOINT*[n + 1]();
            if (list) {
                delete[] slot->DataList;
                slot->DataList = list;
                slot->SizeDataList = LONG(n + 1);
                slot->SizeDataListRealTime = LONG(n * PERCENT_REALTIME / 100);
            } else {
                errors_.Record(index, ERR_NO_MEMORY);
            }
        }
    }
    // A set-up with the parameters the slot had changes nothing the points
    // read; any other makes what they read before old until the slot answers
    // them again.
    if (!same) slot->generation.fetch_add(1, std::memory_order_relaxed);
    // Nor is what a module held known after it.
    ForgetSlot(slot);
    // Remembered only after the driver has accepted them, so the next set-up compares with
    // parameters that were really in force.
    slot->parameters = given;
    slot->parametersKnown = true;
    slot->IsInit = 1;
    return 1;
}

BOOL CServerCore::Server_CallDataPointInfo(int index, const char* driver, const char* deviceLib, const char* node,
                                           const char* devicePara, char* address, BYTE* addressMode, DWORD* addressOut,
                                           DWORD* dataType, DWORD* targetType, WORD* access, PFN_CONVERTREAD* read,
                                           PFN_CONVERTWRITE* write, void* sigMin, void* sigMax, void* varMin,
                                           void* varMax, char* unit, int unitSize, void* defaultValue, DWORD* count,
                                           BOOL checkSymbol) {
    // The library may cut the driver text: it gets a copy.
    char driverCopy[DRIVER_NAME_SIZE] = {};
    // The copy leaves the last byte of the zeroed buffer alone, so a longer name is cut but still
    // terminated.
    if (driver) std::strncpy(driverCopy, driver, sizeof driverCopy - 1);
    S_DEVICELIB* lib = Server_LoadDeviceLibrary(index, deviceLib);
    if (!lib) return 0;
    if (!lib->DataPointInfo) return 0;
    // An exception from the library ends here and becomes the same 0 as a refusal; no error code
    // is recorded for it.
    try {
        return lib->DataPointInfo(driverCopy, deviceLib, node ? node : "", devicePara ? devicePara : "", address,
                                  addressMode, addressOut, dataType, targetType, access, read, write, sigMin, sigMax,
                                  varMin, varMax, unit, unitSize, defaultValue, count, checkSymbol);
    } catch (...) {
        return 0;
    }
}

// The function is bound anew on each call instead of being kept in the record. A library without
// it gives 0 with ERR_DEVICE_NO_CHECKDRIVER; otherwise the library's own answer is passed on.
int CServerCore::Server_CheckDriver(int index, const char* deviceLib, const char* driver) {
    S_DEVICELIB* lib = Server_LoadDeviceLibrary(index, deviceLib);
    if (!lib) return 0;
    auto check = static_cast<DeviceLibRecord*>(lib)->library.Bind<PFN_Device_CheckDriver>("Device_CheckDriver");
    if (!check) {
        errors_.Record(index, ERR_DEVICE_NO_CHECKDRIVER);
        return 0;
    }
    char driverCopy[DRIVER_NAME_SIZE] = {};
    if (driver) std::strncpy(driverCopy, driver, sizeof driverCopy - 1);
    return check(driverCopy);
}

// A null driver is treated like one without the function. Any answer below DRIVER_MIN_PRETIME is
// raised to it.
DWORD CServerCore::Server_GetPreTime(int index, S_DRIVER* driver, DWORD pollTime, DWORD bufferSize) {
    auto* drv = static_cast<DriverRecord*>(driver);
    if (!drv || !drv->GetPreTime) {
        errors_.Record(index, ERR_DRIVER_NO_PRETIME);
        return 0;
    }
    return std::max<DWORD>(drv->GetPreTime(pollTime, bufferSize), DRIVER_MIN_PRETIME);
}

int CServerCore::Server_StartScan(int index, const char* driverName, const char* slotName, const char* text1,
                                  const char* text2) {
    PFN_Driver_StartScan start = StartScanBegin(index, driverName, slotName);
    if (!start) return 0;
    return StartScanFinish(index, start(slotName, text1 ? text1 : "", text2 ? text2 : ""));
}

// Checks and reserves a scan but leaves the driver call to the caller, who must pass its result to
// StartScanFinish. scanDriver_ is also the mark that a scan is running, one for the whole server
// whatever the driver. Every failure after it is set has to clear it, or each later scan would end
// in ERR_SCAN_RUNNING.
PFN_Driver_StartScan CServerCore::StartScanBegin(int index, const char* driverName, const char* slotName,
                                                 S_SLOT** slotOut) {
    if (slotOut) *slotOut = nullptr;
    if (scanDriver_) {
        errors_.Record(index, ERR_SCAN_RUNNING);
        return nullptr;
    }
    S_DRIVER* driver = Server_LoadDriver(index, driverName);
    if (!driver) return nullptr;
    scanDriver_ = driver;
    S_SLOT* slot = Server_CreateSlot(index, driver, slotName);
    // A slot that this call had to create has not been set up, so a new slot name ends here,
    // though the slot stays registered.
    if (!slot || slot->IsInit != 1) {
        errors_.Record(index, ERR_AUTOSCAN_SLOT_NOT_INIT);
        scanDriver_ = nullptr;
        return nullptr;
    }
    auto* drv = static_cast<DriverRecord*>(driver);
    if (!drv->StartScan) {
        errors_.Record(index, ERR_DRIVER_FUNCTION_MISSING);
        scanDriver_ = nullptr;
        return nullptr;
    }
    if (slotOut) *slotOut = slot;
    scanSlot_ = slot;
    return drv->StartScan;
}

// Undoes the reservation if the driver refused. On success the marks stay until Server_EscapeScan
// clears them.
int CServerCore::StartScanFinish(int index, BOOL result) {
    if (!result) {
        errors_.Record(index, ERR_SCAN_START);
        scanDriver_ = nullptr;
        scanSlot_ = nullptr;
    }
    return result;
}

int CServerCore::Server_EscapeScan(int index) {
    if (!scanDriver_) return 0;
    auto* drv = static_cast<DriverRecord*>(scanDriver_);
    if (!drv->EscapeScan) {
        errors_.Record(index, ERR_DRIVER_FUNCTION_MISSING);
        return 0;
    }
    // The driver is called before the marks are cleared, so a new scan cannot be reserved until it
    // has returned.
    drv->EscapeScan();
    scanDriver_ = nullptr;
    scanSlot_ = nullptr;
    return 1;
}

// Returns 1 for a running scan even when the buffer is null or the length is not positive; the
// driver is then not asked.
int CServerCore::Server_ProgressScan(int index, char* buffer, int length) {
    if (!scanDriver_) return 0;
    auto* drv = static_cast<DriverRecord*>(scanDriver_);
    if (!drv->ProgressScan) {
        errors_.Record(index, ERR_DRIVER_FUNCTION_MISSING);
        return 0;
    }
    if (buffer && length > 0) drv->ProgressScan(buffer, length);
    return 1;
}

int CServerCore::Server_GetDeviceState(const char* driver, const char* slot, const char* node) {
    S_DEVICE* dev = FindDevice(FindSlot(FindDriver(driver), slot), node);
    return dev ? dev->IsInErrorMode.load() : DEVICE_STATE_NEW;
}

namespace {

// Common frame of the slot queries: finds driver and slot without loading or creating either, then
// runs f under the slot lock. Returns 1 only if f ran; each other way out records its own code.
template <typename F>
int WithSlot(CServerCore& core, ErrorStore& errors, int index, const char* driverName, const char* slotName, F f) {
    S_DRIVER* driver = core.FindDriver(driverName);
    if (!driver) {
        errors.Record(index, ERR_DRIVER_NOT_LOADED);
        return 0;
    }
    S_SLOT* slot = core.FindSlot(driver, slotName);
    if (!slot) {
        errors.Record(index, ERR_SLOT_NOT_REGISTERED);
        return 0;
    }
    // The counters change on the slot thread inside its lock.
    SlotLockGuard lock = core.AcquireSlotLock(slot, index);
    if (!lock) return 0;
    f(slot);
    return 1;
}

} // namespace

int CServerCore::Server_GetSlotInformation(int index, const char* driver, const char* slot, SlotInformation* out) {
    return WithSlot(*this, errors_, index, driver, slot, [&](S_SLOT* s) {
        // Gathered in a local and copied at the end, so a null out is allowed. Devices still in
        // the new state count as not OK.
        SlotInformation info{LONG(s->CountRequest), LONG(s->CountGet), LONG(s->CountRealTimeError), 0};
        for (S_DEVICE* d = s->FirstDevice; d; d = d->Next)
            if (d->IsInErrorMode != DEVICE_STATE_OK) ++info.DevicesNotOk;
        if (out) *out = info;
    });
}

int CServerCore::Server_GetSlotStatistics(int index, const char* driver, const char* slot, SlotStatistics* out) {
    return WithSlot(*this, errors_, index, driver, slot, [&](S_SLOT* s) {
        // Filled by position, so the order here must follow the fields of SlotStatistics. The two
        // closing zeros are Devices and DevicesOk, counted in the loop below.
        SlotStatistics st{LONG(s->DP_RealTime_activated),
                          LONG(s->DP_RealTime_request),
                          LONG(s->DP_RealTime_confirmed),
                          LONG(s->DP_RealTime_nodata),
                          LONG(s->DP_RealTime_time_error),
                          LONG(s->DP_RealTime_no_request),
                          LONG(s->DP_NonRealTime_activated),
                          LONG(s->DP_NonRealTime_request),
                          LONG(s->DP_NonRealTime_confirmed),
                          LONG(s->DP_NonRealTime_nodata),
                          LONG(s->DP_NonRealTime_last_cycletime),
                          0,
                          0};
        for (S_DEVICE* d = s->FirstDevice; d; d = d->Next) {
            ++st.Devices;
            if (d->IsInErrorMode == DEVICE_STATE_OK) ++st.DevicesOk;
        }
        if (out) *out = st;
    });
}

// The two activated counts are left as they are; the request, outcome and error counts and the
// last cycle time go to 0.
int CServerCore::Server_ClearSlotInformation(int index, const char* driver, const char* slot) {
    return WithSlot(*this, errors_, index, driver, slot, [](S_SLOT* s) {
        s->CountRequest = s->CountGet = s->CountRealTimeError = 0;
        s->DP_RealTime_request = s->DP_RealTime_confirmed = s->DP_RealTime_time_error = 0;
        s->DP_RealTime_nodata = s->DP_RealTime_no_request = 0;
        s->DP_NonRealTime_request = s->DP_NonRealTime_confirmed = s->DP_NonRealTime_nodata = 0;
        s->DP_NonRealTime_last_cycletime = 0;
    });
}

int CServerCore::Server_GetSlotMode(int index, const char* driverName, const char* slotName) {
    S_DRIVER* driver = FindDriver(driverName);
    if (!driver) {
        errors_.Record(index, ERR_DRIVER_NOT_LOADED);
        return 0;
    }
    S_SLOT* slot = FindSlot(driver, slotName);
    if (!slot) {
        errors_.Record(index, ERR_SLOT_NOT_REGISTERED);
        return 0;
    }
    // 0 can mean a slot that is not set up as well as an unknown one; only the unknown one records
    // a code.
    return slot->IsInit;
}

// Called once per driver with a null argument, not once per slot. Drivers without the function are
// passed over.
void CServerCore::Server_DeinitSlots() {
    for (S_DRIVER* d = drivers_; d; d = d->Next) {
        auto* drv = static_cast<DriverRecord*>(d);
        if (drv->DeinitDriverSlot) drv->DeinitDriverSlot(nullptr);
    }
}

thread_local bool CServerCore::clientLockWaitOver_ = false;

// The guard may come back empty, with ERR_SLOTLOCK recorded; the caller has to test it before
// touching the slot.
SlotLockGuard CServerCore::AcquireSlotLock(S_SLOT* slot, int index) {
    SlotLockGuard lock = ClientLock(slot);
    if (!lock) errors_.Record(index, ERR_SLOTLOCK);
    return lock;
}

// The lock is tried before the time is checked, so a wait of 0 ms still makes one attempt. An
// empty guard means the time ran out.
SlotLockGuard CServerCore::TryLockSlot(S_SLOT* slot, uint32_t ms) {
    // Polled rather than a timed wait, so that every lock is seen by the thread checker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!slot->SlotLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return SlotLockGuard(slot);
}

// Waits without limit, so the guard it returns always holds the lock.
SlotLockGuard CServerCore::LockSlot(S_SLOT* slot) {
    slot->SlotLock.lock();
    return SlotLockGuard(slot);
}

// Waits for the list flag and sets it; an empty guard means it stayed set too long. listBusyCs_ is
// held throughout, so two callers cannot both find the flag clear. The time is counted in sleeps,
// not measured: 10 ms gives ten sleeps of 1 ms, 11 ms gives six of 2 ms.
ListBusyGuard CServerCore::TakeListBusy(S_SLOT* slot, uint32_t ms) {
    std::lock_guard cs(listBusyCs_);
    uint32_t slept = 0;
    const uint32_t step = ms > 10 ? 2 : 1;
    while (slot->IsInWriteReadList.load(std::memory_order_acquire)) {
        if (slept >= ms) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        slept += step;
    }
    slot->IsInWriteReadList.store(1, std::memory_order_relaxed);
    return ListBusyGuard(slot);
}

} // namespace tlm
