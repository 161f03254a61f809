#pragma once
// The frame with CAN_VQB3's slot kinds and card access: the CAN line of the frame's tests.
#include "can_vqb3/can_access.h"
#include "can_vqb3/can_line.h"
#include "driverx/can_channel.h"

namespace drvx_test {

inline const drvx::DriverDescription kCanDriver = [] {
    drvx::DriverDescription d{
        "CAN_VQB3", "CAN_VQB3", "", "CAN_QLX", can_vqb3::kSettingsKey, {}, can_vqb3::SlotKinds(), {},
    };
    d.slotIndex = drvx::CanSlotIndex;
    return d;
}();

inline void UseCanDriver() { drvx::SetDescription(&kCanDriver); }

} // namespace drvx_test
