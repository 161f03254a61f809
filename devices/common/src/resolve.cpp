/*
 * Turns the text address of a data point into what a device access needs: address mode, address,
 * online and target type, access bits and converter routines. Each resolver handles one kind of
 * address. One that returns false may have filled info partly, so its contents count only after
 * true. The remaining functions serve catalogue rows: they shift a calibration address by channel
 * and sensor, read the index out of an address, and build a row's name and texts.
 */
#include <devcommon/resolve.h>

#include <devcommon/devlib.h>

#include <platform/encoding.h>
#include <platform/paths.h>

#include <algorithm>
#include <cstdlib>

namespace devcommon {
// A negative id stands for no conversion and clears both routines, so that none from an earlier
// resolve stays in info.
void SetConverters(DataPointInfo& info, const S_CONVERTENTRY* table, int id) {
    info.Read = id < 0 ? nullptr : ReadRoutine(table, id);
    info.Write = id < 0 ? nullptr : WriteRoutine(table, id);
}

bool ResolveSpecialTelegram(std::string_view adr, DataPointInfo& info, const S_CONVERTENTRY* table) {
    info.AdressMode = ADRESSMODE_DIRECT;
    ClearLimits(info);
    info.Count = 1;
    auto f = SplitBars(adr);
    if (f.size() < 7) return false;
    // Field 2 is the type word, 3 and 4 are the address halves, and 5 is the number n that picks
    // the converter. Blanks behind the word would fail the exact comparison below.
    std::string word = TrimRight(f[2]);
    long a = ReadDecimal(f[3]), b = ReadDecimal(f[4]), n = ReadDecimal(f[5]);
    const auto halves = AddressOfHalves(a, b);
    if (!halves) return false;
    info.Adress = *halves;
    // The access letters are the rest of the text.
    size_t restPos = size_t(f[6].data() - adr.data());
    // Runs to the end of the whole text, so a further bar behind the letters is refused: "R|"
    // matches none of them.
    std::string_view letters = adr.substr(restPos);
    if (letters == "R") info.Access = 1;
    else if (letters == "W") info.Access = 2;
    else if (letters == "RW") info.Access = 3;
    else if (letters == "C") info.Access = 8;
    else if (letters == "O") info.Access = 16;
    else return false;
    // n selects the converter within a type. For bytes 1 to 3 give ids 5 to 7 and anything else 4;
    // for bits 0 to 31 give 11 to 42 and anything else no converter; for words 1 gives 3 and
    // anything else 2.
    int byteConv = (n >= 1 && n <= 3) ? int(4 + n) : 4;
    int bitConv = (n >= 0 && n <= 31) ? int(11 + n) : -1;
    int wordConv = n == 1 ? 3 : 2;
    const TypeWord words[] = {
        {"Byte", DATATYPE_CHAR, DATATYPE_LONG, byteConv},   {"Byte pos.", DATATYPE_UCHAR, DATATYPE_LONG, byteConv},
        {"Bit", DATATYPE_BIT, DATATYPE_LONG, bitConv},      {"Datum", DATATYPE_DATE, DATATYPE_LONG, 1},
        {"Wort", DATATYPE_SHORT, DATATYPE_LONG, wordConv},  {"Wort pos.", DATATYPE_USHORT, DATATYPE_LONG, wordConv},
        {"Doppelwort", DATATYPE_LONG, DATATYPE_LONG, 9},    {"Doppelw.p.", DATATYPE_ULONG, DATATYPE_LONG, 9},
        {"Gleitkomma", DATATYPE_FLOAT, DATATYPE_FLOAT, -1}, {"Text", DATATYPE_STRING, DATATYPE_STRING, -1},
        {"Zeit", DATATYPE_TIME, DATATYPE_LONG, -1},
    };
    for (const TypeWord& t : words)
        if (word == t.Word) {
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, table, t.Conv);
            return true;
        }
    SetConverters(info, table, -1);
    return false;
}

