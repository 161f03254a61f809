/*
 * Holds a date and time as calendar fields plus a status, and converts them from German or ISO
 * text and to and from the OLE DATE number, which counts days from 1899-12-30. Changes go through
 * Set, which checks them with ValidParts and flags a bad date instead of storing it. Arithmetic
 * turns the fields into a day number, shifts it and splits it again in FromDayNumber, so month
 * lengths and leap years need no special handling there.
 */
#include "selection/datetime.h"

#include <cmath>

namespace sel {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and
    // the leap day falls at its very end.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(long(yoe) + era * 400 + (m <= 2));
}

// Day 0 of the DATE scale, -25569 when counted from 1970-01-01.
const long kEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

// COleDateTime's range: years 100..9999.
bool ValidParts(int y, int mo, int d, int h, int mi, int s) {
    // The month test must stand before DaysInMonth: the short circuit keeps a month of 0 or 13
    // from indexing outside its table.
    return y >= 100 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo) && h >= 0 && h < 24 &&
           mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

const char* const kMonths[12] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                 "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const kMonthsShort[12] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                      "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char* const kDays[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
const char* const kDaysShort[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

} // namespace

CDateTimeEx::CDateTimeEx(int year, int month, int day, int hour, int minute, int second) {
    Set(year, month, day, hour, minute, second);
}

namespace {

// Reads minDigits..maxDigits decimal digits at i.
bool Digits(std::string_view t, size_t& i, size_t minDigits, size_t maxDigits, int& out) {
    // i moves past the digits read even when there are too few, so a caller that tries another
    // format must reset it.
    size_t n = 0;
    out = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
        out = out * 10 + (t[i++] - '0');
        ++n;
    }
    return n >= minDigits;
}

bool Char(std::string_view t, size_t& i, char c) {
    if (i < t.size() && t[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// [hh:mm[:ss]] up to the end of the text.
bool TimePart(std::string_view t, size_t i, int& h, int& mi, int& s) {
    h = mi = s = 0;
    if (i == t.size()) return true;
    if (!Digits(t, i, 1, 2, h) || !Char(t, i, ':') || !Digits(t, i, 2, 2, mi)) return false;
    if (Char(t, i, ':') && !Digits(t, i, 2, 2, s)) return false;
    return i == t.size();
}

} // namespace

// Tries day.month.year first, then year-month-day. Text that fits neither, or names an impossible
// date, returns without reaching Set, so the members keep their initial values.
CDateTimeEx::CDateTimeEx(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    size_t i = 0;
    const bool german =
        Digits(text, i, 1, 2, d) && Char(text, i, '.') && Digits(text, i, 1, 2, mo) && Char(text, i, '.');
    if (german) {
        const size_t start = i;
        if (!Digits(text, i, 2, 4, y) || i - start == 3) return;
        // Two-digit years turn at 30: 29 becomes 2029, 30 becomes 1930.
        if (i - start == 2) y += y < 30 ? 2000 : 1900;
        if (i < text.size() && !Char(text, i, ' ')) return;
        while (i < text.size() && text[i] == ' ') ++i;
        if (TimePart(text, i, h, mi, s) && ValidParts(y, mo, d, h, mi, s)) Set(y, mo, d, h, mi, s);
        return;
    }
    i = 0;
    if (!Digits(text, i, 4, 4, y) || !Char(text, i, '-') || !Digits(text, i, 1, 2, mo) || !Char(text, i, '-') ||
        !Digits(text, i, 1, 2, d))
        return;
    if (i < text.size() && !Char(text, i, 'T') && !Char(text, i, ' ')) return;
    if (TimePart(text, i, h, mi, s) && ValidParts(y, mo, d, h, mi, s)) Set(y, mo, d, h, mi, s);
}

void CDateTimeEx::Set(int year, int month, int day, int hour, int minute, int second) {
    // A rejected date changes only status_; the old fields stay and a later setter combines its
    // value with them. From 31 January, SetMonth(2) gives invalid, and SetDay(28) then gives 28
    // January.
    if (!ValidParts(year, month, day, hour, minute, second)) {
        status_ = invalid;
        return;
    }
    y_ = year, m_ = month, d_ = day, h_ = hour, mi_ = minute, s_ = second;
    status_ = valid;
}

CDateTimeEx& CDateTimeEx::operator=(double date) {
    // Must come before the cast to long, which is undefined for NaN or huge values. 2958466 itself
    // passes but is 1 January 10000, so Set rejects it.
    if (!std::isfinite(date) || date < -657434.0 || date > 2958466.0) {
        status_ = invalid;
        return *this;
    }
    long days = long(std::floor(date));
    long secs = std::lround((date - double(days)) * 86400.0);
    // Negative DATE values count the fraction away from day zero.
    if (date < 0 && date != double(days)) {
        // For -1.25 this gives day -1 and 21600 seconds, that is 1899-12-29 06:00.
        days = long(std::ceil(date));
        secs = std::lround((double(days) - date) * 86400.0);
    }
    // Rounding to whole seconds can reach a full day: 0.999999 gives 86400 seconds and becomes
    // midnight of day 1.
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    FromDayNumber(days, secs);
    return *this;
}

long CDateTimeEx::DayNumber() const { return DaysFromCivil(y_, unsigned(m_), unsigned(d_)) - kEpoch; }

void CDateTimeEx::FromDayNumber(long days, long secondsOfDay) {
    int y, m, d;
    CivilFromDays(days + kEpoch, y, m, d);
    Set(y, m, d, int(secondsOfDay / 3600), int(secondsOfDay / 60 % 60), int(secondsOfDay % 60));
}

double CDateTimeEx::GetDate() const {
    const double frac = (h_ * 3600 + mi_ * 60 + s_) / 86400.0;
    const long days = DayNumber();
    // Mirrors operator=(double): the time moves the value away from zero, so 1899-12-29 06:00
    // gives -1.25.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

// Returns 1 for Sunday to 7 for Saturday. The extra 7 lifts the negative remainder of days before
// the epoch: day -1 gives (-1 + 7 + 6) % 7 = 5, returned as 6, a Friday.
int CDateTimeEx::GetDayOfWeek() const {
    // 1899-12-30 was a Saturday (7).
    const long w = ((DayNumber() % 7) + 7 + 6) % 7; // 0 = Sunday
    return int(w) + 1;
}

// Changing the year, month or day resets the time to midnight, while the hour, minute and second
// setters keep the other fields.
void CDateTimeEx::SetYear(int year) { Set(year, m_, d_, 0, 0, 0); }
void CDateTimeEx::SetMonth(int month) { Set(y_, month, d_, 0, 0, 0); }
void CDateTimeEx::SetDay(int day) { Set(y_, m_, day, 0, 0, 0); }
void CDateTimeEx::SetHour(int hour) { Set(y_, m_, d_, hour, mi_, s_); }
void CDateTimeEx::SetMinute(int minute) { Set(y_, m_, d_, h_, minute, s_); }
void CDateTimeEx::SetSecond(int second) { Set(y_, m_, d_, h_, mi_, second); }
void CDateTimeEx::ClearTime() { Set(y_, m_, d_, 0, 0, 0); }
void CDateTimeEx::FirstOfMonth() { Set(y_, m_, 1, 0, 0, 0); }

// Steps past the month's end, then back by the day reached there: 10 February 2023 plus 22 days is
// 4 March, minus 4 days is 28 February.
void CDateTimeEx::LastOfMonth() {
    if (status_ != valid) return;
    Add({32 - d_, 0}); // lands in the next month
    Subtract({d_, 0});
    ClearTime();
}

void CDateTimeEx::BackToMonday() {
    if (status_ != valid) return;
    while (GetDayOfWeek() != 2) Subtract({1, 0});
}

void CDateTimeEx::ForwardToSunday() {
    if (status_ != valid) return;
    while (GetDayOfWeek() != 1) Add({1, 0});
}

void CDateTimeEx::Add(Span span) {
    if (status_ != valid) return;
    long total = (h_ * 3600L + mi_ * 60L + s_) + span.seconds;
    long days = DayNumber() + span.days + total / 86400;
    total %= 86400;
    // The remainder keeps its sign in C++: 00:30 less one hour gives -1800, which becomes 84600
    // seconds, 23:30, of the previous day.
    if (total < 0) {
        total += 86400;
        --days;
    }
    FromDayNumber(days, total);
}

void CDateTimeEx::Subtract(Span span) { Add({-span.days, -span.seconds}); }

// Counts weeks from Monday, starting with the one that holds 1 January, unlike ISO 8601.
int CDateTimeEx::WeekOfYear() const {
    if (status_ != valid) return 0;
    CDateTimeEx date(y_, m_, d_);
    CDateTimeEx monday(y_, 1, 1);
    monday.BackToMonday();
    const int week = int((date.DayNumber() - monday.DayNumber()) / 7) + 1;
    // A late December day may share its week with the next 1 January. 2024-12-30 would count as
    // week 53, but the walk through its week meets 2025-01-01, so it is week 1.
    if (m_ == 12 || m_ == 1) {
        CDateTimeEx day = date;
        day.BackToMonday();
        while (day.GetDayOfWeek() != 1) { // Monday up to Saturday
            if (day.m_ == 1 && day.d_ == 1) return 1;
            day.Add({1, 0});
        }
    }
    return week;
}

std::string CDateTimeEx::MonthName(bool shortForm) const {
    if (m_ < 1 || m_ > 12) return {};
    return shortForm ? kMonthsShort[m_ - 1] : kMonths[m_ - 1];
}

std::string CDateTimeEx::DayName(bool shortForm) const {
    if (status_ != valid) return {};
    const int w = GetDayOfWeek() - 1;
    return shortForm ? kDaysShort[w] : kDays[w];
}

bool CDateTimeEx::operator==(const CDateTimeEx& o) const {
    if (status_ != o.status_) return false;
    // Two dates with the same status other than valid are equal whatever their fields hold.
    if (status_ != valid) return true;
    return y_ == o.y_ && m_ == o.m_ && d_ == o.d_ && h_ == o.h_ && mi_ == o.mi_ && s_ == o.s_;
}

} // namespace sel
