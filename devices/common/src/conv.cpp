// Converter routines: the value buffer holds the target image (at least four
// bytes) and receives the PC value; writes merge the PC value into the image.
#include <devcommon/conv.h>

#include <devcommon/devlib.h>
#include <devcommon/mapfile.h>
#include <platform/byteorder.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace {

using u8 = uint8_t;

inline u8* B(void* p) { return static_cast<u8*>(p); }
// The value buffers are little-endian.
inline uint32_t Get32(const void* p) { return tdx::GetLe32(static_cast<const u8*>(p)); }
inline void Put32(void* p, uint32_t v) { tdx::PutLe32(B(p), v); }
inline uint16_t Get16(const void* p) { return tdx::GetLe16(static_cast<const u8*>(p)); }
inline void Put16(void* p, uint16_t v) { tdx::PutLe16(B(p), v); }
// Takes the bit pattern through an integer so that the float is stored little-endian on any host.
inline void PutFloat(void* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(p, u);
}
inline void Reverse4(void* p) {
    u8* b = B(p);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}
// Copies text into the value: `width` bytes, always terminated at width - 1.
void PutText(void* p, const std::string& text, size_t width) {
    // Wipes the whole value first, so a caller must have taken its source bytes out of the same
    // buffer before.
    std::memset(p, 0, width);
    std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}

// Years below 80 belong to 2000 and 80 to 1899 count from 1900: 24 gives 2024, 95 gives 1995, 124
// gives 2024. A full year passes unchanged.
uint16_t YearRead(uint16_t y) {
    if (y < 80) return uint16_t(y + 2000);
    if (y < 1900) return uint16_t(y + 1900);
    return y;
}
// Reading back what is written here restores the years 1980 to 2079; 2024 is stored as 24.
uint16_t YearWrite(uint16_t y) {
    if (y >= 2000) return uint16_t(y - 2000);
    if (y >= 1900) return uint16_t(y - 1900);
    return y;
}

template <int k>
void ByteRead(void* v) {
    B(v)[0] = B(v)[k];
}
template <int k>
void ByteWrite(void* v, void* img) {
    // The new byte must be saved before the image overwrites it. With k = 2, value 55 and image 11
    // 22 33 44 give 11 22 55 44; the image itself is not changed.
    uint8_t b = B(v)[0];
    std::memcpy(v, img, 4);
    B(v)[k] = b;
}

template <int k>
void LongBitRead(void* v) {
    B(v)[0] = (Get32(v) >> k) & 1u;
}
// Any nonzero first byte sets the bit. The image is updated along with the value, so several bits
// written against one image add up: bit 3 and then bit 0 on an empty image give 9.
template <int k>
void LongBitWrite(void* v, void* img) {
    uint32_t w = Get32(img);
    if (B(v)[0]) w |= 1u << k;
    else w &= ~(1u << k);
    Put32(img, w);
    Put32(v, w);
}
template <int k>
void ShortBitRead(void* v) {
    B(v)[0] = (Get16(v) >> k) & 1u;
}
template <int k>
void ShortBitWrite(void* v, void* img) {
    uint16_t w = Get16(img);
    if (B(v)[0]) w = uint16_t(w | (1u << k));
    else w = uint16_t(w & ~(1u << k));
    // Two bytes are stored in each buffer; the upper halves keep what they held.
    Put16(img, w);
    Put16(v, w);
}

// Day number -> date (inverse of DayNumber).
void DateOfDay(long dn, int& day, int& month, int& year) {
    // The mean year length gives an estimate that the two loops correct at year boundaries.
    // DayNumber reads years below 100 as short forms, so this needs later dates; SecondsToDate
    // passes day 719529 or above.
    long y = long(double(dn + 146037) / 365.2425) - 400;
    while (devcommon::DayNumber(1, 1, int(y)) > dn) --y;
    while (devcommon::DayNumber(1, 1, int(y + 1)) <= dn) ++y;
    int m = 1;
    while (m < 12 && devcommon::DayNumber(1, m + 1, int(y)) <= dn) ++m;
    year = int(y);
    month = m;
    day = int(dn - devcommon::DayNumber(1, m, int(y))) + 1;
}

