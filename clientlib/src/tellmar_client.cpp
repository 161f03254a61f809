// The client library: each function is one request to the server over the
// socket, served through this process's client block. One request at a
// time per process; nothing is done while the library is being loaded.
#include "tellmar/tellmar.h"

#include "tellmar/client_connection.h"
#include "tellmar/client_block.h"
#include "tellmar/device_api.h"
#include "tellmar/driver_api.h"

#include "platform/paths.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using tellmar::ClientBlock;
using tellmar::TextField;
using tellmar::client::Connection;
namespace blk = tellmar::blk;

namespace {

// Null counts as an empty text, so that the fields and the plug-ins are not handed a null pointer.
const char* Safe(const char* s) { return s ? s : ""; }

// Writes the texts into their fields; false with the field's error code
// when one does not fit.
bool PutTexts(ClientBlock& b, std::initializer_list<std::pair<TextField, const char*>> texts) {
    // Stops at the first text that does not fit. Fields before it are already written, but the
    // false result keeps the request from being sent.
    for (const auto& [field, text] : texts) {
        if (!b.Put(field, Safe(text))) {
            // Runs inside a fill callback, while Op holds the connection's lock. Op returns 0 on a
            // false fill without touching the error, so the code set here is the one the caller
            // finds.
            Connection::Instance().SetLastError(field.tooLong);
            return false;
        }
    }
    return true;
}

// Copies the four bytes as they are, without reading them as a number, so a float and an integer
// both arrive bit for bit.
tellmar::Value4 Value(const DATABUFFER4& v) {
    tellmar::Value4 out;
    std::memcpy(out.data(), v.Bytes, 4);
    return out;
}

// The limits of either registration.
template <typename Request>
void PutLimits(ClientBlock& b, const DATABUFFER4& sigMin, const DATABUFFER4& sigMax, const DATABUFFER4& varMin,
               const DATABUFFER4& varMax) {
    // Each request type has its own fields under the same four names; the template parameter picks
    // the layout.
    b.Put(Request::SigMin, Value(sigMin));
    b.Put(Request::SigMax, Value(sigMax));
    b.Put(Request::VarMin, Value(varMin));
    b.Put(Request::VarMax, Value(varMax));
}

// Requests that name a slot only.
bool PutSlot(ClientBlock& b, const char* driver, const char* slot) {
    return PutTexts(b, {{blk::SlotNames::Driver, driver}, {blk::SlotNames::Slot, slot}});
}

// Texts both registrations start with.
bool PutPointNames(ClientBlock& b, const char* driver, const char* slot, const char* deviceLib, const char* node,
                   const char* devicePara) {
    using N = blk::PointNames;
    return PutTexts(b, {{N::Driver, driver},
                        {N::Slot, slot},
                        {N::DeviceLib, deviceLib},
                        {N::Node, node},
                        {N::DevicePara, devicePara}});
}

// The plug-in `name` in `dir`, loaded for one dialog call.
class Plugin {
public:
    // RTLD_NOW resolves the plug-in's functions here, so one with a missing dependency fails to
    // load instead of failing in mid-dialog. No file or a failed load leaves the handle null, and
    // Find then returns null for any symbol.
    Plugin(const std::filesystem::path& dir, const char* name) {
        if (auto file = tdx::FindPluginFile(dir, Safe(name))) handle_ = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Pointers from Find may not be used after this, so the Plugin must outlive the calls made
    // through them.
    ~Plugin() {
        if (handle_) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    template <typename Fn>
    Fn Find(const char* symbol) const {
        // Nothing checks that Fn matches the export's real signature; the caller has to name the
        // right type.
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, symbol)) : nullptr;
    }

private:
    void* handle_ = nullptr;
};

// A caller's buffer: the dialog writes into a large scratch copy, the result
// goes back only when it fits.
struct Scratch {
    // At least 1025 bytes, and always more than the caller's size: 256 gives 1025, 4096 gives
    // 4097.
    std::vector<char> buf;
    // Takes at most callerSize - 1 characters, so the zero-filled buffer stays terminated: with a
    // size of 8, "ABCDEFGHIJ" goes in as "ABCDEFG". The caller's text need not be terminated
    // within its buffer.
    Scratch(const char* initial, int32_t callerSize)
        : buf(std::max<size_t>(1024, callerSize > 0 ? callerSize : 0) + 1, 0) {
        if (initial && callerSize > 0)
            std::memcpy(buf.data(), initial, strnlen(initial, static_cast<size_t>(callerSize) - 1));
    }
    // Without a NUL this is the whole buffer size, which exceeds the caller's size, so Fits then
    // says no.
    size_t Length() const { return strnlen(buf.data(), buf.size()); }
    // The text and its terminating zero fit a buffer of `size` bytes.
    bool Fits(int32_t size) const { return size > 0 && Length() < static_cast<size_t>(size); }
};

// Borrows the scratch text and the caller's buffer; meant to live only for the CopyBack call it is
// built in.
struct Result {
    const Scratch& text;
    char* out;
    int32_t size;
};

// Every result goes back to its caller's buffer when all of them fit, none
// otherwise (false: taken as cancelled, the caller's texts stay).
bool CopyBack(std::initializer_list<Result> results) {
    // All texts are checked before the first is copied. If the slot fits but a parameter of 300
    // characters meets a buffer of 256, neither is written and the caller keeps a matching pair.
    for (const Result& r : results)
        if (!r.out || !r.text.Fits(r.size)) return false;
    // The + 1 carries the NUL along; Fits has already made sure there is room for it.
    for (const Result& r : results) std::memcpy(r.out, r.text.buf.data(), r.text.Length() + 1);
    return true;
}

} // namespace

