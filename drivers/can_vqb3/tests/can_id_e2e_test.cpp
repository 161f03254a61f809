// CAN-identifier points and old-RAM addresses with real processes: a client
// through libtellmar.so, tellmar with CAN_VQB3, devsim as the bus (a hub) with
// module M3, and the test as one more peer on the bus sending and taking frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <tellmar/can_frame.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using tellmar::can::CanFrame;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr uint32_t kLong = 32, kUshort = 16;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2;
constexpr auto kCap = 60s;

// A peer on the virtual bus: what it sends reaches every other peer (devsim's hub).
class Peer {
public:
    explicit Peer(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un self{}, to{};
        self.sun_family = to.sun_family = AF_UNIX;
        memcpy(to.sun_path, path.c_str(), path.size() + 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) == 0 &&
              connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return ok_; }
    void Send(uint32_t id, bool extended, std::vector<uint8_t> data) {
        CanFrame f{id, uint8_t(data.size()), extended, {}};
        std::copy(data.begin(), data.end(), f.data.begin());
        uint8_t buf[tellmar::can::kWireFrameSize];
        tellmar::can::EncodeWire(f, buf);
        EXPECT_EQ(send(fd_, buf, sizeof(buf), 0), ssize_t(sizeof(buf)));
    }
    // Every frame that reached the peer so far.
    std::vector<CanFrame> Take() {
        std::vector<CanFrame> out;
        uint8_t buf[64];
        for (ssize_t n; (n = recv(fd_, buf, sizeof(buf), 0)) > 0;) {
            CanFrame f;
            if (tellmar::can::DecodeWire(std::span<const uint8_t>(buf, size_t(n)), f)) out.push_back(f);
        }
        return out;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

struct Read {
    int32_t result;
    uint16_t error;
    uint32_t value;
};

Read ReadPoint(uint32_t h) {
    uint32_t value = 0, stamp = 0;
    int32_t count = 0;
    const int32_t r = Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count);
    return {r, Tellmar_GetLastError(), value};
}

class CanIdRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    void Start(std::vector<std::string> simulator) {
        ASSERT_TRUE(road_.StartSimulator(std::move(simulator))) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
            << Tellmar_GetLastError();
        // A parameter of M3 counting up: it shows the slot's cycles go on.
        keeper_ = Direct(0, 0x150006, kRead, kLong, 100);
        ASSERT_TRUE(WaitFor([&] { return ReadPoint(keeper_).result == 1; }, kCap)) << road_.Server().Err();
    }
    uint32_t Resolved(const char* address, uint16_t access, uint32_t type, uint32_t poll) {
        const DATABUFFER4 zero{};
        const uint32_t h = Tellmar_RegisterDataPoint(kDriver, kSlot, "CAN_KRAX", "M3", "", address, access, zero, zero,
                                                     zero, zero, type, 1);
        if (h && poll) Activate(h, poll);
        return h;
    }
    uint32_t Direct(uint8_t mode, uint32_t address, uint16_t access, uint32_t type, uint32_t poll) {
        const DATABUFFER4 zero{};
        const uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", mode, address, access,
                                                           255, 255, zero, zero, zero, zero, type, type, 1, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (h) Activate(h, poll);
        return h;
    }
    static void Activate(uint32_t h, uint32_t poll) {
        EXPECT_EQ(Tellmar_SetPollTime(h, poll), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
    }
    // Waits until the keeper's value moved on `n` times: that many cycles of the slot have passed.
    void Cycles(int n) {
        for (int i = 0; i < n; ++i) {
            const uint32_t v = ReadPoint(keeper_).value;
            ASSERT_TRUE(WaitFor([&] { return ReadPoint(keeper_).value != v; }, kCap));
        }
    }
    tellmar::testing::DeviceRoad road_{kBin};
    uint32_t keeper_ = 0;
};

// A CAN-identifier point reads only frames of its identifier in its width,
// and only once such a frame came: before it error 26, and a real-time point
// whose sender has gone warning 42.
TEST_F(CanIdRoad, APointReadsOnlyFramesOfItsIdentifierAndWidthThatCame) {
    ASSERT_NO_FATAL_FAILURE(Start({"--hub", "--nodes", "M3", "--count", "3:0x15:6"}));
    Peer peer(road_.BusPath().string());
    ASSERT_TRUE(peer.Ok());
    struct Point {
        const char* address;
        uint32_t id;
        bool extended;
        uint32_t stranger; // an identifier the point does not name
        bool strangerExtended;
        uint32_t h = 0;
    } points[] = {
        {"5|ID=18FEF100|29|Wort pos.|0|Read", 0x18FEF100, true, 0x08FEF100, true},
        {"5|ID=123|11|Wort pos.|0|Read", 0x123, false, 0x123, true},
        {"5|ID=FE|11|Wort pos.|0|Read", 0xFE, false, 0x100000FE, true},
    };
    for (Point& p : points) {
        p.h = Resolved(p.address, kRead, kUshort, 100);
        ASSERT_NE(p.h, 0u) << p.address << ": " << Tellmar_GetLastError();
    }
    // Strings that name no identifier in one width are refused.
    for (const char* address : {"5|ID=8FEF100|29|Wort pos.|1|Read", "5|ID=123|29|Wort pos.|1|Write"})
        EXPECT_EQ(Resolved(address, kReadWrite, kUshort, 100), 0u) << address;

    Cycles(3);
    for (const Point& p : points) {
        const Read r = ReadPoint(p.h);
        // No data (26), or no data past the real-time deadline (42).
        EXPECT_EQ(r.result, 0) << p.address << " read valid before any frame: " << r.value;
        EXPECT_TRUE(r.error == 26 || r.error == 42) << p.address << ": " << r.error;
    }
    for (const Point& p : points) peer.Send(p.stranger, p.strangerExtended, {0x11, 0x22, 0x33, 0x44});
    Cycles(3);
    for (const Point& p : points)
        EXPECT_EQ(ReadPoint(p.h).result, 0) << p.address << " took another identifier's frame";

    // Its own frames, one each 10 ms: read valid with their value.
    for (const Point& p : points) {
        SCOPED_TRACE(p.address);
        Read r{};
        EXPECT_TRUE(WaitFor(
            [&] {
                peer.Send(p.id, p.extended, {0x55, 0x66});
                r = ReadPoint(p.h);
                return r.result == 1 && r.error == 0;
            },
            kCap))
            << r.result << ", " << r.error;
        EXPECT_EQ(r.value, 0x6655u);
    }
    // The sender has gone: the real-time points' deadline passes.
    for (const Point& p : points) {
        SCOPED_TRACE(p.address);
        EXPECT_TRUE(WaitFor([&] { return ReadPoint(p.h).error == 42; }, kCap)) << ReadPoint(p.h).error;
    }
}

// A CAN-identifier write goes out on the identifier and in the width its string names.
TEST_F(CanIdRoad, AWriteGoesOutOnItsIdentifierInItsWidth) {
    ASSERT_NO_FATAL_FAILURE(Start({"--hub", "--nodes", "M3", "--count", "3:0x15:6"}));
    Peer peer(road_.BusPath().string());
    ASSERT_TRUE(peer.Ok());
    struct Case {
        const char* address;
        uint32_t id;
        bool extended;
    } cases[] = {
        {"5|ID=123|11|Wort pos.|1|Write", 0x123, false},
        {"5|ID=123|29|Wort pos.|0|Write", 0x123, true},
        {"5|ID=18FEF100|29|Wort pos.|0|Write", 0x18FEF100, true},
    };
    peer.Send(0x7FF, false, {}); // the hub knows the peer from its first frame
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const uint32_t h = Resolved(c.address, 2, kUshort, 0);
        ASSERT_NE(h, 0u) << Tellmar_GetLastError();
        peer.Take();
        const uint16_t value = 0xBEEF;
        ASSERT_EQ(Tellmar_WriteDataPoint(h, &value), 1) << Tellmar_GetLastError();
        std::vector<std::pair<uint32_t, bool>> seen;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const CanFrame& f : peer.Take())
                    if (f.len == 2 && f.data[0] == 0xEF && f.data[1] == 0xBE) seen.emplace_back(f.id, f.extended);
                return !seen.empty();
            },
            kCap));
        Cycles(2);
        for (const CanFrame& f : peer.Take())
            if (f.len == 2 && f.data[0] == 0xEF && f.data[1] == 0xBE) seen.emplace_back(f.id, f.extended);
        EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{c.id, c.extended}}));
        Tellmar_ClearDataPoint(h);
    }
}

