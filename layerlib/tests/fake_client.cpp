#include "fake_client.h"

#include <cstdio>
#include <sstream>

namespace tellmarp::testing {

namespace {

FakeClient* g_fake = nullptr;

template <typename... A>
void Note(const char* name, const A&... args) {
    std::ostringstream out;
    ((out << (out.tellp() > 0 ? "," : "") << args), ...);
    g_fake->calls.push_back({name, out.str(), tdx::NamedMutex::IsHeld("TELLP_SINGLE_TELLMAR_ACCESS")});
}

const char* S(const char* s) { return s ? s : "(null)"; }

int32_t Init() { return Note("Init"), g_fake->init; }
int32_t DeInit() { return Note("DeInit"), 1; }
uint16_t GetLastError() { return Note("GetLastError"), g_fake->lastError; }
int32_t SetDriverParameter(const char* d, const char* s, const char* p) {
    return Note("SetDriverParameter", S(d), S(s), S(p)), g_fake->ok;
}
int32_t ClearSlotInformation(const char* d, const char* s) {
    return Note("ClearSlotInformation", S(d), S(s)), g_fake->ok;
}
int32_t GetSlotMode(const char* d, const char* s) {
    Note("GetSlotMode", S(d), S(s));
    if (g_fake->slotModes.empty()) return g_fake->slotModeDefault;
    int32_t m = g_fake->slotModes.front();
    g_fake->slotModes.pop_front();
    return m;
}
int32_t CheckDriverParameter(const char*, const char*) { return Note("CheckDriverParameter"), 0; }
int32_t SelectDriverParameter(void*, uint32_t, const char*, char* slot, int32_t slotSize, char* para,
                              int32_t paraSize) {
    Note("SelectDriverParameter", slot, para);
    const auto& pick = g_fake->driverPick;
    if (pick.size() != 2) return 0;
    std::snprintf(slot, size_t(slotSize), "%s", pick[0].c_str());
    std::snprintf(para, size_t(paraSize), "%s", pick[1].c_str());
    return 1;
}
int32_t SelectDeviceParameter(void*, uint32_t, const char*, const char*, const char*, char*, int32_t, char*, int32_t) {
    return Note("SelectDeviceParameter"), 0;
}
int32_t SelectDataPoint(void*, uint32_t, const char*, const char*, const char*, const char*, const char*, char*,
                        int32_t, uint32_t*, uint16_t*, uint32_t*, DATABUFFER4*, DATABUFFER4*, DATABUFFER4*,
                        DATABUFFER4*, char*, int32_t, DATABUFFER4*) {
    return Note("SelectDataPoint"), 0;
}
uint32_t RegisterDataPoint(const char* d, const char* s, const char* lib, const char* node, const char* para,
                           const char* address, uint16_t access, DATABUFFER4, DATABUFFER4, DATABUFFER4, DATABUFFER4,
                           uint32_t type, int32_t count) {
    Note("RegisterDataPoint", S(d), S(s), S(lib), S(node), S(para), S(address), access, type, count);
    if (g_fake->registrations.empty()) return g_fake->registerDefault;
    uint32_t h = g_fake->registrations.front();
    g_fake->registrations.pop_front();
    return h;
}
uint32_t RegisterDataPointDirect(const char* d, const char* s, const char* lib, const char* node, const char* para,
                                 uint8_t mode, uint32_t address, uint16_t access, uint8_t, uint8_t, DATABUFFER4,
                                 DATABUFFER4, DATABUFFER4, DATABUFFER4, uint32_t target, uint32_t type, int32_t count,
                                 DATABUFFER4) {
    Note("RegisterDataPointDirect", S(d), S(s), S(lib), S(node), S(para), int(mode), address, access, target, type,
         count);
    return g_fake->registerDirect;
}
int32_t ActivateDataPoint(uint32_t h, int32_t on) { return Note("ActivateDataPoint", h, on), g_fake->ok; }
int32_t ReadDataPointTimestamp(uint32_t h, void* value, uint32_t* stamp, int32_t* count) {
    Note("ReadDataPointTimestamp", h);
    int32_t r = g_fake->readResultDefault;
    if (!g_fake->readResults.empty()) {
        r = g_fake->readResults.front();
        g_fake->readResults.pop_front();
    }
    if (!g_fake->readBytes.empty()) std::memcpy(value, g_fake->readBytes.data(), g_fake->readBytes.size());
    if (stamp) *stamp = 1234;
    if (count) *count = 5;
    if (!r) g_fake->lastError = g_fake->readError;
    return r;
}
int32_t WriteDataPoint(uint32_t h, const void* value) {
    Note("WriteDataPoint", h);
    const auto* p = static_cast<const uint8_t*>(value);
    g_fake->lastWrite.assign(p, p + g_fake->writeSize);
    return g_fake->ok;
}
uint16_t ModeWriteDataPoint(uint32_t h) {
    Note("ModeWriteDataPoint", h);
    if (g_fake->writeStates.empty()) return 2;
    uint16_t s = g_fake->writeStates.front();
    g_fake->writeStates.pop_front();
    return s;
}
int32_t ClearDataPoint(uint32_t h) { return Note("ClearDataPoint", h), g_fake->ok; }
int32_t SetPollTime(uint32_t h, uint32_t ms) { return Note("SetPollTime", h, ms), g_fake->ok; }
uint32_t GetPollTime(uint32_t h) { return Note("GetPollTime", h), g_fake->pollTime; }
uint16_t DeviceState(const char* d, const char* s, const char* n) {
    return Note("DeviceState", S(d), S(s), S(n)), g_fake->deviceState;
}
int32_t StartScan(const char*, const char*, const char*, const char*) { return Note("StartScan"), 0; }
char* ProgressScan(char* text, int32_t) { return Note("ProgressScan"), text; }
int32_t EscapeScan() { return Note("EscapeScan"), 1; }

const ClientApi kFake = {
    Init,
    DeInit,
    GetLastError,
    SetDriverParameter,
    ClearSlotInformation,
    GetSlotMode,
    CheckDriverParameter,
    SelectDriverParameter,
    SelectDeviceParameter,
    SelectDataPoint,
    RegisterDataPoint,
    RegisterDataPointDirect,
    ActivateDataPoint,
    ReadDataPointTimestamp,
    WriteDataPoint,
    ModeWriteDataPoint,
    ClearDataPoint,
    SetPollTime,
    GetPollTime,
    DeviceState,
    StartScan,
    ProgressScan,
    EscapeScan,
};

} // namespace

FakeClient& Fake() { return *g_fake; }

void InstallFake() {
    delete g_fake;
    g_fake = new FakeClient();
    SetClientApi(&kFake);
}

void RemoveFake() {
    SetClientApi(nullptr);
    delete g_fake;
    g_fake = nullptr;
}

} // namespace tellmarp::testing