extern "C" {

// Can block while a server is being started and while its answer to the login is awaited.
int32_t Tellmar_Init(void) { return Connection::Instance().Init() ? 1 : 0; }

// Gives 0 when there is no login, which includes a connection already dropped after a failed
// exchange. Remembered sizes and types go with the connection.
int32_t Tellmar_DeInit(void) { return Connection::Instance().DeInit() ? 1 : 0; }

uint16_t Tellmar_GetLastError(void) { return Connection::Instance().LastError(); }

int32_t Tellmar_SetDriverParameter(const char* driver, const char* slot, const char* parameter) {
    // wParam: our process id, which a driver may ask for during slot set-up.
    return Connection::Instance().Op(
        tellmar::REQUEST_SET_DRIVER_PARAMETER, static_cast<uint32_t>(getpid()), [&](ClientBlock& b) {
            // The && keeps the error of the first text that does not fit, since later fields are
            // not tried.
            return PutSlot(b, driver, slot) && PutTexts(b, {{blk::SetDriverParameter::Parameter, parameter}});
        });
}

int32_t Tellmar_ClearSlotInformation(const char* driver, const char* slot) {
    return Connection::Instance().Op(tellmar::REQUEST_CLEAR_SLOT_INFORMATION, 0,
                                     [&](ClientBlock& b) { return PutSlot(b, driver, slot); });
}

int32_t Tellmar_GetSlotMode(const char* driver, const char* slot) {
    return Connection::Instance().Op(tellmar::REQUEST_GET_SLOT_MODE, 0,
                                     [&](ClientBlock& b) { return PutSlot(b, driver, slot); });
}

int32_t Tellmar_CheckDriverParameter(const char* driver, const char* deviceLib) {
    return Connection::Instance().Op(tellmar::REQUEST_CHECK_DRIVER_PARAMETER, 0, [&](ClientBlock& b) {
        return PutTexts(b, {{blk::CheckDriver::Driver, driver}, {blk::CheckDriver::DeviceLib, deviceLib}});
    });
}

int32_t Tellmar_SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot, int32_t slotSize,
                                      char* parameter, int32_t parameterSize) {
    // Both texts belong together, so a missing or empty buffer ends the call before the plug-in is
    // loaded.
    if (!slot || !parameter || slotSize <= 0 || parameterSize <= 0) return 0;
    // Declared before the scratch buffers and alive until the return, so the dialog's code stays
    // loaded throughout the call.
    Plugin plugin(tdx::DriverDir(), driver);
    auto fn = plugin.Find<PFN_Driver_WindowDriverParameter>(DRIVER_EXPORT_WINDOWDRIVERPARAMETER);
    if (!fn) return 0; // cancelled
    Scratch s(slot, slotSize), p(parameter, parameterSize);
    // The dialog is told the caller's sizes but writes into the larger scratch, where a small
    // overrun does no harm: 20 characters for a slotSize of 16 stay in the scratch, fail Fits, and
    // the call counts as cancelled. Only a result of 1 is taken as a choice.
    if (fn(owner, static_cast<int32_t>(value), s.buf.data(), slotSize, p.buf.data(), parameterSize) != 1) return 0;
    return CopyBack({{s, slot, slotSize}, {p, parameter, parameterSize}}) ? 1 : 0;
}

