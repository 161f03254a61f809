#pragma once
// The client library's calls made on a thread of their own while the windows'
// thread keeps serving its events: a call that waits seconds for a busy slot
// (a transfer holds it) leaves the windows painting. The steps stay on the
// windows' thread, one call at a time: a step's timer that fires while a call
// is out skips its step. As under the modal wait of a program with one thread,
// the input to the windows that were open when a call went out waits until it
// is back (and then comes in its order), except an "Abbrechen" marked with
// TakeWhileCallsWait: so no click starts a window or a step inside a call.
// Windows that open meanwhile (a message box) take their input.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <tellmar/client_calls.h>

class QWidget;

namespace win {

// Marks `button` (an "Abbrechen" that only asks a step to stop) as taken
// while calls are out; the Escape key and the closing of its window as well.
void TakeWhileCallsWait(QWidget* button);

class ServedCalls : public tellmar::ClientCalls {
public:
    explicit ServedCalls(tellmar::ClientCalls& inner);
    ~ServedCalls() override;
    ServedCalls(const ServedCalls&) = delete;
    ServedCalls& operator=(const ServedCalls&) = delete;

    // The one of the program, while it exists; null otherwise.
    static ServedCalls* Current();
    // True while a call is out (a step waits for it).
    static bool Busy();
    // Runs `work` on the calls' thread and serves the windows' events until it
    // has run; the input of the windows open meanwhile waits (see above).
    void Run(const std::function<void()>& work);

    // The login may start the server and wait for it.
    int32_t Init() override;
    int32_t DeInit() override { return inner_.DeInit(); }
    // The code of the call that returned last to its caller.
    uint16_t GetLastError() override { return lastError_; }
    int32_t SetDriverParameter(const char* driver, const char* slot, const char* parameter) override;
    int32_t ClearSlotInformation(const char* driver, const char* slot) override;
    int32_t GetSlotMode(const char* driver, const char* slot) override;
    int32_t CheckDriverParameter(const char* driver, const char* deviceLib) override;
    // The selection dialogs are windows: they stay on the windows' thread.
    int32_t SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot, int32_t slotSize,
                                  char* parameter, int32_t parameterSize) override {
        return inner_.SelectDriverParameter(owner, value, driver, slot, slotSize, parameter, parameterSize);
    }
    int32_t SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                  const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                  int32_t deviceParaSize) override {
        return inner_.SelectDeviceParameter(owner, value, driver, slot, deviceLib, node, nodeSize, devicePara,
                                            deviceParaSize);
    }
    int32_t SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot, const char* deviceLib,
                            const char* node, const char* devicePara, char* address, int32_t addressSize,
                            uint32_t* dataType, uint16_t* access, uint32_t* count, DATABUFFER4* sigMin,
                            DATABUFFER4* sigMax, DATABUFFER4* varMin, DATABUFFER4* varMax, char* unit, int32_t unitSize,
                            DATABUFFER4* defaultValue) override {
        return inner_.SelectDataPoint(owner, value, driver, slot, deviceLib, node, devicePara, address, addressSize,
                                      dataType, access, count, sigMin, sigMax, varMin, varMax, unit, unitSize,
                                      defaultValue);
    }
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
    // A call of the client library with its code.
    template <typename F>
    auto Call(F f) {
        decltype(f()) result{};
        uint16_t error = 0;
        Run([&] {
            result = f();
            error = inner_.GetLastError();
        });
        lastError_ = error;
        return result;
    }
    void Loop();

    tellmar::ClientCalls& inner_;
    uint16_t lastError_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace win
