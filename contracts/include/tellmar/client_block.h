#pragma once
// The client block S_SHAREDMEM (20508 bytes, little-endian), the message and
// operation numbers of the client interface and its error codes. Shared by
// the server and the client library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tellmar {

// Block layout.
inline constexpr size_t kBlockSize = 20508;
inline constexpr size_t kArgAreaSize = 20484;     // argument and result area at 0
inline constexpr size_t kOffReturnLength = 20484; // i32 length of returned data (+1 for texts)
inline constexpr size_t kOffTimestamp = 20488;    // u32
inline constexpr size_t kOffReadCount = 20492;    // i32
inline constexpr size_t kOffError = 20496;        // u16
inline constexpr size_t kOffMessage = 20500;      // i32 message - 1024, -1 for no request
inline constexpr size_t kTextField = 256;         // size of a text field in the argument area
inline constexpr size_t kMaxValueBytes = 20480;   // largest value of a data point (at offset 4)

// Client indexes 1..39; 0 is never handed out.
inline constexpr uint32_t kMaxClients = 40;

// Window messages of the client interface.
enum : uint32_t {
    REQUEST_ALIVE = 5024,
    REQUEST_FIRST = 5025, // 5025 + op, op 0..32
    REQUEST_LOGIN = 5041,
    REQUEST_LOGOUT = 5042,
    REQUEST_LOGIN_WINDOW = 5051,
    REQUEST_TRAY_NOTIFY = 5053,
    REQUEST_MONITOR_UPDATE = 5054,
    REQUEST_LAST_SETDRIVER_WPARAM = 5055,
    REQUEST_LAST_LOGOUT_WPARAM = 5056,
    REQUEST_LAST = 5057,
    // Direct link with the programming environment.
    DIRECTLINK_QUERY = 2024,
    DIRECTLINK_COMMAND = 2025,
    DIRECTLINK_BUSY = 2026,
};
inline constexpr int32_t kAliveAnswer = 79;

// Operation numbers (message = REQUEST_FIRST + op).
enum : uint32_t {
    REQUEST_REGISTER_DATAPOINT = 0,
    REQUEST_ACTIVATE_DATAPOINT = 1,
    REQUEST_READ_DATAPOINT = 2,
    REQUEST_WRITE_DATAPOINT = 3,
    REQUEST_CLEAR_DATAPOINT = 4,
    REQUEST_GET_POLLTIME = 5,
    REQUEST_SET_POLLTIME = 6,
    REQUEST_MODE_WRITE_DATAPOINT = 7,
    REQUEST_START_SCAN = 8,
    REQUEST_ESCAPE_SCAN = 9,
    REQUEST_PROGRESS_SCAN = 10,
    REQUEST_DEVICE_STATE = 11,
    REQUEST_GET_SLOT_INFORMATION = 12,
    REQUEST_CLEAR_SLOT_INFORMATION = 13,
    REQUEST_SET_DRIVER_PARAMETER = 14,
    REQUEST_CHECK_DRIVER_PARAMETER = 15,
    REQUEST_GET_DATAPOINT_SIZE = 18,
    REQUEST_SET_DATAPOINT_ADDRESS = 19,
    REQUEST_GET_DATAPOINT_ADDRESS = 20,
    REQUEST_GET_SLOT_MODE = 21,
    REQUEST_SET_READ_DATA = 22,
    REQUEST_READ_DATAPOINT_TIMESTAMP = 23,
    REQUEST_GET_SLOT_STATISTICS = 24,
    REQUEST_REGISTER_DATAPOINT_DIRECT = 27,
    REQUEST_GET_DEVICE_PARA = 32,
    REQUEST_OP_LAST = 32,
};

constexpr uint32_t RequestMessage(uint32_t op) { return REQUEST_FIRST + op; }
// True when the operation has an entry in the dispatch table.
bool IsKnownOperation(uint32_t op);
// True for messages served like a request (index in lParam, block touched).
bool IsBlockRequest(uint32_t msg);

