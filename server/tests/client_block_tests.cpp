// The client block end to end: the client library writes each request's
// fields, the server's request adapter reads them, and every value must land
// in its own place of the data point record.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <tellmar/tellmar.h>

#include "fuzz.h"
#include "server_fixture.h"
#include "test_support.h"
#include "tellmar_ipc/core_adapter.h"

namespace tlm::test {
namespace {

DATABUFFER4 Value(uint32_t v) {
    DATABUFFER4 d{};
    std::memcpy(d.Bytes, &v, 4);
    return d;
}

std::vector<BYTE> Bytes(const BYTE* p) { return {p, p + 4}; }
std::vector<BYTE> Bytes(uint32_t v) {
    BYTE b[4];
    std::memcpy(b, &v, 4);
    return Bytes(b);
}

// Limits that differ from each other in every byte.
constexpr uint32_t kSigMin = 0x11121314, kSigMax = 0x21222324, kVarMin = 0x31323334, kVarMax = 0x41424344;

class ClientBlockThroughServer : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        runtime_ = regDir_ + "/run";
        std::filesystem::create_directory(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all); // the runtime folder's rule
        setenv("TANDRIX_RUNTIME_DIR", runtime_.c_str(), 1);
        // Once: each call of Control() sets the driver's answers back to their defaults.
        ctl_ = Control();
        ASSERT_NE(ctl_, nullptr);
        handler_ = std::make_unique<tellmar::ipc::CoreRequestHandler>(Core());
        server_ = std::make_unique<tellmar::ipc::IpcServer>(*handler_);
        handler_->Attach(*server_);
        ASSERT_TRUE(server_->Start(std::filesystem::path(runtime_) / "Tellmar.sock"));
        ASSERT_EQ(Tellmar_Init(), 1);
    }
    void TearDown() override {
        StopServer();
        Tellmar_DeInit(); // the server is gone: only the client's side closes
        server_.reset();
        handler_.reset();
        unsetenv("TANDRIX_RUNTIME_DIR");
        ServerFixture::TearDown();
    }
    // Ends the server's loop, so that the test may look at the records.
    void StopServer() {
        if (!server_ || stopped_) return;
        server_->Stop();
        server_->Wait();
        stopped_ = true;
    }
    // Looked up on the core loop while it runs: the loop frees records.
    S_DATAPOINT* P(uint32_t h) {
        S_DATAPOINT* p = nullptr;
        auto find = [&] { p = Core().Server_IsValidDataPoint(h); };
        if (server_ && !stopped_ && server_->Call(find)) return p;
        find();
        return p;
    }

    std::string runtime_;
    TestDrvControl* ctl_ = nullptr;
    std::unique_ptr<tellmar::ipc::CoreRequestHandler> handler_;
    std::unique_ptr<tellmar::ipc::IpcServer> server_;
    bool stopped_ = false;
};

TEST_F(ClientBlockThroughServer, EveryRegistrationFieldLandsInItsPlace) {
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1);
    // Address string: mode 0, address 0x1A, type ushort, read+write, converters 4 and 5.
    const uint32_t plain = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                     "0|1A|16|3|4|5", ACCESS_RD | ACCESS_WR_CONFIRMED, Value(kSigMin),
                                                     Value(kSigMax), Value(kVarMin), Value(kVarMax), DATATYPE_SHORT, 3);
    ASSERT_NE(plain, 0u) << Tellmar_GetLastError();
    const uint32_t direct = Tellmar_RegisterDataPointDirect("TestDrv", "CAN_0", "TestDev", "M2", "other.map", 3, 0x123,
                                                            ACCESS_RD | ACCESS_WR_CONFIRMED, 4, 5, Value(kSigMin),
                                                            Value(kSigMax), Value(kVarMin), Value(kVarMax),
                                                            DATATYPE_ULONG, DATATYPE_UCHAR, 2, Value(0x44332211));
    ASSERT_NE(direct, 0u) << Tellmar_GetLastError();
    StopServer();

    struct Expect {
        uint32_t handle;
        BYTE mode;
        DWORD address;
        LONG online, target, count;
        BYTE readId, writeId;
        std::vector<BYTE> initial;
    };
    const Expect cases[] = {
        // The library gives address, target type, converters and the default (0x2A).
        {plain, 0, 0x1A, DATATYPE_SHORT, DATATYPE_USHORT, 3, 4, 5, {0x2A, 0, 0, 0}},
        {direct, 3, 0x123, DATATYPE_UCHAR, DATATYPE_ULONG, 2, 4, 5, Bytes(0x44332211)},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.handle == plain ? "register" : "register direct");
        S_DATAPOINT* p = P(e.handle);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->AddressMode, e.mode);
        EXPECT_EQ(p->Address, e.address);
        EXPECT_EQ(p->Access, ACCESS_RD | ACCESS_WR_CONFIRMED);
        EXPECT_EQ(p->OnlineDataType, e.online);
        EXPECT_EQ(p->TargetDataType, e.target);
        EXPECT_EQ(p->Count, e.count);
        EXPECT_EQ(p->ConvertIdRead, e.readId);
        EXPECT_EQ(p->ConvertIdWrite, e.writeId);
        EXPECT_NE(p->ConvertFunctionRead, nullptr);
        EXPECT_NE(p->ConvertFunctionWrite, nullptr);
        EXPECT_EQ(Bytes(p->SigMin), Bytes(kSigMin));
        EXPECT_EQ(Bytes(p->SigMax), Bytes(kSigMax));
        EXPECT_EQ(Bytes(p->VarMin), Bytes(kVarMin));
        EXPECT_EQ(Bytes(p->VarMax), Bytes(kVarMax));
        ASSERT_NE(p->DataBufferWrite, nullptr);
        EXPECT_EQ(std::vector<BYTE>(p->DataBufferWrite, p->DataBufferWrite + e.initial.size()), e.initial);
        EXPECT_EQ(p->Instance, kClient);
    }
    char para[256];
    ASSERT_EQ(Core().Server_GetDevicePara(plain, para, sizeof para), 1);
    EXPECT_STREQ(para, "map.map;proj");
    ASSERT_EQ(Core().Server_GetDevicePara(direct, para, sizeof para), 1);
    EXPECT_STREQ(para, "other.map");
}

TEST_F(ClientBlockThroughServer, PointRequestsCarryTheirArguments) {
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1);
    const uint32_t h =
        Tellmar_RegisterDataPointDirect("TestDrv", "CAN_0", "TestDev", "M1", "", 0, 0x10, ACCESS_RD, 255, 255, Value(0),
                                        Value(0), Value(0), Value(0), DATATYPE_UCHAR, DATATYPE_UCHAR, 6, Value(0));
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetDataPointAddress(h, 2, 0xABCDEF, 5), 1) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 400), 1) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_GetPollTime(h), 400u);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
    StopServer();

    S_DATAPOINT* p = P(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->AddressMode, 2);
    EXPECT_EQ(p->Address, 0xABCDEFu);
    EXPECT_EQ(p->Count, 5);
    EXPECT_EQ(p->PollTime, 400);
    EXPECT_EQ(p->Activated, 1);
}

// A raw client's request on one of its points with fields filled in; -1 without a reply.
int32_t RawPointOpFill(tellmar::testing::RawClient& c, uint32_t op, uint32_t handle,
                       const std::function<void(ClientBlock&)>& fill) {
    ClientBlock b = c.Block();
    b.Put(blk::Point::Handle, handle);
    if (fill) fill(b);
    return c.Op(op).value_or(-1);
}

// A handle belongs to the client that registered it. Another client's
// request with it is refused (error 19) and changes nothing; a point that
// both registered works for both, each through its own handle.
class HandleOwnership : public ClientBlockThroughServer {
protected:
    static constexpr DWORD kAddress = 0x20;
    // A ULONG point at kAddress with read and write access, of the library's client.
    uint32_t RegisterOwn(DWORD address = kAddress, LONG count = 1) {
        return Tellmar_RegisterDataPointDirect("TestDrv", "CAN_0", "TestDev", "M1", "map.map", 0, address,
                                               ACCESS_RD | ACCESS_WR_CONFIRMED, 255, 255, Value(0), Value(0), Value(0),
                                               Value(0), DATATYPE_ULONG, DATATYPE_ULONG, count, Value(0));
    }
    // The same point, registered by a raw client.
    static uint32_t RegisterRaw(tellmar::testing::RawClient& c, DWORD address = kAddress, LONG count = 1,
                                LONG online = DATATYPE_ULONG, LONG target = DATATYPE_ULONG) {
        using D = blk::RegisterDirect;
        ClientBlock b = c.Block();
        tellmar::testing::PutRegister(b, {"TestDrv", "CAN_0", "TestDev", "M1", "map.map", ""});
        b.Put(D::AddressMode, 0);
        b.Put(D::Address, address);
        b.Put(D::Access, ACCESS_RD | ACCESS_WR_CONFIRMED);
        b.Put(D::ReadConverter, 255);
        b.Put(D::WriteConverter, 255);
        b.Put(D::TargetDataType, uint32_t(target));
        b.Put(D::DataType, uint32_t(online));
        b.Put(D::Count, count);
        return uint32_t(c.Op(REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
    }
    static uint32_t RawRead(tellmar::testing::RawClient& c, uint32_t handle) {
        c.Block().Put(blk::Point::Handle, handle);
        EXPECT_EQ(c.Op(REQUEST_READ_DATAPOINT), std::optional<int32_t>(1)) << c.Block().Error();
        return c.Block().ReadU32(blk::PointValue::Value.off);
    }
    uint32_t OwnRead(uint32_t handle) {
        uint32_t v = 0;
        EXPECT_EQ(Tellmar_ReadDataPoint(handle, &v), 1) << Tellmar_GetLastError();
        EXPECT_EQ(Tellmar_GetLastError(), 0);
        return v;
    }
    // The device answers `v` for kAddress: cycles until an answer has come
    // (the first ones bring a new device up).
    void Answer(uint32_t v, uint32_t handle, DWORD address = kAddress) {
        ctl_->values[TestDrvControl::Key(0, address)] = Bytes(v);
        const LONG before = P(handle)->CountOfRead;
        for (int i = 0; i < 10 && P(handle)->CountOfRead == before; ++i) Cycle(slot_, 1);
        ASSERT_NE(P(handle)->CountOfRead, before) << "no answer";
    }
    // The module's two elements at `address`.
    void SetModule(DWORD address, uint32_t first, uint32_t second) {
        std::vector<BYTE> bytes = Bytes(first);
        const std::vector<BYTE> more = Bytes(second);
        bytes.insert(bytes.end(), more.begin(), more.end());
        ctl_->values[TestDrvControl::Key(0, address)] = bytes;
    }
    std::unique_ptr<tellmar::testing::RawClient> Other() {
        auto c = std::make_unique<tellmar::testing::RawClient>(std::filesystem::path(runtime_) / "Tellmar.sock");
        EXPECT_NE(c->Login(), 0u);
        return c;
    }
    void SetUp() override {
        ClientBlockThroughServer::SetUp();
        ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1);
        slot_ = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
        ASSERT_NE(slot_, nullptr);
    }
    S_SLOT* slot_ = nullptr;
};

TEST_F(HandleOwnership, AnotherClientsHandleIsRefusedAndChangesNothing) {
    const uint32_t h = RegisterOwn();
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 400), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    Answer(0x11223344, h);
    ASSERT_EQ(OwnRead(h), 0x11223344u);
    ctl_->ClearCalls();

    auto other = Other();
    struct Case {
        const char* what;
        uint32_t op;
        std::function<void(ClientBlock&)> fill;
    };
    const Case cases[] = {
        {"deactivate", REQUEST_ACTIVATE_DATAPOINT, [](ClientBlock& b) { b.Put(blk::Activate::On, 0); }},
        {"read", REQUEST_READ_DATAPOINT, {}},
        {"read with time stamp", REQUEST_READ_DATAPOINT_TIMESTAMP, {}},
        {"write", REQUEST_WRITE_DATAPOINT, [](ClientBlock& b) { b.WriteU32(blk::PointValue::Value.off, 0x55); }},
        {"preset", REQUEST_SET_READ_DATA, [](ClientBlock& b) { b.WriteU32(blk::PointValue::Value.off, 0x66); }},
        {"set poll time", REQUEST_SET_POLLTIME, [](ClientBlock& b) { b.Put(blk::SetPollTime::PollTime, 1000); }},
        {"get poll time", REQUEST_GET_POLLTIME, {}},
        {"write state", REQUEST_MODE_WRITE_DATAPOINT, {}},
        {"size", REQUEST_GET_DATAPOINT_SIZE, {}},
        {"set address", REQUEST_SET_DATAPOINT_ADDRESS, [](ClientBlock& b) { b.Put(blk::PointAddress::Address, 0x99); }},
        {"get address", REQUEST_GET_DATAPOINT_ADDRESS, {}},
        {"device parameter", REQUEST_GET_DEVICE_PARA, {}},
        {"clear", REQUEST_CLEAR_DATAPOINT, {}},
    };
    // The owner's handle (refused: error 19), and one that no client has
    // (it fails the handle check: no error).
    for (const uint32_t handle : {h, h + 1000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (handle == h ? " (another client's)" : " (nobody's)"));
            ClientBlock b = other->Block();
            b.Put(blk::Point::Handle, handle);
            b.WriteU32(blk::PointValue::Value.off, 0);
            if (c.fill) c.fill(b);
            EXPECT_EQ(other->Op(c.op, handle), std::optional<int32_t>(0));
            EXPECT_EQ(b.Error(), handle == h ? ERR_DATAPOINT_UNKNOWN : ERR_NONE);
            if (c.op == REQUEST_READ_DATAPOINT || c.op == REQUEST_GET_DEVICE_PARA) {
                EXPECT_EQ(b.ReadU32(blk::PointValue::Value.off), 0u) << "nothing of the point is handed out";
            }
        }
    }

    // The owner's point is as it was: listed, polled, unwritten, at its address.
    Answer(0x11223344, h);
    EXPECT_EQ(OwnRead(h), 0x11223344u);
    EXPECT_EQ(Tellmar_GetPollTime(h), 400u);
    EXPECT_EQ(Tellmar_ModeWriteDataPoint(h), 0);
    S_DATAPOINT* p = P(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Activated, 1);
    EXPECT_EQ(p->Address, kAddress);
    for (const TestDrvCall& call : ctl_->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : call.entries) EXPECT_EQ(e.send, 0) << "a refused write reached the driver";
}

