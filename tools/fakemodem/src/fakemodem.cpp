#include "fakemodem/fakemodem.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include <platform/clock.h>
#include <ptyopen/ptyopen.h>

namespace fakemodem {

namespace {

enum Code { OK = 0, CONNECT = 1, RING = 2, NO_CARRIER = 3, ERROR = 4, NO_DIALTONE = 6, BUSY = 7, NO_ANSWER = 8 };

const char* CodeText(int code) {
    switch (code) {
    case OK: return "OK";
    case CONNECT: return "CONNECT";
    case RING: return "RING";
    case NO_CARRIER: return "NO CARRIER";
    case NO_DIALTONE: return "NO DIALTONE";
    case BUSY: return "BUSY";
    case NO_ANSWER: return "NO ANSWER";
    default: return "ERROR";
    }
}

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The decimal number at `i` (none: 0); `i` moves past it.
int Number(const std::string& s, size_t& i) {
    int v = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])) && v < 100000) v = v * 10 + (s[i++] - '0');
    return v;
}

} // namespace

std::string DialedNumber(const std::string& dial) {
    std::string out;
    for (char c : dial) {
        unsigned char u = static_cast<unsigned char>(c);
        if (isdigit(u) || c == '*' || c == '#' || c == '+') out += c;
        else if (c == 'T' || c == 't' || c == 'P' || c == 'p' || c == 'W' || c == 'w' || c == '@' || c == '!' ||
                 c == ',' || c == ';' || c == ' ' || c == '-' || c == '(' || c == ')')
            continue;
        else out += char(toupper(u));
    }
    return out;
}

FakeModem::FakeModem() = default;

FakeModem::~FakeModem() {
    Stop();
    Close();
}

bool FakeModem::Open(const std::string& link, std::string* error) {
    std::lock_guard lock(mutex_);
    link_ = link;
    return OpenTerminal(error);
}

bool FakeModem::OpenTerminal(std::string* error) {
    CloseTerminal();
    ptyopen::Terminal t;
    if (!ptyopen::Open(t, error)) return false;
    master_ = t.master;
    slave_ = t.slave; // kept open, so the master never sees a hang-up between the user's opens
    device_ = t.device;
    if (!link_.empty() && !ptyopen::Link(link_, device_, error)) {
        CloseTerminal();
        return false;
    }
    return true;
}

void FakeModem::CloseTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

void FakeModem::Close() {
    std::lock_guard lock(mutex_);
    DropCall();
    if (!link_.empty()) ptyopen::Unlink(link_, device_);
    CloseTerminal();
}

std::string FakeModem::DevicePath() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void FakeModem::Start() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
        while (!stop_) RunOnce(20);
    });
}

void FakeModem::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void FakeModem::RunOnce(int waitMs) {
    std::lock_guard lock(mutex_);
    Serve(waitMs);
}

void FakeModem::TakeWaiting() {
    std::lock_guard lock(mutex_);
    while (Serve(0)) {}
}

bool FakeModem::Serve(int waitMs) {
    if (master_ < 0) {
        usleep(useconds_t(waitMs) * 1000);
        return false;
    }
    pollfd p[2] = {{master_, POLLIN, 0}, {far_, POLLIN, 0}};
    int n = poll(p, far_ >= 0 ? 2 : 1, waitMs);
    uint32_t now = tdx::TickCount();
    bool took = false;
    if (n > 0 && (p[0].revents & POLLIN)) {
        uint8_t buf[512];
        ssize_t r = read(master_, buf, sizeof(buf));
        if (r > 0) FromTerminal(buf, size_t(r), now);
        took = r > 0;
    }
    if (n > 0 && far_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t buf[512];
        ssize_t r = read(far_, buf, sizeof(buf));
        if (r > 0) {
            if (mode_ == Mode::Data) {
                WriteTerminal(buf, size_t(r));
                bytesIn_ += uint64_t(r);
            }
            took = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The far end's line is gone.
            DropCall();
            Result(NO_CARRIER);
        }
    }
    CheckEscape(now);
    return took;
}

