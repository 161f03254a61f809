#pragma once
// The simulator's virtual-bus front-end: an AF_UNIX datagram socket bound at
// a path. Every datagram is one frame (tellmar/can_frame.h). Answers go to every
// peer heard from, as on a real bus.
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <vector>

#include "devsim/simulator.h"

namespace devsim {

struct BusStats {
    uint64_t datagrams = 0;
    uint64_t malformed = 0; // wrong size or length byte above 8: dropped
    uint64_t sent = 0;
    uint64_t overflow = 0; // answers dropped because a peer's queue stayed full
};

class VirtualBusServer {
public:
    explicit VirtualBusServer(Simulator& sim);
    ~VirtualBusServer();
    VirtualBusServer(const VirtualBusServer&) = delete;
    VirtualBusServer& operator=(const VirtualBusServer&) = delete;

    // Binds the socket. A stale socket file at the path is replaced; a socket a
    // running simulator is bound to, and any other file, are refused. The
    // check and the bind run under the path's file lock (tdx::FileLock): a
    // simulator that starts meanwhile is refused. Close() deletes the socket only when it is
    // still the one bound here.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    // Serves frames for at most `waitMs`, using the clock service for answer times.
    void RunOnce(int waitMs);
    // Serves until Stop() (or the flag passed) is set.
    void Run(const std::atomic<bool>* stop = nullptr);
    void Stop() { stop_ = true; }
    const BusStats& Stats() const { return stats_; }
    const std::string& Path() const { return path_; }
    // As a real bus: every frame of one peer also reaches every other peer.
    void SetHub(bool on) { hub_ = on; }

private:
    void Deliver();
    void Flush();
    Simulator& sim_;
    struct Outgoing {
        size_t peer;
        uint8_t bytes[tellmar::can::kWireFrameSize];
    };
    std::vector<Outgoing> outbox_; // answers waiting for room in a peer's queue
    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0; // identity of the socket file bound here
    ino_t inode_ = 0;
    std::vector<std::pair<sockaddr_un, socklen_t>> peers_;
    std::atomic<bool> stop_{false};
    bool hub_ = false;
    BusStats stats_;
};

// The default socket path of the simulator: <runtime>/devsim.sock ("" without a usable runtime folder).
std::string DefaultSocketPath();

} // namespace devsim
