// CTDB4: a four-byte value with its data type.
#include "tellmarp/tellmarp.h"

#include "types.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using namespace tellmarp;

// All four bytes are cleared, so paths that later write just one byte or a word leave the rest at
// zero, not at stack garbage.
DATABUFFER4 Zero() {
    DATABUFFER4 v;
    std::memset(&v, 0, sizeof v);
    return v;
}

uint8_t Byte0(const DATABUFFER4& v) { return v.Bytes[0]; }
// Copies the first two bytes in the machine's own byte order. Going through memcpy keeps the read
// free of alignment and aliasing trouble, as in the other accessors here.
uint16_t Word(const DATABUFFER4& v) {
    uint16_t w;
    std::memcpy(&w, v.Bytes, 2);
    return w;
}
uint32_t DWord(const DATABUFFER4& v) {
    uint32_t d;
    std::memcpy(&d, v.Bytes, 4);
    return d;
}
float Float(const DATABUFFER4& v) {
    float f;
    std::memcpy(&f, v.Bytes, 4);
    return f;
}
// Writes bytes 0 and 1 and leaves 2 and 3 as they were, so a caller that wants a clean value has
// to zero the buffer first.
void PutWord(DATABUFFER4& v, uint16_t w) { std::memcpy(v.Bytes, &w, 2); }
void PutDWord(DATABUFFER4& v, uint32_t d) { std::memcpy(v.Bytes, &d, 4); }
void PutFloat(DATABUFFER4& v, float f) { std::memcpy(v.Bytes, &f, 4); }

// A float truncated toward zero, kept within 64 bits.
int64_t Trunc(double f) {
    // NaN and values beyond the 64-bit range are handled before the cast, because converting them
    // to int64_t is undefined in C++. The limit 9.2e18 lies a little below 2^63, about 9.223e18,
    // so values that pass both tests fit.
    if (std::isnan(f)) return 0;
    if (f >= 9.2e18) return INT64_MAX;
    if (f <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(f);
}

// Breaks the time down in the process's local time zone, so the same CTime can give another hour
// or day under another zone setting. The count is taken as seconds. localtime_r fills the caller's
// own struct and not a shared static one.
std::tm LocalTime(CTime t) {
    std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// The hundredths are set to 0, since the broken-down time goes no finer than seconds.
S_TIME TimeOf(CTime t) {
    std::tm tm = LocalTime(t);
    return S_TIME{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec),
                  0};
}
// tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year 2024,
// month 1.
S_DATE DateOf(CTime t) {
    std::tm tm = LocalTime(t);
    return S_DATE{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                  static_cast<uint8_t>(tm.tm_mday)};
}

// Reinterprets a four-byte record as buffer contents, byte for byte. Record is the inverse, so a
// value stored with Raw must be read back as the same record type.
template <typename R>
DATABUFFER4 Raw(const R& record) {
    // Stops the build if a record's layout ever changes from four bytes, for instance through
    // padding, as the copy below would then cut it short or read past it.
    static_assert(sizeof(R) == 4);
    DATABUFFER4 v;
    std::memcpy(&v, &record, 4);
    return v;
}
template <typename R>
R Record(const DATABUFFER4& v) {
    R r;
    std::memcpy(&r, &v, 4);
    return r;
}

// The integer that the char, short and long casts read (Part table), before narrowing.
int64_t IntegerCast(const DATABUFFER4& v, uint16_t type, bool wordRow, bool longRow) {
    switch (type) {
    case 0: return longRow ? int64_t(DWord(v)) : wordRow ? int64_t(Word(v)) : int64_t(Byte0(v));
    case kChar:
    // Both char types are sign-extended for the wider rows: a stored byte of 200 reads as -56 in a
    // short or long cast, but as 200 in the unsigned char cast.
    case kUChar: return (wordRow || longRow) ? int64_t(int8_t(Byte0(v))) : int64_t(Byte0(v));
    case kBit: return Byte0(v) != 0;
    case kShort:
    // The long row sign-extends the word for both short types, so 65535 becomes -1. The short row
    // returns it unsigned and leaves the sign to the caller's cast.
    case kUShort: return longRow ? int64_t(int16_t(Word(v))) : wordRow ? int64_t(Word(v)) : int64_t(Byte0(v));
    case kLong:
    case kULong: return longRow ? int64_t(DWord(v)) : wordRow ? int64_t(Word(v)) : int64_t(Byte0(v));
    case kFloat: return Trunc(Float(v));
    default: return 0;
    }
}

// Reduces a 64-bit difference to -1, 0 or 1. Returning the difference as an int could lose its
// upper bits and with them the sign.
int Sign(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Day number in which 1 January 1980 is 1. It adds whole years, then the whole months before
// d.Month, then the day: 1 March 1980 gives 31 + 29 + 1 = 61. Each year divisible by 4 counts as a
// leap year, which matches the calendar through 2099.
int DayOfDate(const S_DATE& d) {
    static const int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    int days = 0;
    for (int y = 1980; y < d.Year; ++y) days += (y % 4 == 0) ? 366 : 365;
    for (int m = 1; m < d.Month && m <= 12; ++m) days += (m == 2 && d.Year % 4 == 0) ? 29 : kMonth[m - 1];
    return days + d.Day;
}

// Splits at `sep` into at most four integer fields; missing fields are 0.
void Fields(const char* text, size_t maxLen, char sep, int out[4]) {
    // strnlen bounds the scan, so at most maxLen characters are looked at, even when no terminator
    // comes sooner.
    std::string s(text, strnlen(text, maxLen));
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = 0;
        // After the last field start is set to size + 1, which makes the remaining rounds just
        // store 0. substr would throw for a start beyond the end. A start equal to the size, as
        // after a trailing separator, is allowed and yields an empty field, read as 0.
        if (start > s.size()) continue;
        size_t end = s.find(sep, start);
        std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out[i] = std::atoi(part.c_str());
        start = end == std::string::npos ? s.size() + 1 : end + 1;
    }
}

} // namespace