// 3725250 ms gives the bytes 1, 2, 5, 250. Hours are not reduced to a day: 90000000 ms gives 25.
void MsToTime(void* v, uint32_t ms) {
    u8* b = B(v);
    b[0] = u8(ms / 3600000u);
    b[1] = u8((ms / 60000u) % 60u);
    b[2] = u8((ms / 1000u) % 60u);
    // The sub-second byte holds the milliseconds up to 255; larger parts are cut.
    uint32_t sub = ms % 1000u;
    b[3] = u8(sub > 255u ? 255u : sub);
}
// Undoes MsToTime except for a cut fraction: 5999 ms is stored as 5 s and 255, and comes back as
// 5255.
uint32_t TimeToMs(const void* v) {
    const u8* b = static_cast<const u8*>(v);
    return uint32_t(b[3]) + uint32_t(b[2]) * 1000u + uint32_t(b[1]) * 60000u + uint32_t(b[0]) * 3600000u;
}

void SecondsToDate(void* v, uint32_t secs) {
    // 719529 is DayNumber(1, 1, 1970), so second 0 falls on 1 January 1970. The year goes to bytes
    // 0 and 1, the month to byte 2, the day to byte 3.
    long dn = long(secs / 86400u) + 719529;
    int d, m, y;
    DateOfDay(dn, d, m, y);
    Put16(v, uint16_t(y));
    B(v)[2] = u8(m);
    B(v)[3] = u8(d);
}
// The time of day is lost on the way: 90000 s reads as 2 January 1970 and returns as 86400. Short
// years work too, because DayNumber extends them.
uint32_t DateToSeconds(const void* v) {
    const u8* b = static_cast<const u8*>(v);
    long dn = devcommon::DayNumber(b[3], b[2], Get16(v));
    return uint32_t((dn - 719529) * 86400L);
}

std::string HwTableFile() { return devcommon::HardwareTablePath(); }

// The four arrays run in parallel and need n entries each. The texts bring their own commas.
std::string FeatureText(const char* const set[], const char* const clear[], const int byteIdx[], const int bit[], int n,
                        const u8* b) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (b[byteIdx[i]] >> bit[i]) & 1 ? set[i] : clear[i];
    return s;
}

} // namespace

namespace devcommon {

void PutProcessorName(void* v, int nr) {
    char name[15] = {};
    // A negative number is caught before the cast to WORD, where -1 would turn into entry 65535.
    if (nr < 0 || !HwTable_GetEntryText(HwTableFile().c_str(), "[PROCESSOR]", WORD(nr), 2, name, sizeof name))
        std::snprintf(name, sizeof name, "Processor?");
    // A name that fills the 15 bytes carries no terminator within them.
    std::memcpy(v, name, 15);
}

long DayNumber(int day, int month, int year) {
    if (year < 80) year += 2000;
    else if (year < 100) year += 1900;
    // The year is counted from March (March 0, February 11), which puts the leap day at its end;
    // January and February therefore belong to the year before.
    long m = (month + 9) % 12;
    long y = month >= 3 ? year + 400 : year + 399;
    // (153 * m + 2) / 5 is the number of days before month m: 31 for April (m = 1), 61 for May (m
    // = 2).
    return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 146037;
}

} // namespace devcommon