TEST_F(HandleOwnership, APointBothClientsRegisteredWorksForBoth) {
    const uint32_t mine = RegisterOwn();
    ASSERT_NE(mine, 0u) << Tellmar_GetLastError();
    auto other = Other();
    const uint32_t theirs = RegisterRaw(*other);
    ASSERT_NE(theirs, 0u) << other->Block().Error();
    ASSERT_NE(theirs, mine);
    ASSERT_EQ(Tellmar_ActivateDataPoint(mine, 1), 1);
    Answer(7, mine);
    EXPECT_EQ(OwnRead(mine), 7u);
    EXPECT_EQ(RawRead(*other, theirs), 7u);

    // The other client writes through its own handle: the owner reads the
    // value once the module answers it.
    other->Block().Put(blk::Point::Handle, theirs);
    other->Block().WriteU32(blk::PointValue::Value.off, 9);
    ASSERT_EQ(other->Op(REQUEST_WRITE_DATAPOINT), std::optional<int32_t>(1)) << other->Block().Error();
    EXPECT_EQ(OwnRead(mine), 7u);
    ASSERT_EQ(Tellmar_ActivateDataPoint(mine, 1), 1); // read once: again
    Answer(9, mine);
    EXPECT_EQ(OwnRead(mine), 9u);

    // Each clears its own; the other's stays.
    ASSERT_EQ(Tellmar_ClearDataPoint(mine), 1);
    EXPECT_EQ(RawRead(*other, theirs), 9u);
}

// A write reaches what anyone reads only through the module's answer: the
// other points of its address (another client's, of any poll time) and the
// writer itself read the last value the module answered, valid, while the
// write waits, when the module never confirms it and when its device is
// silent; a write that fails leaves no trace.
TEST_F(HandleOwnership, AWrittenValueIsReadOnlyOnceAnAnswerBringsIt) {
    enum Fate { Confirmed, Unconfirmed, Silent };
    struct Case {
        const char* name;
        LONG readerPoll;
        Fate fate;
    };
    static constexpr Case kCases[] = {
        {"read once, confirmed", 0, Confirmed},       {"read once, never confirmed", 0, Unconfirmed},
        {"-1000, confirmed", -1000, Confirmed},       {"-1000, never confirmed", -1000, Unconfirmed},
        {"1000, never confirmed", 1000, Unconfirmed}, {"1000, silent device", 1000, Silent},
        {"read once, silent device", 0, Silent},
    };
    auto other = Other();
    DWORD address = 0x30;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ++address;
        const uint32_t reader = RegisterOwn(address);
        ASSERT_NE(reader, 0u);
        ASSERT_EQ(Tellmar_SetPollTime(reader, c.readerPoll), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(reader, 1), 1);
        ctl_->values[TestDrvControl::Key(0, address)] = Bytes(500);
        // Cycles until the reader's value is valid (the first ones bring the device up).
        auto fresh = [&] {
            uint32_t v = 0;
            return Tellmar_ReadDataPoint(reader, &v) == 1 && Tellmar_GetLastError() == 0 && v == 500;
        };
        for (int i = 0; i < 40 && !fresh(); ++i) Cycle(slot_, 1);
        ASSERT_TRUE(fresh());
        // The writer: another client, a larger point at the same address.
        const uint32_t writer = RegisterRaw(*other, address, 3);
        ASSERT_NE(writer, 0u);
        ctl_->confirmWrites = c.fate != Unconfirmed;
        if (c.fate == Silent) ctl_->silentNodes.insert("M1");
        other->Block().Put(blk::Point::Handle, writer);
        for (int k = 0; k < 3; ++k) other->Block().WriteU32(blk::PointValue::Value.off + 4 * k, 0xDEADBEEF);
        ASSERT_EQ(other->Op(REQUEST_WRITE_DATAPOINT), std::optional<int32_t>(1));
        for (int i = 0; i < 12; ++i) {
            uint32_t v = 0;
            const int result = Tellmar_ReadDataPoint(reader, &v);
            EXPECT_NE(v, 0xDEADBEEFu) << "cycle " << i << ": read (" << result << ", " << Tellmar_GetLastError()
                                      << ") a value the module never answered";
            if (result == 1 && Tellmar_GetLastError() == 0) {
                EXPECT_EQ(v, 500u);
            }
            other->Block().Put(blk::Point::Handle, writer);
            if (other->Op(REQUEST_READ_DATAPOINT) == std::optional<int32_t>(1)) {
                EXPECT_NE(other->Block().ReadU32(blk::PointValue::Value.off), 0xDEADBEEFu) << "the writer, cycle " << i;
            }
            Cycle(slot_, 1);
        }
        other->Block().Put(blk::Point::Handle, writer);
        const auto state = other->Op(REQUEST_MODE_WRITE_DATAPOINT);
        EXPECT_EQ(state, std::optional<int32_t>(c.fate == Confirmed ? FLAGWRITE_DONE : FLAGWRITE_FAILED));
        ctl_->confirmWrites = true;
        ctl_->silentNodes.clear();
        other->Block().Put(blk::Point::Handle, writer);
        ASSERT_EQ(other->Op(REQUEST_CLEAR_DATAPOINT), std::optional<int32_t>(1));
        ASSERT_EQ(Tellmar_ClearDataPoint(reader), 1);
    }
}

// A device fails long enough for the slot thread to void its points' values,
// and comes back. The first answers after it are in the slot when another
// client's read of such a point has to fall back to the read copy (the slot
// held in a long transmit): the copy, taken before the failure, is void too.
TEST_F(HandleOwnership, AValueVoidedByTheSlotThreadIsNotReadFromTheCopy) {
    for (const LONG poll : {200, -200, 1000}) {
        SCOPED_TRACE(poll);
        auto other = Other();
        const DWORD address = 0x50 + DWORD(poll & 0xF);
        const uint32_t h = RegisterRaw(*other, address);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(RawPointOpFill(*other, REQUEST_SET_POLLTIME, h,
                                 [&](ClientBlock& b) { b.Put(blk::SetPollTime::PollTime, poll); }),
                  1);
        ASSERT_EQ(
            RawPointOpFill(*other, REQUEST_ACTIVATE_DATAPOINT, h, [](ClientBlock& b) { b.Put(blk::Activate::On, 1); }),
            1);
        ctl_->values[TestDrvControl::Key(0, address)] = Bytes(7);
        auto read = [&] {
            other->Block().Put(blk::Point::Handle, h);
            const int32_t result = other->Op(REQUEST_READ_DATAPOINT).value_or(-1);
            return std::pair{result, other->Block().Error()};
        };
        for (int i = 0; i < 40 && read() != std::pair<int32_t, uint16_t>{1, 0}; ++i) Cycle(slot_, 1);
        ASSERT_EQ(read(), (std::pair<int32_t, uint16_t>{1, 0})); // the copy takes 7, valid
        ASSERT_EQ(other->Block().ReadU32(blk::PointValue::Value.off), 7u);

        // The device fails; no read meets its value meanwhile.
        ctl_->silentNodes.insert("M1");
        Cycle(slot_, 80);
        ctl_->values[TestDrvControl::Key(0, address)] = Bytes(8);
        ctl_->silentNodes.clear();
        auto state = [&] {
            int st = 0;
            server_->Call([&] { st = Core().Server_GetDeviceState("TestDrv", "CAN_0", "M1"); });
            return st;
        };
        for (int i = 0; i < 80 && state() != DEVICE_STATE_OK; ++i) Cycle(slot_, 1);
        ASSERT_EQ(state(), DEVICE_STATE_OK);

        // The next cycle, which sends another point's write, holds the slot in
        // its transmit; the read falls back to the copy.
        const uint32_t busy = RegisterRaw(*other, 0x70);
        ASSERT_NE(busy, 0u);
        ASSERT_EQ(RawPointOpFill(*other, REQUEST_WRITE_DATAPOINT, busy, {}), 1);
        ctl_->Hold("CAN_0");
        Core().SetSchedulerTime(Core().SchedulerTime() + slot_->CycleTime);
        std::thread held([&] { Core().Slot_RunCycle(slot_); });
        if (!tellmar::testing::WaitFor([&] { return ctl_->Holding() == 1; })) {
            ctl_->LetGo("CAN_0");
            held.join();
            FAIL() << "the cycle sent nothing";
        }
        other->Block().Put(blk::Point::Handle, h);
        ASSERT_TRUE(other->SendRaw(
            *tellmar::EncodeRequest({tellmar::RequestMessage(REQUEST_READ_DATAPOINT), 0, other->Index(), {}})));
        ASSERT_TRUE(tellmar::testing::WaitFor([&] {
            size_t n = 0;
            server_->Call([&] { n = handler_->ParkedCount(); });
            return n == 1;
        }));
        clock_->Advance(2000);
        const auto reply = other->Receive();
        ctl_->LetGo("CAN_0");
        held.join();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->result, 0) << "the copy read (1, " << other->Block().Error() << ") "
                                    << other->Block().ReadU32(blk::PointValue::Value.off)
                                    << ", a value from before the failure";
        EXPECT_EQ(other->Block().Error(), ERR_READ_NO_DATA);
        ASSERT_EQ(RawPointOpFill(*other, REQUEST_CLEAR_DATAPOINT, h, {}), 1);
        ASSERT_EQ(RawPointOpFill(*other, REQUEST_CLEAR_DATAPOINT, busy, {}), 1);
    }
}

// A raw client's request on one of its points: the result (-1 without a reply), the error in `error`.
int32_t RawPointOp(tellmar::testing::RawClient& c, uint32_t op, uint32_t handle, uint16_t* error = nullptr,
                   const std::function<void(ClientBlock&)>& fill = {}) {
    ClientBlock b = c.Block();
    b.Put(blk::Point::Handle, handle);
    if (fill) fill(b);
    const int32_t result = c.Op(op).value_or(-1);
    if (error) *error = b.Error();
    return result;
}

// A point moved to another address (op 19) leaves the chain of its old
// address and joins (or founds) the chain of the new one, as if it had been
// registered there: nothing of the old address reads as its value.
TEST_F(HandleOwnership, AMovedPointLeavesItsOldChainAndJoinsTheNewOne) {
    constexpr DWORD kNew = kAddress + 1;
    auto other = Other();
    const uint32_t stays = RegisterOwn();
    const uint32_t moves = RegisterRaw(*other);
    ASSERT_NE(stays * moves, 0u);
    ASSERT_EQ(Tellmar_SetPollTime(stays, 400), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(stays, 1), 1);
    auto activate = [&](int32_t on) {
        return RawPointOp(*other, REQUEST_ACTIVATE_DATAPOINT, moves, nullptr,
                          [on](ClientBlock& b) { b.Put(blk::Activate::On, on); });
    };
    ASSERT_EQ(activate(1), 1);
    Answer(0x11111111, stays);
    ASSERT_EQ(RawRead(*other, moves), 0x11111111u);
    ASSERT_EQ(activate(0), 1);

    uint16_t error = 0;
    ASSERT_EQ(RawPointOp(*other, REQUEST_SET_DATAPOINT_ADDRESS, moves, &error,
                         [](ClientBlock& b) {
                             b.Put(blk::PointAddress::AddressMode, 0);
                             b.Put(blk::PointAddress::Address, kNew);
                             b.Put(blk::PointAddress::Count, 1);
                         }),
              1)
        << error;
    EXPECT_EQ(RawPointOp(*other, REQUEST_READ_DATAPOINT, moves, &error), 0) << "the old address's value read as valid";
    EXPECT_EQ(error, ERR_READ_NO_DATA);

    // Its write goes to the new address and reaches no read of the old one.
    ctl_->ClearCalls();
    ASSERT_EQ(RawPointOp(*other, REQUEST_WRITE_DATAPOINT, moves, &error,
                         [](ClientBlock& b) { b.WriteU32(blk::PointValue::Value.off, 0x33333333); }),
              1)
        << error;
    EXPECT_EQ(OwnRead(stays), 0x11111111u);
    Cycle(slot_, 2);
    std::vector<DWORD> sentTo;
    for (const TestDrvCall& call : ctl_->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : call.entries)
            if (e.send == 1) sentTo.push_back(e.address);
    EXPECT_EQ(sentTo, std::vector<DWORD>{kNew});
    EXPECT_EQ(OwnRead(stays), 0x11111111u);

    // At the new address it is polled and shares with the points registered there.
    const uint32_t joins = RegisterOwn(kNew);
    ASSERT_NE(joins, 0u);
    ASSERT_EQ(activate(1), 1);
    Answer(0x22222222, moves, kNew);
    EXPECT_EQ(RawRead(*other, moves), 0x22222222u);
    EXPECT_EQ(OwnRead(stays), 0x11111111u);

    // A point alone at its address moves away and leaves the address free.
    constexpr DWORD kAlone = kAddress + 2;
    const uint32_t alone = RegisterOwn(kAlone);
    ASSERT_EQ(Tellmar_SetDataPointAddress(alone, 0, kAlone + 1, 1), 1) << Tellmar_GetLastError();
    const uint32_t after = RegisterOwn(kAlone);
    ASSERT_NE(after, 0u);
    StopServer();
    EXPECT_EQ(P(joins)->PrevSameAddress, P(moves)) << "not in the chain of the new address";
    EXPECT_EQ(P(joins)->DataBufferRead, P(moves)->DataBufferRead);
    EXPECT_EQ(P(moves)->PrevSameAddress, nullptr);
    EXPECT_EQ(P(stays)->NextSameAddress, nullptr);
    EXPECT_EQ(P(after)->PrevSameAddress, nullptr) << "a new point joined the moved point's chain";
    EXPECT_NE(P(after)->DataBufferRead, P(alone)->DataBufferRead);
}

