// Test transport driver: records every call and answers from its control block.
#include <algorithm>
#include <cstring>

#include "testdrv_control.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestDrvControl g_control;

TestDrvCall Snapshot(TestDrvCallKind kind, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    TestDrvCall call{kind, slot ? slot->Name : "", count, {}, slot ? slot->LastSchedulerTime : 0};
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        call.entries.push_back({p, p->AddressMode, p->Address, p->Node ? p->Node->Node : "", p->Send, p->Receive,
                                p->SizeDataBuffer, p->OnlineDataType});
    }
    return call;
}

} // namespace

EXPORT TestDrvControl* TestDrv_Control() { return &g_control; }

EXPORT BOOL Driver_InitDriverSlot(const char* slot, const char*) {
    std::lock_guard lock(g_control.mutex);
    g_control.calls.push_back({CALL_INIT, slot ? slot : "", 0, {}, 0});
    return g_control.initResult;
}

EXPORT LONG Driver_DeinitDriverSlot(const char* slot) {
    std::lock_guard lock(g_control.mutex);
    g_control.calls.push_back({CALL_DEINIT, slot ? slot : "(null)", 0, {}, 0});
    return 0;
}

EXPORT LONG Driver_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_control.mutex);
    if (g_control.record) g_control.calls.push_back(Snapshot(CALL_TRANSMIT, slot, list, count));
    return g_control.transmitResult;
}

#ifndef TESTDRV_NO_RECEIVE
EXPORT LONG Driver_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_control.mutex);
    if (g_control.record) g_control.calls.push_back(Snapshot(CALL_RECEIVE, slot, list, count));
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->Node && g_control.silentNodes.count(p->Node->Node)) continue;
        if (p->Send == 1) {
            if (g_control.record) g_control.written.emplace_back(p->DataBufferWrite, p->DataBufferWrite + p->SizeDataBuffer);
            p->Send = 0;
        }
        if (p->Receive == 1) {
            if (p->OnlineDataType == DATATYPE_ERRORTELEGRAMM) {
                std::memcpy(p->DataBufferRead, g_control.restartAnswer, 4);
            } else {
                auto it = g_control.values.find(TestDrvControl::Key(p->AddressMode, p->Address));
                std::memset(p->DataBufferRead, 0, size_t(p->SizeDataBuffer));
                if (it != g_control.values.end())
                    std::memcpy(p->DataBufferRead, it->second.data(),
                                std::min(it->second.size(), size_t(p->SizeDataBuffer)));
            }
            p->Receive = 0;
            p->Timestamp = g_control.timestamp;
            ++p->CountOfRead;
        }
    }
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
    g_control.calls.back().entries.push_back({nullptr, 0, 0, node ? node->Node : "", 0, 0, 0, 0});
    *mode = g_control.restartMode;
    *address = g_control.restartAddress;
    std::memcpy(check, g_control.checkData, 4);
    *checkFlag = g_control.checkFlag;
    return g_control.restartResult;
}

EXPORT BOOL Driver_StartScan(const char* slot, const char*, const char*) {
    std::lock_guard lock(g_control.mutex);
    g_control.calls.push_back({CALL_SCAN, slot ? slot : "", 0, {}, 0});
    return g_control.scanResult;
}
EXPORT BOOL Driver_EscapeScan() { return 1; }
EXPORT char* Driver_ProgressScan(char* buffer, LONG size) {
    std::strncpy(buffer, "Scan 50%", size_t(size));
    return buffer;
}
#endif
