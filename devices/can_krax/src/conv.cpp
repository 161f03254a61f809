// This library's own converter routines and its table.
#include "conv.h"

#include <platform/byteorder.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

using u8 = uint8_t;

inline u8* B(void* p) { return static_cast<u8*>(p); }
// Signed on purpose: the bytes FF FF read as -1, not 65535.
inline int16_t Get16(const void* p) { return int16_t(tdx::GetLe16(static_cast<const u8*>(p))); }
inline void PutFloat(void* p, float f) { std::memcpy(p, &f, 4); }
inline float GetFloat(const void* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
// Low 16 bits of a whole number into bytes 0 and 1, bytes 2 and 3 zero.
inline void PutShortOnly(void* p, long v) { tdx::PutLe32(B(p), uint16_t(v)); }
// The low 16 bits with their bytes swapped, bytes 2 and 3 zero.
inline void SwapLowIntoLong(void* p) { tdx::PutLe32(B(p), tdx::GetBe16(B(p))); }

} // namespace

extern "C" {

// The mask keeps the index within 0 to 15 even when the byte is negative as int8_t: 0xF3 is -13
// and gives 3.
void Conv_ModuleProcessorName(void* v) { devcommon::PutProcessorName(v, static_cast<int8_t>(B(v)[0]) & 0x0F); }

// Raw 9985 reads as 998.5, but from 999.0 on the scaling is undone, so raw 10000 reads as 10000.0.
void Conv_ShortTenthRead(void* v) {
    double x = Get16(v) * 0.1;
    if (!(x < 999.0)) x *= 10.0;
    PutFloat(v, float(x));
}
// The cast cuts toward zero and two bytes remain: 12.34 becomes 123, and -1.5 becomes -15, stored
// as F1 FF 00 00.
void Conv_ShortTenthWrite(void* v, void*) {
    double x = double(GetFloat(v)) * 10.0;
    // Out of range or not a number: the conversion to a whole number would be undefined.
    PutShortOnly(v, x > -2147483648.0 && x < 2147483648.0 ? long(x) : 0);
}
void Conv_ShortFloatRead(void* v) { PutFloat(v, float(Get16(v))); }
void Conv_ShortFloatWrite(void* v, void*) {
    double x = GetFloat(v);
    PutShortOnly(v, x > -2147483648.0 && x < 2147483648.0 ? long(x) : 0);
}
// Bytes 12 34 become 34 12 00 00. Swapping twice restores the low two bytes, so reading and
// writing share one helper.
void Conv_Swap16LongRead(void* v) { SwapLowIntoLong(v); }
void Conv_Swap16LongWrite(void* v, void*) { SwapLowIntoLong(v); }
void Conv_LowNibbleRead(void* v) { B(v)[0] &= 0x0F; }

} // extern "C"

namespace krax {
namespace {

// The array has exactly the room the constructor fills: id 255, then 43 + 1 + 8 + 7 = 59 entries
// for ids 0 to 58, then the terminator. A further id needs a larger array as well as its add line,
// placed in id order.
struct Table {
    S_CONVERTENTRY e[1 + 59 + 1];
    Table() {
        int n = 0;
        auto add = [&](int id, PFN_CONVERTREAD r, PFN_CONVERTWRITE w) { e[n++] = {BYTE(id), r, w}; };
        add(255, nullptr, nullptr);
        // The return value moves n past the entries just appended, so the next add continues
        // directly behind them.
        n += AppendSharedEntries(e + n, 0, 42);
        add(43, Conv_ModuleProcessorName, nullptr);
        n += AppendSharedEntries(e + n, 44, 51);
        add(52, Conv_ShortTenthRead, Conv_ShortTenthWrite);
        add(53, Conv_ShortFloatRead, Conv_ShortFloatWrite);
        add(54, Conv_Swap16LongRead, Conv_Swap16LongWrite);
        add(55, Conv_Swap32AltRead, Conv_Swap32AltWrite);
        add(56, Conv_DateFromSecondsRead, Conv_DateFromSecondsWrite);
        add(57, Conv_TimeFromMsRead, Conv_TimeFromMsWrite);
        add(58, Conv_LowNibbleRead, nullptr);
        add(0, nullptr, nullptr); // terminator
    }
};

const Table& TheTable() {
    static const Table t;
    return t;
}

// First and last id of each family. The resolver computes bit converters as 11 + bit, so bits 0 to
// 31 must stay on ids 11 to 42.
const ConvFamily kFamilies[] = {{2, 3}, {4, 7}, {11, 42}};

} // namespace

const S_CONVERTENTRY* ConverterTable() { return TheTable().e; }
PFN_CONVERTREAD ReadRoutine(int id) { return devcommon::ReadRoutine(ConverterTable(), id); }
PFN_CONVERTWRITE WriteRoutine(int id) { return devcommon::WriteRoutine(ConverterTable(), id); }

const ConvFamily* ConverterFamilies(size_t& count) {
    count = std::size(kFamilies);
    return kFamilies;
}

} // namespace krax
