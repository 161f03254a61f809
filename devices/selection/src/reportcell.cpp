/*
 * Turns report cell values into display text and orders report rows. FormatCell picks a path by
 * the value's kind: keyword formats, a date pattern, or a single printf conversion that
 * ParseFormat has checked; a format that does not fit the value falls back to PlainText or to the
 * cell's own text. Real numbers, and integers other than I4, then pass through GroupNumber, which
 * rounds and adds separators. CompareRows keeps total rows, known by a marker in their first cell,
 * behind the others and leaves the rest to CompareValues.
 */
#include "selection/reportcell.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sel {

namespace {

// Markers and labels pair up by index, and MarkerIndex loops over four; a new marker needs an
// entry in both tables and a higher bound there.
const char* const kMarkers[] = {"#Summe#", "#Gesamt#", "#p.Monat#", "#p.Jahr#"};
const char* const kLabels[] = {"Summe:", "Summe Gesamt:", "p.Monat:", "p.Jahr:"};

const char* const kMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const kMonthsShort[] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string MonthName(long month, bool shortForm) {
    if (month < 1 || month > 12) return "unbekannt";
    return shortForm ? kMonthsShort[month - 1] : kMonths[month - 1];
}

int MarkerIndex(const CellValue& v) {
    if (v.kind != CellKind::Text) return -1;
    for (int i = 0; i < 4; ++i)
        if (EqualNoCase(v.text, kMarkers[i])) return i;
    return -1;
}

// One printf conversion of a cell format.
struct Conversion {
    bool ok = false;
    char conv = 0;
    std::string format; // the format with the conversion's length modifiers cut
};

// Finds the single conversion of a format; anything else is not usable.
Conversion ParseFormat(std::string_view f) {
    // Copies the format but puts a \x01 in place of the conversion letter and drops the length
    // modifiers, since the caller adds those that match its argument: "%5ld h" becomes "%5", \x01
    // and " h", with conv d.
    Conversion c;
    int count = 0;
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        std::string spec = "%";
        size_t j = i + 1;
        while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos) spec += f[j++];
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) spec += f[j++];
        if (j < f.size() && f[j] == '.') {
            spec += f[j++];
            while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) spec += f[j++];
        }
        while (j < f.size() && std::string_view("hlLqjzt").find(f[j]) != std::string_view::npos) ++j;
        if (j >= f.size()) return {};
        const char conv = f[j];
        // Other letters, and a "*" as width, are refused, because printf would expect other
        // arguments than the one value passed.
        if (std::string_view("diuoxXfFeEgGs").find(conv) == std::string_view::npos) return {};
        c.conv = conv;
        out += spec;
        out += '\x01'; // the conversion's place, filled by the caller
        ++count;
        i = j;
    }
    if (count != 1) return {};
    c.ok = true;
    c.format = out;
    return c;
}

std::string WithConversion(const Conversion& c, const char* conversion) {
    std::string f = c.format;
    f.replace(f.find('\x01'), 1, conversion);
    return f;
}

std::string Printf(const std::string& format, auto value) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format.c_str(), value);
    if (n < 0) return {};
    // snprintf returns the full length even when it cuts the text, so the copy is limited to the
    // 511 characters in the buffer.
    return std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

bool IsIntegerConversion(char c) { return std::string_view("diuoxX").find(c) != std::string_view::npos; }
bool IsRealConversion(char c) { return std::string_view("fFeEgG").find(c) != std::string_view::npos; }

std::string FormatInteger(const CellValue& v, const Conversion& c) {
    const bool isSigned = std::string_view("di").find(c.conv) != std::string_view::npos;
    // The ll must match the 64-bit argument below. Under u, o, x and X a negative value prints as
    // its unsigned 64-bit pattern, so -1 with %x gives sixteen f.
    std::string conv = "ll";
    conv += c.conv;
    const std::string format = WithConversion(c, conv.c_str());
    if (isSigned) return Printf(format, static_cast<long long>(v.integer));
    return Printf(format, static_cast<unsigned long long>(v.integer));
}

// Days since 30 December 1899 of a calendar date.
int64_t DaysFromCivil(int y, int m, int d) {
    // The year is taken to start in March, which puts the leap day at its end. 1 January 1900
    // becomes month 10 of 1899: era 4, yoe 299, doy 306, doe 109513, and 584388 + 109513 - 719468
    // + 25569 = 2.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 to round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569; // 1970-01-01 is day 25569
}

