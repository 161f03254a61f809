// The tellmar program as a real process, asked by the client library for
// what no well-behaved client asks: it must answer and stay up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

using tellmar::ClientBlock;
using tellmar::testing::ChildProcess;
using tellmar::testing::RawClient;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;

const std::string kServer = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar";

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        // The test driver's set-ups wait while this file exists; it logs each set-up.
        setenv("TESTDRV_HOLD_INIT_FILE", HoldFile().c_str(), 1);
        setenv("TESTDRV_LOG", (rt_.Dir() / "driver.log").c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{kServer}, rt_.Dir() / "server.out",
                                                 rt_.Dir() / "server.err");
        ASSERT_TRUE(
            WaitFor([&] { return tellmar::testing::RawClient(rt_.Socket()).Connected() || !server_->Running(); }));
        ASSERT_TRUE(server_->Running()) << server_->Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1) << Tellmar_GetLastError();
    }
    void TearDown() override {
        std::filesystem::remove(HoldFile());
        Tellmar_DeInit();
        server_.reset();
        unsetenv("TESTDRV_HOLD_INIT_FILE");
        unsetenv("TESTDRV_LOG");
        tellmar::testing::DropTestSettings();
    }
    std::filesystem::path HoldFile() const { return rt_.Dir() / "hold-init"; }
    // The server still serves, and its sanitizers found nothing.
    void ExpectServerUp() {
        EXPECT_NE(Tellmar_GetLastError(), tellmar::ERR_INIT_NO_SHAREDMEM) << "connection lost\n" << server_->Err();
        EXPECT_TRUE(server_->Running()) << server_->Err();
        EXPECT_EQ(server_->Err().find("Sanitizer"), std::string::npos) << server_->Err();
        EXPECT_EQ(server_->Err().find("runtime error"), std::string::npos) << server_->Err();
    }

    RuntimeFolder rt_;
    std::unique_ptr<ChildProcess> server_;
};

struct Registration {
    uint16_t access;
    uint32_t target, online;
    int32_t count;
    uint8_t readId, writeId; // 255: none; 4..7 the test library's byte converters
};

// Two registrations of one address whose types and counts disagree, each
// written and read once: every size the server works out from the client's
// type and count has to stay inside the buffers the points share.
TEST_F(HostileClient, SharedPointsOfOtherTypesAndCountsAreWrittenAndReadWithinTheirBuffers) {
    constexpr uint16_t W = 2, RW = 1 | 2; // ACCESS_WR_CONFIRMED, with ACCESS_RD
    constexpr uint32_t UCHAR = 2, SHORT = 8, LONG = 32, ULONG = 64;
    constexpr int32_t kHuge = 0x7FFFFFFF;
    struct Case {
        const char* what;
        Registration first, second;
    };
    const Case cases[] = {
        {"a write-only point of no size, then one of 20480 bytes",
         {W, UCHAR, UCHAR, 0, 255, 255},
         {W, UCHAR, UCHAR, 20480, 255, 255}},
        {"one long, then 20480 packed bytes", {RW, ULONG, ULONG, 1, 255, 255}, {RW, ULONG, UCHAR, 20480, 4, 4}},
        {"20480 packed bytes, then one long", {RW, ULONG, UCHAR, 20480, 4, 4}, {RW, ULONG, ULONG, 1, 255, 255}},
        {"a write-only long, then a readable point of 2^31-1 packed bytes",
         {W, ULONG, ULONG, 1, 255, 255},
         {RW, ULONG, UCHAR, kHuge, 4, 4}},
        {"2^31-1 packed shorts", {RW, LONG, SHORT, 1, 255, 255}, {RW, LONG, SHORT, kHuge, 4, 4}},
        {"2^31-1 longs with a converter per element", {RW, LONG, LONG, kHuge, 1, 1}, {W, LONG, LONG, 3, 1, 1}},
    };
    const DATABUFFER4 zero{};
    std::vector<uint8_t> value(20480, 0x5A), back(20480);
    uint32_t address = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++address;
        std::vector<uint32_t> handles;
        for (const Registration& r : {c.first, c.second}) {
            const uint32_t h =
                Tellmar_RegisterDataPointDirect("TestDrv", "CAN_0", "TestDev", "M1", "", 0, address, r.access, r.readId,
                                                r.writeId, zero, zero, zero, zero, r.target, r.online, r.count, zero);
            ASSERT_NE(h, 0u) << Tellmar_GetLastError();
            handles.push_back(h);
        }
        for (uint32_t h : handles) {
            EXPECT_EQ(Tellmar_WriteDataPoint(h, value.data()), 1) << Tellmar_GetLastError();
            ExpectServerUp();
            ASSERT_FALSE(HasFailure());
            Tellmar_ReadDataPoint(h, back.data()); // no data yet for most: error 25 or 26
            ExpectServerUp();
            ASSERT_FALSE(HasFailure());
        }
        for (uint32_t h : handles) EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    }
}

