// Serial ports on termios and the family's COM port layer.
#include "driverx/com_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/named_objects.h>
#include <platform/settings.h>

#include "driverx/drvlog.h"

namespace drvx {

bool SetCustomRate(int fd, unsigned baud);

namespace {

speed_t StandardRate(DWORD baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

tcflag_t DataBits(BYTE bits) {
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// The slave of a Unix 98 pseudo-terminal (majors 136 to 143).
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

} // namespace

long InQueueOf(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    if (n != 0) return n;
    // Nothing counted yet: poll also takes in what a pseudo-terminal's far end
    // wrote just now, and tells a hang-up (with nothing left to read).
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if ((p.revents & POLLIN) && (ioctl(fd, FIONREAD, &n) != 0 || n != 0)) return n != 0 ? n : -1;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
}

// Waits on the port until `fd` is ready for `events`, at most until `start` +
// `timeoutMs` of the clock service (so that tests can drive it).
bool WaitReady(int fd, short events, DWORD start, DWORD timeoutMs) {
    return tdx::WaitReady(fd, events, ComTimeLeft(start, timeoutMs));
}

std::string ComDevicePath(int n) {
    std::string name = "COM" + std::to_string(n);
    if (auto v = tdx::ReadSettingString("Software\\tandrix\\Tellmar\\ComPorts", name); v && !v->empty()) return *v;
    return "/dev/ttyS" + std::to_string(n - 1);
}

DWORD ComTimeLeft(DWORD start, DWORD limit) {
    DWORD spent = tdx::TickCount() - start;
    return spent >= limit ? 0 : limit - spent;
}

DWORD ComWriteBound(size_t count, DWORD baud) {
    if (baud == 0) baud = 9600;
    return DWORD(1000 + 2 * (uint64_t(count) * 11 * 1000 / baud));
}

ComLineSettings BuildComSettings(const termios& base, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    ComLineSettings s{base, false};
    termios& t = s.tio;
    cfmakeraw(&t);
    // No flow control of either kind, no parity check.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
    t.c_iflag |= IGNPAR;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | DataBits(dataBits);
    switch (parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stopBits != 0) t.c_cflag |= CSTOPB; // one and a half stop bits become two (1.5 with 5 data bits)
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t rate = StandardRate(baud);
    if (rate != B0) {
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
    } else {
        s.customRate = true;
    }
    return s;
}

bool ComPort::Open(const std::string& path, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits, std::string* error) {
    Close();
    auto fail = [&](const char* what) {
        if (error) *error = path + ": " + what + (errno ? std::string(": ") + strerror(errno) : std::string());
        Close();
        return false;
    };
    errno = 0;
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("cannot open");
    if (!isatty(fd_)) {
        errno = 0;
        return fail("not a terminal");
    }
    // Exclusive as on Windows: a lock on the device (every process, every
    // opener of ours) and the terminal's own exclusive mode.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail("in use");
    ioctl(fd_, TIOCEXCL);
    termios base{};
    if (tcgetattr(fd_, &base) != 0) return fail("no terminal settings");
    const ComLineSettings built = BuildComSettings(base, baud, dataBits, parity, stopBits);
    requested_ = built.tio;
    termios t = built.tio;
    // The port settles before it is set up.
    tdx::SleepMs(2000);
    errno = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        // A pseudo-terminal has no character frame: once it reports 8 data
        // bits without parity it may refuse a frame it already "has".
        if (errno != EINVAL || !IsPseudoTerminal(fd_)) return fail("settings refused");
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8;
        errno = 0;
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return fail("settings refused");
    }
    if (built.customRate && !SetCustomRate(fd_, unsigned(baud))) return fail("bit rate refused");
    tcflush(fd_, TCIOFLUSH);
    noModemLines_ = false;
    SetModemLine(TIOCM_DTR, true);
    SetModemLine(TIOCM_RTS, false);
    SetModemLine(TIOCM_RTS, true);
    SetModemLine(TIOCM_RTS, false);
    return true;
}

void ComPort::Close() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) close(fd); // the lock goes with the descriptor
}

bool ComPort::SetModemLine(int line, bool on) {
    if (fd_ < 0 || noModemLines_) return false;
    int bits = line;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // A pseudo-terminal has no modem lines: tolerated, said once per open.
    noModemLines_ = true;
    Drv_DebugPrint("Com: no modem lines on this port (%s), DTR/RTS left alone\n", strerror(errno));
    return false;
}

long ComPort::InQueue() { return fd_ < 0 ? -1 : InQueueOf(fd_); }

bool ComPort::Read(size_t count, BYTE* buffer, DWORD timeoutMs) {
    if (fd_ < 0) return false;
    DWORD start = tdx::TickCount();
    size_t got = 0;
    while (got < count) {
        ssize_t r = read(fd_, buffer + got, count - got);
        if (r > 0) {
            got += size_t(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        if (!WaitReady(fd_, POLLIN, start, timeoutMs)) return false;
    }
    return true;
}

bool ComPort::Write(size_t count, const BYTE* bytes, DWORD timeoutMs) {
    DWORD start = tdx::TickCount();
    return WriteBytes(count, bytes, start, timeoutMs) && WaitTransmitted(start, timeoutMs);
}

bool ComPort::WriteBytes(size_t count, const BYTE* bytes, DWORD start, DWORD timeoutMs) {
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < count) {
        ssize_t r = write(fd_, bytes + done, count - done);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitReady(fd_, POLLOUT, start, timeoutMs)) return false;
    }
    return true;
}

