#pragma once
// The cells of the sortable report list: a typed value (the kinds an
// Automation VARIANT takes in the list), its colours, format and alignment;
// the text a cell shows and the order of two rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sel {

enum class CellKind { Empty, Null, I1, I2, I4, UI1, UI2, UI4, R4, R8, Decimal, Date, Bool, Text };

struct CellValue {
    CellKind kind = CellKind::Empty;
    int64_t integer = 0; // I1..UI4, Bool (0 or 1)
    double real = 0;     // R4, R8, Decimal, Date (days since 30 December 1899)
    std::string text;    // Text (UTF-8)

    static CellValue Make(CellKind k, int64_t i = 0, double r = 0, std::string t = {}) {
        CellValue v;
        v.kind = k;
        v.integer = i;
        v.real = r;
        v.text = std::move(t);
        return v;
    }
    static CellValue Null() { return Make(CellKind::Null); }
    static CellValue Int(CellKind k, int64_t v) { return Make(k, v); }
    static CellValue I4(int32_t v) { return Make(CellKind::I4, v); }
    static CellValue Real(CellKind k, double v) { return Make(k, 0, v); }
    static CellValue Bool(bool v) { return Make(CellKind::Bool, v ? 1 : 0); }
    static CellValue Text(std::string v) { return Make(CellKind::Text, 0, 0, std::move(v)); }
    // A date of the calendar (time of day in seconds).
    static CellValue Date(int year, int month, int day, int secondOfDay = 0);

    bool IsInteger() const;
    bool IsNumber() const; // integers, reals, decimal, date and bool
};

// Draw flag of right-aligned cells.
inline constexpr uint32_t kCellRight = 2;

struct ReportCell {
    CellValue value;
    uint32_t background = 0xFFFFFF; // COLORREF
    uint32_t textColor = 0;         // COLORREF
    std::string format = "%s";
    uint32_t drawFlags = 0;
};

using ReportRow = std::vector<ReportCell>;

// The label of a total row ("#Summe#" and its kin in the first cell, case
// ignored), nullopt for any other row.
std::optional<std::string> TotalRowLabel(const ReportRow& row);
// A text cell whose own value is one of the total markers.
bool IsTotalMarker(const CellValue& v);

// Groups of three with "." and the decimal separator "," with `decimals`
// digits, the minus sign and a blank before a negative number. `number` is a
// plain decimal text ("-1234.5"); nullopt when it is not one or when the
// result would not fit the 20 characters of the original buffer.
std::optional<std::string> GroupNumber(std::string_view number, int decimals);

// The text a cell shows. A format is a keyword or a printf format; a printf
// format is used only when it has exactly one conversion that fits the kind
// (no %n, no *), else the value's plain text is shown. Unknown kinds show "".
std::string FormatCell(const CellValue& v, std::string_view format);
// The value as plain text (what a bad format shows).
std::string PlainText(const CellValue& v);

// Compares two texts for sorting (German collation in the list).
using TextCompare = std::function<int(std::string_view, std::string_view)>;

// What CompareValues orders by first: 0 null, 1 no value, 2 number, 3 text;
// then a number by its value.
int ValueRank(const CellValue& v);
double ValueNumber(const CellValue& v);
// Order of two values as the system's variant comparison with the German
// locale gives it: numbers (dates and bools too) by value, texts by
// `compareText`; a number comes before a text; nulls first; empty values
// after nulls and before everything else.
int CompareValues(const CellValue& a, const CellValue& b, const TextCompare& compareText);
// Order of two rows by a column: total rows last in both directions, nulls
// first ascending and last descending. A row without the column's cell
// counts as an empty value.
int CompareRows(const ReportRow& a, const ReportRow& b, int column, bool descending, const TextCompare& compareText);

} // namespace sel
