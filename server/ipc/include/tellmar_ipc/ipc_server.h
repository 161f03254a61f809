#pragma once
// Server side of the client interface: the socket <runtime>/Tellmar.sock
// (AF_UNIX, SOCK_SEQPACKET, mode 0600, peers of our own uid only), client
// logins with a sealed 20508-byte memfd block per client, and the core loop
// thread that serves every request one at a time. A request may be answered
// later (DeferReply), while the loop serves the other connections.
#include "tellmar/client_block.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tellmar::ipc {

struct RequestOutcome {
    int32_t result = 0;
    uint16_t error = 0; // the client's stored error, copied to the block's error word
};

struct LoginInfo {
    uint32_t msg = 0;       // REQUEST_LOGIN or REQUEST_LOGIN_WINDOW
    uint32_t processId = 0; // wParam as the client gave it
    uint32_t window = 0;    // lParam of REQUEST_LOGIN_WINDOW
    pid_t peerPid = 0;      // process at the other end of the socket (SO_PEERCRED)
};

// What the server core implements. Every call comes on the core loop thread.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // A client got `index` (1..39). False refuses the login (answer 0).
    virtual bool Login(uint32_t index, const LoginInfo& info) = 0;
    // Logout of `index`; the block is closed and the index free again when this returns.
    virtual void Logout(uint32_t index, uint32_t wParam) = 0;
    // An operation with an entry in the dispatch table. The block is the
    // client's own; it may change under our feet, so copy what you read.
    virtual RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock block) = 0;
    // The connection of a logged-in client is gone without a logout. The
    // index stays taken until the handler calls IpcServer::ReleaseClient
    // (the server's handler does at once: a closed connection is a logout).
    virtual void Disconnect(uint32_t index) = 0;
    // The loop is about to end: whatever the handler runs off the loop ends
    // here. Posted work is still served (RunPosted) and the connections are
    // still open; nothing after this comes from the loop.
    virtual void LoopEnding() {}
    // Any other message (5055, 5056, the direct link 2024..2026, unknown
    // numbers). `answer` is the reply text (at most 1024 bytes are sent).
    virtual int32_t Message(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view text,
                            std::string& answer) {
        (void)msg;
        (void)wParam;
        (void)lParam;
        (void)text;
        (void)answer;
        return 0;
    }
};

// A request whose reply is sent later; see IpcServer::DeferReply.
struct DeferredReply {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(DeferredReply, DeferredReply) = default;
};

class IpcServer {
public:
    // The longest socket path Listen takes: a socket's 107 bytes, less the
    // ".new" its temporary name adds while it starts.
    static constexpr size_t kLongestPath = 103;

    explicit IpcServer(RequestHandler& handler);
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Creates the listening socket. Refuses when a server answers on that
    // path already; a stale socket file is replaced. Reason in LastError().
    bool Listen(const std::filesystem::path& socketPath);
    // Serves on the calling thread until Stop().
    void Run();
    // Listen + Run on a thread of its own.
    bool Start(const std::filesystem::path& socketPath);
    // Ends the loop after the message being served; from any thread.
    void Stop();
    // Joins the thread started by Start.
    void Wait();
    const std::string& LastError() const { return lastError_; }

    // Runs fn on the core loop, in order with the requests (posted messages).
    void Post(std::function<void()> fn);
    // Runs fn on the core loop and waits for it (inline on the loop thread).
    // False when the loop does not run.
    bool Call(const std::function<void()>& fn);
    // A periodic task on the core loop, timed by the clock service (tdx::TickCount).
    // Set before Run/Start.
    void SetTimer(uint32_t periodMs, std::function<void()> fn);
    // Runs fn once on the core loop when `ms` of the clock service have
    // passed (core loop thread only). The id, for CancelTimer.
    uint64_t After(uint32_t ms, std::function<void()> fn);
    // The same once the clock service has reached `due`: for a caller that
    // read the clock itself, so that a clock moving meanwhile does not put
    // the timer past the time it was meant for.
    uint64_t At(uint32_t due, std::function<void()> fn);
    void CancelTimer(uint64_t id);

    // Deferred replies (core loop thread only). Called inside
    // RequestHandler::Request or ::Message: the request being served is
    // answered by Reply later instead of on return (the handler's return
    // value is then ignored). Until then the connection is not read, so the
    // client's own requests stay in order; other connections are served.
    // Empty outside a handler call, and when the handler throws after it.
    DeferredReply DeferReply();
    // Sends a deferred reply: for a block request `out.error` goes to the
    // client's error word (while the connection is still logged in on that
    // index) and `out.result` is the answer; for a message `out.result` and
    // `text` (sent for the direct-link query only). False when the request
    // is no longer waiting (connection gone, or answered already): the
    // reply is dropped. From another thread: Post a call of it.
    bool Reply(DeferredReply reply, RequestOutcome out, std::string text = {});
    // The connection of a deferred request is open and waits for its reply.
    bool IsWaiting(DeferredReply reply) const;

    // Runs the work posted so far, for a caller on the core loop that waits
    // for another thread which may post to it (core loop thread only).
    void RunPosted();

    // Core loop thread only.
    bool OnLoopThread() const;
    bool IsLoggedIn(uint32_t index) const;
    // Connection open and its process still there.
    bool IsAlive(uint32_t index) const;
    ClientBlock Block(uint32_t index) const; // invalid block when not logged in
    // Frees an index whose connection is gone (after its data points were cleared).
    void ReleaseClient(uint32_t index);
    // Drops a client: closes its connection and frees its index (no Disconnect call).
    void DropClient(uint32_t index);
    size_t ConnectionCount() const;
    // Closes every client block and unbinds the connections from their
    // indexes; later requests on them answer 0. Core loop thread only.
    void CloseAllBlocks();
    // A nonzero id of the index's block (its descriptor), 0 when none.
    uint32_t BlockId(uint32_t index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    RequestHandler& handler_;
    std::string lastError_;
};

} // namespace tellmar::ipc
