// The COM port layer on pseudo-terminals, the serial identifier rules and
// the hardware-table line reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/clock.h>
#include <platform/named_objects.h>

#include "driverx/com_port.h"
#include "driverx/driver.h"
#include "driverx/route.h"
#include "driverx/serial_line.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

// The far end of a serial line: a pseudo-terminal the test holds.
class Peer {
public:
    Peer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Peer() {
        if (master_ >= 0) close(master_);
    }
    const std::string& Path() const { return path_; }
    // The far end goes (a device unplugged).
    void Hangup() {
        close(master_);
        master_ = -1;
    }
    void Write(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
    // What the port wrote (a pseudo-terminal hands bytes on asynchronously: polled, capped).
    std::string Read(size_t n) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + 5s;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            char b[256];
            ssize_t r = read(master_, b, std::min(sizeof(b), n - out.size()));
            if (r > 0) out.append(b, size_t(r));
            else std::this_thread::sleep_for(1ms);
        }
        return out;
    }
    termios Settings() const {
        termios t{};
        int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        tcgetattr(fd, &t);
        close(fd);
        return t;
    }

private:
    int master_ = -1;
    std::string path_;
};

// The COM layer opens the family's serial mutex once per process: its tests
// share one runtime folder, so that a second handle there meets the same mutex.
class SharedRuntime {
public:
    static const std::string& Dir() {
        static SharedRuntime shared;
        return shared.dir_;
    }

private:
    SharedRuntime() {
        char dir[] = "/tmp/driverx-com-XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
    }
    ~SharedRuntime() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

class ComLayer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TANDRIX_RUNTIME_DIR", SharedRuntime::Dir().c_str(), 1);
        clock_.SetAutoAdvance(true); // the port's settling wait passes at once
        tdx::SetClock(&clock_);
        MapPort(1, peer_.Path());
    }
    void TearDown() override {
        for (BYTE i = 0; i < 4; ++i) Com_Close(i);
        tdx::SetClock(nullptr);
    }
    void MapPort(int n, const std::string& path) {
        settings_.Set("Software\\tandrix\\Tellmar\\ComPorts", tdx::RegValue::String("COM" + std::to_string(n), path));
    }
    static WORD WaitInQueue(BYTE index, WORD want) {
        auto until = std::chrono::steady_clock::now() + 5s;
        WORD n = 0;
        while ((n = Com_GetInQueue(index)) < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return n;
    }

    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
    Peer peer_;
};

TEST_F(ComLayer, OpensWithItsSettingsAndCarriesBytesBothWays) {
    EXPECT_EQ(drvx::ComDevicePath(1), peer_.Path());
    EXPECT_EQ(drvx::ComDevicePath(3), "/dev/ttyS2");

    struct Case {
        DWORD baud;
        BYTE bits, parity, stop;
        speed_t speed;
        tcflag_t parityFlags, stopFlag;
    } cases[] = {
        {9600, 8, 0, 0, B9600, 0, 0},
        {19200, 7, 2, 2, B19200, PARENB, CSTOPB},
        {115200, 5, 1, 1, B115200, PARENB | PARODD, CSTOPB}, // one and a half stop bits: two
        {57600, 6, 3, 0, B57600, PARENB | PARODD | CMSPAR, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Com_Open(0, c.baud, c.bits, c.parity, c.stop)) << c.baud;
        termios t = peer_.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        // A pseudo-terminal keeps 8 data bits and drops the parity enable; the rest shows.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags & (PARODD | CMSPAR)) << c.baud;
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopFlag) << c.baud;
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    }
    // A rate termios has no constant for goes through the custom-rate interface.
    EXPECT_TRUE(Com_Open(0, 12345, 8, 0, 0));

    peer_.Write(std::string("\x02\x03\x15zz", 5));
    ASSERT_EQ(WaitInQueue(0, 5), 5);
    BYTE got[5];
    ASSERT_TRUE(Com_Read(0, 5, got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), std::string("\x02\x03\x15zz", 5));
    EXPECT_EQ(Com_GetInQueue(0), 0);
    // Nothing more arrives: a read of more than is waiting fails within its bound.
    EXPECT_FALSE(Com_Read(0, 1, got));

    const BYTE out[] = {'<', 0, 0x3F, 1, 0x85, 0, 0, 0, 0, 0x11};
    ASSERT_TRUE(Com_Write(0, sizeof(out), out));
    EXPECT_EQ(peer_.Read(sizeof(out)), std::string(reinterpret_cast<const char*>(out), sizeof(out)));
}