// Error codes recorded per request and returned at kOffError.
enum : uint16_t {
    ERR_NONE = 0,
    ERR_INIT_NO_SHAREDMEM = 3,
    ERR_NO_MEMORY = 4,
    ERR_DRIVER_NAME_TOO_LONG = 5,
    ERR_DRIVER_LOAD = 6,
    ERR_DRIVER_EXPORTS = 7,
    ERR_DRIVER_NO_WINDOWPARAMETER = 8,
    ERR_SLOT_ALREADY_INIT = 9,
    ERR_SLOT_INIT = 10,
    ERR_DRIVER_NO_INITSLOT = 11,
    ERR_DRIVER_NO_SCHEDULERCYCLE = 12,
    ERR_DEVICE_NO_SELECTDEVICE = 13,
    ERR_DEVICE_NAME_TOO_LONG = 14,
    ERR_DEVICE_LOAD = 15,
    ERR_DEVICE_NO_SELECTDATAPOINT = 16,
    ERR_DEVICE_NO_CHECKDRIVER = 17,
    ERR_NAME_TOO_LONG = 18,
    ERR_DATAPOINT_UNKNOWN = 19,
    ERR_DATAPOINT_EXISTS = 20,
    ERR_ACCESS_VIOLATION = 21,
    ERR_POLLTIME = 22,
    ERR_DRIVER_NO_PRETIME = 23,
    ERR_READ_DEVICE_FAILURE = 24,
    ERR_READ_ACCESS = 25,
    ERR_READ_NO_DATA = 26,
    ERR_WRITE_ACCESS = 28,
    ERR_CLEAR_WRITE_BLOCKED = 29,
    ERR_CLEAR_FREE = 30,
    ERR_DRIVER_FUNCTION_MISSING = 31,
    ERR_SCAN_RUNNING = 32,
    ERR_SCAN_START = 33,
    ERR_SLOT_NOT_INIT = 34,
    ERR_DRIVER_NOT_LOADED = 35,
    ERR_SLOT_NOT_REGISTERED = 36,
    ERR_LIST_BLOCKED = 37,
    ERR_READ_BUFFER_TOO_SMALL = 40,
    ERR_AUTOSCAN_SLOT_NOT_INIT = 41,
    ERR_READ_REALTIME = 42,
    ERR_ADDRESS_ACTIVE = 43,
    ERR_ADDRESS_BUFFER_TOO_SMALL = 44,
    ERR_UNKNOWN_REQUEST = 45,
    ERR_SLOTTHREAD_NO_STOP = 46,
    ERR_SLOTLOCK = 48,
    ERR_SETREAD_HAS_DATA = 49,
    ERR_ACTIVATE_NOT_ALLOWED = 50,
    ERR_MAX_CLIENTS = 51,
};

// German text of an error code; "unbekannte Fehlermeldung" for codes without one.
std::string_view ErrorText(uint16_t code);

// --- Fields of the argument area
// A field names where a value lies in the block and how wide it is. Each
// operation's request and answer fields are declared once, in `blk` below;
// the client library and the server reach the argument area only through them.

// A little-endian integer (u8, u16, u32 or i32).
template <typename T>
struct Field {
    size_t off;
};
// A NUL-terminated text in a field of `size` bytes; `tooLong` is the error
// of a text that does not fit.
struct TextField {
    size_t off;
    size_t size;
    uint16_t tooLong;
};
// Raw bytes: up to `size` of them from `off`.
struct BytesField {
    size_t off;
    size_t size;
};
// A 4-byte value as the client gives it (limits, default value).
using Value4 = std::array<uint8_t, 4>;
struct ValueField {
    size_t off;
};

