#include "tellmar_ipc/ipc_server.h"

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/unique_fd.h"
#include "tellmar/wire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

using Fd = tdx::UniqueFd;

// Connections beyond this are closed at once; logged-in clients are at most 39.
constexpr size_t kMaxConnections = 256;
// A connection that is not logged in is closed once it has been quiet this
// long (ms of the clock service): since it was made or logged out, or since
// its last direct-link message was answered. It never holds a place a login needs.
constexpr uint32_t kAnonymousMs = 10000;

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
        if (m->memfd.Get() < 0 || ftruncate(m->memfd.Get(), kBlockSize) != 0 ||
            fcntl(m->memfd.Get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
            return nullptr;
        void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, m->memfd.Get(), 0);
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
    // Tick of the accept, of the last logout, or of the last direct-link
    // message of a connection that is not logged in (and of its reply).
    uint32_t since = 0;
    // The events the loop's epoll set watches for it (0: not in the set yet).
    uint32_t watched = 0;
    // Neither logged in nor waiting for a reply.
    bool Anonymous() const { return index == 0 && waitingId == 0 && !dropped; }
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
    Fd epoll; // the loop's: wake, listen and every connection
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
        if (wake.Get() >= 0) (void)!::write(wake.Get(), &one, sizeof one);
    }

    // The steps of the loop (IpcServer::Run).
    void Watch();
    int PollTimeout(uint32_t now) const;
    void RunTimers();
    void ServeReady(RequestHandler& handler, const epoll_event* ready, int count);
    void Accept(RequestHandler& handler);
    bool Serve(RequestHandler& handler, Connection& conn, uint32_t events);
    int32_t Dispatch(RequestHandler& handler, Connection& conn, const WireRequest& req, std::string& answer,
                     int& passFd);
    int32_t LogIn(RequestHandler& handler, Connection& conn, const WireRequest& req, int& passFd);
    int32_t BlockRequest(RequestHandler& handler, Connection& conn, const WireRequest& req);
    std::list<Connection>::iterator CloseConnection(RequestHandler& handler, std::list<Connection>::iterator it);
};