void FakeModem::FromTerminal(const uint8_t* bytes, size_t n, uint32_t now) {
    CheckEscape(now);
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (mode_ != Mode::Data) {
            CommandByte(c);
            continue;
        }
        // "+++" after a guard time of silence, then silence again: back to command mode.
        if (c == '+' && plusCount_ < 3 && (plusCount_ > 0 || now - lastByteTick_ >= GuardMs())) {
            ++plusCount_;
            plusTick_ = now;
            continue;
        }
        std::string held(size_t(plusCount_), '+');
        plusCount_ = 0;
        held += char(c);
        if (far_ >= 0 && write(far_, held.data(), held.size()) > 0) bytesOut_ += held.size();
        lastByteTick_ = now;
    }
}

void FakeModem::CheckEscape(uint32_t now) {
    if (mode_ != Mode::Data || plusCount_ != 3 || now - plusTick_ < GuardMs()) return;
    plusCount_ = 0;
    mode_ = Mode::OnlineCommand;
    line_.clear();
    Result(OK);
}

uint32_t FakeModem::GuardMs() const { return uint32_t(s12_) * 20; }

void FakeModem::CommandByte(uint8_t c) {
    if (echo_) WriteTerminal(&c, 1);
    if (c == '\r') {
        std::string line = line_;
        line_.clear();
        RunCommandLine(line);
    } else if (c == 8 || c == 127) {
        if (!line_.empty()) line_.pop_back();
    } else if (c != '\n' && line_.size() < 256) {
        line_ += char(c);
    }
}

void FakeModem::RunCommandLine(const std::string& raw) {
    size_t start = raw.find_first_not_of(' ');
    if (start == std::string::npos) return;
    std::string line = raw.substr(start);
    if (line.size() < 2 || toupper(static_cast<unsigned char>(line[0])) != 'A' ||
        toupper(static_cast<unsigned char>(line[1])) != 'T')
        return; // modems ignore lines without "AT"
    std::string body = line.substr(2);
    log_.push_back(body);
    if (!logFile_.empty()) {
        std::ofstream f(logFile_, std::ios::app);
        f << body << '\n';
    }
    if (RunCommands(body)) Result(OK);
}

// Runs the commands of one line; false when a command gave its own result.
bool FakeModem::RunCommands(const std::string& body) {
    size_t i = 0;
    while (i < body.size()) {
        char c = char(toupper(static_cast<unsigned char>(body[i++])));
        switch (c) {
        case ' ': break;
        case 'Z': ResetRegisters(); break;
        case '&':
            if (i < body.size() && toupper(static_cast<unsigned char>(body[i])) == 'F') {
                ++i;
                Number(body, i);
                ResetRegisters();
                break;
            }
            Result(ERROR);
            return false;
        case 'E': echo_ = Number(body, i) != 0; break;
        case 'V': verbose_ = Number(body, i) != 0; break;
        case 'Q': quiet_ = Number(body, i) != 0; break;
        case 'X':
        case 'L':
        case 'M': Number(body, i); break;
        case 'S': {
            int reg = Number(body, i);
            if (i >= body.size() || body[i] != '=') {
                Result(ERROR);
                return false;
            }
            ++i;
            int v = Number(body, i);
            if (reg == 0) autoAnswer_ = v;
            if (reg == 12) s12_ = v;
            break;
        }
        case 'D': Dial(body.substr(i)); return false;
        case 'A': Answer(); return false;
        case 'H':
            Number(body, i);
            DropCall();
            break;
        case 'O':
            Number(body, i);
            if (far_ < 0) {
                Result(NO_CARRIER);
                return false;
            }
            mode_ = Mode::Data;
            lastByteTick_ = tdx::TickCount();
            Result(CONNECT);
            return false;
        default: Result(ERROR); return false;
        }
    }
    return true;
}

void FakeModem::Dial(const std::string& dial) {
    if (far_ >= 0) return Result(ERROR);
    if (!dialTone_) return Result(NO_DIALTONE);
    std::string number = DialedNumber(dial);
    if (number.empty()) return Result(ERROR);
    if (dial.find(';') != std::string::npos) return Result(OK); // voice dial: back to command mode
    if (busy_.count(number)) return Result(BUSY);
    if (noAnswer_.count(number)) return Result(NO_ANSWER);
    auto it = book_.find(number);
    if (it == book_.end()) return Result(NO_CARRIER);
    ConnectTo(it->second);
}