// ---- statics ----

int CTDB4::GetBytesPerDatatype(uint16_t type) {
    // Types above kNBytes encode a byte array whose length is the excess: kNBytes + 12 means 12
    // bytes. kNBytes itself falls through to the switch and gives 0.
    if (type > kNBytes) return type - kNBytes;
    switch (type) {
    case kChar:
    case kUChar:
    case kBit:
    case kString: return 1;
    case kShort:
    case kUShort: return 2;
    case kLong:
    case kULong:
    case kFloat:
    case kTime:
    case kDate: return 4;
    default: return 0;
    }
}

// For kString and the byte arrays the count multiplies the element size: 3 elements of type
// kNBytes + 12 take 36 bytes. An unknown type gives 0 for every count.
int CTDB4::GetBytes(uint16_t type, uint32_t count) { return GetBytesPerDatatype(type) * static_cast<int>(count); }

DATABUFFER4 CTDB4::atodb4(const char* text, uint16_t type) {
    DATABUFFER4 v = Zero();
    // Null text and array types give an all-zero value and no error, so a caller can't tell them
    // from a parsed zero.
    if (!text || type >= kNBytes) return v;
    switch (type) {
    case kChar:
    case kUChar: v.Bytes[0] = static_cast<uint8_t>(std::atoi(text)); break;
    case kBit: v.Bytes[0] = std::atoi(text) != 0; break;
    case kShort:
    case kUShort: PutWord(v, static_cast<uint16_t>(std::atoi(text))); break;
    case kLong:
    // One 64-bit parse serves both signs: "-1" and "4294967295" end up as the same 32 bits, and
    // the type decides later how they are read.
    case kULong: PutDWord(v, static_cast<uint32_t>(std::strtoll(text, nullptr, 10))); break;
    case kFloat:
    // A kString value is kept here as a float in the four bytes. db4tostr, db4tof and db4cmp read
    // it the same way, so these have to change together.
    case kString: PutFloat(v, static_cast<float>(std::atof(text))); break;
    case kTime: {
        int f[4];
        // Missing parts become 0, so "12:30" is stored as 12:30:00:00. The parts are not
        // range-checked, just cut to a byte each.
        Fields(text, 19, ':', f);
        v = Raw(S_TIME{uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2]), uint8_t(f[3])});
        break;
    }
    case kDate: {
        int f[4];
        Fields(text, 19, '.', f);
        // Text is in day.month.year order while the record starts with the year, hence the
        // reversed indexes: "24.12.2023" gives fields 24, 12, 2023 and the record {2023, 12, 24}.
        v = Raw(S_DATE{uint16_t(f[2]), uint8_t(f[1]), uint8_t(f[0])});
        break;
    }
    default: break;
    }
    return v;
}

