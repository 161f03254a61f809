// A server process for the transport tests: the real socket layer with a
// handler that answers from a small table of fake data points.
#include "tellmar_ipc/ipc_server.h"

#include "platform/named_objects.h"
#include "tellmar/wire.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <map>
#include <string>
#include <thread>

using namespace tellmar;

namespace {

// This server's own field: how long REQUEST_GET_SLOT_STATISTICS holds the loop (ms).
constexpr Field<uint32_t> kHoldMs{0};

// One entry of the fake table. The owner is the client index that registered it, the value is
// always four bytes, and count only affects the reported sizes.
struct Point {
    uint32_t owner = 0;
    uint8_t value[4] = {};
    uint32_t pollTime = 1000;
    int32_t count = 1;
};

// Keeps the points of all clients in one map and separates them by owner: Request finds a point
// only for the index that registered it, and Forget removes them when that client leaves. Each
// login, logout and disconnect becomes a line in the event log, which the tests wait for.
class TableHandler : public ipc::RequestHandler {
public:
    TableHandler(ipc::IpcServer& server, FILE* events, bool exitOnLastLogout)
        : server_(server), events_(events), exitOnLastLogout_(exitOnLastLogout) {}

    bool Login(uint32_t index, const ipc::LoginInfo& info) override {
        // The tests match this text literally, so the order of index, stated process id and peer
        // process id is fixed.
        Event("login %u %u %d", index, info.processId, static_cast<int>(info.peerPid));
        ++clients_;
        return true;
    }
    void Logout(uint32_t index, uint32_t wParam) override {
        Event("logout %u %u", index, wParam);
        lastLogout_ = wParam;
        // The index can be given out again, and its next holder must not find the old points.
        Forget(index);
        // The count goes down whether or not the option is set. Only a logout can stop the server;
        // Disconnect leaves it running even when no client remains.
        if (--clients_ == 0 && exitOnLastLogout_) server_.Stop();
    }
    void Disconnect(uint32_t index) override {
        Event("disconnect %u", index);
        Forget(index);
        --clients_;
        // Comes after Forget, so the points are gone before the index is released.
        server_.ReleaseClient(index);
    }
    int32_t Message(uint32_t msg, uint32_t wParam, uint32_t, std::string_view text, std::string& answer) override {
        if (msg == REQUEST_LAST_SETDRIVER_WPARAM) return static_cast<int32_t>(lastSetDriver_);
        if (msg == REQUEST_LAST_LOGOUT_WPARAM) return static_cast<int32_t>(lastLogout_);
        if (msg == DIRECTLINK_QUERY) {
            // The length of the answer follows wParam, so a caller can ask for more than the wire
            // carries.
            answer = "ECHO:" + std::string(text) + std::string(wParam, '+');
            return 1;
        }
        return 0;
    }

