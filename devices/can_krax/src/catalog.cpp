/*
 * Turns the compact rows of catalog_rows.inc into the S_CATALOGENTRY table on first use and
 * answers address lookups on it. The accessors go through TheCatalog(), so rows, name strings and
 * prefix index are built together once and only read afterwards. Converter ids become function
 * pointers during that build, which makes it depend on the converter table.
 */
#include "catalog.h"

#include "conv.h"

#include <devcommon/resolve.h>

#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace krax {
namespace {

struct RowSource {
    const char* Kind;
    const char* Name;
    const char* Index;
    LONG First, Last;
    const char* Unit;
    DWORD Address;
    DWORD Online, Target;
    LONG Count;
    int ReadId, WriteId;
    WORD Access;
    BYTE Mode;
    LONG Default, Min, Max;
    const char* ParameterType;
    const char* CType;
    const char* Description;
};

#define R(kind, name, index, first, last, unit, adr, on, tg, cnt, rd, wr, acc, mode, dflt, lo, hi, sym, ctype, desc) \
    RowSource {                                                                                                      \
        kind, name, index, first, last, unit, adr, on, tg, cnt, rd, wr, acc, mode, dflt, lo, hi, sym, ctype, desc    \
    }

const RowSource kRows[] = {
#include "catalog_rows.inc"
};

#undef R

struct Built {
    // A deque, because push_back leaves existing strings where they are: the rows keep c_str()
    // pointers into them.
    std::deque<std::string> names;
    std::vector<S_CATALOGENTRY> rows;
    // Row prefixes -> first row, and the byte lengths they come in.
    std::map<std::string, int, std::less<>> byPrefix;
    std::set<size_t> prefixLengths;
    Built() {
        for (const RowSource& s : kRows) {
            names.push_back(devcommon::CatalogRowName(s.Kind, s.Name, s.Index));
            // ModeAccess packs two fields: mode 0x05 with access 0x0303 gives 0x03030005. Min and
            // Max serve as both the signal and the variable limits.
            rows.push_back(S_CATALOGENTRY{names.back().c_str(), s.First, s.Last, s.Unit, s.Address, s.Online, s.Target,
                                          s.Count, ReadRoutine(s.ReadId), WriteRoutine(s.WriteId),
                                          DWORD(s.Mode) | DWORD(s.Access) << 16, s.Default, s.Min, s.Max, s.Min, s.Max,
                                          s.ParameterType, s.CType, s.Description});
        }
        rows.push_back(S_CATALOGENTRY{"", 0, 0, "", 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, "", "", ""});
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            std::string_view name(rows[i].Name);
            // The search starts at 2 to pass the bar after the kind, so "0|Name   |XX" yields
            // "0|Name   ".
            std::string_view prefix = name.substr(0, name.find('|', 2));
            // emplace ignores a prefix already present, so the first of several equal rows stays.
            byPrefix.emplace(std::string(prefix), int(i));
            prefixLengths.insert(prefix.size());
        }
    }
};

const Built& TheCatalog() {
    static const Built b;
    return b;
}

} // namespace

const S_CATALOGENTRY* Catalog() { return TheCatalog().rows.data(); }

int CatalogRowCount() { return int(TheCatalog().rows.size()) - 1; }

// The lowest row number wins, not the longest prefix: matches at rows 40 and 12 give 12. Lengths
// come in ascending order, so the first one longer than the address ends the search.
int FindCatalogRow(std::string_view address) {
    const Built& b = TheCatalog();
    int best = -1;
    for (size_t length : b.prefixLengths) {
        if (address.size() < length) break;
        auto it = b.byPrefix.find(address.substr(0, length));
        if (it != b.byPrefix.end() && (best < 0 || it->second < best)) best = it->second;
    }
    return best;
}

void CatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    const S_CATALOGENTRY* e = nullptr;
    if (row >= 0 && row < CatalogRowCount()) e = &Catalog()[row];
    devcommon::CatalogTexts(e ? e->ParameterType : nullptr, e ? e->Address : 0, e ? e->CType : nullptr,
                            e ? e->Description : nullptr, paramType, format, description);
}

} // namespace krax

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    krax::CatalogTexts(row, paramType, format, description);
}