// The settings built for the device, before a pseudo-terminal drops what it
// cannot show: every parity (0 none, 1 odd, 2 even, 3 mark; 4 space), every
// data-bits value and stop-bits code, the rates of the parameter sheet. The
// base is a port left with another frame and flow control on.
TEST(ComSettings, EveryFrameAndRateIsBuiltAsAsked) {
    termios base{};
    base.c_iflag = IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL;
    base.c_oflag = OPOST | ONLCR;
    base.c_lflag = ICANON | ECHO | ISIG;
    base.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    base.c_cc[VMIN] = 1;
    base.c_cc[VTIME] = 5;
    cfsetispeed(&base, B1800);
    cfsetospeed(&base, B1800);

    const struct {
        BYTE parity;
        tcflag_t flags;
    } parities[] = {
        {0, 0},
        {1, PARENB | PARODD},
        {2, PARENB},
        {3, PARENB | PARODD | CMSPAR}, // mark: the parity bit always 1
        {4, PARENB | CMSPAR},          // space: always 0
        {9, 0},                        // no parity of the port's: none
    };
    const struct {
        BYTE bits;
        tcflag_t size;
    } sizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};
    // One and a half stop bits have no setting of their own: the UART gives
    // them for two stop bits at 5 data bits.
    const struct {
        BYTE code;
        bool two;
    } stops[] = {{0, false}, {1, true}, {2, true}};
    for (const auto& p : parities)
        for (const auto& d : sizes)
            for (const auto& st : stops) {
                SCOPED_TRACE(::testing::Message() << "parity " << int(p.parity) << ", " << int(d.bits)
                                                  << " data bits, stop code " << int(st.code));
                const termios t = drvx::BuildComSettings(base, 9600, d.bits, p.parity, st.code).tio;
                EXPECT_EQ(t.c_cflag & CSIZE, d.size);
                EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), p.flags);
                EXPECT_EQ((t.c_cflag & CSTOPB) != 0, st.two);
                EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS), tcflag_t(CREAD | CLOCAL));
                // Raw bytes: no flow control, no parity check or stripping, nothing translated.
                EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL), 0u);
                EXPECT_EQ(t.c_oflag & OPOST, 0u);
                EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
                EXPECT_EQ(t.c_cc[VMIN], 0);
                EXPECT_EQ(t.c_cc[VTIME], 0);
            }

    const struct {
        DWORD baud;
        speed_t speed; // B0: a custom rate
    } rates[] = {{110, B110},   {300, B300},     {600, B600},       {1200, B1200},   {2400, B2400},
                 {4800, B4800}, {9600, B9600},   {14400, B0},       {19200, B19200}, {38400, B38400},
                 {56000, B0},   {57600, B57600}, {115200, B115200}, {128000, B0},    {256000, B0}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.baud);
        const drvx::ComLineSettings s = drvx::BuildComSettings(base, r.baud, 8, 2, 0);
        EXPECT_EQ(s.customRate, r.speed == B0);
        if (r.speed != B0) {
            EXPECT_EQ(cfgetospeed(&s.tio), r.speed);
            EXPECT_EQ(cfgetispeed(&s.tio), r.speed);
        }
        EXPECT_EQ(s.tio.c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS8 | PARENB)) << "the frame stays with any rate";
    }
}

