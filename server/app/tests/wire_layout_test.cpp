// The client block as docs/wire-protocol.md lays it out, spoken to the real
// tellmar program the way a client written in another language would: the
// packets, the login with its memfd and every field offset are written here
// from the document, not taken from the shared block header. Each field gets
// a value that differs from its neighbours', so that a field the server reads
// or writes elsewhere shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;

// --- From the document ("Packets", "Messages", "Block layout", "Operations").
constexpr uint32_t kMagic = 0x314D4C54;
constexpr uint32_t kLogin = 5041, kLogout = 5042, kFirstOp = 5025, kLastSetDriverWParam = 5055;
constexpr size_t kBlockBytes = 20508;
constexpr size_t kReturnLength = 20484, kTimestamp = 20488, kReadCount = 20492, kError = 20496, kMessage = 20500;

namespace op {
enum : uint32_t {
    Register = 0,
    Activate = 1,
    Read = 2,
    Write = 3,
    Clear = 4,
    GetPollTime = 5,
    SetPollTime = 6,
    WriteState = 7,
    StartScan = 8,
    StopScan = 9,
    ScanProgress = 10,
    DeviceState = 11,
    SlotInformation = 12,
    ClearSlotInformation = 13,
    SetDriverParameter = 14,
    CheckDriverParameter = 15,
    Size = 18,
    SetAddress = 19,
    GetAddress = 20,
    SlotMode = 21,
    PresetReadData = 22,
    ReadTimestamp = 23,
    SlotStatistics = 24,
    RegisterDirect = 27,
    DeviceParameter = 32,
};
} // namespace op

// Operation 0.
namespace reg {
constexpr size_t Driver = 0, Slot = 256, DeviceLib = 512, Node = 768, DevicePara = 1024, Address = 1280, Access = 1536,
                 SigMin = 1540, SigMax = 1544, VarMin = 1548, VarMax = 1552, DataType = 1556, Count = 1560;
}
// Operation 27 (texts as operation 0).
namespace direct {
constexpr size_t Mode = 1280, Address = 1284, Access = 1288, ReadConverter = 1290, WriteConverter = 1291, SigMin = 1292,
                 SigMax = 1296, VarMin = 1300, VarMax = 1304, TargetType = 1308, OnlineType = 1312, Count = 1316,
                 Initial = 1320;
}
// Operations on a point: the handle at 0, their own fields from 4.
constexpr size_t kHandle = 0, kFlag = 4, kPollTime = 4, kValue = 4, kParaText = 4;
constexpr size_t kAddrMode = 4, kAddrAddress = 8, kAddrCount = 12;
// Operations on a slot: driver at 0, slot at 256, their own fields from 512.
constexpr size_t kDriver = 0, kSlot = 256, kParameter = 512, kNode = 512, kScanFile = 512, kScanParameter = 767;
constexpr size_t kProgressLength = 256, kProgressText = 0;
constexpr size_t kCheckDeviceLib = 256;
constexpr size_t kCountRequest = 512, kCountGet = 516, kCountRealTimeError = 520, kDevicesNotOk = 524;
constexpr size_t kRealTimeActivated = 512, kNonRealTimeActivated = 536, kDevices = 556, kDevicesOk = 560;

// Data types and access of the device interface.
constexpr uint32_t kShort = 8, kLong = 32, kULong = 64;
constexpr uint16_t kRead = 1, kWrite = 2;

// Error codes.
constexpr uint16_t kErrReadNoData = 26, kErrWriteAccess = 28, kErrAddressActive = 43;

