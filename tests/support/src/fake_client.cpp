/*
 * Answers the client calls from values a test sets beforehand and keeps a record of the calls for
 * the test to check. A recorded call holds its name, its noted arguments as comma-separated text
 * and whether a chosen mutex was held at that moment. Some answers come from queues that give up
 * one entry per call and then fall back to a default; others are fixed. A failed read also sets
 * the error that GetLastError returns afterwards.
 */
#include "fake_client_calls.h"

#include <platform/named_objects.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace tdxtest {

namespace {

// Gives a null pointer a visible text, since streaming a null char pointer is undefined.
const char* S(const char* s) { return s ? s : "(null)"; }

} // namespace

// Joins the arguments with commas, so SetPollTime(7, 500) is recorded as "7,500". A call without
// arguments gets an empty text.
template <typename... A>
void FakeClient::Note(const char* name, const A&... args) {
    std::ostringstream out;
    ((out << (out.tellp() > 0 ? "," : "") << args), ...);
    // With heldMutex empty, the mutex is not queried and the flag stays false.
    const bool locked = !heldMutex.empty() && tdx::NamedMutex::IsHeld(heldMutex.c_str());
    calls.push_back({name, out.str(), locked});
}

size_t FakeClient::Count(const std::string& name) const {
    size_t n = 0;
    for (const ClientCall& c : calls) n += c.name == name;
    return n;
}

std::vector<std::string> FakeClient::Names() const {
    std::vector<std::string> out;
    for (const ClientCall& c : calls) out.push_back(c.name);
    return out;
}