// The open path asks the device for what the builder gives, whatever the
// pseudo-terminal then keeps of it.
TEST_F(ComLayer, TheOpenAsksForTheBuiltSettings) {
    termios t{};
    EXPECT_FALSE(Com_RequestedSettings(0, &t)) << "not open";
    ASSERT_TRUE(Com_Open(0, 19200, 7, 2, 2));
    ASSERT_TRUE(Com_RequestedSettings(0, &t));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), tcflag_t(CS7 | PARENB | CSTOPB));
    EXPECT_EQ(cfgetospeed(&t), B19200);
    ASSERT_TRUE(Com_Open(0, 4800, 5, 1, 0));
    ASSERT_TRUE(Com_RequestedSettings(0, &t));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), tcflag_t(CS5 | PARENB | PARODD));
    Com_Close(0);
    EXPECT_FALSE(Com_RequestedSettings(0, &t));
}

// What waits comes in one call, up to the room given; nothing waiting reads as
// 0, a port that failed or hung up as -1.
TEST_F(ComLayer, ReadsWhatWaitsInOneCall) {
    ASSERT_TRUE(Com_Open(0, 115200, 8, 0, 0));
    BYTE got[8] = {};
    EXPECT_EQ(Com_ReadAvailable(0, sizeof got, got), 0);
    peer_.Write("abcdef");
    ASSERT_EQ(WaitInQueue(0, 6), 6);
    EXPECT_EQ(Com_ReadAvailable(0, 4, got), 4);
    EXPECT_EQ(Com_ReadAvailable(0, sizeof got, got + 4), 2);
    EXPECT_EQ(Com_ReadAvailable(0, sizeof got, got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 6), "abcdef");
    EXPECT_EQ(Com_ReadAvailable(4, sizeof got, got), -1);
    peer_.Hangup();
    EXPECT_EQ(Com_ReadAvailable(0, sizeof got, got), -1);
}

// The family's serial mutex is taken per call on a port, the count of
// waiting bytes included: while another holder (here a second handle, as
// another process has) keeps it, the call waits, and then answers.
TEST_F(ComLayer, TheInQueueWaitsForTheFamilysMutex) {
    ASSERT_TRUE(Com_Open(0, 115200, 8, 0, 0));
    peer_.Write("abc");
    ASSERT_EQ(WaitInQueue(0, 3), 3);
    clock_.SetAutoAdvance(false);
    tdx::NamedMutex other;
    ASSERT_TRUE(other.Create("KOV_AUTOSCAN_RUNNING_COM0"));
    ASSERT_TRUE(other.TryLock());
    std::atomic<int> count{-1};
    std::thread asking([&] { count = Com_GetInQueue(0); });
    EXPECT_TRUE(clock_.WaitBlocked(1, 5s)) << "waits for the mutex";
    EXPECT_EQ(count.load(), -1);
    other.Unlock();
    while (count < 0) clock_.AdvanceToNextWake(1, 10ms);
    asking.join();
    EXPECT_EQ(count.load(), 3);
}