struct Civil {
    int y, m, d, hh, mm, ss;
};

Civil CivilFromDate(double date) {
    double whole = std::floor(date);
    int64_t secs = std::llround((date - whole) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 gives 86399.91, rounded to 86400, and
    // becomes 00:00:00 of the next day.
    if (secs >= 86400) {
        whole += 1;
        secs -= 86400;
    }
    // Undoes DaysFromCivil: day 2 gives z 693901, era 4, doe 109513, yoe 299, doy 306 and mp 10,
    // so 1 January. The year is 1600 + 299 + 1, as January and February still belong to the year
    // that began in March.
    int64_t z = int64_t(whole) - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    const int y = int(yoe + era * 400 + (m <= 2));
    return {y, m, d, int(secs / 3600), int(secs / 60 % 60), int(secs % 60)};
}

std::string Two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// The date conversions of the list: %d %m %Y %y %H %M %S and %%.
std::optional<std::string> FormatDate(double date, std::string_view f) {
    const Civil c = CivilFromDate(date);
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        // A lone "%" at the end or an unknown letter gives nullopt, and FormatCell then shows the
        // plain date.
        if (++i >= f.size()) return std::nullopt;
        switch (f[i]) {
        case 'd': out += Two(c.d); break;
        case 'm': out += Two(c.m); break;
        case 'Y': out += std::to_string(c.y); break;
        case 'y': out += Two(((c.y % 100) + 100) % 100); break;
        case 'H': out += Two(c.hh); break;
        case 'M': out += Two(c.mm); break;
        case 'S': out += Two(c.ss); break;
        case '%': out += '%'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// A real value through its format: the format's decimals, "," to ".", grouped.
std::string FormatReal(double value, std::string_view format, bool decimalFromPoint) {
    std::string f(format);
    // One digit after the mark gives the decimals; without it they are 0 and GroupNumber rounds to
    // a whole number. As R8, 1234.5 with "%,2f" prints through "%f" as 1234.500000 and is grouped
    // to 1.234,50.
    int decimals = 0;
    const char mark = decimalFromPoint ? '.' : ',';
    const size_t at = f.find(mark);
    if (at != std::string::npos && at + 1 < f.size() && std::isdigit(static_cast<unsigned char>(f[at + 1])))
        decimals = f[at + 1] - '0';
    if (!decimalFromPoint && at != std::string::npos) {
        // The "," and its digit name the decimals; printf never sees them.
        f.erase(at, at + 1 < f.size() && std::isdigit(static_cast<unsigned char>(f[at + 1])) ? 2 : 1);
    }
    const Conversion c = ParseFormat(f);
    if (!c.ok || !IsRealConversion(c.conv)) return PlainText(CellValue::Real(CellKind::R8, value));
    std::string conv(1, c.conv);
    std::string text = Printf(WithConversion(c, conv.c_str()), value);
    // The C locale may print a decimal comma, while GroupNumber takes a point.
    for (char& ch : text)
        if (ch == ',') ch = '.';
    // Text around the number, padding spaces or an exponent make GroupNumber refuse, and the
    // printf text stands.
    if (auto grouped = GroupNumber(text, decimals)) return *grouped;
    return text;
}

} // namespace

CellValue CellValue::Date(int year, int month, int day, int secondOfDay) {
    return Real(CellKind::Date, double(DaysFromCivil(year, month, day)) + secondOfDay / 86400.0);
}

bool CellValue::IsInteger() const {
    switch (kind) {
    case CellKind::I1:
    case CellKind::I2:
    case CellKind::I4:
    case CellKind::UI1:
    case CellKind::UI2:
    case CellKind::UI4: return true;
    default: return false;
    }
}

// Dates and booleans count as numbers, so ValueRank sorts them among these by value.
bool CellValue::IsNumber() const {
    return IsInteger() || kind == CellKind::R4 || kind == CellKind::R8 || kind == CellKind::Decimal ||
           kind == CellKind::Date || kind == CellKind::Bool;
}

bool IsTotalMarker(const CellValue& v) { return MarkerIndex(v) >= 0; }

std::optional<std::string> TotalRowLabel(const ReportRow& row) {
    if (row.empty()) return std::nullopt;
    const int i = MarkerIndex(row.front().value);
    if (i < 0) return std::nullopt;
    return std::string(kLabels[i]);
}

std::optional<std::string> GroupNumber(std::string_view number, int decimals) {
    size_t i = 0;
    bool negative = false;
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) negative = number[i++] == '-';
    std::string whole, frac;
    while (i < number.size() && std::isdigit(static_cast<unsigned char>(number[i]))) whole += number[i++];
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && std::isdigit(static_cast<unsigned char>(number[i]))) frac += number[i++];
    }
    if (i != number.size() || (whole.empty() && frac.empty())) return std::nullopt;
    if (whole.empty()) whole = "0";
    // Round half away from zero to the wanted decimals.
    const bool up = int(frac.size()) > decimals && frac[size_t(decimals)] >= '5';
    // The digit that decides the rounding was read above, before this cut removes it; a shorter
    // fraction is padded with zeros.
    frac.resize(size_t(decimals), '0');
    std::string digits = whole + frac;
    if (up) {
        int k = int(digits.size()) - 1;
        for (; k >= 0; --k) {
            if (digits[size_t(k)] == '9') {
                digits[size_t(k)] = '0';
                continue;
            }
            ++digits[size_t(k)];
            break;
        }
        // A carry out of the first digit: 99.95 with 1 decimal turns 999 into 000 and then 1000,
        // shown as 100,0.
        if (k < 0) digits.insert(digits.begin(), '1');
    }
    whole = digits.substr(0, digits.size() - size_t(decimals));
    frac = digits.substr(digits.size() - size_t(decimals));
    // Leading zeros go, but the last digit stays, so a zero remains "0".
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string grouped;
    for (size_t k = 0; k < whole.size(); ++k) {
        if (k > 0 && (whole.size() - k) % 3 == 0) grouped += '.';
        grouped += whole[k];
    }
    if (decimals > 0) grouped += "," + frac;
    // A value rounded to zero loses its minus: -0.001 with 2 decimals gives 0,00.
    if (negative && digits.find_first_not_of('0') != std::string::npos) grouped = "- " + grouped;
    // Results of 20 or more characters are refused, and the callers show the ungrouped text.
    if (grouped.size() >= 20) return std::nullopt;
    return grouped;
}