void FakeModem::Answer() {
    if (far_ >= 0 || ringing_.empty()) return Result(NO_CARRIER);
    std::string path = ringing_;
    ringing_.clear();
    rings_ = 0;
    ConnectTo(path);
}

void FakeModem::ConnectTo(const std::string& path) {
    far_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (far_ < 0) return Result(NO_CARRIER);
    MakeRaw(far_);
    mode_ = Mode::Data;
    plusCount_ = 0;
    lastByteTick_ = tdx::TickCount();
    Result(CONNECT);
}

void FakeModem::DropCall() {
    if (far_ >= 0) close(far_);
    far_ = -1;
    mode_ = Mode::Command;
    plusCount_ = 0;
}

void FakeModem::ResetRegisters() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    autoAnswer_ = 0;
    s12_ = 50;
}

void FakeModem::Result(int code) {
    if (quiet_) return;
    if (verbose_) WriteTerminal(std::string("\r\n") + CodeText(code) + "\r\n");
    else WriteTerminal(std::to_string(code) + "\r");
}

void FakeModem::WriteTerminal(const std::string& text) {
    WriteTerminal(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void FakeModem::WriteTerminal(const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (master_ >= 0 && done < n) {
        ssize_t r = write(master_, bytes + done, n - done);
        if (r > 0) done += size_t(r);
        else if (r < 0 && errno == EINTR) continue;
        else return; // nobody reads: lost, as on a wire
    }
}

void FakeModem::AddNumber(const std::string& number, const std::string& devicePath) {
    std::lock_guard lock(mutex_);
    book_[DialedNumber(number)] = devicePath;
}

void FakeModem::SetBusy(const std::string& number) {
    std::lock_guard lock(mutex_);
    busy_.insert(DialedNumber(number));
}

void FakeModem::SetNoAnswer(const std::string& number) {
    std::lock_guard lock(mutex_);
    noAnswer_.insert(DialedNumber(number));
}

void FakeModem::SetDialTone(bool present) {
    std::lock_guard lock(mutex_);
    dialTone_ = present;
}

void FakeModem::Ring(const std::string& devicePath) {
    std::lock_guard lock(mutex_);
    if (far_ >= 0 || mode_ != Mode::Command) return;
    ringing_ = devicePath;
    ++rings_;
    Result(RING);
    if (autoAnswer_ > 0 && rings_ >= autoAnswer_) Answer();
}

void FakeModem::HangUpFarEnd() {
    std::lock_guard lock(mutex_);
    if (far_ < 0) return;
    DropCall();
    Result(NO_CARRIER);
    // No carrier line on a terminal: the user's side sees its terminal hang up.
    std::string error;
    CloseTerminal();
    OpenTerminal(&error);
}

bool FakeModem::Control(const std::string& line) {
    std::istringstream in(line);
    std::string word, a, b;
    in >> word >> a;
    std::getline(in >> std::ws, b);
    if (word == "book" && !a.empty() && !b.empty()) AddNumber(a, b);
    else if (word == "busy" && !a.empty()) SetBusy(a);
    else if (word == "noanswer" && !a.empty()) SetNoAnswer(a);
    else if (word == "dialtone" && (a == "on" || a == "off")) SetDialTone(a == "on");
    else if (word == "ring" && !a.empty()) Ring(a);
    else if (word == "hangup") HangUpFarEnd();
    else return false;
    return true;
}

std::vector<std::string> FakeModem::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeModem::SetLogFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    logFile_ = path;
}

bool FakeModem::Connected() const {
    std::lock_guard lock(mutex_);
    return far_ >= 0;
}

uint64_t FakeModem::BytesOut() const {
    std::lock_guard lock(mutex_);
    return bytesOut_;
}

uint64_t FakeModem::BytesIn() const {
    std::lock_guard lock(mutex_);
    return bytesIn_;
}

} // namespace fakemodem