// --- A client of the document.
void PutLe(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t GetLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class DocClient {
public:
    explicit DocClient(const fs::path& socketPath) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DocClient() {
        if (block_) munmap(block_, kBlockBytes);
        if (fd_ >= 0) close(fd_);
    }
    DocClient(const DocClient&) = delete;
    DocClient& operator=(const DocClient&) = delete;

    bool Connected() const { return fd_ >= 0; }

    // One request packet, one reply packet; the result, nullopt when the reply is not one.
    std::optional<int32_t> Send(uint32_t msg, uint32_t wParam, uint32_t lParam, int* passedFd = nullptr) {
        std::vector<uint8_t> packet;
        for (uint32_t v : {kMagic, msg, wParam, lParam, 0u}) PutLe(packet, v);
        if (send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size())) return std::nullopt;
        std::array<uint8_t, 12 + 1024> reply{};
        iovec iov{reply.data(), reply.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return std::nullopt;
        const ssize_t n = recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                if (passedFd) *passedFd = fd;
                else close(fd);
            }
        if (n < 12 || GetLe(reply.data()) != kMagic || size_t(n) != 12 + GetLe(reply.data() + 8)) return std::nullopt;
        return int32_t(GetLe(reply.data() + 4));
    }
    // Login: the index, and the block mapped after its size and seals were checked.
    uint32_t Login() {
        int fd = -1;
        const auto index = Send(kLogin, uint32_t(getpid()), 0, &fd);
        struct stat st {};
        const bool sealed = fd >= 0 && fstat(fd, &st) == 0 && st.st_size == off_t(kBlockBytes) &&
                            (fcntl(fd, F_GET_SEALS) & (F_SEAL_GROW | F_SEAL_SHRINK)) == (F_SEAL_GROW | F_SEAL_SHRINK);
        if (sealed) {
            void* p = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) block_ = static_cast<uint8_t*>(p);
        }
        if (fd >= 0) close(fd);
        index_ = index && *index > 0 && block_ ? uint32_t(*index) : 0;
        return index_;
    }
    // Operation `o` on our block; the result (-1 without a reply).
    int32_t Op(uint32_t o, uint32_t wParam = 0) { return Send(kFirstOp + o, wParam, index_).value_or(-1); }
    int32_t Logout() { return Send(kLogout, uint32_t(getpid()), index_).value_or(-1); }

    // The block, little-endian at the document's offsets.
    void U8(size_t off, uint8_t v) { block_[off] = v; }
    void U16(size_t off, uint16_t v) {
        for (int i = 0; i < 2; ++i) block_[off + i] = uint8_t(v >> (8 * i));
    }
    void U32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) block_[off + i] = uint8_t(v >> (8 * i));
    }
    void I32(size_t off, int32_t v) { U32(off, uint32_t(v)); }
    void Text(size_t off, const std::string& t) { std::memcpy(block_ + off, t.c_str(), t.size() + 1); }
    void Bytes(size_t off, const std::vector<uint8_t>& b) { std::memcpy(block_ + off, b.data(), b.size()); }
    uint8_t U8(size_t off) const { return block_[off]; }
    uint16_t U16(size_t off) const { return uint16_t(block_[off] | block_[off + 1] << 8); }
    uint32_t U32(size_t off) const { return GetLe(block_ + off); }
    int32_t I32(size_t off) const { return int32_t(U32(off)); }
    std::string Text(size_t off) const { return std::string(reinterpret_cast<const char*>(block_ + off)); }
    std::vector<uint8_t> Bytes(size_t off, size_t n) const { return {block_ + off, block_ + off + n}; }
    void Fill(uint8_t v) { std::memset(block_, v, kReturnLength); }

    uint16_t Error() const { return U16(kError); }
    int32_t Message() const { return I32(kMessage); }

private:
    int fd_ = -1;
    uint8_t* block_ = nullptr;
    uint32_t index_ = 0;
};

