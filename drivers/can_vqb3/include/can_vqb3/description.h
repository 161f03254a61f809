#pragma once
// CAN_VQB3 as a driver of the frame: its identity, slot kinds and download options.
#include <driverx/description.h>

namespace can_vqb3 {

const drvx::DriverDescription& Description();

} // namespace can_vqb3
