// Minimal test device library. Address strings: "<mode>|<hex address>|<target type>|<allowed access>"
// optionally followed by "|<read id>|<write id>"; anything else does not resolve. Converters:
// 1 (+1), 3 (high half), 4..7 (byte 0..3), 20 (a long text), 42 (bit 31), 100 (byte 0 or 1 by parity),
// 52 (a dotted address's four numbers from a text; a text without them leaves the word).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <initializer_list>

#include <tellmar/device_api.h>

// Resolves address strings into mode, address, types and access, and supplies the converters that
// reshape a value in place. An address is tried against the direct link's fixed strings first and
// then parsed as numbers, and the converter IDs found there are looked up in one constant table. A
// read converter rewrites the value buffer; a write converter also gets the word's present content
// as an image, so that it can merge a partial value into it. Nothing is kept between calls.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Changes the first byte only: 255 wraps to 0 with no carry into the next byte.
void ReadPlusOne(void* v) { static_cast<BYTE*>(v)[0] += 1; }
void WriteMinusOne(void* v, void*) { static_cast<BYTE*>(v)[0] -= 1; }

template <int K>
void ReadByte(void* v) {
    DWORD w;
    std::memcpy(&w, v, 4);
    // With K = 1, 0x11223344 becomes 0x33.
    w = (w >> (8 * K)) & 0xFF;
    std::memcpy(v, &w, 4);
}
template <int K>
void WriteByte(void* v, void* image) {
    DWORD w, b;
    std::memcpy(&w, image, 4);
    std::memcpy(&b, v, 4);
    // Only byte K comes from the value, the other three from the image: K = 1, image 0x11223344
    // and value 0xAB give 0x1122AB44.
    w = (w & ~(0xFFu << (8 * K))) | ((b & 0xFF) << (8 * K));
    std::memcpy(v, &w, 4);
}

// The high half of a word.
void ReadHighHalf(void* v) {
    DWORD w;
    std::memcpy(&w, v, 4);
    w >>= 16;
    std::memcpy(v, &w, 4);
}
void WriteHighHalf(void* v, void* image) {
    DWORD w, h;
    std::memcpy(&w, image, 4);
    std::memcpy(&h, v, 4);
    w = (w & 0xFFFFu) | (h << 16);
    std::memcpy(v, &w, 4);
}
// Bit K of a word.
template <int K>
void ReadBit(void* v) {
    DWORD w;
    std::memcpy(&w, v, 4);
    w = (w >> K) & 1u;
    std::memcpy(v, &w, 4);
}
template <int K>
void WriteBit(void* v, void* image) {
    DWORD w;
    std::memcpy(&w, image, 4);
    // Only the value's first byte decides, so any nonzero byte sets the bit. The unsigned 1u keeps
    // the shift valid for bit 31.
    w = static_cast<BYTE*>(v)[0] ? w | (1u << K) : w & ~(1u << K);
    std::memcpy(v, &w, 4);
}
// Byte 0 of a word takes an even value, byte 1 an odd one.
void WriteByParity(void* v, void* image) {
    const BYTE b = static_cast<BYTE*>(v)[0];
    BYTE w[4];
    std::memcpy(w, image, 4);
    // 7 lands in byte 1 and 8 in byte 0; the other three bytes keep the image.
    w[b & 1] = b;
    std::memcpy(v, w, 4);
}

// A text "a.b.c.d" into the word's four bytes; the rest of the text stays as it is.
void WriteDotted(void* v, void* image) {
    // The 17th byte stays zero and ends the text for sscanf even when all 16 copied bytes are
    // used. The value buffer must have 16 readable bytes.
    char text[17] = {};
    std::memcpy(text, v, 16);
    unsigned a = 0, b = 0, c = 0, d = 0;
    BYTE w[4];
    std::memcpy(w, image, 4);
    if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
        // The cast keeps the low 8 bits, so 300 is stored as 44.
        w[0] = BYTE(a);
        w[1] = BYTE(b);
        w[2] = BYTE(c);
        w[3] = BYTE(d);
    }
    std::memcpy(v, w, 4);
}

// Writes a text of the largest size a read routine may write.
void ReadLongText(void* v) {
    char* out = static_cast<char*>(v);
    std::memset(out, 'x', DEVICE_CONVERT_MAX_VALUE_BYTES - 1);
    out[DEVICE_CONVERT_MAX_VALUE_BYTES - 1] = '\0';
}

struct Entry {
    BYTE id;
    PFN_CONVERTREAD read;
    PFN_CONVERTWRITE write;
};
// ID 255 stands for no converter. It has a row of its own so that a lookup succeeds with a null
// pointer, as it does for the missing direction of 20 and 52.
const Entry kTable[] = {
    {255, nullptr, nullptr},           {1, ReadPlusOne, WriteMinusOne},  {4, ReadByte<0>, WriteByte<0>},
    {5, ReadByte<1>, WriteByte<1>},    {6, ReadByte<2>, WriteByte<2>},   {7, ReadByte<3>, WriteByte<3>},
    {20, ReadLongText, nullptr},       {3, ReadHighHalf, WriteHighHalf}, {42, ReadBit<31>, WriteBit<31>},
    {100, ReadByte<0>, WriteByParity}, {52, nullptr, WriteDotted},
};

// True means the ID is known, not that there is a function: *out may be null. An unknown ID leaves
// *out untouched.
bool FindRead(BYTE id, PFN_CONVERTREAD* out) {
    for (const Entry& e : kTable)
        if (e.id == id) {
            *out = e.read;
            return true;
        }
    return false;
}
bool FindWrite(BYTE id, PFN_CONVERTWRITE* out) {
    for (const Entry& e : kTable)
        if (e.id == id) {
            *out = e.write;
            return true;
        }
    return false;
}

