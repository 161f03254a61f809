#pragma once
// The CAN line of a CAN_VQB3 slot: the card (channels 0, 1) or the adapter
// (channels 2, 3) behind the card access dispatch, and the driver's slot kinds.
#include <array>
#include <memory>
#include <span>
#include <string>

#include <driverx/blocked_ids.h>
#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>

// Opens the adapter of channel 2 or 3 again after an idle unload (quietly).
BOOL Peak_Reopen(S_DRIVERSLOT* ctx);

namespace can_vqb3 {

// The driver's settings key: its channels' "Channel<n>" settings live there.
inline constexpr const char* kSettingsKey = "Software\\tandrix\\Tellmar\\CAN_VQB3";
// The settings file of its pages ("Seite 2": the blocked ranges) in the DRIVER folder.
inline constexpr const char* kSettingsFile = "CanVqb3.set";

std::unique_ptr<drvx::SlotLine> MakeCanLine(const S_DRIVERSLOT& ctx);
// The card part of a CAN slot's parameter string: "<kbit>KBAUD,<vpp>,<card>,<distance>".
void ParseCanLine(S_DRIVERSLOT& ctx, const std::string& linePart, int slotNumber);
// The slot kinds: "CAN", "COM" (the serial line), "TAPI" (no line), "NONE".
std::span<const drvx::SlotKind> SlotKinds();

// Reads the blocked ranges of the settings file into the instance (what its
// last CAN slot initialisation locked); FALSE when nothing could be read.
BOOL LoadBlockedIdRanges(drvx::Driver& driver);
// The ranges the instance read last (zero until read).
std::array<S_BLOCKEDIDRANGE, kBlockedIdRanges> BlockedIdRanges(drvx::Driver& driver);

} // namespace can_vqb3
