// CAN_VQB3 on the driver frame: what this driver sets in the frame's description.
#include "can_vqb3/description.h"

#include <driverx/download.h>

#include "can_vqb3/can_line.h"

namespace can_vqb3 {

namespace {

drvx::DriverDescription Make() {
    drvx::DriverDescription d{
        "CAN_VQB3", "CAN_VQB3", "2.80.0", "CAN_QLX", kSettingsKey, {}, SlotKinds(), drvx::CanDownloadOptions(),
    };
    d.slotIndex = drvx::CanSlotIndex;
    return d;
}

} // namespace

const drvx::DriverDescription& Description() {
    static const drvx::DriverDescription d = Make();
    return d;
}

} // namespace can_vqb3
