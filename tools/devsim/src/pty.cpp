#include "devsim/pty.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <platform/clock.h>

namespace devsim {

namespace route = drvx::route;

PtyServer::PtyServer(Simulator& sim, uint32_t attached, bool protocol30)
    : sim_(sim), attached_(attached), protocol30_(protocol30) {}

PtyServer::~PtyServer() { Close(); }

bool PtyServer::Open(const std::string& link, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + (errno ? std::string(": ") + strerror(errno) : std::string());
        Close();
        return false;
    };
    errno = 0;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("no pseudo-terminal");
    const char* name = ptsname(master_);
    if (!name) return fail("no pseudo-terminal name");
    device_ = name;
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return fail("cannot open " + device_);
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = 0;
                return fail(link + " exists and is no symbolic link");
            }
            unlink(link.c_str());
        }
        if (symlink(device_.c_str(), link.c_str()) != 0) return fail("cannot link " + link);
        link_ = link;
    }
    return true;
}

void PtyServer::Close() {
    if (!link_.empty()) {
        // Only a link that still names our device goes.
        char target[512];
        ssize_t n = readlink(link_.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, size_t(n)) == device_) unlink(link_.c_str());
        link_.clear();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
    pending_.clear();
}

void PtyServer::Write(const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = write(master_, bytes + done, n - done);
        if (r > 0) done += size_t(r);
        else if (r < 0 && errno == EINTR) continue;
        else return; // the line is full or gone: the answer is lost, as on a wire
    }
}

void PtyServer::Serve(uint32_t now) {
    const uint8_t* f = rx_.LastFrame();
    size_t L = rx_.LastLength();
    uint8_t form = f[0];
    uint32_t node = attached_;
    uint8_t protocol;
    uint16_t route1 = 0, route2 = 0;
    Telegram t;
    if (form == route::kStx) {
        // ASCII requests: [route word (4 digits), protocol 1.1] index, code, [value].
        bool routed = L == 10 || L == 18;
        if (!routed && L != 6 && L != 14) {
            ++stats_.ignored;
            return;
        }
        protocol = routed ? 11 : 10;
        uint8_t plain[route::kFrameSize];
        size_t skip = routed ? 4 : 0;
        plain[0] = route::kStx;
        memcpy(plain + 1, f + 1 + skip, L - 1 - skip);
        if (routed) {
            for (size_t i = 1; i <= 4; ++i) route1 = uint16_t(route1 << 4 | route::HexValue(char(f[i])));
            node = route1;
        }
        t.length = 6;
        route::DecodeAscii(plain, L - skip, t.data.data());
    } else if (form == '<') {
        protocol = 20;
        t.length = 8;
        memcpy(t.data.data(), f + 1, 8);
    } else if (form == '#' && !protocol30_) {
        protocol = 21;
        route1 = uint16_t(f[1] | f[2] << 8);
        route2 = uint16_t(f[3] | f[4] << 8);
        node = route1;
        t.length = 8;
        memcpy(t.data.data(), f + 5, 8);
    } else if (form == '#') {
        protocol = 30;
        t.length = 8;
        memcpy(t.data.data() + 1, f + 1, 7);
    } else {
        ++stats_.ignored; // answer forms of another device on the line
        return;
    }
    auto delay = sim_.ServeTelegram(node, t, now);
    ++stats_.requests;
    if (!delay) return;
    uint8_t out[32];
    size_t n = route::BuildFrame(protocol, false, route1, t.data.data(), out, route2);
    pending_.push_back(Pending{now + *delay, std::vector<uint8_t>(out, out + n)});
}

void PtyServer::RunOnce(int waitMs) {
    if (master_ < 0) return;
    uint32_t now = tdx::TickCount();
    int wait = waitMs;
    for (const auto& p : pending_) wait = std::min(wait, std::max(0, int(int32_t(p.due - now))));
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, wait);
    uint8_t buf[512];
    for (;;) {
        ssize_t r = read(master_, buf, sizeof(buf));
        if (r <= 0) break;
        now = tdx::TickCount();
        rx_.ResetIfExpired(now);
        for (ssize_t i = 0; i < r; ++i) {
            if (buf[i] == route::kNak && !rx_.InProgress()) {
                Write(&route::kAck, 1);
                continue;
            }
            route::Received got;
            uint8_t result = rx_.ParseByte(buf[i], now, protocol30_ ? 30 : 21, uint16_t(attached_), 63, got);
            if (got.ack) Write(&route::kAck, 1);
            if (result) Serve(now);
        }
    }
    now = tdx::TickCount();
    for (size_t i = 0; i < pending_.size();) {
        if (int32_t(pending_[i].due - now) <= 0) {
            Write(pending_[i].bytes.data(), pending_[i].bytes.size());
            pending_.erase(pending_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

void PtyServer::Run(const std::atomic<bool>* stop) {
    while (!stop || !*stop) RunOnce(20);
}

} // namespace devsim