// A client goes while the clear of its points waits for their slot (its
// set-up is under way); the next client gets the same index and must not
// reach the departed client's points, until they are gone.
TEST_F(HostileClient, ALaterClientAtADepartedClientsIndexNeverSeesItsPoints) {
    namespace blk = tellmar::blk;
    auto departed = std::make_unique<RawClient>(rt_.Socket());
    const uint32_t index = departed->Login();
    ASSERT_NE(index, 0u);
    {
        using D = blk::RegisterDirect;
        ClientBlock b = departed->Block();
        tellmar::testing::PutRegister(b, {"TestDrv", "CAN_1", "TestDev", "M1", "secret", ""});
        b.Put(D::AddressMode, 0);
        b.Put(D::Address, 0x30);
        b.Put(D::Access, 1 | 2);
        b.Put(D::ReadConverter, 255);
        b.Put(D::WriteConverter, 255);
        b.Put(D::TargetDataType, 64u);
        b.Put(D::DataType, 64u);
        b.Put(D::Count, 1);
    }
    const uint32_t handle = uint32_t(departed->Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
    ASSERT_NE(handle, 0u) << departed->Block().Error();
    departed->Block().Put(blk::SetPollTime::Handle, handle);
    departed->Block().Put(blk::SetPollTime::PollTime, 400);
    ASSERT_EQ(departed->Op(tellmar::REQUEST_SET_POLLTIME), std::optional<int32_t>(1));

    // Its slot's set-up starts and does not end; the client goes meanwhile.
    std::ofstream(HoldFile()).put('x');
    tellmar::testing::PutSlot(departed->Block(), "TestDrv", "CAN_1");
    departed->Block().Put(blk::SetDriverParameter::Parameter, "");
    auto request = tellmar::EncodeRequest(
        {tellmar::RequestMessage(tellmar::REQUEST_SET_DRIVER_PARAMETER), 0, departed->Index(), {}});
    ASSERT_TRUE(request && departed->SendRaw(*request));
    ASSERT_TRUE(WaitFor(
        [&] { return tellmar::testing::ReadFile(rt_.Dir() / "driver.log").find("init CAN_1") != std::string::npos; }));
    departed.reset();

    std::unique_ptr<RawClient> later;
    ASSERT_TRUE(WaitFor([&] {
        later = std::make_unique<RawClient>(rt_.Socket());
        return later->Login() == index;
    })) << "the index was not given again";

    struct Case {
        const char* what;
        uint32_t op;
    };
    const Case cases[] = {
        {"read", tellmar::REQUEST_READ_DATAPOINT},
        {"read with time stamp", tellmar::REQUEST_READ_DATAPOINT_TIMESTAMP},
        {"poll time", tellmar::REQUEST_GET_POLLTIME},
        {"size", tellmar::REQUEST_GET_DATAPOINT_SIZE},
        {"address", tellmar::REQUEST_GET_DATAPOINT_ADDRESS},
        {"device parameter", tellmar::REQUEST_GET_DEVICE_PARA},
        {"write", tellmar::REQUEST_WRITE_DATAPOINT},
        {"clear", tellmar::REQUEST_CLEAR_DATAPOINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientBlock b = later->Block();
        b.Put(blk::Point::Handle, handle);
        b.WriteU32(blk::PointValue::Value.off, 0);
        EXPECT_EQ(later->Op(c.op, handle), std::optional<int32_t>(0));
        EXPECT_EQ(b.Error(), tellmar::ERR_DATAPOINT_UNKNOWN);
        EXPECT_EQ(b.ReadU32(blk::PointValue::Value.off), 0u) << "nothing of the point is handed out";
    }

    // The set-up ends: the departed client's point is cleared, its handle names nothing.
    std::filesystem::remove(HoldFile());
    ASSERT_TRUE(WaitFor([&] {
        later->Block().Put(blk::Point::Handle, handle);
        return later->Op(tellmar::REQUEST_GET_POLLTIME) == std::optional<int32_t>(0) &&
               later->Block().Error() == tellmar::ERR_NONE;
    }));
    ExpectServerUp();
}

} // namespace

namespace {

// The tellmar program with a frame driver (CAN_VQB3's NONE slot, whose
// module telegrams are simulated in the driver): the driver works out each
// entry's size from the point's types and count once more.
class HostileFrameDriver : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TANDRIX_TEST_STAGE_DIR));
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{kServer}, rt_.Dir() / "server.out",
                                                 rt_.Dir() / "server.err");
        ASSERT_TRUE(
            WaitFor([&] { return tellmar::testing::RawClient(rt_.Socket()).Connected() || !server_->Running(); }));
        ASSERT_TRUE(server_->Running()) << server_->Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter("CAN_VQB3", "NONE", ""), 1) << Tellmar_GetLastError();
    }
    void TearDown() override {
        Tellmar_DeInit();
        server_.reset();
        tellmar::testing::DropTestSettings();
    }

    RuntimeFolder rt_;
    std::unique_ptr<ChildProcess> server_;
};