extern "C" {

// Reversing four bytes is its own inverse, so reading and writing do the same and the image is not
// needed.
void Conv_Swap32Read(void* v) { Reverse4(v); }
void Conv_Swap32Write(void* v, void*) { Reverse4(v); }
void Conv_YearLongRead(void* v) { Put16(v, YearRead(Get16(v))); }
void Conv_YearLongWrite(void* v, void*) { Put16(v, YearWrite(Get16(v))); }
void Conv_Short0Read(void*) {}
void Conv_Short0Write(void* v, void* img) {
    // Saved before the image covers it: the word 0x1234 and image AA BB CC DD give 34 12 CC DD
    // here, and AA BB 34 12 in Conv_Short1Write.
    uint16_t s = Get16(v);
    std::memcpy(v, img, 4);
    Put16(v, s);
}
void Conv_Short1Read(void* v) { std::memmove(v, B(v) + 2, 2); }
void Conv_Short1Write(void* v, void* img) {
    uint16_t s = Get16(v);
    std::memcpy(v, img, 4);
    Put16(B(v) + 2, s);
}
void Conv_Char0Read(void* v) { ByteRead<0>(v); }
void Conv_Char0Write(void* v, void* img) { ByteWrite<0>(v, img); }
void Conv_Char1Read(void* v) { ByteRead<1>(v); }
void Conv_Char1Write(void* v, void* img) { ByteWrite<1>(v, img); }
void Conv_Char2Read(void* v) { ByteRead<2>(v); }
void Conv_Char2Write(void* v, void* img) { ByteWrite<2>(v, img); }
void Conv_Char3Read(void* v) { ByteRead<3>(v); }
void Conv_Char3Write(void* v, void* img) { ByteWrite<3>(v, img); }
// The empty routines stay separate functions because FindReadId and FindWriteId tell entries apart
// by routine address; sharing one would make ids 8, 9 and 10 all come back as 8.
void Conv_Copy16Read(void*) {}
void Conv_Copy16Write(void*, void*) {}
void Conv_Copy32Read(void*) {}
void Conv_Copy32Write(void*, void*) {}
void Conv_NoConversion(void*) {}
void Conv_NoConversionWrite(void*, void*) {}

// The byte is taken as signed, so 0x80 and above arrive negative and give the fallback name.
void Conv_ProcessorName(void* v) { devcommon::PutProcessorName(v, static_cast<int8_t>(B(v)[0])); }

void Conv_ProgrammingName(void* v) {
    // Bits 4 to 6 select the entry, 0 to 7: 0xB5 gives 3.
    int entry = (B(v)[0] & 0x7F) >> 4;
    char buffer[12] = "unknown";
    char shortName[129];
    std::string file = HwTableFile();
    // Two lookups in a row: the short name of processor entry 2 completes the section name in
    // which the entry is then sought. If either fails, "unknown" remains.
    if (HwTable_GetEntryText(file.c_str(), "[PROCESSOR]", 2, 1, shortName, sizeof shortName)) {
        std::string header = std::string("[PROGRAMMING_") + shortName + "]";
        char found[12] = {};
        if (HwTable_GetEntryText(file.c_str(), header.c_str(), WORD(entry), 1, found, sizeof found))
            std::memcpy(buffer, found, sizeof buffer);
    }
    // Eleven bytes go out, so a name of eleven characters has no terminator within them.
    std::memcpy(v, buffer, 11);
}

// The device number sits in byte 2, and the value needs room for nine bytes.
void Conv_DeviceName(void* v) {
    char name[9] = {};
    if (!HwTable_GetEntryText(HwTableFile().c_str(), "[DEVICE]", B(v)[2], 1, name, sizeof name))
        std::snprintf(name, sizeof name, "Device?");
    std::memcpy(v, name, 9);
}

void Conv_Byte1Hundredth(void* v) { PutFloat(v, float(B(v)[1]) * 0.01f); }
void Conv_Byte3Tenth(void* v) { PutFloat(v, float(B(v)[3]) * 0.1f); }
void Conv_Reciprocal1000(void* v) {
    // Signed, so -500 gives -2. Zero cannot be divided by and reads as 9999.
    int16_t d = static_cast<int16_t>(Get16(v));
    PutFloat(v, d == 0 ? 9999.0f : 1000.0f / float(d));
}

void Conv_FeatureFlagsText(void* v) {
    static const char* const set[] = {"RmR1", ",RoR1", ",Dps1", ",PWM1", ",ANA1", ",RS1", ",CE1", ",FIELD1"};
    static const char* const clr[] = {"RmR0", ",RoR0", ",Dps0", ",PWM0", ",ANA0", ",RS0", ",CE0", ",FIELD0"};
    static const int byteIdx[] = {0, 0, 0, 0, 0, 0, 0, 1};
    static const int bit[] = {0, 1, 2, 4, 5, 6, 7, 0};
    // The flags are copied out because PutText clears the value they stand in.
    u8 b[4];
    std::memcpy(b, v, 4);
    // The longest text has 39 characters, which with the terminator just fills the 40 bytes; a
    // longer label would be cut.
    PutText(v, FeatureText(set, clr, byteIdx, bit, 8, b), 40);
}

void Conv_FeatureFlags2Text(void* v) {
    static const char* const set[] = {"LED1", ",LCD1", ",KB1", ",FQ1", ",HEX1", ",526", ",RTC1", ",COMP1"};
    static const char* const clr[] = {"LED0", ",LCD0", ",KB0", ",FQ0", ",HEX0", ",527", ",RTC0", ",COMP0"};
    // Goes on where the first flag text stops: byte 1 from bit 1 up, then bit 0 of byte 2.
    static const int byteIdx[] = {1, 1, 1, 1, 1, 1, 1, 2};
    static const int bit[] = {1, 2, 3, 4, 5, 6, 7, 0};
    u8 b[4];
    std::memcpy(b, v, 4);
    PutText(v, FeatureText(set, clr, byteIdx, bit, 8, b), 40);
}

void Conv_YearShortRead(void* v) { Put16(v, YearRead(Get16(v))); }
void Conv_YearShortWrite(void* v, void* img) {
    uint16_t y = YearWrite(Get16(v));
    // Unlike Conv_YearLongWrite, this takes the upper two bytes from the image.
    std::memcpy(v, img, 4);
    Put16(v, y);
}

void Conv_IpAddressRead(void* v) {
    u8 b[4];
    std::memcpy(b, v, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    PutText(v, text, 16);
}

void Conv_IpAddressWrite(void* v, void* img) {
    // The value holds a dotted text; it is read up to 16 bytes.
    char text[17] = {};
    // The 17th byte stays zero and ends a text that fills all 16.
    std::memcpy(text, v, 16);
    u8 out[4];
    std::memcpy(out, img, 4);
    auto num = [](const char* s) { return u8(std::strtoul(s, nullptr, 10) % 256u); };
    const char* d1 = std::strchr(text, '.');
    // A number is taken when a dot follows it, and the last one after the third dot. "10.1"
    // therefore replaces the first byte alone, and a text without a dot leaves the image's
    // address. Numbers wrap at 256: 300 gives 44.
    if (d1) {
        out[0] = num(text);
        const char* d2 = std::strchr(d1 + 1, '.');
        if (d2) {
            out[1] = num(d1 + 1);
            const char* d3 = std::strchr(d2 + 1, '.');
            if (d3) {
                out[2] = num(d2 + 1);
                out[3] = num(d3 + 1);
            }
        }
    }
    std::memcpy(v, out, 4);
}

void Conv_DateFromSecondsRead(void* v) { SecondsToDate(v, Get32(v)); }
void Conv_DateFromSecondsWrite(void* v, void*) { Put32(v, DateToSeconds(v)); }
void Conv_TimeFromMsRead(void* v) { MsToTime(v, Get32(v)); }
void Conv_TimeFromMsWrite(void* v, void*) { Put32(v, TimeToMs(v)); }
void Conv_Swap16Read(void* v) { std::swap(B(v)[0], B(v)[1]); }
void Conv_Swap16Write(void* v, void*) { std::swap(B(v)[0], B(v)[1]); }
void Conv_Swap32AltRead(void* v) { Reverse4(v); }
void Conv_Swap32AltWrite(void* v, void*) { Reverse4(v); }

// The direction is opposite to Conv_DateFromSecondsRead: a date becomes seconds, counted from
// local midnight in standard time instead of UTC.
void Conv_CalendarTimeRead(void* v) {
    std::tm tm{};
    tm.tm_mday = B(v)[3];
    tm.tm_mon = B(v)[2] - 1;
    tm.tm_year = YearRead(Get16(v)) - 1900;
    tm.tm_isdst = 0;
    Put32(v, uint32_t(std::mktime(&tm)));
}
void Conv_CalendarTimeWrite(void* v, void*) {
    // The seconds are taken as signed 32 bits. Local time matches the mktime of the read side, so
    // the same day comes back.
    std::time_t t = std::time_t(int32_t(Get32(v)));
    std::tm tm{};
    localtime_r(&t, &tm);
    Put16(v, YearWrite(uint16_t(tm.tm_year + 1900)));
    B(v)[2] = u8(tm.tm_mon + 1);
    B(v)[3] = u8(tm.tm_mday);
}

// The roles of Conv_TimeFromMsRead and Conv_TimeFromMsWrite are exchanged here: the target holds
// the time bytes and the PC value is milliseconds.
void Conv_MsFromTimeRead(void* v) { Put32(v, TimeToMs(v)); }
void Conv_MsFromTimeWrite(void* v, void*) { MsToTime(v, Get32(v)); }
void Conv_TextCopyRead(void*) {}
// Fills the image from the value, where most of the write routines build the value.
void Conv_TextCopyWrite(void* v, void* img) { std::memcpy(img, v, 4); }

void Conv_VersionFloat(void* v) {
    // Bytes 2 and 3 hold the whole part, byte 1 the hundredths: 3 and 7 give 3.07. Byte 0 is
    // ignored.
    double d = double(Get16(B(v) + 2)) + double(B(v)[1]) / 100.0;
    PutFloat(v, float(d));
}
void Conv_VersionText(void* v) {
    char text[24];
    std::snprintf(text, sizeof text, "%d.%02d.%d", Get16(B(v) + 2), B(v)[1], B(v)[0]);
    // Keeps eleven characters; the longest possible text, "65535.255.255", has thirteen and loses
    // its end.
    PutText(v, text, 12);
}
void Conv_MacIdText(void* v) {
    char text[20];
    std::snprintf(text, sizeof text, "0A-3C-71-%02X-%02X-%02X", B(v)[1], B(v)[2], B(v)[3]);
    PutText(v, text, 20);
}

void Conv_DateFromSecondsSwapRead(void* v) {
    // The bytes must be turned before the number is read; the write side turns them after storing
    // it.
    Reverse4(v);
    SecondsToDate(v, Get32(v));
}
void Conv_DateFromSecondsSwapWrite(void* v, void*) {
    Put32(v, DateToSeconds(v));
    Reverse4(v);
}
void Conv_TimeFromMsSwapRead(void* v) {
    Reverse4(v);
    MsToTime(v, Get32(v));
}
void Conv_TimeFromMsSwapWrite(void* v, void*) {
    Put32(v, TimeToMs(v));
    Reverse4(v);
}
void Conv_VTextRead(void*) {}
void Conv_VTextWrite(void*, void*) {}

} // extern "C"

namespace devcommon {
namespace {

template <int... K>
struct LongBits {
    // Expands to one row per bit: K from 0 to 31 gives ids 11 to 42. The 16 rows of ShortBits take
    // ids 53 to 68 in the same way.
    static constexpr S_CONVERTENTRY entries[] = {{BYTE(11 + K), &LongBitRead<K>, &LongBitWrite<K>}...};
};
template <int... K>
struct ShortBits {
    static constexpr S_CONVERTENTRY entries[] = {{BYTE(53 + K), &ShortBitRead<K>, &ShortBitWrite<K>}...};
};

template <int... K>
constexpr LongBits<K...> MakeLong(std::integer_sequence<int, K...>) {
    return {};
}
template <int... K>
constexpr ShortBits<K...> MakeShort(std::integer_sequence<int, K...>) {
    return {};
}

using LB = decltype(MakeLong(std::make_integer_sequence<int, 32>()));
using SB = decltype(MakeShort(std::make_integer_sequence<int, 16>()));

// All three fields are tested because id 0 is a real converter and several entries have no write
// routine.
bool IsTerminator(const S_CONVERTENTRY& e) { return e.Id == 0 && !e.Read && !e.Write; }

} // namespace

// These 32 rows have no end mark, so a caller must count them and not pass them to FindConverter.
// The same holds for the 16 rows of ShortBitEntries.
const S_CONVERTENTRY* LongBitEntries() { return LB::entries; }

// Writes no end mark; `out` needs room for every id of the range that has an entry. Ids without
// one, such as 43, are skipped without a gap: 42 to 46 appends four entries.
int AppendSharedEntries(S_CONVERTENTRY* out, int first, int last) {
    static const S_CONVERTENTRY shared[] = {
        {0, Conv_Swap32Read, Conv_Swap32Write},
        {1, Conv_YearLongRead, Conv_YearLongWrite},
        {2, Conv_Short0Read, Conv_Short0Write},
        {3, Conv_Short1Read, Conv_Short1Write},
        {4, Conv_Char0Read, Conv_Char0Write},
        {5, Conv_Char1Read, Conv_Char1Write},
        {6, Conv_Char2Read, Conv_Char2Write},
        {7, Conv_Char3Read, Conv_Char3Write},
        {8, Conv_Copy16Read, Conv_Copy16Write},
        {9, Conv_Copy32Read, Conv_Copy32Write},
        {10, Conv_NoConversion, Conv_NoConversionWrite},
        {44, Conv_ProgrammingName, nullptr},
        {45, Conv_Byte1Hundredth, nullptr},
        {46, Conv_Byte3Tenth, nullptr},
        {47, Conv_DeviceName, nullptr},
        {48, Conv_Reciprocal1000, nullptr},
        {49, Conv_FeatureFlagsText, nullptr},
        {50, Conv_FeatureFlags2Text, nullptr},
        {51, Conv_YearShortRead, Conv_YearShortWrite},
    };
    int n = 0;
    for (int id = first; id <= last; ++id) {
        if (id >= 11 && id <= 42) {
            out[n++] = LB::entries[id - 11];
            continue;
        }
        for (const S_CONVERTENTRY& e : shared)
            if (e.Id == id) out[n++] = e;
    }
    return n;
}
const S_CONVERTENTRY* ShortBitEntries() { return SB::entries; }

// Runs until the end mark, so the table must have one. The first entry of an id wins.
const S_CONVERTENTRY* FindConverter(const S_CONVERTENTRY* table, BYTE id) {
    for (const S_CONVERTENTRY* e = table; !IsTerminator(*e); ++e)
        if (e->Id == id) return e;
    return nullptr;
}

// A routine listed under several ids gives the first of them; `id` is untouched when nothing
// matches.
bool FindReadId(const S_CONVERTENTRY* table, PFN_CONVERTREAD fn, BYTE& id) {
    for (const S_CONVERTENTRY* e = table; !IsTerminator(*e); ++e)
        if (e->Read == fn) {
            id = e->Id;
            return true;
        }
    return false;
}

// A null routine matches the first entry that has no write routine, so read-only entries cannot be
// told apart this way.
bool FindWriteId(const S_CONVERTENTRY* table, PFN_CONVERTWRITE fn, BYTE& id) {
    for (const S_CONVERTENTRY* e = table; !IsTerminator(*e); ++e)
        if (e->Write == fn) {
            id = e->Id;
            return true;
        }
    return false;
}

PFN_CONVERTREAD ReadRoutine(const S_CONVERTENTRY* table, int id) {
    // Without this test the cast to BYTE would turn 260 into the valid id 4. Null means an unknown
    // id as well as an entry without this routine.
    if (id < 0 || id > 255) return nullptr;
    const S_CONVERTENTRY* e = FindConverter(table, BYTE(id));
    return e ? e->Read : nullptr;
}

PFN_CONVERTWRITE WriteRoutine(const S_CONVERTENTRY* table, int id) {
    if (id < 0 || id > 255) return nullptr;
    const S_CONVERTENTRY* e = FindConverter(table, BYTE(id));
    return e ? e->Write : nullptr;
}

// True means both ids are known, even if a routine is null. A failed write lookup leaves the read
// routine already stored.
bool GetConvertFunctions(const S_CONVERTENTRY* table, BYTE readId, BYTE writeId, PFN_CONVERTREAD* read,
                         PFN_CONVERTWRITE* write) {
    if (!read || !write) return false;
    const S_CONVERTENTRY* r = FindConverter(table, readId);
    if (!r) return false;
    *read = r->Read;
    const S_CONVERTENTRY* w = FindConverter(table, writeId);
    if (!w) return false;
    *write = w->Write;
    return true;
}

// How many elements of the type fill a 32-bit word; 0 marks types that are not split, which
// StepsStayInFamily lets pass.
int PartsPerWord(DWORD onlineType) {
    switch (onlineType) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR: return 4;
    case DATATYPE_BIT: return 32;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    default: return 0;
    }
}

} // namespace devcommon
