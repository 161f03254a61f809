/*
 * Splits and range-checks the bar-separated text of addresses, and carries a library's resolver
 * results to callers that pass raw pointers. ResolveForCaller seeds a DataPointInfo from the
 * caller's fields, runs the resolver on a copy of the address and hands the results back on
 * success. ResolveIntoRecord and ConvertFunctionIds sit on the other side: they call such an
 * exported function with a record's fields or with throwaway locals. The numeric helpers answer
 * nullopt instead of a truncated number, so their result must be tested before use. Nothing is
 * kept between calls.
 */
#include <devcommon/address.h>

#include <devcommon/devlib.h>

#include <platform/paths.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devcommon {

// Yields one piece more than there are bars, empty ones included: "a||b" gives "a", "", "b", and
// an empty text gives one empty piece. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> SplitBars(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t bar = s.find('|', start);
        if (bar == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, bar - start));
        start = bar + 1;
    }
}

// `bits` must stay below 63 for the shift. With 16 bits, 65535 passes and 65536 fails.
std::optional<DWORD> InField(long long value, int bits) {
    if (value < 0 || value > (1LL << bits) - 1) return std::nullopt;
    return DWORD(value);
}

// For a parameter number the upper 16 bits are set aside, so a carry cannot reach them: 0x2000FFFF
// moved by 1 fails instead of becoming 0x20010000.
std::optional<DWORD> MovedInField(DWORD base, long long offset, bool parameterNumber) {
    const DWORD high = parameterNumber ? base & 0xFFFF0000u : 0;
    // Offsets come from parsed numbers (at most about 10^12) times small widths: no overflow here.
    const auto moved = InField((long long)(base - high) + offset, parameterNumber ? 16 : 32);
    if (!moved) return std::nullopt;
    return high | *moved;
}

// Checking both halves first keeps b from spilling into a: 0x2000 and 0x10 give 0x20000010.
std::optional<DWORD> AddressOfHalves(long long a, long long b) {
    const auto high = InField(a, 16), low = InField(b, 16);
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
}

// A string element takes 20 bytes, while its limits fall under the four-byte default of
// LimitWidth.
int ElementWidth(DWORD type) { return type == DATATYPE_STRING ? 20 : LimitWidth(type); }

int LimitWidth(DWORD type) {
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT: return 1;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    default: return 4;
    }
}

// Clearing first leaves zeros above a narrow value: 0x1234 as a short gives 34 12 00 00. A float
// gets the converted number, not the integer's bits, and a string stays all zero.
void PutTyped(BYTE out[4], DWORD type, LONG v) {
    std::memset(out, 0, 4);
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT: out[0] = BYTE(v); break;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT:
        out[0] = BYTE(v);
        out[1] = BYTE(v >> 8);
        break;
    case DATATYPE_FLOAT: {
        float f = float(v);
        std::memcpy(out, &f, 4);
        break;
    }
    case DATATYPE_STRING: break;
    default: {
        uint32_t u = uint32_t(v);
        for (int i = 0; i < 4; ++i) out[i] = BYTE(u >> (8 * i));
    }
    }
}

void ClearLimits(DataPointInfo& info) {
    std::memset(info.SigMin, 0, 4);
    std::memset(info.SigMax, 0, 4);
    std::memset(info.VarMin, 0, 4);
    std::memset(info.VarMax, 0, 4);
    std::memset(info.Default, 0, 4);
    info.Unit.clear();
}

// An unknown word gives 0, so callers can tell it from a listed type.
DWORD VariableType(std::string_view word) {
    static const struct {
        const char* Word;
        DWORD Type;
    } words[] = {
        {"Byte", DATATYPE_CHAR},        {"Byte pos.", DATATYPE_UCHAR},  {"Bit", DATATYPE_BIT},
        {"Wort", DATATYPE_SHORT},       {"Wort pos.", DATATYPE_USHORT}, {"Doppelwort", DATATYPE_LONG},
        {"Doppelw.p.", DATATYPE_ULONG}, {"Gleitkomma", DATATYPE_FLOAT}, {"Text", DATATYPE_STRING},
        {"Zeit", DATATYPE_TIME},        {"Datum", DATATYPE_DATE},
    };
    std::string w = TrimRight(word);
    for (const auto& t : words)
        if (tdx::EqualNoCase(w, t.Word)) return t.Type;
    return 0;
}

