// A recording stand-in for libtellmar.so: every call is noted with its
// arguments; results come from a script. A test that simulates a device
// derives from it and overrides the calls the device answers.
#pragma once

#include <tellmar/client_calls.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tdxtest {

struct ClientCall {
    std::string name;
    std::string args; // the call's arguments, as text
    bool locked;      // `heldMutex` held during the call
};

class FakeClient : public tellmar::ClientCalls {
public:
    std::vector<ClientCall> calls;
    // The named mutex whose holding each call notes (none when empty).
    std::string heldMutex;
    int32_t init = 1;
    uint16_t lastError = 0;
    int32_t ok = 1;                // SetDriverParameter, ClearSlotInformation, Activate, Clear, SetPollTime, Write
    std::deque<int32_t> slotModes; // GetSlotMode answers; empty: slotModeDefault
    int32_t slotModeDefault = 1;
    std::deque<uint32_t> registrations; // handles of RegisterDataPoint; empty: registerDefault
    uint32_t registerDefault = 7;
    uint32_t registerDirect = 9;
    std::deque<uint16_t> writeStates; // ModeWriteDataPoint; empty: 2
    uint16_t deviceState = 1;
    uint32_t pollTime = 250;
    // A read writes `readBytes` (when not empty) and returns readResult, setting lastError to readError on 0.
    std::vector<uint8_t> readBytes;
    std::deque<int32_t> readResults;
    int32_t readResultDefault = 1;
    uint16_t readError = 26;
    std::vector<uint8_t> lastWrite; // the first `writeSize` bytes sent by the last write
    size_t writeSize = 16;
    // The slot and parameter chosen in the driver's dialog; empty: cancelled.
    std::vector<std::string> driverPick;

    size_t Count(const std::string& name) const;
    std::vector<std::string> Names() const;

    int32_t Init() override;
    int32_t DeInit() override;
    uint16_t GetLastError() override;
    int32_t SetDriverParameter(const char* driver, const char* slot, const char* parameter) override;
    int32_t ClearSlotInformation(const char* driver, const char* slot) override;
    int32_t GetSlotMode(const char* driver, const char* slot) override;
    int32_t CheckDriverParameter(const char* driver, const char* deviceLib) override;
    int32_t SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot, int32_t slotSize,
                                  char* parameter, int32_t parameterSize) override;
    int32_t SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                  const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                  int32_t deviceParaSize) override;
    int32_t SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot, const char* deviceLib,
                            const char* node, const char* devicePara, char* address, int32_t addressSize,
                            uint32_t* dataType, uint16_t* access, uint32_t* count, DATABUFFER4* sigMin,
                            DATABUFFER4* sigMax, DATABUFFER4* varMin, DATABUFFER4* varMax, char* unit, int32_t unitSize,
                            DATABUFFER4* defaultValue) override;
    uint32_t RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                               const char* devicePara, const char* address, uint16_t access, DATABUFFER4 sigMin,
                               DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType,
                               int32_t count) override;
    uint32_t RegisterDataPointDirect(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                     const char* devicePara, uint8_t addressMode, uint32_t address, uint16_t access,
                                     uint8_t readConverter, uint8_t writeConverter, DATABUFFER4 sigMin,
                                     DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax,
                                     uint32_t targetDataType, uint32_t dataType, int32_t count,
                                     DATABUFFER4 defaultValue) override;
    int32_t ActivateDataPoint(uint32_t handle, int32_t on) override;
    int32_t ReadDataPoint(uint32_t handle, void* value) override;
    int32_t ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) override;
    int32_t WriteDataPoint(uint32_t handle, const void* value) override;
    uint16_t ModeWriteDataPoint(uint32_t handle) override;
    int32_t ClearDataPoint(uint32_t handle) override;
    int32_t SetPollTime(uint32_t handle, uint32_t ms) override;
    uint32_t GetPollTime(uint32_t handle) override;
    int32_t SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count) override;
    uint16_t DeviceState(const char* driver, const char* slot, const char* node) override;
    int32_t StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) override;
    char* ProgressScan(char* text, int32_t size) override;
    int32_t EscapeScan() override;

private:
    template <typename... A>
    void Note(const char* name, const A&... args);
    int32_t Read(uint32_t handle, void* value);
};

} // namespace tdxtest