int32_t Tellmar_SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                      const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                      int32_t deviceParaSize) {
    (void)driver;
    (void)slot;
    // Same course as the driver dialog, but the plug-in comes from the device directory; driver
    // and slot play no part.
    if (!node || !devicePara || nodeSize <= 0 || deviceParaSize <= 0) return 0;
    Plugin plugin(tdx::DeviceDir(), deviceLib);
    auto fn = plugin.Find<PFN_Device_SelectDevice>("Device_SelectDevice");
    if (!fn) return 0;
    Scratch n(node, nodeSize), d(devicePara, deviceParaSize);
    if (fn(owner, static_cast<int>(value), n.buf.data(), nodeSize, d.buf.data(), deviceParaSize) != 1) return 0;
    return CopyBack({{n, node, nodeSize}, {d, devicePara, deviceParaSize}}) ? 1 : 0;
}

int32_t Tellmar_SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot,
                                const char* deviceLib, const char* node, const char* devicePara, char* address,
                                int32_t addressSize, uint32_t* dataType, uint16_t* access, uint32_t* count,
                                DATABUFFER4* sigMin, DATABUFFER4* sigMax, DATABUFFER4* varMin, DATABUFFER4* varMax,
                                char* unit, int32_t unitSize, DATABUFFER4* defaultValue) {
    (void)owner;
    (void)slot;
    // Works in two steps: the dialog picks an address, then the same plug-in resolves that address
    // into type, access, count, limits, unit and default. Only the address is required; each other
    // output may be null.
    if (!address || addressSize <= 0) return 0;
    Plugin plugin(tdx::DeviceDir(), deviceLib);
    auto select = plugin.Find<PFN_Device_WindowSelectDataPoint>("Device_WindowSelectDataPoint");
    if (!select) return 0;
    Scratch a(address, addressSize);
    // A number above 0 from the dialog goes before the caller's count: 8 with *count 1 gives 8,
    // while 0 with *count 5 gives 5, and 0 with a null count gives 0.
    int number = 0;
    // The caller text carries the node: the sheet's pages that talk to the
    // device (the rack's read and store) have no other way to learn it.
    if (select(static_cast<int>(value), 0, Safe(node), a.buf.data(), addressSize, &number, Safe(devicePara)) != 1)
        return 0;
    // Checked before any output is written, so an address that is too long leaves all the caller's
    // values as they were. It also means the copy at the end cannot fail.
    if (!a.Fits(addressSize)) return 0;

    // Describe the chosen point; without the export only the address comes back.
    if (auto info = plugin.Find<PFN_Device_DataPointInfo>("Device_DataPointInfo")) {
        // The resolution gets its own writable copies of driver and address, so whatever it does
        // to them does not reach the address handed back.
        std::string drv = Safe(driver);
        drv.resize(drv.size() + 1);
        std::vector<char> addr(a.buf);
        BYTE mode = 0;
        // The dialog's value is the point's element count where the address
        // carries none (a CAN identifier's length); the resolution may set it.
        DWORD adr = 0, type = dataType ? *dataType : 0, target = 0,
              cnt = number > 0 ? DWORD(number)
                    : count    ? *count
                               : 0;
        WORD acc = access ? *access : 0;
        // The converters are received but not passed on: they would point into the plug-in, which
        // is unloaded when this function returns.
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        DATABUFFER4 v[5] = {};
        // A negative size counts as 0, and the 64 spare bytes give the export a valid buffer even
        // when the caller wants no unit.
        std::vector<char> u(std::max<int32_t>(unitSize, 0) + 64, 0);
        // When the resolution fails, type, access, count, limits and unit stay untouched, yet the
        // address still goes back with a result of 1.
        if (info(drv.data(), Safe(deviceLib), Safe(node), Safe(devicePara), addr.data(), &mode, &adr, &type, &target,
                 &acc, &rd, &wr, &v[0], &v[1], &v[2], &v[3], u.data(), std::max<int32_t>(unitSize, 0), &v[4], &cnt,
                 FALSE)) {
            if (dataType) *dataType = type;
            if (access) *access = acc;
            if (count) *count = cnt;
            // Must keep the order in which v[0] to v[4] were passed above, as the loop pairs them
            // by index.
            DATABUFFER4* outs[5] = {sigMin, sigMax, varMin, varMax, defaultValue};
            for (int i = 0; i < 5; ++i)
                if (outs[i]) *outs[i] = v[i];
            if (unit && unitSize > 0) {
                // A unit is cut to fit, where an address would be refused: "mm/min" with a
                // unitSize of 4 becomes "mm/".
                const size_t len = std::min(strnlen(u.data(), u.size()), static_cast<size_t>(unitSize) - 1);
                std::memcpy(unit, u.data(), len);
                unit[len] = 0;
            }
        }
    }
    return CopyBack({{a, address, addressSize}}) ? 1 : 0;
}

