#pragma once
// Error codes of the client interface and the per-client error store.
#include <array>
#include <atomic>
#include <cstdint>

namespace tlm {

enum ErrorCode : uint16_t {
    ERR_NONE = 0,
    ERR_NO_SHAREDMEM = 3,
    ERR_NO_MEMORY = 4,
    ERR_DRIVER_NAME_TOO_LONG = 5,
    ERR_DRIVER_LOAD = 6,
    ERR_DRIVER_EXPORTS = 7,
    ERR_DRIVER_NO_WINDOWPARAMETER = 8,
    ERR_SLOT_ALREADY_INIT = 9,
    ERR_SLOT_INIT = 10,
    ERR_NO_INITDRIVERSLOT = 11,
    ERR_NO_GETSCHEDULERCYCLE = 12,
    ERR_NO_SELECTDEVICE = 13,
    ERR_DEVICELIB_NAME_TOO_LONG = 14,
    ERR_DEVICELIB_LOAD = 15,
    ERR_NO_WINDOWSELECTDATAPOINT = 16,
    ERR_NO_CHECKDRIVER = 17,
    ERR_NAME_TOO_LONG = 18,
    ERR_DATAPOINT_UNKNOWN = 19,
    ERR_DATAPOINT_EXISTS = 20,
    ERR_ACCESS_VIOLATION = 21,
    ERR_POLLTIME = 22,
    ERR_NO_GETPRETIME = 23,
    ERR_DEVICE_FAILURE = 24,
    ERR_NOT_READABLE = 25,
    ERR_NO_VALID_DATA = 26,
    ERR_NOT_WRITABLE = 28,
    ERR_CLEAR_WRITE_BLOCKED = 29,
    ERR_CLEAR_FREE = 30,
    ERR_NO_SCAN_FUNCTION = 31,
    ERR_SCAN_RUNNING = 32,
    ERR_SCAN_START = 33,
    ERR_SLOT_NOT_INIT = 34,
    ERR_DRIVER_NOT_LOADED = 35,
    ERR_SLOT_NOT_REGISTERED = 36,
    ERR_LIST_BUSY = 37,
    ERR_BUFFER_TOO_SMALL = 40,
    ERR_SCAN_SLOT_NOT_INIT = 41,
    ERR_REALTIME = 42,
    ERR_ADDRESS_ACTIVE = 43,
    ERR_ADDRESS_BUFFER = 44,
    ERR_NO_OPERATION = 45,
    ERR_SLOT_THREAD_NOT_PARKED = 46,
    ERR_SLOT_LOCK = 48,
    ERR_HAS_VALID_DATA = 49,
    ERR_ACTIVATE = 50,
    ERR_MAX_CLIENTS = 51,
};

// German text of an error code; "unbekannte Fehlermeldung" for codes without one.
const char* Server_ErrorText(uint16_t code);

constexpr int kClientTableSize = 40;
constexpr uint16_t kServerInstance = 0xFFFF;

// Last error per client index 0..39; codes for higher indexes are dropped.
class ErrorStore {
public:
    void Record(int index, uint16_t code) {
        if (index >= 0 && index < kClientTableSize) last_[index].store(code, std::memory_order_relaxed);
    }
    uint16_t Get(int index) const {
        return (index >= 0 && index < kClientTableSize) ? last_[index].load(std::memory_order_relaxed) : 0;
    }
    void Clear(int index) { Record(index, 0); }

private:
    std::array<std::atomic<uint16_t>, kClientTableSize> last_{};
};

} // namespace tlm