namespace blk {

// The tail, written by the server after each request.
inline constexpr Field<int32_t> ReturnLength{kOffReturnLength}; // data length, or text length + 1
inline constexpr Field<uint32_t> Timestamp{kOffTimestamp};
inline constexpr Field<int32_t> ReadCount{kOffReadCount};
inline constexpr Field<uint16_t> Error{kOffError};
inline constexpr Field<int32_t> Message{kOffMessage};

// Texts the slot requests start with.
struct SlotNames {
    static constexpr TextField Driver{0, kTextField, ERR_DRIVER_NAME_TOO_LONG};
    static constexpr TextField Slot{256, kTextField, ERR_NAME_TOO_LONG};
};

// Texts both registrations start with.
struct PointNames : SlotNames {
    static constexpr TextField DeviceLib{512, kTextField, ERR_DEVICE_NAME_TOO_LONG};
    static constexpr TextField Node{768, kTextField, ERR_NAME_TOO_LONG};
    static constexpr TextField DevicePara{1024, kTextField, ERR_DATAPOINT_UNKNOWN};
};

// The four scaling limits of a registration, one after the other from Off.
template <size_t Off>
struct Limits {
    static constexpr ValueField SigMin{Off};
    static constexpr ValueField SigMax{Off + 4};
    static constexpr ValueField VarMin{Off + 8};
    static constexpr ValueField VarMax{Off + 12};
};

// REQUEST_REGISTER_DATAPOINT. Answer: the handle; Address as the device
// library may have rewritten it.
struct Register : PointNames, Limits<1540> {
    static constexpr TextField Address{1280, kTextField, ERR_DATAPOINT_UNKNOWN};
    static constexpr Field<uint16_t> Access{1536};
    static constexpr Field<uint32_t> DataType{1556};
    static constexpr Field<int32_t> Count{1560};
};

// REQUEST_REGISTER_DATAPOINT_DIRECT. Answer: the handle.
struct RegisterDirect : PointNames, Limits<1292> {
    static constexpr Field<uint8_t> AddressMode{1280};
    static constexpr Field<uint32_t> Address{1284};
    static constexpr Field<uint16_t> Access{1288};
    static constexpr Field<uint8_t> ReadConverter{1290};
    static constexpr Field<uint8_t> WriteConverter{1291};
    static constexpr Field<uint32_t> TargetDataType{1308};
    static constexpr Field<uint32_t> DataType{1312};
    static constexpr Field<int32_t> Count{1316};
    static constexpr ValueField Default{1320}; // first value written
};

// Requests on one data point start with its handle (REQUEST_GET_DATAPOINT_SIZE
// takes it in wParam instead).
struct Point {
    static constexpr Field<uint32_t> Handle{0};
};

// REQUEST_ACTIVATE_DATAPOINT.
struct Activate : Point {
    static constexpr Field<int32_t> On{4}; // nonzero activates
};

// REQUEST_SET_POLLTIME.
struct SetPollTime : Point {
    static constexpr Field<int32_t> PollTime{4};
};

// REQUEST_WRITE_DATAPOINT and REQUEST_SET_READ_DATA take the value; the read
// requests answer with it (its length in ReturnLength, and for
// REQUEST_READ_DATAPOINT_TIMESTAMP Timestamp and ReadCount).
struct PointValue : Point {
    static constexpr BytesField Value{4, kMaxValueBytes};
};

// REQUEST_SET_DATAPOINT_ADDRESS takes these; REQUEST_GET_DATAPOINT_ADDRESS answers with them.
struct PointAddress : Point {
    static constexpr Field<uint8_t> AddressMode{4};
    static constexpr Field<uint32_t> Address{8};
    static constexpr Field<int32_t> Count{12};
};

// REQUEST_GET_DEVICE_PARA. Answer: the text (its length + 1 in ReturnLength).
struct DevicePara : Point {
    static constexpr TextField Text{4, kTextField, ERR_NAME_TOO_LONG};
};

// REQUEST_START_SCAN: the first text ends where the second starts.
struct StartScan : SlotNames {
    static constexpr TextField ResultFile{512, 255, ERR_NAME_TOO_LONG};
    static constexpr TextField Parameter{767, 255, ERR_NAME_TOO_LONG};
};

// REQUEST_PROGRESS_SCAN. Answer: Length bytes of text at 0.
struct ProgressScan {
    static constexpr BytesField Text{0, kTextField};
    static constexpr Field<int32_t> Length{256};
};

// REQUEST_DEVICE_STATE.
struct DeviceState : SlotNames {
    static constexpr TextField Node{512, kTextField, ERR_NAME_TOO_LONG};
};

// REQUEST_SET_DRIVER_PARAMETER (wParam: the client's process id).
struct SetDriverParameter : SlotNames {
    // No code speaks of a parameter string: one that does not fit fails the slot's initialisation.
    static constexpr TextField Parameter{512, kTextField, ERR_SLOT_INIT};
};

// REQUEST_CHECK_DRIVER_PARAMETER.
struct CheckDriver {
    static constexpr TextField Driver = SlotNames::Driver;
    static constexpr TextField DeviceLib{256, kTextField, ERR_DEVICE_NAME_TOO_LONG};
};

// REQUEST_GET_SLOT_INFORMATION. Answer (when the result is 1):
struct SlotInformation : SlotNames {
    static constexpr Field<int32_t> CountRequest{512};
    static constexpr Field<int32_t> CountGet{516};
    static constexpr Field<int32_t> CountRealTimeError{520};
    static constexpr Field<int32_t> DevicesNotOk{524}; // devices not in state 1
};

// REQUEST_GET_SLOT_STATISTICS. Answer (when the result is 1):
struct SlotStatistics : SlotNames {
    static constexpr Field<int32_t> RealTimeActivated{512};
    static constexpr Field<int32_t> RealTimeRequest{516};
    static constexpr Field<int32_t> RealTimeConfirmed{520};
    static constexpr Field<int32_t> RealTimeNodata{524};
    static constexpr Field<int32_t> RealTimeTimeError{528};
    static constexpr Field<int32_t> RealTimeNoRequest{532};
    static constexpr Field<int32_t> NonRealTimeActivated{536};
    static constexpr Field<int32_t> NonRealTimeRequest{540};
    static constexpr Field<int32_t> NonRealTimeConfirmed{544};
    static constexpr Field<int32_t> NonRealTimeNodata{548};
    static constexpr Field<int32_t> NonRealTimeLastCycletime{552};
    static constexpr Field<int32_t> Devices{556};
    static constexpr Field<int32_t> DevicesOk{560}; // devices in state 1
};

// REQUEST_CLEAR_SLOT_INFORMATION and REQUEST_GET_SLOT_MODE take the slot names only.

} // namespace blk