uint32_t Tellmar_RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                   const char* devicePara, const char* address, uint16_t access, DATABUFFER4 sigMin,
                                   DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType,
                                   int32_t count) {
    Connection& c = Connection::Instance();
    // A handle of 0 means failure: no login, a text that did not fit, a lost connection or a
    // refusal by the server. The last error tells which.
    const int32_t h = c.Op(tellmar::REQUEST_REGISTER_DATAPOINT, 0, [&](ClientBlock& b) {
        using R = blk::Register;
        // The texts come first because they are what can stop the request with an error code of
        // their own.
        if (!PutPointNames(b, driver, slot, deviceLib, node, devicePara) || !PutTexts(b, {{R::Address, address}}))
            return false;
        b.Put(R::Access, access);
        PutLimits<R>(b, sigMin, sigMax, varMin, varMax);
        b.Put(R::DataType, dataType);
        b.Put(R::Count, count);
        return true;
    });
    // Tested against 0 and not for > 0, since a handle with its top bit set comes out negative
    // here. Remember stores the type with an unknown size, so the first read or write asks the
    // server for it.
    if (h != 0) c.Remember(static_cast<uint32_t>(h), dataType);
    return static_cast<uint32_t>(h);
}

uint32_t Tellmar_RegisterDataPointDirect(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                         const char* devicePara, uint8_t addressMode, uint32_t address, uint16_t access,
                                         uint8_t readConverter, uint8_t writeConverter, DATABUFFER4 sigMin,
                                         DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax,
                                         uint32_t targetDataType, uint32_t dataType, int32_t count,
                                         DATABUFFER4 defaultValue) {
    Connection& c = Connection::Instance();
    // The address travels as a mode and a number instead of a text, so only the five names can be
    // too long.
    const int32_t h = c.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT, 0, [&](ClientBlock& b) {
        using D = blk::RegisterDirect;
        if (!PutPointNames(b, driver, slot, deviceLib, node, devicePara)) return false;
        b.Put(D::AddressMode, addressMode);
        b.Put(D::Address, address);
        b.Put(D::Access, access);
        b.Put(D::ReadConverter, readConverter);
        b.Put(D::WriteConverter, writeConverter);
        PutLimits<D>(b, sigMin, sigMax, varMin, varMax);
        b.Put(D::TargetDataType, targetDataType);
        b.Put(D::DataType, dataType);
        b.Put(D::Count, count);
        b.Put(D::Default, Value(defaultValue));
        return true;
    });
    // Write looks for the character or string bit to stop at a text's NUL. Joining both types lets
    // it find that bit whichever of the two carries it.
    if (h != 0) c.Remember(static_cast<uint32_t>(h), dataType | targetDataType);
    return static_cast<uint32_t>(h);
}

int32_t Tellmar_ActivateDataPoint(uint32_t handle, int32_t on) {
    return Connection::Instance().Op(tellmar::REQUEST_ACTIVATE_DATAPOINT, 0, [&](ClientBlock& b) {
        b.Put(blk::Activate::Handle, handle);
        b.Put(blk::Activate::On, on);
        return true;
    });
}

int32_t Tellmar_ReadDataPoint(uint32_t handle, void* value) {
    // Copies no more than the server returned, nor more than the point's known size: 8 bytes
    // returned for a 4-byte point give 4. A result of 0 can still have filled `value`, when the
    // error is a device failure or missing data.
    return Connection::Instance().Read(tellmar::REQUEST_READ_DATAPOINT, handle, value, nullptr, nullptr);
}

int32_t Tellmar_ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) {
    // On other failures the timestamp and the count are left unchanged, so a caller should not
    // take them as fresh without checking the result.
    return Connection::Instance().Read(tellmar::REQUEST_READ_DATAPOINT_TIMESTAMP, handle, value, timestamp, readCount);
}

