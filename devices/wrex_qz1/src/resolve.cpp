#include "resolve.h"

#include "catalog.h"
#include "conv.h"
#include "devlib.h"

#include <platform/paths.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wrex {
namespace {

struct TypeWord {
    const char* Word;
    DWORD Online;
    DWORD Target;
    int Conv; // -1 none
};

void SetConverters(DataPointInfo& info, int id) {
    info.Read = id < 0 ? nullptr : ReadRoutine(id);
    info.Write = id < 0 ? nullptr : WriteRoutine(id);
}

// Packed elements are stepped through by adding the element number to the
// converter ids; refuse a data point whose steps would leave its family.
bool StepsStayInFamily(const DataPointInfo& info) {
    size_t n = 0;
    const ConvFamily* families = ConverterFamilies(n);
    return devcommon::StepsStayInFamily(info, ConverterTable(), families, n);
}

// --- special telegrams ---------------------------------------------------

bool ResolveSpecialTelegram(std::string_view adr, DataPointInfo& info) {
    info.AdressMode = ADRESSMODE_DIRECT;
    ClearLimits(info);
    info.Count = 1;
    auto f = SplitBars(adr);
    if (f.size() < 7) return false;
    std::string word = TrimRight(f[2]);
    long a = ReadDecimal(f[3]), b = ReadDecimal(f[4]), n = ReadDecimal(f[5]);
    info.Adress = DWORD(a) * 65536u + DWORD(b);
    // The access letters are the rest of the text.
    size_t restPos = size_t(f[6].data() - adr.data());
    std::string_view letters = adr.substr(restPos);
    if (letters == "R") info.Access = 1;
    else if (letters == "W") info.Access = 2;
    else if (letters == "RW") info.Access = 3;
    else if (letters == "C") info.Access = 8;
    else if (letters == "O") info.Access = 16;
    else return false;
    int byteConv = (n >= 1 && n <= 3) ? int(4 + n) : 4;
    int bitConv = (n >= 0 && n <= 31) ? int(11 + n) : -1;
    int wordConv = n == 1 ? 3 : 2;
    const TypeWord table[] = {
        {"Byte", DATATYPE_CHAR, DATATYPE_LONG, byteConv},   {"Byte pos.", DATATYPE_UCHAR, DATATYPE_LONG, byteConv},
        {"Bit", DATATYPE_BIT, DATATYPE_LONG, bitConv},      {"Datum", DATATYPE_DATE, DATATYPE_LONG, 1},
        {"Wort", DATATYPE_SHORT, DATATYPE_LONG, wordConv},  {"Wort pos.", DATATYPE_USHORT, DATATYPE_LONG, wordConv},
        {"Doppelwort", DATATYPE_LONG, DATATYPE_LONG, 9},    {"Doppelw.p.", DATATYPE_ULONG, DATATYPE_LONG, 9},
        {"Gleitkomma", DATATYPE_FLOAT, DATATYPE_FLOAT, -1}, {"Text", DATATYPE_STRING, DATATYPE_STRING, -1},
        {"Zeit", DATATYPE_TIME, DATATYPE_LONG, -1},
    };
    for (const TypeWord& t : table)
        if (word == t.Word) {
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, t.Conv);
            return true;
        }
    SetConverters(info, -1);
    return false;
}

// --- catalogue -------------------------------------------------------------

bool AccessSwitch(const char* value) {
    BYTE b = 0;
    return Registry_ReadByteValue("Software\\tandrix", value, &b) && b != 0;
}

