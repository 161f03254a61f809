#pragma once
// Control block of the test transport driver: the test reads the calls the
// server made and sets how the driver answers. Found with dlsym("TestDrv_Control").
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <tellmar/records.h>

struct TestDrvEntry {
    S_DATAPOINT* record;
    BYTE mode;
    DWORD address;
    std::string node;
    WORD send;
    WORD receive;
    LONG size;
    LONG onlineType;
    DWORD valueBytes;                 // what an answer brings (EntryValueBytes)
    const BYTE* readBuffer = nullptr; // where an answer goes (the record may be gone later)
    std::vector<BYTE> write{};        // the bytes of a write (Send set) as handed over
    // In a receive call (or in a transmit call, when the module takes writes
    // as they are sent): whether the module took the write, and what it answered to the read.
    bool confirmed = false;
    std::vector<BYTE> answer{};
};

enum TestDrvCallKind { CALL_TRANSMIT = 1, CALL_RECEIVE, CALL_IDLE, CALL_RESTART, CALL_INIT, CALL_DEINIT, CALL_SCAN };

struct TestDrvCall {
    TestDrvCallKind kind;
    std::string slot;
    LONG count = 0;
    std::vector<TestDrvEntry> entries;
    DWORD t0 = 0; // the slot's LastSchedulerTime at the call
};

// A slot set-up as the driver saw it at its end.
struct TestDrvInit {
    std::string slot;
    std::string parameter;
    LONG lastSetDriver; // what 5055 answered then
};

struct TestDrvControl {
    std::mutex mutex;
    std::vector<TestDrvCall> calls;
    std::vector<TestDrvInit> inits;
    // Answers.
    DWORD sizeDataList = 20;
    DWORD schedulerCycle = 100;
    DWORD restartTime = 3000;
    LONG transmitResult = 1;
    LONG receiveResult = 1;
    BOOL initResult = 1;
    BOOL restartResult = 1;
    BYTE restartMode = 7;
    DWORD restartAddress = 0x55;
    BYTE checkData[4] = {1, 2, 3, 4};
    DWORD checkFlag = 0;
    BYTE restartAnswer[4] = {1, 2, 3, 4};
    DWORD timestamp = 0;
    bool record = true; // keep a copy of every call
    BOOL scanResult = 1;
    bool answerAtTransmit = false;     // reads answered while the list is sent
    std::set<std::string> silentNodes; // never answer, never confirm
    bool confirmWrites = true;         // false: reads are answered, writes never confirmed
    // Writes of more bytes are never sent (a point no telegram can carry); 0: none.
    LONG maxWriteBytes = 0;
    // Confirmed writes change the values answered (as a module does: the
    // value's bytes, EntryValueBytes).
    bool writesChangeValues = false;
    // The module takes a write when it is sent (as on a bus), not when its
    // confirmation is received: a write the server takes out of the list
    // meanwhile has still reached it.
    bool writesTakenAtTransmit = false;
    std::map<uint64_t, std::vector<BYTE>> values; // (mode << 32 | address) -> answer bytes
    // The modules as a real one holds its bytes, instead of `values`: reads
    // answer from them and writes change them (as `writesChangeValues`).
    // A module is its node's number as the frame drivers read it (a letter,
    // then digits, the rest ignored: M3, M03, M003 and M3x are one module);
    // it holds one space of parameters, 4-byte units one after another
    // (code << 16 | index is unit `address`; a narrow or packed value is
    // written as its whole units from the write buffer, which holds them,
    // and read as its value's bytes), and one of memory, counted by the
    // byte (C variables at their address, userware at it plus the module's
    // userware base, firmware plus the firmware base). Any other mode's
    // address is a space apart.
    bool moduleBytes = false;
    static constexpr DWORD kUserwareBase = 0x40000; // a module's userware base unless set in `userwareBases`
    static constexpr DWORD kFirmwareBase = 0x800000;
    enum : DWORD { SPACE_PARAMETERS = 1, SPACE_MEMORY = 2, SPACE_APART = 0x100 /* + address mode */ };
    std::map<DWORD, DWORD> userwareBases; // module -> userware base (0: no userware, its points go nowhere)
    struct Held {
        DWORD module, space;
        uint64_t at;
        bool operator<(const Held& o) const { return std::tie(module, space, at) < std::tie(o.module, o.space, o.at); }
    };
    std::map<Held, BYTE> held; // what the modules hold
    // Driver_PlaceDataPoint answers 0 for every point (a driver that cannot say).
    bool placeUnknown = false;
    // Devices that never answer a read (their writes are taken); the place
    // of their points reads nothing. Also the nodes listed in the file named
    // by TESTDRV_NOREADS_FILE while it exists (a driver in another process).
    std::set<std::string> noReadsFor;