// Direct points of every type with counts up to 2^31-1, written and read
// once: the driver's sizes stay within the server's buffers, and nothing
// overflows on the way. A point whose units pass index 0xFF of its parameter
// (every huge one) no telegram carries: it is refused with error 19.
TEST_F(HostileFrameDriver, DirectPointsOfAnyTypeAndHugeCountsAreWrittenAndRead) {
    constexpr uint32_t kTypes[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 0x2000 + 8191, 0};
    constexpr int32_t kCounts[] = {0x7FFFFFFF, 0x7FFFFFF9, 20481, 5121, 3, -1, INT32_MIN};
    constexpr uint8_t kDirect = 0;
    constexpr uint16_t kReadWrite = 1 | 2;
    const DATABUFFER4 zero{};
    std::vector<uint8_t> value(20480, 0xA5);
    std::vector<uint32_t> handles;
    uint32_t service = 0x050000;
    for (uint32_t online : kTypes)
        for (int32_t count : kCounts) {
            SCOPED_TRACE(::testing::Message() << "type " << online << " count " << count);
            const uint32_t target = online == 2 ? 64u : online; // packed bytes in a long, too
            const uint32_t h = Tellmar_RegisterDataPointDirect("CAN_VQB3", "NONE", "wrex_QZ1", "M3", "", kDirect,
                                                               ++service, kReadWrite, 255, 255, zero, zero, zero, zero,
                                                               target, online, count, zero);
            if (!h) {
                EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
                // Three elements of at most 4 bytes fit the parameter's units.
                EXPECT_FALSE(count <= 3 && online != 0x2000 + 8191) << "refused";
                continue;
            }
            EXPECT_EQ(Tellmar_WriteDataPoint(h, value.data()), 1) << Tellmar_GetLastError();
            EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
            handles.push_back(h);
        }
    // Every write is done (or failed) once the slot thread has cycled through them all.
    for (uint32_t h : handles) {
        ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) >= 2 || !server_->Running(); },
                            std::chrono::seconds(60)))
            << Tellmar_ModeWriteDataPoint(h);
        ASSERT_TRUE(server_->Running()) << server_->Err();
    }
    EXPECT_TRUE(server_->Running()) << server_->Err();
    EXPECT_EQ(server_->Err().find("runtime error"), std::string::npos) << server_->Err();
    EXPECT_EQ(server_->Err().find("Sanitizer"), std::string::npos) << server_->Err();
}

} // namespace