TEST_F(ComLayer, RefusesWhatItCannotUse) {
    // Index 4 (COM5) is none of the four ports.
    EXPECT_FALSE(Com_Open(4, 9600, 8, 0, 0));
    EXPECT_EQ(Com_GetInQueue(4), 0xFFFF);

    std::string file = settings_.Dir() + "/plain-file";
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    } cases[] = {
        {"missing device", settings_.Dir() + "/no-such-tty", "cannot open"},
        {"not a terminal", file, "not a terminal"},
    };
    for (const Case& c : cases) {
        drvx::ComPort port;
        std::string error;
        uint32_t before = tdx::TickCount();
        EXPECT_FALSE(port.Open(c.path, 9600, 8, 0, 0, &error)) << c.name;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(tdx::TickCount(), before) << c.name << ": fails at once, without the settling wait";
        MapPort(2, c.path);
        EXPECT_FALSE(Com_Open(1, 9600, 8, 0, 0)) << c.name;
    }

    // A second opener of a port in use fails, in this process and through another index.
    ASSERT_TRUE(Com_Open(0, 9600, 8, 0, 0));
    drvx::ComPort second;
    std::string error;
    EXPECT_FALSE(second.Open(peer_.Path(), 9600, 8, 0, 0, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    MapPort(2, peer_.Path());
    EXPECT_FALSE(Com_Open(1, 9600, 8, 0, 0));
    // Closed, the port can be had again.
    Com_Close(0);
    EXPECT_TRUE(Com_Open(1, 9600, 8, 0, 0));
}

TEST_F(ComLayer, AWriteToAPeerThatStopsReadingFailsWithinItsBoundAndFreesTheLine) {
    ASSERT_TRUE(Com_Open(0, 115200, 8, 0, 0));
    // From here the clock moves only while both threads sleep in it, so each sees every step.
    clock_.SetAutoAdvance(false);
    // More than the pseudo-terminal holds while the peer reads nothing.
    std::vector<BYTE> big(30000, 'x');
    std::atomic<bool> writing{true}, asking{true};
    bool written = true;
    uint32_t start = tdx::TickCount();
    std::thread writer([&] {
        written = Com_Write(0, DWORD(big.size()), big.data());
        writing = false;
    });
    while (clock_.Sleepers() < 1) std::this_thread::yield(); // the writer holds the line and waits
    // Another thread's read waits for the line and then proceeds.
    LONG waiting = -2;
    std::thread other([&] {
        BYTE b[4];
        waiting = Com_ReadAvailable(0, sizeof b, b);
        asking = false;
    });
    while (writing) clock_.AdvanceToNextWake(2, 50ms);
    uint32_t failedAt = tdx::TickCount();
    while (asking) clock_.AdvanceToNextWake(1, 50ms);
    writer.join();
    other.join();
    EXPECT_FALSE(written);
    EXPECT_GE(failedAt - start, drvx::ComWriteBound(big.size(), 115200));
    EXPECT_LE(failedAt - start, drvx::ComWriteBound(big.size(), 115200) + 5);
    EXPECT_EQ(waiting, 0);
}

// The rest of an answer under way is slept at the port's rate, to the
// microsecond, up to its last character and never past the deadline; a
// rest too short for a sleep waits on the port.
TEST_F(ComLayer, TheRestOfAnAnswerIsSleptAsItsLineTime) {
    struct Case {
        DWORD baud, count, deadlineMs;
        uint32_t ticksOfEight; // the clock after eight waits (auto-advancing)
    } cases[] = {
        {9600, 14, 500, 108}, // 13 characters: 13,541 µs each time
        {9600, 14, 5, 40},    // cut at the deadline
        {115200, 13, 500, 8}, // 12 characters: 1,041 µs
        {115200, 3, 500, 0},  // 173 µs: on the port, where a byte is waiting
        {115200, 1, 500, 0},  // the last character: on the port
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Com_Open(0, c.baud, 8, 0, 0)) << c.baud;
        if (c.ticksOfEight == 0) {
            peer_.Write("x");
            ASSERT_GE(WaitInQueue(0, 1), 1);
        }
        uint32_t start = tdx::TickCount();
        for (int i = 0; i < 8; ++i) Com_WaitCharacters(0, c.count, c.deadlineMs);
        EXPECT_EQ(tdx::TickCount() - start, c.ticksOfEight) << c.baud << " " << c.count << " " << c.deadlineMs;
    }
    // No port: the rate is unknown, nothing is slept.
    Com_Close(0);
    uint32_t start = tdx::TickCount();
    Com_WaitCharacters(0, 14, 3);
    EXPECT_EQ(tdx::TickCount() - start, 3u) << "the deadline on the clock, as Com_WaitInput";
}

