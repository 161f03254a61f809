#include "tellmar_ipc/ipc_server.h"

#include "platform/clock.h"
#include "platform/debug.h"
#include "tellmar/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tellmar::ipc {
namespace {

// Connections beyond this are closed at once; logged-in clients are at most 39.
constexpr size_t kMaxConnections = 256;
// A connection that neither logs in nor asks the direct link is closed after
// this long (ms of the clock service): it never holds a place a login needs.
constexpr uint32_t kAnonymousMs = 10000;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One client block: a sealed memfd mapped read/write.
struct Mapping {
    Fd memfd;
    uint8_t* data = nullptr;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data) munmap(data, kBlockSize);
    }
    static std::unique_ptr<Mapping> Create(uint32_t index) {
        char name[32];
        std::snprintf(name, sizeof name, "SHARED_MEM_TO_TELLMAR%03u", index);
        auto m = std::make_unique<Mapping>();
        m->memfd = Fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (m->memfd.fd < 0 || ftruncate(m->memfd.fd, kBlockSize) != 0 ||
            fcntl(m->memfd.fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
            return nullptr;
        void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, m->memfd.fd, 0);
        if (p == MAP_FAILED) return nullptr;
        m->data = static_cast<uint8_t*>(p);
        return m;
    }
    ClientBlock Block() const { return ClientBlock(std::span<uint8_t>(data, kBlockSize)); }
};

struct Connection {
    Fd sock;
    pid_t pid = 0;
    uint32_t index = 0; // 0: not logged in
    bool dropped = false;
    // A deferred request: not read until its reply is sent.
    uint64_t waitingId = 0;
    uint32_t waitingMsg = 0;
    uint32_t waitingIndex = 0; // the block request's index, 0 for a message
    uint32_t since = 0;        // tick of the accept, or of the last logout
    bool direct = false;       // has asked the direct link
    // Neither logged in, nor a direct-link peer, nor waiting for a reply.
    bool Anonymous() const { return index == 0 && !direct && waitingId == 0 && !dropped; }
};

struct Client {
    std::unique_ptr<Mapping> block;
    Connection* conn = nullptr; // null once the connection is gone
    pid_t pid = 0;
};

} // namespace

struct IpcServer::Impl {
    Fd listen;
    Fd wake;
    std::filesystem::path socketPath;
    std::list<Connection> conns;
    std::array<Client, kMaxClients> clients;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> loopThread{};

    std::mutex postMutex;
    std::deque<std::function<void()>> posted;
    bool accepting = true; // false once the loop has ended

    // Runs the posted tasks; with `last` no further task is accepted.
    void RunPosted(bool last) {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(postMutex);
                if (posted.empty()) {
                    if (last) accepting = false;
                    return;
                }
                fn = std::move(posted.front());
                posted.pop_front();
            }
            try {
                fn();
            } catch (...) {}
        }
    }

    uint32_t timerPeriod = 0;
    std::function<void()> timerFn;
    uint32_t timerDue = 0;

    struct OneShot {
        uint64_t id;
        uint32_t due;
        std::function<void()> fn;
    };
    std::vector<OneShot> oneShots; // in the order they were set
    uint64_t nextTimerId = 1;

    // The packet being served and whether its reply is deferred.
    Connection* serving = nullptr;
    uint32_t servingIndex = 0;
    bool servingDeferrable = false;
    uint64_t servingDeferred = 0;
    uint64_t nextReplyId = 1;

    Connection* Waiting(uint64_t id) {
        if (id == 0) return nullptr;
        for (Connection& c : conns)
            if (c.waitingId == id && !c.dropped) return &c;
        return nullptr;
    }

    // Runs the one-shot timers that are due, each once: the earliest due
    // first, equal ones in the order they were set.
    void RunDueTimers() {
        const uint32_t now = tdx::TickCount();
        // A timer set by one that runs now waits for the next round.
        const uint64_t setBefore = nextTimerId;
        for (;;) {
            auto next = oneShots.end();
            int32_t nextLeft = 1;
            for (auto it = oneShots.begin(); it != oneShots.end(); ++it) {
                const int32_t left = static_cast<int32_t>(it->due - now);
                if (it->id < setBefore && left <= 0 && left < nextLeft) {
                    next = it;
                    nextLeft = left;
                }
            }
            if (next == oneShots.end()) return;
            auto fn = std::move(next->fn);
            oneShots.erase(next);
            try {
                fn();
            } catch (...) {}
        }
    }

    void Wake() {
        uint64_t one = 1;
        if (wake.fd >= 0) (void)!::write(wake.fd, &one, sizeof one);
    }
};