std::string PlainText(const CellValue& v) {
    switch (v.kind) {
    case CellKind::Empty:
    case CellKind::Null: return {};
    case CellKind::Bool: return v.integer ? "1" : "0";
    case CellKind::Text: return v.text;
    case CellKind::Date: {
        const Civil c = CivilFromDate(v.real);
        std::string s = Two(c.d) + "." + Two(c.m) + "." + std::to_string(c.y);
        if (c.hh || c.mm || c.ss) s += " " + Two(c.hh) + ":" + Two(c.mm) + ":" + Two(c.ss);
        return s;
    }
    case CellKind::R4:
    case CellKind::R8:
    case CellKind::Decimal: {
        std::string s = Printf(std::string("%.15g"), v.real);
        for (char& ch : s)
            if (ch == '.') ch = ',';
        return s;
    }
    default: return std::to_string(v.integer);
    }
}

std::string FormatCell(const CellValue& v, std::string_view format) {
    if (v.kind == CellKind::Null || v.kind == CellKind::Empty) return {};
    if (v.IsInteger()) {
        // The month keywords apply to I2; with another integer kind they hold no conversion and
        // end in PlainText.
        if (v.kind == CellKind::I2 && EqualNoCase(format, "MONAT")) return MonthName(long(v.integer), false);
        if (v.kind == CellKind::I2 && EqualNoCase(format, "MONAT_SHORT")) return MonthName(long(v.integer), true);
        const bool m2 = EqualNoCase(format, "MINUTEN_ZU_STUNDEN"), m3 = EqualNoCase(format, "MINUTEN_ZU_STUNDEN3");
        if (m2 || m3) {
            char buf[64];
            const long long h = v.integer / 60, m = v.integer % 60;
            // 135 minutes become "02:15", or "  2:15" in the three-wide form.
            std::snprintf(buf, sizeof buf, m3 ? "%3lld:%02lld" : "%02lld:%02lld", h, m);
            return buf;
        }
        if (format.find("%s") != std::string_view::npos) return PlainText(v);
        const Conversion c = ParseFormat(format);
        if (!c.ok || !IsIntegerConversion(c.conv)) return PlainText(v);
        std::string text = FormatInteger(v, c);
        // I4 values stay ungrouped: 1234 with %d is 1234 here but 1.234 for the other integer
        // kinds.
        if (v.kind == CellKind::I4) return text;
        if (auto grouped = GroupNumber(text, 0)) return *grouped;
        return text;
    }
    switch (v.kind) {
    case CellKind::R4:
    case CellKind::R8: return FormatReal(v.real, format, false);
    case CellKind::Decimal: return FormatReal(v.real, format, true);
    case CellKind::Date: {
        auto text = FormatDate(v.real, format);
        return text ? *text : PlainText(v);
    }
    case CellKind::Bool: {
        const Conversion c = ParseFormat(format);
        if (!c.ok || !IsIntegerConversion(c.conv)) return PlainText(v);
        return FormatInteger(v, c);
    }
    case CellKind::Text: {
        const std::string& t = v.text;
        if (EqualNoCase(format, "DATE1")) {
            if (t.size() < 8) return t;
            // Rearranges YYYYMMDD to DD.MM.YYYY by position; the characters are not checked, and a
            // text under 8 bytes is returned as it is.
            return t.substr(6, 2) + "." + t.substr(4, 2) + "." + t.substr(0, 4);
        }
        if (EqualNoCase(format, "DATE1_SHORT")) {
            if (t.size() < 8) return t;
            return t.substr(6, 2) + "." + t.substr(4, 2) + "." + t.substr(2, 2);
        }
        const bool month = EqualNoCase(format, "MONAT"), monthShort = EqualNoCase(format, "MONAT_SHORT");
        if (month || monthShort) {
            if (t.size() < 2) return t;
            // The month is read from the last two characters, in base 10 so that 08 and 09 are not
            // taken as octal; text that is no number gives 0 and so "unbekannt".
            return MonthName(std::strtol(t.substr(t.size() - 2).c_str(), nullptr, 10), monthShort);
        }
        if (EqualNoCase(format, "JAHR")) return t.size() < 4 ? t : t.substr(0, 4);
        const Conversion c = ParseFormat(format);
        if (!c.ok || c.conv != 's') return t;
        return Printf(WithConversion(c, "s"), t.c_str());
    }
    default: return {};
    }
}

