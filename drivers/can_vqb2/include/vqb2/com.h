#pragma once
// The COM ports of CAN_VQB2's serial-routing slots: its own opening sequence
// (close first, settle, a progress window with the port's settings) over the
// frame's port layer.
#include <string>

#include <driverx/description.h>
#include <driverx/types.h>

namespace vqb2 {

// "Initialisiere RS232 COM%d,%ldBaud," and the data bits, stop bits and parity in words.
std::string ComOpeningText(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);
// Opens COM<index + 1> (index 0..3); with `progress` in a progress window of instance `index`.
BOOL Com_OpenPort(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits, BOOL progress);
// The "COM" slot kind: the frame's serial line opening its port as above.
const drvx::SlotKind& ComSlotKind();

} // namespace vqb2
