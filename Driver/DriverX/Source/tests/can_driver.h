#pragma once
// The frame with the CAN slot kinds, as the CAN drivers describe themselves.
#include "driverx/can_channel.h"
#include "driverx/can_line.h"

namespace drvx_test {

inline const drvx::DriverDescription kCanDriver{
    "CAN_VQB3", "CAN_VQB3", "", "CAN_QLX", drvx::kCanChannelKey, {}, drvx::CanSlotKinds(), {},
};

inline void UseCanDriver() { drvx::SetDescription(&kCanDriver); }

} // namespace drvx_test
