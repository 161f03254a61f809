#pragma once
// Radio devices on a CAN slot: controllers of the first kind ("R", "B"
// nodes, radio protocol 1) and devices of the second kind ("E", "C" nodes,
// radio protocol 2), their answer caches and the heat-meter plausibility.
#include <span>

#include "driverx/frame.h"

constexpr DWORD RADIO1_REQUEST_ID = 0x1F1;
constexpr DWORD RADIO1_ANSWER_ID = 0x1F0;
constexpr DWORD RADIO2_REQUEST_ID = 0x1E1;
constexpr DWORD RADIO2_ANSWER_ID = 0x1E0;
constexpr DWORD RADIO_CACHE_SIZE = 120;
constexpr DWORD RADIO1_METER_AREA = 0x860;  // .. 0x8D7
constexpr DWORD RADIO2_METER_AREA = 0xA270; // .. 0xA2E7

namespace drvx {

// The caches and tolerances belong to a driver instance; the forms without
// one work on the current instance (`driverx/driver.h`).
// Drops every answer cache of both protocols.
void ResetRadioCaches(Driver& driver);
void ResetRadioCaches();
// The 120-byte cache of a device (index: device number modulo 1000);
// created on demand, null when missing and not created.
BYTE* RadioCache(Driver& driver, int protocol, DWORD device, bool create);
BYTE* RadioCache(int protocol, DWORD device, bool create);
// Reads the heat-meter tolerances from the settings store.
void LoadTolerances(Driver& driver);
void LoadTolerances();
// Tolerance of value `index` (0..29) of the meter area: integers for the
// operating hours and info values, else a float.
bool ToleranceIsInteger(int index);
LONG IntegerTolerance(int index);
float FloatTolerance(int index);

bool IsRadio1Node(const char* node);
bool IsRadio2Node(const char* node);
// Device number of a radio entry (node number + 1000, plain for BROADCAST);
// false when the node has no number or it does not fit the telegram.
bool RadioDeviceNumber(const S_DATAPOINT* dp, bool plainForBroadcast, DWORD* device);

// Telegram positions (4..7) of the value bytes B1.. of a protocol-1 value.
int Radio1ValueLayout(LONG type, DWORD address, BYTE positions[4]);
// Whether a block of `size` bytes from `address` can be written in protocol-1
// pieces of 4 bytes: a write names 13 address bits, so every piece after the
// first must start at 0x1FFF at the most (past it the piece would land on
// address 0 and on). A value of one piece goes to its address as it is.
bool Radio1BlockWritable(DWORD address, DWORD size);
// A protocol-1 request: read (value bytes zero) or write of `value`.
void Radio1Telegram(DWORD device, DWORD address, LONG type, bool read, std::span<const BYTE> value, BYTE telegram[8]);

// Pause after a radio request, by the slot's bit rate.
void RadioPause(const S_DRIVERSLOT* ctx);

// Heat-meter plausibility of the value at `offset` of a cache against the
// entry's previous value; writes the debug lines.
bool RadioPlausible(int protocol, DWORD address, DWORD offset, const BYTE* cache, const S_DATAPOINT* dp);

// Matches an answer on a radio identifier against one radio entry:
// 1 taken, 0 not this entry's, -1 ends the dispatch.
int RadioDispatchEntry(S_DRIVERSLOT* ctx, S_DATAPOINT* dp, DWORD id, const BYTE* telegram, BYTE length);

} // namespace drvx
