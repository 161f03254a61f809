#include "devsim/pty.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <platform/clock.h>
#include <ptyopen/ptyopen.h>

namespace devsim {

namespace route = drvx::route;

// The bit rate the pseudo-terminal's slave is set to (pty_rate.cpp).
uint32_t LineRate(int fd);

namespace {

constexpr uint32_t kPromptQuietMs = 100;  // "0" then this much quiet: the radio gateway prompts
constexpr uint32_t kGatewayInputMs = 500; // a gateway request not finished by then is dropped
// Stray characters of a noisy line: none of them starts a frame.
constexpr uint8_t kNoise[] = {0xFF, 0x00, 'z', 0x7F, 0x55};

bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

PtyServer::PtyServer(Simulator& sim, uint32_t attached, bool protocol30)
    : sim_(sim), attached_(attached), protocol30_(protocol30) {}

PtyServer::~PtyServer() { Close(); }

bool PtyServer::Open(const std::string& link, std::string* error) {
    Close();
    ptyopen::Terminal t;
    if (!ptyopen::Open(t, error)) return false;
    master_ = t.master;
    slave_ = t.slave;
    device_ = t.device;
    if (!link.empty()) {
        if (!ptyopen::Link(link, device_, error)) {
            Close();
            return false;
        }
        link_ = link;
    }
    return true;
}

void PtyServer::Close() {
    if (!link_.empty()) {
        // Only a link that still names our device goes.
        ptyopen::Unlink(link_, device_);
        link_.clear();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
    pending_.clear();
    inbound_.clear();
    outbound_.clear();
    gatewayInput_.clear();
}

void PtyServer::SetRoutingGateway(std::array<uint8_t, 4> ident) {
    ModuleConfig config;
    config.ident = ident;
    gateway_ = std::make_unique<Simulator>(sim_.GetPlan());
    gateway_->AddModule(0, config);
}

void PtyServer::SetRadioGateway(uint16_t device) {
    radioDevice_ = device;
    sim_.AddRadioController(device);
}

void PtyServer::SetLineFault(LineFault fault, uint32_t every) {
    fault_ = fault;
    faultEvery_ = std::max<uint32_t>(every, 1);
    answers_ = 0;
}

uint64_t PtyServer::Micros() const {
    if (micros_) return micros_();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t PtyServer::CharacterMicros() {
    uint32_t rate = pacing_ == kPaceByLine && master_ >= 0 ? LineRate(master_) : pacing_;
    if (pacing_ == 0 || rate == 0 || rate == kPaceByLine) return 0;
    return (10'000'000ull + rate - 1) / rate;
}

void PtyServer::Write(const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = write(master_, bytes + done, n - done);
        if (r > 0) {
            done += size_t(r);
            stats_.charsOut += uint64_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the line is full or gone: the answer is lost, as on a wire
        }
    }
}

// Characters leave one after the other at the line's rate.
void PtyServer::Queue(const uint8_t* bytes, size_t n, uint64_t from) {
    uint64_t each = CharacterMicros();
    if (each == 0 && outbound_.empty()) {
        Write(bytes, n);
        return;
    }
    // An answer starts when its request has arrived, not when this thread got
    // round to it; it never gets ahead of the line by more than one character.
    uint64_t now = Micros();
    uint64_t at = std::max({from ? std::max(from, now > each ? now - each : 0) : now, outFree_});
    for (size_t i = 0; i < n; ++i) {
        at += each;
        outbound_.push_back(Timed{at, bytes[i]});
    }
    outFree_ = at;
}

// An answer due at tick `due`, spoilt when the line fault's turn has come.
void PtyServer::Answer(std::vector<uint8_t> bytes, uint32_t due, bool spoilable, uint8_t protocol) {
    if (fault_ != LineFault::None && spoilable && ++answers_ % faultEvery_ == 0) {
        ++stats_.spoilt;
        switch (fault_) {
        case LineFault::Nak: bytes.assign(1, route::kNak); break;
        case LineFault::Cut: bytes.resize(bytes.size() / 2); break;
        case LineFault::Checksum:
            if (protocol >= 20) bytes.back() = uint8_t(bytes.back() ^ 0x5A);
            else if (protocol == 11 && bytes.size() >= 3) // the second checksum digit, before ETX
                bytes[bytes.size() - 2] = uint8_t(bytes[bytes.size() - 2] == '0' ? '1' : '0');
            break;
        case LineFault::Noise: bytes.insert(bytes.begin(), std::begin(kNoise), std::end(kNoise)); break;
        case LineFault::None: break;
        }
    }
    pending_.push_back(Pending{due, std::move(bytes)});
}

void PtyServer::Serve(uint32_t now) {
    const uint8_t* f = rx_.LastFrame();
    size_t L = rx_.LastLength();
    if (requestLog_) requestLog_->push_back(PtyRequest{now, std::string(reinterpret_cast<const char*>(f), L)});
    uint8_t form = f[0];
    uint32_t node = attached_;
    bool routed = false;
    uint8_t protocol;
    uint16_t route1 = 0, route2 = 0;
    Telegram t;
    if (form == route::kStx) {
        // ASCII requests: [route word (4 digits), protocol 1.1] index, code, [value].
        routed = L == 10 || L == 18;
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
        routed = true;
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
    // Protocol-30 memory requests go to the radio device of their number (0 on a serial line).
    if (protocol == 30) {
        ++stats_.requests;
        CanFrame request{kRadio2RequestId, 8, false, t.data};
        if (lineRadio_) {
            // The device number (bits 0..11; the write flags 0x30 of byte 1 stay).
            request.data[0] = uint8_t(*lineRadio_);
            request.data[1] = uint8_t((t.data[1] & 0x30) | (*lineRadio_ >> 8 & 0x0F));
        }
        sim_.OnFrame(request, now);
        std::vector<CanFrame> due;
        sim_.TakeDue(now, due);
        for (CanFrame a : due) {
            if (a.id != kRadio2AnswerId) continue;
            if (lineRadio_) {
                a.data[0] = t.data[0];
                a.data[1] = uint8_t(t.data[1] & ~0x30);
            }
            uint8_t out[32];
            size_t n = route::BuildFrame(30, false, 0, a.data.data(), out, 0);
            Answer(std::vector<uint8_t>(out, out + n), now, true, 30);
        }
        return;
    }
    // Boot-loader telegrams of CPU modules: their answers come when the loader gives them.
    if (t.length == 8 && !(gateway_ && !routed))
        if (auto answers = sim_.ServeLoaderTelegram(node, t, now)) {
            ++stats_.requests;
            for (const auto& a : *answers) {
                uint8_t out[32];
                size_t n = route::BuildFrame(protocol, false, route1, a.telegram.data.data(), out, route2);
                Answer(std::vector<uint8_t>(out, out + n), a.due, true, protocol);
            }
            return;
        }
    // Behind a routing gateway only routed frames reach the modules.
    std::optional<uint32_t> delay =
        gateway_ && !routed ? gateway_->ServeTelegram(0, t, now) : sim_.ServeTelegram(node, t, now);
    ++stats_.requests;
    if (!delay) return;
    uint8_t out[32];
    size_t n = route::BuildFrame(protocol, false, route1, t.data.data(), out, route2);
    Answer(std::vector<uint8_t>(out, out + n), now + *delay, true, protocol);
}

// The radio gateway's characters: a lone "0" (a wake-up) or 12 hex digits and CR.
void PtyServer::ServeGateway(uint32_t now) {
    std::string digits;
    digits.swap(gatewayInput_);
    if (digits.size() != 12 || !std::all_of(digits.begin(), digits.end(), IsHex)) {
        ++stats_.ignored;
        return;
    }
    CanFrame f{kRadio1RequestId, 8, false, {}};
    f.data[0] = uint8_t(radioDevice_);
    f.data[1] = uint8_t(radioDevice_ >> 8);
    for (size_t i = 0; i < 6; ++i)
        f.data[2 + i] = uint8_t(route::HexValue(digits[2 * i]) << 4 | route::HexValue(digits[2 * i + 1]));
    // Reads below 4096 carry the length in bits 13-14; the core takes reads by their 15-bit address.
    uint16_t word = uint16_t(f.data[2] << 8 | f.data[3]);
    if ((word & 0x8000) && (word & 0x6000) && (word & 0x1FFF) < 0x1000) f.data[2] = uint8_t(0x80 | (f.data[2] & 0x1F));
    ++stats_.requests;
    gatewayEcho_ = digits;
    sim_.OnFrame(f, now);
    CollectRadioAnswers(now);
}

// The core's radio answers that are due, 30 characters each: the request's
// echo, then '>' and the answer's 12 digits, then the prompt again.
void PtyServer::CollectRadioAnswers(uint32_t now) {
    std::vector<CanFrame> due;
    sim_.TakeDue(now, due);
    for (const CanFrame& a : due) {
        if (a.id != kRadio1AnswerId) continue;
        std::string text = gatewayEcho_ + "\r\n>";
        text += gatewayEcho_.substr(0, 4); // the access word as it was asked
        for (size_t i = 4; i < 8; ++i) {
            text += route::HexDigit(a.data[i] >> 4);
            text += route::HexDigit(a.data[i]);
        }
        text += "\r\n>";
        Answer(std::vector<uint8_t>(text.begin(), text.end()), now, true, 0);
    }
}

// "0" followed by a quiet line: the radio gateway shows its prompt.
void PtyServer::QuietPrompt(uint32_t now) {
    if (gatewayInput_.empty() || now - gatewayLast_ < kPromptQuietMs) return;
    bool wake = gatewayInput_.find_first_not_of('0') == std::string::npos;
    gatewayInput_.clear();
    if (wake) Answer({'>'}, now, false, 0);
}

void PtyServer::Take(uint8_t byte, uint32_t now) {
    ++stats_.charsIn;
    if (radioDevice_) {
        if (!gatewayInput_.empty() && now - gatewayLast_ >= kGatewayInputMs) gatewayInput_.clear();
        gatewayLast_ = now;
        if (byte == '\r') ServeGateway(now);
        else if (IsHex(char(byte)) && gatewayInput_.size() < 12) gatewayInput_ += char(byte);
        else gatewayInput_.clear();
        return;
    }
    rx_.ResetIfExpired(now);
    if (byte == route::kNak && !rx_.InProgress()) {
        Write(&route::kAck, 1);
        return;
    }
    route::Received got;
    uint8_t result = rx_.ParseByte(byte, now, protocol30_ ? 30 : 21, uint16_t(attached_), 63, got);
    if (got.ack) Write(&route::kAck, 1);
    if (result) Serve(now);
}

void PtyServer::RunOnce(int waitMs) {
    if (master_ < 0) return;
    uint32_t now = tdx::TickCount();
    // Wait for input, but not beyond the next answer or travelling character.
    int64_t waitUs = int64_t(waitMs) * 1000;
    for (const auto& p : pending_) waitUs = std::min<int64_t>(waitUs, std::max(0, int(int32_t(p.due - now))) * 1000);
    uint64_t micros = Micros();
    for (const auto* q : {&inbound_, &outbound_})
        if (!q->empty())
            waitUs = std::min<int64_t>(waitUs, int64_t(q->front().at > micros ? q->front().at - micros : 0));
    if (radioDevice_ && !gatewayInput_.empty()) waitUs = std::min<int64_t>(waitUs, int64_t(kPromptQuietMs) * 1000);
    pollfd p{master_, POLLIN, 0};
    timespec ts{time_t(waitUs / 1'000'000), long(waitUs % 1'000'000) * 1000};
    ppoll(&p, 1, &ts, nullptr);

    now = tdx::TickCount();
    if (radioDevice_) QuietPrompt(now);
    uint64_t each = CharacterMicros();
    uint8_t buf[512];
    for (;;) {
        ssize_t r = read(master_, buf, sizeof(buf));
        if (r <= 0) break;
        // A character has arrived once its line time has passed after the one before.
        uint64_t at = std::max(Micros(), inFree_);
        for (ssize_t i = 0; i < r; ++i) {
            at += each;
            inbound_.push_back(Timed{at, buf[i]});
        }
        inFree_ = at;
    }
    micros = Micros();
    uint64_t arrived = 0; // the line time of the last character taken
    uint32_t takenTick = 0;
    while (!inbound_.empty() && inbound_.front().at <= micros) {
        uint8_t b = inbound_.front().byte;
        arrived = inbound_.front().at;
        inbound_.pop_front();
        takenTick = tdx::TickCount();
        Take(b, takenTick);
    }

    now = tdx::TickCount();
    if (radioDevice_) CollectRadioAnswers(now);
    for (size_t i = 0; i < pending_.size();) {
        if (int32_t(pending_[i].due - now) <= 0) {
            // Answers without a delay of their own follow their request's last character.
            bool prompt = arrived && int32_t(pending_[i].due - takenTick) <= 0;
            Queue(pending_[i].bytes.data(), pending_[i].bytes.size(), prompt ? arrived : 0);
            pending_.erase(pending_.begin() + long(i));
        } else {
            ++i;
        }
    }
    micros = Micros();
    std::vector<uint8_t> ready;
    while (!outbound_.empty() && outbound_.front().at <= micros) {
        ready.push_back(outbound_.front().byte);
        outbound_.pop_front();
    }
    if (!ready.empty()) Write(ready.data(), ready.size());
}

void PtyServer::Run(const std::atomic<bool>* stop) {
    // Paced characters leave on time, not up to the default 50 µs of timer slack late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stop || !*stop) RunOnce(20);
}

} // namespace devsim
