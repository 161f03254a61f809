#include "tellmar_ipc/core_adapter.h"

#include "server_core.h"

#include <platform/debug.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace tellmar::ipc {
namespace {

// Texts are copied out of the block before use: the client may change it meanwhile.
struct Texts {
    ClientBlock& b;
    uint32_t index;
    tlm::CServerCore& core;
    bool ok = true;
    std::string Get(size_t off, uint16_t error, size_t field = kTextField) {
        auto t = b.ReadText(off, field);
        if (!t) {
            if (ok) core.Errors().Record(static_cast<int>(index), error);
            ok = false;
            return {};
        }
        return *t;
    }
};

tlm::ScaleLimits Limits(const ClientBlock& b, size_t off) {
    tlm::ScaleLimits l;
    b.ReadBytes(off, l.SigMin);
    b.ReadBytes(off + 4, l.SigMax);
    b.ReadBytes(off + 8, l.VarMin);
    b.ReadBytes(off + 12, l.VarMax);
    return l;
}

} // namespace

bool CoreRequestHandler::Login(uint32_t index, const LoginInfo& info) {
    core_.Errors().Clear(static_cast<int>(index));
    if (index < kMaxClients) {
        processIds_[index] = info.processId;
        windows_[index] = info.window;
    }
    ++referenceCount_;
    tdx::DebugLine("Tellmar: client %u logged in (pid %d, %d logged in)", index, static_cast<int>(info.peerPid),
                   referenceCount_);
    return true;
}

void CoreRequestHandler::Forget(uint32_t index) {
    if (index < kMaxClients) processIds_[index] = windows_[index] = 0;
}

void CoreRequestHandler::ClientGone() {
    if (referenceCount_ > 0 && --referenceCount_ == 0 && lastClientGone_) lastClientGone_();
}

void CoreRequestHandler::Logout(uint32_t index, uint32_t wParam) {
    lastLogoutWParam_ = wParam;
    tdx::DebugLine("Tellmar: client %u logged out", index);
    // A client that logs out takes its data points with it.
    core_.ClearClientDataPoints(static_cast<int>(index));
    Forget(index);
    ClientGone();
}

void CoreRequestHandler::Disconnect(uint32_t index) {
    // Cleared at the next life-sign check; the index stays taken until then.
    tdx::DebugLine("Tellmar: client %u dropped its connection without logging out", index);
}

void CoreRequestHandler::LifeSignCheck() {
    if (!server_) return;
    for (uint32_t index = 1; index < kMaxClients; ++index) {
        if (!server_->IsLoggedIn(index) || server_->IsAlive(index)) continue;
        tdx::DebugLine("Tellmar: client %u is dead: its data points are cleared, its index freed", index);
        core_.ClearClientDataPoints(static_cast<int>(index));
        server_->DropClient(index);
        Forget(index);
        ClientGone();
    }
}

int32_t CoreRequestHandler::Message(uint32_t msg, uint32_t, uint32_t, std::string_view, std::string&) {
    if (msg == REQUEST_LAST_SETDRIVER_WPARAM) return static_cast<int32_t>(lastSetDriverWParam_);
    if (msg == REQUEST_LAST_LOGOUT_WPARAM) return static_cast<int32_t>(lastLogoutWParam_);
    return 0;
}

