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
    // After a restart frame the module is silent this long, then its reboot
    // counter (firmware base + 0x674) is one higher.
    uint32_t restartSilenceMs = 2000;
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
    uint64_t memoryFrames = 0; // "L:" data frames served
    uint64_t memoryBytes = 0;  // bytes they carried
    uint64_t restarts = 0;     // "L:" restart frames (commands 2 and 3)
};

// One "L:" frame a module took: command, image address, data length.
struct MemoryFrameRecord {
    uint8_t command = 0;
    uint32_t address = 0;
    uint16_t length = 0;
};

class EtherEngine {
public:
    explicit EtherEngine(Simulator& sim) : sim_(sim) {}
    // A module at `address`; its userware base comes from answer field 8.
    void AddModule(uint32_t address, EtherModuleConfig config);
    void SetFault(uint32_t address, EtherFault fault, uint32_t lateMs = 0);
    // The next `count` echoes of "L:" data frames carry a wrong data byte.
    void SetWrongEchoes(uint32_t address, uint32_t count);
    void SetRestartSilence(uint32_t address, uint32_t ms);
    // The module's firmware base (answer field 6).
    uint32_t FirmwareBase(uint32_t address) const;
    std::vector<uint32_t> Addresses() const;
    std::optional<uint32_t> NodeAt(uint32_t address) const;
    // The module information answer for an asker (without fault).
    std::string InfoAnswer(uint32_t address, uint32_t asker) const;
    // A datagram that arrived at `to` (a module's address or a broadcast address) from `from`.
    void OnDatagram(uint32_t to, uint32_t from, std::span<const uint8_t> data, uint32_t now);
    size_t TakeDue(uint32_t now, std::vector<Datagram>& out);
    std::optional<uint32_t> NextDue() const;
    const EtherStats& Stats() const { return stats_; }
    // The "L:" frames served, in order (kept while `RecordMemoryFrames(true)`).
    void RecordMemoryFrames(bool on) { recordMemoryFrames_ = on; }
    const std::vector<MemoryFrameRecord>& MemoryFrames() const { return memoryFrames_; }
    Simulator& Core() { return sim_; }

private:
    struct Module {
        EtherModuleConfig config;
        EtherFault fault = EtherFault::None;
        uint32_t lateMs = 0;
        uint32_t wrongEchoes = 0;
        uint32_t silentUntil = 0;
        bool restarting = false;
    };
    void ServeMemoryFrame(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data, uint32_t now);
    void Serve(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data, uint32_t now);
    void Queue(const Module& m, Datagram d, uint32_t now);

    Simulator& sim_;
    std::map<uint32_t, Module> modules_;
    std::vector<std::pair<uint32_t, Datagram>> pending_;
    EtherStats stats_;
    bool recordMemoryFrames_ = false;
    std::vector<MemoryFrameRecord> memoryFrames_;
};

// The engine on UDP sockets: each module bound to its own address at the
// port, one socket on `broadcast`. Answers go from the module's address to
// the asker's address at the port.
class UdpFrontEnd {
public:
    UdpFrontEnd(EtherEngine& engine, uint16_t port, uint32_t broadcast);
    ~UdpFrontEnd();
    bool Open(std::string* error);
    // Serves what arrives within `timeoutMs` and sends the answers that are due:
    // the number of datagrams taken and sent.
    size_t RunOnce(int timeoutMs);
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