// A preset (op 22) is refused where any point sharing the read buffer has
// data, whoever registered it: it never becomes another point's valid value.
TEST_F(HandleOwnership, APresetNeverBecomesAnotherPointsValidValue) {
    auto other = Other();
    auto preset = [&](uint32_t handle, uint32_t v, uint16_t* error) {
        return RawPointOp(*other, REQUEST_SET_READ_DATA, handle, error,
                          [v](ClientBlock& b) { b.WriteU32(blk::PointValue::Value.off, v); });
    };
    struct Case {
        const char* what;
        DWORD address;
        bool ownedByOther; // the point with data is the asking client's own
    };
    const Case cases[] = {{"another client's point has data", kAddress, false},
                          {"the asking client's other point has data", kAddress + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t valid = c.ownedByOther ? RegisterRaw(*other, c.address) : RegisterOwn(c.address);
        ASSERT_NE(valid, 0u);
        if (c.ownedByOther) {
            ASSERT_EQ(RawPointOp(*other, REQUEST_ACTIVATE_DATAPOINT, valid, nullptr,
                                 [](ClientBlock& b) { b.Put(blk::Activate::On, 1); }),
                      1);
        } else {
            ASSERT_EQ(Tellmar_ActivateDataPoint(valid, 1), 1);
        }
        Answer(0x11111111, valid, c.address);
        const uint32_t asking = RegisterRaw(*other, c.address);
        ASSERT_NE(asking, 0u);
        uint16_t error = 0;
        EXPECT_EQ(preset(asking, 0x66666666, &error), 0);
        EXPECT_EQ(error, ERR_SETREAD_HAS_DATA);
        EXPECT_EQ(c.ownedByOther ? RawRead(*other, valid) : OwnRead(valid), 0x11111111u);
    }

    // Where no point of the chain has data, the preset is taken and reads as not valid.
    const uint32_t first = RegisterOwn(kAddress + 2);
    const uint32_t asking = RegisterRaw(*other, kAddress + 2);
    ASSERT_NE(first * asking, 0u);
    uint16_t error = 0;
    EXPECT_EQ(preset(asking, 0x66666666, &error), 1) << error;
    uint32_t v = 0;
    EXPECT_EQ(Tellmar_ReadDataPoint(first, &v), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_READ_NO_DATA);
}

// Two clients' points of one and two elements at one address: the smaller
// one, polled faster, heads the chain, and its answers bring one element. The
// larger one reads as valid only what was fetched for both its elements, in
// either order of registration.
TEST_F(HandleOwnership, ALargerMemberReadsOnlyWhatWasFetchedForAllItsElements) {
    auto other = Other();
    for (const bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst ? "one element registered first" : "two elements registered first");
        const DWORD address = smallFirst ? kAddress : kAddress + 1;
        uint32_t small = smallFirst ? RegisterOwn(address, 1) : 0;
        const uint32_t large = RegisterRaw(*other, address, 2);
        if (!smallFirst) small = RegisterOwn(address, 1);
        ASSERT_TRUE(small && large);
        ASSERT_EQ(Tellmar_SetPollTime(small, 100), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(small, 1), 1);
        ASSERT_EQ(RawPointOp(*other, REQUEST_SET_POLLTIME, large, nullptr,
                             [](ClientBlock& b) { b.Put(blk::SetPollTime::PollTime, 1000); }),
                  1);
        ASSERT_EQ(RawPointOp(*other, REQUEST_ACTIVATE_DATAPOINT, large, nullptr,
                             [](ClientBlock& b) { b.Put(blk::Activate::On, 1); }),
                  1);
        for (const auto& [first, second] : {std::pair{0x11111111u, 0x22222222u}, {0x33333333u, 0x44444444u}}) {
            SetModule(address, first, second);
            Cycle(slot_, 25); // more than two poll times of the larger point
            uint16_t error = 0;
            ASSERT_EQ(RawPointOp(*other, REQUEST_READ_DATAPOINT, large, &error), 1) << error;
            EXPECT_EQ(other->Block().ReadU32(blk::PointValue::Value.off), first);
            EXPECT_EQ(other->Block().ReadU32(blk::PointValue::Value.off + 4), second)
                << "an element nobody fetched read as valid";
            EXPECT_EQ(OwnRead(small), first);
        }
    }
}

// A head whose elements are of a smaller type than its buffer's (CHAR, BIT,
// SHORT or STRING read into LONG) fetches fewer bytes than the buffer holds:
// another client's point of that buffer's size is not served by it, but read
// on its own, and never reads an element nobody fetched.
TEST_F(HandleOwnership, AHeadServesNoMemberThatReadsMoreThanItFetches) {
    auto other = Other();
    struct Case {
        const char* what;
        LONG online;
        LONG count;
    };
    const Case cases[] = {{"CHAR", DATATYPE_CHAR, 2},
                          {"BIT", DATATYPE_BIT, 32},
                          {"SHORT", DATATYPE_SHORT, 2},
                          {"STRING", DATATYPE_STRING, 2}};
    DWORD address = kAddress + 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++address;
        const uint32_t head = RegisterRaw(*other, address, c.count, c.online, DATATYPE_LONG);
        ASSERT_NE(head, 0u);
        const LONG words = Core().Server_GetDataPointSize(head) / 4; // the same buffer size
        const uint32_t member = RegisterOwn(address, words);
        ASSERT_NE(member, 0u);
        std::vector<BYTE> module;
        for (LONG i = 0; i < words; ++i) {
            const std::vector<BYTE> word = Bytes(0x10000000u | uint32_t(i + 1));
            module.insert(module.end(), word.begin(), word.end());
        }
        ctl_->values[TestDrvControl::Key(0, address)] = module;
        ASSERT_EQ(RawPointOp(*other, REQUEST_SET_POLLTIME, head, nullptr,
                             [](ClientBlock& b) { b.Put(blk::SetPollTime::PollTime, 100); }),
                  1);
        ASSERT_EQ(RawPointOp(*other, REQUEST_ACTIVATE_DATAPOINT, head, nullptr,
                             [](ClientBlock& b) { b.Put(blk::Activate::On, 1); }),
                  1);
        ASSERT_EQ(Tellmar_SetPollTime(member, 1000), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(member, 1), 1);
        Cycle(slot_, 25);
        std::vector<uint32_t> v(size_t(words), 0);
        ASSERT_EQ(Tellmar_ReadDataPoint(member, v.data()), 1);
        EXPECT_EQ(Tellmar_GetLastError(), 0);
        for (LONG i = 0; i < words; ++i)
            EXPECT_EQ(v[size_t(i)], 0x10000000u | uint32_t(i + 1)) << "element " << i << " read but never fetched";
    }
}

// A read-once value stays valid through a set-up with the slot's own
// parameters, which every client start makes. A set-up with new parameters
// makes it old (warning 42) until the point is activated and read again.
TEST_F(HandleOwnership, AReadOnceValueOutlivesASetUpWithTheSameParameters) {
    const uint32_t h = RegisterOwn();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    Answer(7, h);
    struct Step {
        const char* what;
        const char* slot;
        const char* parameters;
        int32_t error;
    };
    const Step steps[] = {
        {"the same parameters", "CAN_0", "", 0},
        {"the same parameters, the slot named in lower case", "can_0", "", 0},
        {"new parameters", "CAN_0", "250000", ERR_READ_REALTIME},
        {"the new parameters again", "CAN_0", "250000", ERR_READ_REALTIME},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", step.slot, step.parameters), 1);
        Cycle(slot_, 5);
        uint32_t v = 0;
        EXPECT_EQ(Tellmar_ReadDataPoint(h, &v), 1);
        EXPECT_EQ(Tellmar_GetLastError(), step.error);
        EXPECT_EQ(v, 7u);
    }
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    Answer(8, h);
    EXPECT_EQ(OwnRead(h), 8u);
}

// After the slot is set up with new parameters, an answer of the smaller member refreshes
// only the element it brought: the larger one reads as not fresh (42) until
// its own answer, never the old second element as fresh.
TEST_F(HandleOwnership, AfterASetUpTheSmallerMembersAnswerDoesNotMakeTheLargerFresh) {
    const uint32_t small = RegisterOwn(kAddress, 1);
    const uint32_t large = RegisterOwn(kAddress, 2);
    ASSERT_TRUE(small && large);
    ASSERT_EQ(Tellmar_SetPollTime(small, 100), 1);
    ASSERT_EQ(Tellmar_SetPollTime(large, 1000), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(small, 1), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(large, 1), 1);
    SetModule(kAddress, 1, 2);
    Cycle(slot_, 25);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "250000"), 1);
    SetModule(kAddress, 3, 4);
    for (int i = 0; i < 25; ++i) {
        Cycle(slot_, 1);
        uint32_t v[2] = {};
        const int32_t result = Tellmar_ReadDataPoint(large, v);
        const int32_t error = Tellmar_GetLastError();
        if (result == 1 && error == 0) {
            EXPECT_EQ(v[0], 3u);
            EXPECT_EQ(v[1], 4u) << "an old element read as fresh after cycle " << i;
        }
    }
    EXPECT_EQ(OwnRead(small), 3u);
    uint32_t v[2] = {};
    EXPECT_EQ(Tellmar_ReadDataPoint(large, v), 1);
    EXPECT_EQ(Tellmar_GetLastError(), 0) << "its own answer came";
    EXPECT_EQ(v[1], 4u);
}

// A client presets its two-element point while no point of the address has
// data, then heads the chain with a one-element point polled fast: another
// client's two-element point never reads the preset as valid.
TEST_F(HandleOwnership, APresetNeverReachesALargerMemberThroughAFasterHead) {
    auto other = Other();
    const uint32_t preset = RegisterRaw(*other, kAddress, 2);
    ASSERT_NE(preset, 0u);
    uint16_t error = 0;
    ASSERT_EQ(RawPointOp(*other, REQUEST_SET_READ_DATA, preset, &error,
                         [](ClientBlock& b) {
                             b.WriteU32(blk::PointValue::Value.off, 500);
                             b.WriteU32(blk::PointValue::Value.off + 4, 31337);
                         }),
              1)
        << error;
    const uint32_t fast = RegisterRaw(*other, kAddress, 1);
    ASSERT_NE(fast, 0u);
    ASSERT_EQ(RawPointOp(*other, REQUEST_SET_POLLTIME, fast, nullptr,
                         [](ClientBlock& b) { b.Put(blk::SetPollTime::PollTime, 100); }),
              1);
    ASSERT_EQ(RawPointOp(*other, REQUEST_ACTIVATE_DATAPOINT, fast, nullptr,
                         [](ClientBlock& b) { b.Put(blk::Activate::On, 1); }),
              1);
    const uint32_t mine = RegisterOwn(kAddress, 2);
    ASSERT_NE(mine, 0u);
    ASSERT_EQ(Tellmar_SetPollTime(mine, 1000), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(mine, 1), 1);
    SetModule(kAddress, 7, 8);
    int valid = 0;
    for (int i = 0; i < 25; ++i) {
        Cycle(slot_, 1);
        uint32_t v[2] = {};
        if (Tellmar_ReadDataPoint(mine, v) != 1) continue;
        ++valid;
        EXPECT_EQ(v[0], 7u);
        EXPECT_EQ(v[1], 8u) << "the other client's preset read as valid";
    }
    EXPECT_GT(valid, 0);
}

// Random requests of several clients on shared points: random types, counts,
// access flags, converters, values, addresses and handles (also other
// clients', departed clients' and stale ones), presets and moves between the
// shared chains, with slot cycles and departures between them. Every request
// must be answered, every point stays in the chain of its own address, a
// point with valid data holds only bytes answered for its whole size (or
// written), and the sanitizers watch every buffer the server touches.
class RandomClientRequests : public ClientBlockThroughServer {
protected:
    using Rng = tellmar::testing::Mutator;

    static constexpr LONG kTypes[] = {
        DATATYPE_CHAR,   DATATYPE_UCHAR,       DATATYPE_BIT,         DATATYPE_SHORT,          DATATYPE_USHORT,
        DATATYPE_LONG,   DATATYPE_ULONG,       DATATYPE_FLOAT,       DATATYPE_STRING,         DATATYPE_TIME,
        DATATYPE_3BYTES, DATATYPE_N_BYTES + 1, DATATYPE_N_BYTES + 7, DATATYPE_N_BYTES + 8191, 0,
        0x7FFFFFFF};
    static constexpr int32_t kCounts[] = {0,    1,    2,     3,     4,     5,          31, 33,       255,
                                          5120, 5121, 10240, 20480, 20481, 0x7FFFFFFF, -1, INT32_MIN};
    static constexpr BYTE kConverters[] = {255, 1, 4, 5, 6, 7, 20, 0};
    static constexpr int32_t kPollTimes[] = {0, 100, 200, 1000, -1000, 7, 86400000, INT32_MIN};

    LONG Type(Rng& r) { return r.OneIn(8) ? LONG(r.Below(0xFFFFFFFF)) : kTypes[r.Below(std::size(kTypes))]; }
    int32_t Count(Rng& r) { return r.OneIn(8) ? int32_t(r.Below(0xFFFFFFFF)) : kCounts[r.Below(std::size(kCounts))]; }
    BYTE Converter(Rng& r) { return r.OneIn(8) ? BYTE(r.Below(256)) : kConverters[r.Below(std::size(kConverters))]; }
    WORD Access(Rng& r) { return r.OneIn(8) ? WORD(r.Below(0x10000)) : WORD(1 + r.Below(7)); }

