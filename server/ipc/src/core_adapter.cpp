/*
 * Carries each client message from the core loop to the server core and writes the results back
 * into that client's block. Logins, logouts, lost connections and the life-sign check keep one
 * reference count; when it falls to zero, parked requests are failed before the last-client
 * callback runs. Execute clears the client's stored error, checks who owns the handle, then calls
 * the core directly or through a helper for that kind of request, and returns the result with the
 * error recorded meanwhile. Direct link messages take their own path: slow ones run on the link's
 * thread and post their answer back. The handler's state has no lock because it is touched on the
 * core loop alone.
 */
#include "tellmar_ipc/core_adapter.h"

#include "server_core.h"
#include "tellmar_direct/link.h"

#include <platform/debug.h>
#include <platform/lang.h>
#include <platform/msgbox.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace tellmar::ipc {
namespace {

// Texts are copied out of the block before use: the client may change it meanwhile.
struct Texts {
    ClientBlock& b;
    uint32_t index;
    tlm::CServerCore& core;
    // Once false it stays false, so a caller can read all its texts first and test this a single
    // time before it calls the core.
    bool ok = true;
    std::string Get(const TextField& f) {
        auto t = b.Get(f);
        if (!t) {
            // Only the first text that fails records its code; later failures must not overwrite
            // the error the client gets to see.
            if (ok) core.Errors().Record(static_cast<int>(index), f.tooLong);
            ok = false;
            return {};
        }
        return *t;
    }
};

// The limits of either registration.
template <typename Request>
tlm::ScaleLimits Limits(const ClientBlock& b) {
    // Each limit is moved as four raw bytes without being interpreted; what they mean depends on
    // the data type, which goes to the core separately.
    tlm::ScaleLimits l;
    const std::pair<ValueField, BYTE*> fields[] = {{Request::SigMin, l.SigMin},
                                                   {Request::SigMax, l.SigMax},
                                                   {Request::VarMin, l.VarMin},
                                                   {Request::VarMax, l.VarMax}};
    for (const auto& [field, out] : fields) std::memcpy(out, b.Get(field).data(), 4);
    return l;
}

} // namespace

// Keep this list in step with Execute: an operation that works on a handle but is missing here is
// served without the ownership check.
bool TakesHandle(uint32_t op) {
    switch (op) {
    case REQUEST_ACTIVATE_DATAPOINT:
    case REQUEST_READ_DATAPOINT:
    case REQUEST_WRITE_DATAPOINT:
    case REQUEST_CLEAR_DATAPOINT:
    case REQUEST_GET_POLLTIME:
    case REQUEST_SET_POLLTIME:
    case REQUEST_MODE_WRITE_DATAPOINT:
    case REQUEST_GET_DATAPOINT_SIZE:
    case REQUEST_SET_DATAPOINT_ADDRESS:
    case REQUEST_GET_DATAPOINT_ADDRESS:
    case REQUEST_SET_READ_DATA:
    case REQUEST_READ_DATAPOINT_TIMESTAMP:
    case REQUEST_GET_DEVICE_PARA: return true;
    default: return false;
    }
}

bool CoreRequestHandler::Login(uint32_t index, const LoginInfo& info) {
    core_.Errors().Clear(static_cast<int>(index));
    // Points left by an earlier client at this index are not the new one's.
    core_.NewClientSession(static_cast<int>(index));
    // Both tables have kMaxClients entries, so a larger index is counted but not noted.
    if (index < kMaxClients) {
        processIds_[index] = info.processId;
        windows_[index] = info.window;
    }
    // Every login that gets here is counted and accepted; the matching decrement is in ClientGone.
    ++referenceCount_;
    tdx::DebugLine("Tellmar: client %u logged in (pid %d, %d logged in)", index, static_cast<int>(info.peerPid),
                   referenceCount_);
    return true;
}

void CoreRequestHandler::Forget(uint32_t index) {
    if (index < kMaxClients) processIds_[index] = windows_[index] = 0;
}

