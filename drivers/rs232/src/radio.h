#pragma once
// Radio devices on the serial line. Regulators behind the radio gateway:
// nodes "R" and "B" followed by a number, reached by the gateway telegram
// with a device number, a 16-bit access word and four data bytes d4..d7.
// Devices of the second kind: nodes "E" and "C", reached by protocol 30.
#include <span>

#include <driverx/frame.h>

namespace rs232 {

// The access word of a request. Single reads ask for four bytes below 4096;
// block reads for the piece's length below 4096; writes always carry the length.
WORD ReadAccessWord(DWORD address);
WORD BlockReadAccessWord(DWORD address, DWORD piece);
WORD WriteAccessWord(DWORD address, DWORD length);
// The device number of a radio entry: the node's number, plus 1000 for the
// address mode DIRECT; false when it is no radio node or does not fit 16 bits.
bool RadioDeviceNumber(const S_DATAPOINT* dp, WORD* device);

// The value bytes of a single access from/to d4..d7 (`d` points at d4), by
// target type and address; never outside `value`. False for types outside the table.
bool PlaceSingle(LONG type, DWORD address, const BYTE* d, std::span<BYTE> value);
void FillSingle(LONG type, DWORD address, std::span<const BYTE> value, BYTE* d);
// The same for the piece of a block transfer at `offset` of a point of `size` bytes.
void PlaceBlock(LONG type, DWORD address, DWORD offset, const BYTE* d, std::span<BYTE> buffer, DWORD size);
void FillBlock(LONG type, DWORD address, DWORD offset, std::span<const BYTE> buffer, DWORD size, BYTE* d);

// Whether the gateway's telegrams carry a regulator's point whole: its device
// number, and every address its single access or block names within the
// access word's 13 bits (reads and writes alike).
bool Radio1Sendable(const S_DATAPOINT* dp);
// Block transfers of one radio data point; the bytes done (0: failed).
DWORD Radio_ReadDataPoint(S_DRIVERSLOT* ctx, S_DATAPOINT* dp);
DWORD Radio_WriteDataPoint(S_DRIVERSLOT* ctx, S_DATAPOINT* dp);
// The radio entries of a transmit call, one after the other. Each pass gives
// false as soon as it meets an entry the server cleared.
bool RadioPass(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG count);
// The entries of radio devices of the second kind (nodes "E" and "C"
// followed by a number): memory access of protocol 30 with module number 0,
// reads, writes and restart entries each answered within the call.
bool Radio2Pass(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG count);
// Both, in this order: the transmit call's radio passes.
bool RadioPasses(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG count);

} // namespace rs232