    static constexpr uint32_t kPointOps[] = {
        REQUEST_ACTIVATE_DATAPOINT,    REQUEST_READ_DATAPOINT,        REQUEST_READ_DATAPOINT_TIMESTAMP,
        REQUEST_WRITE_DATAPOINT,       REQUEST_CLEAR_DATAPOINT,       REQUEST_GET_POLLTIME,
        REQUEST_SET_POLLTIME,          REQUEST_MODE_WRITE_DATAPOINT,  REQUEST_GET_DATAPOINT_SIZE,
        REQUEST_SET_DATAPOINT_ADDRESS, REQUEST_GET_DATAPOINT_ADDRESS, REQUEST_SET_READ_DATA,
        REQUEST_GET_DEVICE_PARA};

    // Client k goes while another client's set-up of the slot is under way,
    // so the clears of its points wait; the client that logs in next gets its
    // index and is refused every one of them. False when a reply did not come.
    bool Depart(Rng& r, size_t k) {
        tellmar::testing::RawClient& setter = *clients_[(k + 1) % clients_.size()];
        // A set-up calls the driver whether or not its parameters changed.
        const std::string parameter = "250000";
        std::vector<uint32_t> left;
        for (uint32_t h : handles_[k])
            if (P(h)) left.push_back(h);
        ctl_->Hold("CAN_0");
        tellmar::testing::PutSlot(setter.Block(), "TestDrv", "CAN_0");
        setter.Block().Put(blk::SetDriverParameter::Parameter, parameter);
        auto request =
            tellmar::EncodeRequest({tellmar::RequestMessage(REQUEST_SET_DRIVER_PARAMETER), 0, setter.Index(), {}});
        if (!request || !setter.SendRaw(*request)) return false;
        EXPECT_TRUE(tellmar::testing::WaitFor([&] { return ctl_->Holding() == 1; })) << "no set-up under way";
        const uint32_t index = clients_[k]->Index();
        clients_[k].reset();
        EXPECT_TRUE(tellmar::testing::WaitFor([&] {
            clients_[k] =
                std::make_unique<tellmar::testing::RawClient>(std::filesystem::path(runtime_) / "Tellmar.sock");
            return clients_[k]->Login() == index;
        })) << "the index was not given again";
        for (uint32_t h : left) {
            const uint32_t op = kPointOps[r.Below(std::size(kPointOps))];
            ClientBlock b = clients_[k]->Block();
            b.Put(blk::Point::Handle, h);
            EXPECT_EQ(clients_[k]->Op(op, h), std::optional<int32_t>(0)) << "op " << op;
            EXPECT_EQ(b.Error(), ERR_DATAPOINT_UNKNOWN) << "a departed client's point was reached by op " << op;
        }
        ctl_->LetGo("CAN_0");
        if (!setter.Receive()) return false;
        EXPECT_TRUE(tellmar::testing::WaitFor([&] {
            return std::none_of(left.begin(), left.end(), [&](uint32_t h) { return P(h) != nullptr; });
        })) << "the departed client's points stay";
        handles_[k].clear();
        gone_.insert(gone_.end(), left.begin(), left.end());
        return true;
    }

    // Every point is in the chain of its own address, and no buffer serves two chains.
    void CheckChains() {
        std::unordered_map<const BYTE*, const S_DATAPOINT*> chainOf;
        ForEachPoint([&](S_DATAPOINT* p, uint32_t) {
            const S_DATAPOINT* head = CServerCore::ChainHead(p);
            ASSERT_TRUE(p->AddressMode == head->AddressMode && p->Address == head->Address)
                << "a point in the chain of another address";
            for (const BYTE* buffer : {p->DataBufferRead, p->DataBufferReadCopy, p->DataBufferWrite}) {
                if (buffer) {
                    ASSERT_EQ(chainOf.emplace(buffer, head).first->second, head) << "a buffer of two chains";
                }
            }
        });
    }

    // Walked on the core loop while it runs: the loop frees points and devices.
    template <typename F>
    void ForEachPoint(F&& f) {
        auto walk = [&] {
            for (S_DEVICE* dev = slot_->FirstDevice; dev; dev = dev->Next)
                for (S_DATAPOINT* p = dev->FirstDataPoint; p; p = p->NextInDevice) f(p, Core().HandleOf(p));
        };
        if (!server_ || stopped_ || !server_->Call(walk)) walk();
    }
    // The bytes of its value that a point reads (as the drivers fetch them).
    std::vector<BYTE> ReadBytes(const S_DATAPOINT* p) {
        return {p->DataBufferRead, p->DataBufferRead + EntryValueBytes(p)};
    }

    // One slot cycle. A point that took an answer in it must have been asked
    // for with at least its value's bytes into its own read buffer; the bytes of every
    // point with data follow the answers that reached its buffer.
    void AnsweredCycle() {
        Answering([&] {
            Cycle(slot_, 1);
            return true;
        });
    }
    // Runs `action` (a cycle, or a set-up, which takes the answers of the
    // list out first) and holds the points to the answers the driver gave in it.
    template <typename F>
    bool Answering(F&& action) {
        std::unordered_map<uint32_t, LONG> reads;
        ForEachPoint([&](S_DATAPOINT* p, uint32_t h) { reads[h] = p->CountOfRead; });
        ctl_->ClearCalls();
        ctl_->record = true;
        const bool done = action();
        ctl_->record = false;
        std::vector<TestDrvEntry> answered;
        for (const TestDrvCall& call : ctl_->Calls(CALL_RECEIVE))
            for (const TestDrvEntry& e : call.entries)
                if (e.receive == 1 && e.onlineType != LONG(DATATYPE_ERRORTELEGRAMM) && e.readBuffer)
                    answered.push_back(e);
        ctl_->ClearCalls();
        ForEachPoint([&](S_DATAPOINT* p, uint32_t h) {
            if (!p->ExistData) return;
            const bool took = !fetched_.count(h) || reads[h] != p->CountOfRead;
            std::vector<BYTE>& bytes = fetched_[h];
            bytes.resize(EntryValueBytes(p));
            bool whole = false;
            for (const TestDrvEntry& e : answered) {
                if (e.readBuffer != p->DataBufferRead) continue;
                const auto value = ctl_->values.find(TestDrvControl::Key(e.mode, e.address));
                for (size_t i = 0; i < std::min<size_t>(bytes.size(), e.valueBytes); ++i)
                    bytes[i] = value != ctl_->values.end() && i < value->second.size() ? value->second[i] : 0;
                whole |= e.valueBytes >= EntryValueBytes(p);
            }
            EXPECT_TRUE(!took || whole) << "a point of " << p->Count << " took an answer asked for fewer bytes";
        });
        return done;
    }

    // Every point with data holds what was answered for it.
    void CheckFetched() {
        std::unordered_map<uint32_t, std::vector<BYTE>> valid;
        ForEachPoint([&](S_DATAPOINT* p, uint32_t h) {
            if (!p->ExistData) return;
            auto it = fetched_.find(h);
            ASSERT_NE(it, fetched_.end()) << "valid data without an answer";
            // (A count changed in place reads no more than what was answered: compare that.)
            std::vector<BYTE> held = ReadBytes(p);
            const size_t n = std::min(held.size(), it->second.size());
            EXPECT_TRUE(std::equal(held.begin(), held.begin() + long(n), it->second.begin()))
                << "a point of " << p->Count << " holds bytes not answered for it";
            valid.insert(*it);
        });
        fetched_ = std::move(valid);
    }

    // One request of client `k` with random fields; false when its reply did not come.
    // The handle is mostly one of the client's own, now and then another client's, a
    // departed client's or any number.
    bool RandomRequest(Rng& r, size_t k) {
        if (r.OneIn(150)) return Answering([&] { return Depart(r, k); });
        tellmar::testing::RawClient& c = *clients_[k];
        std::vector<uint32_t>& handles = handles_[k];
        ClientBlock b = c.Block();
        auto handle = [&] {
            if (!gone_.empty() && r.OneIn(16)) return gone_[r.Below(uint32_t(gone_.size()))];
            const std::vector<uint32_t>& from = r.OneIn(8) ? handles_[r.Below(uint32_t(handles_.size()))] : handles;
            if (!from.empty() && !r.OneIn(8)) return from[r.Below(uint32_t(from.size()))];
            return r.Below(40);
        };
        const char* node = r.OneIn(2) ? "M1" : "M2";
        auto names = [&] {
            tellmar::testing::PutRegister(b, {"TestDrv", "CAN_0", "TestDev", node, "map.map;proj", ""});
        };
        uint32_t op = 0, wParam = 0;
        switch (r.Below(16)) {
        case 0: { // registration by address string: the library gives the target type and converters
            names();
            char address[64];
            std::snprintf(address, sizeof address, "0|%X|%u|%u|%u|%u", 0x10 + r.Below(2), unsigned(Type(r)),
                          unsigned(Access(r)), unsigned(Converter(r)), unsigned(Converter(r)));
            b.Put(blk::Register::Address, address);
            b.Put(blk::Register::Access, Access(r));
            b.Put(blk::Register::DataType, uint32_t(r.OneIn(3) ? 0 : Type(r)));
            b.Put(blk::Register::Count, Count(r));
            op = REQUEST_REGISTER_DATAPOINT;
            break;
        }
        case 1:
        case 2: { // direct registration: every field the client's
            using D = blk::RegisterDirect;
            names();
            b.Put(D::AddressMode, uint8_t(r.Below(2)));
            b.Put(D::Address, 0x10 + r.Below(2));
            b.Put(D::Access, Access(r));
            b.Put(D::ReadConverter, Converter(r));
            b.Put(D::WriteConverter, Converter(r));
            b.Put(D::TargetDataType, uint32_t(Type(r)));
            b.Put(D::DataType, uint32_t(Type(r)));
            b.Put(D::Count, Count(r));
            b.Put(D::Default, {r.Byte(), r.Byte(), r.Byte(), r.Byte()});
            for (ValueField f : {D::SigMin, D::SigMax, D::VarMin, D::VarMax})
                b.Put(f, {r.Byte(), r.Byte(), r.Byte(), r.Byte()});
            op = REQUEST_REGISTER_DATAPOINT_DIRECT;
            break;
        }
        case 3:
        case 4: { // a value written: up to the whole value field, random bytes
            b.Put(blk::Point::Handle, handle());
            std::vector<uint8_t> value(r.OneIn(2) ? 4 : 1 + r.Below(uint32_t(kMaxValueBytes)));
            for (auto& v : value) v = r.Byte();
            b.Put(blk::PointValue::Value, value);
            op = r.OneIn(4) ? REQUEST_SET_READ_DATA : REQUEST_WRITE_DATAPOINT;
            break;
        }
        case 5:
            b.Put(blk::Point::Handle, handle());
            op = r.OneIn(2) ? REQUEST_READ_DATAPOINT : REQUEST_READ_DATAPOINT_TIMESTAMP;
            break;
        case 6:
            b.Put(blk::Point::Handle, handle());
            b.Put(blk::Activate::On, int32_t(r.Below(3)));
            op = REQUEST_ACTIVATE_DATAPOINT;
            break;
        case 7:
            b.Put(blk::Point::Handle, handle());
            b.Put(blk::SetPollTime::PollTime,
                  r.OneIn(8) ? int32_t(r.Below(0xFFFFFFFF)) : kPollTimes[r.Below(std::size(kPollTimes))]);
            op = REQUEST_SET_POLLTIME;
            break;
        case 8:
            b.Put(blk::Point::Handle, handle());
            b.Put(blk::PointAddress::AddressMode, uint8_t(r.Below(2)));
            b.Put(blk::PointAddress::Address, 0x10 + r.Below(2));
            b.Put(blk::PointAddress::Count, Count(r));
            op = REQUEST_SET_DATAPOINT_ADDRESS;
            break;
        case 9:
            b.Put(blk::Point::Handle, handle());
            op = r.OneIn(3) ? REQUEST_CLEAR_DATAPOINT : REQUEST_GET_DEVICE_PARA;
            break;
        case 10:
            wParam = handle();
            b.Put(blk::Point::Handle, handle());
            static constexpr uint32_t kQueries[] = {REQUEST_GET_DATAPOINT_SIZE, REQUEST_GET_POLLTIME,
                                                    REQUEST_MODE_WRITE_DATAPOINT, REQUEST_GET_DATAPOINT_ADDRESS};
            op = kQueries[r.Below(std::size(kQueries))];
            break;
        case 11: { // the slot set up again: its own parameters, or others
            static constexpr const char* kSlots[] = {"CAN_0", "can_0"};
            static constexpr const char* kParameters[] = {"", "250000"};
            tellmar::testing::PutSlot(b, "TestDrv", kSlots[r.Below(2)]);
            b.Put(blk::SetDriverParameter::Parameter, kParameters[r.Below(2)]);
            op = REQUEST_SET_DRIVER_PARAMETER;
            break;
        }
        case 12: { // a plain point of a few elements: chains of points of different sizes
            using D = blk::RegisterDirect;
            names();
            b.Put(D::AddressMode, 0);
            b.Put(D::Address, 0x10);
            b.Put(D::Access, ACCESS_RD | ACCESS_WR_CONFIRMED);
            b.Put(D::ReadConverter, 255);
            b.Put(D::WriteConverter, 255);
            b.Put(D::TargetDataType, DATATYPE_ULONG);
            b.Put(D::DataType, DATATYPE_ULONG);
            b.Put(D::Count, 1 + r.Below(3));
            op = REQUEST_REGISTER_DATAPOINT_DIRECT;
            break;
        }
        default: // the answers of a slot cycle come in between
            for (auto& own : handles_) std::erase_if(own, [&](uint32_t h) { return !P(h); });
            ctl_->values[TestDrvControl::Key(BYTE(r.Below(2)), 0x10 + r.Below(2))] =
                std::vector<BYTE>(1 + r.Below(20480), r.Byte());
            AnsweredCycle();
            return true;
        }
        std::optional<int32_t> result;
        auto send = [&] {
            result = c.Op(op, wParam);
            return result.has_value();
        };
        // A set-up takes the answers of the list out.
        if (!(op == REQUEST_SET_DRIVER_PARAMETER ? Answering(send) : send())) return false;
        if ((op == REQUEST_REGISTER_DATAPOINT || op == REQUEST_REGISTER_DATAPOINT_DIRECT) && *result != 0)
            handles.push_back(uint32_t(*result));
        // (A write leaves every read buffer as it was: CheckFetched holds it to the answers.)
        if (op == REQUEST_SET_READ_DATA && *result == 1) {
            // A preset taken: no point reads it as valid data.
            const S_DATAPOINT* p = P(b.Get(blk::Point::Handle));
            EXPECT_NE(p, nullptr);
            for (const S_DATAPOINT* q = p ? CServerCore::ChainHead(const_cast<S_DATAPOINT*>(p)) : nullptr; q;
                 q = q->NextSameAddress)
                EXPECT_FALSE(q->ExistData && q->DataBufferRead == p->DataBufferRead) << "a preset read as valid";
        }
        return true;
    }