// The comma operator records the call first and then yields the right-hand value as the result;
// the other one-line methods work the same way.
int32_t FakeClient::Init() { return Note("Init"), init; }
int32_t FakeClient::DeInit() { return Note("DeInit"), 1; }
uint16_t FakeClient::GetLastError() { return Note("GetLastError"), lastError; }
int32_t FakeClient::SetDriverParameter(const char* d, const char* s, const char* p) {
    return Note("SetDriverParameter", S(d), S(s), S(p)), ok;
}
int32_t FakeClient::ClearSlotInformation(const char* d, const char* s) {
    return Note("ClearSlotInformation", S(d), S(s)), ok;
}
// With slotModes {3, 5} and a default of 1, successive calls return 3, 5, 1, 1.
int32_t FakeClient::GetSlotMode(const char* d, const char* s) {
    Note("GetSlotMode", S(d), S(s));
    if (slotModes.empty()) return slotModeDefault;
    const int32_t m = slotModes.front();
    slotModes.pop_front();
    return m;
}
int32_t FakeClient::CheckDriverParameter(const char*, const char*) { return Note("CheckDriverParameter"), 0; }
int32_t FakeClient::SelectDriverParameter(void*, uint32_t, const char*, char* slot, int32_t slotSize, char* para,
                                          int32_t paraSize) {
    // Noted before the buffers are overwritten, so the record shows what the caller passed in.
    Note("SelectDriverParameter", slot, para);
    // A pick is exactly two entries, slot then parameter. With any other count the call returns 0
    // and leaves both buffers untouched.
    if (driverPick.size() != 2) return 0;
    std::snprintf(slot, size_t(slotSize), "%s", driverPick[0].c_str());
    std::snprintf(para, size_t(paraSize), "%s", driverPick[1].c_str());
    return 1;
}
int32_t FakeClient::SelectDeviceParameter(void*, uint32_t, const char*, const char*, const char*, char*, int32_t, char*,
                                          int32_t) {
    return Note("SelectDeviceParameter"), 0;
}
int32_t FakeClient::SelectDataPoint(void*, uint32_t, const char*, const char*, const char*, const char*, const char*,
                                    char*, int32_t, uint32_t*, uint16_t*, uint32_t*, DATABUFFER4*, DATABUFFER4*,
                                    DATABUFFER4*, DATABUFFER4*, char*, int32_t, DATABUFFER4*) {
    return Note("SelectDataPoint"), 0;
}
uint32_t FakeClient::RegisterDataPoint(const char* d, const char* s, const char* lib, const char* node,
                                       const char* para, const char* address, uint16_t access, DATABUFFER4, DATABUFFER4,
                                       DATABUFFER4, DATABUFFER4, uint32_t type, int32_t count) {
    // The DATABUFFER4 arguments are left out of the record.
    Note("RegisterDataPoint", S(d), S(s), S(lib), S(node), S(para), S(address), access, type, count);
    if (registrations.empty()) return registerDefault;
    const uint32_t h = registrations.front();
    registrations.pop_front();
    return h;
}
uint32_t FakeClient::RegisterDataPointDirect(const char* d, const char* s, const char* lib, const char* node,
                                             const char* para, uint8_t mode, uint32_t address, uint16_t access, uint8_t,
                                             uint8_t, DATABUFFER4, DATABUFFER4, DATABUFFER4, DATABUFFER4,
                                             uint32_t target, uint32_t type, int32_t count, DATABUFFER4) {
    // A uint8_t would stream as a character, 65 as "A", hence the cast of mode.
    Note("RegisterDataPointDirect", S(d), S(s), S(lib), S(node), S(para), int(mode), address, access, target, type,
         count);
    // Takes nothing from the registrations queue, which serves RegisterDataPoint alone.
    return registerDirect;
}
int32_t FakeClient::ActivateDataPoint(uint32_t h, int32_t on) { return Note("ActivateDataPoint", h, on), ok; }
// Shared by both read methods, which record the call under their own names first. The handle does
// not affect the answer.
int32_t FakeClient::Read(uint32_t h, void* value) {
    (void)h;
    int32_t r = readResultDefault;
    if (!readResults.empty()) {
        r = readResults.front();
        readResults.pop_front();
    }
    // Copied even when the result is 0. The caller's buffer must hold at least readBytes.size()
    // bytes.
    if (!readBytes.empty()) std::memcpy(value, readBytes.data(), readBytes.size());
    // A successful read leaves lastError as it was.
    if (!r) lastError = readError;
    return r;
}
int32_t FakeClient::ReadDataPoint(uint32_t h, void* value) {
    Note("ReadDataPoint", h);
    return Read(h, value);
}
int32_t FakeClient::ReadDataPointTimestamp(uint32_t h, void* value, uint32_t* stamp, int32_t* count) {
    Note("ReadDataPointTimestamp", h);
    const int32_t r = Read(h, value);
    // Stamp and count are fixed values, filled in even after a failed read; a null pointer skips
    // either one.
    if (stamp) *stamp = 1234;
    if (count) *count = 5;
    return r;
}
int32_t FakeClient::WriteDataPoint(uint32_t h, const void* value) {
    Note("WriteDataPoint", h);
    const auto* p = static_cast<const uint8_t*>(value);
    // Copies writeSize bytes, so the test must set that to no more than the size of the value
    // written. Only the latest write is kept.
    lastWrite.assign(p, p + writeSize);
    return ok;
}
uint16_t FakeClient::ModeWriteDataPoint(uint32_t h) {
    Note("ModeWriteDataPoint", h);
    // An empty queue answers 2 on every call.
    if (writeStates.empty()) return 2;
    const uint16_t s = writeStates.front();
    writeStates.pop_front();
    return s;
}
int32_t FakeClient::ClearDataPoint(uint32_t h) { return Note("ClearDataPoint", h), ok; }
// Only recorded: GetPollTime goes on returning the pollTime the test set.
int32_t FakeClient::SetPollTime(uint32_t h, uint32_t ms) { return Note("SetPollTime", h, ms), ok; }
uint32_t FakeClient::GetPollTime(uint32_t h) { return Note("GetPollTime", h), pollTime; }
int32_t FakeClient::SetDataPointAddress(uint32_t h, uint8_t mode, uint32_t address, int32_t count) {
    return Note("SetDataPointAddress", h, int(mode), address, count), ok;
}
uint16_t FakeClient::DeviceState(const char* d, const char* s, const char* n) {
    return Note("DeviceState", S(d), S(s), S(n)), deviceState;
}
int32_t FakeClient::StartScan(const char*, const char*, const char*, const char*) { return Note("StartScan"), 0; }
// Hands back the caller's own buffer without writing to it.
char* FakeClient::ProgressScan(char* text, int32_t) { return Note("ProgressScan"), text; }
int32_t FakeClient::EscapeScan() { return Note("EscapeScan"), 1; }

} // namespace tdxtest