int32_t Tellmar_WriteDataPoint(uint32_t handle, const void* value) {
    // The size is looked up first and the value sent under a second lock. A null value still sends
    // the request, with just the handle put into the block.
    return Connection::Instance().Write(handle, value);
}

uint16_t Tellmar_ModeWriteDataPoint(uint32_t handle) {
    // A mode of 0 is also what a failed request gives; the last error tells the two apart.
    return static_cast<uint16_t>(Connection::Instance().Op(
        tellmar::REQUEST_MODE_WRITE_DATAPOINT, 0, [&](ClientBlock& b) { return b.Put(blk::Point::Handle, handle); }));
}

int32_t Tellmar_ClearDataPoint(uint32_t handle) {
    Connection& c = Connection::Instance();
    const int32_t r =
        c.Op(tellmar::REQUEST_CLEAR_DATAPOINT, 0, [&](ClientBlock& b) { return b.Put(blk::Point::Handle, handle); });
    // A refused clear leaves the point in use, so its size and type are kept.
    if (r != 0) c.Forget(handle);
    return r;
}

int32_t Tellmar_SetPollTime(uint32_t handle, uint32_t ms) {
    return Connection::Instance().Op(tellmar::REQUEST_SET_POLLTIME, 0, [&](ClientBlock& b) {
        b.Put(blk::SetPollTime::Handle, handle);
        // The field is signed, but the cast keeps the bits: 4294967295 travels as -1, and
        // Tellmar_GetPollTime casts back the same way.
        b.Put(blk::SetPollTime::PollTime, static_cast<int32_t>(ms));
        return true;
    });
}

uint32_t Tellmar_GetPollTime(uint32_t handle) {
    return static_cast<uint32_t>(Connection::Instance().Op(
        tellmar::REQUEST_GET_POLLTIME, 0, [&](ClientBlock& b) { return b.Put(blk::Point::Handle, handle); }));
}

int32_t Tellmar_SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count) {
    Connection& c = Connection::Instance();
    const int32_t r = c.Op(tellmar::REQUEST_SET_DATAPOINT_ADDRESS, 0, [&](ClientBlock& b) {
        using A = blk::PointAddress;
        b.Put(A::Handle, handle);
        b.Put(A::AddressMode, addressMode);
        b.Put(A::Address, address);
        b.Put(A::Count, count);
        return true;
    });
    // A new count can change how many bytes the point holds. The remembered size is marked unknown
    // and asked for again at the next read or write; the type stays.
    if (r != 0) c.SizeChanged(handle);
    return r;
}

uint16_t Tellmar_DeviceState(const char* driver, const char* slot, const char* node) {
    // A name that does not fit its field cannot name a known device: state 3, as the server
    // answers for any device it does not know (the error code says why).
    bool fits = true;
    // Op runs the callback before it returns, so `fits` is settled by the time it is read below.
    const int32_t state = Connection::Instance().Op(tellmar::REQUEST_DEVICE_STATE, 0, [&](ClientBlock& b) {
        fits = PutSlot(b, driver, slot) && PutTexts(b, {{blk::DeviceState::Node, node}});
        return fits;
    });
    // Only an oversized name gives 3 here. Without a login the callback does not run, `fits` stays
    // true and the result is 0.
    return static_cast<uint16_t>(fits ? state : 3);
}

int32_t Tellmar_StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) {
    return Connection::Instance().Op(tellmar::REQUEST_START_SCAN, 0, [&](ClientBlock& b) {
        using S = blk::StartScan;
        // Only the server's result comes back from this call; progress texts are fetched
        // separately through Tellmar_ProgressScan.
        return PutSlot(b, driver, slot) && PutTexts(b, {{S::ResultFile, resultFile}, {S::Parameter, parameter}});
    });
}

char* Tellmar_ProgressScan(char* text, int32_t size) {
    // The connection's ProgressScan subtracts 1 from the size and writes a NUL without checking,
    // so it relies on this test.
    if (!text || size <= 0) return text;
    // A failed request leaves the buffer alone; clearing it first gives the caller an empty text
    // instead of an old one.
    text[0] = 0;
    Connection::Instance().ProgressScan(text, size);
    return text;
}

int32_t Tellmar_EscapeScan(void) {
    // There are no fields to fill; the callback returns true because false would hold the request
    // back.
    return Connection::Instance().Op(tellmar::REQUEST_ESCAPE_SCAN, 0, [](ClientBlock&) { return true; });
}

} // extern "C"
