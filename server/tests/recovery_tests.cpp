// A device that fails and comes back: its points tell "no data" from the
// moment it answers again until each of them has been read anew; the value
// from before the failure is never handed out as valid.
#include <cstdio>

#include "server_fixture.h"

namespace tlm::test {
namespace {

class RecoveryTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ctl = Control();
        ASSERT_NE(ctl, nullptr);
        ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
        slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
        ASSERT_NE(slot, nullptr);
    }
    uint32_t Active(const char* address, LONG pollTime) {
        const uint32_t h = Register(address, ACCESS_RD);
        EXPECT_NE(h, 0u) << address;
        EXPECT_EQ(Core().Server_SetPollTime(kClient, h, pollTime), 1);
        EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
        return h;
    }
    // The read's result, its error code and the first value byte.
    struct Read {
        BOOL result;
        uint16_t error;
        BYTE value;
    };
    Read ReadPoint(uint32_t h) {
        BYTE out[4] = {};
        LONG len = 0;
        Core().Errors().Clear(kClient);
        const BOOL r = Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len);
        return {r, LastError(), out[0]};
    }
    bool RestartSent() {
        auto t = ctl->Calls(CALL_TRANSMIT);
        if (t.empty()) return false;
        for (auto& e : t.back().entries)
            if (e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM)) return true;
        return false;
    }
    TestDrvControl* ctl = nullptr;
    S_SLOT* slot = nullptr;
};

TEST_F(RecoveryTest, PointsOfADeviceThatComesBackHaveNoDataUntilReadAgain) {
    struct Point {
        const char* what;
        uint32_t address;
        LONG pollTime;
        uint32_t handle = 0;
    };
    Point points[] = {{"real-time", 0x10, 200}, {"non-real-time", 0x14, -200}};
    for (Point& p : points) {
        char text[32];
        std::snprintf(text, sizeof text, "0|%X|32|1", p.address);
        p.handle = Active(text, p.pollTime);
        ctl->values[TestDrvControl::Key(0, p.address)] = {BYTE(p.address), 0, 0, 0};
    }
    Cycle(slot, 4); // restart, then the reads
    for (const Point& p : points) {
        const Read r = ReadPoint(p.handle);
        ASSERT_EQ(r.result, 1) << p.what << " error " << r.error;
        ASSERT_EQ(r.value, BYTE(p.address)) << p.what;
    }

    // The device stops answering, fails, and waits for its restart telegram.
    S_DEVICE* dev = Core().Server_IsValidDataPoint(points[0].handle)->Device;
    ctl->silentNodes.insert("M1");
    for (int i = 0; i < 20 && dev->IsInErrorMode == DEVICE_STATE_OK; ++i) Cycle(slot);
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
    for (const Point& p : points) EXPECT_EQ(ReadPoint(p.handle).error, ERR_READ_DEVICE_FAILURE) << p.what;
    ctl->ClearCalls();
    for (int i = 0; i < 100 && !RestartSent(); ++i) Cycle(slot);
    ASSERT_TRUE(RestartSent());

    // It answers the restart telegram with new values in store: it is up again,
    // its points are asked for in this cycle, their answers come in the next.
    ctl->silentNodes.clear();
    for (const Point& p : points) ctl->values[TestDrvControl::Key(0, p.address)] = {BYTE(p.address + 0x40), 0, 0, 0};
    Cycle(slot);
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    for (const Point& p : points) {
        const Read r = ReadPoint(p.handle);
        EXPECT_EQ(r.result, 0) << p.what << ": the value from before the failure is no valid value";
        EXPECT_EQ(r.error, ERR_READ_NO_DATA) << p.what;
    }

    Cycle(slot, 2);
    for (const Point& p : points) {
        const Read r = ReadPoint(p.handle);
        EXPECT_EQ(r.result, 1) << p.what << " error " << r.error;
        // A real-time point's first answer after the gap may still be late (warning 42).
        EXPECT_TRUE(r.error == 0 || r.error == ERR_READ_REALTIME) << p.what << " error " << r.error;
        EXPECT_EQ(r.value, BYTE(p.address + 0x40)) << p.what;
    }
}

TEST_F(RecoveryTest, ACanIdentifierWhoseFrameDoesNotComeLeavesItsDeviceUp) {
    // A CAN-identifier point is answered only by a frame of its identifier;
    // cycles without one are no failure of its device.
    const uint32_t h = Active("3|123|32|1", 200);
    S_DEVICE* dev = Core().Server_IsValidDataPoint(h)->Device;
    Cycle(slot, 2); // the restart
    ctl->silentNodes.insert("M1");
    Cycle(slot, 20);
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    EXPECT_EQ(ReadPoint(h).error, ERR_READ_NO_DATA);

    // The frame comes: the point reads it.
    ctl->silentNodes.clear();
    ctl->values[TestDrvControl::Key(ADRESSMODE_CAN_ID_DIRECT, 0x123)] = {0x5A, 0, 0, 0};
    Cycle(slot, 2);
    const Read r = ReadPoint(h);
    EXPECT_EQ(r.result, 1) << "error " << r.error;
    EXPECT_EQ(r.value, 0x5A);
}

} // namespace
} // namespace tlm::test