// The text must have at least four characters, since the prefix is skipped unchecked. Whatever
// stands between the digits and the first bar is dropped: "Adr=1A2 x|Z" becomes "Adr=000001a2|Z".
// Without digits the value is 0.
std::string NormaliseRamAddress(std::string_view text, DWORD& value, bool& barFollows) {
    std::string_view after = text.substr(4);
    size_t digits = 0;
    while (digits < 9 && digits < after.size() && std::isxdigit(static_cast<unsigned char>(after[digits]))) ++digits;
    std::string hex(after.substr(0, std::min<size_t>(digits, 8)));
    value = hex.empty() ? 0 : DWORD(std::strtoul(hex.c_str(), nullptr, 16));
    char buf[16];
    std::snprintf(buf, sizeof buf, "Adr=%08lx", static_cast<unsigned long>(value));
    std::string out = buf;
    size_t bar = after.find('|');
    barFollows = bar != std::string_view::npos;
    if (barFollows) out += std::string(after.substr(bar));
    return out;
}

bool SplitCanIdAddress(std::string_view address, std::string_view f[5]) {
    // 5[|]ID=([0-9A-F]*)[|]([^|][^|])[|]([^|]*)[|]([0-9]*)[|]([^|]*), every group non-empty
    if (!address.starts_with("5|ID=")) return false;
    auto parts = SplitBars(address.substr(5));
    if (parts.size() != 5) return false;
    auto allOf = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
    if (!allOf(parts[0], [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })) return false;
    if (!allOf(parts[3], [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (parts[1].size() != 2) return false;
    // all_of accepts an empty field, so emptiness is tested here. On failure f may already be
    // partly filled.
    for (size_t i = 0; i < 5; ++i) {
        if (parts[i].empty()) return false;
        f[i] = parts[i];
    }
    return true;
}

// An array element narrower than its target is read with consecutive converter ids, one per part
// of the word. In a family 4 to 7, a char (four parts) starting at id 4 ends at 7 and passes;
// starting at 5 it would end at 8 and fails. An id outside the families passes.
bool StepsStayInFamily(const DataPointInfo& info, const S_CONVERTENTRY* table, const ConvFamily* families,
                       size_t familyCount) {
    if (int32_t(info.Count) <= 1 || info.DataType >= info.TargetDataType || !info.Read) return true;
    int parts = PartsPerWord(info.DataType);
    BYTE id = 0;
    if (parts == 0 || !FindReadId(table, info.Read, id)) return true;
    for (size_t i = 0; i < familyCount; ++i)
        if (id >= families[i].First && id <= families[i].Last) return id + parts - 1 <= families[i].Last;
    return true;
}

std::optional<DWORD> FittingCount(long long count, long long factor, DWORD onlineType) {
    constexpr long long kLargest = INT32_MAX;
    // Dividing the limit avoids an overflow of count * factor before it could be tested.
    if (count < 0 || factor < 1 || count > kLargest / factor) return std::nullopt;
    const long long elements = count * factor;
    // Bits are packed eight to a byte and rounded up, so 9 bits take 2 bytes.
    const long long bytes = onlineType == DATATYPE_BIT ? (elements + 7) / 8 : elements * DataTypeSize(LONG(onlineType));
    if (bytes > kLargest) return std::nullopt;
    return DWORD(elements);
}

// Changes the caller's text: it is cut at its last dot. An empty or null driver passes.
BOOL CheckDriverName(char* driver, const char (*list)[9], size_t count) {
    if (!driver || !driver[0]) return TRUE;
    size_t len = std::strlen(driver);
    size_t base = 0;
    for (size_t i = 1; i < len; ++i)
        if (driver[i] == '\\' || driver[i] == '/') base = i + 1;
    size_t baseEnd = len;
    for (size_t i = len; i-- > 1;)
        if (driver[i] == '.') {
            driver[i] = '\0';
            // A dot in a folder part leaves the base name to compare whole.
            if (i >= base) baseEnd = i;
            break;
        }
    std::string_view name(driver + base, baseEnd > base ? baseEnd - base : 0);
    for (size_t k = 0; k < count; ++k) {
        std::string_view s(list[k]);
        // The given name may be a shortened form: "ABC" matches a listed "abcdef", but "abcdefg"
        // does not.
        if (name.size() <= s.size() && tdx::EqualNoCase(s.substr(0, name.size()), name)) return TRUE;
    }
    return FALSE;
}

BOOL ResolveForCaller(const DataPointArgs& a, const char* devicePara, bool checkSymbol, Resolver resolve,
                      ExportRules rules) {
    if (!a.Address || !a.AdressMode || !a.Adress || !a.DataType || !a.TargetDataType || !a.Access || !a.Read ||
        !a.Write || !a.Count)
        return FALSE;
    // Scanning one character past the limit is enough to recognise an address that is too long;
    // without the refusal rule it is cut below.
    size_t length = strnlen(a.Address, kMaxAddressLength + 1);
    if (rules.RefuseLongAddress && length > kMaxAddressLength) return FALSE;
    DataPointInfo info;
    // The caller's values go in first, so a field the resolver leaves alone comes back unchanged.
    info.DataType = *a.DataType;
    info.TargetDataType = *a.TargetDataType;
    info.Read = *a.Read;
    info.Write = *a.Write;
    info.Count = *a.Count;
    std::string address(a.Address, std::min(length, kMaxAddressLength));
    std::string before = address;
    bool ok = resolve(address, devicePara ? devicePara : "", checkSymbol, info);
    // A rewritten address goes back into the caller's field (256 bytes).
    if (address != before) CopyToBuffer(a.Address, kMaxAddressLength + 1, address);
    // The address text is already written back here; the other fields stay untouched on failure.
    if (!ok) return FALSE;
    *a.AdressMode = info.AdressMode;
    *a.Adress = info.Adress;
    *a.DataType = info.DataType;
    *a.TargetDataType = info.TargetDataType;
    *a.Access = info.Access;
    *a.Read = info.Read;
    *a.Write = info.Write;
    // The width follows the resolved type, not the one passed in: a short writes two bytes and so
    // fits a two-byte variable of the caller.
    const size_t width = rules.LimitsInTypeWidth ? size_t(LimitWidth(info.DataType)) : 4;
    auto out = [width](void* dst, const BYTE v[4]) {
        if (dst) std::memcpy(dst, v, width);
    };
    out(a.SigMin, info.SigMin);
    out(a.SigMax, info.SigMax);
    out(a.VarMin, info.VarMin);
    out(a.VarMax, info.VarMax);
    out(a.Default, info.Default);
    if (a.Unit && a.UnitSize > 0) CopyToBuffer(a.Unit, size_t(a.UnitSize), info.Unit);
    *a.Count = info.Count;
    return TRUE;
}

// The record must not be null. A one-byte unit stands in when it has no unit buffer, and the size
// is capped because a larger DWORD would turn negative as an int.
BOOL ResolveIntoRecord(PFN_Device_DataPointInfo fn, char* address, const char* devicePara, S_DATAPOINTINFO* r) {
    char driver[1] = {'\0'};
    char unit[1] = {'\0'};
    bool haveUnit = r->Unit && r->UnitSize > 0;
    return fn(driver, "", "", devicePara, address, &r->AdressMode, &r->Adress, &r->DataType, &r->TargetDataType,
              &r->Access, &r->ConvertRead, &r->ConvertWrite, r->SigMin, r->SigMax, r->VarMin, r->VarMax,
              haveUnit ? r->Unit : unit, haveUnit ? int(std::min<DWORD>(r->UnitSize, 0x7FFFFFFF)) : 1, r->Default,
              &r->Count, r->CheckSymbol);
}

BOOL ConvertFunctionIds(PFN_Device_DataPointInfo fn, const char* libraryName, const S_CONVERTENTRY* table,
                        const char* driverName, const char* devicePara, char* address, BYTE* readId, BYTE* writeId) {
    if (!address || !readId || !writeId) return FALSE;
    // The check cuts the driver's extension: work on a copy of the caller's text.
    char driver[256];
    CopyToBuffer(driver, sizeof driver, driverName ? driverName : "");
    BYTE mode = 0;
    DWORD adr = 0, type = 0, target = 0, count = 0;
    WORD access = 0;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    BYTE lim[4][4];
    BYTE def[4];
    char unit[256];
    if (!fn(driver, libraryName, "", devicePara, address, &mode, &adr, &type, &target, &access, &rd, &wr, lim[0],
            lim[1], lim[2], lim[3], unit, sizeof unit, def, &count, FALSE))
        return FALSE;
    BYTE r = 0, w = 0;
    if (!FindReadId(table, rd, r)) return FALSE;
    *readId = r;
    // The read id is already stored when this lookup fails, so FALSE does not mean both outputs
    // are unchanged.
    if (!FindWriteId(table, wr, w)) return FALSE;
    *writeId = w;
    return TRUE;
}

} // namespace devcommon

// `size` must be at least 4, because the view is limited to it and the prefix is then skipped. The
// text can grow: "Adr=5" becomes "Adr=00000005".
extern "C" void DevLib_NormaliseRamAddress(char* text, size_t size) {
    if (!text || size == 0 || std::strncmp(text, "Adr=", 4) != 0) return;
    DWORD v = 0;
    bool bar = false;
    std::string out = devcommon::NormaliseRamAddress(std::string_view(text, strnlen(text, size)), v, bar);
    devcommon::CopyToBuffer(text, size, out);
}