    S_SLOT* slot_ = nullptr;
    std::vector<std::unique_ptr<tellmar::testing::RawClient>> clients_;
    std::vector<std::vector<uint32_t>> handles_;
    std::vector<uint32_t> gone_;                              // handles of departed clients
    std::unordered_map<uint32_t, std::vector<BYTE>> fetched_; // handle -> what a point with data holds
};

TEST_F(RandomClientRequests, EveryRequestIsAnsweredAndStaysInItsBuffers) {
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1);
    slot_ = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    ASSERT_NE(slot_, nullptr);
    ctl_->record = false;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        // Fresh clients for each seed: a closed connection takes its points along.
        clients_.clear();
        // Looked at on the core loop, which frees the points and then their device.
        ASSERT_TRUE(tellmar::testing::WaitFor([&] {
            bool gone = false;
            server_->Call([&] { gone = Core().DataPointCount() == 0 && !slot_->FirstDevice; });
            return gone;
        }));
        handles_.assign(3, {});
        fetched_.clear();
        for (size_t k = 0; k < handles_.size(); ++k) {
            clients_.push_back(
                std::make_unique<tellmar::testing::RawClient>(std::filesystem::path(runtime_) / "Tellmar.sock"));
            ASSERT_NE(clients_.back()->Login(), 0u);
        }
        Rng r(seed);
        const size_t steps = tellmar::testing::FuzzRuns(1500);
        for (size_t i = 0; i < steps; ++i) {
            ASSERT_TRUE(RandomRequest(r, r.Below(uint32_t(clients_.size())))) << "no reply at step " << i;
            CheckChains();
            CheckFetched();
            ASSERT_FALSE(HasFailure()) << "at step " << i;
        }
    }
}

// A model of the simulated module and of what each point may read, against
// the server under 5 clients' random requests: registrations of mixed
// element types and counts at a few shared addresses, poll times (0, negative,
// positive), activations, reads, writes, presets, clears, set-ups with the
// same and with new parameters, scans and a slow driver that holds the slot
// while reads wait and fall back to the read copy. Every word of the module
// carries its address, element and version; writes and presets carry their
// own tags. A read answered with result 1 must show, in every word its value
// has, a word the module answered or a client wrote at that element, all
// put there no earlier than one answer that brought every byte the point
// reads since it was registered; without a warning that answer must also be
// one since the last set-up with new parameters. Every write handed to the
// driver carries its own client's latest bytes (writers of one address, some
// of them never sent); a write to one byte of a word made while a write to
// another byte waits takes that byte along; a preset leaves what the points
// with read buffers of their own read; the direct link reads no value of a
// failed device.
class ModuleModel {
public:
    // The module as it holds its bytes: parameters in units of 4 bytes (an
    // address code << 16 | index names unit `index` of `code`, the units of a
    // value one after another), and one memory counted by the byte that a
    // C variable names by its address, a userware variable by it less the
    // userware base and a firmware one by it less the firmware base. Three
    // regions of 16 words each: two runs of parameter units and a run of
    // memory; no point reaches from one into another.
    static constexpr size_t kRegions = 3;
    static constexpr size_t kWords = 16;
    static constexpr DWORD kUnits[] = {0x40, 0x50}; // first unit of regions 0 and 1
    static constexpr DWORD kMemory = 0x800100;      // first byte of region 2
    static constexpr DWORD kUserwareBase = 0x40000, kFirmwareBase = 0x800000;
    static bool IsMemory(size_t a) { return a == 2; }
    // A point's address on word `element` of region a, through address mode `mode`.
    static DWORD AddressOf(size_t a, BYTE mode, size_t element) {
        if (!IsMemory(a)) return kUnits[a] + DWORD(element);
        const DWORD at = kMemory + 4 * DWORD(element);
        return mode == ADRESSMODE_USERWARE ? at - kUserwareBase : mode == ADRESSMODE_FIRMWARE ? at - kFirmwareBase : at;
    }
    // The region and word a telegram of (mode, address) begins at; {SIZE_MAX, 0} outside them.
    static std::pair<size_t, size_t> Locate(BYTE mode, DWORD address) {
        if (mode == ADRESSMODE_DIRECT) {
            for (size_t a = 0; a < std::size(kUnits); ++a)
                if (address >= kUnits[a] && address < kUnits[a] + kWords) return {a, address - kUnits[a]};
            return {SIZE_MAX, 0};
        }
        uint64_t at = address;
        if (mode == ADRESSMODE_USERWARE) at += kUserwareBase;
        else if (mode == ADRESSMODE_FIRMWARE) at += kFirmwareBase;
        else if (mode != ADRESSMODE_C_VARIABLE) return {SIZE_MAX, 0};
        if (at < kMemory || at >= kMemory + 4 * kWords || (at - kMemory) % 4) return {SIZE_MAX, 0};
        return {2, size_t(at - kMemory) / 4};
    }
    // The bytes a write telegram of the point sends: a parameter's whole
    // units, from the write buffer (zeros past its end); memory, the value's bytes.
    static std::vector<BYTE> Sent(BYTE mode, const std::vector<BYTE>& buffer, size_t valueBytes) {
        const size_t n = mode == ADRESSMODE_DIRECT ? (valueBytes + 3) / 4 * 4 : valueBytes;
        std::vector<BYTE> out(n, 0);
        for (size_t i = 0; i < n && i < buffer.size(); ++i) out[i] = buffer[i];
        return out;
    }

    // The module's word of an element in the current version.
    uint32_t ModuleWord(size_t a, size_t k) const {
        return 0x10000000u | uint32_t(a) << 24 | uint32_t(k) << 16 | (version_ & 0xFFFF);
    }
    std::vector<BYTE> ModuleBytes(size_t a) const {
        std::vector<BYTE> bytes;
        for (size_t k = 0; k < kWords; ++k) {
            const uint32_t w = ModuleWord(a, k);
            bytes.insert(bytes.end(), reinterpret_cast<const BYTE*>(&w), reinterpret_cast<const BYTE*>(&w) + 4);
        }
        return bytes;
    }
    void NextVersion() { ++version_; }
    static uint32_t WrittenWord(size_t k, uint32_t n) { return 0x50000000u | uint32_t(k) << 16 | (n & 0xFFFF); }
    // A preset's byte 2 (0x40 and up) and byte 3 (0x70) appear in no other word or part byte.
    static uint32_t PresetWord(size_t k, uint32_t n) {
        return 0x70000000u | (0x40u | uint32_t(k)) << 16 | (n & 0xFFFF);
    }
    static bool PresetByte(size_t at, BYTE b) { return (at == 2 && (b & 0xF0) == 0x40) || (at == 3 && b == 0x70); }

    // The module answered `words` at address a for a read sent at scheduler
    // time `at`; a client wrote `words` there.
    // (Their first word is element `first` of the address: a point on a unit inside its block.)
    void Answered(size_t a, size_t first, std::vector<uint32_t> words, uint32_t at) {
        events_[a].push_back({++seq_, true, at, first, std::move(words)});
    }
    void Written(size_t a, size_t first, std::vector<uint32_t> words) {
        events_[a].push_back({++seq_, false, 0, first, std::move(words)});
    }
    uint64_t Now() const { return seq_; }
    // A mark: what was answered before it no longer counts for some points.
    uint64_t Mark() { return ++seq_; }
    void NewParameters() { changed_ = ++seq_; }

    // Empty when the read is one the model allows, else why not. A value read
    // valid by an activated real-time point of period `period` (0: none) was
    // asked for no more than three periods before `now`: its deadline.
    std::string Check(size_t a, size_t first, uint64_t joined, const std::vector<uint32_t>& value, bool warned,
                      uint32_t period = 0, uint32_t now = 0) const {
        const std::vector<Event>& events = events_[a];
        uint64_t newest = UINT64_MAX; // every word was put there no earlier than this
        for (size_t k = 0; k < value.size(); ++k) {
            uint64_t latest = 0;
            bool written = false;
            for (const Event& e : events)
                if (first + k >= e.first && first + k - e.first < e.words.size() &&
                    e.words[first + k - e.first] == value[k]) {
                    if (e.answer) latest = e.seq;
                    else written = true;
                }
            if (!latest) {
                char text[128];
                std::snprintf(text, sizeof text, "element %zu reads %08X, %s", k, value[k],
                              written ? "a client's write that no answer brought" : "which nobody fetched there");
                return text;
            }
            newest = std::min(newest, latest);
        }
        const uint64_t since = warned ? joined : std::max(joined, changed_);
        bool late = false;
        for (const Event& e : events) {
            if (!e.answer || e.first > first || e.first + e.words.size() < first + value.size() || e.seq < since ||
                e.seq > newest)
                continue;
            if (warned || !period || uint64_t(now) <= uint64_t(e.at) + 3ull * period) return {};
            late = true;
        }
        if (late) return "read as valid past its real-time deadline";
        return warned ? "read without an answer that brought all its bytes since it was registered"
                      : "read as valid without an answer that brought all its bytes since it was registered, its "
                        "device's failure or the slot's new parameters";
    }

private:
    struct Event {
        uint64_t seq;
        bool answer;
        uint32_t at; // scheduler time the read was sent at
        size_t first;
        std::vector<uint32_t> words;
    };
    std::vector<Event> events_[kRegions];
    uint64_t seq_ = 0;
    uint64_t changed_ = 0;
    uint32_t version_ = 1;
};

class ModelledClientRequests : public ClientBlockThroughServer, public ::testing::WithParamInterface<uint32_t> {
protected:
    struct Kind {
        LONG online, target, count;
    };
    // Values of whole words; several of them fetch fewer bytes than their buffers hold.
    static constexpr Kind kKinds[] = {
        {DATATYPE_LONG, DATATYPE_LONG, 1},   {DATATYPE_LONG, DATATYPE_LONG, 2},  {DATATYPE_LONG, DATATYPE_LONG, 3},
        {DATATYPE_CHAR, DATATYPE_LONG, 4},   {DATATYPE_CHAR, DATATYPE_LONG, 8},  {DATATYPE_SHORT, DATATYPE_LONG, 2},
        {DATATYPE_SHORT, DATATYPE_LONG, 4},  {DATATYPE_BIT, DATATYPE_LONG, 32},  {DATATYPE_STRING, DATATYPE_LONG, 2},
        {DATATYPE_ULONG, DATATYPE_ULONG, 2}, {DATATYPE_SHORT, DATATYPE_SHORT, 2}};
    static constexpr int32_t kPollTimes[] = {0, 200, 1000, -200, -1000};
    static constexpr const char* kParameters[] = {"", "250000"};

    struct Point {
        uint32_t handle;
        size_t address;
        LONG size;       // SizeDataBuffer
        size_t words;    // of its value
        uint64_t joined; // answers before this one do not count for it
        int32_t poll;
        LONG count = 1;
        // A point that writes some bytes of its first word (`parts`): through
        // part converters, or a value narrower than the unit it travels in.
        size_t part = 0;
        std::vector<size_t> parts{};
        BYTE mode = ADRESSMODE_DIRECT;
        const char* node = kNodes[0];
        size_t lastWrite = 0;       // its latest write in made_, + 1 (0: none)
        size_t offset = 0;          // its first unit's element of the address (a unit inside the block)
        bool parameterOnly = false; // a narrow parameter value: no memory point has it
    };
    // A client's write as the model sees it: the bytes of the address's value
    // it sets (under its mask), and whether it is still its point's latest
    // write at that address, the point alive.
    struct Write {
        uint64_t seq; // model time it was made
        size_t address;
        uint32_t handle;
        std::vector<BYTE> bytes, mask;
        bool live;
    };
    // A telegram the module took at an address, at model time `seq`; `told`:
    // the server was handed its outcome (a receive call that returned 1 came
    // with its entry; not while a scan holds the slot, nor for a receive of 0).
    struct Taken {
        uint64_t seq;
        std::vector<BYTE> bytes;   // of the address's block
        std::vector<bool> covered; // the bytes the telegram carried
        bool told = false;
    };