void CoreRequestHandler::ClientGone() {
    // The callback runs only on the step from 1 to 0. A count that is already 0, as CleanUpFailed
    // leaves it, neither goes negative nor triggers a second shutdown. Parked requests are failed
    // first, while their clients can still be answered.
    if (referenceCount_ > 0 && --referenceCount_ == 0 && lastClientGone_) {
        FailParked();
        lastClientGone_();
    }
}

void CoreRequestHandler::Logout(uint32_t index, uint32_t wParam) {
    // Noted before the clean-up, so the last-logout message reports this wParam even if
    // ClearClient throws.
    lastLogoutWParam_ = wParam;
    tdx::DebugLine("Tellmar: client %u logged out", index);
    // A client that logs out takes its data points with it.
    ClearClient(index);
    Forget(index);
    // Comes last because it may run the last-client callback; by then the client's points and its
    // table entries are already dealt with.
    ClientGone();
}

void CoreRequestHandler::Disconnect(uint32_t index) {
    // A closed connection is a logout: its data points go and its index is
    // free at once (the life-sign check is for a client that hangs with its
    // connection open). A clean-up that throws leaves the index taken: the
    // life-sign check finds it and takes the failed clean-up's path.
    tdx::DebugLine("Tellmar: client %u closed its connection without logging out: logged out", index);
    ClearClient(index);
    // Without an attached server there is no index to give back, but the client is still forgotten
    // and counted out.
    if (server_) server_->ReleaseClient(index);
    Forget(index);
    ClientGone();
}

void CoreRequestHandler::LifeSignCheck() {
    core_.CopySlotLoopCounts();
    // The loop counts above are copied even without a server; only the check of connections needs
    // one.
    if (!server_) return;
    // Starts at 1 because clients get the indexes 1 to 39; index 0 belongs to none.
    for (uint32_t index = 1; index < kMaxClients; ++index) {
        if (!server_->IsLoggedIn(index) || server_->IsAlive(index)) continue;
        tdx::DebugLine("Tellmar: client %u is dead: its data points are cleared, its index freed", index);
        try {
            // Must come before DropClient: once the index is free a new login could take it, and
            // its points would be mixed with the dead client's.
            ClearClient(index);
        } catch (const std::exception& e) {
            tdx::DebugLine("Tellmar: clean-up of client %u failed: %s", index, e.what());
            CleanUpFailed(index);
            // The remaining clients are not checked and this index is not freed, since
            // CleanUpFailed has already started closing the server.
            return;
        }
        // DropClient closes the connection without calling Disconnect, so forgetting the client
        // and counting it out have to be done here.
        server_->DropClient(index);
        Forget(index);
        ClientGone();
    }
}