bool ResolveCatalog(std::string_view address, DataPointInfo& info) {
    std::string copy(address);
    if (StartsWithNoCase(copy, "0|Eichwert")) {
        std::string_view at12 = copy.size() > 12 ? std::string_view(copy).substr(12) : std::string_view();
        std::string rewritten = "0|Eich.";
        if (StartsWithNoCase(at12, "Min.Eich")) rewritten += "MinEich       |";
        if (StartsWithNoCase(at12, "Max.Eich")) rewritten += "MaxEich       |";
        if (StartsWithNoCase(at12, "Min.Digit")) rewritten += "MinDig.       |";
        if (StartsWithNoCase(at12, "Max.Digit")) rewritten += "MaxDig.       |";
        char num[16];
        std::snprintf(num, sizeof num, "%02ld", copy.size() > 10 ? ReadDecimal(std::string_view(copy).substr(10)) : 0L);
        copy = rewritten + num;
    }
    int rowNo = FindCatalogRow(copy);
    long index = 0;
    if (rowNo < 0 || !CatalogIndex(copy, index)) return false;
    const S_CATALOGENTRY& row = Catalog()[rowNo];
    std::string_view name = std::string_view(copy).substr(2);
    bool direct = row.AdressMode == ADRESSMODE_DIRECT;
    DWORD adr = row.Adress;
    if (copy[0] == '0' && StartsWithNoCase(name, "Uhrzeit")) index = 0;
    if (copy[0] == '0' && StartsWithNoCase(name, "Eich.")) {
        std::string_view point = name.size() > 5 ? name.substr(5, 7) : std::string_view();
        int p;
        if (tdx::EqualNoCase(point, "MinEich") || tdx::EqualNoCase(point, "MaxEich")) p = 0;
        else if (tdx::EqualNoCase(point, "MinDig.") || tdx::EqualNoCase(point, "MaxDig.")) p = 1;
        else return false;
        std::string_view sensorText = name.size() > 13 ? name.substr(13) : std::string_view();
        static const struct {
            const char* w;
            int v;
        } sensors[] = {{"FECO", 0},   {"PT100 ", 2}, {"PtRh", 4},   {"Volt", 6},
                       {"Ampere", 8}, {"Ohm", 10},   {"PT1000", 12}};
        int sensor = -1;
        for (const auto& s : sensors)
            if (StartsWithNoCase(sensorText, s.w)) {
                sensor = s.v;
                break;
            }
        if (sensor < 0) return false;
        long channel = index;
        if (channel >= 8) {
            adr += 0x10000;
            channel -= 8;
        }
        adr += DWORD(channel * 16 + p + sensor);
    } else if (copy[0] == '6' || !direct) {
        adr += row.DataType == DATATYPE_BIT ? DWORD(index / 8) : DWORD(index * ElementWidth(row.DataType));
    } else {
        if (row.DataType == DATATYPE_STRING) adr += DWORD(index * 5);
        else if (row.DataType == DATATYPE_BIT) adr += DWORD(index / 32);
        else adr += DWORD(index);
    }
    info.AdressMode = row.AdressMode;
    info.Adress = adr;
    info.DataType = row.DataType;
    info.TargetDataType = row.TargetDataType;
    info.Access = row.Access;
    info.Count = row.Count;
    info.Read = row.ConvertRead;
    info.Write = row.ConvertWrite;
    if (row.DataType == DATATYPE_BIT) SetConverters(info, index < 0 ? -1 : int(11 + index % 32));
    PutTyped(info.Default, row.DataType, row.Default);
    PutTyped(info.SigMin, row.DataType, row.SigMin);
    PutTyped(info.SigMax, row.DataType, row.SigMax);
    PutTyped(info.VarMin, row.DataType, row.VarMin);
    PutTyped(info.VarMax, row.DataType, row.VarMax);
    info.Unit = row.Unit;
    if (StartsWithNoCase(address, "0|EE MACID") && AccessSwitch("MACIDAdministrator")) info.Access = 3;
    if (StartsWithNoCase(address, "6|nPassword 0-15") && AccessSwitch("QuorveDebugging")) info.Access = 3;
    return true;
}

// --- RAM variables ---------------------------------------------------------

bool ResolveRamVariable(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    std::string mapFile = SplitDevicePara(devicePara).MapFile;
    MapCache::Result loaded = MapCache::Result::NoFile;
    std::shared_ptr<const MapTable> table =
        ResolverMapCache().Get(mapFile.empty() ? std::string() : LocalPath(mapFile), &loaded);
    if (loaded == MapCache::Result::LoadFailed || loaded == MapCache::Result::ReloadFailed) return false;

    info.AdressMode = ADRESSMODE_C_VARIABLE;
    info.DataType = info.TargetDataType = 0;
    size_t first = address.find('|');
    size_t second = address.find('|', first + 1);
    if (second != std::string::npos) {
        size_t next = address.find('|', second + 1);
        info.DataType = info.TargetDataType = VariableType(std::string_view(address).substr(
            second + 1, next == std::string::npos ? std::string::npos : next - second - 1));
    }
    info.Access = 3;
    if (address.compare(first + 1, 4, "Adr=") == 0) {
        DWORD value = 0;
        bool bar = false;
        std::string rest = NormaliseRamAddress(std::string_view(address).substr(first + 1), value, bar);
        address = address.substr(0, first + 1) + rest;
        if (address.size() > kMaxAddressLength) address.resize(kMaxAddressLength);
        info.Adress = bar ? value : 0;
    } else {
        if (!table) {
            info.Adress = 0;
            return false;
        }
        std::string_view field = std::string_view(address).substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        DWORD value = 0;
        info.Adress = table->FindPadded(field, value) ? value : 0;
        if (checkSymbol && !table->Exists(field)) return false;
        if (second != std::string::npos) {
            size_t third = address.find('|', second + 1);
            if (third != std::string::npos)
                info.Adress += DWORD(ReadDecimal(std::string_view(address).substr(third + 1)));
        }
    }
    SetConverters(info, -1);
    ClearLimits(info);
    if (int32_t(info.Count) <= 0) info.Count = 1;
    return true;
}

