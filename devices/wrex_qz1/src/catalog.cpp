#include "catalog.h"

#include "conv.h"

#include <platform/encoding.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace wrex {
namespace {

struct RowSource {
    const char* Kind;
    const char* Name;
    const char* Index;
    LONG First, Last;
    const char* Unit;
    DWORD Adress;
    DWORD DataType, TargetDataType, Count;
    int ReadId, WriteId;
    WORD Access;
    BYTE Mode;
    LONG Default, SigMin, SigMax, VarMin, VarMax;
    const char* Symbol;
    const char* Format;
    const char* Description;
};

#define R(kind, name, index, first, last, unit, adr, on, tg, cnt, rd, wr, acc, mode, dflt, s1, s2, v1, v2, sym, fmt, \
          desc)                                                                                                      \
    RowSource {                                                                                                      \
        kind, name, index, first, last, unit, adr, on, tg, cnt, rd, wr, acc, mode, dflt, s1, s2, v1, v2, sym, fmt,   \
            desc                                                                                                     \
    }

const RowSource kRows[] = {
#include "catalog_rows.inc"
};

#undef R

struct Built {
    std::deque<std::string> names;
    std::vector<S_CATALOGENTRY> rows;
    Built() {
        for (const RowSource& s : kRows) {
            std::string name = s.Name;
            // Names are filled up with blanks to 19 characters (characters, not bytes).
            for (size_t n = tdx::CharCount(name); n < 19; ++n) name += ' ';
            names.push_back(std::string(s.Kind) + "|" + name + "|" + s.Index);
            rows.push_back(S_CATALOGENTRY{names.back().c_str(),
                                          s.First,
                                          s.Last,
                                          s.Unit,
                                          s.Adress,
                                          s.DataType,
                                          s.TargetDataType,
                                          s.Count,
                                          ReadRoutine(s.ReadId),
                                          WriteRoutine(s.WriteId),
                                          s.Mode,
                                          s.Access,
                                          s.Default,
                                          s.SigMin,
                                          s.SigMax,
                                          s.VarMin,
                                          s.VarMax,
                                          s.Symbol,
                                          s.Format,
                                          s.Description,
                                          0});
        }
        rows.push_back(S_CATALOGENTRY{"", 0, 0, "", 0, 0, 0,       1,       nullptr, nullptr, 0,
                                      0,  0, 0, 0,  0, 0, nullptr, nullptr, nullptr, 0});
    }
};

const Built& TheCatalog() {
    static const Built b;
    return b;
}

// Row text up to, not including, its second bar.
std::string_view RowKey(const char* name) {
    std::string_view n(name);
    size_t first = n.find('|');
    size_t second = first == std::string_view::npos ? first : n.find('|', first + 1);
    return second == std::string_view::npos ? n : n.substr(0, second);
}

} // namespace

const S_CATALOGENTRY* Catalog() { return TheCatalog().rows.data(); }

int CatalogRowCount() { return int(TheCatalog().rows.size()) - 1; }

int FindCatalogRow(std::string_view address) {
    const S_CATALOGENTRY* rows = Catalog();
    for (int i = 0; rows[i].Name[0]; ++i) {
        std::string_view key = RowKey(rows[i].Name);
        if (address.substr(0, key.size()) == key) return i;
    }
    return -1;
}

bool CatalogIndex(std::string_view address, long& index) {
    if (address.size() < 3) return false;
    size_t second = address.find('|', 2);
    if (second == std::string_view::npos) return false;
    long v = 0;
    for (size_t i = second + 1; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
        if (v < 100000000L) v = v * 10 + (address[i] - '0');
    }
    index = v;
    return true;
}

int FindCatalogRowByPrefix(std::string_view address) {
    size_t last = address.rfind('|');
    if (last == std::string_view::npos) return -1;
    std::string_view prefix = address.substr(0, last);
    const S_CATALOGENTRY* rows = Catalog();
    int found = -1;
    for (int i = 0; rows[i].Name[0]; ++i)
        if (std::string_view(rows[i].Name).starts_with(prefix)) found = i;
    return found;
}

} // namespace wrex

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    const S_CATALOGENTRY* e = nullptr;
    if (row >= 0 && row < wrex::CatalogRowCount()) e = &wrex::Catalog()[row];
    if (paramType) {
        if (e && e->ParamSymbol && e->ParamSymbol[0]) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s (%d)", e->ParamSymbol, int(e->Adress >> 16));
            *paramType = buf;
        } else {
            *paramType = "Unbekannter Parametertyp";
        }
    }
    if (format) *format = e && e->Format && e->Format[0] ? e->Format : "Unbekanntes Format";
    if (description) *description = e && e->Description && e->Description[0] ? e->Description : "Keine Beschreibung";
}