std::string CTDB4::db4tostr(const DATABUFFER4& v, uint16_t type) {
    // Array types give the text "ERROR", whereas type 0 and other types without a case give an
    // empty string.
    if (type >= kNBytes) return "ERROR";
    // The longest output is a float near its maximum: a sign, 39 digits, the point and 6 decimals
    // make 47 characters, which fits.
    char buf[64];
    switch (type) {
    case kChar: std::snprintf(buf, sizeof buf, "%d", int8_t(Byte0(v))); break;
    case kUChar: std::snprintf(buf, sizeof buf, "%u", unsigned(Byte0(v))); break;
    case kBit: std::snprintf(buf, sizeof buf, "%d", Byte0(v) != 0 ? 1 : 0); break;
    case kShort: std::snprintf(buf, sizeof buf, "%d", int16_t(Word(v))); break;
    case kUShort: std::snprintf(buf, sizeof buf, "%u", unsigned(Word(v))); break;
    // The cast through int32_t restores the sign before widening. Without it, -1 would print as
    // 4294967295 where long has 64 bits.
    case kLong: std::snprintf(buf, sizeof buf, "%ld", long(int32_t(DWord(v)))); break;
    case kULong: std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(DWord(v))); break;
    case kFloat: std::snprintf(buf, sizeof buf, "%7f", double(Float(v))); break;
    case kString: std::snprintf(buf, sizeof buf, "%f", double(Float(v))); break;
    case kTime: {
        S_TIME t = Record<S_TIME>(v);
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", t.Hour, t.Minute, t.Second, t.Hundredth);
        break;
    }
    case kDate: {
        S_DATE d = Record<S_DATE>(v);
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day, d.Month, d.Year);
        break;
    }
    default: return std::string();
    }
    return buf;
}

// Times become seconds since midnight and dates become day numbers: 01:30:15:50 gives 3600 + 1800
// + 15 + 0.5 = 5415.5. Array types and type 0 give 0.0.
double CTDB4::db4tof(const DATABUFFER4& v, uint16_t type) {
    if (type >= kNBytes) return 0.0;
    switch (type) {
    case kChar:
    case kBit: return int8_t(Byte0(v));
    case kUChar: return Byte0(v);
    case kShort: return int16_t(Word(v));
    case kUShort: return Word(v);
    case kLong: return int32_t(DWord(v));
    case kULong: return DWord(v);
    case kFloat:
    case kString: return Float(v);
    case kTime: {
        S_TIME t = Record<S_TIME>(v);
        return t.Hour * 3600.0 + t.Minute * 60.0 + t.Second + t.Hundredth * 0.01;
    }
    case kDate: return DayOfDate(Record<S_DATE>(v));
    default: return 0.0;
    }
}

// Both buffers are read under the one given type. The sign gives the order, but the size differs
// by type: char and short types return the plain difference, long, time and date types -1, 0 or 1,
// and floats up to 2 either way. Array types return -1 even for equal bytes, while type 0 returns
// 0.
int CTDB4::db4cmp(const DATABUFFER4& a, const DATABUFFER4& b, uint16_t type) {
    if (type >= kNBytes) return -1;
    switch (type) {
    case kChar: return int8_t(Byte0(a)) - int8_t(Byte0(b));
    case kUChar: return int(Byte0(a)) - int(Byte0(b));
    case kBit:
        if (Byte0(a) == Byte0(b)) return 0;
        return Byte0(a) != 0 ? 1 : -1;
    case kShort: return int16_t(Word(a)) - int16_t(Word(b));
    case kUShort: return int(Word(a)) - int(Word(b));
    // The subtraction is done in 64 bits because the difference of two 32-bit values, such as
    // -2147483648 and 2147483647, can overflow an int.
    case kLong: return Sign(int64_t(int32_t(DWord(a))) - int32_t(DWord(b)));
    case kULong: return Sign(int64_t(DWord(a)) - int64_t(DWord(b)));
    case kFloat:
    case kString: {
        float fa = Float(a), fb = Float(b);
        if (fa == fb) return 0;
        // The size tells whether the values differ by more than 0.1 percent of the first: 100
        // against 100.05 gives -1, 100 against 101 gives -2. A NaN on either side is neither equal
        // nor greater, so the result is -1.
        bool far = std::fabs(double(fa) - fb) > std::fabs(double(fa) * 0.001);
        return (fa > fb ? 1 : -1) * (far ? 2 : 1);
    }
    case kTime: {
        S_TIME x = Record<S_TIME>(a), y = Record<S_TIME>(b);
        // The first field that differs decides, from the hour down to the hundredths.
        int d = x.Hour != y.Hour       ? x.Hour - y.Hour
                : x.Minute != y.Minute ? x.Minute - y.Minute
                : x.Second != y.Second ? x.Second - y.Second
                                       : x.Hundredth - y.Hundredth;
        return Sign(d);
    }
    case kDate: {
        S_DATE x = Record<S_DATE>(a), y = Record<S_DATE>(b);
        int d = x.Year != y.Year ? x.Year - y.Year : x.Month != y.Month ? x.Month - y.Month : x.Day - y.Day;
        return Sign(d);
    }
    default: return 0;
    }
}