IpcServer::IpcServer(RequestHandler& handler) : impl_(std::make_unique<Impl>()), handler_(handler) {
    impl_->wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

IpcServer::~IpcServer() {
    Stop();
    Wait();
    if (!impl_->socketPath.empty() && impl_->listen.fd >= 0) ::unlink(impl_->socketPath.c_str());
}

bool IpcServer::Listen(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) {
        lastError_ = p + ": path too long for a socket";
        return false;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

    // A server that answers there already keeps its socket.
    {
        Fd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (probe.fd >= 0 && connect(probe.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            lastError_ = p + ": a server is running";
            return false;
        }
    }
    // Bound under a temporary name and renamed once it listens: a client that
    // sees the socket can connect to it (else it would take the server for
    // absent and start a second one).
    const std::string temp = p + ".new";
    sockaddr_un tempAddr{};
    tempAddr.sun_family = AF_UNIX;
    if (temp.size() >= sizeof tempAddr.sun_path) {
        lastError_ = p + ": path too long for a socket";
        return false;
    }
    std::memcpy(tempAddr.sun_path, temp.c_str(), temp.size() + 1);
    ::unlink(temp.c_str());
    Fd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&tempAddr), sizeof tempAddr) != 0 ||
        chmod(temp.c_str(), 0600) != 0 || listen(s.fd, 64) != 0 || ::rename(temp.c_str(), p.c_str()) != 0) {
        lastError_ = p + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    impl_->listen = std::move(s);
    impl_->socketPath = path;
    return true;
}

bool IpcServer::Start(const std::filesystem::path& path) {
    if (!Listen(path)) return false;
    impl_->running = true;
    impl_->thread = std::thread([this] { Run(); });
    return true;
}

void IpcServer::Stop() {
    impl_->stop = true;
    impl_->Wake();
}

void IpcServer::Wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

void IpcServer::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->postMutex);
        if (!impl_->accepting) return;
        impl_->posted.push_back(std::move(fn));
    }
    impl_->Wake();
}

bool IpcServer::Call(const std::function<void()>& fn) {
    if (OnLoopThread()) {
        fn();
        return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        std::lock_guard lock(impl_->postMutex);
        if (!impl_->accepting) return false;
        impl_->posted.push_back([&] {
            // The caller is released even when fn throws.
            struct Release {
                std::mutex& m;
                std::condition_variable& cv;
                bool& done;
                ~Release() {
                    std::lock_guard lock(m);
                    done = true;
                    cv.notify_one();
                }
            } release{m, cv, done};
            fn();
        });
    }
    impl_->Wake();
    std::unique_lock lock(m);
    // The loop runs every accepted task before it ends, so this returns.
    cv.wait(lock, [&] { return done; });
    return true;
}

void IpcServer::SetTimer(uint32_t periodMs, std::function<void()> fn) {
    impl_->timerPeriod = periodMs;
    impl_->timerFn = std::move(fn);
}

namespace {

bool SendReply(int fd, int32_t result, std::string text, int passFd = -1) {
    if (text.size() > kMaxWireText) text.resize(kMaxWireText);
    if (text.find('\0') != std::string::npos) text.clear();
    auto bytes = EncodeReply({result, std::move(text)});
    if (!bytes) return false;
    iovec iov{bytes->data(), bytes->size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
    }
    // A peer that does not read its answers is dropped, never waited for.
    return sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes->size());
}

} // namespace