// With old-RAM addressing (the direct link's variables) an address past 16
// bits is never written onto its low 16 bits: once its module is known as an
// older one, whose indexed format carries 16 address bits, such a point is
// refused at its registration (error 19), and the module keeps its word at 0x0000.
TEST_F(CanIdRoad, AnOldRamPointPast16BitsIsRefusedAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Start({"--nodes", "M3", "--count", "3:0x15:6", "--ident", "3:0x00,120,1,0"}));
    constexpr uint16_t kOldRam = 0x10;
    const uint32_t low = Direct(1, 0x0000, kReadWrite | kOldRam, kLong, 100);
    const uint32_t mark = 0x11223344;
    ASSERT_EQ(Tellmar_WriteDataPoint(low, &mark), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(low) == 2; }, kCap)) << road_.Server().Err();
    ASSERT_TRUE(WaitFor([&] { return ReadPoint(low).result == 1 && ReadPoint(low).value == mark; }, kCap));
    const DATABUFFER4 zero{};
    EXPECT_EQ(Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 1, 0x10000, kReadWrite | kOldRam,
                                              255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero),
              0u);
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
    Cycles(3);
    EXPECT_EQ(ReadPoint(low).value, mark);
}

// A memory point no telegram of the module carries, registered before the
// module is identified or after: it is refused at once (19) or declined once
// its read goes unanswered, and a readable point beside it (of its address,
// or of its node) reads the module's value, its device well. An older
// module's userware names no address past its indexed format's 16 bits,
// whatever userware base the module has.
TEST_F(CanIdRoad, AMemoryPointNoTelegramCarriesStarvesNoNeighbour) {
    constexpr uint16_t kOldRam = 0x10;
    constexpr uint32_t kChar = 1;
    constexpr uint8_t kCVariable = 1, kUserware = 4;
    struct Case {
        const char* what;
        const char* ident; // of M3, empty for the simulator's own
        uint8_t mode;
        uint32_t address;
        uint32_t count;
        uint16_t access;
        uint32_t neighbour; // a CHAR's address (a C variable)
        bool first;         // registered before the module is identified
    };
    const Case cases[] = {
        {"a LONG across the newer module's 29-bit word, registered first", "", kCVariable, 0x0FFFFFFE, 1, kRead,
         0x0FFFFFFE, true},
        {"a LONG across the newer module's 29-bit word, registered later", "", kCVariable, 0x0FFFFFFE, 1, kRead,
         0x0FFFFFFE, false},
        {"an old-RAM LONG ending past 16 bits, registered first", "3:0x00,120,1,0", kCVariable, 0xFFFD, 1,
         kRead | kOldRam, 0xFFFD, true},
        {"an old-RAM LONG ending past 16 bits, registered later", "3:0x00,120,1,0", kCVariable, 0xFFFD, 1,
         kRead | kOldRam, 0xFFFD, false},
        {"an older module's userware block past 16 bits, registered first", "3:0x00,120,1,0", kUserware, 0xFFFF0000,
         2000, kRead, 0x3000, true},
        {"an older module's userware block past 16 bits, registered later", "3:0x00,120,1,0", kUserware, 0xFFFF0000,
         2000, kRead, 0x3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--nodes", "M3", "--count", "3:0x15:6"};
        if (*c.ident) args.insert(args.end(), {"--ident", c.ident});
        ASSERT_TRUE(road_.StartSimulator(args)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1);
        const DATABUFFER4 zero{};
        auto wide = [&] {
            const uint32_t h =
                Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", c.mode, c.address, c.access, 255,
                                                255, zero, zero, zero, zero, kLong, kLong, c.count, zero);
            if (h) Activate(h, 200);
            else EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
            return h;
        };
        uint32_t uncarried = c.first ? wide() : 0;
        keeper_ = Direct(0, 0x150006, kRead, kLong, 100);
        const uint32_t neighbour =
            Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", kCVariable, c.neighbour, c.access,
                                            255, 255, zero, zero, zero, zero, kChar, kChar, 1, zero);
        ASSERT_NE(neighbour, 0u) << Tellmar_GetLastError();
        Activate(neighbour, 200);
        if (!c.first) {
            // The module is known by now.
            ASSERT_TRUE(WaitFor([&] { return ReadPoint(keeper_).result == 1; }, kCap));
            uncarried = wide();
            EXPECT_EQ(uncarried, 0u) << "taken on a module whose telegrams cannot carry it";
        }
        EXPECT_TRUE(WaitFor([&] { return ReadPoint(neighbour).result == 1 && ReadPoint(neighbour).error == 0; }, kCap))
            << "the neighbour reads " << ReadPoint(neighbour).result << ", error " << ReadPoint(neighbour).error;
        Cycles(3);
        EXPECT_EQ(ReadPoint(keeper_).result, 1) << "its device failed";
        if (uncarried) {
            std::vector<uint8_t> value(4 * c.count);
            uint32_t stamp = 0;
            int32_t count = 0;
            EXPECT_EQ(Tellmar_ReadDataPointTimestamp(uncarried, value.data(), &stamp, &count), 0);
            EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_READ_NO_DATA) << "it fails alone";
            EXPECT_EQ(Tellmar_ClearDataPoint(uncarried), 1);
        }
        Tellmar_DeInit();
        road_.Stop();
    }
}

} // namespace
