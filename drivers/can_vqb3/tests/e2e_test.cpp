// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with CAN_VQB3, and devsim on the virtual bus.
#include <gtest/gtest.h>

#include <string>

#include <tellmar/tellmar.h>

#include "module_road.h"
#include "test_support.h"

namespace {

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";

class CanRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(CanRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
    tellmar::testing::ReadWriteAndDeviceStateOfModule3(road_, "CAN_VQB3", "CAN_0",
                                                       "1000KBAUD,0,PCI,0|1,11BIT,200,240,64");
}

} // namespace
