// The client library: each function is one request to the server over the
// socket, served through this process's client block. One request at a
// time per process; nothing is done while the library is being loaded.
#include "tellmar/tellmar.h"

#include "client_connection.h"
#include "tellmar/client_block.h"
#include "tellmar/device_api.h"
#include "tellmar/driver_api.h"

#include "platform/paths.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using tellmar::ClientBlock;
using tellmar::client::Connection;

namespace {

// Field offsets of the texts every slot and data point request starts with.
constexpr size_t kDriver = 0, kSlot = 256, kDeviceLib = 512, kNode = 768, kDevicePara = 1024, kAddress = 1280;

const char* Safe(const char* s) { return s ? s : ""; }

// A text for the block and, where its field is not the usual one of that
// offset, the error code for a text that does not fit.
struct Field {
    size_t off;
    const char* text;
    uint16_t tooLong = 0;
};

// Writes the texts into their fields; false with the matching error code
// when one does not fit its field.
bool PutTexts(ClientBlock& b, std::initializer_list<Field> texts) {
    for (const auto& [off, text, tooLong] : texts) {
        if (!b.WriteText(off, Safe(text))) {
            uint16_t code = tellmar::ERR_NAME_TOO_LONG;
            if (tooLong) code = tooLong;
            else if (off == kDriver) code = tellmar::ERR_DRIVER_NAME_TOO_LONG;
            else if (off == kDeviceLib) code = tellmar::ERR_DEVICE_NAME_TOO_LONG;
            else if (off >= kDevicePara) code = tellmar::ERR_DATAPOINT_UNKNOWN;
            Connection::Instance().SetLastError(code);
            return false;
        }
    }
    return true;
}

void PutValue(ClientBlock& b, size_t off, const DATABUFFER4& v) {
    b.WriteBytes(off, std::span<const uint8_t>(v.Bytes, 4));
}

// The plug-in `name` in `dir`, loaded for one dialog call.
class Plugin {
public:
    Plugin(const std::filesystem::path& dir, const char* name) {
        if (auto file = tdx::FindPluginFile(dir, Safe(name))) handle_ = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Plugin() {
        if (handle_) dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    template <typename Fn>
    Fn Find(const char* symbol) const {
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, symbol)) : nullptr;
    }

private:
    void* handle_ = nullptr;
};

// A caller's buffer: the dialog writes into a large scratch copy, the result
// goes back only when it fits.
struct Scratch {
    std::vector<char> buf;
    Scratch(const char* initial, int32_t callerSize)
        : buf(std::max<size_t>(1024, callerSize > 0 ? callerSize : 0) + 1, 0) {
        if (initial && callerSize > 0)
            std::memcpy(buf.data(), initial, strnlen(initial, static_cast<size_t>(callerSize) - 1));
    }
    bool CopyBack(char* out, int32_t size) const {
        const size_t len = strnlen(buf.data(), buf.size());
        if (!out || size <= 0 || len >= static_cast<size_t>(size)) return false;
        std::memcpy(out, buf.data(), len + 1);
        return true;
    }
};

} // namespace