bool ComPort::WaitTransmitted(DWORD start, DWORD timeoutMs) {
    if (fd_ < 0) return false;
    // Transmitter empty: nothing left in the output queue.
    for (;;) {
        int left = 0;
        if (ioctl(fd_, TIOCOUTQ, &left) != 0) return false;
        if (left == 0) return true;
        if (tdx::TickCount() - start >= timeoutMs) return false;
        tdx::SleepMs(1);
    }
}

} // namespace drvx

namespace {

constexpr const char* kComMutex = "KOV_AUTOSCAN_RUNNING_COM0";
// A holder that hangs must not stop every serial line of every process for ever.
constexpr DWORD kMutexWaitMs = 30000;
constexpr DWORD kReadWaitMs = 1000;

struct ComTable {
    std::mutex lock; // the mutex object itself
    tdx::NamedMutex mutex;
    drvx::ComPort ports[4];
    std::atomic<DWORD> baud[4] = {}; // read without the mutex by Com_WaitCharacters
    std::atomic<const drvx::ComRedirect*> redirect{nullptr};
    std::atomic<bool> rtsDropEarly{false};
    std::atomic<bool> openCloseUnlocked{false};
    std::atomic<DWORD> lastActivity{0};
};

ComTable& Table() {
    static ComTable* t = new ComTable; // outlives every slot thread
    return *t;
}

// Holds the family's serial mutex for one call on a port.
class ComTurn {
public:
    ComTurn();
    ~ComTurn();
    ComTurn(const ComTurn&) = delete;
    ComTurn& operator=(const ComTurn&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
};

ComTurn::ComTurn() {
    ComTable& t = Table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.mutex.IsOpen() && !t.mutex.Create(kComMutex)) {
            Drv_DebugPrint("Com: mutex %s: %s\n", kComMutex, t.mutex.Error().c_str());
            return;
        }
    }
    // Recursive per thread: a call made inside another (Com_ReadAvailable's Com_Read) costs no lock.
    held_ = t.mutex.Lock(kMutexWaitMs) == tdx::WaitResult::Acquired;
    if (!held_) Drv_DebugPrint("Com: mutex %s not free in time\n", kComMutex);
}

ComTurn::~ComTurn() {
    if (held_) Table().mutex.Unlock();
}

// The data channel of the redirecting path, -1 when it has none; -2 without a redirection.
int RedirectChannel() {
    const drvx::ComRedirect* r = Table().redirect.load();
    if (!r) return -2;
    int fd = r->channel ? r->channel() : -1;
    return fd >= 0 ? fd : -1;
}

} // namespace

namespace drvx {

void SetComOptions(const ComOptions& o) {
    Table().redirect = o.redirect;
    Table().rtsDropEarly = o.rtsDropEarly;
    Table().openCloseUnlocked = o.openCloseUnlocked;
}

} // namespace drvx

DWORD Com_GetLastActivityTime() { return Table().lastActivity.load(); }
void Com_SetLastActivityTime() { Table().lastActivity = tdx::TickCount(); }
bool Com_IsModemActive() { return Table().redirect.load() != nullptr; }
void Com_WaitInput(BYTE index, DWORD ms) {
    int fd = RedirectChannel();
    if (fd == -2 && index < 4) fd = Table().ports[index].Fd();
    if (fd < 0) {
        tdx::SleepMs(ms);
        return;
    }
    drvx::WaitReady(fd, POLLIN, tdx::TickCount(), ms);
}

void Com_WaitCharacters(BYTE index, DWORD count, DWORD ms) {
    // A sleep shorter than this costs more than a wake-up on the port.
    constexpr uint64_t kShortestSleepUs = 200;
    DWORD baud = RedirectChannel() == -2 && index < 4 && Table().ports[index].IsOpen() ? Table().baud[index].load() : 0;
    // Up to the last character but one (10 bits each): never past the answer's end.
    uint64_t lineUs = baud && count > 1 ? uint64_t(count - 1) * 10 * 1000000 / baud : 0;
    if (lineUs < kShortestSleepUs) {
        Com_WaitInput(index, ms);
        return;
    }
    tdx::SleepUs(uint32_t(std::min<uint64_t>(lineUs, uint64_t(ms) * 1000)));
}

bool Com_IsOpen(BYTE index) { return index < 4 && Table().ports[index].IsOpen(); }

bool Com_RequestedSettings(BYTE index, termios* out) {
    if (index > 3 || !out) return false;
    ComTurn turn;
    if (!turn || !Table().ports[index].IsOpen()) return false;
    *out = Table().ports[index].Requested();
    return true;
}

