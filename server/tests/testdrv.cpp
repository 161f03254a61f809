// Test transport driver: records every call and answers from its control block.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <tellmar/host_api.h>

#include "testdrv_control.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestDrvControl g_control;

// Reads of these addresses (mode 0) answer what the host told the driver.
constexpr DWORD kAddrLastSetDriver = 0x5055; // 5055 asked during the slot set-up
constexpr DWORD kAddrDevicePara = 0xDE;      // first 4 bytes of the point's device parameter string
LONG g_lastSetDriver = -1;

// One line per slot set-up and deinit into the file named by TESTDRV_LOG
// (for tests that run the driver in another process).
void Log(const char* what, const char* slot) {
    const char* file = std::getenv("TESTDRV_LOG");
    if (!file || !*file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %s\n", what, slot ? slot : "(null)");
        std::fclose(f);
    }
}

// The arguments the driver was handed, one line each, into the file named
// by TESTDRV_ARGS: slot set-ups, scan starts and the bytes of confirmed writes.
void LogArgs(const std::string& line) {
    const char* file = std::getenv("TESTDRV_ARGS");
    if (!file || !*file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

[[maybe_unused]] std::string Hex(const BYTE* bytes, LONG size) {
    std::string out;
    char b[4];
    for (LONG i = 0; bytes && i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// The monotonic time of every transmit that sends a write, one line each, into
// the file named by TESTDRV_WRITE_SENT (benchmarks time a write from there).
void StampWriteSent(S_DATAPOINT** list, LONG count) {
    const char* file = std::getenv("TESTDRV_WRITE_SENT");
    if (!file || !*file || !std::any_of(list, list + count, [](const S_DATAPOINT* p) { return p->Send == 1; })) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(f);
    }
}

// Answers a read the host knows about; false for any other.
[[maybe_unused]] bool HostAnswer(S_DATAPOINT* p) {
    if (p->AddressMode != 0 || p->SizeDataBuffer < 4) return false;
    if (p->Address == kAddrLastSetDriver) {
        std::memcpy(p->DataBufferRead, &g_lastSetDriver, 4);
        return true;
    }
    if (p->Address == kAddrDevicePara) {
        char para[256] = {};
        if (!tellmar::host::GetDevicePara(tellmar::host::HandleOf(p), para)) std::strcpy(para, "none");
        std::memcpy(p->DataBufferRead, para, 4);
        return true;
    }
    return false;
}

// For a driver in another process: TESTDRV_ATT names the attribute file
// handed out when no test set one, and the nodes listed in the file named by
// TESTDRV_SILENT_FILE are silent while that file exists.
std::string AttSource() {
    if (!g_control.attSource.empty()) return g_control.attSource;
    const char* env = std::getenv("TESTDRV_ATT");
    return env ? env : "";
}

[[maybe_unused]] bool SilentNode(const char* node) {
    if (g_control.silentNodes.count(node)) return true;
    const char* file = std::getenv("TESTDRV_SILENT_FILE");
    if (!file || !*file) return false;
    FILE* f = std::fopen(file, "r");
    if (!f) return false;
    char name[64];
    bool silent = false;
    while (!silent && std::fscanf(f, "%63s", name) == 1) silent = std::strcmp(name, node) == 0;
    std::fclose(f);
    return silent;
}

// A device that answers no read: of g_control.noReadsFor, or listed in the
// file named by TESTDRV_NOREADS_FILE while that file exists.
// `file`: the list's file as TESTDRV_NOREADS_FILE names it (looked up once a call).
bool NoReads(const char* node, const char* file = std::getenv("TESTDRV_NOREADS_FILE")) {
    if (!g_control.noReadsFor.empty() && g_control.noReadsFor.count(node)) return true;
    if (!file || !*file) return false;
    FILE* f = std::fopen(file, "r");
    if (!f) return false;
    char name[64];
    bool listed = false;
    while (!listed && std::fscanf(f, "%63s", name) == 1) listed = std::strcmp(name, node) == 0;
    std::fclose(f);
    return listed;
}

const char* NodeName(const S_DATAPOINT* p) { return p->Node ? p->Node->Node : ""; }

// Puts the answer of a read into its buffer (g_control.mutex held).
[[maybe_unused]] void AnswerRead(S_DATAPOINT* p, const char* noReadsFile) {
    if (p->OnlineDataType == DATATYPE_ERRORTELEGRAMM) {
        std::memcpy(p->DataBufferRead, g_control.restartAnswer, 4);
    } else {
        if (!g_control.Carried(p) || NoReads(NodeName(p), noReadsFile)) return;
        DWORD space = 0;
        uint64_t first = 0;
        if (g_control.moduleBytes &&
            !g_control.PlaceOf(TestDrvControl::ModuleOf(NodeName(p)), p->AddressMode, p->Address, &space, &first))
            return;
        if (auto frame = g_control.frames.find(p->Address);
            p->AddressMode == ADRESSMODE_CAN_ID_DIRECT && frame != g_control.frames.end()) {
            if (frame->second == DWORD(p->CountOfRead)) return;
            p->CountOfRead = LONG(frame->second) - 1; // counted up below
        }
        // The value's bytes as the frame drivers fetch them; the rest of the buffer stays.
        auto it = g_control.values.find(TestDrvControl::Key(p->AddressMode, p->Address));
        const size_t n = EntryValueBytes(p);
        std::memset(p->DataBufferRead, 0, n);
        if (g_control.moduleBytes) {
            const auto held = g_control.Bytes(NodeName(p), p->AddressMode, p->Address, n);
            std::memcpy(p->DataBufferRead, held.data(), n);
        } else if (it != g_control.values.end())
            std::memcpy(p->DataBufferRead, it->second.data(), std::min(it->second.size(), n));
        else HostAnswer(p);
    }
    p->Receive = 0;
    p->Timestamp = g_control.timestamp;
    ++p->CountOfRead;
}

// The bytes a write telegram sends: a parameter's whole units from the
// write buffer, cut at the buffer's end.
std::vector<BYTE> Sent(const S_DATAPOINT* p) {
    std::vector<BYTE> out(TestDrvControl::WriteBytes(p), 0);
    // A write buffer holds the value's whole units.
    for (size_t i = 0; i < out.size(); ++i) out[i] = p->DataBufferWrite[i];
    return out;
}

// The module takes a write's bytes (g_control.mutex held); false when no
// telegram reached it (userware without a base).
bool TakeWrite(S_DATAPOINT* p) {
    DWORD space = 0;
    uint64_t first = 0;
    if (g_control.moduleBytes &&
        !g_control.PlaceOf(TestDrvControl::ModuleOf(NodeName(p)), p->AddressMode, p->Address, &space, &first))
        return false;
    char head[32];
    std::snprintf(head, sizeof head, "write %u|%X ", p->AddressMode, p->Address);
    LogArgs(head + Hex(p->DataBufferWrite, p->SizeDataBuffer));
    // The telegram's bytes: a narrow parameter value's whole unit.
    if (g_control.record)
        g_control.written.emplace_back(
            p->DataBufferWrite,
            p->DataBufferWrite + std::max<size_t>(size_t(p->SizeDataBuffer), TestDrvControl::WriteBytes(p)));
    if (!g_control.writesChangeValues) return true;
    const std::vector<BYTE> sent = Sent(p);
    if (g_control.moduleBytes) {
        g_control.PutBytes(NodeName(p), p->AddressMode, p->Address, sent.data(), sent.size());
    } else {
        auto& value = g_control.values[TestDrvControl::Key(p->AddressMode, p->Address)];
        value.resize(std::max(value.size(), sent.size()));
        std::copy(sent.begin(), sent.end(), value.begin());
    }
    return true;
}

TestDrvCall Snapshot(TestDrvCallKind kind, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    TestDrvCall call{kind, slot ? slot->Name : "", count, {}, slot ? slot->LastSchedulerTime : 0};
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        call.entries.push_back({p, p->AddressMode, p->Address, p->Node ? p->Node->Node : "", p->Send, p->Receive,
                                p->SizeDataBuffer, p->OnlineDataType, EntryValueBytes(p), p->DataBufferRead});
        if (p->Send == 1 && p->DataBufferWrite && p->SizeDataBuffer > 0)
            call.entries.back().write.assign(
                p->DataBufferWrite,
                p->DataBufferWrite + std::max<size_t>(size_t(p->SizeDataBuffer), TestDrvControl::WriteBytes(p)));
    }
    return call;
}

} // namespace

EXPORT TestDrvControl* TestDrv_Control() { return &g_control; }

EXPORT BOOL Driver_InitDriverSlot(const char* slot, const char* parameter) {
    Log("init", slot);
    LogArgs(std::string("init ") + (slot ? slot : "") + "|" + (parameter ? parameter : ""));
    // A slot whose set-up never returns (TESTDRV_HOLD_INIT): a core loop held for good.
    if (const char* held = std::getenv("TESTDRV_HOLD_INIT"); held && slot && std::strcmp(held, slot) == 0)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    // For a driver in another process: set-ups wait while the file named by
    // TESTDRV_HOLD_INIT_FILE exists (a card start-up).
    if (const char* file = std::getenv("TESTDRV_HOLD_INIT_FILE"); file && *file)
        while (std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::unique_lock lock(g_control.mutex);
    g_control.calls.push_back({CALL_INIT, slot ? slot : "", 0, {}, 0});
    // A held slot's set-up lasts until it is let go (a card start-up).
    const std::string name = slot ? slot : "";
    if (g_control.holdSlots.count(name)) {
        ++g_control.holding;
        g_control.released.wait(lock, [&] { return !g_control.holdSlots.count(name); });
        --g_control.holding;
    }
    lock.unlock();
    // The process id of the client whose slot set-up is served, as a serial
    // driver asks it; at the end, after whatever came meanwhile.
    const LONG pid = tellmar::host::LastSetDriverWParam();
    lock.lock();
    g_lastSetDriver = pid;
    g_control.inits.push_back({name, parameter ? parameter : "", pid});
    return g_control.initResult;
}

EXPORT LONG Driver_DeinitDriverSlot(const char* slot) {
    Log("deinit", slot);
    std::lock_guard lock(g_control.mutex);
    g_control.calls.push_back({CALL_DEINIT, slot ? slot : "(null)", 0, {}, 0});
    return 0;
}

// The direct link's own entries (address mode 18), handed over outside the cycle.
LONG DirectEntry(S_DATAPOINT* p) {
    const size_t size = size_t(p->SizeDataBuffer);
    if (p->Address == 0 && p->DataBufferRead) {
        const char* dest = reinterpret_cast<const char*>(p->DataBufferRead);
        if (size == 0 || !std::memchr(dest, 0, size)) return 0;
        std::error_code ec;
        if (const std::string source = AttSource(); !source.empty())
            std::filesystem::copy_file(source, dest, std::filesystem::copy_options::overwrite_existing, ec);
        p->Receive = 0;
        return ec ? 0 : g_control.handOverResult;
    }
    if (p->Address == 1) {
        auto text = [&](const BYTE* b) {
            const char* c = reinterpret_cast<const char*>(b);
            return b ? std::string(c, strnlen(c, size)) : std::string();
        };
        g_control.loadRead = text(p->DataBufferRead);
        g_control.loadWrite = text(p->DataBufferWrite);
        // A load with a progress window reports 42, and 100 once a silent module has woken.
        unsigned window = 0, message = 0;
        if (std::sscanf(g_control.loadRead.c_str(), "%u,%u,", &window, &message) == 2 && window && message) {
            tellmar::host::LoadProgress(42, window, message);
            while (p->Node && SilentNode(p->Node->Node)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            tellmar::host::LoadProgress(100, window, message);
        }
        g_control.loadSize = p->SizeDataBuffer;
        g_control.loadTerminated = p->DataBufferRead && p->DataBufferWrite && size > 0 &&
                                   std::memchr(p->DataBufferRead, 0, size) && std::memchr(p->DataBufferWrite, 0, size);
        // A refused program stays unsent, as the real drivers leave it.
        if (!g_control.loadRefused) p->Send = 0;
        return g_control.handOverResult;
    }
    return 0;
}

EXPORT LONG Driver_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    // A transfer that lasts until the server shuts down (TESTDRV_HOLD_TRANSMIT
    // names its slot), asking at each step whether to go on, as a download does.
    if (const char* held = std::getenv("TESTDRV_HOLD_TRANSMIT"); held && slot && std::strcmp(held, slot->Name) == 0) {
        Log("transmit held", slot->Name);
        // TESTDRV_IGNORE_SHUTDOWN: a call that never returns.
        const bool ignore = std::getenv("TESTDRV_IGNORE_SHUTDOWN") != nullptr;
        while (ignore || !tellmar::host::ShuttingDown()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Log("transmit ended", slot->Name);
        return 0;
    }
    // For a driver in another process: transmits wait while the file named by
    // TESTDRV_HOLD_TRANSMIT_FILE exists, or until the server shuts down.
    if (const char* file = std::getenv("TESTDRV_HOLD_TRANSMIT_FILE");
        file && *file && slot && std::filesystem::exists(file)) {
        Log("transmit held", slot->Name);
        const bool ignore = std::getenv("TESTDRV_IGNORE_SHUTDOWN") != nullptr;
        while (std::filesystem::exists(file) && (ignore || !tellmar::host::ShuttingDown()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Log("transmit ended", slot->Name);
    }
    std::unique_lock lock(g_control.mutex);
    const size_t sent = g_control.record ? g_control.calls.size() : SIZE_MAX;
    if (g_control.record) g_control.calls.push_back(Snapshot(CALL_TRANSMIT, slot, list, count));
    StampWriteSent(list, count);
    // A transmit that sends nothing (result 0) reaches no module; a long one
    // (a held slot) has sent its telegrams at its start.
    if (g_control.writesTakenAtTransmit && g_control.confirmWrites && g_control.transmitResult != 0)
        for (LONG i = 0; i < count; ++i) {
            S_DATAPOINT* p = list[i];
            if (p->Send == 1 && !(p->Node && SilentNode(p->Node->Node)) &&
                (g_control.maxWriteBytes == 0 || p->SizeDataBuffer <= g_control.maxWriteBytes)) {
                if (!TakeWrite(p)) continue;
                p->Send = 0; // its confirmation is there for the receive
                if (g_control.record && sent < g_control.calls.size() &&
                    size_t(i) < g_control.calls[sent].entries.size())
                    g_control.calls[sent].entries[size_t(i)].confirmed = true;
            }
        }
    const std::string name = slot ? slot->Name : "";
    if (g_control.holdSlots.count(name)) {
        ++g_control.holding;
        g_control.released.wait(lock, [&] { return !g_control.holdSlots.count(name); });
        --g_control.holding;
    }
    if (count == 1 && list[0]->AddressMode == ADRESSMODE_SCRIVORA_DIRECT) return DirectEntry(list[0]);
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        auto frame = g_control.frames.find(p->Address);
        if (p->AddressMode == ADRESSMODE_CAN_ID_DIRECT && frame != g_control.frames.end() && p->Receive &&
            p->CountOfRead == 0)
            p->CountOfRead = LONG(frame->second);
    }
    const char* noReadsFile = std::getenv("TESTDRV_NOREADS_FILE");
    if (g_control.answerAtTransmit)
        for (LONG i = 0; i < count; ++i)
            if (list[i]->Receive == 1 && !(list[i]->Node && SilentNode(list[i]->Node->Node)))
                AnswerRead(list[i], noReadsFile);
    return g_control.transmitResult;
}

EXPORT BOOL Driver_CheckDataPoint(const S_SLOT*, const S_DATAPOINT* p) {
    std::lock_guard lock(g_control.mutex);
    return g_control.Carried(p) ? 1 : 0;
}

// Where a point's telegrams reach its module: its node's number, the
// module's parameter or memory space (or its mode's own), the first byte
// with any base, the whole units a parameter's write sends and the value's
// bytes an answer brings (none from a device that answers no read).
EXPORT BOOL Driver_PlaceDataPoint(const S_SLOT*, const S_DATAPOINT* p, S_DATAPOINTPLACE* place) {
    std::lock_guard lock(g_control.mutex);
    if (g_control.placeUnknown || !p || !place || p->OnlineDataType == DATATYPE_ERRORTELEGRAMM) return 0;
    const DWORD module = TestDrvControl::ModuleOf(NodeName(p));
    DWORD space = 0;
    uint64_t first = 0;
    if (!g_control.PlaceOf(module, p->AddressMode, p->Address, &space, &first)) return 0;
    *place = {module, space, first, TestDrvControl::WriteBytes(p),
              NoReads(NodeName(p)) ? 0 : TestDrvControl::ValueBytes(p)};
    return 1;
}

EXPORT LONG Driver_WindowDriverParameter(void*, LONG, char* slot, LONG slotSize, char* parameter, LONG paraSize) {
    std::function<void()> during;
    {
        std::lock_guard lock(g_control.mutex);
        g_control.dialogThread = std::this_thread::get_id();
        during = g_control.onDialog;
    }
    if (during) during();
    std::lock_guard lock(g_control.mutex);
    if (g_control.dialogResult != 2) {
        std::snprintf(slot, size_t(slotSize), "%s", g_control.dialogSlot.c_str());
        std::snprintf(parameter, size_t(paraSize), "%s", g_control.dialogParameter.c_str());
    }
    return g_control.dialogResult;
}

#ifndef TESTDRV_NO_RECEIVE
EXPORT LONG Driver_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_control.mutex);
    TestDrvCall call;
    if (g_control.record) call = Snapshot(CALL_RECEIVE, slot, list, count);
    const char* noReadsFile = std::getenv("TESTDRV_NOREADS_FILE");
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->Node && SilentNode(p->Node->Node)) continue;
        if (p->Send == 1 && g_control.confirmWrites && !g_control.writesTakenAtTransmit &&
            (g_control.maxWriteBytes == 0 || p->SizeDataBuffer <= g_control.maxWriteBytes) && TakeWrite(p)) {
            p->Send = 0;
            if (g_control.record) call.entries[size_t(i)].confirmed = true;
        }
        if (p->Receive == 1) {
            AnswerRead(p, noReadsFile);
            if (g_control.record && p->Receive == 0 && p->DataBufferRead)
                call.entries[size_t(i)].answer.assign(p->DataBufferRead, p->DataBufferRead + EntryValueBytes(p));
        }
    }
    if (g_control.record) g_control.calls.push_back(std::move(call));
    return g_control.receiveResult;
}
#endif