extern "C" {

int32_t Tellmar_Init(void) { return Connection::Instance().Init() ? 1 : 0; }

int32_t Tellmar_DeInit(void) { return Connection::Instance().DeInit() ? 1 : 0; }

uint16_t Tellmar_GetLastError(void) { return Connection::Instance().LastError(); }

int32_t Tellmar_SetDriverParameter(const char* driver, const char* slot, const char* parameter) {
    // wParam: our process id, which a driver may ask for during slot set-up.
    return Connection::Instance().Op(
        tellmar::REQUEST_SET_DRIVER_PARAMETER, static_cast<uint32_t>(getpid()), [&](ClientBlock& b) {
            // The slot cannot be initialised with a parameter string cut short.
            return PutTexts(b, {{kDriver, driver}, {kSlot, slot}, {512, parameter, tellmar::ERR_SLOT_INIT}});
        });
}

int32_t Tellmar_ClearSlotInformation(const char* driver, const char* slot) {
    return Connection::Instance().Op(tellmar::REQUEST_CLEAR_SLOT_INFORMATION, 0, [&](ClientBlock& b) {
        return PutTexts(b, {{kDriver, driver}, {kSlot, slot}});
    });
}

int32_t Tellmar_GetSlotMode(const char* driver, const char* slot) {
    return Connection::Instance().Op(tellmar::REQUEST_GET_SLOT_MODE, 0, [&](ClientBlock& b) {
        return PutTexts(b, {{kDriver, driver}, {kSlot, slot}});
    });
}

int32_t Tellmar_CheckDriverParameter(const char* driver, const char* deviceLib) {
    return Connection::Instance().Op(tellmar::REQUEST_CHECK_DRIVER_PARAMETER, 0, [&](ClientBlock& b) {
        return PutTexts(b, {{kDriver, driver}, {256, deviceLib, tellmar::ERR_DEVICE_NAME_TOO_LONG}});
    });
}

int32_t Tellmar_SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot, int32_t slotSize,
                                      char* parameter, int32_t parameterSize) {
    if (!slot || !parameter || slotSize <= 0 || parameterSize <= 0) return 0;
    Plugin plugin(tdx::DriverDir(), driver);
    auto fn = plugin.Find<PFN_Driver_WindowDriverParameter>(DRIVER_EXPORT_WINDOWDRIVERPARAMETER);
    if (!fn) return 0; // cancelled
    Scratch s(slot, slotSize), p(parameter, parameterSize);
    if (fn(owner, static_cast<int32_t>(value), s.buf.data(), slotSize, p.buf.data(), parameterSize) != 1) return 0;
    Scratch keepSlot(slot, slotSize);
    if (!s.CopyBack(slot, slotSize)) return 0;
    if (!p.CopyBack(parameter, parameterSize)) {
        keepSlot.CopyBack(slot, slotSize);
        return 0;
    }
    return 1;
}

int32_t Tellmar_SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                      const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                      int32_t deviceParaSize) {
    (void)driver;
    (void)slot;
    if (!node || !devicePara || nodeSize <= 0 || deviceParaSize <= 0) return 0;
    Plugin plugin(tdx::DeviceDir(), deviceLib);
    auto fn = plugin.Find<PFN_Device_SelectDevice>("Device_SelectDevice");
    if (!fn) return 0;
    Scratch n(node, nodeSize), d(devicePara, deviceParaSize);
    if (fn(owner, static_cast<int>(value), n.buf.data(), nodeSize, d.buf.data(), deviceParaSize) != 1) return 0;
    const size_t nlen = strnlen(n.buf.data(), n.buf.size());
    const size_t dlen = strnlen(d.buf.data(), d.buf.size());
    if (nlen >= static_cast<size_t>(nodeSize) || dlen >= static_cast<size_t>(deviceParaSize))
        return 0; // does not fit: taken as cancelled, the caller's texts stay
    n.CopyBack(node, nodeSize);
    d.CopyBack(devicePara, deviceParaSize);
    return 1;
}

