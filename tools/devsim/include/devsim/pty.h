#pragma once
// The simulator's pseudo-terminal front-end: the serial line of a module.
// Requests arrive in routing frames (ASCII of protocol 1.0 and 1.1, '<' of
// protocol 2.0, '#' of protocol 2.1 or 3.0); the telegram goes to the
// passive core as the telegram of the directly attached module (unrouted
// forms) or of the module of the first route word (routed forms), and the
// answer goes back in the matching answer form. A lone NAK is answered with ACK.
//
// Besides, the line may be a routing gateway (the module on the line is the
// gateway, the simulated modules are behind it), or a radio gateway in front
// of one regulator; its characters may be paced at a bit rate, and its
// answers spoilt by fault switches.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <driverx/route.h>

#include "devsim/simulator.h"

namespace devsim {

struct PtyStats {
    uint64_t requests = 0; // frames served
    uint64_t ignored = 0;  // answer forms and frames for no module
    uint64_t spoilt = 0;   // answers a line fault changed
    uint64_t charsIn = 0;  // characters taken from the line
    uint64_t charsOut = 0; // characters put on the line
};

// A request frame as it came over the line.
struct PtyRequest {
    uint32_t tick;
    std::string frame;
};

// What a line fault does to an answer.
enum class LineFault {
    None,
    Nak,      // a NAK instead of the answer
    Cut,      // only the first half of the answer
    Checksum, // a wrong checksum (frames that carry one; protocol 1.0 answers stay whole)
    Noise,    // stray characters before the answer
};

// Pacing: the rate the driver set on the line.
constexpr uint32_t kPaceByLine = 0xFFFFFFFFu;

class PtyServer {
public:
    // `attached`: the module on the line itself. `protocol30`: '#' frames are
    // the 9-byte form of protocol 3.0 instead of the routed form of 2.1.
    PtyServer(Simulator& sim, uint32_t attached, bool protocol30 = false);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens a pseudo-terminal in raw mode; with a `link` path, a symbolic link
    // there names its device (an existing link is replaced, any other file refused).
    bool Open(const std::string& link, std::string* error = nullptr);
    void Close();
    // The device the driver opens.
    const std::string& DevicePath() const { return device_; }
    // Serves what arrived for at most `waitMs`; answers go out when their time has come.
    void RunOnce(int waitMs);
    void Run(const std::atomic<bool>* stop);
    const PtyStats& Stats() const { return stats_; }

    // A routing gateway is the module on the line: it answers unrouted
    // frames (the identification) with `ident`; routed frames reach the
    // simulated modules, and unrouted ones no longer do.
    void SetRoutingGateway(std::array<uint8_t, 4> ident);
    // The line is a radio gateway in front of the first-kind regulator
    // `device` of the core: "0" wakes it (its prompt '>' follows once the
    // line is quiet), 12 hex digits and CR carry telegram bytes 2..7, the
    // answer is 30 characters with '>' and 12 hex digits. Frames of modules
    // are not understood.
    void SetRadioGateway(uint16_t device);
    // The device on the line is the core's radio device `device` of the
    // second kind: '#' frames are its protocol-3.0 memory requests, whatever
    // number they carry (a serial line's is 0); answers keep the request's number.
    void SetLineRadioDevice(uint16_t device) {
        protocol30_ = true;
        lineRadio_ = device;
    }
    // Characters travel at `bitsPerSecond` (10 bits each), or at the rate
    // the driver set (kPaceByLine); 0: as fast as the pseudo-terminal goes.
    // A request counts as received once its last character has arrived.
    void SetPacing(uint32_t bitsPerSecond) { pacing_ = bitsPerSecond; }
    // Every `every`-th answer from now on is spoilt by `fault` (None: none).
    void SetLineFault(LineFault fault, uint32_t every = 1);
    // The microsecond clock of the pacing (a steady clock unless a test sets one).
    void SetMicroClock(std::function<uint64_t()> micros) { micros_ = std::move(micros); }
    // The character time in microseconds at the moment (0 without pacing).
    uint64_t CharacterMicros();
    // While set, every request frame is appended with its tick, as its characters arrived (null: none kept).
    void SetRequestLog(std::vector<PtyRequest>* log) { requestLog_ = log; }

private:
    struct Timed {
        uint64_t at; // microseconds
        uint8_t byte;
    };
    void Take(uint8_t byte, uint32_t now);
    void Serve(uint32_t now);
    void ServeGateway(uint32_t now);
    void QuietPrompt(uint32_t now);
    void Answer(std::vector<uint8_t> bytes, uint32_t due, bool spoilable, uint8_t protocol);
    // `from`: when the line is free for them at the earliest (0: now).
    void Queue(const uint8_t* bytes, size_t n, uint64_t from = 0);
    void Write(const uint8_t* bytes, size_t n);
    void CollectRadioAnswers(uint32_t now);
    uint64_t Micros() const;

    Simulator& sim_;
    uint32_t attached_;
    bool protocol30_;
    int master_ = -1;
    int slave_ = -1; // kept open, so the master never sees a hang-up between openers
    std::string device_;
    std::string link_;
    drvx::route::Receiver rx_;
    struct Pending {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };
    std::vector<Pending> pending_;
    PtyStats stats_;

    std::unique_ptr<Simulator> gateway_; // the routing gateway's own module
    uint16_t radioDevice_ = 0;
    std::optional<uint16_t> lineRadio_;
    std::string gatewayInput_;
    std::string gatewayEcho_;
    uint32_t gatewayLast_ = 0;

    uint32_t pacing_ = 0;
    std::function<uint64_t()> micros_;
    std::deque<Timed> inbound_;  // read, still travelling
    std::deque<Timed> outbound_; // written by the simulator, still travelling
    uint64_t inFree_ = 0, outFree_ = 0;

    std::vector<PtyRequest>* requestLog_ = nullptr;
    LineFault fault_ = LineFault::None;
    uint32_t faultEvery_ = 1;
    uint32_t answers_ = 0;
};

} // namespace devsim