    ipc::RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) override {
        auto fail = [](uint16_t e) { return ipc::RequestOutcome{0, e}; };
        // The size request carries its handle in wParam; the other operations take it from the
        // block.
        const uint32_t handle = op == REQUEST_GET_DATAPOINT_SIZE ? wParam : b.Get(blk::Point::Handle);
        auto it = points_.find(handle);
        // p is null for an unknown handle as well as for one of another client, so the cases below
        // treat both alike.
        Point* p = (it != points_.end() && it->second.owner == index) ? &it->second : nullptr;
        switch (op) {
        case REQUEST_REGISTER_DATAPOINT: {
            using R = blk::Register;
            // Must precede the next line, which dereferences the address without asking whether it
            // could be read.
            if (!Names(b) || !b.Get(R::Address)) return fail(ERR_NAME_TOO_LONG);
            if (*b.Get(R::Address) == "unknown") return fail(ERR_DATAPOINT_UNKNOWN);
            // next_ counts over all clients: if client 2 makes the third registration, its handle
            // is 2003. A handle is never 0 here, as that result means failure.
            const uint32_t h = index * 1000 + ++next_;
            points_[h] = Point{index, {}, 1000, b.Get(R::Count)};
            return {static_cast<int32_t>(h), 0};
        }
        case REQUEST_REGISTER_DATAPOINT_DIRECT: {
            using D = blk::RegisterDirect;
            if (!Names(b)) return fail(ERR_NAME_TOO_LONG);
            const uint32_t h = index * 1000 + ++next_;
            Point np{index, {}, 1000, b.Get(D::Count)};
            const Value4 initial = b.Get(D::Default);
            // A direct point starts with the caller's default bytes, where a normal one starts
            // with zeros.
            std::copy(initial.begin(), initial.end(), np.value);
            points_[h] = np;
            return {static_cast<int32_t>(h), 0};
        }
        case REQUEST_READ_DATAPOINT:
        case REQUEST_READ_DATAPOINT_TIMESTAMP:
            if (!p) return fail(ERR_DATAPOINT_UNKNOWN);
            b.Put(blk::PointValue::Value, p->value);
            // A point of count 999 claims an absurd length: the client must cut it.
            b.Put(blk::ReturnLength, p->count == 999 ? 0x7FFFFFFF : 4);
            // The time and count are constants, so a client test can compare them exactly.
            if (op == REQUEST_READ_DATAPOINT_TIMESTAMP) {
                b.Put(blk::Timestamp, 123456);
                b.Put(blk::ReadCount, 7);
            }
            // A value whose fourth byte is 0x42 is delivered with result 1 and an error together.
            // A test can provoke this by writing such a value first.
            return {1, static_cast<uint16_t>(p->value[3] == 0x42 ? ERR_READ_REALTIME : 0)};
        case REQUEST_WRITE_DATAPOINT:
            if (!p) return fail(ERR_DATAPOINT_UNKNOWN);
            b.Get(blk::PointValue::Value, p->value);
            return {1, 0};
        case REQUEST_ACTIVATE_DATAPOINT:
        case REQUEST_CLEAR_DATAPOINT:
            if (!p) return fail(ERR_DATAPOINT_UNKNOWN);
            // erase ends the life of the entry p points to, so p must not be used after it.
            if (op == REQUEST_CLEAR_DATAPOINT) points_.erase(it);
            return {1, 0};
        case REQUEST_GET_POLLTIME: return {p ? static_cast<int32_t>(p->pollTime) : 0, 0};
        case REQUEST_SET_POLLTIME: {
            const int32_t t = b.Get(blk::SetPollTime::PollTime);
            if (!p) return fail(ERR_DATAPOINT_UNKNOWN);
            // The time must divide a day of 86400000 ms: 1000 passes, 7000 leaves a remainder and
            // is refused. Testing for t <= 0 first also avoids a division by zero.
            if (t <= 0 || 86400000 % t != 0) return fail(ERR_POLLTIME);
            p->pollTime = static_cast<uint32_t>(t);
            return {1, 0};
        }
        case REQUEST_MODE_WRITE_DATAPOINT: return {p ? 2 : 0, 0};
        // Four bytes per element, so a count of 3 gives 12; an unknown handle gives 0 without an
        // error.
        case REQUEST_GET_DATAPOINT_SIZE: return {p ? 4 * p->count : 0, 0};
        case REQUEST_SET_DATAPOINT_ADDRESS:
            if (!p) return fail(ERR_DATAPOINT_UNKNOWN);
            // Setting the count to 999 also switches a point to the absurd length in later reads.
            p->count = b.Get(blk::PointAddress::Count);
            return {1, 0};
        case REQUEST_PROGRESS_SCAN: {
            // The caller's length is clamped to the field that holds it.
            using P = blk::ProgressScan;
            const int32_t len = b.Get(P::Length);
            const size_t field = len <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), P::Text.size);
            // A length of 5 writes "End " and the terminator. The check for 0 is needed because
            // field - 1 would wrap around to a huge number.
            if (field > 0) b.WriteText(P::Text.off, std::string("End of Scan").substr(0, field - 1), field);
            return {0, 0};
        }
        case REQUEST_START_SCAN:
            return {b.Get(blk::StartScan::ResultFile) && b.Get(blk::StartScan::Parameter) ? 1 : 0, 0};
        case REQUEST_SET_DRIVER_PARAMETER:
            // Stored before the parameter is read, so it changes even when the answer is 0.
            lastSetDriver_ = wParam;
            return {b.Get(blk::SetDriverParameter::Parameter) ? 1 : 0, 0};
        case REQUEST_CHECK_DRIVER_PARAMETER:
            return {b.Get(blk::CheckDriver::Driver) && b.Get(blk::CheckDriver::DeviceLib) ? 5 : 0, 0};
        case REQUEST_DEVICE_STATE:
            // Node "SLOW" holds the loop: for reply time-out tests.
            if (b.Get(blk::DeviceState::Node) == std::optional<std::string>("SLOW"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return {3, 0};
        case REQUEST_GET_SLOT_STATISTICS:
            // Holds the loop for the given time: for reply time-out tests.
            std::this_thread::sleep_for(std::chrono::milliseconds(b.Get(kHoldMs)));
            return {1, 0};
        // Operations not listed succeed, so a test that sees 0 knows the answer came from
        // elsewhere.
        default: return {1, 0};
        }
    }

private:
    // Tests whether each text could be read, not whether it has content: an empty device parameter
    // passes.
    static bool Names(const ClientBlock& b) {
        using N = blk::PointNames;
        return b.Get(N::Driver) && b.Get(N::Slot) && b.Get(N::DeviceLib) && b.Get(N::Node) && b.Get(N::DevicePara);
    }
    // The format is argument 2 because the hidden this pointer counts as the first.
    void Event(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!events_) return;
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(events_, fmt, ap);
        va_end(ap);
        std::fputc('\n', events_);
        // Other processes read the log while the server runs, so a line must not wait in the
        // buffer.
        std::fflush(events_);
    }
    void Forget(uint32_t index) {
        std::erase_if(points_, [index](const auto& kv) { return kv.second.owner == index; });
    }

    ipc::IpcServer& server_;
    FILE* events_;
    bool exitOnLastLogout_;
    std::map<uint32_t, Point> points_;
    uint32_t next_ = 0;
    int clients_ = 0;
    // All bits set reads as -1 in the answer and means that no such request has come yet.
    uint32_t lastSetDriver_ = 0xFFFFFFFF;
    uint32_t lastLogout_ = 0xFFFFFFFF;
};

} // namespace