int32_t Tellmar_SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot,
                                const char* deviceLib, const char* node, const char* devicePara, char* address,
                                int32_t addressSize, uint32_t* dataType, uint16_t* access, uint32_t* count,
                                DATABUFFER4* sigMin, DATABUFFER4* sigMax, DATABUFFER4* varMin, DATABUFFER4* varMax,
                                char* unit, int32_t unitSize, DATABUFFER4* defaultValue) {
    (void)owner;
    (void)slot;
    if (!address || addressSize <= 0) return 0;
    Plugin plugin(tdx::DeviceDir(), deviceLib);
    auto select = plugin.Find<PFN_Device_WindowSelectDataPoint>("Device_WindowSelectDataPoint");
    if (!select) return 0;
    Scratch a(address, addressSize);
    int number = 0;
    if (select(static_cast<int>(value), 0, Safe(driver), a.buf.data(), addressSize, &number, Safe(devicePara)) != 1)
        return 0;
    if (strnlen(a.buf.data(), a.buf.size()) >= static_cast<size_t>(addressSize)) return 0;

    // Describe the chosen point; without the export only the address comes back.
    if (auto info = plugin.Find<PFN_Device_DataPointInfo>("Device_DataPointInfo")) {
        std::string drv = Safe(driver);
        drv.resize(drv.size() + 1);
        std::vector<char> addr(a.buf);
        BYTE mode = 0;
        DWORD adr = 0, type = dataType ? *dataType : 0, target = 0, cnt = count ? *count : 0;
        WORD acc = access ? *access : 0;
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        DATABUFFER4 v[5] = {};
        std::vector<char> u(std::max<int32_t>(unitSize, 0) + 64, 0);
        if (info(drv.data(), Safe(deviceLib), Safe(node), Safe(devicePara), addr.data(), &mode, &adr, &type, &target,
                 &acc, &rd, &wr, &v[0], &v[1], &v[2], &v[3], u.data(), std::max<int32_t>(unitSize, 0), &v[4], &cnt,
                 FALSE)) {
            if (dataType) *dataType = type;
            if (access) *access = acc;
            if (count) *count = cnt;
            DATABUFFER4* outs[5] = {sigMin, sigMax, varMin, varMax, defaultValue};
            for (int i = 0; i < 5; ++i)
                if (outs[i]) *outs[i] = v[i];
            if (unit && unitSize > 0) {
                const size_t len = std::min(strnlen(u.data(), u.size()), static_cast<size_t>(unitSize) - 1);
                std::memcpy(unit, u.data(), len);
                unit[len] = 0;
            }
        }
    }
    a.CopyBack(address, addressSize);
    return 1;
}

uint32_t Tellmar_RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib, const char* node,
                                   const char* devicePara, const char* address, uint16_t access, DATABUFFER4 sigMin,
                                   DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType,
                                   int32_t count) {
    Connection& c = Connection::Instance();
    const int32_t h = c.Op(tellmar::REQUEST_REGISTER_DATAPOINT, 0, [&](ClientBlock& b) {
        if (!PutTexts(b, {{kDriver, driver},
                          {kSlot, slot},
                          {kDeviceLib, deviceLib},
                          {kNode, node},
                          {kDevicePara, devicePara},
                          {kAddress, address}}))
            return false;
        b.WriteU16(1536, access);
        PutValue(b, 1540, sigMin);
        PutValue(b, 1544, sigMax);
        PutValue(b, 1548, varMin);
        PutValue(b, 1552, varMax);
        b.WriteU32(1556, dataType);
        b.WriteI32(1560, count);
        return true;
    });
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
    const int32_t h = c.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT, 0, [&](ClientBlock& b) {
        if (!PutTexts(
                b,
                {{kDriver, driver}, {kSlot, slot}, {kDeviceLib, deviceLib}, {kNode, node}, {kDevicePara, devicePara}}))
            return false;
        b.WriteU8(1280, addressMode);
        b.WriteU32(1284, address);
        b.WriteU16(1288, access);
        b.WriteU8(1290, readConverter);
        b.WriteU8(1291, writeConverter);
        PutValue(b, 1292, sigMin);
        PutValue(b, 1296, sigMax);
        PutValue(b, 1300, varMin);
        PutValue(b, 1304, varMax);
        b.WriteU32(1308, targetDataType);
        b.WriteU32(1312, dataType);
        b.WriteI32(1316, count);
        PutValue(b, 1320, defaultValue);
        return true;
    });
    if (h != 0) c.Remember(static_cast<uint32_t>(h), dataType | targetDataType);
    return static_cast<uint32_t>(h);
}