bool ResolveDirectLink(std::string_view address, DataPointInfo& info) {
    static const struct {
        const char* Name;
        DWORD Adr;
        DWORD Type;
        WORD Access;
    } rows[] = {{"2|Mode", 1, DATATYPE_USHORT, 3},      {"2|Error", 2, DATATYPE_USHORT, 1},
                {"2|Ikalkernel", 3, DATATYPE_UCHAR, 1}, {"2|Paramode", 4, DATATYPE_UCHAR, 1},
                {"2|SavePara", 5, DATATYPE_UCHAR, 2},   {"2|SetKey", 6, DATATYPE_UCHAR, 2},
                {"2|CheckKey", 7, DATATYPE_UCHAR, 3}};
    // The whole text must match, case included; info stays untouched when no row does.
    for (const auto& r : rows)
        if (address == r.Name) {
            info.AdressMode = ADRESSMODE_SCRIVORA_VARIABLE;
            info.Adress = r.Adr;
            info.DataType = info.TargetDataType = r.Type;
            info.Access = r.Access;
            info.Read = nullptr;
            info.Write = nullptr;
            ClearLimits(info);
            return true;
        }
    return false;
}

bool ResolveDownloadHandle(DataPointInfo& info) {
    info.AdressMode = ADRESSMODE_C_DOWNLOAD;
    info.Adress = 0xFFFFFFFFu;
    // DataType is an input here: the caller has to set it before the call.
    info.TargetDataType = info.DataType;
    info.Access = 3;
    info.Read = nullptr;
    info.Write = nullptr;
    ClearLimits(info);
    return true;
}

bool ResolveCanId(std::string_view address, DataPointInfo& info, const S_CONVERTENTRY* table, bool unknownTypeKeeps) {
    std::string_view f[5];
    if (!SplitCanIdAddress(address, f)) return false;
    // A number too large for strtoull reads as its largest, which fits no field.
    auto number = [](std::string_view text, int base) {
        // The cap also keeps the cast positive: strtoull wraps "-1" to the largest unsigned value,
        // which would become -1 again when cast directly.
        return (long long)std::min(std::strtoull(std::string(text).c_str(), nullptr, base), 1ULL << 40);
    };
    // One identifier in one width: "29" a 29-bit identifier with bit 31 set
    // and no number beside it (shifted into bits 28..31 it would be another
    // identifier); any other width text an 11-bit identifier with its number
    // (up to 7) in bits 28..30, where it names no other identifier. Anything
    // else names none.
    const auto upper = InField(number(f[3], 10), 3);
    if (!upper) return false;
    if (f[1] == "29") {
        const auto id = InField(number(f[0], 16), 29);
        if (!id || *upper != 0) return false;
        info.Adress = *id | 0x80000000u;
    } else {
        const auto id = InField(number(f[0], 16), 11);
        if (!id) return false;
        // "1A0" with number 2 gives 0x1A0 | 2 << 28 = 0x200001A0, as the shift binds tighter than
        // the or.
        info.Adress = *id | *upper << 28;
    }
    static const struct {
        const char* w;
        WORD a;
    } access[] = {{"Read", 1}, {"Write", 2}, {"Read/Write", 3}, {"Code", 8}, {"Old", 16}};
    bool found = false;
    for (const auto& a : access)
        if (f[4] == a.w) {
            info.Access = a.a;
            found = true;
        }
    if (!found) return false;
    static const TypeWord words[] = {
        {"Byte", DATATYPE_CHAR, DATATYPE_CHAR, -1},        {"Byte pos.", DATATYPE_UCHAR, DATATYPE_UCHAR, -1},
        {"Wort", DATATYPE_SHORT, DATATYPE_SHORT, -1},      {"Wort pos.", DATATYPE_USHORT, DATATYPE_USHORT, -1},
        {"Doppelwort", DATATYPE_LONG, DATATYPE_LONG, 9},   {"Doppelw.p.", DATATYPE_ULONG, DATATYPE_ULONG, 9},
        {"Gleitkomma", DATATYPE_FLOAT, DATATYPE_FLOAT, 9}, {"Void", DATATYPE_N_BYTES, DATATYPE_N_BYTES, -1},
    };
    bool typed = false;
    for (const TypeWord& t : words)
        if (f[2] == t.Word) {
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, table, t.Conv);
            typed = true;
            break;
        }
    // With unknownTypeKeeps an unknown type word is accepted and leaves the types and converters
    // in info as they were before the call.
    if (!typed && !unknownTypeKeeps) return false;
    info.AdressMode = ADRESSMODE_CAN_ID_DIRECT;
    ClearLimits(info);
    return true;
}