std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class DocumentedLayout : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TESTDRV_ARGS", Args().c_str(), 1);
        setenv("TESTDRV_SILENT_FILE", SilentNodes().c_str(), 1);
        setenv("TESTDRV_NOREADS_FILE", NoReadNodes().c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{TANDRIX_TEST_STAGE_DIR "/Bin/tellmar"},
                                                 fs::path(), rt_.Dir() / "tellmar.err");
        ASSERT_TRUE(WaitFor([&] { return DocClient(rt_.Socket()).Connected() || server_->Exited(); }));
        ASSERT_FALSE(server_->Exited()) << server_->Err();
        c_ = std::make_unique<DocClient>(rt_.Socket());
        ASSERT_NE(c_->Login(), 0u);
    }
    void TearDown() override {
        if (c_) c_->Logout();
        c_.reset();
        server_.reset();
        unsetenv("TESTDRV_ARGS");
        unsetenv("TESTDRV_SILENT_FILE");
        unsetenv("TESTDRV_NOREADS_FILE");
        tellmar::testing::DropTestSettings();
    }
    fs::path Args() const { return rt_.Dir() / "args.log"; }
    // Nodes listed here do not answer the server's driver.
    fs::path SilentNodes() const { return rt_.Dir() / "silent.nodes"; }
    // Nodes listed here answer no read (devices that are only written).
    fs::path NoReadNodes() const { return rt_.Dir() / "noread.nodes"; }
    bool ArgsHave(const std::string& line) const {
        return WaitFor([&] { return ReadFile(Args()).find(line + "\n") != std::string::npos; });
    }

    // Operation `o` after the block was set by `put`; its result. The
    // message word always names the request, the error word is `error`.
    int32_t Run(uint32_t o, uint16_t error = 0, uint32_t wParam = 0) {
        const int32_t result = c_->Op(o, wParam);
        EXPECT_EQ(c_->Message(), int32_t(kFirstOp + o - 1024)) << "op " << o;
        EXPECT_EQ(c_->Error(), error) << "op " << o;
        return result;
    }
    void SlotNames(const std::string& slot) {
        c_->Fill(0xEE);
        c_->Text(kDriver, "TestDrv");
        c_->Text(kSlot, slot);
    }
    void InitSlot(const std::string& slot, const std::string& parameter, uint32_t wParam = 0) {
        SlotNames(slot);
        c_->Text(kParameter, parameter);
        ASSERT_EQ(Run(op::SetDriverParameter, 0, wParam), 1);
    }
    // Operation 0: the texts, access, limits (signed 32-bit), data type and count.
    uint32_t Register(const std::string& slot, const std::string& node, const std::string& address, uint16_t access,
                      std::array<int32_t, 4> limits, uint32_t type, int32_t count) {
        SlotNames(slot);
        c_->Text(reg::DeviceLib, "TestDev");
        c_->Text(reg::Node, node);
        c_->Text(reg::DevicePara, "map.map;" + node);
        c_->Text(reg::Address, address);
        c_->U16(reg::Access, access);
        c_->I32(reg::SigMin, limits[0]);
        c_->I32(reg::SigMax, limits[1]);
        c_->I32(reg::VarMin, limits[2]);
        c_->I32(reg::VarMax, limits[3]);
        c_->U32(reg::DataType, type);
        c_->I32(reg::Count, count);
        const auto h = uint32_t(Run(op::Register));
        EXPECT_NE(h, 0u) << address;
        EXPECT_EQ(c_->Text(reg::Address), address);
        return h;
    }
    void OnPoint(uint32_t handle) {
        c_->Fill(0xEE);
        c_->U32(kHandle, handle);
    }
    int32_t Size(uint32_t handle) { return Run(op::Size, 0, handle); }
    void Activate(uint32_t handle, int32_t on) {
        OnPoint(handle);
        c_->I32(kFlag, on);
        EXPECT_EQ(Run(op::Activate), 1);
    }
    void SetPollTime(uint32_t handle, int32_t ms) {
        OnPoint(handle);
        c_->I32(kPollTime, ms);
        EXPECT_EQ(Run(op::SetPollTime), 1);
    }

    RuntimeFolder rt_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<DocClient> c_;
};

// Sig 0..100 maps onto Var 0..1000 on reads and back on writes.
constexpr std::array<int32_t, 4> kLimits = {0, 100, 0, 1000};

