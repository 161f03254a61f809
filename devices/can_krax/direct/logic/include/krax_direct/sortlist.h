#pragma once
// The arithmetic of the sortable report list: column kinds, keys, the stable
// sort, column widths, the row search and the ellipsis fit.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krax::direct {

enum class ColumnKind { Date, Number, Text };

// A date text as a DATE value (days since 30 December 1899); nullopt when it is none.
using DateParser = std::function<std::optional<double>(std::string_view)>;

// Date when the first row's text parses as a date; else number when its
// decimal value is not 0 or it is exactly "0"; else text.
ColumnKind KindOfColumn(std::string_view firstText, const DateParser& parseDate);

struct SortKey {
    double value = 0; // number or date (a non-date is 0)
    std::string text; // upper-cased for texts
};
SortKey MakeSortKey(std::string_view text, ColumnKind kind, const DateParser& parseDate);
// -1, 0, 1; texts without regard to case.
int CompareKeys(const SortKey& a, const SortKey& b, ColumnKind kind);

// The new order of the rows (old row index per new position): that of a bubble
// sort that never swaps equal keys.
std::vector<int> SortOrder(const std::vector<std::string>& columnTexts, bool ascending, const DateParser& parseDate);

// Widths ((W - 20) / sum) * weight; nullopt for W below 20, a weight count other
// than the column count or a sum of 0 or less.
std::optional<std::vector<int>> ColumnWidths(int windowWidth, const std::vector<int>& weights, int columnCount);

// The row search: the text upper-cased, each row's columns joined with code 1
// after each and upper-cased; from the row after the first selected one (the
// first row without a selection) to the end, then from the start up to and
// including the first selected row. -1 for an empty text or no match.
int FindNextRow(const std::vector<std::vector<std::string>>& rows, int firstSelected, std::string_view text);

// The cell text as drawn in `width`: whole when it fits, else the longest
// beginning followed by "..." that fits, else empty. `measure` gives the
// width of a text (the blank before and after it included by the caller).
std::string FitWithEllipsis(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

} // namespace krax::direct