// Reads the name at fixed columns: the point word is the seven characters from position 5, the
// sensor starts at position 13. Index 9 with "MaxDig." and "Volt" raises adr by 0x10000 for the
// channels from 8 on, then asks for an offset of 1 * 16 + 1 + 6 = 23.
bool AddCalibrationOffset(std::string_view name, long index, DWORD& adr) {
    std::string_view point = name.size() > 5 ? name.substr(5, 7) : std::string_view();
    int p;
    if (tdx::EqualNoCase(point, "MinEich") || tdx::EqualNoCase(point, "MaxEich")) p = 0;
    else if (tdx::EqualNoCase(point, "MinDig.") || tdx::EqualNoCase(point, "MaxDig.")) p = 1;
    else return false;
    std::string_view sensorText = name.size() > 13 ? name.substr(13) : std::string_view();
    // The offsets are even because p adds 0 or 1. The blank in "PT100 " keeps that row from taking
    // "PT1000", which begins with the same five characters.
    static const struct {
        const char* w;
        int v;
    } sensors[] = {{"FECO", 0}, {"PT100 ", 2}, {"PtRh", 4}, {"Volt", 6}, {"Ampere", 8}, {"Ohm", 10}, {"PT1000", 12}};
    int sensor = -1;
    for (const auto& s : sensors)
        if (StartsWithNoCase(sensorText, s.w)) {
            sensor = s.v;
            break;
        }
    if (sensor < 0) return false;
    long long channel = index;
    if (channel >= 8) {
        adr += 0x10000;
        channel -= 8;
    }
    const auto moved = MovedInField(adr, channel * 16 + p + sensor, true);
    if (!moved) return false;
    adr = *moved;
    return true;
}

// The search for the second bar starts at position 2, behind a one-character kind and its bar:
// "0|Temp|12" gives 12. No digits behind the bar give index 0 and still true.
bool CatalogIndex(std::string_view address, long& index) {
    if (address.size() < 3) return false;
    size_t second = address.find('|', 2);
    if (second == std::string_view::npos) return false;
    long v = 0;
    for (size_t i = second + 1; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
        // Read on past every field's largest value, so that a check finds it too large.
        if (v < 100000000000L) v = v * 10 + (address[i] - '0');
    }
    index = v;
    return true;
}

std::string CatalogRowName(const char* kind, const char* name, const char* index) {
    // The width is counted in characters, not bytes; a name of 19 or more characters is left
    // uncut.
    std::string padded = name;
    for (size_t n = tdx::CharCount(padded); n < 19; ++n) padded += ' ';
    return std::string(kind) + "|" + padded + "|" + index;
}

void CatalogTexts(const char* symbol, DWORD address, const char* format, const char* description,
                  std::string* paramType, std::string* formatText, std::string* descriptionText) {
    // An output pointer may be null when its text is not wanted.
    if (paramType) {
        if (symbol && symbol[0]) {
            char buf[128];
            // The number in brackets is the upper half of the address: 0x00030010 gives 3. A
            // longer text is cut at 127 bytes.
            std::snprintf(buf, sizeof buf, "%s (%d)", symbol, int(address >> 16));
            *paramType = buf;
        } else {
            *paramType = "Unbekannter Parametertyp";
        }
    }
    if (formatText) *formatText = format && format[0] ? format : "Unbekanntes Format";
    if (descriptionText) *descriptionText = description && description[0] ? description : "Keine Beschreibung";
}

} // namespace devcommon
