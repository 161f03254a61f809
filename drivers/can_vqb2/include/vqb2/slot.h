#pragma once
// The slots of CAN_VQB2 on the driver frame: the "CAN" kind over the card
// layer (card part of the parameter string, cycle and list size by bit
// rate, blocked ranges locked on the card), and the frame's "COM", "TAPI"
// and "NONE" kinds.
#include <memory>
#include <span>
#include <string>

#include <driverx/description.h>
#include <driverx/frame.h>

namespace vqb2 {

constexpr const char* kSettingsFile = "canvqb2.set";

std::span<const drvx::SlotKind> SlotKinds();
// The card part of the parameter string: "<io hex>,<kbit>kBaud,<download flag>,<distance>ms".
void ParseCardPart(S_DRIVERSLOT& ctx, const std::string& part, int slotNumber);
DWORD SchedulerCycle(const S_DRIVERSLOT& ctx);
DWORD ListSize(const S_DRIVERSLOT& ctx);
// The line of a CAN slot: the card slot of the slot's number.
std::unique_ptr<drvx::SlotLine> MakeCardLine(const S_DRIVERSLOT& ctx);
// The blocked ranges of "canvqb2.set" locked on the card (ranges cut at 0x7FF).
void LockBlockedRanges(S_DRIVERSLOT& ctx);

} // namespace vqb2