double ValueNumber(const CellValue& v) {
    // As -1, true sorts before false.
    if (v.kind == CellKind::Bool) return v.integer ? -1.0 : 0.0; // VARIANT_TRUE
    if (v.IsInteger()) return double(v.integer);
    return v.real;
}

// Values of different ranks are ordered by rank alone: null, no value, numbers, text.
int ValueRank(const CellValue& v) {
    if (v.kind == CellKind::Null) return 0;
    if (v.IsNumber()) return 2;
    if (v.kind == CellKind::Text) return 3;
    return 1; // no value
}

int CompareValues(const CellValue& a, const CellValue& b, const TextCompare& compareText) {
    const int ra = ValueRank(a), rb = ValueRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 2) {
        const double x = ValueNumber(a), y = ValueNumber(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ra == 3) {
        const int r = compareText ? compareText(a.text, b.text) : a.text.compare(b.text);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return 0;
}

int CompareRows(const ReportRow& a, const ReportRow& b, int column, bool descending, const TextCompare& compareText) {
    const bool totalA = !a.empty() && IsTotalMarker(a.front().value);
    const bool totalB = !b.empty() && IsTotalMarker(b.front().value);
    // Decided before the direction is applied, so total rows stay last in a descending sort too.
    // Two totals compare equal, so keeping their order depends on a stable sort.
    if (totalA || totalB) return totalA == totalB ? 0 : (totalA ? 1 : -1);
    // x and y refer to it when a row lacks the column, which then compares as a default cell.
    static const CellValue kNone{};
    const CellValue& x = column >= 0 && size_t(column) < a.size() ? a[size_t(column)].value : kNone;
    const CellValue& y = column >= 0 && size_t(column) < b.size() ? b[size_t(column)].value : kNone;
    const int r = CompareValues(x, y, compareText);
    return descending ? -r : r;
}

} // namespace sel
