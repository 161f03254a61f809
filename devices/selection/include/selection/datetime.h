#pragma once
// CDateTimeEx: a date and time value with a status (valid, invalid, null),
// German month and day names and a week number whose weeks begin on Monday.
#include <string>
#include <string_view>

namespace sel {

class CDateTimeEx {
public:
    enum Status { valid = 0, invalid = 1, null = 2 };
    // Days and seconds, as COleDateTimeSpan holds them.
    struct Span {
        long days = 0;
        long seconds = 0;
    };

    CDateTimeEx() = default; // null
    CDateTimeEx(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    // A DATE value: days since 30 December 1899, the fraction the time of day.
    explicit CDateTimeEx(double date) { *this = date; }
    // German dates ("31.12.2003", "31.12.03", with " 13:45[:10]") and ISO dates
    // ("2003-12-31", with " " or "T" and a time); any other text gives null.
    explicit CDateTimeEx(std::string_view text);
    virtual ~CDateTimeEx() = default;
    CDateTimeEx(const CDateTimeEx&) = default;
    CDateTimeEx& operator=(const CDateTimeEx&) = default;
    CDateTimeEx& operator=(double date);

    Status GetStatus() const { return status_; }
    int GetYear() const { return y_; }
    int GetMonth() const { return m_; }
    int GetDay() const { return d_; }
    int GetHour() const { return h_; }
    int GetMinute() const { return mi_; }
    int GetSecond() const { return s_; }
    // 1 = Sunday .. 7 = Saturday.
    int GetDayOfWeek() const;
    double GetDate() const;

    // Year, month and day setters keep the other date parts and clear the time.
    void SetYear(int year);
    void SetMonth(int month);
    void SetDay(int day);
    void SetHour(int hour);
    void SetMinute(int minute);
    void SetSecond(int second);
    void ClearTime();
    void FirstOfMonth();
    void LastOfMonth();
    void BackToMonday();
    void ForwardToSunday();
    void Add(Span span);
    void Subtract(Span span);

    int WeekOfYear() const;
    std::string MonthName(bool shortForm = false) const;
    std::string DayName(bool shortForm = false) const;

    bool operator==(const CDateTimeEx& o) const;

private:
    void Set(int year, int month, int day, int hour, int minute, int second);
    long DayNumber() const; // days since 30 December 1899
    void FromDayNumber(long days, long secondsOfDay);
    Status status_ = null;
    int y_ = 0, m_ = 0, d_ = 0, h_ = 0, mi_ = 0, s_ = 0;
};

} // namespace sel
