// The whole road with real processes: a write that never reaches the module
// is read by no other client, through libtellmar.so, tellmar with CAN_VQB3
// and devsim's module 3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using tellmar::testing::RawClient;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr uint32_t kParameter = 0x150005; // code 0x15, index 5
constexpr uint32_t kLong = 32;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2;

class WriteReadBack : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    tellmar::testing::DeviceRoad road_{kBin};
};

// Client A reads the parameter (500); client B registers the same address
// with 300 elements, whose units pass index 0xFF, so the driver sends
// nothing, and writes 0xDEADBEEF. A reads 500 throughout, valid.
TEST_P(WriteReadBack, AWriteThatNeverReachesTheModuleIsReadByNoOtherClient) {
    const int32_t poll = GetParam();
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x15:5=500"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1);
    const DATABUFFER4 zero{};
    const uint32_t a = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, kParameter, kRead, 255,
                                                       255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(a, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(a, poll), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(a, 1), 1);
    ASSERT_TRUE(tellmar::testing::WaitForPoint(a, 500)) << road_.Server().Err();

    RawClient b(road_.Runtime().Socket());
    ASSERT_NE(b.Login(), 0u);
    using D = tellmar::blk::RegisterDirect;
    tellmar::testing::PutRegister(b.Block(), {kDriver, kSlot, "wrex_QZ1", "M3", "", ""});
    b.Block().Put(D::AddressMode, 0);
    b.Block().Put(D::Address, kParameter);
    b.Block().Put(D::Access, kReadWrite);
    b.Block().Put(D::ReadConverter, 255);
    b.Block().Put(D::WriteConverter, 255);
    b.Block().Put(D::TargetDataType, kLong);
    b.Block().Put(D::DataType, kLong);
    b.Block().Put(D::Count, 300);
    const uint32_t wide = uint32_t(b.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
    ASSERT_NE(wide, 0u) << b.Block().Error();
    b.Block().Put(tellmar::blk::Point::Handle, wide);
    b.Block().WriteU32(tellmar::blk::PointValue::Value.off, 0xDEADBEEF);
    ASSERT_EQ(b.Op(tellmar::REQUEST_WRITE_DATAPOINT), std::optional<int32_t>(1)) << b.Block().Error();

    int reads = 0;
    auto readA = [&] {
        int32_t v = 0;
        const int result = Tellmar_ReadDataPoint(a, &v);
        const uint16_t error = uint16_t(Tellmar_GetLastError());
        EXPECT_NE(uint32_t(v), 0xDEADBEEFu) << "read (" << result << ", " << error << ") a write the module never had";
        if (result == 1 && error == 0) {
            EXPECT_EQ(v, 500);
        }
        ++reads;
    };
    // Until the write has failed, and as long again after it.
    auto writeState = [&] {
        b.Block().Put(tellmar::blk::Point::Handle, wide);
        return b.Op(tellmar::REQUEST_MODE_WRITE_DATAPOINT).value_or(-1);
    };
    EXPECT_TRUE(tellmar::testing::WaitFor(
        [&] {
            readA();
            return writeState() == 4;
        },
        60s))
        << "write state " << writeState();
    for (int i = reads; i > 0 && !HasFailure(); --i) readA();
    EXPECT_EQ(Tellmar_ClearDataPoint(a), 1);
}

// Read once, non-real-time and real-time readers.
INSTANTIATE_TEST_SUITE_P(PollTimes, WriteReadBack, ::testing::Values(0, -1000, 1000));

} // namespace