    // The node's module number: -1 for a name without one.
    static LONG ModuleNumber(const std::string& node) {
        if (node.size() < 2 || node[1] < '0' || node[1] > '9') return -1;
        return LONG(std::strtol(node.c_str() + 1, nullptr, 10));
    }
    static DWORD ModuleOf(const std::string& node) {
        const LONG n = ModuleNumber(node);
        return n < 0 ? 0 : DWORD(n);
    }
    DWORD UserwareBase(DWORD module) const {
        auto it = userwareBases.find(module);
        return it == userwareBases.end() ? kUserwareBase : it->second;
    }
    // Where the first byte of a telegram of (mode, address) lies in the
    // module; false where no telegram goes (userware without a base, an
    // address past 32 bits with its base, the driver's own entries).
    bool PlaceOf(DWORD module, BYTE mode, DWORD address, DWORD* space, uint64_t* first) const {
        switch (mode) {
        case ADRESSMODE_DIRECT:
            *space = SPACE_PARAMETERS;
            *first = uint64_t(address) * 4;
            return true;
        case ADRESSMODE_C_VARIABLE:
        case ADRESSMODE_USERWARE:
        case ADRESSMODE_FIRMWARE: {
            const uint64_t base = mode == ADRESSMODE_FIRMWARE   ? kFirmwareBase
                                  : mode == ADRESSMODE_USERWARE ? UserwareBase(module)
                                                                : 0;
            if (mode == ADRESSMODE_USERWARE && base == 0) return false;
            *space = SPACE_MEMORY;
            *first = address + base;
            return *first <= 0xFFFFFFFFu;
        }
        case ADRESSMODE_SCRIVORA_DIRECT: return false;
        default:
            *space = SPACE_APART + mode;
            *first = uint64_t(address) << 16;
            return true;
        }
    }
    // Bytes of a point's value, and those a write of it sends: a
    // parameter's whole units.
    static DWORD ValueBytes(const S_DATAPOINT* p) {
        LONG n = DataValueSize(p->OnlineDataType, p->TargetDataType, p->Count);
        if (p->SizeDataBuffer > 0) n = std::min(n, p->SizeDataBuffer);
        return n > 0 ? DWORD(n) : 0;
    }
    static DWORD WriteBytes(const S_DATAPOINT* p) {
        const DWORD n = ValueBytes(p);
        // Never past the buffer: the server's hold whole units of the point's size.
        const DWORD held = (DWORD(std::max<LONG>(p->SizeDataBuffer, 4)) + 3) / 4 * 4;
        return std::min(held, p->AddressMode == ADRESSMODE_DIRECT ? (n + 3) / 4 * 4 : n);
    }
    // What module `node` holds at (mode, address) and on (0 where it holds nothing yet).
    std::vector<BYTE> Bytes(const std::string& node, BYTE mode, DWORD address, size_t n) const {
        std::vector<BYTE> out(n, 0);
        DWORD space = 0;
        uint64_t first = 0;
        const DWORD module = ModuleOf(node);
        if (!PlaceOf(module, mode, address, &space, &first)) return out;
        for (size_t i = 0; i < n; ++i)
            if (auto it = held.find({module, space, first + i}); it != held.end()) out[i] = it->second;
        return out;
    }
    void PutBytes(const std::string& node, BYTE mode, DWORD address, const BYTE* from, size_t n) {
        DWORD space = 0;
        uint64_t first = 0;
        const DWORD module = ModuleOf(node);
        if (!PlaceOf(module, mode, address, &space, &first)) return;
        for (size_t i = 0; i < n; ++i) held[{module, space, first + i}] = from[i];
    }
    // The same of module 1 (node M1).
    std::vector<BYTE> Bytes(BYTE mode, DWORD address, size_t n) const { return Bytes("M1", mode, address, n); }
    void PutBytes(BYTE mode, DWORD address, const BYTE* from, size_t n) { PutBytes("M1", mode, address, from, n); }
    std::vector<std::vector<BYTE>> written; // bytes of every confirmed write
    // A telegram at these keys carries at most so many value bytes: a point
    // that reads more (EntryValueBytes) no telegram carries. Driver_CheckDataPoint
    // says so, and a read of one is never answered (the frame drivers send nothing).
    std::map<uint64_t, DWORD> carries;
    bool Carried(const S_DATAPOINT* p) const {
        auto it = carries.find(Key(p->AddressMode, p->Address));
        return it == carries.end() || EntryValueBytes(p) <= it->second;
    }
    // CAN-identifier points (mode 3) of these addresses as the frame drivers
    // serve them: the frames seen on the address so far (their value from
    // `values`). A read is answered only by a frame that came since the
    // point's count, which becomes the frame count; a point not yet answered
    // starts at the count. Other CAN-identifier points read as any point.
    std::map<DWORD, DWORD> frames;
    // Set-up, scan start and transmit calls on these slots wait until the slot
    // is let go (a card start-up, a long transfer); `holding` counts the calls waiting now.
    std::set<std::string> holdSlots;
    int holding = 0;
    std::condition_variable released;
    // Direct link: a mode-18 address-0 entry copies this file to the path in
    // its read buffer; a mode-18 address-1 entry records both its buffers.
    std::string attSource;
    std::string loadRead, loadWrite;
    LONG loadSize = 0;
    bool loadTerminated = false;
    bool loadRefused = false;
    LONG handOverResult = 1;
    // The parameter dialog: its answer and what it puts into the buffers.
    LONG dialogResult = 2;
    std::string dialogSlot, dialogParameter;
    // The thread the dialog ran on, and what it does meanwhile (outside the mutex).
    std::thread::id dialogThread;
    std::function<void()> onDialog;