RequestOutcome CoreRequestHandler::Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    core_.Errors().Clear(idx);
    Texts t{b, index, core_};
    const uint32_t handle = b.ReadU32(0);
    int32_t result = 0;

    switch (op) {
    case REQUEST_REGISTER_DATAPOINT:
    case REQUEST_REGISTER_DATAPOINT_DIRECT: {
        const std::string drv = t.Get(0, ERR_DRIVER_NAME_TOO_LONG);
        const std::string slot = t.Get(256, ERR_NAME_TOO_LONG);
        const std::string lib = t.Get(512, ERR_DEVICE_NAME_TOO_LONG);
        const std::string node = t.Get(768, ERR_NAME_TOO_LONG);
        const std::string para = t.Get(1024, ERR_DATAPOINT_UNKNOWN);
        if (op == REQUEST_REGISTER_DATAPOINT) {
            std::array<char, kTextField> address{};
            const std::string a = t.Get(1280, ERR_DATAPOINT_UNKNOWN);
            if (!t.ok) break;
            std::memcpy(address.data(), a.c_str(), a.size() + 1);
            result = static_cast<int32_t>(core_.Server_RegisterDataPoint(
                idx, drv.c_str(), slot.c_str(), lib.c_str(), node.c_str(), para.c_str(), address.data(),
                b.ReadU16(1536), Limits(b, 1540), b.ReadI32(1556), b.ReadI32(1560)));
            // The device library may rewrite the address; the rewritten one goes back.
            address.back() = 0;
            b.WriteText(1280, address.data());
        } else {
            if (!t.ok) break;
            uint8_t initial[4];
            b.ReadBytes(1320, initial);
            result = static_cast<int32_t>(core_.Server_RegisterDataPointDirect(
                idx, drv.c_str(), slot.c_str(), lib.c_str(), node.c_str(), para.c_str(), b.ReadU8(1280),
                b.ReadU32(1284), b.ReadU16(1288), b.ReadU8(1290), b.ReadU8(1291), Limits(b, 1292), b.ReadI32(1308),
                b.ReadI32(1312), b.ReadI32(1316), initial));
        }
        break;
    }
    case REQUEST_ACTIVATE_DATAPOINT: result = core_.Server_ActivateDataPoint(idx, handle, b.ReadI32(4)); break;
    case REQUEST_READ_DATAPOINT:
    case REQUEST_READ_DATAPOINT_TIMESTAMP: {
        std::array<uint8_t, kMaxValueBytes> value{};
        LONG length = 0;
        DWORD stamp = 0;
        LONG reads = 0;
        result =
            op == REQUEST_READ_DATAPOINT
                ? core_.Server_ReadDataPoint(idx, handle, value.data(), value.size(), &length)
                : core_.Server_ReadDataPointTimestamp(idx, handle, value.data(), value.size(), &length, &stamp, &reads);
        const size_t n = static_cast<size_t>(std::clamp<LONG>(length, 0, static_cast<LONG>(value.size())));
        b.WriteBytes(4, std::span<const uint8_t>(value.data(), n));
        b.WriteI32(kOffReturnLength, length);
        if (op == REQUEST_READ_DATAPOINT_TIMESTAMP) {
            b.WriteU32(kOffTimestamp, stamp);
            b.WriteI32(kOffReadCount, reads);
        }
        break;
    }
    case REQUEST_WRITE_DATAPOINT:
    case REQUEST_SET_READ_DATA: {
        std::array<uint8_t, kMaxValueBytes> value{};
        b.ReadBytes(4, value);
        result = op == REQUEST_WRITE_DATAPOINT ? core_.Server_WriteDataPoint(idx, handle, value.data(), value.size())
                                               : core_.Server_SetReadData(idx, handle, value.data(), value.size());
        break;
    }
    case REQUEST_CLEAR_DATAPOINT: result = core_.Server_ClearDataPoint(idx, handle); break;
    case REQUEST_GET_POLLTIME: result = core_.Server_GetPollTime(handle); break;
    case REQUEST_SET_POLLTIME: result = core_.Server_SetPollTime(idx, handle, b.ReadI32(4)); break;
    case REQUEST_MODE_WRITE_DATAPOINT: result = core_.Server_ModeWriteDataPoint(handle); break;
    case REQUEST_START_SCAN: {
        const std::string drv = t.Get(0, ERR_DRIVER_NAME_TOO_LONG);
        const std::string slot = t.Get(256, ERR_NAME_TOO_LONG);
        const std::string file = t.Get(512, ERR_NAME_TOO_LONG, 255);
        const std::string para = t.Get(767, ERR_NAME_TOO_LONG, 255);
        if (t.ok) result = core_.Server_StartScan(idx, drv.c_str(), slot.c_str(), file.c_str(), para.c_str());
        break;
    }
    case REQUEST_ESCAPE_SCAN: result = core_.Server_EscapeScan(idx); break;
    case REQUEST_PROGRESS_SCAN: {
        // The length cannot reach beyond its own field at 256.
        const int32_t length = std::clamp<int32_t>(b.ReadI32(256), 0, static_cast<int32_t>(kTextField));
        std::array<char, kTextField + 1> text{};
        if (length > 0) {
            core_.Server_ProgressScan(idx, text.data(), length);
            b.WriteBytes(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                     static_cast<size_t>(length)));
        }
        result = 0;
        break;
    }
    case REQUEST_DEVICE_STATE: {
        const std::string drv = t.Get(0, ERR_DRIVER_NAME_TOO_LONG);
        const std::string slot = t.Get(256, ERR_NAME_TOO_LONG);
        const std::string node = t.Get(512, ERR_NAME_TOO_LONG);
        result = t.ok ? core_.Server_GetDeviceState(drv.c_str(), slot.c_str(), node.c_str()) : 3;
        break;
    }
    case REQUEST_GET_SLOT_INFORMATION:
    case REQUEST_CLEAR_SLOT_INFORMATION:
    case REQUEST_GET_SLOT_MODE:
    case REQUEST_GET_SLOT_STATISTICS:
    case REQUEST_SET_DRIVER_PARAMETER: {
        const std::string drv = t.Get(0, ERR_DRIVER_NAME_TOO_LONG);
        const std::string slot = t.Get(256, ERR_NAME_TOO_LONG);
        if (op == REQUEST_SET_DRIVER_PARAMETER) {
            lastSetDriverWParam_ = wParam;
            const std::string para = t.Get(512, ERR_NAME_TOO_LONG);
            if (t.ok) result = core_.Server_InitSlot(idx, drv.c_str(), slot.c_str(), para.c_str());
            break;
        }
        if (!t.ok) break;
        if (op == REQUEST_GET_SLOT_INFORMATION) {
            tlm::SlotInformation info{};
            result = core_.Server_GetSlotInformation(idx, drv.c_str(), slot.c_str(), &info);
            if (result) {
                const int32_t v[] = {info.CountRequest, info.CountGet, info.CountRealTimeError, info.DevicesNotOk};
                for (size_t i = 0; i < 4; ++i) b.WriteI32(512 + 4 * i, v[i]);
            }
        } else if (op == REQUEST_GET_SLOT_STATISTICS) {
            tlm::SlotStatistics s{};
            result = core_.Server_GetSlotStatistics(idx, drv.c_str(), slot.c_str(), &s);
            if (result) {
                const int32_t v[] = {s.RealTimeActivated,
                                     s.RealTimeRequest,
                                     s.RealTimeConfirmed,
                                     s.RealTimeNodata,
                                     s.RealTimeTimeError,
                                     s.RealTimeNoRequest,
                                     s.NonRealTimeActivated,
                                     s.NonRealTimeRequest,
                                     s.NonRealTimeConfirmed,
                                     s.NonRealTimeNodata,
                                     s.NonRealTimeLastCycletime,
                                     s.Devices,
                                     s.DevicesOk};
                for (size_t i = 0; i < std::size(v); ++i) b.WriteI32(512 + 4 * i, v[i]);
            }
        } else if (op == REQUEST_CLEAR_SLOT_INFORMATION) {
            result = core_.Server_ClearSlotInformation(idx, drv.c_str(), slot.c_str());
        } else {
            result = core_.Server_GetSlotMode(idx, drv.c_str(), slot.c_str());
        }
        break;
    }
    case REQUEST_CHECK_DRIVER_PARAMETER: {
        const std::string drv = t.Get(0, ERR_DRIVER_NAME_TOO_LONG);
        const std::string lib = t.Get(256, ERR_DEVICE_NAME_TOO_LONG);
        if (t.ok) result = core_.Server_CheckDriver(idx, lib.c_str(), drv.c_str());
        break;
    }
    case REQUEST_GET_DATAPOINT_SIZE: result = core_.Server_GetDataPointSize(wParam); break;
    case REQUEST_SET_DATAPOINT_ADDRESS:
        result = core_.Server_SetDataPointAddress(idx, handle, b.ReadU8(4), b.ReadU32(8), b.ReadI32(12));
        break;
    case REQUEST_GET_DATAPOINT_ADDRESS: {
        BYTE mode = 0;
        DWORD address = 0;
        LONG count = 0;
        result = core_.Server_GetDataPointAddress(handle, &mode, &address, &count);
        if (result) {
            b.WriteU8(4, mode);
            b.WriteU32(8, address);
            b.WriteI32(12, count);
        }
        break;
    }
    case REQUEST_GET_DEVICE_PARA: {
        std::array<char, kTextField> para{};
        result = core_.Server_GetDevicePara(handle, para.data(), para.size());
        if (result) {
            para.back() = 0;
            b.WriteText(4, para.data());
            b.WriteI32(kOffReturnLength, static_cast<int32_t>(std::strlen(para.data()) + 1));
        }
        break;
    }
    default: core_.Errors().Record(idx, ERR_UNKNOWN_REQUEST); break;
    }
    return {result, core_.Errors().Get(idx)};
}

} // namespace tellmar::ipc
