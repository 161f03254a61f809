#include "tellmar/client_connection.h"

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/named_objects.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"
#include "tellmar/device_api.h"
#include "tellmar/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tellmar::client {
namespace {

constexpr const char* kSettingsKey = "Software\\tandrix\\Tellmar";

// Reply time-out: TANDRIX_CLIENT_TIMEOUT_MS, else the setting
// "ClientTimeout" (ms), else one minute.
int ReplyTimeout() {
    if (const char* env = std::getenv("TANDRIX_CLIENT_TIMEOUT_MS"); env && *env) {
        const long v = std::strtol(env, nullptr, 10);
        if (v > 0) return static_cast<int>(std::min<long>(v, 24L * 3600 * 1000));
    }
    if (auto v = tdx::ReadSettingDword(kSettingsKey, "ClientTimeout"); v && *v > 0)
        return static_cast<int>(std::min<uint32_t>(*v, 24u * 3600 * 1000));
    return 60000;
}

// How long a login waits for a server to start, in the clock service's
// milliseconds that last as long as real ones: the setting
// "ServerStartTimeout" (ms), else 7 seconds.
uint32_t StartTimeout() {
    if (auto v = tdx::ReadSettingDword(kSettingsKey, "ServerStartTimeout")) return tdx::AnswerLimit(*v);
    return tdx::AnswerLimit(7000);
}

int TryConnect() {
    auto dir = tdx::RuntimeDir();
    if (!dir) return -1;
    auto path = *dir / kSocketFileName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    tdx::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd && connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.Reset();
    return fd.Release();
}

// Starts <install>/Bin/tellmar detached from this process (double fork, own session).
bool StartServer() {
    const auto exe = tdx::FindNoCase(tdx::BinDir(), "tellmar");
    if (!exe || access(exe->c_str(), X_OK) != 0) return false;
    const std::string file = exe->string();
    char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            execv(argv[0], argv);
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    tdx::DebugLine("Tellmar client: started %s", file.c_str());
    return true;
}

} // namespace

Connection& Connection::Instance() {
    static Connection instance;
    return instance;
}

bool Connection::ConnectLocked(bool startServer) {
    fd_ = TryConnect();
    if (fd_ >= 0 || !startServer) return fd_ >= 0;
    const uint32_t wait = StartTimeout();
    const uint32_t start = tdx::TickCount();
    // One client at a time starts the server; the others then find it serving.
    tdx::NamedMutex starting;
    const bool serialised = starting.Create("TellmarStart") && starting.Lock(wait) == tdx::WaitResult::Acquired;
    bool started = false;
    while (uint32_t(tdx::TickCount() - start) < wait) {
        fd_ = TryConnect();
        if (fd_ >= 0) break;
        // A server on its way out holds its lock until it has gone: the next one starts after it.
        if (!started && !tdx::NamedMutex::IsHeld("Tellmar")) {
            if (!StartServer()) break;
            started = true;
        }
        tdx::SleepMs(50);
    }
    if (serialised) starting.Unlock();
    return fd_ >= 0;
}

void Connection::DropLocked() {
    if (block_) munmap(block_, kBlockSize);
    block_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    socketTimeoutMs_ = -1;
    index_ = 0;
    points_.clear();
}

bool Connection::Init() {
    std::lock_guard lock(mutex_);
    if (block_) return true;
    timeoutMs_ = ReplyTimeout();
    const uint32_t start = tdx::TickCount();
    const uint32_t wait = StartTimeout();
    std::optional<int32_t> result;
    int passed = -1;
    for (;;) {
        if (fd_ < 0 && !ConnectLocked()) {
            lastError_ = ERR_INIT_NO_SHAREDMEM;
            return false;
        }
        peerGone_ = false;
        result = ExchangeLocked(REQUEST_LOGIN, static_cast<uint32_t>(getpid()), 0, &passed);
        // A server that closes the connection unanswered is ending (its last
        // client has just logged out): the login goes to the next one.
        if (result || !peerGone_ || uint32_t(tdx::TickCount() - start) >= wait) break;
        tdx::SleepMs(20);
    }
    const tdx::UniqueFd memfd(passed);
    if (!result || *result <= 0 || *result >= static_cast<int32_t>(kMaxClients) || !memfd) {
        lastError_ = result && *result == 0 ? ERR_MAX_CLIENTS : ERR_INIT_NO_SHAREDMEM;
        DropLocked();
        return false;
    }
    // Only a block that cannot shrink under us is mapped.
    struct stat st {};
    const int seals = fcntl(memfd.Get(), F_GET_SEALS);
    void* p = MAP_FAILED;
    if (fstat(memfd.Get(), &st) == 0 && st.st_size == static_cast<off_t>(kBlockSize) && seals >= 0 &&
        (seals & (F_SEAL_GROW | F_SEAL_SHRINK)) == (F_SEAL_GROW | F_SEAL_SHRINK))
        p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.Get(), 0);
    if (p == MAP_FAILED) {
        lastError_ = ERR_INIT_NO_SHAREDMEM;
        DropLocked();
        return false;
    }
    block_ = static_cast<uint8_t*>(p);
    index_ = static_cast<uint32_t>(*result);
    lastError_ = 0;
    return true;
}