TEST_F(DocumentedLayout, RegistrationReadWriteAndPointRequests) {
    InitSlot("CAN_0", "125000|wire", 4711);
    EXPECT_EQ(c_->Send(kLastSetDriverWParam, 0, 0), std::optional<int32_t>(4711));
    EXPECT_TRUE(ArgsHave("init CAN_0|125000|wire"));
    SlotNames("CAN_0");
    EXPECT_NE(Run(op::SlotMode), 0);

    // A point of three SHORT values, read access only, of a target that allows reading and writing.
    const uint32_t h = Register("CAN_0", "M1", "0|1A|32|3", kRead, kLimits, kShort, 3);
    EXPECT_EQ(Size(h), 12) << "3 values of the target's 4 bytes";

    // Preset read data, then a read: each value scaled 0..100 -> 0..1000 (no data from the device yet).
    OnPoint(h);
    c_->Bytes(kValue, {20, 0, 0, 0, 50, 0, 0, 0, 90, 0, 0, 0});
    EXPECT_EQ(Run(op::PresetReadData), 1);
    OnPoint(h);
    EXPECT_EQ(Run(op::Read, kErrReadNoData), 0);
    EXPECT_EQ(c_->I32(kReturnLength), 12);
    const std::vector<uint8_t> scaled = {200, 0, 0, 0, 0xF4, 0x01, 0, 0, 0x84, 0x03, 0, 0};
    EXPECT_EQ(c_->Bytes(kValue, 12), scaled);

    // Read access only: a write is refused.
    OnPoint(h);
    c_->Bytes(kValue, {1, 0, 0, 0});
    EXPECT_EQ(Run(op::Write, kErrWriteAccess), 0);

    // The device parameter string and the device's node.
    OnPoint(h);
    EXPECT_EQ(Run(op::DeviceParameter), 1);
    EXPECT_EQ(c_->Text(kParaText), "map.map;M1");
    EXPECT_EQ(c_->I32(kReturnLength), int32_t(std::string("map.map;M1").size() + 1));

    // Poll time, activation and address.
    SetPollTime(h, 400);
    OnPoint(h);
    EXPECT_EQ(Run(op::GetPollTime), 400);
    Activate(h, 1);
    OnPoint(h);
    c_->U8(kAddrMode, 4);
    c_->U32(kAddrAddress, 0x00ABCDEF);
    c_->I32(kAddrCount, 2);
    EXPECT_EQ(Run(op::SetAddress, kErrAddressActive), 0) << "an active point keeps its address";
    SlotNames("CAN_0");
    c_->Text(kNode, "M1");
    EXPECT_TRUE(WaitFor([&] { return c_->Op(op::DeviceState) == 1; })) << "the polled device answers";
    c_->Text(kNode, "M9");
    EXPECT_EQ(Run(op::DeviceState), 3) << "no such node";
    OnPoint(h);
    EXPECT_TRUE(WaitFor([&] { return c_->Op(op::ReadTimestamp) == 1 && c_->I32(kReadCount) >= 1; }));
    EXPECT_EQ(c_->U32(kTimestamp), 0u) << "the test driver stamps 0";
    Activate(h, 0);
    OnPoint(h);
    c_->U8(kAddrMode, 4);
    c_->U32(kAddrAddress, 0x00ABCDEF);
    c_->I32(kAddrCount, 2);
    EXPECT_EQ(Run(op::SetAddress), 1);
    OnPoint(h);
    EXPECT_EQ(Run(op::GetAddress), 1);
    EXPECT_EQ(c_->U8(kAddrMode), 4);
    EXPECT_EQ(c_->U32(kAddrAddress), 0x00ABCDEFu);
    EXPECT_EQ(c_->I32(kAddrCount), 2);
    EXPECT_EQ(Size(h), 12) << "the buffer keeps its size";

    OnPoint(h);
    EXPECT_EQ(Run(op::Clear), 1);
    EXPECT_EQ(Size(h), 0) << "cleared";
}