// --- direct-link values, download handles, CAN identifiers -----------------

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
    for (const auto& r : rows)
        if (address == r.Name) {
            info.AdressMode = ADRESSMODE_SCRIVORA_VARIABLE;
            info.Adress = r.Adr;
            info.DataType = info.TargetDataType = r.Type;
            info.Access = r.Access;
            SetConverters(info, -1);
            ClearLimits(info);
            return true;
        }
    return false;
}

bool ResolveCanId(std::string_view address, DataPointInfo& info) {
    std::string_view f[5];
    if (!SplitCanIdAddress(address, f)) return false;
    DWORD id = DWORD(std::strtoul(std::string(f[0]).c_str(), nullptr, 16));
    info.Adress = id | DWORD(std::strtoul(std::string(f[3]).c_str(), nullptr, 10)) << 28;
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
    for (const TypeWord& t : words)
        if (f[2] == t.Word) {
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, t.Conv);
            break;
        }
    info.AdressMode = ADRESSMODE_CAN_ID_DIRECT;
    ClearLimits(info);
    return true;
}

// --- self-defined data points ----------------------------------------------

bool ResolveSelfDefined(std::string_view address, const std::string& devicePara, DataPointInfo& info) {
    DevicePara para = SplitDevicePara(devicePara);
    std::string project = para.HasSemicolon ? para.ProjectFolder : std::string();
    int fw = 153;
    if (!project.empty()) fw = ProfileInt(FileInFolder(project, "device.set"), "config", "FWVersion", 153);
    info.Access = 0x303;
    ClearLimits(info);
    info.Count = 1;
    char kind = address[0];
    auto f = SplitBars(address);
    std::string word = f.size() > 2 ? TrimRight(f[2]) : std::string();
    size_t next = 3;
    auto field = [&](size_t i) { return i < f.size() ? ReadDecimal(f[i]) : 0L; };
    long n = 0, m = 0, offset;
    if (kind == 'M') {
        offset = field(next++);
    } else {
        n = field(next++);
        m = field(next++);
        offset = ((n - 81) * 256 + m) * 4;
    }
    long bit = field(next);
    if (kind != '7') info.Count = DWORD(next + 1 < f.size() ? field(next + 1) : bit);
    DWORD start = project.empty() ? 0x510000u
                                  : DWORD(ProfileInt(FileInFolder(project, "hardware\\hardware.set"), "config",
                                                     "GlobalDPStartAddress", 0x824800));
    if (fw >= 154) {
        info.AdressMode = ADRESSMODE_C_VARIABLE;
        info.Adress = start + DWORD(offset);
    } else {
        if (kind == 'M') return false;
        info.AdressMode = ADRESSMODE_DIRECT;
        info.Adress = DWORD(n) * 65536u + DWORD(m);
    }
    int bitConv = bit >= 0 && bit <= 31 ? int(11 + bit) : -1;
    const TypeWord words[] = {
        {"Byte", DATATYPE_CHAR, DATATYPE_LONG, 4},
        {"UByte", DATATYPE_UCHAR, DATATYPE_LONG, 4},
        {"Bit", DATATYPE_BIT, DATATYPE_LONG, bitConv},
        {"Wort", DATATYPE_SHORT, DATATYPE_LONG, 2},
        {"Short", DATATYPE_SHORT, DATATYPE_LONG, 2},
        {"UShort", DATATYPE_USHORT, DATATYPE_LONG, 2},
        {"Doppelwort", DATATYPE_LONG, DATATYPE_LONG, 9},
        {"Long", DATATYPE_LONG, DATATYPE_LONG, 9},
        {"ULong", DATATYPE_ULONG, DATATYPE_ULONG, 9},
        {"Gleitkomma", DATATYPE_FLOAT, DATATYPE_FLOAT, -1},
        {"Float", DATATYPE_FLOAT, DATATYPE_FLOAT, -1},
        {"Text", DATATYPE_STRING, DATATYPE_STRING, 75},
        {"VText", DATATYPE_N_BYTES + DWORD(bit), DATATYPE_N_BYTES + DWORD(bit), 81},
        {"Datum", DATATYPE_DATE, DATATYPE_ULONG, 69},
        {"Date", DATATYPE_DATE, DATATYPE_ULONG, 69},
        {"Zeit", DATATYPE_TIME, DATATYPE_ULONG, 70},
        {"Time", DATATYPE_TIME, DATATYPE_ULONG, 70},
    };
    for (const TypeWord& t : words)
        if (word == t.Word) {
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, t.Conv);
            if (word == "Text") info.Count *= 20;
            return StepsStayInFamily(info);
        }
    SetConverters(info, -1);
    return false;
}