    void SetUp() override {
        ClientBlockThroughServer::SetUp();
        ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1);
        slot_ = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
        ASSERT_NE(slot_, nullptr);
        ctl_->record = false;
        ctl_->writesChangeValues = true;    // the module holds what it takes,
        ctl_->writesTakenAtTransmit = true; // as they are sent: a telegram out is the module's
        ctl_->moduleBytes = true;           // and a block's units are the bytes of the units in it
    }
    void TearDown() override {
        ctl_->LetGo("CAN_0");
        if (held_.joinable()) held_.join();
        ClientBlockThroughServer::TearDown();
    }

    // The module changes on its own: no write made before binds what it
    // holds. The server cannot know of it until it reads the word again, so
    // the words before stay what a telegram may carry; unless the server
    // must have forgotten them (`forgotten`: its device failed meanwhile).
    void PutModule(bool forgotten = false) {
        std::lock_guard lock(ctl_->mutex);
        for (size_t a = 0; a < ModuleModel::kRegions; ++a) {
            const std::vector<BYTE> bytes = model_.ModuleBytes(a);
            ctl_->PutBytes(kNodes[0], ModuleView(a), ModuleModel::AddressOf(a, ModuleView(a), 0), bytes.data(),
                           bytes.size());
            for (size_t k = 0; k < ModuleModel::kWords; ++k) {
                if (forgotten) moduleWords_[a][k].clear();
                moduleWords_[a][k].insert(model_.ModuleWord(a, k));
            }
            reset_[a] = model_.Mark();
        }
    }
    // The point behind a record of the server's, or null.
    const Point* PointOf(const S_DATAPOINT* record) {
        for (const auto& mine : points_)
            for (const Point& p : mine)
                if (P(p.handle) == record) return &p;
        return nullptr;
    }
    // Every byte of a write telegram is one that a write of the address still
    // waiting sets there, or one of a word the module holds there now or held
    // since it last took a telegram there (it may have changed on its own
    // meanwhile): never a byte of a write that was replaced, cleared, moved
    // away or never made, nor one the module held before a telegram it took.
    void CheckSent(const TestDrvEntry& e) {
        const auto [a, first] = ModuleModel::Locate(e.mode, e.address);
        if (e.send != 1 || a == kNone) return;
        const std::vector<BYTE> sent = ModuleModel::Sent(e.mode, e.write, e.valueBytes);
        for (size_t k = 0; 4 * k < sent.size() && first + k < ModuleModel::kWords; ++k) {
            bool fits = false;
            const size_t el = first + k;
            for (auto it = moduleWords_[a][el].begin(); it != moduleWords_[a][el].end() && !fits; ++it) {
                fits = true;
                for (size_t j = 0; j < 4 && 4 * k + j < sent.size() && fits; ++j)
                    fits =
                        sent[4 * k + j] == BYTE(*it >> (8 * j)) || SetByAWaitingWrite(a, 4 * el + j, sent[4 * k + j]);
            }
            std::string held;
            for (uint32_t w : moduleWords_[a][el]) {
                char t[16];
                std::snprintf(t, sizeof t, " %08x", w);
                held += t;
            }
            EXPECT_TRUE(fits) << "a write telegram " << int(e.mode) << "|" << std::hex << e.address << " on " << e.node
                              << " carried bytes of no waiting write and of no word the module holds there: region "
                              << std::dec << a << " element " << el << " " << std::hex << Word(sent, k)
                              << " (held:" << held << ")";
        }
    }
    static uint32_t Word(const std::vector<BYTE>& bytes, size_t k) {
        uint32_t w = 0;
        for (size_t j = 0; j < 4 && 4 * k + j < bytes.size(); ++j) w |= uint32_t(bytes[4 * k + j]) << (8 * j);
        return w;
    }
    static constexpr size_t kNone = SIZE_MAX;
    // How the test looks at what the module holds in region a: parameters by
    // their units, memory by its C-variable addresses.
    static BYTE ModuleView(size_t a) { return ModuleModel::IsMemory(a) ? ADRESSMODE_C_VARIABLE : ADRESSMODE_DIRECT; }
    // A module under two names, as its driver addresses it by its number.
    static constexpr const char* kNodes[] = {"M3", "M03"};
    bool SetByAWaitingWrite(size_t a, size_t at, BYTE b) const {
        for (const Write& w : made_)
            if (w.live && w.address == a && at < w.mask.size() && w.mask[at] && w.bytes[at] == b) return true;
        return false;
    }
    // What the driver was handed and answered in the cycles since the last
    // call, in their order: every write telegram is checked, the words the
    // module held and answered are noted (none from a silent module).
    void TakeAnswers() {
        std::vector<TestDrvCall> calls;
        {
            std::lock_guard lock(ctl_->mutex);
            calls.swap(ctl_->calls);
        }
        for (const TestDrvCall& call : calls) {
            if (call.kind == CALL_TRANSMIT) {
                // Each telegram checked, then taken by the module, in the list's
                // order; only the next receive call may tell the server of them.
                untold_.clear();
                for (const TestDrvEntry& e : call.entries) {
                    CheckSent(e);
                    const auto [a, first] = ModuleModel::Locate(e.mode, e.address);
                    if (!e.confirmed || a == kNone) continue;
                    const std::vector<BYTE> sent = ModuleModel::Sent(e.mode, e.write, e.valueBytes);
                    Taken t{model_.Mark(), std::vector<BYTE>(4 * ModuleModel::kWords),
                            std::vector<bool>(4 * ModuleModel::kWords)};
                    for (size_t i = 0; i < sent.size() && 4 * first + i < t.bytes.size(); ++i) {
                        t.bytes[4 * first + i] = sent[i];
                        t.covered[4 * first + i] = true;
                    }
                    taken_[a].push_back(std::move(t));
                    untold_[e.record] = {a, taken_[a].size() - 1};
                    // The words it reached: those it wrote whole, the others each word held there under its bytes.
                    for (size_t k = 0; 4 * k < sent.size() && first + k < ModuleModel::kWords; ++k) {
                        std::set<uint32_t> now;
                        const size_t n = std::min<size_t>(4, sent.size() - 4 * k);
                        const uint32_t mask = n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1;
                        for (uint32_t w : n == 4 ? std::set<uint32_t>{0} : moduleWords_[a][first + k])
                            now.insert((w & ~mask) | (Word(sent, k) & mask));
                        moduleWords_[a][first + k] = std::move(now);
                    }
                }
                continue;
            }
            if (call.kind == CALL_INIT) {
                // A set-up of the slot: the server had the list's outcome
                // from the driver before it, so what the module took is told.
                for (const auto& [record, at] : untold_) taken_[at.first][at.second].told = true;
                untold_.clear();
                continue;
            }
            if (call.kind != CALL_RECEIVE) continue;
            if (receiveZero_) untold_.clear(); // never evaluated
            for (const TestDrvEntry& e : call.entries) {
                if (auto it = untold_.find(e.record); it != untold_.end() && !receiveZero_) {
                    taken_[it->second.first][it->second.second].told = true;
                    untold_.erase(it);
                }
                const auto [a, first] = ModuleModel::Locate(e.mode, e.address);
                if (a == kNone || e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM)) continue;
                if (e.receive == 1 && !e.answer.empty()) {
                    std::vector<uint32_t> words;
                    for (size_t k = 0; 4 * k + 4 <= e.answer.size() && first + k < ModuleModel::kWords; ++k) {
                        words.push_back(Word(e.answer, k));
                        moduleWords_[a][first + k].insert(words.back());
                    }
                    model_.Answered(a, first, std::move(words), call.t0);
                }
            }
        }
    }
    // A write made: the model notes what it sets; its point's write before it is replaced.
    void NoteWrite(Point& p, std::vector<BYTE> bytes, std::vector<BYTE> mask) {
        // At the point's place in the address's block.
        bytes.insert(bytes.begin(), 4 * p.offset, 0);
        mask.insert(mask.begin(), 4 * p.offset, 0);
        if (p.lastWrite) made_[p.lastWrite - 1].live = false;
        made_.push_back({model_.Mark(), p.address, p.handle, std::move(bytes), std::move(mask), true});
        p.lastWrite = made_.size();
    }
    // Whether telegram t carries at byte `at` the byte of a write of w's address made after w.
    bool LaterWriteSent(const Write& w, size_t at, const Taken& t) const {
        for (const Write& later : made_)
            if (later.address == w.address && later.seq > w.seq && at < later.mask.size() && later.mask[at] &&
                at < t.bytes.size() && t.covered[at] && t.bytes[at] == later.bytes[at])
                return true;
        return false;
    }
    std::string Describe(const Write& w) const {
        std::string text;
        char b[64];
        std::snprintf(b, sizeof b, "\n  write at %zu, seq %llu, handle %u:", w.address, (unsigned long long)w.seq,
                      w.handle);
        text += b;
        for (size_t i = 0; i < w.bytes.size(); ++i) {
            std::snprintf(b, sizeof b, " %02x/%02x", w.bytes[i], w.mask[i]);
            text += b;
        }
        for (const Taken& t : taken_[w.address]) {
            std::snprintf(b, sizeof b, "\n  taken seq %llu:", (unsigned long long)t.seq);
            text += b;
            for (size_t i = 0; i < t.bytes.size(); ++i) {
                if (!t.covered[i]) continue;
                std::snprintf(b, sizeof b, " %zu:%02x", i, t.bytes[i]);
                text += b;
            }
        }
        return text;
    }
    // The point's write waits no more for the model: its point is cleared or gone.
    void DropWrite(const Point& p) {
        if (p.lastWrite) made_[p.lastWrite - 1].live = false;
    }
    // Once no write of an address waits: every byte the last write of it set
    // (of a point alive there, its write confirmed) is what the module holds,
    // and each point's write state says what became of its latest write: 2
    // only when a telegram the module took since carried its bytes, 4 only
    // when none did.
    void CheckWrites() {
        std::map<uint32_t, BYTE> states; // handle -> FlagWrite
        std::set<size_t> waiting;        // addresses
        ASSERT_TRUE(server_->Call([&] {
            for (S_DATAPOINT* q = slot_->WriteList; q; q = q->NextWrite)
                if (q->FlagWrite == FLAGWRITE_PENDING)
                    waiting.insert(ModuleModel::Locate(q->AddressMode, q->Address).first);
            for (const auto& mine : points_)
                for (const Point& o : mine)
                    if (S_DATAPOINT* q = Core().Server_IsValidDataPoint(o.handle)) states[o.handle] = q->FlagWrite;
        }));
        std::map<uint64_t, std::vector<BYTE>> module;
        {
            std::lock_guard lock(ctl_->mutex);
            for (size_t a = 0; a < ModuleModel::kRegions; ++a)
                module[a] = ctl_->Bytes(kNodes[0], ModuleView(a), ModuleModel::AddressOf(a, ModuleView(a), 0),
                                        4 * ModuleModel::kWords);
        }
        for (size_t a = 0; a < ModuleModel::kRegions; ++a) {
            if (waiting.count(a)) continue;
            for (size_t at = 0; at < module[a].size(); ++at) {
                const Write* last = nullptr;
                for (const Write& w : made_)
                    if (w.address == a && w.seq > reset_[a] && at < w.mask.size() && w.mask[at] &&
                        (!last || w.seq > last->seq))
                        last = &w;
                if (!last || !last->live || states[last->handle] != FLAGWRITE_DONE) continue;
                EXPECT_EQ(module[a][at], last->bytes[at])
                    << "the module does not hold the last write of byte " << at << " at address " << a;
            }
        }
        for (const auto& mine : points_)
            for (const Point& o : mine) {
                if (!o.lastWrite || waiting.count(o.address)) continue;
                const Write& w = made_[o.lastWrite - 1];
                if (!w.live || w.address != o.address) continue;
                // A telegram the module took since carried the write's bytes
                // (`exactly`), or in their place bytes of later writes.
                bool exactly = false, carried = false;
                for (const Taken& t : taken_[w.address]) {
                    if (t.seq < w.seq) continue;
                    bool own = true, some = true;
                    for (size_t at = 0; at < w.mask.size(); ++at) {
                        if (!w.mask[at]) continue;
                        const bool mine = at < t.bytes.size() && t.covered[at] && t.bytes[at] == w.bytes[at];
                        own &= mine;
                        some &= mine || LaterWriteSent(w, at, t);
                    }
                    exactly |= own && t.told;
                    carried |= some;
                }
                const BYTE state = states[o.handle];
                if (state == FLAGWRITE_DONE) {
                    EXPECT_TRUE(carried) << "write state 2, but no telegram the module took carried the write"
                                         << Describe(w);
                } else if (state == FLAGWRITE_FAILED) {
                    EXPECT_FALSE(exactly)
                        << "write state 4, but a telegram the module took carried the write" << Describe(w);
                }
            }
    }
    // The deadline a valid read of the point must keep: its period when it
    // is an activated real-time point, else 0.
    uint32_t Period(const Point& p) {
        if (p.poll <= 0) return 0;
        const S_DATAPOINT* q = P(p.handle);
        return q && q->Activated ? uint32_t(p.poll) : 0;
    }
    void Cycles(int n) {
        ctl_->record = true;
        Cycle(slot_, n);
        ctl_->record = false;
        TakeAnswers();
        CheckWrites();
    }
    // A set-up of the slot by client c: it takes the answers of the list out first.
    void SetUpSlot(tellmar::testing::RawClient& c, const char* parameters) {
        ClientBlock b = c.Block();
        tellmar::testing::PutSlot(b, "TestDrv", "CAN_0");
        b.Put(blk::SetDriverParameter::Parameter, parameters);
        ctl_->record = true;
        const std::optional<int32_t> result = c.Op(REQUEST_SET_DRIVER_PARAMETER);
        ctl_->record = false;
        TakeAnswers();
        CheckWrites();
        EXPECT_EQ(result, std::optional<int32_t>(1));
    }

    // Checks a read's reply in the client's block against the model.
    void CheckRead(tellmar::testing::RawClient& c, const Point& p, int32_t result, const char* path) {
        const uint16_t error = c.Block().Error();
        if (result != 1) return;
        ++validReads_;
        EXPECT_TRUE(error == 0 || error == ERR_READ_REALTIME) << "result 1 with error " << error;
        std::vector<uint32_t> value(p.words);
        for (size_t k = 0; k < p.words; ++k) value[k] = c.Block().ReadU32(blk::PointValue::Value.off + 4 * k);
        const std::string why =
            model_.Check(p.address, p.offset, p.joined, value, error != 0, Period(p), Core().SchedulerTime());
        EXPECT_TRUE(why.empty()) << path << " read (1, " << error << "): " << why;
    }
    // A read as the direct link makes it, on the core loop: with the slot's
    // lock when it is free, else from the read copy. A valid value is checked
    // as a client's (1, 0).
    void LinkRead(const Point& p, const char* path) {
        ReadValidity v = ReadValidity::NoData;
        std::vector<BYTE> bytes;
        ASSERT_TRUE(server_->Call([&] {
            S_DATAPOINT* q = Core().Server_IsValidDataPoint(p.handle);
            if (!q) return;
            SlotLockGuard lock = CServerCore::TryLockSlot(slot_, 0);
            v = Core().PeekDataPoint(q, static_cast<bool>(lock), &bytes);
        }));
        if (v != ReadValidity::Valid) return;
        ++validReads_;
        std::vector<uint32_t> value(p.words);
        for (size_t k = 0; k < p.words && 4 * k + 4 <= bytes.size(); ++k) std::memcpy(&value[k], &bytes[4 * k], 4);
        const std::string why =
            model_.Check(p.address, p.offset, p.joined, value, false, Period(p), Core().SchedulerTime());
        EXPECT_TRUE(why.empty()) << path << " read by the direct link as valid: " << why;
    }

    uint32_t Register(tellmar::testing::RawClient& c, std::mt19937& r, Point* out) {
        using D = blk::RegisterDirect;
        const Kind& kind = kKinds[r() % std::size(kKinds)];
        const size_t a = r() % ModuleModel::kRegions;
        // Some lie on a unit inside another's block: their bytes are the block's too.
        const size_t offset = r() % 3 == 0 ? 1 + r() % 8 : 0;
        const BYTE mode = ModeFor(r, a);
        const char* node = kNodes[r() % 2];
        ClientBlock b = c.Block();
        tellmar::testing::PutRegister(b, {"TestDrv", "CAN_0", "TestDev", node, "map.map;proj", ""});
        b.Put(D::AddressMode, mode);
        b.Put(D::Address, ModuleModel::AddressOf(a, mode, offset));
        // Some points read or write only: a reader that registers where only
        // writers are gets read buffers of its own.
        const uint32_t access = r() % 4 ? ACCESS_RD | ACCESS_WR_CONFIRMED : r() % 2 ? ACCESS_RD : ACCESS_WR_CONFIRMED;
        b.Put(D::Access, access);
        b.Put(D::ReadConverter, 255);
        b.Put(D::WriteConverter, 255);
        b.Put(D::TargetDataType, uint32_t(kind.target));
        b.Put(D::DataType, uint32_t(kind.online));
        b.Put(D::Count, kind.count);
        const uint32_t h = uint32_t(c.Op(REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
        if (!h) return 0;
        const LONG size = Core().Server_GetDataPointSize(h);
        *out = {h, a, size, size_t(DataValueSize(kind.online, kind.target, kind.count)) / 4, model_.Now(), 0};
        out->count = kind.count;
        out->offset = offset;
        out->mode = mode;
        out->node = node;
        return h;
    }

    // A memory point by any of the three modes that reach the memory.
    static BYTE ModeFor(std::mt19937& r, size_t a) {
        static constexpr BYTE kMemoryModes[] = {ADRESSMODE_C_VARIABLE, ADRESSMODE_USERWARE, ADRESSMODE_FIRMWARE};
        return ModuleModel::IsMemory(a) ? kMemoryModes[r() % 3] : BYTE(ADRESSMODE_DIRECT);
    }
    // A point on some bytes of the first word of an address: one byte through
    // its part converter, two packed CHARs through bytes 0 and 1, or a
    // parameter's CHAR or SHORT value, which travels in its whole unit. One
    // that reads as well shares the read buffer of the address's readers,
    // which a preset may fill.
    struct PartKind {
        LONG online, target, count;
        uint32_t converter; // 255: none; else that of byte 0 (4 + byte for the part ones)
        std::vector<size_t> parts{};
        bool parameterOnly;
    };
    uint32_t RegisterPart(tellmar::testing::RawClient& c, std::mt19937& r, Point* out) {
        using D = blk::RegisterDirect;
        const size_t a = r() % ModuleModel::kRegions;
        const size_t part = r() % 4;
        const PartKind kinds[] = {
            {DATATYPE_CHAR, DATATYPE_LONG, 1, uint32_t(4 + part), {part}, false},
            {DATATYPE_CHAR, DATATYPE_LONG, 2, 4, {0, 1}, false},
            {DATATYPE_LONG, DATATYPE_CHAR, 1, 4, {0}, true},
            {DATATYPE_CHAR, DATATYPE_CHAR, 1, 255, {0}, true},
            {DATATYPE_SHORT, DATATYPE_SHORT, 1, 255, {0, 1}, true},
        };
        const PartKind& kind = kinds[r() % 3 ? 0 : 1 + r() % 4];
        if (kind.parameterOnly && ModuleModel::IsMemory(a)) return 0;
        const size_t offset = r() % 3 == 0 ? 1 + r() % 8 : 0;
        const BYTE mode = ModeFor(r, a);
        const char* node = kNodes[r() % 2];
        ClientBlock b = c.Block();
        tellmar::testing::PutRegister(b, {"TestDrv", "CAN_0", "TestDev", node, "map.map;proj", ""});
        b.Put(D::AddressMode, mode);
        b.Put(D::Address, ModuleModel::AddressOf(a, mode, offset));
        b.Put(D::Access, r() % 2 ? ACCESS_RD | ACCESS_WR_CONFIRMED : ACCESS_WR_CONFIRMED);
        b.Put(D::ReadConverter, kind.converter);
        b.Put(D::WriteConverter, kind.converter);
        b.Put(D::TargetDataType, uint32_t(kind.target));
        b.Put(D::DataType, uint32_t(kind.online));
        b.Put(D::Count, kind.count);
        const uint32_t h = uint32_t(c.Op(REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
        if (!h) return 0;
        *out = {h, a, Core().Server_GetDataPointSize(h), 0, model_.Now(), 0};
        out->count = kind.count;
        out->part = 1;
        out->parts = kind.parts;
        out->parameterOnly = kind.parameterOnly;
        out->offset = offset;
        out->mode = mode;
        out->node = node;
        return h;
    }
    // A part point's write of its bytes.
    void WritePart(tellmar::testing::RawClient& c, Point& p) {
        std::vector<BYTE> bytes(4, 0), mask(4, 0), value(4, 0);
        for (size_t i = 0; i < p.parts.size(); ++i) {
            const BYTE byte = BYTE(0x80 | (++writes_ & 0x7F));
            // The value's element i (its byte 0 for the one-byte part point).
            value[p.parts.size() == 1 ? 0 : i] = byte;
            bytes[p.parts[i]] = byte;
            mask[p.parts[i]] = 0xFF;
        }
        c.Block().Put(blk::Point::Handle, p.handle);
        c.Block().Put(blk::PointValue::Value, value);
        if (c.Op(REQUEST_WRITE_DATAPOINT) != std::optional<int32_t>(1)) return;
        NoteWrite(p, std::move(bytes), std::move(mask));
    }
    // A whole point's write: every word of its value tagged.
    void WriteWhole(tellmar::testing::RawClient& c, Point& p) {
        std::vector<uint32_t> words;
        c.Block().Put(blk::Point::Handle, p.handle);
        ClientBlock b = c.Block();
        PutWords(b, p, ModuleModel::WrittenWord, ++writes_, &words);
        if (c.Op(REQUEST_WRITE_DATAPOINT) != std::optional<int32_t>(1)) return;
        model_.Written(p.address, p.offset, words);
        const size_t n = 4 * p.words;
        std::vector<BYTE> bytes(n), mask(n, 0xFF);
        for (size_t k = 0; k < p.words; ++k) std::memcpy(&bytes[4 * k], &words[k], 4);
        NoteWrite(p, std::move(bytes), std::move(mask));
    }
    void WriteAny(tellmar::testing::RawClient& c, Point& p) {
        if (p.part) WritePart(c, p);
        else WriteWhole(c, p);
    }
    // Writes of one address from several clients back to back, some points
    // written twice, and at times a read-once point of the address activated
    // at once after them.
    void Burst(std::mt19937& r, size_t k, Point& p) {
        WriteAny(*clients_[k], p);
        for (size_t j = 0; j < clients_.size(); ++j)
            for (Point& o : points_[j])
                if (o.address == p.address && r() % 2) {
                    WriteAny(*clients_[j], o);
                    if (r() % 4 == 0) WriteAny(*clients_[k], p);
                }
        if (r() % 3) return;
        for (size_t j = 0; j < clients_.size(); ++j)
            for (Point& o : points_[j])
                if (o.address == p.address && o.poll == 0 && j != k) {
                    Activate(*clients_[j], o, true);
                    return;
                }
    }
    // A client's activation; a read-once point's next valid value is one read after it.
    void Activate(tellmar::testing::RawClient& c, Point& p, bool on) {
        c.Block().Put(blk::Point::Handle, p.handle);
        c.Block().Put(blk::Activate::On, int32_t(on));
        const auto result = c.Op(REQUEST_ACTIVATE_DATAPOINT);
        EXPECT_TRUE(result.has_value());
        if (on && result == std::optional<int32_t>(1) && p.poll == 0) p.joined = model_.Mark();
    }
    // The point moves to another address; a write of it still waiting goes along.
    void Move(std::mt19937& r, tellmar::testing::RawClient& c, Point& p) {
        const size_t to = (p.address + 1 + r() % 2) % ModuleModel::kRegions;
        // A narrow parameter value has no memory point.
        if (p.parameterOnly && ModuleModel::IsMemory(to)) return;
        const BYTE mode = ModeFor(r, to);
        BYTE state = 0;
        ASSERT_TRUE(server_->Call([&] {
            if (S_DATAPOINT* q = Core().Server_IsValidDataPoint(p.handle)) state = q->FlagWrite;
        }));
        ClientBlock b = c.Block();
        b.Put(blk::Point::Handle, p.handle);
        b.Put(blk::PointAddress::AddressMode, mode);
        b.Put(blk::PointAddress::Address, ModuleModel::AddressOf(to, mode, 0));
        b.Put(blk::PointAddress::Count, p.count);
        if (c.Op(REQUEST_SET_DATAPOINT_ADDRESS) != std::optional<int32_t>(1)) return;
        // A write still waiting goes to the new address in its place in the
        // queue; it may have gone to the old one as well, in a telegram that
        // was out already.
        if (p.lastWrite) {
            Write& w = made_[p.lastWrite - 1];
            const bool waiting = w.live && state == FLAGWRITE_PENDING;
            w.live = false;
            if (waiting) {
                Write moved = made_[p.lastWrite - 1];
                moved.address = to;
                moved.live = true;
                // At the start of the new address's block.
                moved.bytes.erase(moved.bytes.begin(), moved.bytes.begin() + 4 * p.offset);
                moved.mask.erase(moved.mask.begin(), moved.mask.begin() + 4 * p.offset);
                made_.push_back(std::move(moved));
                p.lastWrite = made_.size();
            }
        }
        p.address = to;
        p.offset = 0;
        p.mode = mode;
        p.joined = model_.Mark();
    }
    // A client ends with its writes waiting; a new client takes its place.
    void Leave(size_t k) {
        tellmar::testing::RawClient& c = *clients_[k];
        EXPECT_TRUE(c.Request(REQUEST_LOGOUT, 0, c.Index()).has_value());
        for (const Point& p : points_[k]) DropWrite(p);
        points_[k].clear();
        clients_[k] = std::make_unique<tellmar::testing::RawClient>(std::filesystem::path(runtime_) / "Tellmar.sock");
        ASSERT_NE(clients_[k]->Login(), 0u);
    }
    // A new client starts as every client program does: it sets the slot up
    // with the slot's own parameters (while the last list is out), then
    // registers a point.
    void Arrive(size_t k, std::mt19937& r) {
        SetUpSlot(*clients_[k], kParameters[parameters_]);
        Point p{};
        if (r() % 5 ? Register(*clients_[k], r, &p) : RegisterPart(*clients_[k], r, &p)) points_[k].push_back(p);
    }

    // A value of the point's whole buffer, each word tagged.
    static void PutWords(ClientBlock& b, const Point& p, uint32_t (*word)(size_t, uint32_t), uint32_t n,
                         std::vector<uint32_t>* words) {
        const size_t count = (size_t(p.size) + 3) / 4;
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t w = word(k, n);
            words->push_back(w);
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&w), reinterpret_cast<const uint8_t*>(&w) + 4);
        }
        b.Put(blk::PointValue::Value, bytes);
    }

    // The slot thread holds the slot in a long transmit while some clients
    // read; their reads wait, then fall back to the read copy (or come in
    // time when the transmit ends first).
    void SlowDriver(std::mt19937& r) {
        ctl_->Hold("CAN_0");
        ctl_->record = true;
        Core().SetSchedulerTime(Core().SchedulerTime() + slot_->CycleTime);
        std::atomic<bool> ended{false};
        held_ = std::thread([this, &ended] {
            Core().Slot_RunCycle(slot_);
            ended = true;
        });
        // A cycle with nothing to send does not call the transmit.
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl_->Holding() == 1 || ended; }));
        TakeAnswers(); // those the held cycle took before its transmit
        std::vector<std::pair<size_t, Point>> reading;
        for (size_t k = 0; k < clients_.size() && !ended; ++k) {
            if (points_[k].empty() || r() % 2) continue;
            const Point p = points_[k][r() % points_[k].size()];
            clients_[k]->Block().Put(blk::Point::Handle, p.handle);
            ASSERT_TRUE(clients_[k]->SendRaw(*tellmar::EncodeRequest(
                {tellmar::RequestMessage(REQUEST_READ_DATAPOINT), 0, clients_[k]->Index(), {}})));
            reading.emplace_back(k, p);
        }
        const bool inTime = r() % 3 == 0;
        ASSERT_TRUE(tellmar::testing::WaitFor([&] {
            size_t n = 0;
            server_->Call([&] { n = handler_->ParkedCount(); });
            return n == reading.size();
        }));
        if (inTime) {
            ctl_->LetGo("CAN_0");
        } else {
            clock_->Advance(2000);
        }
        if (!inTime && !reading.empty()) LinkRead(reading.front().second, "copy");
        for (const auto& [k, p] : reading) {
            const auto reply = clients_[k]->Receive();
            ASSERT_TRUE(reply.has_value()) << "a read waiting for the slot was not answered";
            CheckRead(*clients_[k], p, reply->result, inTime ? "locked" : "copy");
        }
        ctl_->LetGo("CAN_0");
        held_.join();
        ctl_->record = false;
        TakeAnswers();
    }

    int DeviceState(const char* node) {
        int state = 0;
        server_->Call([&] { state = Core().Server_GetDeviceState("TestDrv", "CAN_0", node); });
        return state;
    }
    // Whether every device of the module (a name without points has none) is in error mode; whether any is.
    bool AllFailed() {
        return std::all_of(std::begin(kNodes), std::end(kNodes), [&](const char* n) {
            const int state = DeviceState(n);
            return state == DEVICE_STATE_ERROR || state == DEVICE_STATE_NEW;
        });
    }
    bool AnyFailed() {
        return std::any_of(std::begin(kNodes), std::end(kNodes),
                           [&](const char* n) { return DeviceState(n) == DEVICE_STATE_ERROR; });
    }
    // The module goes silent until its device is in error mode and every
    // polled point's deadline has passed, with or without reads meanwhile,
    // and comes back; the first reads after it may meet a held slot. Values
    // answered before the failure no longer count for the activated polled
    // points (of an address without an activated read-once point, which the
    // slot thread does not void).
    void DeviceFails(std::mt19937& r) {
        const bool reading = r() % 2;
        ctl_->silentNodes.insert(std::begin(kNodes), std::end(kNodes));
        silent_ = true;
        auto readSome = [&] {
            for (size_t k = 0; k < clients_.size(); ++k) {
                if (!reading || points_[k].empty()) continue;
                const Point& p = points_[k][r() % points_[k].size()];
                clients_[k]->Block().Put(blk::Point::Handle, p.handle);
                const auto result = clients_[k]->Op(REQUEST_READ_DATAPOINT);
                ASSERT_TRUE(result.has_value());
                CheckRead(*clients_[k], p, *result, "failing");
            }
        };
        for (int i = 0; i < 300 && !AllFailed(); ++i) {
            Cycles(1);
            if (i % 10 == 0) readSome();
        }
        const bool failed = AnyFailed();
        std::set<std::string> failedNodes;
        for (const char* n : kNodes)
            if (DeviceState(n) == DEVICE_STATE_ERROR) failedNodes.insert(n);
        // Its module changes meanwhile: what the server knew of it counts no more.
        if (failed) {
            model_.NextVersion();
            PutModule(true);
        }
        for (int i = 0; i < 4; ++i) {
            Cycles(10);
            readSome();
        }
        // The direct link has no value of a failed device's point, with the lock or from the copy.
        for (size_t k = 0; failed && k < clients_.size(); ++k)
            for (const Point& p : points_[k])
                for (const bool locked : {true, false}) {
                    if (!failedNodes.count(p.node)) continue;
                    ReadValidity v = ReadValidity::Valid;
                    ASSERT_TRUE(server_->Call([&] {
                        S_DATAPOINT* q = Core().Server_IsValidDataPoint(p.handle);
                        SlotLockGuard lock = locked ? CServerCore::TryLockSlot(slot_, 0) : SlotLockGuard();
                        if (q) v = Core().PeekDataPoint(q, static_cast<bool>(lock), nullptr);
                    }));
                    EXPECT_EQ(v, ReadValidity::NoData) << "the direct link read a failed device's point "
                                                       << (locked ? "with the lock" : "from the copy");
                }
        if (failed) {
            const uint64_t mark = model_.Mark();
            std::vector<Point*> all;
            for (auto& mine : points_)
                for (Point& p : mine) all.push_back(&p);
            auto active = [&](const Point& p) {
                const S_DATAPOINT* q = P(p.handle);
                return q && q->Activated != 0;
            };
            for (Point* p : all) {
                const bool readOnceThere = std::any_of(all.begin(), all.end(), [&](const Point* o) {
                    return o->address == p->address && o->poll == 0 && active(*o);
                });
                if (p->poll != 0 && active(*p) && !readOnceThere && failedNodes.count(p->node))
                    p->joined = std::max(p->joined, mark);
            }
        }
        ctl_->silentNodes.clear();
        silent_ = false;
        for (int i = 0; i < 100 && AnyFailed(); ++i) Cycles(1);
        ASSERT_FALSE(AnyFailed()) << "the device did not come back";
        if (r() % 2) SlowDriver(r);
    }

    void Step(std::mt19937& r) {
        const size_t k = r() % clients_.size();
        tellmar::testing::RawClient& c = *clients_[k];
        std::vector<Point>& mine = points_[k];
        ClientBlock b = c.Block();
        const uint32_t what = r() % 24;
        if (mine.empty() || what < 2) {
            Point p{};
            if (mine.size() < 4 && (r() % 5 ? Register(c, r, &p) : RegisterPart(c, r, &p))) mine.push_back(p);
            return;
        }
        Point& p = mine[r() % mine.size()];
        b.Put(blk::Point::Handle, p.handle);
        switch (what) {
        case 2:
        case 3: {
            const int32_t poll = kPollTimes[r() % std::size(kPollTimes)];
            b.Put(blk::SetPollTime::PollTime, poll);
            const auto result = c.Op(REQUEST_SET_POLLTIME);
            EXPECT_TRUE(result.has_value());
            if (result == std::optional<int32_t>(1)) p.poll = poll;
            break;
        }
        case 4:
        case 5: Activate(c, p, r() % 3 != 0); break;
        case 6:
        case 7:
        case 8: {
            const uint32_t op = r() % 2 ? REQUEST_READ_DATAPOINT : REQUEST_READ_DATAPOINT_TIMESTAMP;
            const auto result = c.Op(op);
            ASSERT_TRUE(result.has_value());
            CheckRead(c, p, *result, "locked");
            break;
        }
        case 9: Burst(r, k, p); break;
        case 10: {
            // The points of the address that do not share the preset's buffer
            // keep what they read: result, warning and value.
            const BYTE* buffer = nullptr;
            server_->Call([&] {
                if (S_DATAPOINT* q = Core().Server_IsValidDataPoint(p.handle)) buffer = q->DataBufferRead;
            });
            auto readOthers = [&] {
                std::vector<std::tuple<int32_t, uint16_t, uint32_t>> seen;
                for (size_t j = 0; j < clients_.size(); ++j)
                    for (const Point& o : points_[j]) {
                        if (o.address != p.address || o.handle == p.handle) continue;
                        clients_[j]->Block().Put(blk::Point::Handle, o.handle);
                        const int32_t result = clients_[j]->Op(REQUEST_READ_DATAPOINT).value_or(-1);
                        uint32_t value = result == 1 ? clients_[j]->Block().ReadU32(blk::PointValue::Value.off) : 0;
                        // A value of fewer than 4 bytes: the block's bytes past it are no part of it.
                        if (o.size < 4) value &= (uint32_t(1) << (8 * std::max<LONG>(o.size, 0))) - 1;
                        seen.emplace_back(result, clients_[j]->Block().Error(), value);
                        CheckRead(*clients_[j], o, result, "beside a preset");
                    }
                return seen;
            };
            const auto before = readOthers();
            std::vector<uint32_t> words;
            b.Put(blk::Point::Handle, p.handle);
            PutWords(b, p, ModuleModel::PresetWord, ++writes_, &words);
            const auto preset = c.Op(REQUEST_SET_READ_DATA);
            EXPECT_TRUE(preset.has_value());
            if (preset == std::optional<int32_t>(1) && buffer) {
                EXPECT_EQ(readOthers(), before) << "a preset changed what a point of its address reads";
            }
            break;
        }
        case 11:
            EXPECT_EQ(c.Op(REQUEST_CLEAR_DATAPOINT), std::optional<int32_t>(1));
            DropWrite(p);
            mine.erase(mine.begin() + (&p - mine.data()));
            break;
        case 12: {
            const char* parameters = kParameters[r() % 3 == 0 ? 1 - parameters_ : parameters_];
            SetUpSlot(c, parameters);
            if (parameters != kParameters[parameters_]) {
                parameters_ = 1 - parameters_;
                model_.NewParameters();
            }
            break;
        }
        case 13:
            if (!scanning_) {
                tellmar::testing::PutSlot(b, "TestDrv", "CAN_0");
                b.Put(blk::StartScan::ResultFile, "scan.txt");
                b.Put(blk::StartScan::Parameter, "");
                scanning_ = c.Op(REQUEST_START_SCAN) == std::optional<int32_t>(1);
            } else {
                scanning_ = c.Op(REQUEST_ESCAPE_SCAN) != std::optional<int32_t>(1);
            }
            break;
        case 14: SlowDriver(r); break;
        case 15: DeviceFails(r); break;
        case 16:
            // The module refuses the writes from now on, or confirms them again;
            // the driver sends no write of more than two words (no telegram carries it), or any.
            ctl_->confirmWrites = r() % 3 != 0;
            ctl_->maxWriteBytes = r() % 2 ? 8 : 0;
            break;
        case 17:
            if (r() % 2) {
                LinkRead(p, "locked");
                break;
            }
            // A transmit that sends nothing, or a receive that takes nothing, then lists as always.
            if (r() % 2) {
                ctl_->transmitResult = 0;
            } else {
                // The telegrams out now reached the module; the server learns nothing of them.
                ctl_->receiveResult = 0;
                receiveZero_ = true;
            }
            Cycles(1);
            receiveZero_ = false;
            ctl_->transmitResult = ctl_->receiveResult = 1;
            Cycles(1);
            break;
        case 18: Move(r, c, p); break;
        case 19:
            if (r() % 4 == 0) {
                WriteAny(c, p);
                Leave(k);
                if (r() % 2) Arrive(k, r);
            } else if (r() % 3 == 0) {
                // A write out when another client leaves and a new one starts.
                WriteAny(c, p);
                Cycles(1);
                const size_t j = (k + 1 + r() % (clients_.size() - 1)) % clients_.size();
                Leave(j);
                Arrive(j, r);
            } else if (r() % 3 == 0) {
                // 65535 writes the module never confirmed, then one while its telegram is out.
                WriteAny(c, p);
                ASSERT_TRUE(server_->Call([&] {
                    if (S_DATAPOINT* q = Core().Server_IsValidDataPoint(p.handle)) q->CountWrite = 0xFFFF;
                }));
                Cycles(1);
                WriteAny(c, p);
            }
            break;
        default:
            if (r() % 2) {
                model_.NextVersion();
                PutModule();
            }
            Cycles(1 + int(r() % 4));
            break;
        }
    }

    void Run(uint32_t seed, size_t steps) {
        std::mt19937 r(seed);
        points_.assign(5, {});
        for (size_t k = 0; k < points_.size(); ++k) {
            clients_.push_back(
                std::make_unique<tellmar::testing::RawClient>(std::filesystem::path(runtime_) / "Tellmar.sock"));
            ASSERT_NE(clients_.back()->Login(), 0u);
        }
        PutModule();
        for (size_t i = 0; i < steps; ++i) {
            Step(r);
            ASSERT_FALSE(HasFailure()) << "seed " << seed << ", step " << i;
        }
    }

    S_SLOT* slot_ = nullptr;
    ModuleModel model_;
    std::vector<std::unique_ptr<tellmar::testing::RawClient>> clients_;
    std::vector<std::vector<Point>> points_;
    std::thread held_;
    uint32_t writes_ = 0;
    std::vector<Write> made_;                                                    // every write, in the order made
    std::set<uint32_t> moduleWords_[ModuleModel::kRegions][ModuleModel::kWords]; // words the module held
    std::vector<Taken> taken_[ModuleModel::kRegions];
    // Telegrams taken whose entry no receive call came with yet: address, index in taken_.
    std::map<const S_DATAPOINT*, std::pair<size_t, size_t>> untold_;
    bool receiveZero_ = false; // the receive calls answer 0
    uint64_t reset_[ModuleModel::kRegions] = {};
    size_t parameters_ = 0; // index of the slot's parameters in kParameters
    bool scanning_ = false;
    bool silent_ = false; // the module answers nothing
    size_t validReads_ = 0;
};

TEST_P(ModelledClientRequests, EveryValidReadIsWhatTheModuleAnswered) {
    Run(GetParam(), 1200);
    EXPECT_GT(validReads_, 50u) << "too few reads answered 1 to check";
}

// Every seed writes CHAR and SHORT parameters (each in its whole unit) and
// packed CHARs, and starts new clients that set the slot up while a list is
// out; besides:
// 101: one memory written through C variables, userware and firmware;
// 102, 106: narrow values beside whole words of their unit;
// 103: one unit written as M3 and M03, a part write on the one after the other;
// 104: packed CHARs beside a block over their unit;
// 105: a userware write over a word read as a C variable;
// 107, 108: M3 and M03 writing one unit in turn, the module ending as the last writer wrote it.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelledClientRequests,
                         ::testing::Values(101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u));

} // namespace
} // namespace tlm::test