TEST_F(DocumentedLayout, DirectRegistrationWithConvertersAndFirstValue) {
    InitSlot("CAN_0", "");
    auto registerDirect = [&](uint8_t mode, uint32_t address, uint16_t access, uint8_t readId, uint8_t writeId,
                              uint32_t target, uint32_t online, uint32_t initial) {
        SlotNames("CAN_0");
        c_->Text(reg::DeviceLib, "TestDev");
        c_->Text(reg::Node, "M2");
        c_->Text(reg::DevicePara, "direct.map");
        c_->U8(direct::Mode, mode);
        c_->U32(direct::Address, address);
        c_->U16(direct::Access, access);
        c_->U8(direct::ReadConverter, readId);
        c_->U8(direct::WriteConverter, writeId);
        c_->I32(direct::SigMin, kLimits[0]);
        c_->I32(direct::SigMax, kLimits[1]);
        c_->I32(direct::VarMin, -1000);
        c_->I32(direct::VarMax, 0);
        c_->U32(direct::TargetType, target);
        c_->U32(direct::OnlineType, online);
        c_->I32(direct::Count, 1);
        c_->Bytes(direct::Initial, Le32(initial));
        const auto h = uint32_t(Run(op::RegisterDirect));
        EXPECT_NE(h, 0u);
        return h;
    };
    // Reading: converter 5 takes byte 1 of the target's word, then the signed
    // online value is scaled 0..100 -> -1000..0.
    const uint32_t r = registerDirect(3, 0x123456, kRead, 5, 255, kULong, kLong, 0);
    OnPoint(r);
    EXPECT_EQ(Run(op::GetAddress), 1);
    EXPECT_EQ(c_->U8(kAddrMode), 3);
    EXPECT_EQ(c_->U32(kAddrAddress), 0x123456u);
    EXPECT_EQ(c_->I32(kAddrCount), 1);
    OnPoint(r);
    c_->Bytes(kValue, {0x11, 20, 0x33, 0x44});
    EXPECT_EQ(Run(op::PresetReadData), 1);
    OnPoint(r);
    EXPECT_EQ(Run(op::Read, kErrReadNoData), 0);
    EXPECT_EQ(c_->I32(kValue), -800);

    // Writing: -500 is scaled back to 50, and converter 6 puts it into byte 2
    // of the point's word. M2 is now a device that is only written, and such
    // a device answers no read: nothing tells what it holds beside byte 2, so
    // the word is the first value with 50 in byte 2, and the write still
    // reaches the device.
    std::ofstream(NoReadNodes()) << "M2\n";
    const uint32_t w = registerDirect(2, 0x10, kWrite, 255, 6, kULong, kLong, 0x44332211);
    OnPoint(w);
    c_->I32(kValue, -500);
    EXPECT_EQ(Run(op::Write), 1);
    EXPECT_TRUE(ArgsHave("write 2|10 11223244")) << ReadFile(Args());
    OnPoint(w);
    EXPECT_TRUE(WaitFor([&] { return c_->Op(op::WriteState) == 2; })) << "done";
}

TEST_F(DocumentedLayout, SlotRequestsAndScan) {
    InitSlot("CAN_0", "");
    InitSlot("CAN_1", "");
    // One real-time point on M1, four others on M2, one on M3, a point not asked for on M4,
    // which does not answer either (the restart round asks every device).
    std::ofstream(SilentNodes()) << "M4\n";
    const uint32_t rt = Register("CAN_1", "M1", "0|10|32|1", kRead, {}, 0, 1);
    SetPollTime(rt, 1000);
    Activate(rt, 1);
    for (uint32_t a = 0x20; a < 0x24; ++a) {
        const uint32_t h = Register("CAN_1", "M2", "0|" + std::to_string(a) + "|32|1", kRead, {}, 0, 1);
        SetPollTime(h, -1000);
        Activate(h, 1);
    }
    const uint32_t m3 = Register("CAN_1", "M3", "0|30|32|1", kRead, {}, 0, 1);
    SetPollTime(m3, -1000);
    Activate(m3, 1);
    Register("CAN_1", "M4", "0|40|32|1", kRead, {}, 0, 1);

    SlotNames("CAN_1");
    EXPECT_TRUE(WaitFor([&] { return c_->Op(op::SlotStatistics) == 1 && c_->I32(kDevicesOk) == 3; }));
    EXPECT_EQ(c_->I32(kRealTimeActivated), 1);
    EXPECT_EQ(c_->I32(kNonRealTimeActivated), 5);
    EXPECT_EQ(c_->I32(kDevices), 4);
    SlotNames("CAN_1");
    EXPECT_EQ(Run(op::SlotInformation), 1);
    EXPECT_EQ(c_->I32(kDevicesNotOk), 1) << "M4 does not answer";
    EXPECT_GT(c_->I32(kCountRequest), 0);
    EXPECT_GE(c_->I32(kCountGet), 0);
    EXPECT_GE(c_->I32(kCountRealTimeError), 0);
    SlotNames("CAN_1");
    EXPECT_EQ(Run(op::ClearSlotInformation), 1);

    // The device library checks the driver.
    c_->Fill(0xEE);
    c_->Text(kDriver, "TestDrv");
    c_->Text(kCheckDeviceLib, "TestDev");
    EXPECT_EQ(Run(op::CheckDriverParameter), 1);
    c_->Text(kDriver, "Other");
    EXPECT_EQ(Run(op::CheckDriverParameter), 0);

    // Scan start with its two texts, progress cut to the length asked, stop.
    SlotNames("CAN_0");
    c_->Text(kScanFile, "SCAN.DAT");
    c_->Text(kScanParameter, "fast");
    EXPECT_NE(Run(op::StartScan), 0);
    EXPECT_TRUE(ArgsHave("scan CAN_0|SCAN.DAT|fast"));
    c_->Fill(0xEE);
    c_->I32(kProgressLength, 5);
    EXPECT_EQ(Run(op::ScanProgress), 0);
    EXPECT_EQ(c_->Bytes(kProgressText, 6), (std::vector<uint8_t>{'S', 'c', 'a', 'n', ' ', 0xEE}));
    EXPECT_EQ(Run(op::StopScan), 1);
}

