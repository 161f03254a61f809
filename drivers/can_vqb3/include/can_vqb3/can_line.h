#pragma once
// The CAN line of a slot: the card (channels 0, 1) or the adapter (channels
// 2, 3) behind the card access dispatch, and the CAN slot kinds.
#include <memory>
#include <span>
#include <string>

#include "driverx/description.h"
#include "driverx/frame.h"

// Opens the adapter of channel 2 or 3 again after an idle unload (quietly).
BOOL Peak_Reopen(S_DRIVERSLOT* ctx);

namespace drvx {

std::unique_ptr<SlotLine> MakeCanLine(const S_DRIVERSLOT& ctx);
// The card part of a CAN slot's parameter string: "<kbit>KBAUD,<vpp>,<card>,<distance>".
void ParseCanLine(S_DRIVERSLOT& ctx, const std::string& linePart, int slotNumber);
// The slot kinds of the CAN drivers: "CAN", "COM" (the serial line), "TAPI" (no line), "NONE".
std::span<const SlotKind> CanSlotKinds();

} // namespace drvx
