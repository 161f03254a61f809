/*
 * Turns an address string into a DataPointInfo: address mode, address, types, access, count,
 * converters and limits. ResolveAddress picks a resolver by the first character; catalogue
 * addresses copy a table row, RAM variables look up a symbol in the linker map, and the
 * self-defined and input/output kinds compute the address from numbers in the string. Element
 * numbers and offsets go through range checks that refuse a result outside its field. The
 * resolvers write into info as they go, so after false its content may be half filled and must not
 * be used. The map cache and the converter table are shared by all calls.
 */
#include "resolve.h"

#include "catalog.h"
#include "conv.h"
#include "devlib.h"

#include <devcommon/resolve.h>

#include <platform/paths.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace wrex {
namespace {

void SetConverters(DataPointInfo& info, int id) { devcommon::SetConverters(info, ConverterTable(), id); }

// Packed elements are stepped through by adding the element number to the
// converter ids; refuse a data point whose steps would leave its family.
bool StepsStayInFamily(const DataPointInfo& info) {
    size_t n = 0;
    const ConvFamily* families = ConverterFamilies(n);
    return devcommon::StepsStayInFamily(info, ConverterTable(), families, n);
}

// --- catalogue -------------------------------------------------------------

bool AccessSwitch(const char* value) {
    // A value that cannot be read counts as off, just like a stored 0.
    BYTE b = 0;
    return Registry_ReadByteValue("Software\\tandrix", value, &b) && b != 0;
}

// Finds the catalogue row, moves its address by the index in the string and copies the rest of the
// row. The lookup works on a copy because calibration addresses are rewritten first; the access
// switches at the end test the address as it was given.
bool ResolveCatalog(std::string_view address, DataPointInfo& info) {
    std::string copy(address);
    // The prefix is 10 characters long, the number follows at position 10 and the kind at position
    // 12. For example "0|Eichwert07Min.Eich" becomes "0|Eich.MinEich       |07". The padding is
    // part of the name that is looked up.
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
    // The index is dropped here, so every such address resolves to the row's own address.
    if (copy[0] == '0' && StartsWithNoCase(name, "Uhrzeit")) index = 0;
    // Calibration rows have their own offset rule, which changes adr directly; the general index
    // step below must not be applied on top.
    if (copy[0] == '0' && StartsWithNoCase(name, "Eich.")) {
        if (!AddCalibrationOffset(name, index, adr)) return false;
    } else {
        // The index moves a byte offset, or the parameter number of a parameter
        // address; an index that leaves that field is refused.
        const bool offset = copy[0] == '6' || !direct;
        // Byte offsets grow by the element width, so index 3 of a four-byte type adds 12.
        // Parameter numbers grow by 1 per element, by 5 per string (index 2 adds 10) and by 1 per
        // 32 bits (bit 35 adds 1).
        const long long by = offset ? (row.DataType == DATATYPE_BIT ? index / 8 : index * ElementWidth(row.DataType))
                                    : (row.DataType == DATATYPE_STRING ? index * 5
                                       : row.DataType == DATATYPE_BIT  ? index / 32
                                                                       : index);
        const auto moved = MovedInField(adr, by, !offset);
        if (!moved) return false;
        adr = *moved;
    }
    info.AdressMode = row.AdressMode;
    info.Adress = adr;
    info.DataType = row.DataType;
    info.TargetDataType = row.TargetDataType;
    info.Access = row.Access;
    info.Count = row.Count;
    info.Read = row.ConvertRead;
    info.Write = row.ConvertWrite;
    // Replaces the row's converters, because the bit is known only from the index: 35 % 32 = 3
    // gives id 14. The result stays within 11 to 42; a negative index passes -1, which is no bit
    // converter.
    if (row.DataType == DATATYPE_BIT) SetConverters(info, index < 0 ? -1 : int(11 + index % 32));
    // Default and limits are stored in the row's DataType, not in TargetDataType, so they must be
    // read back as DataType.
    PutTyped(info.Default, row.DataType, row.Default);
    PutTyped(info.SigMin, row.DataType, row.SigMin);
    PutTyped(info.SigMax, row.DataType, row.SigMax);
    PutTyped(info.VarMin, row.DataType, row.VarMin);
    PutTyped(info.VarMax, row.DataType, row.VarMax);
    info.Unit = row.Unit;
    // The switch can only widen access: when it is off or missing, the row's own access stays.
    if (StartsWithNoCase(address, "0|EE MACID") && AccessSwitch("MACIDAdministrator")) info.Access = 3;
    if (StartsWithNoCase(address, "6|nPassword 0-15") && AccessSwitch("QuorveDebugging")) info.Access = 3;
    return true;
}

// --- RAM variables ---------------------------------------------------------

bool ResolveRamVariable(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    // Handles "1|Name|Type|Offset", with type and offset optional, and "1|Adr=...", which carries
    // the address itself and needs no symbol.
    std::string mapFile = SplitDevicePara(devicePara).MapFile;
    MapCache::Result loaded = MapCache::Result::NoFile;
    std::shared_ptr<const MapTable> table = ResolverMapCache().GetNamed(mapFile, &loaded);
    // Only a failed load or reload ends the call here. Having no map file is accepted for now,
    // since an "Adr=" address resolves without a table.
    if (loaded == MapCache::Result::LoadFailed || loaded == MapCache::Result::ReloadFailed) return false;

    info.AdressMode = ADRESSMODE_C_VARIABLE;
    info.DataType = info.TargetDataType = 0;
    size_t first = address.find('|');
    size_t second = address.find('|', first + 1);
    // Without a second bar there is no type, and both types stay 0.
    if (second != std::string::npos) {
        size_t next = address.find('|', second + 1);
        info.DataType = info.TargetDataType = VariableType(std::string_view(address).substr(
            second + 1, next == std::string::npos ? std::string::npos : next - second - 1));
    }
    info.Access = 3;
    if (address.compare(first + 1, 4, "Adr=") == 0) {
        DWORD value = 0;
        bool bar = false;
        // The caller's string gets the normalised form back. The value counts only when bar is
        // set, otherwise the address is 0.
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
        // An unknown name gives address 0 and still resolves, unless the caller asked for the
        // symbol check.
        info.Adress = table->FindPadded(field, value) ? value : 0;
        if (checkSymbol && !table->Exists(field)) return false;
        if (second != std::string::npos) {
            size_t third = address.find('|', second + 1);
            if (third != std::string::npos) {
                // The fourth field is a byte offset on the symbol: a symbol at 0x1000 with offset
                // 8 gives 0x1008.
                const auto moved =
                    MovedInField(info.Adress, ReadDecimal(std::string_view(address).substr(third + 1)), false);
                if (!moved) return false;
                info.Adress = *moved;
            }
        }
    }
    SetConverters(info, -1);
    ClearLimits(info);
    // Keeps a count the caller put into info. Zero becomes 1, and so does anything from 0x80000000
    // up, which is negative as a signed value.
    if (int32_t(info.Count) <= 0) info.Count = 1;
    return true;
}

// --- self-defined data points ----------------------------------------------

bool ResolveSelfDefined(std::string_view address, const std::string& devicePara, DataPointInfo& info) {
    // Kinds 7 and 8 carry the type word in field 2, then n, m, bit and count; kind M has a single
    // offset in place of n and m. The firmware version in the project settings decides between a C
    // variable address and a direct one.
    DevicePara para = SplitDevicePara(devicePara);
    std::string project = para.HasSemicolon ? para.ProjectFolder : std::string();
    // Without a project folder the version stays 153, so kind M is refused below and kinds 7 and 8
    // get a direct address.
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
    long long n = 0, m = 0, offset;
    if (kind == 'M') {
        offset = field(next++);
    } else {
        n = field(next++);
        m = field(next++);
        // Each n covers 256 values of m, and each step is 4 bytes: n = 82, m = 3 gives (256 + 3) *
        // 4 = 0x40C. On a start of 0x824800 that is 0x824C0C.
        offset = ((n - 81) * 256 + m) * 4;
    }
    long bit = field(next);
    // Kind 7 is a single value. For the others, if the string ends at the bit field, that field is
    // the count: "8|x|Long|82|3|10" has 10 elements.
    const long count = kind != '7' ? (next + 1 < f.size() ? field(next + 1) : bit) : 1;
    DWORD start = project.empty() ? 0x510000u
                                  : DWORD(ProfileInt(FileInFolder(project, "hardware\\hardware.set"), "config",
                                                     "GlobalDPStartAddress", 0x824800));
    // Numbers that leave the address's field are refused.
    if (fw >= 154) {
        const auto moved = MovedInField(start, offset, false);
        if (!moved) return false;
        info.AdressMode = ADRESSMODE_C_VARIABLE;
        info.Adress = *moved;
    } else {
        if (kind == 'M') return false;
        // This form is built from n and m alone; neither the start address nor the offset enters
        // it.
        const auto halves = AddressOfHalves(n, m);
        if (!halves) return false;
        info.AdressMode = ADRESSMODE_DIRECT;
        info.Adress = *halves;
    }
    int bitConv = bit >= 0 && bit <= 31 ? int(11 + bit) : -1;
    // Word, stored type, target type and converter id. Byte and 16-bit types name the first id of
    // their family, so that element numbers can be added to it. For VText the bit field is the
    // length and becomes part of the type. Words must match exactly, including case.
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
            // A count whose size does not fit is refused.
            const auto fitting = devcommon::FittingCount(count, word == "Text" ? 20 : 1, t.Online);
            // Leaves the loop for the same failure exit that an unknown word reaches.
            if (!fitting) break;
            info.Count = *fitting;
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, t.Conv);
            // Has to come last, because it judges the count and converters just set in info.
            return StepsStayInFamily(info);
        }
    SetConverters(info, -1);
    return false;
}