void CoreRequestHandler::CleanUpFailed(uint32_t index) {
    char caption[32];
    // Index 7 gives a caption ending in 007.
    std::snprintf(caption, sizeof caption, "CHECK_NAME_FOR_TELLMAR%03u", index);
    tdx::MessageBox(Lang_LocalString(10017,
                                     "Ein Applikationsprogram von Tellmar wurde unzulässig beendet\n"
                                     "Schließen Sie alle Applikationsprogramme von Tellmar"),
                    caption, tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
    // Set to 0 rather than lowered by one, so that the server closes even with other clients
    // logged in. When those leave later, ClientGone finds 0 and does not run the callback again.
    referenceCount_ = 0;
    if (lastClientGone_) {
        FailParked();
        lastClientGone_();
    }
}

int32_t CoreRequestHandler::Message(uint32_t msg, uint32_t, uint32_t, std::string_view text, std::string& answer) {
    if (msg == DIRECTLINK_QUERY || msg == DIRECTLINK_COMMAND || msg == DIRECTLINK_BUSY)
        return DirectMessage(msg, text, answer);
    // Before the first slot set-up the stored value is 0xFFFFFFFF, which the client receives as
    // -1; the last-logout value below starts the same way.
    if (msg == REQUEST_LAST_SETDRIVER_WPARAM) return static_cast<int32_t>(lastSetDriverWParam_);
    if (msg == REQUEST_LAST_LOGOUT_WPARAM) return static_cast<int32_t>(lastLogoutWParam_);
    return 0;
}

// A query that never waits is answered in place. Other queries and every
// command work on the link's thread; the reply follows when they have
// ended, while the loop serves the other connections. A busy link answers 0
// at once.
int32_t CoreRequestHandler::DirectMessage(uint32_t msg, std::string_view text, std::string& answer) {
    if (!direct_) return 0;
    // Tested before the refusals below, because progress has to be readable just while the link is
    // busy.
    if (msg == DIRECTLINK_BUSY) {
        answer = direct_->ProgressText();
        return direct_->Busy() ? 1 : 0;
    }
    // Without a server no reply could be deferred; a busy or stopping link takes no new work. The
    // client gets 0 at once in each case.
    if (!server_ || direct_->Busy() || direct_->Stopping()) return 0;
    if (msg == DIRECTLINK_QUERY) {
        // No value means the query might have to wait, and it then goes on to the link's thread
        // like a command.
        if (auto out = direct_->QueryInline(text)) {
            answer = std::move(out->answer);
            return out->result;
        }
    }
    // From here the value returned by this method is ignored, so each path below has to lead to a
    // Reply, or the client would wait on.
    const DeferredReply reply = server_->DeferReply();
    if (!reply) return 0;
    IpcServer* server = server_;
    // Runs on whichever thread ends the work, normally the link's own. The reference count and
    // Reply belong to the core loop, hence the post; the outcome is copied into it because the
    // reference is good only during this call.
    auto done = [this, server, reply](const direct::LinkOutcome& out) {
        server->Post([this, server, reply, out] {
            // A CLOSE that left no client shuts down first, as the last logout does.
            if (out.closeServer && referenceCount_ == 0 && lastClientGone_) {
                FailParked();
                lastClientGone_();
            }
            // If the client has gone meanwhile, the server finds the request no longer waiting and
            // drops this answer.
            server->Reply(reply, {out.result, 0}, out.answer);
        });
    };
    // The link can refuse work although it looked free above. The reply is deferred by then, so
    // the 0 has to be sent explicitly; posting it lets the current handler call return first.
    if (!direct_->Submit(msg == DIRECTLINK_COMMAND, std::string(text), std::move(done)))
        server->Post([server, reply] { server->Reply(reply, {0, 0}); });
    return 0;
}

RequestOutcome CoreRequestHandler::Execute(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    // Cleared first so that the error returned at the end stems from this request and not from an
    // earlier one.
    core_.Errors().Clear(idx);
    Texts t{b, index, core_};
    const uint32_t handle = b.Get(blk::Point::Handle);
    int32_t result = 0;
    // A handle is its client's own: another client's is refused and changes nothing.
    if (TakesHandle(op)) {
        // The size request carries its handle in wParam; the others have it in the block.
        const uint32_t h = op == REQUEST_GET_DATAPOINT_SIZE ? wParam : handle;
        // Only a valid handle of another client is stopped here. One that belongs to no data point
        // passes on, and the service called below deals with it.
        if (core_.Server_IsValidDataPoint(h) && !core_.ClientDataPoint(idx, h)) {
            core_.Errors().Record(idx, ERR_DATAPOINT_UNKNOWN);
            return {0, ERR_DATAPOINT_UNKNOWN};
        }
    }

    switch (op) {
    case REQUEST_REGISTER_DATAPOINT:
    case REQUEST_REGISTER_DATAPOINT_DIRECT: result = RegisterPoint(op, index, b); break;
    case REQUEST_ACTIVATE_DATAPOINT:
        result = core_.Server_ActivateDataPoint(idx, handle, b.Get(blk::Activate::On));
        break;
    case REQUEST_READ_DATAPOINT:
    case REQUEST_READ_DATAPOINT_TIMESTAMP:
    case REQUEST_WRITE_DATAPOINT:
    case REQUEST_SET_READ_DATA: result = PointValue(op, index, b); break;
    case REQUEST_CLEAR_DATAPOINT: result = core_.Server_ClearDataPoint(idx, handle); break;
    case REQUEST_GET_POLLTIME: result = core_.Server_GetPollTime(handle); break;
    case REQUEST_SET_POLLTIME: result = core_.Server_SetPollTime(idx, handle, b.Get(blk::SetPollTime::PollTime)); break;
    case REQUEST_MODE_WRITE_DATAPOINT: result = core_.Server_ModeWriteDataPoint(handle); break;
    case REQUEST_START_SCAN:
    case REQUEST_ESCAPE_SCAN:
    case REQUEST_PROGRESS_SCAN: result = ScanRequest(op, index, b); break;
    case REQUEST_DEVICE_STATE: {
        const std::string drv = t.Get(blk::DeviceState::Driver);
        const std::string slot = t.Get(blk::DeviceState::Slot);
        const std::string node = t.Get(blk::DeviceState::Node);
        // An unreadable text answers 3 here, whereas the other operations that take texts answer
        // 0.
        result = t.ok ? core_.Server_GetDeviceState(drv.c_str(), slot.c_str(), node.c_str()) : 3;
        break;
    }
    case REQUEST_GET_SLOT_INFORMATION:
    case REQUEST_CLEAR_SLOT_INFORMATION:
    case REQUEST_GET_SLOT_MODE:
    case REQUEST_GET_SLOT_STATISTICS:
    case REQUEST_SET_DRIVER_PARAMETER: result = SlotRequest(op, wParam, index, b); break;
    case REQUEST_CHECK_DRIVER_PARAMETER: {
        const std::string drv = t.Get(blk::CheckDriver::Driver);
        const std::string lib = t.Get(blk::CheckDriver::DeviceLib);
        // With an unreadable text the result stays 0 and the error recorded by Texts tells the
        // client why.
        if (t.ok) result = core_.Server_CheckDriver(idx, lib.c_str(), drv.c_str());
        break;
    }
    case REQUEST_GET_DATAPOINT_SIZE: result = core_.Server_GetDataPointSize(wParam); break;
    case REQUEST_SET_DATAPOINT_ADDRESS:
    case REQUEST_GET_DATAPOINT_ADDRESS:
    case REQUEST_GET_DEVICE_PARA: result = PointAddress(op, index, b); break;
    default: core_.Errors().Record(idx, ERR_UNKNOWN_REQUEST); break;
    }
    // Read after the operation, so it includes what the helpers and their own Texts recorded under
    // this index. For a deferred slot set-up or scan start the server ignores this outcome.
    return {result, core_.Errors().Get(idx)};
}

// Either registration; the device library may rewrite the address.
int32_t CoreRequestHandler::RegisterPoint(uint32_t op, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    Texts t{b, index, core_};
    using R = blk::Register;
    using D = blk::RegisterDirect;
    // These five texts are read through the Register layout for both operations, so RegisterDirect
    // must keep them at the same places.
    const std::string drv = t.Get(R::Driver);
    const std::string slot = t.Get(R::Slot);
    const std::string lib = t.Get(R::DeviceLib);
    const std::string node = t.Get(R::Node);
    const std::string para = t.Get(R::DevicePara);
    if (op == REQUEST_REGISTER_DATAPOINT) {
        std::array<char, kTextField> address{};
        const std::string a = t.Get(R::Address);
        if (!t.ok) return 0;
        // The core needs a writable buffer, as it may change the address. The extra byte copied is
        // the terminating zero, so the text has to be shorter than kTextField.
        std::memcpy(address.data(), a.c_str(), a.size() + 1);
        const int32_t result = static_cast<int32_t>(core_.Server_RegisterDataPoint(
            idx, drv.c_str(), slot.c_str(), lib.c_str(), node.c_str(), para.c_str(), address.data(), b.Get(R::Access),
            Limits<R>(b), static_cast<LONG>(b.Get(R::DataType)), b.Get(R::Count)));
        // The rewritten address goes back.
        address.back() = 0;
        // Done whatever the result, so a failed registration also returns the buffer as the core
        // left it.
        b.Put(R::Address, address.data());
        return result;
    }
    if (!t.ok) return 0;
    // A local copy, since the core gets a pointer to the four bytes and the client could change
    // the block during the call.
    const Value4 initial = b.Get(D::Default);
    return static_cast<int32_t>(core_.Server_RegisterDataPointDirect(
        idx, drv.c_str(), slot.c_str(), lib.c_str(), node.c_str(), para.c_str(), b.Get(D::AddressMode),
        b.Get(D::Address), b.Get(D::Access), b.Get(D::ReadConverter), b.Get(D::WriteConverter), Limits<D>(b),
        static_cast<LONG>(b.Get(D::TargetDataType)), static_cast<LONG>(b.Get(D::DataType)), b.Get(D::Count),
        initial.data()));
}

// A value read (with its time stamp) or written (or set as read data).
int32_t CoreRequestHandler::PointValue(uint32_t op, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    const uint32_t handle = b.Get(blk::Point::Handle);
    if (op == REQUEST_WRITE_DATAPOINT || op == REQUEST_SET_READ_DATA) {
        // The whole field is copied and its full size passed on; no length is taken from the
        // client, so finding how many bytes count is left to the core.
        std::array<uint8_t, kMaxValueBytes> value{};
        b.Get(blk::PointValue::Value, value);
        return op == REQUEST_WRITE_DATAPOINT ? core_.Server_WriteDataPoint(idx, handle, value.data(), value.size())
                                             : core_.Server_SetReadData(idx, handle, value.data(), value.size());
    }
    LONG length = 0;
    DWORD stamp = 0;
    LONG reads = 0;
    // The value goes straight into the block's field: the core writes its
    // size (at most the field's), nothing else of the field.
    const std::span<uint8_t> value = b.Place(blk::PointValue::Value);
    const int32_t result =
        op == REQUEST_READ_DATAPOINT
            ? core_.Server_ReadDataPoint(idx, handle, value.data(), value.size(), &length)
            : core_.Server_ReadDataPointTimestamp(idx, handle, value.data(), value.size(), &length, &stamp, &reads);
    // Written after a failed read too; the length is then 0 unless the core has set it.
    b.Put(blk::ReturnLength, length);
    // A plain read leaves the stamp and read count fields of the block untouched.
    if (op == REQUEST_READ_DATAPOINT_TIMESTAMP) {
        b.Put(blk::Timestamp, stamp);
        b.Put(blk::ReadCount, reads);
    }
    return result;
}

// A scan started, stopped or asked for its progress text.
int32_t CoreRequestHandler::ScanRequest(uint32_t op, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    if (op == REQUEST_ESCAPE_SCAN) return core_.Server_EscapeScan(idx);
    if (op == REQUEST_START_SCAN) {
        using S = blk::StartScan;
        Texts t{b, index, core_};
        const std::string drv = t.Get(S::Driver);
        const std::string slot = t.Get(S::Slot);
        const std::string file = t.Get(S::ResultFile);
        const std::string para = t.Get(S::Parameter);
        return t.ok ? StartScan(idx, drv, slot, file, para) : 0;
    }
    using P = blk::ProgressScan;
    // The length cannot reach beyond the text's field.
    const int32_t length = std::clamp<int32_t>(b.Get(P::Length), 0, static_cast<int32_t>(P::Text.size));
    // Zeroed because exactly `length` bytes go back: whatever the core does not fill reaches the
    // client as zeros.
    std::array<char, P::Text.size + 1> text{};
    if (length > 0) {
        core_.Server_ProgressScan(idx, text.data(), length);
        b.Put(P::Text,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), static_cast<size_t>(length)));
    }
    return 0;
}

