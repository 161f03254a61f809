/*
 * Turns an address string into a DataPointInfo with types, access, address, limits and converters.
 * ResolveAddress picks the resolver by the first character; catalogue rows, map variables and
 * self-defined points are worked out here, the other kinds by shared helpers. Variable lookups
 * load the linker map through one shared cache, and DevLib_ResolveAddress later reads the table
 * that cache currently holds. A resolver may have filled part of the info before it returns false,
 * so a caller must not use the info then.
 */
#include "resolve.h"

#include "catalog.h"
#include "conv.h"

#include <devcommon/devlib.h>
#include <devcommon/resolve.h>

#include <cstdio>
#include <optional>

namespace krax {
namespace {

void SetConverters(DataPointInfo& info, int id) { devcommon::SetConverters(info, ConverterTable(), id); }

bool StepsStayInFamily(const DataPointInfo& info) {
    size_t n = 0;
    const ConvFamily* families = ConverterFamilies(n);
    return devcommon::StepsStayInFamily(info, ConverterTable(), families, n);
}

// --- catalogue (kinds "0" and "6") -------------------------------------------

bool ResolveCatalog(std::string_view address, DataPointInfo& info) {
    const S_CATALOGENTRY* rows = Catalog();
    int rowNo = FindCatalogRow(address);
    long index = 0;
    // An unknown row or a rejected index ends here, before info is touched.
    if (rowNo < 0 || !CatalogIndex(address, index)) return false;
    const S_CATALOGENTRY& row = rows[rowNo];
    info.DataType = row.OnlineDataType;
    info.TargetDataType = row.TargetDataType;
    info.AdressMode = RowMode(row);
    info.Access = RowAccess(row);
    // Each bit of a 32-bit word has its own converter: index 37 is bit 5 and takes id 16. A
    // negative index gets -1, because % would give a negative remainder and an id outside the bit
    // family.
    if (row.OnlineDataType == DATATYPE_BIT) SetConverters(info, index < 0 ? -1 : int(11 + index % 32));
    else {
        info.Read = row.ConvertFunctionRead;
        info.Write = row.ConvertFunctionWrite;
    }
    // The row holds plain LONG values; PutTyped stores them by the online type, the same one that
    // went into info.DataType.
    PutTyped(info.Default, row.OnlineDataType, row.Default);
    PutTyped(info.SigMin, row.OnlineDataType, row.SigMin);
    PutTyped(info.SigMax, row.OnlineDataType, row.SigMax);
    PutTyped(info.VarMin, row.OnlineDataType, row.VarMin);
    PutTyped(info.VarMax, row.OnlineDataType, row.VarMax);
    // The index moves a byte offset (kind 6) or the parameter number of a
    // parameter address; an index that leaves that field is refused.
    std::optional<DWORD> adr;
    // Bits move the offset by whole bytes, other types by their element width: with width 4, index
    // 10 moves it by 40. The product is formed in long long so that it cannot wrap where long has
    // 32 bits.
    if (address[0] == '6') {
        adr = MovedInField(
            row.Address,
            row.OnlineDataType == DATATYPE_BIT ? index / 8 : (long long)index * ElementWidth(row.OnlineDataType),
            false);
    } else {
        // Keeps the parameter type in the upper half and clears the number, which then starts from
        // 0.
        DWORD base = row.Address & 0xFFFF0000u;
        std::string_view name = address.substr(2);
        // Calibration names work out their own offset: the helper receives base to change, and the
        // index is not added again afterwards.
        if (StartsWithNoCase(name, "Eich.")) {
            if (!AddCalibrationOffset(name, index, base)) return false;
            adr = base;
        } else if (row.OnlineDataType == DATATYPE_STRING) {
            // Each string element takes five parameter numbers, so index 3 starts at 15.
            adr = MovedInField(base, (long long)index * 5, true);
        } else if (row.OnlineDataType == DATATYPE_BIT) {
            // One parameter holds 32 bits: index 37 moves the number by 1, and the converter
            // chosen above picks bit 5.
            adr = MovedInField(base, index / 32, true);
        } else {
            adr = MovedInField(base, index, true);
        }
    }
    if (!adr) return false;
    info.Adress = *adr;
    info.Unit = row.Unit;
    info.Count = DWORD(row.Count);
    // Has to follow the copying of mode and access from the row. Only the caller's info changes;
    // the shared row keeps its flag.
    if (info.AdressMode == ADRESSMODE_OFFLINE_SCHREIBER) info.Access &= WORD(~ACCESS_OLD_RAM_ADDRESSING);
    return true;
}

// --- linker-map variables and absolute addresses (kind "1") -----------------

bool ResolveVariable(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    std::string mapFile = SplitDevicePara(devicePara).MapFile;
    MapCache::Result loaded = MapCache::Result::NoFile;
    // The shared pointer keeps this table alive for the whole resolution, even if the cache moves
    // on to another map.
    std::shared_ptr<const MapTable> table = ResolverMapCache().GetNamed(mapFile, &loaded);
    // Nothing was cached and the map cannot be read. A failed read that
    // replaced another table leaves none and the resolution goes on.
    if (loaded == MapCache::Result::LoadFailed) return false;

    info.AdressMode = ADRESSMODE_C_VARIABLE;
    // The fields are views into address. Once address is assigned below, they must not be read
    // again.
    auto f = SplitBars(address);
    info.DataType = info.TargetDataType = f.size() > 2 ? VariableType(f[2]) : 0;
    info.Access = 3;
    std::string_view second = f.size() > 1 ? f[1] : std::string_view();
    if (second.starts_with("Adr=")) {
        DWORD value = 0;
        bool bar = false;
        // Position of "Adr=" within address, so that the text before it survives the rewrite.
        const size_t start = size_t(second.data() - address.data());
        std::string rest = NormaliseRamAddress(std::string_view(address).substr(start), value, bar);
        if (bar) {
            address = address.substr(0, start) + rest;
            info.Adress = value;
        } else {
            // Without a type word the address is written out in full with address 0.
            std::string word = f.size() > 2 ? TrimRight(f[2]) : std::string();
            // "1|Adr=", eight digits, a bar and the ending zero fill the 16 bytes exactly. With
            // the type word Float the address becomes "1|Adr=00000000|Float".
            char text[16];
            std::snprintf(text, sizeof text, "1|Adr=%08lx|", 0ul);
            address = TrimRight(text + word);
            info.Adress = 0;
        }
    } else {
        // A named symbol needs a map, whereas the "Adr=" form above gets by without one.
        if (!table) {
            info.Adress = 0;
            return false;
        }
        DWORD value = 0;
        const bool found = table->FindTrimmed(second, value);
        // Without checkSymbol an unknown name does not fail: it goes on with address 0.
        info.Adress = found ? value : 0;
        // The check finds the symbol exactly when the lookup did on its whole name.
        if (checkSymbol && !(found && TrimBoth(second).size() <= 24)) return false;
        // An optional fourth field moves the address by its plain number, not scaled by the type:
        // a symbol at 0x1000 with 8 gives 0x1008.
        if (f.size() > 3) {
            const auto moved = MovedInField(info.Adress, ReadDecimal(f[3]), false);
            if (!moved) return false;
            info.Adress = *moved;
        }
    }
    SetConverters(info, -1);
    ClearLimits(info);
    // Keeps a count already set in info; zero, or a value negative as int32_t such as 0xFFFFFFFF,
    // becomes 1.
    if (int32_t(info.Count) < 1) info.Count = 1;
    return true;
}

// --- self-defined data points (kinds "7" and "8") ----------------------------

bool ResolveSelfDefined(std::string_view address, DataPointInfo& info) {
    info.AdressMode = ADRESSMODE_DIRECT;
    info.Access = 0x303;
    ClearLimits(info);
    info.Count = 1;
    auto f = SplitBars(address);
    // Missing trailing fields read as 0, so a short address needs no separate check.
    auto field = [&](size_t i) { return i < f.size() ? ReadDecimal(f[i]) : 0L; };
    std::string word = f.size() > 2 ? TrimRight(f[2]) : std::string();
    long a = field(3), b = field(4), bit = field(5);
    // Only kind "8" carries a count, in its seventh field; kind "7" is a single value.
    const long count = address[0] == '8' ? field(6) : 1;
    const auto halves = AddressOfHalves(a, b);
    if (!halves) return false;
    info.Adress = *halves;
    // Bit 5 gives id 16. A bit number outside 0 to 31 gives -1, which matters only for the "Bit"
    // word.
    int bitConv = bit >= 0 && bit <= 31 ? int(11 + bit) : -1;
    const TypeWord words[] = {
        {"Byte", DATATYPE_CHAR, DATATYPE_LONG, 4},          {"Bit", DATATYPE_BIT, DATATYPE_LONG, bitConv},
        {"Wort", DATATYPE_SHORT, DATATYPE_LONG, 2},         {"Short", DATATYPE_SHORT, DATATYPE_LONG, 2},
        {"Doppelwort", DATATYPE_LONG, DATATYPE_LONG, 9},    {"Long", DATATYPE_LONG, DATATYPE_LONG, 9},
        {"Gleitkomma", DATATYPE_FLOAT, DATATYPE_FLOAT, -1}, {"Float", DATATYPE_FLOAT, DATATYPE_FLOAT, -1},
        {"Datum", DATATYPE_DATE, DATATYPE_ULONG, 56},       {"Date", DATATYPE_DATE, DATATYPE_ULONG, 56},
        {"Zeit", DATATYPE_TIME, DATATYPE_ULONG, 57},        {"Time", DATATYPE_TIME, DATATYPE_ULONG, 57},
        {"Text", DATATYPE_STRING, DATATYPE_STRING, -1},
    };
    for (const TypeWord& t : words)
        if (word == t.Word) {
            // A count whose size does not fit is refused.
            const auto fitting = devcommon::FittingCount(count, word == "Text" ? 20 : 1, t.Online);
            // Leaves the loop for the same refusal an unknown type word gets.
            if (!fitting) break;
            info.Count = *fitting;
            info.DataType = t.Online;
            info.TargetDataType = t.Target;
            SetConverters(info, t.Conv);
            // Comes last because the check is handed the finished info: count, types and
            // converters must already be set.
            return StepsStayInFamily(info);
        }
    SetConverters(info, -1);
    return false;
}

} // namespace

// One cache for the library, created on first use, so a map loaded by one resolution is still
// there for the next.
MapCache& ResolverMapCache() {
    static MapCache cache;
    return cache;
}

bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info) {
    if (address.empty()) return false;
    // Tested before the switch, since the leading 0 would otherwise send these addresses to the
    // catalogue. The mark counts anywhere in the string, not just at its start.
    if (address.find("0|==") != std::string::npos) return ResolveSpecialTelegram(address, info, ConverterTable());
    switch (address[0]) {
    case '0':
    case '6': return ResolveCatalog(address, info);
    case '1': return ResolveVariable(address, devicePara, checkSymbol, info);
    case '2': return ResolveDirectLink(address, info);
    case '3': return ResolveDownloadHandle(info);
    case '5': return ResolveCanId(address, info, ConverterTable(), false);
    case '7':
    case '8': return ResolveSelfDefined(address, info);
    default: return false;
    }
}

} // namespace krax

// Depends on an earlier variable resolution having loaded a map. The mode is set even when nothing
// is found, and the result 0 stands for a null symbol, no table and an unknown name alike.
extern "C" DWORD DevLib_ResolveAddress(const char* symbol, BYTE* mode) {
    if (mode) *mode = ADRESSMODE_C_VARIABLE;
    if (!symbol) return 0;
    // The table of the last resolution, without looking at the file again.
    std::shared_ptr<const devcommon::MapTable> table = krax::ResolverMapCache().Current();
    DWORD value = 0;
    return table && table->FindTrimmed(symbol, value) ? value : 0;
}