// Behind a routing gateway an answer names its module: the late answer of
// module 5 that comes before module 6's own is not taken for module 6.
TEST_F(ComLayer, ARoutedRequestTakesTheAnswerOfItsModuleNotALateOneOfAnother) {
    drvx::Driver driver;
    drvx::UseDriver use{driver};
    S_DRIVERSLOT& c = driver.Slot(0);
    c.ComPort = 0;
    c.Baud = 38400;
    c.ComSettings[0] = 8;
    c.Protocol = 21;
    c.Modul = 6;
    c.RoutingWord = 63;
    c.AnswerTimeout = 200;
    auto line = drvx::MakeSerialLine(c);
    ASSERT_TRUE(line->Open(c));
    clock_.SetAutoAdvance(false); // the answer limit passes only as the test moves the clock

    BYTE t[8] = {0xFF, 0x80, 0, 0, 0, 0, 0, 0};
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread request([&] {
        answered = line->Request(0, 0, 8, t);
        done = true;
    });
    EXPECT_EQ(peer_.Read(14).size(), 14u) << "the routed request";
    auto answerOf = [](BYTE modul) {
        const BYTE a[8] = {0xFF, 0x00, modul, 0, 0, 0, 0, 0};
        BYTE f[32];
        size_t n = drvx::route::BuildFrame(21, false, modul, a, f, 63);
        return std::string(reinterpret_cast<char*>(f), n);
    };
    peer_.Write(answerOf(5));
    peer_.Write(answerOf(6));
    for (auto until = std::chrono::steady_clock::now() + 10s; !done && std::chrono::steady_clock::now() < until;)
        if (clock_.WaitBlocked(1, 1ms)) clock_.Advance(1);
    while (!done) { // a request that hangs fails, and ends
        clock_.Advance(1000);
        std::this_thread::sleep_for(1ms);
    }
    request.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(t[2], 6) << "module 6's own answer";
    line->Close();
}

// No turn of the family's serial mutex spans an exchange: another holder can
// take it between the request and the answer; the answer is then read once
// the holder has let go of it, and the exchange ends as usual.
TEST_F(ComLayer, AnExchangeLeavesTheMutexFreeBetweenItsRequestAndItsAnswer) {
    drvx::Driver driver;
    drvx::UseDriver use{driver};
    S_DRIVERSLOT& c = driver.Slot(0);
    c.ComPort = 0;
    c.Baud = 38400;
    c.ComSettings[0] = 8;
    c.Protocol = 20;
    c.Modul = 6;
    c.AnswerTimeout = 200;
    auto line = drvx::MakeSerialLine(c);
    ASSERT_TRUE(line->Open(c));
    clock_.SetAutoAdvance(false);

    BYTE t[8] = {0x03, 0x85, 0, 0, 0, 0, 0, 0};
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread request([&] {
        answered = line->Request(0, 0, 8, t);
        done = true;
    });
    EXPECT_EQ(peer_.Read(10).size(), 10u) << "the request";
    ASSERT_TRUE(clock_.WaitBlocked(1, 5s)) << "waits for the answer";
    tdx::NamedMutex other;
    ASSERT_TRUE(other.Create("KOV_AUTOSCAN_RUNNING_COM0"));
    const bool taken = other.TryLock();
    EXPECT_TRUE(taken) << "free while the answer is awaited";
    const BYTE a[8] = {0x03, 0x05, 0x78, 0x56, 0x34, 0x12, 0, 0};
    BYTE f[32];
    size_t n = drvx::route::BuildFrame(20, false, 6, a, f, 63);
    peer_.Write(std::string(reinterpret_cast<char*>(f), n));
    if (taken) {
        // The answer waits on the port until the holder is done.
        for (int i = 0; i < 20; ++i) clock_.AdvanceToNextWake(1, 1s);
        EXPECT_FALSE(done);
        other.Unlock();
    }
    for (auto until = std::chrono::steady_clock::now() + 10s; !done && std::chrono::steady_clock::now() < until;)
        if (clock_.WaitBlocked(1, 1ms)) clock_.Advance(1);
    while (!done) {
        clock_.Advance(1000);
        std::this_thread::sleep_for(1ms);
    }
    request.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(t[2], 0x78);
    line->Close();
}

