/*
 * Carries CAN frames over a non-blocking socket, either a SocketCAN interface or a Unix datagram
 * socket that stands for a bus. Both channel kinds share the descriptor handling of one base class
 * and differ in opening, sending and decoding. MakeChannelBackend picks the kind: an installed
 * factory wins, otherwise the channel's setting decides. Open must succeed before frames pass;
 * until then Send, Receive and WaitReceive return false.
 */
#include "driverx/can_channel.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/settings.h>

namespace drvx {

namespace {

// A channel on one socket: waiting, closing and the drop count are the same for every kind.
class FdChannel : public CanChannel {
public:
    // A true result may also come from an error condition on the socket, so Receive can still
    // return false afterwards.
    bool WaitReceive(uint32_t ms) override {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, int(tdx::CurrentClock().RealMs(ms))) > 0;
    }
    // Resetting fd_ makes repeated calls harmless. The base class has no destructor that closes,
    // so each derived class calls this in its own.
    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    uint64_t Dropped() const override { return dropped_; }

protected:
    int fd_ = -1;
    // Counts received frames that Receive skipped; Open does not reset it.
    uint64_t dropped_ = 0;
};

class SocketCanChannel : public FdChannel {
public:
    explicit SocketCanChannel(std::string name) : name_(std::move(name)) {}
    ~SocketCanChannel() override { Close(); }

    // Closes the previous socket first and stores the new one in fd_ only after bind succeeded, so
    // a failed Open leaves the channel closed.
    bool Open(uint32_t kbit, std::string* error) override {
        Close();
        // IFNAMSIZ includes the terminating zero, which the memcpy below copies along.
        if (name_.empty() || name_.size() >= IFNAMSIZ) {
            if (error) *error = "CAN interface name '" + name_ + "' is not usable";
            return false;
        }
        // Receive relies on SOCK_NONBLOCK: it reads until the queue is empty and would otherwise
        // hang there.
        int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
        if (fd < 0) {
            if (error) *error = "CAN interface '" + name_ + "': no SocketCAN support (" + strerror(errno) + ")";
            return false;
        }
        ifreq ifr{};
        memcpy(ifr.ifr_name, name_.c_str(), name_.size() + 1);
        if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
            if (error) *error = "CAN interface '" + name_ + "' not found (" + strerror(errno) + ")";
            close(fd);
            return false;
        }
        sockaddr_can addr{};
        addr.can_family = AF_CAN;
        addr.can_ifindex = ifr.ifr_ifindex;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
            if (error) *error = "CAN interface '" + name_ + "': bind failed (" + strerror(errno) + ")";
            close(fd);
            return false;
        }
        // The bit rate belongs to the interface's configuration (ip link); it is only noted here.
        tdx::DebugLine("CAN interface %s opened (configured for %u kbit/s)\n", name_.c_str(), kbit);
        fd_ = fd;
        return true;
    }
    bool Send(const CanFrame& f) override {
        if (fd_ < 0) return false;
        can_frame cf{};
        // Bits beyond the identifier's width are cut off: a standard id of 0x812 goes out as
        // 0x012.
        cf.can_id = f.extended ? ((f.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (f.id & CAN_SFF_MASK);
        cf.can_dlc = f.len > 8 ? 8 : f.len;
        memcpy(cf.data, f.data.data(), 8);
        // There is no retry here: a full transmit queue makes the call return false at once.
        return write(fd_, &cf, sizeof(cf)) == ssize_t(sizeof(cf));
    }
    bool Receive(CanFrame& f) override {
        if (fd_ < 0) return false;
        for (;;) {
            can_frame cf{};
            ssize_t n = read(fd_, &cf, sizeof(cf));
            if (n < 0) return false;
            // Error frames, remote requests and malformed frames are counted and skipped, so the
            // caller gets the next data frame in the same call.
            if (n != ssize_t(sizeof(cf)) || cf.can_dlc > 8 || (cf.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG))) {
                ++dropped_;
                continue;
            }
            f.extended = (cf.can_id & CAN_EFF_FLAG) != 0;
            f.id = cf.can_id & (f.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
            f.len = cf.can_dlc;
            memcpy(f.data.data(), cf.data, 8);
            return true;
        }
    }

private:
    std::string name_;
};

class VirtualBusChannel : public FdChannel {
public:
    explicit VirtualBusChannel(std::string path) : path_(std::move(path)) {}
    ~VirtualBusChannel() override { Close(); }

    bool Open(uint32_t, std::string* error) override {
        Close();
        sockaddr_un to{};
        if (path_.empty() || path_.size() >= sizeof(to.sun_path)) {
            if (error) *error = "virtual bus path '" + path_ + "' is not usable";
            return false;
        }
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (error) *error = std::string("virtual bus: socket failed (") + strerror(errno) + ")";
            return false;
        }
        sockaddr_un self{};
        self.sun_family = AF_UNIX; // autobind: an abstract address of our own for the answers
        to.sun_family = AF_UNIX;
        memcpy(to.sun_path, path_.c_str(), path_.size() + 1);
        // Passing only the family's size is what requests autobind. With the full structure size,
        // every channel would ask for the same all-zero abstract name and the second bind would
        // fail.
        if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) < 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
            if (error) *error = "virtual bus '" + path_ + "' not reachable (" + strerror(errno) + ")";
            close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }
    bool Send(const CanFrame& f) override {
        if (fd_ < 0) return false;
        uint8_t buf[tellmar::can::kWireFrameSize];
        tellmar::can::EncodeWire(f, buf);
        // The peer's queue holds only a few datagrams: wait for room, up to
        // about a second (a simulator on a loaded machine lags that long).
        bool reconnected = false;
        for (int tries = 0; tries < 500; ++tries) {
            ssize_t n = send(fd_, buf, sizeof(buf), MSG_NOSIGNAL);
            if (n == ssize_t(sizeof(buf))) return true;
            // One reconnect per Send: a second refusal falls through to the check below and
            // returns false.
            if (n < 0 && (errno == ECONNREFUSED || errno == ENOTCONN || errno == ECONNRESET) && !reconnected) {
                // The simulator went away; a new one may have bound the path again.
                reconnected = true;
                if (!Connect()) return false;
                continue;
            }
            // Only a full queue is worth waiting for; any other error or a short send ends the
            // call.
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            pollfd p{fd_, POLLOUT, 0};
            // Waits at most 2 ms, so 500 tries make up the second.
            poll(&p, 1, 2);
        }
        return false;
    }
    bool Receive(CanFrame& f) override {
        if (fd_ < 0) return false;
        for (;;) {
            uint8_t buf[64];
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n < 0) return false;
            if (!tellmar::can::DecodeWire(std::span<const uint8_t>(buf, size_t(n)), f)) {
                ++dropped_;
                continue;
            }
            return true;
        }
    }