bool Connection::DeInit() {
    std::lock_guard lock(mutex_);
    if (!block_) return false;
    // The last logout may end the server before it answers: that is fine.
    ExchangeLocked(REQUEST_LOGOUT, static_cast<uint32_t>(getpid()), index_);
    DropLocked();
    return true;
}

std::optional<int32_t> Connection::ExchangeLocked(uint32_t msg, uint32_t wParam, uint32_t lParam, int* passedFd,
                                                  const std::string& text, std::string* answer) {
    // A request without text is its header alone, built on the stack.
    const auto header = EncodeRequestHeader(msg, wParam, lParam);
    std::optional<std::vector<uint8_t>> packet;
    std::span<const uint8_t> bytes(header);
    if (!text.empty()) {
        packet = EncodeRequest({msg, wParam, lParam, text});
        bytes = packet ? std::span<const uint8_t>(*packet) : std::span<const uint8_t>();
    }
    if (fd_ < 0 || bytes.empty() ||
        send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        peerGone_ = fd_ >= 0 && (errno == EPIPE || errno == ECONNRESET);
        DropLocked();
        return std::nullopt;
    }
    uint8_t buf[kMaxReplyPacket + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{buf, sizeof buf};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = passedFd ? control : nullptr;
    mh.msg_controllen = passedFd ? sizeof control : 0;

    // The time-out lies on the socket, so that a reply takes one call, not a poll and a read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    int64_t wait = timeoutMs_;
    ssize_t n = -1;
    while (wait > 0) {
        if (wait != socketTimeoutMs_) {
            const timeval tv{static_cast<time_t>(wait / 1000), static_cast<suseconds_t>(wait % 1000 * 1000)};
            if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) break;
            socketTimeoutMs_ = wait;
        }
        n = recvmsg(fd_, &mh, MSG_CMSG_CLOEXEC | MSG_TRUNC);
        if (n >= 0 || errno != EINTR) break;
        wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    }
    peerGone_ = n == 0 || (n < 0 && errno == ECONNRESET);
    WireReply reply;
    if (n <= 0 || static_cast<size_t>(n) > sizeof buf ||
        DecodeReply(std::span<const uint8_t>(buf, static_cast<size_t>(n)), reply) != WireError::None) {
        tdx::DebugLine("Tellmar client: no valid reply to message %u, connection dropped", msg);
        DropLocked();
        return std::nullopt;
    }
    for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); passedFd && cm; cm = CMSG_NXTHDR(&mh, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
            if (*passedFd >= 0) close(fd);
            else *passedFd = fd;
        }
    if (answer) *answer = std::move(reply.text);
    return reply.result;
}

std::optional<int32_t> Connection::Message(uint32_t msg, const std::string& text, std::string* answer, int timeoutMs) {
    std::lock_guard lock(mutex_);
    // The server closes a connection without a login once it has been quiet
    // for a while: such a one is made again.
    if (fd_ >= 0 && !block_) {
        pollfd p{fd_, POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) DropLocked();
    }
    if (fd_ < 0 && !ConnectLocked(false)) return std::nullopt;
    const int saved = timeoutMs_;
    timeoutMs_ = timeoutMs;
    auto result = ExchangeLocked(msg, 0, 0, nullptr, text, answer);
    timeoutMs_ = saved;
    return result;
}

// One operation under the request lock the caller holds; `fill` and `after`
// any callables (a read builds no function object).
template <typename FillFn, typename AfterFn>
int32_t Connection::OpLocked(uint32_t op, uint32_t wParam, FillFn&& fill, AfterFn&& after) {
    if (!block_) {
        lastError_ = ERR_INIT_NO_SHAREDMEM;
        return 0;
    }
    ClientBlock b(std::span<uint8_t>(block_, kBlockSize));
    if (!fill(b)) return 0;
    auto result = ExchangeLocked(RequestMessage(op), wParam, index_);
    if (!result) {
        lastError_ = ERR_INIT_NO_SHAREDMEM;
        return 0;
    }
    lastError_ = b.Error();
    after(b, *result);
    return *result;
}

