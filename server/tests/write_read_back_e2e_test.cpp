// The whole road with real processes: a point no telegram can carry is
// refused and keeps no reader of its address from the module's value, through
// libtellmar.so, tellmar with CAN_VQB3 and devsim's module 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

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

// Client B registers the parameter with 300 elements first: their units pass
// index 0xFF, so no telegram can carry the point, and the registration is
// refused with error 19. Client A then reads the parameter (500), valid: no
// unanswered point heads the chain of its address.
TEST_P(WriteReadBack, APointNoTelegramCarriesIsRefusedAndBlocksNoReader) {
    const int32_t poll = GetParam();
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x15:5=500"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1);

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
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(b.Block().Error(), tellmar::ERR_DATAPOINT_UNKNOWN);
    if (wide) {
        // Taken after all: polled, it would head the chain of its address.
        b.Block().Put(tellmar::blk::SetPollTime::Handle, wide);
        b.Block().Put(tellmar::blk::SetPollTime::PollTime, -200);
        EXPECT_EQ(b.Op(tellmar::REQUEST_SET_POLLTIME), std::optional<int32_t>(1));
        b.Block().Put(tellmar::blk::Activate::Handle, wide);
        b.Block().Put(tellmar::blk::Activate::On, 1);
        EXPECT_EQ(b.Op(tellmar::REQUEST_ACTIVATE_DATAPOINT), std::optional<int32_t>(1));
    }

    const DATABUFFER4 zero{};
    const uint32_t a = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, kParameter, kRead, 255,
                                                       255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(a, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(a, poll), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(a, 1), 1);
    EXPECT_TRUE(tellmar::testing::WaitForPoint(a, 500)) << road_.Server().Err();
    // The module's value, never "no data" (a real-time point may still carry the warning of its deadline).
    int32_t v = 0;
    EXPECT_EQ(Tellmar_ReadDataPoint(a, &v), 1);
    EXPECT_NE(Tellmar_GetLastError(), 26);
    EXPECT_EQ(v, 500);
    EXPECT_EQ(Tellmar_ClearDataPoint(a), 1);
}

// Read once, non-real-time and real-time readers.
INSTANTIATE_TEST_SUITE_P(PollTimes, WriteReadBack, ::testing::Values(0, -1000, 1000));

} // namespace
