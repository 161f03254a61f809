// The terminal's converter table; the routines are shared with the other
// device library.
#pragma once

#include <devcommon/conv.h>

namespace wrex {
using namespace devcommon;

// The table in its order: id 255, ids 0 to 81, terminator {0, null, null}.
const S_CONVERTENTRY* ConverterTable();

// The searches of devcommon on this table.
const S_CONVERTENTRY* FindConverter(BYTE id);
bool FindReadId(PFN_CONVERTREAD fn, BYTE& id);
bool FindWriteId(PFN_CONVERTWRITE fn, BYTE& id);
PFN_CONVERTREAD ReadRoutine(int id);
PFN_CONVERTWRITE WriteRoutine(int id);

// The part-converter families of this table: bytes (4-7), 16-bit halves
// (2-3), bits of a 32-bit image (11-42), bits of a 16-bit image (53-68).
// False for an id outside every family.
bool ConverterFamily(int id, ConvFamily& family);
const ConvFamily* ConverterFamilies(size_t& count);

} // namespace wrex
