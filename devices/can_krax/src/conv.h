// The CPU-module converter table: ids 0 to 58 over the shared routines and
// this library's own.
#pragma once

#include <devcommon/conv.h>

namespace krax {
using namespace devcommon;

// The table in its order: id 255, ids 0 to 58, terminator {0, null, null}.
const S_CONVERTENTRY* ConverterTable();
PFN_CONVERTREAD ReadRoutine(int id); // null for none or an unknown id
PFN_CONVERTWRITE WriteRoutine(int id);
// The part-converter families: 16-bit halves (2-3), bytes (4-7), bits (11-42).
const ConvFamily* ConverterFamilies(size_t& count);

} // namespace krax

extern "C" {
// Id 43: processor name by the low four bits of the first byte.
void Conv_ModuleProcessorName(void* v);
// Id 52: tenths in a 16-bit number to float and back.
void Conv_ShortTenthRead(void* v);
void Conv_ShortTenthWrite(void* v, void* img);
// Id 53: a 16-bit number to float and back.
void Conv_ShortFloatRead(void* v);
void Conv_ShortFloatWrite(void* v, void* img);
// Id 54: the two low bytes swapped into a long, both ways.
void Conv_Swap16LongRead(void* v);
void Conv_Swap16LongWrite(void* v, void* img);
// Id 58: the low four bits of the first byte.
void Conv_LowNibbleRead(void* v);
}
