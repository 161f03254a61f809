#pragma once
// The simulator's pseudo-terminal front-end: the serial line of a module.
// Requests arrive in routing frames (ASCII of protocol 1.0 and 1.1, '<' of
// protocol 2.0, '#' of protocol 2.1 or 3.0); the telegram goes to the
// passive core as the telegram of the directly attached module (unrouted
// forms) or of the module of the first route word (routed forms), and the
// answer goes back in the matching answer form. A lone NAK is answered with ACK.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <driverx/route.h>

#include "devsim/simulator.h"

namespace devsim {

struct PtyStats {
    uint64_t requests = 0; // frames served
    uint64_t ignored = 0;  // answer forms and frames for no module
};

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

private:
    void Serve(uint32_t now);
    void Write(const uint8_t* bytes, size_t n);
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
};

} // namespace devsim