int main(int argc, char** argv) {
    // Started by the client library without arguments: options from the environment.
    const char* envEvents = std::getenv("TELLMAR_TESTSERVER_EVENTS");
    // Append mode keeps the lines of servers that used the same file before.
    FILE* events = envEvents ? std::fopen(envEvents, "a") : nullptr;
    // Only the presence of the variable counts; even "0" turns the option on.
    bool exitOnLastLogout = std::getenv("TELLMAR_TESTSERVER_EXIT_ON_LAST_LOGOUT") != nullptr;
    for (int i = 1; i < argc; ++i) {
        // Arguments come after the environment and override its file. A trailing --events without
        // a name is ignored.
        if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) events = std::fopen(argv[++i], "a");
        else if (std::strcmp(argv[i], "--exit-on-last-logout") == 0) exitOnLastLogout = true;
    }
    std::string why;
    auto dir = tdx::RuntimeDir(&why);
    if (!dir) {
        std::fprintf(stderr, "%s\n", why.c_str());
        // Code 2 marks a missing runtime folder and 1 a failed Listen, so a caller can tell them
        // apart.
        return 2;
    }
    // Handler and server refer to each other; the handler only keeps a reference.
    struct Holder : ipc::RequestHandler {
        TableHandler* inner = nullptr;
        bool Login(uint32_t i, const ipc::LoginInfo& l) override { return inner->Login(i, l); }
        void Logout(uint32_t i, uint32_t w) override { inner->Logout(i, w); }
        ipc::RequestOutcome Request(uint32_t o, uint32_t w, uint32_t i, ClientBlock b) override {
            return inner->Request(o, w, i, b);
        }
        void Disconnect(uint32_t i) override { inner->Disconnect(i); }
        int32_t Message(uint32_t m, uint32_t w, uint32_t l, std::string_view t, std::string& a) override {
            return inner->Message(m, w, l, t, a);
        }
    } holder;
    ipc::IpcServer server(holder);
    TableHandler handler(server, events, exitOnLastLogout);
    // Has to be set before Listen and Run, since every call of the server goes through this
    // pointer.
    holder.inner = &handler;
    if (!server.Listen(*dir / tellmar::kSocketFileName)) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }
    // Written only once Listen has succeeded, so this line also tells a reader that the socket
    // exists.
    if (events) {
        std::fprintf(events, "server %d\n", static_cast<int>(getpid()));
        std::fflush(events);
    }
    // Returns after Stop, which the handler calls on the last logout if that option is set.
    server.Run();
    if (events) std::fclose(events);
    return 0;
}