TEST(SerialIdentifiers, ProtocolFollowsTheModule) {
    struct Case {
        BYTE type;
        DWORD firmware;
        BYTE routing;
        BOOL modulInfo;
        BYTE mode;
        BYTE protocol;
        BYTE length;
        DWORD receiveId;
    } cases[] = {
        // Module information, or no firmware known yet: ASCII frames of protocol 1.0.
        {5, 126, 0, 1, ADRESSMODE_DIRECT, 10, 6, 0x280 + 63},
        {5, 0, 0, 0, ADRESSMODE_DIRECT, 10, 6, 0x280 + 63},
        {5, 126, 0, 0, ADRESSMODE_DIRECT, 20, 8, 0x280 + 63},
        {5, 126, 1, 0, ADRESSMODE_DIRECT, 21, 8, 0x280 + 63},
        {5, 110, 0, 0, ADRESSMODE_DIRECT, 10, 6, 0x280 + 63},
        {5, 110, 1, 0, ADRESSMODE_DIRECT, 11, 6, 0x280 + 63},
        {8, 110, 0, 0, ADRESSMODE_DIRECT, 20, 8, 0x280 + 63},
        {3, 110, 0, 0, ADRESSMODE_DIRECT, 10, 6, 0x280 + 63},
        {3, 130, 1, 0, ADRESSMODE_DIRECT, 11, 6, 0x280 + 63},
        // Memory: newer modules keep their protocol on the 2.0 rows (no switch to 2.0 as over CAN).
        {5, 126, 0, 0, ADRESSMODE_C_VARIABLE, 20, 8, 0x280 + 63},
        {5, 110, 0, 0, ADRESSMODE_C_VARIABLE, 10, 6, 0x280 + 63},
        {3, 110, 0, 0, ADRESSMODE_C_VARIABLE, 10, 6, 0x280 + 63},
    };
    for (const Case& c : cases) {
        S_DRIVERSLOT s{};
        s.Transport = TRANSPORT_SERIAL;
        s.ConfiguredProtocol = 20;
        s.IntermId = 0x280;
        s.PcModul = 63;
        s.Modul = 3;
        s.ProcessorType = c.type;
        s.FirmwareVersion = c.routing ? 0 : c.firmware;
        s.RoutedFirmwareVersion = c.routing ? c.firmware : 0;
        s.Routing = c.routing;
        drvx::SerialSelectIdentifiers(s, c.mode, 0, c.modulInfo);
        EXPECT_EQ(s.Protocol, c.protocol) << int(c.type) << " " << c.firmware << " " << int(c.mode);
        EXPECT_EQ(s.ReceiveLength, c.length) << int(c.type) << " " << c.firmware;
        EXPECT_EQ(s.ReceiveId, c.receiveId) << int(c.type) << " " << c.firmware;
        EXPECT_EQ(drvx::SerialModulFromIdentifier(s, s.ReceiveId), 3);
    }
}

TEST(HardwareTable, ReadsOneFieldOfALineInASection) {
    drvx_test::TempSettings settings;
    std::string file = settings.Dir() + "/hw.txt";
    std::ofstream(file) << "[other]\r\n13|no|\r\n[processor]\r\n12|short\r\n13|ABC|DEF|\r\n"
                           "7| spaced value |\r\n[NEXT]\r\n14|late|\r\n";
    struct Case {
        const char* section;
        LONG key;
        int field;
        bool found;
        const char* value;
    } cases[] = {
        {"[PROCESSOR]", 13, 1, true, "ABC"},
        {"[PROCESSOR]", 13, 2, true, "DEF"},
        {"[PROCESSOR]", 14, 1, false, ""},             // the next section ends the search
        {"[PROCESSOR]", 12, 2, false, ""},             // a line with fewer bars is passed over
        {"[PROCESSOR]", 7, 1, true, " spaced value "}, // not trimmed
        {"[Processor]", 12, 1, true, "short"},         // the last field ends with the line
    };
    for (const Case& c : cases) {
        char buffer[32] = "old";
        EXPECT_EQ(Drv_ReadSectionLine(file.c_str(), c.section, c.key, c.field, buffer, sizeof(buffer)), c.found)
            << c.key << "/" << c.field;
        EXPECT_STREQ(buffer, c.value) << c.key << "/" << c.field;
    }
}

} // namespace