BOOL Com_Open(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    if (index > 3) return 0;
    // Opening a port ends a path that redirects the byte operations.
    if (Com_IsModemActive()) Com_Close(index);
    ComTable& t = Table();
    std::optional<ComTurn> turn;
    if (!t.openCloseUnlocked && !turn.emplace()) return 0;
    std::string path = drvx::ComDevicePath(index + 1);
    std::string error;
    t.baud[index] = baud;
    if (!t.ports[index].Open(path, baud, dataBits, parity, stopBits, &error)) {
        Drv_DebugPrint("Com_Open: COM%d %s\n", index + 1, error.c_str());
        return 0;
    }
    return 1;
}

void Com_Close(BYTE index) {
    if (const drvx::ComRedirect* r = Table().redirect.load()) {
        if (r->close) r->close();
        return;
    }
    if (index > 3) return;
    std::optional<ComTurn> turn;
    if (!Table().openCloseUnlocked) turn.emplace();
    Table().ports[index].Close();
}

WORD Com_GetInQueue(BYTE index) {
    int channel = RedirectChannel();
    if (channel == -1) return 0;
    if (channel < 0 && index > 3) return 0xFFFF;
    ComTurn turn;
    if (!turn) return 0xFFFF;
    long n = channel >= 0 ? drvx::InQueueOf(channel) : Table().ports[index].InQueue();
    return n < 0 || n >= 65521 ? WORD(0xFFFF) : WORD(n);
}

BOOL Com_Read(BYTE index, DWORD count, BYTE* buffer) {
    int channel = RedirectChannel();
    if (channel == -1) return 0;
    if (channel < 0 && index > 3) return 0;
    ComTurn turn;
    if (!turn) return 0;
    Com_SetLastActivityTime();
    if (channel >= 0) {
        DWORD start = tdx::TickCount();
        size_t got = 0;
        while (got < count) {
            ssize_t r = read(channel, buffer + got, count - got);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
            if (!drvx::WaitReady(channel, POLLIN, start, tdx::AnswerLimit(kReadWaitMs))) return 0;
        }
        return 1;
    }
    return Table().ports[index].Read(count, buffer, tdx::AnswerLimit(kReadWaitMs));
}

LONG Com_ReadAvailable(BYTE index, DWORD max, BYTE* buffer) {
    int channel = RedirectChannel();
    if (channel == -1) return 0;
    if (channel < 0 && index > 3) return -1;
    ComTurn turn;
    if (!turn) return -1;
    if (channel >= 0) {
        // A channel of someone else's making: asked first, then read.
        long n = drvx::InQueueOf(channel);
        if (n <= 0) return n < 0 ? -1 : 0;
        DWORD take = DWORD(std::min<long>(n, long(max)));
        if (!Com_Read(index, take, buffer)) return -1;
        return LONG(take);
    }
    const int fd = Table().ports[index].Fd();
    if (fd < 0) return -1;
    for (;;) {
        // The port is raw without minimum or time (VMIN = VTIME = 0): nothing waiting reads as 0.
        ssize_t r = read(fd, buffer, max);
        if (r > 0) {
            Com_SetLastActivityTime();
            return LONG(r);
        }
        if (r == 0 || errno == EAGAIN) {
            // Nothing waiting, or a port that hung up (the far end of a
            // pseudo-terminal went), which reads as nothing too.
            pollfd p{fd, POLLIN, 0};
            return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
        }
        if (errno != EINTR) return -1;
    }
}

BOOL Com_Write(BYTE index, DWORD count, const BYTE* bytes) {
    int channel = RedirectChannel();
    if (channel == -1) return 0;
    if (channel < 0 && index > 3) return 0;
    ComTurn turn;
    if (!turn) return 0;
    ComTable& t = Table();
    Com_SetLastActivityTime();
    if (channel >= 0) {
        // A modem's data channel: no modem lines of ours to drive.
        DWORD start = tdx::TickCount();
        size_t done = 0;
        while (done < count) {
            ssize_t r = write(channel, bytes + done, count - done);
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            if (r < 0 && errno != EAGAIN && errno != EINTR) return 0;
            if (!drvx::WaitReady(channel, POLLOUT, start, tdx::AnswerLimit(drvx::ComWriteBound(count, 9600)))) return 0;
        }
        return 1;
    }
    drvx::ComPort& port = t.ports[index];
    if (!port.IsOpen()) return 0;
    // The line driver is on only while the PC sends (half-duplex lines).
    DWORD bound = tdx::AnswerLimit(drvx::ComWriteBound(count, t.baud[index]));
    DWORD start = tdx::TickCount();
    port.SetModemLine(TIOCM_RTS, true);
    bool ok = port.WriteBytes(count, bytes, start, bound);
    if (t.rtsDropEarly) {
        port.SetModemLine(TIOCM_RTS, false);
        return ok && port.WaitTransmitted(start, bound);
    }
    ok = ok && port.WaitTransmitted(start, bound);
    port.SetModemLine(TIOCM_RTS, false);
    return ok;
}