// Operations 12 and 24 read whole, every field at its own offset, on a slot
// where devices answer beside devices that are silent. The counts are tied
// to each other and to the points' read counts (operation 23), so each
// field has a value of its own that only its own offset gives.
struct Statistics {
    int32_t rtActivated, rtRequest, rtConfirmed, rtNodata, rtTimeError, rtNoRequest;
    int32_t nrtActivated, nrtRequest, nrtConfirmed, nrtNodata, nrtLastCycletime;
    int32_t devices, devicesOk;
};
struct Information {
    int32_t countRequest, countGet, countRealTimeError, devicesNotOk;
};

class SlotCounts : public DocumentedLayout {
protected:
    std::optional<Statistics> Stats(const std::string& slot) {
        SlotNames(slot);
        if (c_->Op(op::SlotStatistics) != 1) return std::nullopt;
        auto at = [&](size_t off) { return c_->I32(off); };
        return Statistics{at(512), at(516), at(520), at(524), at(528), at(532), at(536),
                          at(540), at(544), at(548), at(552), at(556), at(560)};
    }
    std::optional<Information> Info(const std::string& slot) {
        SlotNames(slot);
        if (c_->Op(op::SlotInformation) != 1) return std::nullopt;
        return Information{c_->I32(512), c_->I32(516), c_->I32(520), c_->I32(524)};
    }
    int32_t ReadCount(uint32_t h) {
        OnPoint(h);
        c_->Op(op::ReadTimestamp);
        return c_->I32(kReadCount);
    }
    int32_t DeviceState(const std::string& slot, const std::string& node) {
        SlotNames(slot);
        c_->Text(kNode, node);
        return c_->Op(op::DeviceState);
    }
    void Silent(const std::string& nodes) { std::ofstream(SilentNodes()) << nodes; }
};