bool IpcServer::Reply(DeferredReply reply, RequestOutcome out, std::string text) {
    Impl& d = *impl_;
    Connection* conn = d.Waiting(reply.id);
    if (!conn) return false;
    conn->waitingId = 0;
    if (conn->waitingIndex != 0 && conn->index == conn->waitingIndex && IsLoggedIn(conn->index))
        d.clients[conn->index].block->Block().WriteU16(kOffError, out.error);
    if (!SendReply(conn->sock.fd, out.result, conn->waitingMsg == DIRECTLINK_QUERY ? std::move(text) : std::string())) {
        // Closed by the loop like a client that does not read its answers.
        conn->dropped = true;
        return false;
    }
    return true;
}

uint64_t IpcServer::After(uint32_t ms, std::function<void()> fn) {
    const uint64_t id = impl_->nextTimerId++;
    impl_->oneShots.push_back({id, tdx::TickCount() + ms, std::move(fn)});
    return id;
}

void IpcServer::CancelTimer(uint64_t id) {
    std::erase_if(impl_->oneShots, [id](const Impl::OneShot& t) { return t.id == id; });
}

DeferredReply IpcServer::DeferReply() {
    Impl& d = *impl_;
    if (!d.serving || !d.servingDeferrable || !OnLoopThread()) return {};
    if (d.servingDeferred == 0) d.servingDeferred = d.nextReplyId++;
    return DeferredReply{d.servingDeferred};
}

bool IpcServer::IsWaiting(DeferredReply reply) const { return impl_->Waiting(reply.id) != nullptr; }

void IpcServer::RunPosted() {
    if (OnLoopThread()) impl_->RunPosted(false);
}

bool IpcServer::OnLoopThread() const { return impl_->loopThread.load() == std::this_thread::get_id(); }

bool IpcServer::IsLoggedIn(uint32_t index) const {
    return index > 0 && index < kMaxClients && impl_->clients[index].block != nullptr;
}

bool IpcServer::IsAlive(uint32_t index) const {
    if (!IsLoggedIn(index) || impl_->clients[index].conn == nullptr) return false;
    const pid_t pid = impl_->clients[index].pid;
    return pid <= 0 || kill(pid, 0) == 0 || errno == EPERM;
}

ClientBlock IpcServer::Block(uint32_t index) const {
    if (!IsLoggedIn(index)) return ClientBlock();
    return impl_->clients[index].block->Block();
}

void IpcServer::ReleaseClient(uint32_t index) {
    if (!IsLoggedIn(index) || impl_->clients[index].conn != nullptr) return;
    impl_->clients[index] = Client{};
}

void IpcServer::DropClient(uint32_t index) {
    if (!IsLoggedIn(index)) return;
    Client& c = impl_->clients[index];
    if (c.conn) {
        // Closed by the loop once the packet being served is done.
        c.conn->dropped = true;
        c.conn->index = 0;
        shutdown(c.conn->sock.fd, SHUT_RDWR);
    }
    c = Client{};
}

void IpcServer::CloseAllBlocks() {
    for (Client& c : impl_->clients) {
        if (c.conn) c.conn->index = 0;
        c = Client{};
    }
}

uint32_t IpcServer::BlockId(uint32_t index) const {
    if (!IsLoggedIn(index)) return 0;
    return static_cast<uint32_t>(impl_->clients[index].block->memfd.fd);
}

size_t IpcServer::ConnectionCount() const { return impl_->conns.size(); }

