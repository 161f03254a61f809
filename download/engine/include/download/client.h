#pragma once
// The calls of the client library the program uses, behind one interface so
// that the machines run against the real library or a test double.
#include <cstdint>
#include <string>

namespace dl {

// The most the client library ever copies into a read buffer: every read of
// the program goes into a buffer this large.
constexpr size_t kReadBufferSize = 20480;

class Client {
public:
    virtual ~Client() = default;
    virtual int32_t Init() = 0;
    virtual int32_t DeInit() = 0;
    virtual uint16_t GetLastError() = 0;
    virtual int32_t SetDriverParameter(const char* driver, const char* slot, const char* parameter) = 0;
    virtual uint32_t RegisterDataPoint(const char* driver, const char* slot, const char* device, const char* node,
                                       const char* devicePara, const char* address, uint16_t access, uint32_t dataType,
                                       int32_t count) = 0;
    virtual int32_t ActivateDataPoint(uint32_t handle, int32_t on) = 0;
    // `value` holds kReadBufferSize bytes.
    virtual int32_t ReadDataPoint(uint32_t handle, void* value) = 0;
    virtual int32_t WriteDataPoint(uint32_t handle, const void* value) = 0;
    virtual uint16_t ModeWriteDataPoint(uint32_t handle) = 0;
    virtual int32_t ClearDataPoint(uint32_t handle) = 0;
    virtual int32_t SetPollTime(uint32_t handle, uint32_t ms) = 0;
    virtual int32_t SetDataPointAddress(uint32_t handle, uint8_t mode, uint32_t address, int32_t count) = 0;
    virtual int32_t StartScan(const char* driver, const char* slot, const char* file, const char* parameter) = 0;
    virtual std::string ProgressScan() = 0;
    virtual int32_t EscapeScan() = 0;
};

// The client library libtellmar.so.
Client& TellmarClient();

// Data types and access bits the program uses.
enum : uint32_t {
    DT_CHAR = 1,
    DT_UCHAR = 2,
    DT_BIT = 4,
    DT_ULONG = 64,
    DT_FLOAT = 128,
    DT_STRING = 256,
    DT_DATE = 1024,
};
constexpr uint8_t kAddressModeDownload = 17;

} // namespace dl
