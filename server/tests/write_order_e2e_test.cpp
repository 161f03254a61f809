// The whole road with real processes: each client's write goes out with its
// own bytes, and every point of the address reads a confirmed write, through
// libtellmar.so, tellmar with CAN_VQB3 and devsim's module 3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>
#include <tellmar/wire.h>

#include "client_points.h"
#include "test_support.h"

namespace own_bytes {

using namespace std::chrono_literals;
using tellmar::testing::RawClient;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr uint32_t kParameter = 0x150009; // code 0x15, index 9
constexpr uint32_t kLong = 32;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2;
constexpr int32_t kBefore = 0x10000009;

// A raw client's LONG point at the parameter, readable and writable.
uint32_t RegisterWriter(RawClient& c, int32_t count) {
    using D = tellmar::blk::RegisterDirect;
    tellmar::testing::PutRegister(c.Block(), {kDriver, kSlot, "wrex_QZ1", "M3", "", ""});
    c.Block().Put(D::AddressMode, 0);
    c.Block().Put(D::Address, kParameter);
    c.Block().Put(D::Access, kReadWrite);
    c.Block().Put(D::ReadConverter, 255);
    c.Block().Put(D::WriteConverter, 255);
    c.Block().Put(D::TargetDataType, kLong);
    c.Block().Put(D::DataType, kLong);
    c.Block().Put(D::Count, count);
    return uint32_t(c.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
}

// Sends a write without waiting for its reply.
bool SendWrite(RawClient& c, uint32_t point, int32_t count, uint32_t value) {
    c.Block().Put(tellmar::blk::Point::Handle, point);
    for (int32_t i = 0; i < count; ++i) c.Block().WriteU32(tellmar::blk::PointValue::Value.off + 4 * size_t(i), value);
    const auto request =
        tellmar::EncodeRequest({tellmar::RequestMessage(tellmar::REQUEST_WRITE_DATAPOINT), 0, c.Index(), {}});
    return request && c.SendRaw(*request);
}

std::optional<int32_t> Reply(RawClient& c) {
    const auto reply = c.Receive();
    return reply ? std::optional<int32_t>(reply->result) : std::nullopt;
}

int32_t WriteState(RawClient& c, uint32_t point) {
    c.Block().Put(tellmar::blk::Point::Handle, point);
    return c.Op(tellmar::REQUEST_MODE_WRITE_DATAPOINT).value_or(-1);
}

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Client W writes 0x5A5A5A5A, then client A 0x66666666 at the same address,
// A's write sent while W's may still wait to go out. The module gets W's
// bytes and then A's, each in a telegram of its own; a read-once point of a
// third client, read before, reads the last written value valid without
// being activated again, and never anything but the values the module held.
// A writer of 300 elements (units past index 0xFF) is refused at once, so
// nothing of it can reach another client's write.
TEST(WriteOwnBytes, EachWriteGoesOutWithItsOwnBytesAndIsReadByEveryPoint) {
    tellmar::testing::DeviceRoad road{kBin};
    ASSERT_TRUE(road.Configure());
    const auto frames = road.Log("frames.log");
    ASSERT_TRUE(road.StartSimulator({"--nodes", "M3", "--param", "3:0x15:9=0x10000009", "--frames", frames.string()}))
        << road.Simulator().Err();
    ASSERT_TRUE(road.StartServer()) << road.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1);
    // W registers the address first, then A, then the reader.
    RawClient w(road.Runtime().Socket()), a(road.Runtime().Socket());
    ASSERT_NE(w.Login(), 0u);
    ASSERT_NE(a.Login(), 0u);
    const uint32_t own = RegisterWriter(w, 1), other = RegisterWriter(a, 1);
    ASSERT_NE(own, 0u) << w.Block().Error();
    ASSERT_NE(other, 0u) << a.Block().Error();
    EXPECT_EQ(RegisterWriter(a, 300), 0u) << "a writer no telegram carries was taken";
    const DATABUFFER4 zero{};
    const uint32_t once = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, kParameter, kRead,
                                                          255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(once, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(once, 0), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(once, 1), 1);
    ASSERT_TRUE(tellmar::testing::WaitForPoint(once, kBefore)) << road.Server().Err();

    // W's write is taken (answer 1) before A's is sent, so W's goes out first.
    ASSERT_TRUE(SendWrite(w, own, 1, 0x5A5A5A5A));
    ASSERT_EQ(Reply(w), std::optional<int32_t>(1)) << w.Block().Error();
    ASSERT_TRUE(SendWrite(a, other, 1, 0x66666666));
    ASSERT_EQ(Reply(a), std::optional<int32_t>(1)) << a.Block().Error();
    EXPECT_TRUE(tellmar::testing::WaitFor([&] { return WriteState(w, own) == 2 && WriteState(a, other) == 2; }, 60s))
        << "write states " << WriteState(w, own) << ", " << WriteState(a, other);

    // The read-once point, not activated again.
    int32_t value = 0;
    EXPECT_TRUE(tellmar::testing::WaitFor(
        [&] {
            const int result = Tellmar_ReadDataPoint(once, &value);
            const auto error = Tellmar_GetLastError();
            EXPECT_EQ(result, 1);
            EXPECT_EQ(error, 0u) << "value " << std::hex << value;
            EXPECT_TRUE(value == kBefore || value == 0x5A5A5A5A || value == 0x66666666) << std::hex << value;
            return value == 0x66666666 || HasFailure();
        },
        60s))
        << "the read-once point still reads " << std::hex << value;

    EXPECT_EQ(Tellmar_ClearDataPoint(once), 1);
    Tellmar_DeInit();
    road.Stop(); // devsim writes out its last frames
    const std::string log = Slurp(frames);
    const auto first = log.find(" 09 15 5A 5A 5A 5A"), second = log.find(" 09 15 66 66 66 66");
    ASSERT_NE(first, std::string::npos) << "W's value never went out";
    ASSERT_NE(second, std::string::npos) << "A's value never went out";
    EXPECT_LT(first, second) << "the writes went out in another order than written";
}

} // namespace own_bytes