void IpcServer::Run() {
    Impl& d = *impl_;
    d.loopThread = std::this_thread::get_id();
    d.running = true;
    if (d.timerFn && d.timerPeriod) d.timerDue = tdx::TickCount() + d.timerPeriod;

    // Serves one packet of `conn`; false when the connection is to be closed.
    auto serve = [&](Connection& conn, short revents) -> bool {
        std::array<uint8_t, kMaxRequestPacket + 1> buf;
        // MSG_TRUNC gives the real size of an oversized packet; fds sent to
        // us are discarded by the kernel since we pass no control buffer.
        const ssize_t n = recv(conn.sock.fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
        // 0 is the end of the connection, or an empty packet while the peer is still there.
        if (n == 0 && (revents & (POLLHUP | POLLRDHUP))) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        WireRequest req;
        if (static_cast<size_t>(n) > kMaxRequestPacket ||
            DecodeRequest(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), req) != WireError::None) {
            tdx::DebugLine("Tellmar: malformed packet of %zd bytes from pid %d", n, static_cast<int>(conn.pid));
            return SendReply(conn.sock.fd, 0, {});
        }

        int32_t result = 0;
        std::string answer;
        int passFd = -1;
        d.serving = &conn;
        d.servingIndex = 0;
        d.servingDeferrable = false;
        d.servingDeferred = 0;
        struct EndServing {
            Impl& d;
            ~EndServing() {
                d.serving = nullptr;
                d.servingDeferrable = false;
            }
        } endServing{d};
        try {
            if (req.msg == REQUEST_ALIVE) {
                result = kAliveAnswer;
            } else if (req.msg == REQUEST_LOGIN || req.msg == REQUEST_LOGIN_WINDOW) {
                uint32_t index = 0;
                for (uint32_t i = 1; i < kMaxClients && conn.index == 0; ++i)
                    if (!d.clients[i].block) {
                        index = i;
                        break;
                    }
                if (index != 0) {
                    if (auto m = Mapping::Create(index)) {
                        d.clients[index].block = std::move(m);
                        d.clients[index].conn = &conn;
                        d.clients[index].pid = conn.pid;
                        conn.index = index;
                        LoginInfo info{req.msg, req.wParam, req.msg == REQUEST_LOGIN_WINDOW ? req.lParam : 0, conn.pid};
                        if (handler_.Login(index, info)) {
                            result = static_cast<int32_t>(index);
                            passFd = d.clients[index].block->memfd.fd;
                        } else {
                            d.clients[index] = Client{};
                            conn.index = 0;
                        }
                    }
                }
            } else if (IsBlockRequest(req.msg)) {
                // Only the connection's own index, and only while logged in.
                if (conn.index != 0 && req.lParam == conn.index) {
                    const uint32_t index = conn.index;
                    ClientBlock block = d.clients[index].block->Block();
                    block.WriteU16(kOffError, 0);
                    block.WriteI32(kOffMessage, static_cast<int32_t>(req.msg) - 1024);
                    if (req.msg == REQUEST_LOGOUT) {
                        handler_.Logout(index, req.wParam);
                        d.clients[index] = Client{};
                        conn.index = 0;
                        conn.since = tdx::TickCount();
                    } else {
                        const uint32_t op = req.msg - REQUEST_FIRST;
                        if (!IsKnownOperation(op)) {
                            block.WriteI32(kOffMessage, -1);
                            block.WriteU16(kOffError, ERR_UNKNOWN_REQUEST);
                        } else {
                            d.servingIndex = index;
                            d.servingDeferrable = true;
                            RequestOutcome out = handler_.Request(op, req.wParam, index, block);
                            block.WriteU16(kOffError, out.error);
                            result = out.result;
                        }
                    }
                }
            } else {
                if (req.msg == DIRECTLINK_QUERY || req.msg == DIRECTLINK_COMMAND || req.msg == DIRECTLINK_BUSY)
                    conn.direct = true;
                d.servingDeferrable = true;
                result = handler_.Message(req.msg, req.wParam, req.lParam, req.text, answer);
            }
        } catch (const std::exception& e) {
            tdx::DebugLine("Tellmar: request %u failed: %s", req.msg, e.what());
            result = 0;
            d.servingDeferred = 0;
        } catch (...) {
            result = 0;
            d.servingDeferred = 0;
        }
        if (d.servingDeferred != 0) {
            conn.waitingId = d.servingDeferred;
            conn.waitingMsg = req.msg;
            conn.waitingIndex = d.servingIndex;
            return true;
        }
        const bool sent = SendReply(conn.sock.fd, result, req.msg == DIRECTLINK_QUERY ? answer : std::string(), passFd);
        return sent;
    };

    auto closeConnection = [&](std::list<Connection>::iterator it) {
        const uint32_t index = it->index;
        if (index != 0) {
            d.clients[index].conn = nullptr;
            try {
                handler_.Disconnect(index);
            } catch (...) {}
        }
        return d.conns.erase(it);
    };

    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    while (!d.stop) {
        fds.clear();
        polled.clear();
        fds.push_back({d.wake.fd, POLLIN, 0});
        fds.push_back({d.listen.fd, POLLIN, 0});
        for (Connection& c : d.conns) {
            fds.push_back({c.sock.fd, static_cast<short>(c.waitingId ? POLLRDHUP : POLLIN | POLLRDHUP), 0});
            polled.push_back(&c);
        }
        int timeout = -1;
        const uint32_t now = tdx::TickCount();
        auto until = [&](uint32_t due) {
            const int32_t left = static_cast<int32_t>(due - now);
            // The clock service may run scaled or manual: look again at least every 100 ms.
            const int ms = left <= 0 ? 0 : std::min<int32_t>(left, 100);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        if (d.timerFn && d.timerPeriod) until(d.timerDue);
        for (const auto& t : d.oneShots) until(t.due);
        for (const Connection& c : d.conns)
            if (c.Anonymous()) until(c.since + kAnonymousMs);
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!::read(d.wake.fd, &v, sizeof v);
        }
        d.RunPosted(false);
        if (d.timerFn && d.timerPeriod && static_cast<int32_t>(d.timerDue - tdx::TickCount()) <= 0) {
            d.timerDue = tdx::TickCount() + d.timerPeriod;
            try {
                d.timerFn();
            } catch (...) {}
        }
        d.RunDueTimers();

        for (size_t i = 0; i < polled.size() && !d.stop; ++i) {
            if (!fds[i + 2].revents) continue;
            auto it = d.conns.begin();
            while (it != d.conns.end() && &*it != polled[i]) ++it;
            if (it == d.conns.end()) continue; // dropped meanwhile
            bool keep = true;
            if (fds[i + 2].revents & POLLIN) keep = serve(*it, fds[i + 2].revents);
            else if (fds[i + 2].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) keep = false;
            if (!keep || it->dropped) closeConnection(it);
        }
        // Dropped while not being served (a failed deferred reply, DropClient),
        // and connections that stayed anonymous too long.
        const uint32_t tick = tdx::TickCount();
        for (auto it = d.conns.begin(); it != d.conns.end();) {
            const bool expired = it->Anonymous() && static_cast<int32_t>(tick - (it->since + kAnonymousMs)) >= 0;
            if (expired)
                tdx::DebugLine("Tellmar: connection of pid %d closed: no login within %u ms", static_cast<int>(it->pid),
                               kAnonymousMs);
            it = it->dropped || expired ? closeConnection(it) : std::next(it);
        }

        if (fds[1].revents & POLLIN) {
            for (;;) {
                Fd s(accept4(d.listen.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (s.fd < 0) break;
                ucred cred{};
                socklen_t len = sizeof cred;
                if (getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                    tdx::DebugLine("Tellmar: peer of another user refused");
                    continue;
                }
                if (d.conns.size() >= kMaxConnections) {
                    // The oldest anonymous connection makes room: it never takes the place of a login.
                    auto oldest = d.conns.end();
                    for (auto it = d.conns.begin(); it != d.conns.end(); ++it)
                        if (it->Anonymous() &&
                            (oldest == d.conns.end() || static_cast<int32_t>(it->since - oldest->since) < 0))
                            oldest = it;
                    if (oldest == d.conns.end()) continue;
                    closeConnection(oldest);
                }
                Connection conn{std::move(s), cred.pid, 0};
                conn.since = tdx::TickCount();
                d.conns.push_back(std::move(conn));
            }
        }
    }

    // Run what was posted before the stop, so that no Call waits forever.
    d.running = false;
    d.RunPosted(true);
    d.conns.clear();
    for (Client& c : d.clients) c = Client{};
    d.loopThread = std::thread::id{};
}

} // namespace tellmar::ipc
