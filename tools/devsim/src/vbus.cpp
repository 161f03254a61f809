#include "devsim/vbus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/file_util.h>
#include <platform/named_objects.h>

namespace devsim {

namespace {

// True when a datagram socket is bound at the address (connect is refused on a stale file).
bool SocketAnswers(const sockaddr_un& addr) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool live = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return live;
}

} // namespace

VirtualBusServer::VirtualBusServer(Simulator& sim) : sim_(sim) {}

VirtualBusServer::~VirtualBusServer() { Close(); }

bool VirtualBusServer::Open(const std::string& path, std::string* error) {
    Close();
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        if (error) *error = "socket path empty or too long: " + path;
        return false;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The look at the path and the bind are one step: a simulator that starts
    // meanwhile finds the lock beside the socket taken, and never deletes the
    // socket of one that has just replaced a stale file.
    tdx::FileLock step(path, false);
    if (!step.Locked()) {
        if (error) *error = step.Busy() ? "another simulator is starting on " + path : step.Error();
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error) *error = "not a socket, left alone: " + path;
            return false;
        }
        // A socket someone still reads from belongs to a running simulator.
        if (SocketAnswers(addr)) {
            if (error) *error = "another simulator is running on " + path;
            return false;
        }
        // Stale: its simulator is gone. It is replaced below, not deleted
        // first: a file made after the delete may get its inode number back.
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        if (error) *error = std::string("socket: ") + strerror(errno);
        return false;
    }
    // Bound under a name of its own and renamed over the path: the socket
    // there is always a new file, whose inode differs from the stale one's,
    // so a starter that waits for another socket than the one before sees it.
    // A path with no room for the longer name is bound directly.
    const std::string temp = path + ".new";
    const bool renamed = temp.size() < sizeof(addr.sun_path);
    sockaddr_un at = addr;
    if (renamed) {
        memcpy(at.sun_path, temp.c_str(), temp.size() + 1);
        unlink(temp.c_str());
    } else {
        unlink(path.c_str());
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || chmod(at.sun_path, 0600) != 0 ||
        (renamed && rename(temp.c_str(), path.c_str()) != 0)) {
        if (error) *error = "bind " + path + ": " + strerror(errno);
        if (renamed) unlink(temp.c_str());
        close(fd_);
        fd_ = -1;
        return false;
    }
    if (lstat(path.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    path_ = path;
    return true;
}

void VirtualBusServer::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        // Only the socket this server bound: another one at the path is left alone.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_)
            unlink(path_.c_str());
    }
    peers_.clear();
}

void VirtualBusServer::Deliver() {
    std::vector<CanFrame> out;
    sim_.TakeDue(tdx::TickCount(), out);
    for (const CanFrame& f : out) {
        for (size_t i = 0; i < peers_.size(); ++i) {
            if (outbox_.size() >= 4096) {
                ++stats_.overflow;
                continue;
            }
            Outgoing o;
            o.peer = i;
            tellmar::can::EncodeWire(f, o.bytes);
            outbox_.push_back(o);
        }
    }
    Flush();
}

// Sends what waits, in order, until a peer's queue is full (a datagram
// socket queues only a few datagrams); the rest goes out on the next round.
void VirtualBusServer::Flush() {
    size_t done = 0;
    for (; done < outbox_.size(); ++done) {
        Outgoing& o = outbox_[done];
        if (o.peer >= peers_.size()) continue;
        ssize_t n = sendto(fd_, o.bytes, sizeof(o.bytes), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&peers_[o.peer].first), peers_[o.peer].second);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == ssize_t(sizeof(o.bytes))) ++stats_.sent;
    }
    outbox_.erase(outbox_.begin(), outbox_.begin() + long(done));
}

void VirtualBusServer::RunOnce(int waitMs) {
    if (fd_ < 0) return;
    if (auto due = sim_.NextDue()) {
        int32_t left = int32_t(*due - tdx::TickCount());
        if (left < waitMs) waitMs = left < 0 ? 0 : left;
    }
    if (!outbox_.empty() && waitMs > 1) waitMs = 1;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, waitMs);
    for (;;) {
        uint8_t buf[64];
        sockaddr_un from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) break;
        ++stats_.datagrams;
        size_t sender = peers_.size();
        for (size_t i = 0; i < peers_.size(); ++i)
            if (peers_[i].second == fromLen && memcmp(&peers_[i].first, &from, fromLen) == 0) sender = i;
        if (sender == peers_.size() && fromLen > sizeof(sa_family_t)) peers_.emplace_back(from, fromLen);
        CanFrame f;
        if (!tellmar::can::DecodeWire(std::span<const uint8_t>(buf, size_t(n)), f)) {
            ++stats_.malformed;
            continue;
        }
        if (hub_)
            for (size_t i = 0; i < peers_.size(); ++i) {
                if (i == sender || outbox_.size() >= 4096) continue;
                Outgoing o;
                o.peer = i;
                memcpy(o.bytes, buf, sizeof(o.bytes));
                outbox_.push_back(o);
            }
        sim_.OnFrame(f, tdx::TickCount());
        Deliver();
    }
    Deliver();
}

void VirtualBusServer::Run(const std::atomic<bool>* stop) {
    while (!stop_ && !(stop && stop->load())) RunOnce(50);
}

std::string DefaultSocketPath() {
    auto dir = tdx::RuntimeDir();
    return dir ? (*dir / "devsim.sock").string() : std::string();
}

} // namespace devsim