struct Parsed {
    unsigned mode = 0, address = 0, type = 0, access = 0, readId = 255, writeId = 255;
};

bool Parse(const char* text, Parsed* p) {
    if (!text) return false;
    int n =
        std::sscanf(text, "%u|%x|%u|%u|%u|%u", &p->mode, &p->address, &p->type, &p->access, &p->readId, &p->writeId);
    // Converter IDs come as a pair, so five fields are refused. With four, as in "0|1F|5|3", the
    // address is 31 and both IDs keep their default 255.
    return n == 4 || n == 6;
}

// The direct link's address strings, resolved with the CPU-module library's values.
struct LinkRow {
    const char* text;
    BYTE mode;
    DWORD address;
    DWORD type;
    WORD access;
};
const LinkRow kLinkRows[] = {
    {"2|Mode", 2, 1, DATATYPE_USHORT, 3},      {"2|Error", 2, 2, DATATYPE_USHORT, 1},
    {"2|Ikalkernel", 2, 3, DATATYPE_UCHAR, 1}, {"2|Paramode", 2, 4, DATATYPE_UCHAR, 1},
    {"2|SavePara", 2, 5, DATATYPE_UCHAR, 2},   {"2|SetKey", 2, 6, DATATYPE_UCHAR, 2},
    {"2|CheckKey", 2, 7, DATATYPE_UCHAR, 3},
};

// The text must not be null; both callers test that first. typeFromRow tells the caller that the
// row's type replaces the one passed in.
bool LinkAddress(const char* text, Parsed* p, bool* typeFromRow) {
    for (const LinkRow& r : kLinkRows)
        if (std::strcmp(text, r.text) == 0) {
            *p = {r.mode, r.address, r.type, r.access, 255, 255};
            *typeFromRow = true;
            return true;
        }
    if (std::strncmp(text, "0|Uhrzeit ", 10) == 0 && std::strstr(text, "|04")) {
        *p = {0, 0x7F0004, DATATYPE_TIME, 3, 255, 255};
        *typeFromRow = true;
        return true;
    }
    unsigned adr = 0;
    // One converted number is enough for a match; what follows the hex digits is not checked.
    if (std::sscanf(text, "1|Adr=%x|", &adr) == 1) {
        *p = {1, adr, DATATYPE_CHAR, 3, 255, 255};
        *typeFromRow = false;
        return true;
    }
    return false;
}

} // namespace

EXPORT int Device_SelectDevice(void*, int, char* node, int nodeSize, char*, int) {
    // "M7" and its terminator need three bytes.
    if (!node || nodeSize < 3) return 2;
    std::snprintf(node, size_t(nodeSize), "M7");
    return 1;
}

EXPORT BOOL Device_CheckDriver(char* driver) {
    // Compares just the first seven characters without regard to case, so "testdrv2" passes too,
    // as does an empty name.
    return driver && (driver[0] == '\0' || strncasecmp(driver, "TESTDRV", 7) == 0);
}

EXPORT BOOL Device_DataPointInfo(char* driver, const char*, const char*, const char*, char* address, BYTE* mode,
                                 DWORD* addr, DWORD* dataType, DWORD* targetType, WORD* access, PFN_CONVERTREAD* read,
                                 PFN_CONVERTWRITE* write, void* sigMin, void* sigMax, void* varMin, void* varMax,
                                 char* unit, int unitSize, void* defaultValue, DWORD* count, BOOL) {
    if (!Device_CheckDriver(driver)) return FALSE;
    Parsed p;
    bool typeFromRow = false;
    if (!address || (!LinkAddress(address, &p, &typeFromRow) && !Parse(address, &p))) return FALSE;
    *mode = BYTE(p.mode);
    *addr = p.address;
    *targetType = p.type;
    // A caller's own nonzero type is kept unless a fixed row dictates it.
    if (*dataType == 0 || typeFromRow) *dataType = p.type;
    *access = WORD(p.access);
    // An unknown ID fails here, after the mode, address, types and access have already been
    // written.
    if (!FindRead(BYTE(p.readId), read) || !FindWrite(BYTE(p.writeId), write)) return FALSE;
    for (void* lim : {sigMin, sigMax, varMin, varMax}) std::memset(lim, 0, 4);
    if (unit && unitSize > 0) unit[0] = '\0';
    const BYTE def[4] = {0x2A, 0, 0, 0};
    std::memcpy(defaultValue, def, 4);
    if (*count == 0) *count = 1;
    return TRUE;
}

// Hands back the IDs without looking them up: "0|10|5|3|9|9" succeeds here, while
// Device_GetConvertFunctions then refuses 9.
EXPORT BOOL Device_GetConvertFunctionIDs(const char*, const char*, char* address, BYTE* readId, BYTE* writeId) {
    Parsed p;
    bool typeFromRow = false;
    if (!address || (!LinkAddress(address, &p, &typeFromRow) && !Parse(address, &p))) return FALSE;
    *readId = BYTE(p.readId);
    *writeId = BYTE(p.writeId);
    return TRUE;
}

EXPORT BOOL Device_GetConvertFunctions(BYTE readId, BYTE writeId, PFN_CONVERTREAD* read, PFN_CONVERTWRITE* write) {
    if (!FindRead(readId, read)) return FALSE;
    return FindWrite(writeId, write) ? TRUE : FALSE;
}
