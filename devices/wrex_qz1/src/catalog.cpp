/*
 * Turns the compiled-in row list into the catalogue that the lookups and the text export use. The
 * first access builds it: each source row gets its full name from its parts, its routine numbers
 * become routines, and an empty-named row closes the list. After that the table is constant and
 * stays in place for the rest of the run, so the pointers handed out remain valid. The searches
 * pass it to the shared devcommon functions.
 */
#include "catalog.h"

#include "conv.h"

#include <devcommon/resolve.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace wrex {
namespace {

// The R macro fills these fields purely by position, so their order has to match its argument list
// and the rows in catalog_rows.inc.
struct RowSource {
    const char* Kind;
    const char* Name;
    const char* Index;
    LONG First, Last;
    const char* Unit;
    DWORD Adress;
    DWORD DataType, TargetDataType, Count;
    // Numbers that ReadRoutine and WriteRoutine turn into the entry's routines when the table is
    // built.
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

// Rows kept out of the multiple-selection pages (the single pages list them).
bool HiddenRow(std::string_view name) { return name == "6|nPassword 0-15     |XX"; }

struct Built {
    // The rows keep c_str() pointers into these strings. A deque does not move its elements on
    // push_back; a vector would move them as it grows and leave the pointers dangling.
    std::deque<std::string> names;
    std::vector<S_CATALOGENTRY> rows;
    Built() {
        for (const RowSource& s : kRows) {
            names.push_back(devcommon::CatalogRowName(s.Kind, s.Name, s.Index));
            // Filled by position, with Mode before Access, the reverse of RowSource. The last
            // field is 1 just for the row named in HiddenRow, whose comparison covers every blank
            // of the full name.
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
                                          HiddenRow(names.back()) ? 1u : 0u});
        }
        // The terminator: its empty name marks the end for code that walks the rows without a
        // count.
        rows.push_back(S_CATALOGENTRY{"", 0, 0, "", 0, 0, 0,       1,       nullptr, nullptr, 0,
                                      0,  0, 0, 0,  0, 0, nullptr, nullptr, nullptr, 0});
    }
};

const Built& TheCatalog() {
    // Built on the first call, and exactly once even if several threads arrive together.
    static const Built b;
    return b;
}

} // namespace

const S_CATALOGENTRY* Catalog() { return TheCatalog().rows.data(); }

// The terminator is not counted, so valid rows are 0 to this value less one.
int CatalogRowCount() { return int(TheCatalog().rows.size()) - 1; }

int FindCatalogRow(std::string_view address) { return devcommon::FindCatalogRow(Catalog(), address); }

bool CatalogIndex(std::string_view address, long& index) { return devcommon::CatalogIndex(address, index); }

int FindCatalogRowByPrefix(std::string_view address) { return devcommon::FindCatalogRowByPrefix(Catalog(), address); }

} // namespace wrex

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    const S_CATALOGENTRY* e = nullptr;
    // The terminator and any row outside the range leave e null; the texts are then made from null
    // pointers and address 0 without touching the table.
    if (row >= 0 && row < wrex::CatalogRowCount()) e = &wrex::Catalog()[row];
    devcommon::CatalogTexts(e ? e->ParamSymbol : nullptr, e ? e->Adress : 0, e ? e->Format : nullptr,
                            e ? e->Description : nullptr, paramType, format, description);
}