private:
    // Points the existing socket at the path again, keeping its own address. Open has already
    // checked that path_ fits sun_path.
    bool Connect() {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        memcpy(to.sun_path, path_.c_str(), path_.size() + 1);
        return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }

    std::string path_;
};

// Guards g_factory.
std::mutex g_factoryMutex;
ChannelFactory g_factory;

} // namespace

std::unique_ptr<CanChannel> MakeSocketCanChannel(const std::string& name) {
    return std::make_unique<SocketCanChannel>(name);
}

std::unique_ptr<CanChannel> MakeVirtualBusChannel(const std::string& path) {
    return std::make_unique<VirtualBusChannel>(path);
}

// A missing or empty setting falls back to the interface named after the channel, such as "can0"
// for channel 0.
std::string ChannelSetting(int channel, const char* key) {
    auto v = tdx::ReadSettingString(key, "Channel" + std::to_string(channel));
    if (v && !v->empty()) return *v;
    return "can" + std::to_string(channel);
}

std::unique_ptr<CanChannel> MakeChannelBackend(int channel, const char* key) {
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory runs with the mutex held, so it must not call SetChannelFactory or
        // MakeChannelBackend itself.
        if (g_factory) return g_factory(channel);
    }
    std::string setting = ChannelSetting(channel, key);
    // The five characters of the prefix are removed: "unix:/tmp/bus" opens "/tmp/bus".
    if (setting.rfind("unix:", 0) == 0) return MakeVirtualBusChannel(setting.substr(5));
    return MakeSocketCanChannel(setting);
}

// An empty factory brings back the choice by setting.
void SetChannelFactory(ChannelFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

} // namespace drvx