// The requests on a driver's slot: its set-up, information, statistics and mode.
int32_t CoreRequestHandler::SlotRequest(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    Texts t{b, index, core_};
    const std::string drv = t.Get(blk::SlotNames::Driver);
    const std::string slot = t.Get(blk::SlotNames::Slot);
    if (op == REQUEST_SET_DRIVER_PARAMETER) {
        // Noted before the texts are checked, so the last-set-driver message reports a set-up that
        // was refused for a bad text as well.
        lastSetDriverWParam_ = wParam;
        const std::string para = t.Get(blk::SetDriverParameter::Parameter);
        return t.ok ? InitSlot(idx, wParam, drv, slot, para) : 0;
    }
    if (!t.ok) return 0;
    if (op == REQUEST_CLEAR_SLOT_INFORMATION) return core_.Server_ClearSlotInformation(idx, drv.c_str(), slot.c_str());
    if (op == REQUEST_GET_SLOT_MODE) return core_.Server_GetSlotMode(idx, drv.c_str(), slot.c_str());
    if (op == REQUEST_GET_SLOT_INFORMATION) {
        // Filled locally and copied out only on success, so a failed request leaves the block's
        // counters as they were.
        tlm::SlotInformation info{};
        const int32_t result = core_.Server_GetSlotInformation(idx, drv.c_str(), slot.c_str(), &info);
        if (result) {
            using I = blk::SlotInformation;
            b.Put(I::CountRequest, info.CountRequest);
            b.Put(I::CountGet, info.CountGet);
            b.Put(I::CountRealTimeError, info.CountRealTimeError);
            b.Put(I::DevicesNotOk, info.DevicesNotOk);
        }
        return result;
    }
    // Reached by elimination: Execute sends five operations here and four have returned above. A
    // further one added there without its own branch would be answered as statistics.
    tlm::SlotStatistics s{};
    const int32_t result = core_.Server_GetSlotStatistics(idx, drv.c_str(), slot.c_str(), &s);
    if (result) {
        using S = blk::SlotStatistics;
        b.Put(S::RealTimeActivated, s.RealTimeActivated);
        b.Put(S::RealTimeRequest, s.RealTimeRequest);
        b.Put(S::RealTimeConfirmed, s.RealTimeConfirmed);
        b.Put(S::RealTimeNodata, s.RealTimeNodata);
        b.Put(S::RealTimeTimeError, s.RealTimeTimeError);
        b.Put(S::RealTimeNoRequest, s.RealTimeNoRequest);
        b.Put(S::NonRealTimeActivated, s.NonRealTimeActivated);
        b.Put(S::NonRealTimeRequest, s.NonRealTimeRequest);
        b.Put(S::NonRealTimeConfirmed, s.NonRealTimeConfirmed);
        b.Put(S::NonRealTimeNodata, s.NonRealTimeNodata);
        b.Put(S::NonRealTimeLastCycletime, s.NonRealTimeLastCycletime);
        b.Put(S::Devices, s.Devices);
        b.Put(S::DevicesOk, s.DevicesOk);
    }
    return result;
}