// Access to a block at its offsets. Every access is bounds-checked: a read
// outside the block gives 0 (or nullopt), a write outside it does nothing
// and returns false. The block may be written by the other process at any
// time, so values are copied out, never referenced.
class ClientBlock {
public:
    ClientBlock() = default;
    explicit ClientBlock(std::span<uint8_t> bytes) : bytes_(bytes) {}

    bool Valid() const { return bytes_.size() == kBlockSize; }
    std::span<uint8_t> Bytes() const { return bytes_; }

    uint8_t ReadU8(size_t off) const { return Read<uint8_t>(off); }
    uint16_t ReadU16(size_t off) const { return Read<uint16_t>(off); }
    uint32_t ReadU32(size_t off) const { return Read<uint32_t>(off); }
    int32_t ReadI32(size_t off) const { return static_cast<int32_t>(Read<uint32_t>(off)); }
    bool WriteU8(size_t off, uint8_t v) { return Write<uint8_t>(off, v); }
    bool WriteU16(size_t off, uint16_t v) { return Write<uint16_t>(off, v); }
    bool WriteU32(size_t off, uint32_t v) { return Write<uint32_t>(off, v); }
    bool WriteI32(size_t off, int32_t v) { return Write<uint32_t>(off, static_cast<uint32_t>(v)); }

    // A NUL-terminated text in a field of `field` bytes; nullopt when the
    // field has no NUL or lies outside the block.
    std::optional<std::string> ReadText(size_t off, size_t field = kTextField) const;
    // Writes text + NUL into the field; false (field untouched) when it does not fit.
    bool WriteText(size_t off, std::string_view text, size_t field = kTextField);

    // Raw bytes; false when the range lies outside the block.
    bool ReadBytes(size_t off, std::span<uint8_t> out) const;
    bool WriteBytes(size_t off, std::span<const uint8_t> in);

    // Through the fields declared above.
    template <typename T>
    T Get(Field<T> f) const {
        return static_cast<T>(Read<std::make_unsigned_t<T>>(f.off));
    }
    template <typename T>
    bool Put(Field<T> f, std::type_identity_t<T> v) {
        return Write<std::make_unsigned_t<T>>(f.off, static_cast<std::make_unsigned_t<T>>(v));
    }
    std::optional<std::string> Get(const TextField& f) const { return ReadText(f.off, f.size); }
    bool Put(const TextField& f, std::string_view text) { return WriteText(f.off, text, f.size); }
    Value4 Get(ValueField f) const {
        Value4 v{};
        ReadBytes(f.off, v);
        return v;
    }
    bool Put(ValueField f, const Value4& v) { return WriteBytes(f.off, v); }
    // The first out.size() bytes of the field; false when they exceed it.
    bool Get(const BytesField& f, std::span<uint8_t> out) const {
        return out.size() <= f.size && ReadBytes(f.off, out);
    }
    // Writes at `at` bytes into the field; false when it does not hold them.
    bool Put(const BytesField& f, std::span<const uint8_t> in, size_t at = 0) {
        return at <= f.size && in.size() <= f.size - at && WriteBytes(f.off + at, in);
    }
    // The field's own bytes, to be written in place; empty when the block does not hold it.
    std::span<uint8_t> Place(const BytesField& f) {
        return InRange(f.off, f.size) ? bytes_.subspan(f.off, f.size) : std::span<uint8_t>();
    }

    // Fields of the tail.
    uint16_t Error() const { return ReadU16(kOffError); }
    int32_t Message() const { return ReadI32(kOffMessage); }
    int32_t ReturnLength() const { return ReadI32(kOffReturnLength); }

private:
    bool InRange(size_t off, size_t len) const { return off <= bytes_.size() && len <= bytes_.size() - off; }

    template <typename T>
    T Read(size_t off) const {
        if (!InRange(off, sizeof(T))) return 0;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(bytes_[off + i]) << (8 * i));
        return v;
    }
    template <typename T>
    bool Write(size_t off, T v) {
        if (!InRange(off, sizeof(T))) return false;
        for (size_t i = 0; i < sizeof(T); ++i) bytes_[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }

    std::span<uint8_t> bytes_;
};

} // namespace tellmar
