#pragma once
// CAN_VQB2 as a driver of the frame: its identity, slot kinds, text ids and
// the frame's options it sets (transmit rules, unpaced scan, download).
#include <driverx/description.h>
#include <driverx/scan.h>

namespace vqb2 {

const drvx::DriverDescription& Description();
// The scan options of this driver: its text ids, no pause after a request.
drvx::ScanOptions ScanOptions();

} // namespace vqb2