IpcServer::IpcServer(RequestHandler& handler) : impl_(std::make_unique<Impl>()), handler_(handler) {
    impl_->wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

IpcServer::~IpcServer() {
    Stop();
    Wait();
    if (!impl_->socketPath.empty() && impl_->listen.Get() >= 0) ::unlink(impl_->socketPath.c_str());
}

static_assert(IpcServer::kLongestPath + sizeof ".new" == sizeof sockaddr_un{}.sun_path);

bool IpcServer::Listen(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() > kLongestPath) {
        lastError_ = p + ": path too long for a socket (" + std::to_string(p.size()) + " bytes, at most " +
                     std::to_string(kLongestPath) + ")";
        return false;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

    // A server that answers there already keeps its socket.
    {
        Fd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (probe.Get() >= 0 && connect(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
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
    std::memcpy(tempAddr.sun_path, temp.c_str(), temp.size() + 1);
    ::unlink(temp.c_str());
    Fd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.Get() < 0 || bind(s.Get(), reinterpret_cast<sockaddr*>(&tempAddr), sizeof tempAddr) != 0 ||
        chmod(temp.c_str(), 0600) != 0 || listen(s.Get(), 64) != 0 || ::rename(temp.c_str(), p.c_str()) != 0) {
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
    // A reply without text is its header alone, built on the stack.
    auto header = EncodeReplyHeader(result);
    std::optional<std::vector<uint8_t>> packet;
    std::span<uint8_t> bytes(header);
    if (!text.empty()) {
        packet = EncodeReply({result, std::move(text)});
        if (!packet) return false;
        bytes = *packet;
    }
    iovec iov{bytes.data(), bytes.size()};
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
    return sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace

bool IpcServer::Reply(DeferredReply reply, RequestOutcome out, std::string text) {
    Impl& d = *impl_;
    Connection* conn = d.Waiting(reply.id);
    if (!conn) return false;
    conn->waitingId = 0;
    if (conn->index == 0) conn->since = tdx::TickCount(); // quiet from its answer on
    if (conn->waitingIndex != 0 && conn->index == conn->waitingIndex && IsLoggedIn(conn->index))
        d.clients[conn->index].block->Block().WriteU16(kOffError, out.error);
    if (!SendReply(conn->sock.Get(), out.result,
                   conn->waitingMsg == DIRECTLINK_QUERY ? std::move(text) : std::string())) {
        // Closed by the loop like a client that does not read its answers.
        conn->dropped = true;
        return false;
    }
    return true;
}

uint64_t IpcServer::After(uint32_t ms, std::function<void()> fn) { return At(tdx::TickCount() + ms, std::move(fn)); }

uint64_t IpcServer::At(uint32_t due, std::function<void()> fn) {
    const uint64_t id = impl_->nextTimerId++;
    impl_->oneShots.push_back({id, due, std::move(fn)});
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
        shutdown(c.conn->sock.Get(), SHUT_RDWR);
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
    return static_cast<uint32_t>(impl_->clients[index].block->memfd.Get());
}

size_t IpcServer::ConnectionCount() const { return impl_->conns.size(); }

// ---- The loop

// Serves one packet of `conn`; false when the connection is to be closed.
bool IpcServer::Impl::Serve(RequestHandler& handler, Connection& conn, uint32_t events) {
    std::array<uint8_t, kMaxRequestPacket + 1> buf;
    // MSG_TRUNC gives the real size of an oversized packet; fds sent to
    // us are discarded by the kernel since we pass no control buffer.
    const ssize_t n = recv(conn.sock.Get(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
    // 0 is the end of the connection, or an empty packet while the peer is still there.
    if (n == 0 && (events & (EPOLLHUP | EPOLLRDHUP))) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    WireRequest req;
    if (static_cast<size_t>(n) > kMaxRequestPacket ||
        DecodeRequest(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), req) != WireError::None) {
        tdx::DebugLine("Tellmar: malformed packet of %zd bytes from pid %d", n, static_cast<int>(conn.pid));
        return SendReply(conn.sock.Get(), 0, {});
    }

    std::string answer;
    int passFd = -1;
    serving = &conn;
    servingIndex = 0;
    servingDeferrable = false;
    servingDeferred = 0;
    struct EndServing {
        Impl& d;
        ~EndServing() {
            d.serving = nullptr;
            d.servingDeferrable = false;
        }
    } endServing{*this};
    const int32_t result = Dispatch(handler, conn, req, answer, passFd);
    if (servingDeferred != 0) {
        conn.waitingId = servingDeferred;
        conn.waitingMsg = req.msg;
        conn.waitingIndex = servingIndex;
        return true;
    }
    // Texts answer the direct link's queries and its busy question.
    const bool texted = req.msg == DIRECTLINK_QUERY || req.msg == DIRECTLINK_BUSY;
    return SendReply(conn.sock.Get(), result, texted ? answer : std::string(), passFd);
}

// Runs one request; its result, 0 when the handler threw.
int32_t IpcServer::Impl::Dispatch(RequestHandler& handler, Connection& conn, const WireRequest& req,
                                  std::string& answer, int& passFd) {
    try {
        if (req.msg == REQUEST_ALIVE) return kAliveAnswer;
        if (req.msg == REQUEST_LOGIN || req.msg == REQUEST_LOGIN_WINDOW) return LogIn(handler, conn, req, passFd);
        if (IsBlockRequest(req.msg)) return BlockRequest(handler, conn, req);
        // A direct-link peer stays while it goes on asking.
        if (conn.index == 0 &&
            (req.msg == DIRECTLINK_QUERY || req.msg == DIRECTLINK_COMMAND || req.msg == DIRECTLINK_BUSY))
            conn.since = tdx::TickCount();
        servingDeferrable = true;
        return handler.Message(req.msg, req.wParam, req.lParam, req.text, answer);
    } catch (const std::exception& e) {
        tdx::DebugLine("Tellmar: request %u failed: %s", req.msg, e.what());
    } catch (...) {}
    servingDeferred = 0;
    return 0;
}

// A free index with its block, if the handler takes the client: the index
// (its block's descriptor in `passFd`), else 0.
int32_t IpcServer::Impl::LogIn(RequestHandler& handler, Connection& conn, const WireRequest& req, int& passFd) {
    uint32_t index = 0;
    for (uint32_t i = 1; i < kMaxClients && conn.index == 0; ++i)
        if (!clients[i].block) {
            index = i;
            break;
        }
    if (index == 0) return 0;
    auto m = Mapping::Create(index);
    if (!m) return 0;
    clients[index].block = std::move(m);
    clients[index].conn = &conn;
    clients[index].pid = conn.pid;
    conn.index = index;
    LoginInfo info{req.msg, req.wParam, req.msg == REQUEST_LOGIN_WINDOW ? req.lParam : 0, conn.pid};
    if (!handler.Login(index, info)) {
        clients[index] = Client{};
        conn.index = 0;
        return 0;
    }
    passFd = clients[index].block->memfd.Get();
    return static_cast<int32_t>(index);
}

// A request on a client block: only the connection's own index, and only while logged in.
int32_t IpcServer::Impl::BlockRequest(RequestHandler& handler, Connection& conn, const WireRequest& req) {
    if (conn.index == 0 || req.lParam != conn.index) return 0;
    const uint32_t index = conn.index;
    ClientBlock block = clients[index].block->Block();
    block.WriteU16(kOffError, 0);
    block.WriteI32(kOffMessage, static_cast<int32_t>(req.msg) - 1024);
    if (req.msg == REQUEST_LOGOUT) {
        handler.Logout(index, req.wParam);
        clients[index] = Client{};
        conn.index = 0;
        conn.since = tdx::TickCount();
        return 0;
    }
    const uint32_t op = req.msg - REQUEST_FIRST;
    if (!IsKnownOperation(op)) {
        block.WriteI32(kOffMessage, -1);
        block.WriteU16(kOffError, ERR_UNKNOWN_REQUEST);
        return 0;
    }
    servingIndex = index;
    servingDeferrable = true;
    RequestOutcome out = handler.Request(op, req.wParam, index, block);
    block.WriteU16(kOffError, out.error);
    return out.result;
}

std::list<Connection>::iterator IpcServer::Impl::CloseConnection(RequestHandler& handler,
                                                                 std::list<Connection>::iterator it) {
    // Out of the set before the close: a copy of the descriptor in a forked
    // child would keep its entry, and its events, alive.
    if (it->watched) epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, it->sock.Get(), nullptr);
    const uint32_t index = it->index;
    if (index != 0) {
        clients[index].conn = nullptr;
        try {
            handler.Disconnect(index);
        } catch (...) {}
    }
    return conns.erase(it);
}

// Tags of the two descriptors in the epoll set that are not connections.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListenTag = 1;

// Brings the epoll set up to date: a connection waiting for a deferred reply
// is not read meanwhile, only its hang-up is seen. A connection the set
// cannot take is dropped (closed after the next wait).
void IpcServer::Impl::Watch() {
    for (Connection& c : conns) {
        const uint32_t want = c.waitingId ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
        if (c.watched == want || c.dropped) continue;
        epoll_event e{};
        e.events = want;
        e.data.ptr = &c;
        if (epoll_ctl(epoll.Get(), c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.sock.Get(), &e) != 0) {
            tdx::DebugLine("Tellmar: connection of pid %d closed: cannot be watched (%s)", static_cast<int>(c.pid),
                           std::strerror(errno));
            c.dropped = true;
            continue;
        }
        c.watched = want;
    }
}

// Until the next timer or anonymous connection is due (-1: none).
int IpcServer::Impl::PollTimeout(uint32_t now) const {
    int timeout = -1;
    auto until = [&](uint32_t due) {
        const int32_t left = static_cast<int32_t>(due - now);
        // The clock service may run scaled or manual: look again at least every 100 ms.
        const int ms = left <= 0 ? 0 : std::min<int32_t>(left, 100);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (timerFn && timerPeriod) until(timerDue);
    for (const auto& t : oneShots) until(t.due);
    for (const Connection& c : conns) {
        if (c.dropped) return 0; // closed right after the wait
        if (c.Anonymous()) until(c.since + kAnonymousMs);
    }
    return timeout;
}

// The periodic timer when due, then the one-shots.
void IpcServer::Impl::RunTimers() {
    if (timerFn && timerPeriod && static_cast<int32_t>(timerDue - tdx::TickCount()) <= 0) {
        timerDue = tdx::TickCount() + timerPeriod;
        try {
            timerFn();
        } catch (...) {}
    }
    RunDueTimers();
}

// Serves the connections epoll found ready and closes those that ended.
void IpcServer::Impl::ServeReady(RequestHandler& handler, const epoll_event* ready, int count) {
    for (int i = 0; i < count && !stop; ++i) {
        const uint64_t tag = ready[i].data.u64;
        if (tag == kWakeTag || tag == kListenTag) continue;
        const uint32_t events = ready[i].events;
        auto it = conns.begin();
        while (it != conns.end() && &*it != ready[i].data.ptr) ++it;
        if (it == conns.end()) continue; // dropped meanwhile
        bool keep = true;
        if (events & EPOLLIN) keep = Serve(handler, *it, events);
        else if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) keep = false;
        if (!keep || it->dropped) CloseConnection(handler, it);
    }
    // Dropped while not being served (a failed deferred reply, DropClient),
    // and connections that stayed anonymous too long.
    const uint32_t tick = tdx::TickCount();
    for (auto it = conns.begin(); it != conns.end();) {
        const bool expired = it->Anonymous() && static_cast<int32_t>(tick - (it->since + kAnonymousMs)) >= 0;
        if (expired)
            tdx::DebugLine("Tellmar: connection of pid %d closed: quiet for %u ms without a login",
                           static_cast<int>(it->pid), kAnonymousMs);
        it = it->dropped || expired ? CloseConnection(handler, it) : std::next(it);
    }
}

// The waiting connections of this user, up to the limit.
void IpcServer::Impl::Accept(RequestHandler& handler) {
    for (;;) {
        Fd s(accept4(listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!s) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(s.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            tdx::DebugLine("Tellmar: peer of another user refused");
            continue;
        }
        if (conns.size() >= kMaxConnections) {
            // The oldest anonymous connection makes room: it never takes the place of a login.
            auto oldest = conns.end();
            for (auto it = conns.begin(); it != conns.end(); ++it)
                if (it->Anonymous() && (oldest == conns.end() || static_cast<int32_t>(it->since - oldest->since) < 0))
                    oldest = it;
            if (oldest == conns.end()) continue;
            CloseConnection(handler, oldest);
        }
        Connection conn{std::move(s), cred.pid, 0};
        conn.since = tdx::TickCount();
        conns.push_back(std::move(conn));
    }
}

void IpcServer::Run() {
    Impl& d = *impl_;
    d.loopThread = std::this_thread::get_id();
    d.running = true;
    if (d.timerFn && d.timerPeriod) d.timerDue = tdx::TickCount() + d.timerPeriod;

    // One epoll set for the whole loop: a wait costs the same for one
    // connection or forty, and nothing is registered again per request.
    d.epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    auto add = [&](int fd, uint64_t tag) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = tag;
        return epoll_ctl(d.epoll.Get(), EPOLL_CTL_ADD, fd, &e) == 0;
    };
    if (!d.epoll || !add(d.wake.Get(), kWakeTag) || !add(d.listen.Get(), kListenTag)) {
        tdx::DebugLine("Tellmar: the request loop cannot wait for its sockets: %s", std::strerror(errno));
        d.stop = true;
    }

    std::array<epoll_event, 64> ready;
    while (!d.stop) {
        d.Watch();
        const int count =
            epoll_wait(d.epoll.Get(), ready.data(), static_cast<int>(ready.size()), d.PollTimeout(tdx::TickCount()));
        if (count < 0 && errno != EINTR) break;
        const int n = std::max(count, 0);
        bool woken = false, calling = false;
        for (int i = 0; i < n; ++i) {
            woken = woken || ready[size_t(i)].data.u64 == kWakeTag;
            calling = calling || ready[size_t(i)].data.u64 == kListenTag;
        }
        if (woken) {
            uint64_t v;
            (void)!::read(d.wake.Get(), &v, sizeof v);
        }
        d.RunPosted(false);
        d.RunTimers();
        d.ServeReady(handler_, ready.data(), n);
        if (calling) d.Accept(handler_);
    }

    // Nothing the handler started off the loop outlives it; then run what
    // was posted before the stop, so that no Call waits forever.
    d.running = false;
    handler_.LoopEnding();
    d.RunPosted(true);
    d.conns.clear();
    d.epoll = Fd();
    for (Client& c : d.clients) c = Client{};
    d.loopThread = std::thread::id{};
}

} // namespace tellmar::ipc