// A point's address set or read, or its device parameter read.
int32_t CoreRequestHandler::PointAddress(uint32_t op, uint32_t index, ClientBlock b) {
    const int idx = static_cast<int>(index);
    const uint32_t handle = b.Get(blk::Point::Handle);
    using A = blk::PointAddress;
    if (op == REQUEST_SET_DATAPOINT_ADDRESS)
        return core_.Server_SetDataPointAddress(idx, handle, b.Get(A::AddressMode), b.Get(A::Address), b.Get(A::Count));
    if (op == REQUEST_GET_DATAPOINT_ADDRESS) {
        BYTE mode = 0;
        DWORD address = 0;
        LONG count = 0;
        const int32_t result = core_.Server_GetDataPointAddress(handle, &mode, &address, &count);
        if (result) {
            b.Put(A::AddressMode, mode);
            b.Put(A::Address, address);
            b.Put(A::Count, count);
        }
        return result;
    }
    // The device parameter request is the one left at this point.
    std::array<char, kTextField> para{};
    const int32_t result = core_.Server_GetDevicePara(handle, para.data(), para.size());
    if (result) {
        // Forces an end to the text, so that neither Put nor strlen can run past the buffer when
        // the core has filled it completely.
        para.back() = 0;
        b.Put(blk::DevicePara::Text, para.data());
        // The length counts the terminating zero: "AB" returns 3, an empty text 1.
        b.Put(blk::ReturnLength, static_cast<int32_t>(std::strlen(para.data()) + 1));
    }
    return result;
}

} // namespace tellmar::ipc
