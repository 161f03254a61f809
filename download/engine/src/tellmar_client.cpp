/*
 * Implements the Client interface by passing its calls to the Tellmar library functions of the
 * same names, with return values handed back unchanged. The class keeps no state of its own, so
 * connection, data points and scan live in the library and are common to all users of
 * TellmarClient.
 */
#include <tellmar/tellmar.h>

#include "download/client.h"

namespace dl {

namespace {

class LibraryClient final : public Client {
public:
    int32_t Init() override { return Tellmar_Init(); }
    int32_t DeInit() override { return Tellmar_DeInit(); }
    uint16_t GetLastError() override { return Tellmar_GetLastError(); }
    int32_t SetDriverParameter(const char* d, const char* s, const char* p) override {
        return Tellmar_SetDriverParameter(d, s, p);
    }
    uint32_t RegisterDataPoint(const char* driver, const char* slot, const char* device, const char* node,
                               const char* devicePara, const char* address, uint16_t access, uint32_t dataType,
                               int32_t count) override {
        // The interface has no parameters for these four buffers, so zeroed ones are passed in
        // their place.
        const DATABUFFER4 zero{};
        return Tellmar_RegisterDataPoint(driver, slot, device, node, devicePara, address, access, zero, zero, zero,
                                         zero, dataType, count);
    }
    int32_t ActivateDataPoint(uint32_t h, int32_t on) override { return Tellmar_ActivateDataPoint(h, on); }
    int32_t ReadDataPoint(uint32_t h, void* v) override { return Tellmar_ReadDataPoint(h, v); }
    int32_t WriteDataPoint(uint32_t h, const void* v) override { return Tellmar_WriteDataPoint(h, v); }
    uint16_t ModeWriteDataPoint(uint32_t h) override { return Tellmar_ModeWriteDataPoint(h); }
    int32_t ClearDataPoint(uint32_t h) override { return Tellmar_ClearDataPoint(h); }
    int32_t SetPollTime(uint32_t h, uint32_t ms) override { return Tellmar_SetPollTime(h, ms); }
    int32_t SetDataPointAddress(uint32_t h, uint8_t mode, uint32_t a, int32_t n) override {
        return Tellmar_SetDataPointAddress(h, mode, a, n);
    }
    int32_t StartScan(const char* d, const char* s, const char* f, const char* p) override {
        return Tellmar_StartScan(d, s, f, p);
    }
    std::string ProgressScan() override {
        // One byte larger than the length given to the library, so a text filling all 200 bytes
        // still ends in a zero. If the call writes nothing, the result is an empty string.
        char buf[201] = {};
        Tellmar_ProgressScan(buf, 200);
        buf[200] = '\0';
        return buf;
    }
    int32_t EscapeScan() override { return Tellmar_EscapeScan(); }
};

} // namespace

// Created on the first call and kept until the program ends; callers must not delete it.
Client& TellmarClient() {
    static LibraryClient client;
    return client;
}

} // namespace dl
