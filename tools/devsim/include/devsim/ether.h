#pragma once
// Modules on Ethernet: a passive engine (datagram, sender and time in,
// datagrams out) on the simulator core, and its UDP front-end (one socket
// per module address plus one on the directed broadcast address).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "devsim/simulator.h"

namespace devsim {

enum class EtherFault { None, Silent, Late, Wrong, WrongPc };

struct EtherModuleConfig {
    uint32_t node = 3;
    // The twelve answer fields of the module information; empty ones take defaults.
    std::array<std::string, 12> fields;
};

// Addresses in network order.
struct Datagram {
    uint32_t from = 0;
    uint32_t to = 0;
    std::vector<uint8_t> data;
};

struct EtherStats {
    uint64_t received = 0;
    uint64_t batches = 0;      // "D:" requests served
    uint64_t batchAnswers = 0; // "D=" answers sent
    uint64_t infoAnswers = 0;  // "B=" answers sent
    uint64_t ignored = 0;      // other nodes' requests, answers of others
    uint64_t malformed = 0;
};

class EtherEngine {
public:
    explicit EtherEngine(Simulator& sim) : sim_(sim) {}
    // A module at `address`; its userware base comes from answer field 8.
    void AddModule(uint32_t address, EtherModuleConfig config);
    void SetFault(uint32_t address, EtherFault fault, uint32_t lateMs = 0);
    std::vector<uint32_t> Addresses() const;
    std::optional<uint32_t> NodeAt(uint32_t address) const;
    // The module information answer for an asker (without fault).
    std::string InfoAnswer(uint32_t address, uint32_t asker) const;
    // A datagram that arrived at `to` (a module's address or a broadcast address) from `from`.
    void OnDatagram(uint32_t to, uint32_t from, std::span<const uint8_t> data, uint32_t now);
    size_t TakeDue(uint32_t now, std::vector<Datagram>& out);
    std::optional<uint32_t> NextDue() const;
    const EtherStats& Stats() const { return stats_; }
    Simulator& Core() { return sim_; }

private:
    struct Module {
        EtherModuleConfig config;
        EtherFault fault = EtherFault::None;
        uint32_t lateMs = 0;
    };
    void Serve(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data, uint32_t now);
    void Queue(const Module& m, Datagram d, uint32_t now);

    Simulator& sim_;
    std::map<uint32_t, Module> modules_;
    std::vector<std::pair<uint32_t, Datagram>> pending_;
    EtherStats stats_;
};

// The engine on UDP sockets: each module bound to its own address at the
// port, one socket on `broadcast`. Answers go from the module's address to
// the asker's address at the port.
class UdpFrontEnd {
public:
    UdpFrontEnd(EtherEngine& engine, uint16_t port, uint32_t broadcast);
    ~UdpFrontEnd();
    bool Open(std::string* error);
    // Serves what arrives within `timeoutMs` and sends the answers that are due.
    void RunOnce(int timeoutMs);
    void Close();
    // Serves on a thread of its own until Stop.
    void Start();
    void Stop();
    // Runs `fn` on the engine while the front-end does not.
    void WithEngine(const std::function<void(EtherEngine&)>& fn);

private:
    EtherEngine& engine_;
    uint16_t port_;
    uint32_t broadcast_;
    std::vector<std::pair<int, uint32_t>> sockets_; // socket, bound address
    std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// devsim --udp ...: the program's Ethernet mode.
int UdpMain(int argc, char** argv);

} // namespace devsim