int32_t Connection::Op(uint32_t op, uint32_t wParam, const Fill& fill, const After& after) {
    std::lock_guard lock(mutex_);
    return OpLocked(
        op, wParam, [&](ClientBlock& b) { return !fill || fill(b); },
        [&](ClientBlock& b, int32_t result) {
            if (after) after(b, result);
        });
}

int32_t Connection::SizeLocked(uint32_t handle, uint32_t* dataType) {
    Point& p = points_[handle];
    if (p.size < 0 && block_) {
        auto r = ExchangeLocked(RequestMessage(REQUEST_GET_DATAPOINT_SIZE), handle, index_);
        if (!r) return 0;
        auto it = points_.find(handle);
        if (it == points_.end()) return 0;
        it->second.size = std::max<int32_t>(*r, 0);
        if (dataType) *dataType = it->second.dataType;
        return it->second.size;
    }
    if (dataType) *dataType = p.dataType;
    return std::max<int32_t>(p.size, 0);
}

int32_t Connection::Read(uint32_t op, uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount) {
    // The hot path of a client: one lock for the size and the request.
    std::lock_guard lock(mutex_);
    const int32_t size = block_ ? SizeLocked(handle, nullptr) : 0;
    return OpLocked(
        op, 0, [&](ClientBlock& b) { return b.Put(blk::Point::Handle, handle); },
        [&](ClientBlock& b, int32_t result) {
            // A read refused for a failed device (24) or missing data (26)
            // still hands back the value the server sent with it.
            if (result == 0 && b.Error() != ERR_READ_DEVICE_FAILURE && b.Error() != ERR_READ_NO_DATA) return;
            if (value) {
                // Never more than the point holds, nor than the block carries.
                int32_t len = std::clamp<int32_t>(b.ReturnLength(), 0, static_cast<int32_t>(kMaxValueBytes));
                if (size > 0) len = std::min(len, size);
                b.Get(blk::PointValue::Value,
                      std::span<uint8_t>(static_cast<uint8_t*>(value), static_cast<size_t>(len)));
            }
            if (timestamp) *timestamp = b.Get(blk::Timestamp);
            if (readCount) *readCount = b.Get(blk::ReadCount);
        });
}

int32_t Connection::Write(uint32_t handle, const void* value) {
    std::unique_lock lock(mutex_);
    if (!block_) {
        lastError_ = ERR_INIT_NO_SHAREDMEM;
        return 0;
    }
    uint32_t type = 0;
    const int32_t size = std::min<int32_t>(SizeLocked(handle, &type), static_cast<int32_t>(kMaxValueBytes));
    lock.unlock();
    return Op(REQUEST_WRITE_DATAPOINT, 0, [&](ClientBlock& b) {
        using V = blk::PointValue;
        b.Put(V::Handle, handle);
        if (!value || size <= 0) return true;
        size_t n = static_cast<size_t>(size);
        if (type & (DATATYPE_CHAR | DATATYPE_STRING)) {
            // A text ends at its NUL: never read past it in the caller's buffer.
            n = strnlen(static_cast<const char*>(value), n);
            if (n < static_cast<size_t>(size)) {
                std::vector<uint8_t> zeros(static_cast<size_t>(size) - n, 0);
                b.Put(V::Value, zeros, n);
            }
        }
        b.Put(V::Value, std::span<const uint8_t>(static_cast<const uint8_t*>(value), n));
        return true;
    });
}

void Connection::ProgressScan(char* text, int32_t size) {
    using P = blk::ProgressScan;
    const int32_t field = std::min<int32_t>(size, static_cast<int32_t>(P::Text.size));
    Op(
        REQUEST_PROGRESS_SCAN, 0, [&](ClientBlock& b) { return b.Put(P::Length, field); },
        [&](ClientBlock& b, int32_t) {
            // Taken up to its NUL and cut to the caller's buffer.
            std::vector<uint8_t> raw(static_cast<size_t>(field));
            b.Get(P::Text, raw);
            const size_t len = strnlen(reinterpret_cast<const char*>(raw.data()), raw.size());
            const size_t n = std::min(len, static_cast<size_t>(size) - 1);
            std::memcpy(text, raw.data(), n);
            text[n] = 0;
        });
}

void Connection::Remember(uint32_t handle, uint32_t dataType) {
    std::lock_guard lock(mutex_);
    points_[handle] = Point{-1, dataType};
}

void Connection::Forget(uint32_t handle) {
    std::lock_guard lock(mutex_);
    points_.erase(handle);
}

void Connection::SizeChanged(uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (auto it = points_.find(handle); it != points_.end()) it->second.size = -1;
}

} // namespace tellmar::client