// ---- construction ----

CTDB4::CTDB4() : m_value(Zero()), m_type(0) {}
// An int argument makes a kBit value, not a number; a long is needed to store one. The low byte is
// kept as given, and operator int turns a nonzero byte into 1.
CTDB4::CTDB4(int value) : m_value(Zero()), m_type(kBit) { m_value.Bytes[0] = static_cast<uint8_t>(value); }
CTDB4::CTDB4(float value) : m_value(Zero()), m_type(kFloat) { PutFloat(m_value, value); }
// Only the low 32 bits are kept, which matters on platforms where long has 64.
CTDB4::CTDB4(unsigned long value) : m_value(Zero()), m_type(kULong) { PutDWord(m_value, static_cast<uint32_t>(value)); }
CTDB4::CTDB4(long value) : m_value(Zero()), m_type(kLong) { PutDWord(m_value, static_cast<uint32_t>(value)); }
CTDB4::CTDB4(unsigned short low, unsigned short high) : m_value(Zero()), m_type(kUShort) {
    // The first argument takes the low half and the second the high half: (1, 2) gives 0x00020001.
    // Widening before the shift keeps a large high word out of the sign bit of an int.
    PutDWord(m_value, uint32_t(low) | uint32_t(high) << 16);
}
CTDB4::CTDB4(short low, short high) : m_value(Zero()), m_type(kShort) {
    // Each short goes through uint16_t first. Otherwise a negative low would be sign-extended and
    // its set bits would overwrite the high half.
    PutDWord(m_value, uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}
CTDB4::CTDB4(char b0, char b1, char b2, char b3) : m_value(Zero()), m_type(kChar) {
    m_value.Bytes[0] = uint8_t(b0);
    m_value.Bytes[1] = uint8_t(b1);
    m_value.Bytes[2] = uint8_t(b2);
    m_value.Bytes[3] = uint8_t(b3);
}
CTDB4::CTDB4(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) : m_value(Zero()), m_type(kUChar) {
    m_value.Bytes[0] = b0;
    m_value.Bytes[1] = b1;
    m_value.Bytes[2] = b2;
    m_value.Bytes[3] = b3;
}
CTDB4::CTDB4(const S_TIME& time) : m_value(Raw(time)), m_type(kTime) {}
CTDB4::CTDB4(const S_DATE& date) : m_value(Raw(date)), m_type(kDate) {}
// A nonzero asTime keeps the local time of day, zero keeps the local date; the other part is
// dropped.
CTDB4::CTDB4(CTime time, int asTime)
    : m_value(asTime ? Raw(TimeOf(time)) : Raw(DateOf(time))), m_type(asTime ? kTime : kDate) {}
// A raw buffer carries no type, so the object stays at type 0 until DefineObject or a typed
// assignment sets one.
CTDB4::CTDB4(const DATABUFFER4& value) : m_value(value), m_type(0) {}
// A null pointer gives a zero value.
CTDB4::CTDB4(const DATABUFFER4* value) : m_value(value ? *value : Zero()), m_type(0) {}

// ---- casts ----

CTDB4::operator char() const { return static_cast<char>(IntegerCast(m_value, m_type, false, false)); }
CTDB4::operator unsigned char() const { return static_cast<unsigned char>(IntegerCast(m_value, m_type, false, false)); }
// Acts mostly as a truth test with result 0 or 1: a kLong of 500 gives 1. The char types are the
// exception and return their signed value. A float is truncated first, so 0.5 counts as 0. Use the
// long cast to get a number.
CTDB4::operator int() const {
    switch (m_type) {
    case 0: return Byte0(m_value) != 0;
    case kChar:
    case kUChar: return int8_t(Byte0(m_value));
    case kBit: return Byte0(m_value) != 0;
    case kShort:
    case kUShort: return Word(m_value) != 0;
    case kLong:
    case kULong: return DWord(m_value) != 0;
    case kFloat: return Trunc(Float(m_value)) != 0;
    default: return 0;
    }
}
CTDB4::operator short() const { return static_cast<short>(IntegerCast(m_value, m_type, true, false)); }
CTDB4::operator unsigned short() const {
    return static_cast<unsigned short>(IntegerCast(m_value, m_type, true, false));
}
// Cut to 32 bits and then read as signed, so the result is the same whether long has 32 or 64
// bits.
CTDB4::operator long() const { return int32_t(uint32_t(IntegerCast(m_value, m_type, false, true))); }
// The cut to 32 bits also removes sign extension: a short of -1 gives 4294967295 even where long
// is wider.
CTDB4::operator unsigned long() const { return uint32_t(IntegerCast(m_value, m_type, false, true)); }
CTDB4::operator float() const {
    switch (m_type) {
    // Without a type the four bytes are taken to be a float already. operator double differs here,
    // because db4tof returns 0.0 for type 0.
    case 0: return Float(m_value);
    case kChar: return int8_t(Byte0(m_value));
    case kUChar: return Byte0(m_value);
    case kBit: return Byte0(m_value) != 0;
    case kShort:
    case kUShort: return int16_t(Word(m_value));
    case kLong: return float(int32_t(DWord(m_value)));
    case kULong: return float(DWord(m_value));
    case kFloat: return Float(m_value);
    default: return 0.0f;
    }
}
// Unlike the float cast, this also converts times and dates, through db4tof.
CTDB4::operator double() const { return db4tof(m_value, m_type); }
CTDB4::operator const char*() const {
    // The text lives in the object, so the returned pointer holds only until the next such cast on
    // it or its destruction. Two casts of one object in a single expression share this buffer.
    m_text = db4tostr(m_value, m_type);
    return m_text.c_str();
}
CTDB4::operator S_TIME() const {
    // An untyped value is trusted to hold a time record; other types give 00:00:00:00 and no
    // conversion is tried.
    return (m_type == 0 || m_type == kTime) ? Record<S_TIME>(m_value) : S_TIME{0, 0, 0, 0};
}
CTDB4::operator S_DATE() const { return (m_type == 0 || m_type == kDate) ? Record<S_DATE>(m_value) : S_DATE{0, 0, 0}; }
// An index outside 0 to 3 reads as 0.
uint8_t CTDB4::operator[](int index) const { return (index >= 0 && index < 4) ? m_value.Bytes[index] : 0; }

// ---- assignments ----

// Stores an integer argument under the stored type (CHAR to FLOAT only).
template <typename T>
CTDB4& CTDB4::AssignInteger(T value, uint16_t ownType) {
    // The first assignment to an untyped object fixes its type. After that the type stays and the
    // value is converted to it: 300 assigned to a kUChar object is stored as 44.
    if (m_type == 0) m_type = ownType;
    const int64_t n = static_cast<int64_t>(value);
    switch (m_type) {
    case kChar:
    case kUChar:
        m_value = Zero();
        m_value.Bytes[0] = static_cast<uint8_t>(n);
        break;
    case kBit:
        m_value = Zero();
        m_value.Bytes[0] = n != 0;
        break;
    case kShort:
    case kUShort:
        m_value = Zero();
        PutWord(m_value, static_cast<uint16_t>(n));
        break;
    case kLong:
    case kULong: PutDWord(m_value, static_cast<uint32_t>(n)); break;
    case kFloat: PutFloat(m_value, static_cast<float>(n)); break;
    // Time, date, string and array objects ignore an integer and keep their old value.
    default: break;
    }
    return *this;
}

// The cast to signed char makes the result independent of whether plain char is signed on the
// platform: byte 0xFF arrives as -1 in a kLong object.
CTDB4& CTDB4::operator=(char value) { return AssignInteger(static_cast<signed char>(value), kChar); }
CTDB4& CTDB4::operator=(unsigned char value) { return AssignInteger(value, kUChar); }
// The value is reduced to 0 or 1 before the stored type is looked at, so assigning the int 5 to a
// kLong object stores 1. Assign a long to keep the number.
CTDB4& CTDB4::operator=(int value) { return AssignInteger(value != 0 ? 1 : 0, kBit); }
CTDB4& CTDB4::operator=(short value) { return AssignInteger(value, kShort); }
CTDB4& CTDB4::operator=(unsigned short value) { return AssignInteger(value, kUShort); }
CTDB4& CTDB4::operator=(long value) { return AssignInteger(int32_t(uint32_t(value)), kLong); }
CTDB4& CTDB4::operator=(unsigned long value) { return AssignInteger(uint32_t(value), kULong); }
CTDB4& CTDB4::operator=(float value) {
    if (m_type == 0) m_type = kFloat;
    if (m_type == kFloat) {
        PutFloat(m_value, value);
        return *this;
    }
    // Bits are tested before truncation, so 0.5 sets the bit; Trunc would have made it 0.
    if (m_type == kBit) return AssignInteger(value != 0.0f ? 1 : 0, kBit);
    // The type is already set at this point, so the kFloat argument has no effect and the
    // truncated number is stored under the existing type.
    return AssignInteger(Trunc(value), kFloat);
}
CTDB4& CTDB4::operator=(const S_TIME& value) {
    if (m_type == 0) m_type = kTime;
    if (m_type == kTime) m_value = Raw(value);
    return *this;
}
CTDB4& CTDB4::operator=(const S_DATE& value) {
    if (m_type == 0) m_type = kDate;
    if (m_type == kDate) m_value = Raw(value);
    return *this;
}
// A CTime could mean a time or a date, so it doesn't choose a type as the record assignments do.
// An untyped object is left unchanged.
CTDB4& CTDB4::operator=(CTime value) {
    if (m_type == kTime) m_value = Raw(TimeOf(value));
    if (m_type == kDate) m_value = Raw(DateOf(value));
    return *this;
}
CTDB4& CTDB4::operator=(const char* text) {
    // The text is parsed under the current type, so the type must be set first: for an untyped
    // object, as for null text, the value becomes zero.
    m_value = atodb4(text, m_type);
    return *this;
}

// ---- other members ----

void CTDB4::Clear() { m_value = Zero(); }
// Sets the type once and returns 1, or returns 0 and changes nothing if one is already set. The
// stored bytes are not converted, just read under the new type from then on.
int CTDB4::DefineObject(uint16_t type) {
    if (m_type != 0) return 0;
    m_type = type;
    return 1;
}
// The caller owns the returned object and has to delete it.
CTDB4* CTDB4::Create(uint16_t type) {
    auto* v = new CTDB4();
    v->DefineObject(type);
    return v;
}
int CTDB4::Service(const char*, ...) { return 0; }
int CTDB4::GetBytesPerDatatype() const { return GetBytesPerDatatype(m_type); }

// Both ends are inclusive. The bounds are read under this object's type and their own types are
// ignored, so they must hold bytes in that format. Array types are never in range, since db4cmp
// returns -1 for them, and an untyped value is in range for all bounds.
int CTDB4::IsInRange(const CTDB4& low, const CTDB4& high) const {
    return db4cmp(m_value, low.m_value, m_type) >= 0 && db4cmp(high.m_value, m_value, m_type) >= 0;
}
int CTDB4::IsInRange(const char* low, const char* high) const {
    // The bounds are parsed under this object's type, which gives them the matching format. A null
    // bound counts as zero.
    return IsInRange(CTDB4(atodb4(low, m_type)), CTDB4(atodb4(high, m_type)));
}
int CTDB4::IsInRange(float low, float high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(unsigned long low, unsigned long high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(long low, long high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(unsigned short low, unsigned short high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(short low, short high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(char low, char high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(unsigned char low, unsigned char high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(const S_DATE& low, const S_DATE& high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
int CTDB4::IsInRange(const S_TIME& low, const S_TIME& high) const { return IsInRange(CTDB4(low), CTDB4(high)); }
// The bounds are reduced to local times of day, so their dates play no part. A span over midnight
// matches nothing: with 22:00 to 06:00, a value of 23:00 passes the low test but fails the high
// one.
int CTDB4::IsInRange(CTime low, CTime high) const { return IsInRange(CTDB4(low, 1), CTDB4(high, 1)); }
