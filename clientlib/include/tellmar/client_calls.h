// The calls of libtellmar.so behind one interface, so that a program or
// library runs against the real client library or a test double.
#pragma once

#include <tellmar/tellmar.h>

#include <cstdint>
#include <string>

namespace tellmar {

// Abstract form of the client library: one pure virtual method for each Tellmar_ function of
// tellmar.h, with the same parameters. A caller works through a ClientCalls reference, which
// LibraryCalls() supplies for the real library and a test supplies for its double. Work with a
// data point runs from Init through a Register call, whose handle the later calls take, to
// ClearDataPoint and DeInit. The two non-virtual helpers at the end go through the virtual calls,
// so an implementation gets them without code of its own. The class holds no data.
class ClientCalls {
public:
    virtual ~ClientCalls() = default;

    virtual int32_t Init() = 0;
    virtual int32_t DeInit() = 0;
    // The library's Connection keeps one code for the whole process, so ask directly after the
    // failed call: a failure on another thread can replace it.
    virtual uint16_t GetLastError() = 0;

    // The parameter text is the driver's own: read_tail_bench.cpp passes a comma-separated list
    // for CAN_0 and an empty text for NONE.
    virtual int32_t SetDriverParameter(const char* driver, const char* slot, const char* parameter) = 0;
    virtual int32_t ClearSlotInformation(const char* driver, const char* slot) = 0;
    virtual int32_t GetSlotMode(const char* driver, const char* slot) = 0;
    virtual int32_t CheckDriverParameter(const char* driver, const char* deviceLib) = 0;

    virtual int32_t SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot, int32_t slotSize,
                                          char* parameter, int32_t parameterSize) = 0;
    virtual int32_t SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                          const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                          int32_t deviceParaSize) = 0;
    // Mind the types when passing the results on: count is unsigned here but signed in
    // RegisterDataPoint, and dataType stands before access here but after the limits there.
    // Swapped integers would still compile.
    virtual int32_t SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot,
                                    const char* deviceLib, const char* node, const char* devicePara, char* address,
                                    int32_t addressSize, uint32_t* dataType, uint16_t* access, uint32_t* count,
                                    DATABUFFER4* sigMin, DATABUFFER4* sigMax, DATABUFFER4* varMin, DATABUFFER4* varMax,
                                    char* unit, int32_t unitSize, DATABUFFER4* defaultValue) = 0;

    virtual uint32_t RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                       const char* devicePara, const char* address, uint16_t access, DATABUFFER4 sigMin,
                                       DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType,
                                       int32_t count) = 0;
    virtual uint32_t RegisterDataPointDirect(const char* driver, const char* slot, const char* deviceLib,
                                             const char* node, const char* devicePara, uint8_t addressMode,
                                             uint32_t address, uint16_t access, uint8_t readConverter,
                                             uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                                             DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t targetDataType,
                                             uint32_t dataType, int32_t count, DATABUFFER4 defaultValue) = 0;
    virtual int32_t ActivateDataPoint(uint32_t handle, int32_t on) = 0;
    // `value` holds the data point's size (as registered).
    virtual int32_t ReadDataPoint(uint32_t handle, void* value) = 0;
    virtual int32_t ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) = 0;
    // The transfer can outlast this call; ModeWriteDataPoint tells how it ended.
    virtual int32_t WriteDataPoint(uint32_t handle, const void* value) = 0;
    // 2 confirmed, 4 failed, else still in transfer.
    virtual uint16_t ModeWriteDataPoint(uint32_t handle) = 0;
    virtual int32_t ClearDataPoint(uint32_t handle) = 0;
    virtual int32_t SetPollTime(uint32_t handle, uint32_t ms) = 0;
    virtual uint32_t GetPollTime(uint32_t handle) = 0;
    virtual int32_t SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count) = 0;
    virtual uint16_t DeviceState(const char* driver, const char* slot, const char* node) = 0;

    virtual int32_t StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) = 0;
    virtual char* ProgressScan(char* text, int32_t size) = 0;
    virtual int32_t EscapeScan() = 0;

    // A data point without limits (all four zero).
    uint32_t RegisterPlainDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                    const char* devicePara, const char* address, uint16_t access, uint32_t dataType,
                                    int32_t count) {
        // Empty braces zero Bytes, the union's first member, which spans all four bytes, so a
        // limit is 0 through whichever member it is read.
        const DATABUFFER4 zero{};
        return RegisterDataPoint(driver, slot, deviceLib, node, devicePara, address, access, zero, zero, zero, zero,
                                 dataType, count);
    }
    // The scan's progress text (at most 200 characters).
    std::string ProgressScanText() {
        // One byte longer than the size passed on, and zeroed, so a call that writes nothing gives
        // an empty string.
        char buf[201] = {};
        ProgressScan(buf, 200);
        // If the call fills all of bytes 0 to 199 without a NUL, this one still ends the text, at
        // 200 characters.
        buf[200] = '\0';
        // Copied into the string up to the first NUL before buf goes out of scope.
        return buf;
    }
};

// libtellmar.so.
ClientCalls& LibraryCalls();

} // namespace tellmar
