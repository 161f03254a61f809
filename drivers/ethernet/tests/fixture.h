#pragma once
// A driver in this process against devsim's Ethernet modules on loopback:
// 127.0.0.2 (N3) and 127.0.0.3 (N4) at a port of this test's own.
#include <arpa/inet.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <devsim/ether.h>
#include <driverx/exports.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/named_objects.h>
#include <platform/msgbox.h>
#include <platform/settings.h>
#include <tellmar/device_api.h>
#include <tellmar/records.h>

#include "ether.h"

namespace ethtest {

inline uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    inet_pton(AF_INET, dotted, &a);
    return a;
}

// Polls `done` until it holds (at most `cap` of real time).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + cap;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A port of this process's own, so that tests run side by side.
inline uint16_t TestPort(int offset = 0) { return uint16_t(20000 + (getpid() * 7 + offset) % 30000); }

// Settings in a folder of the test's own: the port, the install path, German texts.
class Settings {
public:
    explicit Settings(uint16_t port) {
        char tmpl[] = "/tmp/eth-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("TANDRIX_HOST_ADDRESS", "127.0.0.1", 1);
        tdx::SettingsStore::ResetInstance();
        auto& s = tdx::SettingsStore::Instance();
        s.Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::Dword("Port", port));
        s.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", dir_.string()));
        s.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {7}));
        // The installation's DRIVER folder, where the stored login's key file is made.
        std::error_code ec;
        std::filesystem::create_directories(dir_ / "DRIVER", ec);
    }
    ~Settings() {
        tdx::SettingsStore::ResetInstance();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// One data point of a node.
struct Point {
    S_DATAPOINT dp{};
    std::vector<BYTE> read, write;
    Point(S_DEVICE* node, BYTE mode, DWORD address, LONG type, LONG count = 1, DWORD size = 0) {
        dp.AddressMode = mode;
        dp.Address = address;
        dp.Node = node;
        dp.OnlineDataType = dp.TargetDataType = type;
        dp.Count = count;
        dp.Access = ACCESS_RD_WR_CONFIRMED;
        DWORD w = size ? size : DWORD(std::max<LONG>(1, count) * DataTypeSize(type));
        read.assign(w, 0);
        write.assign(w, 0);
        dp.DataBufferRead = read.data();
        dp.SizeDataBuffer = LONG(w);
    }
    void Write(const void* bytes) {
        memcpy(write.data(), bytes, write.size());
        dp.DataBufferWrite = write.data();
        dp.Send = 1;
        dp.Receive = 0;
    }
    void AskRead() {
        dp.Send = 0;
        dp.Receive = 1;
    }
    bool Done() const { return dp.Send == 0 && dp.Receive == 0; }
};

// A module of the test's own at an address: sees the driver's datagrams raw.
class RawModule {
public:
    RawModule(const char* address, uint16_t port) : address_(Ip(address)), port_(port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = address_;
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawModule() { close(fd_); }
    bool Bound() const { return bound_; }
    uint32_t Address() const { return address_; }
    // The next datagram, waiting at most `ms` for it.
    std::optional<std::vector<uint8_t>> Next(int ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return std::nullopt;
        std::vector<uint8_t> d(2048);
        ssize_t n = recv(fd_, d.data(), d.size(), 0);
        if (n < 0) return std::nullopt;
        d.resize(size_t(n));
        return d;
    }
    // A datagram to the driver (127.0.0.1 at the port).
    void SendToDriver(const std::vector<uint8_t>& d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = Ip("127.0.0.1");
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    uint32_t address_;
    uint16_t port_;
    bool bound_ = false;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Time that moves only when a thread of the driver waits on it, and only once
// the network has settled: devsim has served every datagram that reached it,
// the test's own far end (`SetFarEnd`) has had its turn, and the driver's
// receive thread has put every answer into its ring. So no wait of the driver
// ever depends on how fast this machine runs.
class NetClock : public tdx::Clock {
public:
    // One for the process: the receive thread may still read the time after a test.
    static NetClock& Instance() {
        static NetClock* clock = new NetClock;
        return *clock;
    }
    void Reset(devsim::UdpFrontEnd* udp) {
        {
            std::lock_guard<std::mutex> lock(settle_);
            udp_ = udp;
            farEnd_ = nullptr;
        }
        std::lock_guard<std::mutex> lock(hold_);
        holder_.reset();
        released_.notify_all();
        scale_ = 1;
    }
    // As a run with a time scale: `scale` of this clock's milliseconds pass in one real one.
    void SetScale(uint32_t scale) { scale_ = scale; }
    uint32_t ClockMs(uint32_t ms) override { return ms * scale_.load(); }
    // Holds every other thread in its next wait, before its time can move,
    // until the calling thread waits itself: a driver's thread goes no further
    // than its first wait before the test's own step.
    void HoldOthers() {
        std::lock_guard<std::mutex> lock(hold_);
        holder_ = std::this_thread::get_id();
    }
    // Waits (real time, at most `cap`) until `threads` threads are held.
    bool WaitHeld(int threads, std::chrono::milliseconds cap = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(hold_);
        return released_.wait_for(lock, cap, [&] { return held_ >= threads; });
    }
    // Played before the time moves, until it has nothing more to do (returns false).
    void SetFarEnd(std::function<bool()> farEnd) {
        std::lock_guard<std::mutex> lock(settle_);
        farEnd_ = std::move(farEnd);
    }
    uint32_t TickCount() override { return uint32_t(now_.load()); }
    uint32_t TimeOfDayMs() override { return uint32_t(now_.load() % (24 * 3600 * 1000)); }
    // Threads that wait at once move the time to the latest of their deadlines, not the sum.
    void Sleep(uint32_t ms) override {
        Hold();
        const uint64_t deadline = now_.load() + ms;
        Settle();
        uint64_t now = now_.load();
        while (now < deadline && !now_.compare_exchange_weak(now, deadline)) {}
    }
    void Settle() {
        std::lock_guard<std::mutex> lock(settle_);
        for (bool moved = true; moved;) {
            moved = false;
            if (udp_ && udp_->RunOnce(0)) moved = true;
            if (farEnd_ && farEnd_()) moved = true;
            // The receive thread takes what was sent (a bounded wait: it runs on its own).
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!eth::ReceiveIdle() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

private:
    void Hold() {
        std::unique_lock<std::mutex> lock(hold_);
        if (!holder_) return;
        if (*holder_ == std::this_thread::get_id()) {
            holder_.reset();
            released_.notify_all();
            return;
        }
        ++held_;
        released_.notify_all();
        released_.wait(lock, [&] { return !holder_; });
        --held_;
    }

    std::atomic<uint64_t> now_{1000};
    std::atomic<uint32_t> scale_{1};
    std::mutex settle_;
    devsim::UdpFrontEnd* udp_ = nullptr;
    std::function<bool()> farEnd_;
    std::mutex hold_;
    std::condition_variable released_;
    std::optional<std::thread::id> holder_;
    int held_ = 0;
};

struct NamedNode : S_DEVICE {
    explicit NamedNode(const char* name) : S_DEVICE{} { snprintf(Node, sizeof Node, "%s", name); }
};

class UdpRoad : public ::testing::Test {
protected:
    static constexpr const char* kSlot = "<100007F>";

    void SetUp() override {
        // devsim serves in the driver's waits, on the network clock.
        clock_.Reset(nullptr);
        tdx::SetClock(&clock_);
        eth::StartApp(); // the driver's identity: caption "ETHERNET", log folder CAN_QLX
        sim_ = std::make_unique<devsim::Simulator>();
        engine_ = std::make_unique<devsim::EtherEngine>(*sim_);
        AddModules(*engine_);
        udp_ = std::make_unique<devsim::UdpFrontEnd>(*engine_, port_, Ip("127.255.255.255"));
        std::string error;
        ASSERT_TRUE(udp_->Open(&error)) << error;
        clock_.Reset(udp_.get());
        ASSERT_TRUE(Init(kSlot, "127.0.0.1"));
    }
    // The modules on the network: N3 at 127.0.0.2, N4 at 127.0.0.3.
    virtual void AddModules(devsim::EtherEngine& engine) {
        engine.AddModule(Ip("127.0.0.2"), {3, {}});
        engine.AddModule(Ip("127.0.0.3"), {4, {"", "", "", "wrex_R9 T"}});
    }
    void TearDown() override {
        eth::ResetSlots();
        clock_.Reset(nullptr);
        udp_.reset();
        tdx::SetClock(nullptr);
    }

    // The frame's slot entry points for a slot name, on the plug-in's driver instance.
    S_SLOT* Record(const char* name) {
        std::lock_guard<std::mutex> lock(recordsLock_);
        auto& r = records_[name];
        if (!r) {
            r = std::make_unique<S_SLOT>();
            snprintf(r->Name, sizeof r->Name, "%s", name);
        }
        return r.get();
    }
    static BOOL Init(const char* slot, const char* parameter) {
        return drvx::InitSlot(drvx::PluginDriver(), slot, parameter);
    }
    static void Deinit(const char* slot) { drvx::DeinitSlot(drvx::PluginDriver(), slot); }
    LONG Transmit(const char* slot, S_DATAPOINT** list, LONG count) {
        return L7_Drv_SlotTransmitData(drvx::PluginDriver(), Record(slot), list, count);
    }
    LONG Receive(const char* slot, S_DATAPOINT** list, LONG count) {
        return L7_Drv_SlotReceiveData(drvx::PluginDriver(), Record(slot), list, count);
    }
    BOOL RestartTelegram(const char* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag) {
        return L7_Drv_GetRestartTelegram(drvx::PluginDriver(), Record(slot), node, mode, address, check, flag);
    }
    // One cycle: transmit and receive the list.
    bool Cycle(std::vector<S_DATAPOINT*> list) {
        if (!Transmit(kSlot, list.data(), LONG(list.size()))) return false;
        return Receive(kSlot, list.data(), LONG(list.size()));
    }
    // Cycles until every entry is answered (at most `cycles`).
    bool CycleUntilDone(std::vector<Point*> points, int cycles = 20) {
        std::vector<S_DATAPOINT*> list;
        for (Point* p : points) list.push_back(&p->dp);
        for (int i = 0; i < cycles; ++i) {
            Cycle(list);
            bool done = true;
            for (Point* p : points) done = done && p->Done();
            if (done) return true;
        }
        return false;
    }
    // The server's restart entry of a node, answered: the node is cached.
    bool Restart(S_DEVICE* node) {
        Point restart(node, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
        restart.AskRead();
        return CycleUntilDone({&restart});
    }

    // Node `node` at `address` taken into slot 0's module cache, as its answer would.
    void Cache(DWORD node, const char* address) {
        char answer[128];
        int n = snprintf(answer, sizeof answer, "B=N001--N%03u,M,%s,wrex-QZ1,FW2.00-10,FWB00080000,FV1,UWB00040000,",
                         unsigned(node), address);
        eth::Ethernet_StoreModulInfo(eth::Context(0), node, reinterpret_cast<const BYTE*>(answer), size_t(n),
                                     Ip(address));
    }
    // The driver's message boxes so far, each in brackets.
    std::string Boxes() {
        std::string all;
        for (const auto& b : boxes_.Boxes()) all += "[" + b.text + "]";
        return all;
    }
    // Whether a box holding `text` is shown (boxes appear on a thread of their own).
    bool Shown(const std::string& text) {
        return WaitFor(
            [&] {
                for (const auto& b : boxes_.Boxes())
                    if (b.text.find(text) != std::string::npos) return true;
                return false;
            },
            std::chrono::seconds(60));
    }
    std::vector<S_DATAPOINT*> List(std::vector<Point*> points) {
        std::vector<S_DATAPOINT*> list;
        for (Point* p : points) list.push_back(&p->dp);
        return list;
    }

    Settings settings_{TestPort()};
    uint16_t port_ = TestPort();
    NetClock& clock_ = NetClock::Instance();
    tdx::MessageBoxRecorder boxes_;
    std::unique_ptr<devsim::Simulator> sim_;
    std::unique_ptr<devsim::EtherEngine> engine_;
    std::unique_ptr<devsim::UdpFrontEnd> udp_;
    NamedNode n3_{"N3"}, n4_{"N4"};
    std::mutex recordsLock_;
    std::map<std::string, std::unique_ptr<S_SLOT>> records_;
};

} // namespace ethtest