    static uint64_t Key(BYTE mode, DWORD address) { return (uint64_t(mode) << 32) | address; }
    std::vector<TestDrvCall> Calls(TestDrvCallKind kind) {
        std::lock_guard lock(mutex);
        std::vector<TestDrvCall> out;
        for (auto& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    void Reset() {
        std::lock_guard lock(mutex);
        calls.clear();
        inits.clear();
        sizeDataList = 20;
        schedulerCycle = 100;
        restartTime = 3000;
        transmitResult = 1;
        receiveResult = 1;
        initResult = 1;
        restartResult = 1;
        restartMode = 7;
        restartAddress = 0x55;
        checkFlag = 0;
        timestamp = 0;
        record = true;
        scanResult = 1;
        answerAtTransmit = false;
        silentNodes.clear();
        confirmWrites = true;
        maxWriteBytes = 0;
        writesChangeValues = false;
        writesTakenAtTransmit = false;
        moduleBytes = false;
        userwareBases.clear();
        held.clear();
        placeUnknown = false;
        noReadsFor.clear();
        holdSlots.clear();
        released.notify_all();
        values.clear();
        written.clear();
        carries.clear();
        frames.clear();
        attSource.clear();
        loadRead.clear();
        loadWrite.clear();
        loadSize = 0;
        loadTerminated = false;
        loadRefused = false;
        handOverResult = 1;
        dialogResult = 2;
        dialogSlot.clear();
        dialogParameter.clear();
        dialogThread = {};
        onDialog = nullptr;
    }
    void Hold(const std::string& slot) {
        std::lock_guard lock(mutex);
        holdSlots.insert(slot);
    }
    void LetGo(const std::string& slot) {
        std::lock_guard lock(mutex);
        holdSlots.erase(slot);
        released.notify_all();
    }
    int Holding() {
        std::lock_guard lock(mutex);
        return holding;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex);
        calls.clear();
        inits.clear();
    }
    std::vector<TestDrvInit> Inits() {
        std::lock_guard lock(mutex);
        return inits;
    }
};

extern "C" typedef TestDrvControl* (*PFN_TestDrv_Control)(void);
