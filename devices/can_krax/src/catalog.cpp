#include "catalog.h"

#include "conv.h"

#include <devcommon/resolve.h>

#include <deque>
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
    std::deque<std::string> names;
    std::vector<S_CATALOGENTRY> rows;
    Built() {
        for (const RowSource& s : kRows) {
            names.push_back(devcommon::CatalogRowName(s.Kind, s.Name, s.Index));
            rows.push_back(S_CATALOGENTRY{names.back().c_str(), s.First, s.Last, s.Unit, s.Address, s.Online, s.Target,
                                          s.Count, ReadRoutine(s.ReadId), WriteRoutine(s.WriteId),
                                          DWORD(s.Mode) | DWORD(s.Access) << 16, s.Default, s.Min, s.Max, s.Min, s.Max,
                                          s.ParameterType, s.CType, s.Description});
        }
        rows.push_back(S_CATALOGENTRY{"", 0, 0, "", 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, "", "", ""});
    }
};

const Built& TheCatalog() {
    static const Built b;
    return b;
}

} // namespace

const S_CATALOGENTRY* Catalog() { return TheCatalog().rows.data(); }

int CatalogRowCount() { return int(TheCatalog().rows.size()) - 1; }

} // namespace krax

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    const krax::S_CATALOGENTRY* e = nullptr;
    if (row >= 0 && row < krax::CatalogRowCount()) e = &krax::Catalog()[row];
    devcommon::CatalogTexts(e ? e->ParameterType : nullptr, e ? e->Address : 0, e ? e->CType : nullptr,
                            e ? e->Description : nullptr, paramType, format, description);
}
