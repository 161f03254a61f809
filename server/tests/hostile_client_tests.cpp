// The tellmar program as a real process, asked by the client library for
// what no well-behaved client asks: it must answer and stay up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

using tellmar::testing::ChildProcess;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;

const std::string kServer = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar";

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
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
        Tellmar_DeInit();
        server_.reset();
        tellmar::testing::DropTestSettings();
    }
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

} // namespace
