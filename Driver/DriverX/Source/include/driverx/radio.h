#pragma once
// Radio devices on a CAN slot: controllers of the first kind ("R", "B"
// nodes, radio protocol 1) and devices of the second kind ("E", "C" nodes,
// radio protocol 2), their answer caches and the heat-meter plausibility.
#include <optional>
#include <span>

#include "driverx/frame.h"

constexpr DWORD RADIO1_REQUEST_ID = 0x1F1;
constexpr DWORD RADIO1_ANSWER_ID = 0x1F0;
constexpr DWORD RADIO2_REQUEST_ID = 0x1E1;
constexpr DWORD RADIO2_ANSWER_ID = 0x1E0;
constexpr DWORD RADIO_CACHE_SIZE = 120;
constexpr DWORD RADIO1_METER_AREA = 0x860;  // .. 0x8D7
constexpr DWORD RADIO2_METER_AREA = 0xA270; // .. 0xA2E7
// Address bits of a protocol-1 telegram (bytes 2..3): a write names 13 (the
// length above them), and so does a single read and a read through the
// serial gateway; a block read on the CAN card names 15 (the read flag above).
constexpr int RADIO1_ADDRESS_BITS = 13;
constexpr int RADIO1_BLOCK_READ_BITS = 15;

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
// Whether every piece (4 bytes, at least one) of a value of `size` bytes from
// `address` starts at an address a telegram of `bits` address bits names.
// What it cannot name is never sent: no address is cut onto another.
bool Radio1Addressable(DWORD address, DWORD size, int bits);
// Whether the bus's protocol-1 telegrams carry a point's read or write whole:
// its device number fits them, and every address they name lies within the
// request's bits (a single value: 13; a C variable's block of pieces: 15 for a
// read, 13 for a write).
bool Radio1PointNamed(const S_DATAPOINT* dp, bool read);
// What a second-kind request moves: the device number it names (0 on a line
// whose module stands for the devices) and its bytes; nullopt when none can
// go out: no bytes, a device number past the telegram's 12 bits, an address
// range past 0xFFFFFFFF (no step wraps onto another address).
struct Radio2Request {
    DWORD device;
    DWORD size;
};
std::optional<Radio2Request> Radio2RequestOf(BYTE addressMode, DWORD address, LONG count, LONG targetType,
                                             LONG onlineType, const char* node, size_t bufferSize);
// Whether a second-kind request carries a point whose address mode the radio passes serve.
bool Radio2PointCarried(const S_DATAPOINT* dp);
// The address an answer's bytes 2..3 name, in the same bits as its request.
DWORD Radio1AnswerAddress(const BYTE* telegram, int bits);
// A protocol-1 single request: read (value bytes zero) or write of `value`;
// false, and nothing built, when its address passes the telegram's bits.
bool Radio1Telegram(DWORD device, DWORD address, LONG type, bool read, std::span<const BYTE> value, BYTE telegram[8]);

// Pause after a radio request, by the slot's bit rate.
void RadioPause(const S_DRIVERSLOT* ctx);

// Heat-meter plausibility of the value at `offset` of a cache against the
// entry's previous value; writes the debug lines.
bool RadioPlausible(int protocol, DWORD address, DWORD offset, const BYTE* cache, const S_DATAPOINT* dp);

class AnswerStage;
// Matches an answer on a radio identifier against one radio entry:
// 1 taken, 0 not this entry's, -1 ends the dispatch. A value in pieces
// gathers in the slot's `stage` until it is whole.
int RadioDispatchEntry(S_DRIVERSLOT* ctx, AnswerStage& stage, S_DATAPOINT* dp, DWORD id, const BYTE* telegram,
                       BYTE length);

} // namespace drvx
