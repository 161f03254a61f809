/*
 * Gives the library's C functions an object form: each override passes its arguments unchanged to
 * the matching Tellmar_ function and returns what that function returns. The object holds no state
 * of its own; the connection, the last error and the remembered data points lie behind the C
 * functions and are shared by the whole process. LibraryCalls hands out the one instance, so that
 * callers can depend on the ClientCalls interface instead of the functions. Init has to succeed
 * first: without it a registration, read or write returns 0.
 */
#include <tellmar/client_calls.h>

namespace tellmar {

namespace {

class Library final : public ClientCalls {
public:
    // Gives 1 as well when the process is already logged in. Logins are not counted, so a single
    // DeInit ends the connection for every user in the process.
    int32_t Init() override { return Tellmar_Init(); }
    int32_t DeInit() override { return Tellmar_DeInit(); }
    // One error for the whole process, not one per thread: read it before another request replaces
    // it.
    uint16_t GetLastError() override { return Tellmar_GetLastError(); }
    int32_t SetDriverParameter(const char* d, const char* s, const char* p) override {
        return Tellmar_SetDriverParameter(d, s, p);
    }
    int32_t ClearSlotInformation(const char* d, const char* s) override { return Tellmar_ClearSlotInformation(d, s); }
    int32_t GetSlotMode(const char* d, const char* s) override { return Tellmar_GetSlotMode(d, s); }
    int32_t CheckDriverParameter(const char* d, const char* lib) override {
        return Tellmar_CheckDriverParameter(d, lib);
    }
    // Runs a plug-in's dialog in this process, without a server request. `slot` and `para` go in
    // as the initial texts and change only when the call returns 1.
    int32_t SelectDriverParameter(void* owner, uint32_t value, const char* d, char* slot, int32_t slotSize, char* para,
                                  int32_t paraSize) override {
        return Tellmar_SelectDriverParameter(owner, value, d, slot, slotSize, para, paraSize);
    }
    int32_t SelectDeviceParameter(void* owner, uint32_t value, const char* d, const char* s, const char* lib,
                                  char* node, int32_t nodeSize, char* para, int32_t paraSize) override {
        return Tellmar_SelectDeviceParameter(owner, value, d, s, lib, node, nodeSize, para, paraSize);
    }
    // `address`, `type`, `access` and `count` are read as starting values before they are
    // overwritten, so set them before the call.
    int32_t SelectDataPoint(void* owner, uint32_t value, const char* d, const char* s, const char* lib,
                            const char* node, const char* para, char* address, int32_t addressSize, uint32_t* type,
                            uint16_t* access, uint32_t* count, DATABUFFER4* sigMin, DATABUFFER4* sigMax,
                            DATABUFFER4* varMin, DATABUFFER4* varMax, char* unit, int32_t unitSize,
                            DATABUFFER4* defaultValue) override {
        return Tellmar_SelectDataPoint(owner, value, d, s, lib, node, para, address, addressSize, type, access, count,
                                       sigMin, sigMax, varMin, varMax, unit, unitSize, defaultValue);
    }
    uint32_t RegisterDataPoint(const char* d, const char* s, const char* lib, const char* node, const char* para,
                               const char* address, uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                               DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t type, int32_t count) override {
        return Tellmar_RegisterDataPoint(d, s, lib, node, para, address, access, sigMin, sigMax, varMin, varMax, type,
                                         count);
    }
    uint32_t RegisterDataPointDirect(const char* d, const char* s, const char* lib, const char* node, const char* para,
                                     uint8_t mode, uint32_t address, uint16_t access, uint8_t readConverter,
                                     uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                                     DATABUFFER4 varMax, uint32_t targetType, uint32_t type, int32_t count,
                                     DATABUFFER4 defaultValue) override {
        return Tellmar_RegisterDataPointDirect(d, s, lib, node, para, mode, address, access, readConverter,
                                               writeConverter, sigMin, sigMax, varMin, varMax, targetType, type, count,
                                               defaultValue);
    }
    int32_t ActivateDataPoint(uint32_t h, int32_t on) override { return Tellmar_ActivateDataPoint(h, on); }
    int32_t ReadDataPoint(uint32_t h, void* v) override { return Tellmar_ReadDataPoint(h, v); }
    // `v`, `stamp` and `count` may each be null when the caller has no use for them.
    int32_t ReadDataPointTimestamp(uint32_t h, void* v, uint32_t* stamp, int32_t* count) override {
        return Tellmar_ReadDataPointTimestamp(h, v, stamp, count);
    }
    // No length is passed: it comes from the point's size as the server reports it, so `v` must
    // hold that many bytes, or a text ending in NUL.
    int32_t WriteDataPoint(uint32_t h, const void* v) override { return Tellmar_WriteDataPoint(h, v); }
    uint16_t ModeWriteDataPoint(uint32_t h) override { return Tellmar_ModeWriteDataPoint(h); }
    int32_t ClearDataPoint(uint32_t h) override { return Tellmar_ClearDataPoint(h); }
    int32_t SetPollTime(uint32_t h, uint32_t ms) override { return Tellmar_SetPollTime(h, ms); }
    uint32_t GetPollTime(uint32_t h) override { return Tellmar_GetPollTime(h); }
    int32_t SetDataPointAddress(uint32_t h, uint8_t mode, uint32_t a, int32_t n) override {
        return Tellmar_SetDataPointAddress(h, mode, a, n);
    }
    uint16_t DeviceState(const char* d, const char* s, const char* n) override { return Tellmar_DeviceState(d, s, n); }
    int32_t StartScan(const char* d, const char* s, const char* f, const char* p) override {
        return Tellmar_StartScan(d, s, f, p);
    }
    char* ProgressScan(char* text, int32_t size) override { return Tellmar_ProgressScan(text, size); }
    int32_t EscapeScan() override { return Tellmar_EscapeScan(); }
};

} // namespace

ClientCalls& LibraryCalls() {
    // Built on the first call, which the language makes thread-safe, and kept until the process
    // ends, so the returned reference can be stored.
    static Library library;
    return library;
}

} // namespace tellmar
