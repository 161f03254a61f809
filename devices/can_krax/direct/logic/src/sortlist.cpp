/*
 * Supports a table view: it finds the display order of a column's rows, shares the window width
 * among the columns, searches the rows for a text and shortens a text to a given width. For
 * sorting, the first text alone decides the kind of the whole column, each text then becomes a key
 * of that kind, and the comparison sees keys only. Nothing is kept between calls, and date
 * recognition and text measurement come in as callbacks.
 */
#include "krax_direct/sortlist.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace krax::direct {

namespace {

std::string UpperCase(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool DigitsOnly(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits alone never reach the date parser, so a first text like "2024" makes a number column.
// Without a parser there are no dates.
std::optional<double> DateOf(std::string_view text, const DateParser& parseDate) {
    if (!parseDate || DigitsOnly(text)) return std::nullopt;
    return parseDate(text);
}

double NumberOf(std::string_view text) {
    // strtod reads the leading number and gives 0 when there is none: "12 km" counts as 12, "abc"
    // as 0. NaN becomes 0 because it would break the ordering the sort relies on.
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    return std::isnan(v) ? 0.0 : v;
}

// Start of the UTF-8 character before position n.
size_t PreviousCharacter(std::string_view s, size_t n) {
    if (n == 0) return 0;
    --n;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

} // namespace

ColumnKind KindOfColumn(std::string_view firstText, const DateParser& parseDate) {
    if (DateOf(firstText, parseDate)) return ColumnKind::Date;
    // A result of 0 may also mean "no number", so only the exact text "0" counts as a numeric
    // zero; "0.0" makes a text column.
    if (NumberOf(firstText) != 0.0 || firstText == "0") return ColumnKind::Number;
    return ColumnKind::Text;
}

SortKey MakeSortKey(std::string_view text, ColumnKind kind, const DateParser& parseDate) {
    SortKey key;
    switch (kind) {
    case ColumnKind::Date: key.value = DateOf(text, parseDate).value_or(0.0); break;
    case ColumnKind::Number: key.value = NumberOf(text); break;
    case ColumnKind::Text: key.text = UpperCase(text); break;
    }
    return key;
}

int CompareKeys(const SortKey& a, const SortKey& b, ColumnKind kind) {
    if (kind == ColumnKind::Text) {
        const int c = a.text.compare(b.text);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
}

std::vector<int> SortOrder(const std::vector<std::string>& columnTexts, bool ascending, const DateParser& parseDate) {
    std::vector<int> order(columnTexts.size());
    std::iota(order.begin(), order.end(), 0);
    if (columnTexts.empty()) return order;
    const ColumnKind kind = KindOfColumn(columnTexts.front(), parseDate);
    std::vector<SortKey> keys;
    keys.reserve(columnTexts.size());
    for (const std::string& t : columnTexts) keys.push_back(MakeSortKey(t, kind, parseDate));
    // A bubble sort that never swaps equal keys is stable: the stable sort gives its order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = CompareKeys(keys[size_t(a)], keys[size_t(b)], kind);
        // Descending order turns the comparison round, not the finished list, so equal rows keep
        // their original order both ways.
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

std::optional<std::vector<int>> ColumnWidths(int windowWidth, const std::vector<int>& weights, int columnCount) {
    if (windowWidth < 20 || int(weights.size()) != columnCount) return std::nullopt;
    long long sum = 0;
    for (int w : weights) sum += w;
    if (sum <= 0) return std::nullopt;
    // Whole pixels per weight: width 320 with weights 1 and 2 gives 300 / 3 = 100, hence 100 and
    // 200. The remainder of the division stays unused.
    const long long unit = (windowWidth - 20) / sum;
    std::vector<int> widths;
    for (int w : weights) widths.push_back(int(std::max(0LL, unit * w)));
    return widths;
}

// Starts behind the selection and wraps round, testing the selected row last; with -1 as the
// selection the first loop covers all rows.
int FindNextRow(const std::vector<std::vector<std::string>>& rows, int firstSelected, std::string_view text) {
    if (text.empty()) return -1;
    const std::string wanted = UpperCase(text);
    auto matches = [&](int row) {
        std::string joined;
        for (const std::string& c : rows[size_t(row)]) {
            joined += c;
            // The separator keeps a match from running across two cells: "ab" and "cd" do not
            // match "bc".
            joined += '\x01';
        }
        return UpperCase(joined).find(wanted) != std::string::npos;
    };
    const int count = int(rows.size());
    for (int r = firstSelected + 1; r < count; ++r)
        if (matches(r)) return r;
    for (int r = 0; r <= firstSelected && r < count; ++r)
        if (matches(r)) return r;
    return -1;
}

std::string FitWithEllipsis(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    // Lengths of the shortened texts, one character less each; widths grow with the length.
    std::vector<size_t> ends;
    // Runs from the longest cut to the shortest, so the search below stops at the longest one that
    // fits.
    for (size_t n = PreviousCharacter(text, text.size()); n > 0; n = PreviousCharacter(text, n)) ends.push_back(n);
    auto it = std::partition_point(ends.begin(), ends.end(),
                                   [&](size_t n) { return measure(std::string(text.substr(0, n)) + "...") > width; });
    return it == ends.end() ? std::string() : std::string(text.substr(0, *it)) + "...";
}

} // namespace krax::direct