int32_t Tellmar_ActivateDataPoint(uint32_t handle, int32_t on) {
    return Connection::Instance().Op(tellmar::REQUEST_ACTIVATE_DATAPOINT, 0, [&](ClientBlock& b) {
        b.WriteU32(0, handle);
        b.WriteI32(4, on);
        return true;
    });
}

int32_t Tellmar_ReadDataPoint(uint32_t handle, void* value) {
    return Connection::Instance().Read(tellmar::REQUEST_READ_DATAPOINT, handle, value, nullptr, nullptr);
}

int32_t Tellmar_ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) {
    return Connection::Instance().Read(tellmar::REQUEST_READ_DATAPOINT_TIMESTAMP, handle, value, timestamp, readCount);
}

int32_t Tellmar_WriteDataPoint(uint32_t handle, const void* value) {
    return Connection::Instance().Write(handle, value);
}

uint16_t Tellmar_ModeWriteDataPoint(uint32_t handle) {
    return static_cast<uint16_t>(Connection::Instance().Op(tellmar::REQUEST_MODE_WRITE_DATAPOINT, 0,
                                                           [&](ClientBlock& b) { return b.WriteU32(0, handle); }));
}

int32_t Tellmar_ClearDataPoint(uint32_t handle) {
    Connection& c = Connection::Instance();
    const int32_t r = c.Op(tellmar::REQUEST_CLEAR_DATAPOINT, 0, [&](ClientBlock& b) { return b.WriteU32(0, handle); });
    if (r != 0) c.Forget(handle);
    return r;
}

int32_t Tellmar_SetPollTime(uint32_t handle, uint32_t ms) {
    return Connection::Instance().Op(tellmar::REQUEST_SET_POLLTIME, 0, [&](ClientBlock& b) {
        b.WriteU32(0, handle);
        b.WriteU32(4, ms);
        return true;
    });
}

uint32_t Tellmar_GetPollTime(uint32_t handle) {
    return static_cast<uint32_t>(Connection::Instance().Op(tellmar::REQUEST_GET_POLLTIME, 0,
                                                           [&](ClientBlock& b) { return b.WriteU32(0, handle); }));
}

int32_t Tellmar_SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count) {
    Connection& c = Connection::Instance();
    const int32_t r = c.Op(tellmar::REQUEST_SET_DATAPOINT_ADDRESS, 0, [&](ClientBlock& b) {
        b.WriteU32(0, handle);
        b.WriteU8(4, addressMode);
        b.WriteU32(8, address);
        b.WriteI32(12, count);
        return true;
    });
    if (r != 0) c.SizeChanged(handle);
    return r;
}

uint16_t Tellmar_DeviceState(const char* driver, const char* slot, const char* node) {
    return static_cast<uint16_t>(Connection::Instance().Op(tellmar::REQUEST_DEVICE_STATE, 0, [&](ClientBlock& b) {
        return PutTexts(b, {{kDriver, driver}, {kSlot, slot}, {512, node, tellmar::ERR_NAME_TOO_LONG}});
    }));
}

int32_t Tellmar_StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) {
    return Connection::Instance().Op(tellmar::REQUEST_START_SCAN, 0, [&](ClientBlock& b) {
        if (!PutTexts(b, {{kDriver, driver}, {kSlot, slot}})) return false;
        // The first text ends where the second starts (767).
        if (!b.WriteText(512, Safe(resultFile), 255) || !b.WriteText(767, Safe(parameter), 255)) {
            Connection::Instance().SetLastError(tellmar::ERR_NAME_TOO_LONG);
            return false;
        }
        return true;
    });
}

char* Tellmar_ProgressScan(char* text, int32_t size) {
    if (!text || size <= 0) return text;
    text[0] = 0;
    Connection::Instance().ProgressScan(text, size);
    return text;
}

int32_t Tellmar_EscapeScan(void) {
    return Connection::Instance().Op(tellmar::REQUEST_ESCAPE_SCAN, 0, [](ClientBlock&) { return true; });
}

} // extern "C"