#ifndef TESTDRV_NO_RESTART
EXPORT void Driver_SlotIdle(S_SLOT* slot, LONG) {
    std::lock_guard lock(g_control.mutex);
    if (g_control.record) g_control.calls.push_back({CALL_IDLE, slot ? slot->Name : "", 0, {}, 0});
}

EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT*) { return g_control.schedulerCycle; }
EXPORT DWORD Driver_SizeDataList(DWORD, S_SLOT*) { return g_control.sizeDataList; }
EXPORT DWORD Driver_GetPreTime(DWORD pollTime, DWORD) { return pollTime; }
EXPORT DWORD Driver_GetRestartTime() { return g_control.restartTime; }

EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check,
                                        DWORD* checkFlag) {
    std::lock_guard lock(g_control.mutex);
    g_control.calls.push_back({CALL_RESTART, slot ? slot->Name : "", 0, {}, 0});
    g_control.calls.back().entries.push_back({nullptr, 0, 0, node ? node->Node : "", 0, 0, 0, 0, 0});
    *mode = g_control.restartMode;
    *address = g_control.restartAddress;
    std::memcpy(check, g_control.checkData, 4);
    *checkFlag = g_control.checkFlag;
    return g_control.restartResult;
}

EXPORT BOOL Driver_StartScan(const char* slot, const char* file, const char* parameter) {
    LogArgs(std::string("scan ") + (slot ? slot : "") + "|" + (file ? file : "") + "|" + (parameter ? parameter : ""));
    std::unique_lock lock(g_control.mutex);
    g_control.calls.push_back({CALL_SCAN, slot ? slot : "", 0, {}, 0});
    // A held slot's scan start lasts until it is let go (the first sweep of a bus).
    const std::string name = slot ? slot : "";
    if (g_control.holdSlots.count(name)) {
        ++g_control.holding;
        g_control.released.wait(lock, [&] { return !g_control.holdSlots.count(name); });
        --g_control.holding;
    }
    return g_control.scanResult;
}
EXPORT BOOL Driver_EscapeScan() { return 1; }
EXPORT char* Driver_ProgressScan(char* buffer, LONG size) {
    std::strncpy(buffer, "Scan 50%", size_t(size));
    return buffer;
}
#endif