// --- inputs and outputs ----------------------------------------------------

bool ResolveInputOutput(std::string_view address, DataPointInfo& info) {
    info.AdressMode = ADRESSMODE_C_VARIABLE;
    info.Access = 1;
    ClearLimits(info);
    info.Count = 1;
    std::string_view rest = address.size() > 2 ? address.substr(2) : std::string_view();
    size_t bar = rest.find('|');
    std::string_view kind = rest.substr(0, bar);
    std::string_view numbers = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    size_t dot = numbers.find('.');
    long module = ReadDecimal(numbers);
    long channel = dot == std::string_view::npos ? 0 : ReadDecimal(numbers.substr(dot + 1));
    int bitConv = channel < 0 ? -1 : int(11 + channel % 32);
    const struct {
        const char* Kind;
        DWORD Type, Target;
        int Conv;
        WORD Access;
        DWORD Adr;
    } rows[] = {
        {"Digital Input", DATATYPE_BIT, DATATYPE_ULONG, bitConv, 1, DWORD(0x820000 + 4 * module)},
        {"Analog Input", DATATYPE_FLOAT, DATATYPE_FLOAT, -1, 1, DWORD(0x820100 + 128 * module + 4 * channel)},
        {"Frequency Input", DATATYPE_LONG, DATATYPE_LONG, 9, 1, DWORD(0x820100 + 128 * module + 8 * channel)},
        {"Digital Output", DATATYPE_BIT, DATATYPE_ULONG, bitConv, 3, DWORD(0x822100 + 4 * module)},
        {"Analog Output", DATATYPE_FLOAT, DATATYPE_FLOAT, -1, 3, DWORD(0x822200 + 128 * module + 4 * channel)},
        {"Frequency Output", DATATYPE_LONG, DATATYPE_LONG, 9, 3, DWORD(0x822200 + 128 * module + 8 * channel)},
    };
    for (const auto& r : rows)
        if (kind == r.Kind) {
            info.DataType = r.Type;
            info.TargetDataType = r.Target;
            info.Access = r.Access;
            info.Adress = r.Adr;
            SetConverters(info, r.Conv);
            return true;
        }
    return false;
}

} // namespace

MapCache& ResolverMapCache() {
    static MapCache cache;
    return cache;
}

bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    if (address.empty()) return false;
    if (address.find("0|==") != std::string::npos) return ResolveSpecialTelegram(address, info);
    switch (address[0]) {
    case '0':
    case '6': return ResolveCatalog(address, info);
    case '1': return ResolveRamVariable(address, devicePara, checkSymbol, info);
    case '2': return ResolveDirectLink(address, info);
    case '3':
        info.AdressMode = ADRESSMODE_C_DOWNLOAD;
        info.Adress = 0xFFFFFFFFu;
        info.TargetDataType = info.DataType;
        info.Access = 3;
        SetConverters(info, -1);
        ClearLimits(info);
        return true;
    case '5': return ResolveCanId(address, info);
    case '7':
    case '8':
    case 'M': return ResolveSelfDefined(address, devicePara, info);
    case '9': return ResolveInputOutput(address, info);
    default: return false;
    }
}

} // namespace wrex
