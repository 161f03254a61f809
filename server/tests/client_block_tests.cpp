// The client block end to end: the client library writes each request's
// fields, the server's request adapter reads them, and every value must land
// in its own place of the data point record.
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include <tellmar/tellmar.h>

#include "server_fixture.h"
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
        ASSERT_NE(Control(), nullptr);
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
    S_DATAPOINT* P(uint32_t h) { return Core().Server_IsValidDataPoint(h); }

    std::string runtime_;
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
                                                            ACCESS_RD | ACCESS_WR_CONFIRMED, 4, 6, Value(kSigMin),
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
        {direct, 3, 0x123, DATATYPE_UCHAR, DATATYPE_ULONG, 2, 4, 6, Bytes(0x44332211)},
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

} // namespace
} // namespace tlm::test