TEST_F(SlotCounts, EveryFieldOfTheSlotStatisticsAndInformation) {
    const std::string slot = "CAN_2";
    InitSlot(slot, "");
    // M1: one real-time point; M2: four non-real-time points; M4: one
    // non-real-time point, silent; M5: a point not asked for, silent.
    Silent("M4\nM5\n");
    const uint32_t a = Register(slot, "M1", "0|10|32|1", kRead, {}, 0, 1);
    SetPollTime(a, 200);
    Activate(a, 1);
    std::vector<uint32_t> nrt;
    for (uint32_t adr = 0x20; adr < 0x24; ++adr) {
        nrt.push_back(Register(slot, "M2", "0|" + std::to_string(adr) + "|32|1", kRead, {}, 0, 1));
        SetPollTime(nrt.back(), -200);
        Activate(nrt.back(), 1);
    }
    const uint32_t c = Register(slot, "M4", "0|30|32|1", kRead, {}, 0, 1);
    SetPollTime(c, -200);
    Activate(c, 1);
    nrt.push_back(c);
    const uint32_t d = Register(slot, "M5", "0|40|32|1", kRead, {}, 0, 1);

    // While it runs: the points and devices as they are. A round's time is
    // waited for: a cycle a busy machine let fall behind runs right after the
    // one before, and its round takes a few milliseconds; a count never gets there.
    std::optional<Statistics> live;
    std::optional<Information> info;
    ASSERT_TRUE(WaitFor([&] {
        live = Stats(slot);
        info = Info(slot);
        return live && info && live->devicesOk == 2 && info->devicesNotOk == 2 && live->nrtNodata > 0 &&
               live->nrtLastCycletime > 10 && ReadCount(a) >= 3 && ReadCount(nrt[0]) >= 3;
    })) << "the answering devices are up, a round takes milliseconds: last round "
        << (live ? live->nrtLastCycletime : 0);
    EXPECT_EQ(live->rtActivated, 1);
    EXPECT_EQ(live->nrtActivated, 5);
    EXPECT_EQ(live->devices, 4);
    EXPECT_EQ(live->devicesOk, 2);
    EXPECT_GT(live->nrtLastCycletime, 10) << "milliseconds of a round, not a count";
    EXPECT_EQ(info->devicesNotOk, 2);

    // M1 fails and comes back: its point's first answer after the gap is late.
    Silent("M1\nM4\nM5\n");
    ASSERT_TRUE(WaitFor([&] { return DeviceState(slot, "M1") == 2; }));
    Silent("M4\nM5\n");
    ASSERT_TRUE(WaitFor([&] {
        const auto s = Stats(slot);
        return DeviceState(slot, "M1") == 1 && s && s->rtTimeError > 0;
    })) << "M1 is up again";

    // Everything stops: the points are switched off, the silent devices answer
    // their restart telegrams, and nothing is in flight any more.
    Activate(a, 0);
    for (uint32_t h : nrt) Activate(h, 0);
    Silent("");
    std::optional<Statistics> s, before;
    ASSERT_TRUE(WaitFor(
        [&] {
            before = Stats(slot);
            const bool up = DeviceState(slot, "M4") == 1 && DeviceState(slot, "M5") == 1;
            s = Stats(slot);
            return up && before && s && before->rtRequest == s->rtRequest && before->nrtRequest == s->nrtRequest &&
                   before->rtConfirmed == s->rtConfirmed;
        },
        std::chrono::seconds(30)))
        << "all devices up, nothing asked any more";
    info = Info(slot);
    ASSERT_TRUE(info);
    // Each request ends confirmed, late or without data, but for a read that
    // was under way when its point was switched off.
    EXPECT_GE(s->rtRequest - (s->rtConfirmed + s->rtNodata + s->rtTimeError), 0);
    EXPECT_LE(s->rtRequest - (s->rtConfirmed + s->rtNodata + s->rtTimeError), 1);
    EXPECT_GE(s->nrtRequest - (s->nrtConfirmed + s->nrtNodata), 0);
    EXPECT_LE(s->nrtRequest - (s->nrtConfirmed + s->nrtNodata), 5);

    int32_t rtReads = ReadCount(a), nrtReads = 0;
    for (uint32_t h : nrt) nrtReads += ReadCount(h);
    EXPECT_EQ(ReadCount(c), 0) << "M4 never answered its point";
    EXPECT_EQ(ReadCount(d), 0);
    // Real-time: five restart telegrams confirmed (M1 twice, M2, M4, M5), and
    // the point's answers, each on time or late.
    EXPECT_EQ(s->rtConfirmed + s->rtTimeError, 5 + rtReads);
    EXPECT_GT(s->rtTimeError, 0);
    EXPECT_GE(s->rtNodata, 3) << "M4's and M5's first restart telegrams and M1's reads while it was silent";
    EXPECT_EQ(s->rtNoRequest, 0) << "the list was never full";
    EXPECT_EQ(s->rtActivated, 0);
    // Non-real-time: M2's answers, and M4's point that was asked and never answered.
    EXPECT_EQ(s->nrtConfirmed, nrtReads);
    EXPECT_GT(s->nrtNodata, 0);
    EXPECT_EQ(s->nrtActivated, 0);
    EXPECT_GT(s->nrtLastCycletime, 10);
    EXPECT_EQ(s->devices, 4);
    EXPECT_EQ(s->devicesOk, 4);

    // Information: 4 bytes asked for each request (points and restart
    // telegrams alike), 4 bytes got for each answer of a point.
    EXPECT_EQ(info->countRequest, 4 * (s->rtRequest + s->nrtRequest));
    EXPECT_EQ(info->countGet, 4 * (rtReads + nrtReads));
    EXPECT_GT(info->countRealTimeError, 0) << "M1's point passed its deadline while M1 was down";
    EXPECT_EQ(info->devicesNotOk, 0);
}

} // namespace
