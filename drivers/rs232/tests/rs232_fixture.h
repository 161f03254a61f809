#pragma once
// The serial driver in this process: a fresh driver instance per test, its
// description installed, COM ports mapped to pseudo-terminals the test holds,
// a modem test double whose data channel is a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <platform/clock.h>
#include <platform/msgbox.h>

#include <driverx/com_port.h>
#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/drvlog.h>

#include "harness.h"
#include "modem.h"
#include "rs232.h"

namespace rs232_test {

using namespace std::chrono_literals;

// The far end of a serial line: the master of a pseudo-terminal.
class Peer {
public:
    Peer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Peer() {
        if (master_ >= 0) close(master_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    void Write(const std::string& s) const { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
    // What arrived (polled in real time, capped).
    std::string Read(size_t n, std::chrono::milliseconds cap = 60s) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + cap;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            char b[256];
            ssize_t r = read(master_, b, std::min(sizeof(b), n - out.size()));
            if (r > 0) out.append(b, size_t(r));
            else std::this_thread::sleep_for(1ms);
        }
        return out;
    }
    // The line settings the driver set (the master shows the slave's).
    termios Settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    // errno of a read while nobody holds the slave: EIO; EAGAIN while it is held.
    int ReadError() const {
        char b;
        errno = 0;
        ssize_t r = read(master_, &b, 1);
        return r < 0 ? errno : 0;
    }

private:
    int master_ = -1;
    std::string path_;
};

// What the modem double saw and how it answers (the factory is a plain function).
struct ModemDouble {
    bool connected = false;
    bool onlyProcess = true;
    intptr_t lineApp = 1;
    intptr_t line = 0;
    int channel = -1;
    int hangUps = 0;
    int shutdowns = 0;
    int created = 0;
    std::vector<LONG> processes;
    std::string phone = "unset";
};
inline ModemDouble g_modem;

class FakeModem : public rs232::ModemPath {
public:
    explicit FakeModem(LONG pid) { g_modem.processes.push_back(pid); }
    bool IsConnected() override { return g_modem.connected; }
    void AddProcess(LONG pid) override { g_modem.processes.push_back(pid); }
    bool IsOnlyProcess(LONG) override { return g_modem.onlyProcess; }
    void Shutdown() override { ++g_modem.shutdowns; }
    void RequestHangUp() override { ++g_modem.hangUps; }
    void SetPhoneNumber(const std::string& n) override { g_modem.phone = n; }
    intptr_t GetProperty(const char* name) override {
        std::string n = name;
        return n == "HLINEAPP" ? g_modem.lineApp : n == "HLINE" ? g_modem.line : n == "HCOMM" ? g_modem.channel : -1;
    }
};

inline std::unique_ptr<rs232::ModemPath> MakeFakeModem(const char*, LONG pid) {
    ++g_modem.created;
    return std::make_unique<FakeModem>(pid);
}

// One transmit and receive call of the slot.
inline void Cycle(drvx_test::Harness& h, std::vector<S_DATAPOINT*> list) {
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size())), 1);
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list.data(), LONG(list.size())), 1);
}

// Brings module `node` into the cache through its restart entry.
inline void Restart(drvx_test::Harness& h, const char* node) {
    S_DATAPOINT* r = h.Restart(node);
    r->Receive = 1;
    Cycle(h, {r});
    ASSERT_EQ(r->Receive, 0) << node;
}

// The manual clock of a run with a time scale: `scale` of its milliseconds pass in one real one.
class ScaledManualClock : public tdx::ManualClock {
public:
    uint32_t ClockMs(uint32_t ms) override { return ms * scale; }
    uint32_t scale = 1;
};

inline LONG g_client = -1;
inline LONG ClientPid() { return g_client; }

class Rs232Test : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true); // a port's settling wait passes at once, and shows on the clock
        tdx::SetClock(&clock_);
        drvx::SetDescription(&rs232::Description());
        rs232::SetClientPidSource(ClientPid);
        rs232::SetModemFactory(MakeFakeModem);
        g_modem = {};
        g_client = getpid();
        for (int n = 1; n <= 4; ++n) MapPort(n, peers_[n - 1].Path());
    }
    void TearDown() override {
        rs232::DeleteModem();
        for (BYTE i = 0; i < 4; ++i) Com_Close(i);
        rs232::ClearPortOwners();
        rs232::SetModemFactory(nullptr);
        rs232::SetClientPidSource(nullptr);
        drvx::SetDescription(nullptr);
        tdx::SetClock(nullptr);
        if (channel_ >= 0) close(channel_);
    }
    void MapPort(int n, const std::string& path) {
        settings_.Set("Software\\tandrix\\Tellmar\\ComPorts", tdx::RegValue::String("COM" + std::to_string(n), path));
    }
    void SetByte(const char* name, BYTE v) {
        settings_.Set("Software\\tandrix\\Tellmar", tdx::RegValue::Binary(name, {v}));
    }
    BOOL Init(const char* slot, const char* parameter) { return rs232::InitDriverSlot(driver_, slot, parameter); }
    S_DRIVERSLOT& Ctx(int n) { return driver_.Slot(n); }
    // The modem double's data channel: the slave of `modemPeer_`, raw.
    void GiveModemAChannel() {
        channel_ = open(modemPeer_.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        tcgetattr(channel_, &t);
        cfmakeraw(&t);
        tcsetattr(channel_, TCSANOW, &t);
        g_modem.channel = channel_;
    }
    // The texts of the message boxes shown so far (they appear on a thread of their own).
    std::vector<std::string> Boxes(size_t atLeast, std::chrono::milliseconds cap = 60s) {
        auto until = std::chrono::steady_clock::now() + cap;
        for (;;) {
            auto boxes = boxes_.Boxes();
            // The driver shows one box at a time: the next may come once this one is closed.
            bool done = boxes.size() >= atLeast && !drvx::MessageShowing();
            if (done || std::chrono::steady_clock::now() >= until) {
                std::vector<std::string> out;
                for (auto& b : boxes) out.push_back(b.text);
                return out;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    // Runs `call` on a thread of its own while the manual clock advances only
    // when that thread sleeps on it; before each step `serve` plays the far end.
    // A step goes to the next wake-up, or at most `stepMs` when given, so that a
    // far end with timers of its own sees the time in between.
    BOOL Drive(const std::function<BOOL()>& call, const std::function<void()>& serve, uint32_t stepMs = 0) {
        std::atomic<bool> done{false};
        BOOL result = 0;
        std::thread t([&] {
            result = call();
            done = true;
        });
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < until) {
            // The driver works until it sleeps on the clock again (a thread
            // still waking from its last sleep does not count).
            while (!done && !clock_.WaitBlocked(1, 1ms) && std::chrono::steady_clock::now() < until) {}
            serve();
            if (stepMs == 0) clock_.AdvanceToNextWake(1, 1ms);
            else if (!done) clock_.Advance(stepMs);
        }
        t.join();
        serve();
        return result;
    }

    drvx_test::TempSettings settings_;
    ScaledManualClock clock_;
    tdx::MessageBoxRecorder boxes_;
    Peer peers_[4];
    Peer modemPeer_;
    int channel_ = -1;
    drvx::Driver driver_;
    drvx::UseDriver useDriver_{driver_};
};

} // namespace rs232_test