// --- inputs and outputs ----------------------------------------------------

bool ResolveInputOutput(std::string_view address, DataPointInfo& info) {
    // Handles "9|Kind|module.channel". Example: "9|Digital Input|2.5" gives 0x820000 + 8 and
    // converter 11 + 5 = 16; "9|Analog Input|2.5" gives 0x820100 + 256 + 20 = 0x820214.
    info.AdressMode = ADRESSMODE_C_VARIABLE;
    info.Access = 1;
    ClearLimits(info);
    info.Count = 1;
    std::string_view rest = address.size() > 2 ? address.substr(2) : std::string_view();
    size_t bar = rest.find('|');
    std::string_view kind = rest.substr(0, bar);
    std::string_view numbers = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    size_t dot = numbers.find('.');
    const long long module = ReadDecimal(numbers);
    // Without a dot the channel is 0.
    const long long channel = dot == std::string_view::npos ? 0 : ReadDecimal(numbers.substr(dot + 1));
    int bitConv = channel < 0 ? -1 : int(11 + channel % 32);
    // The address of each kind, refused when it leaves 32 bits.
    auto at = [](long long address) { return InField(address, 32); };
    // All six addresses are computed on each call, but only the row whose kind matches is tested,
    // so a value too large for another kind does no harm.
    const struct {
        const char* Kind;
        DWORD Type, Target;
        int Conv;
        WORD Access;
        std::optional<DWORD> Adr;
    } rows[] = {
        {"Digital Input", DATATYPE_BIT, DATATYPE_ULONG, bitConv, 1, at(0x820000 + 4 * module)},
        {"Analog Input", DATATYPE_FLOAT, DATATYPE_FLOAT, -1, 1, at(0x820100 + 128 * module + 4 * channel)},
        {"Frequency Input", DATATYPE_LONG, DATATYPE_LONG, 9, 1, at(0x820100 + 128 * module + 8 * channel)},
        {"Digital Output", DATATYPE_BIT, DATATYPE_ULONG, bitConv, 3, at(0x822100 + 4 * module)},
        {"Analog Output", DATATYPE_FLOAT, DATATYPE_FLOAT, -1, 3, at(0x822200 + 128 * module + 4 * channel)},
        {"Frequency Output", DATATYPE_LONG, DATATYPE_LONG, 9, 3, at(0x822200 + 128 * module + 8 * channel)},
    };
    for (const auto& r : rows)
        if (kind == r.Kind) {
            if (!r.Adr) return false;
            info.DataType = r.Type;
            info.TargetDataType = r.Target;
            info.Access = r.Access;
            info.Adress = *r.Adr;
            SetConverters(info, r.Conv);
            return true;
        }
    return false;
}

} // namespace

// One cache for the library, made on first use, so that repeated RAM lookups share it.
MapCache& ResolverMapCache() {
    static MapCache cache;
    return cache;
}

bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    if (address.empty()) return false;
    // Must come before the switch: these addresses also start with '0' and would otherwise be
    // looked up in the catalogue.
    if (address.find("0|==") != std::string::npos) return ResolveSpecialTelegram(address, info, ConverterTable());
    switch (address[0]) {
    case '0':
    case '6': return ResolveCatalog(address, info);
    case '1': return ResolveRamVariable(address, devicePara, checkSymbol, info);
    case '2': return ResolveDirectLink(address, info);
    case '3': return ResolveDownloadHandle(info);
    case '5': return ResolveCanId(address, info, ConverterTable(), true);
    case '7':
    case '8':
    case 'M': return ResolveSelfDefined(address, devicePara, info);
    case '9': return ResolveInputOutput(address, info);
    default: return false;
    }
}

} // namespace wrex
