// The program refuses every call of the client library that names another
// client's data point: each answers 0 with error 19, and the owner's point
// stays as it was.
#include <cstdint>
#include <functional>
#include <optional>

#include "program_fixture.h"

namespace tlm::test {
namespace {

using tellmar::testing::RawClient;
namespace blk = tellmar::blk;

// Differs from the 0x99 that the refused address change tries, so reading 0x20 back at the end
// shows that the change had no effect.
constexpr uint32_t kAddress = 0x20;

// A ULONG point at kAddress with read and write access, registered by `c`.
uint32_t RegisterRaw(RawClient& c) {
    using D = blk::RegisterDirect;
    // A reference into the client's own block: what is put here goes out with the next Op on the
    // same client.
    tellmar::ClientBlock b = c.Block();
    tellmar::testing::PutRegister(b, {"TestDrv", "CAN_0", "TestDev", "M1", "map.map", ""});
    b.Put(D::AddressMode, 0);
    b.Put(D::Address, kAddress);
    // Both directions are granted, so a refused read or write in the test can't be put down to
    // missing access rights.
    b.Put(D::Access, ACCESS_RD | ACCESS_WR_CONFIRMED);
    b.Put(D::ReadConverter, 255);
    b.Put(D::WriteConverter, 255);
    b.Put(D::TargetDataType, DATATYPE_ULONG);
    b.Put(D::DataType, DATATYPE_ULONG);
    b.Put(D::Count, 1);
    return uint32_t(c.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
}

// Puts the handle both in the block and in the request. Other arguments, such as the poll time,
// must be put in the block before the call. An empty result means no reply, which stays distinct
// from an answer of 0.
std::optional<int32_t> RawOp(RawClient& c, uint32_t op, uint32_t handle) {
    c.Block().Put(blk::Point::Handle, handle);
    return c.Op(op, handle);
}

TEST_F(ProgramFixture, EveryLibraryCallWithAnotherClientsHandleIsRefused) {
    StartServer();
    // The library in this process is the stranger; the owner is a separate raw connection with its
    // own login.
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1) << Tellmar_GetLastError();
    RawClient owner(Socket());
    ASSERT_NE(owner.Login(), 0u);
    const uint32_t h = RegisterRaw(owner);
    ASSERT_NE(h, 0u) << owner.Block().Error();
    // 400 is unlike the 1000 the stranger tries to set, so the final check can tell them apart.
    owner.Block().Put(blk::SetPollTime::PollTime, 400);
    ASSERT_EQ(RawOp(owner, tellmar::REQUEST_SET_POLLTIME, h), std::optional<int32_t>(1));
    owner.Block().Put(blk::Activate::On, 1);
    ASSERT_EQ(RawOp(owner, tellmar::REQUEST_ACTIVATE_DATAPOINT, h), std::optional<int32_t>(1));

    uint32_t value = 0x55, stamp = 0;
    int32_t reads = 0;
    struct Case {
        const char* what;
        std::function<int64_t()> call;
    };
    // Clear comes last: if it wrongly succeeded, calls after it could fail merely because the
    // point was gone.
    const Case cases[] = {
        {"deactivate", [&] { return Tellmar_ActivateDataPoint(h, 0); }},
        {"read", [&] { return Tellmar_ReadDataPoint(h, &value); }},
        {"read with time stamp", [&] { return Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &reads); }},
        {"write", [&] { return Tellmar_WriteDataPoint(h, &value); }},
        {"write state", [&] { return Tellmar_ModeWriteDataPoint(h); }},
        {"set poll time", [&] { return Tellmar_SetPollTime(h, 1000); }},
        {"get poll time", [&] { return Tellmar_GetPollTime(h); }},
        {"set address", [&] { return Tellmar_SetDataPointAddress(h, 0, 0x99, 1); }},
        {"clear", [&] { return Tellmar_ClearDataPoint(h); }},
    };
    // EXPECT lets the remaining cases run after a failure, and the trace names the one that
    // failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
    }

    // The owner's point: registered, activated, polled at 400 ms, at its address, never written.
    EXPECT_EQ(RawOp(owner, tellmar::REQUEST_GET_POLLTIME, h), std::optional<int32_t>(400));
    // ASSERT, because the address below is taken from the block, which means something only after
    // a successful answer.
    ASSERT_EQ(RawOp(owner, tellmar::REQUEST_GET_DATAPOINT_ADDRESS, h), std::optional<int32_t>(1));
    EXPECT_EQ(owner.Block().Get(blk::PointAddress::Address), kAddress);
    EXPECT_EQ(RawOp(owner, tellmar::REQUEST_MODE_WRITE_DATAPOINT, h), std::optional<int32_t>(FLAGWRITE_NEVER));
    EXPECT_TRUE(tellmar::testing::WaitFor([&] {
        return RawOp(owner, tellmar::REQUEST_READ_DATAPOINT, h) == std::optional<int32_t>(1);
    })) << "the point is still polled";
    // An answer of 1 shows that the stranger's clear left the point registered.
    EXPECT_EQ(RawOp(owner, tellmar::REQUEST_CLEAR_DATAPOINT, h), std::optional<int32_t>(1));
}

} // namespace
} // namespace tlm::test
