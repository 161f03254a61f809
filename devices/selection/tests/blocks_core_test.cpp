/*
 * Tests the parts of the selection code that need no window: the calendar class, the character
 * filters for typed names and comments, the wildcard search and the placing of a dialog beside its
 * owner. Most tests walk a table of inputs and expected results, so a new rule is usually one more
 * row. Texts are handled as single-byte characters, which is why umlauts appear as codes such as
 * 0xE4.
 */
#include "selection/blocks.h"
#include "selection/datetime.h"

#include <gtest/gtest.h>

using namespace sel;

// Week 1 is the week that holds 1 January, however few of its days fall in the new year. ISO 8601
// differs: it puts 1 January 2005 in week 53 of 2004. For 15 June 2004, week 1 began on Monday
// 29.12.2003, and 24 whole weeks later Monday 14 June opens week 25.
TEST(DateTimeExTest, WeekOfYearBeginsOnMonday) {
    struct Case {
        int y, m, d, week;
    } cases[] = {
        {2004, 1, 1, 1},                     // Thursday
        {2003, 12, 31, 1},                   // Wednesday: its week holds 1 January 2004
        {2004, 1, 4, 1},                     // Sunday of that week
        {2004, 1, 5, 2},                     // next Monday
        {2003, 12, 28, 52},                  // Sunday before: whole weeks since Monday 30.12.2002
        {2005, 1, 1, 1},                     // Saturday
        {2005, 1, 3, 2},    {2006, 1, 1, 1}, // Sunday: the week from Monday 26.12.2005 holds it
        {2004, 6, 15, 25},  {2001, 1, 1, 1}, // a Monday
        {2001, 12, 31, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDateTimeEx(c.y, c.m, c.d).WeekOfYear(), c.week) << c.y << "-" << c.m << "-" << c.d;
}

TEST(DateTimeExTest, MonthStepsAndNames) {
    CDateTimeEx t(2004, 2, 10, 13, 45, 10);
    // Days count from Sunday as 1, so Tuesday is 3.
    EXPECT_EQ(t.GetDayOfWeek(), 3); // Tuesday
    EXPECT_EQ(t.DayName(), "Dienstag");
    EXPECT_EQ(t.DayName(true), "Di");
    EXPECT_EQ(t.MonthName(), "Februar");
    EXPECT_EQ(CDateTimeEx(2004, 3, 1).MonthName(true), "Mär");
    CDateTimeEx last = t;
    last.LastOfMonth();
    EXPECT_EQ(last, CDateTimeEx(2004, 2, 29)); // leap year, time cleared
    CDateTimeEx dec(2003, 12, 31, 8, 0, 0);
    // December must stay in its own year and not step to a month 13.
    dec.LastOfMonth();
    EXPECT_EQ(dec, CDateTimeEx(2003, 12, 31));
    CDateTimeEx jan(2003, 1, 31);
    jan.LastOfMonth();
    EXPECT_EQ(jan, CDateTimeEx(2003, 1, 31));
    CDateTimeEx mon = t;
    // The steps within a week keep the time of day, while the month steps clear it.
    mon.BackToMonday();
    EXPECT_EQ(mon, CDateTimeEx(2004, 2, 9, 13, 45, 10));
    CDateTimeEx sun = t;
    sun.ForwardToSunday();
    EXPECT_EQ(sun.GetDay(), 15);
    CDateTimeEx first = t;
    first.FirstOfMonth();
    EXPECT_EQ(first, CDateTimeEx(2004, 2, 1));
    CDateTimeEx d = t;
    d.SetMonth(3); // keeps the day, clears the time
    EXPECT_EQ(d, CDateTimeEx(2004, 3, 10));
    // Now 31 March, so that the next step asks for a day April lacks. The object turns invalid
    // instead of rolling over to 1 May.
    d.SetDay(31);
    d.SetMonth(4); // 31 April does not exist
    EXPECT_EQ(d.GetStatus(), CDateTimeEx::invalid);
    CDateTimeEx span(2004, 2, 28, 23, 0, 0);
    // The span is days, then seconds: 28 February 23:00 plus one day and 3600 seconds passes the
    // leap day and ends at midnight on 1 March.
    span.Add({1, 3600});
    EXPECT_EQ(span, CDateTimeEx(2004, 3, 1, 0, 0, 0));
    span.Subtract({0, 1});
    EXPECT_EQ(span, CDateTimeEx(2004, 2, 29, 23, 59, 59));
}

TEST(DateTimeExTest, DateValuesAndTexts) {
    // Dates count in days from 30.12.1899, the fraction being the time: 2.5 is two and a half days
    // on.
    EXPECT_EQ(CDateTimeEx(2.5), CDateTimeEx(1900, 1, 1, 12, 0, 0));
    EXPECT_DOUBLE_EQ(CDateTimeEx(1900, 1, 1, 12, 0, 0).GetDate(), 2.5);
    EXPECT_EQ(CDateTimeEx(0.0), CDateTimeEx(1899, 12, 30));
    // An object without a date is null, which is not the same as 0.0, a valid day, nor as invalid.
    EXPECT_EQ(CDateTimeEx().GetStatus(), CDateTimeEx::null);
    struct Case {
        const char* text;
        CDateTimeEx want;
    } cases[] = {
        {"31.12.2003", CDateTimeEx(2003, 12, 31)},
        {"1.2.04", CDateTimeEx(2004, 2, 1)},
        {"31.12.2003 13:45", CDateTimeEx(2003, 12, 31, 13, 45, 0)},
        {"31.12.2003 13:45:10", CDateTimeEx(2003, 12, 31, 13, 45, 10)},
        {"2003-12-31", CDateTimeEx(2003, 12, 31)},
        {"2003-12-31T08:05:00", CDateTimeEx(2003, 12, 31, 8, 5, 0)},
        {"", CDateTimeEx()},
        {"gestern", CDateTimeEx()},
        {"32.12.2003", CDateTimeEx()},
        {"31.12.2003 25:00", CDateTimeEx()},
        {"12/31/2003", CDateTimeEx()},
        {"31.12.2003x", CDateTimeEx()},
    };
    for (const Case& c : cases) EXPECT_EQ(CDateTimeEx(c.text), c.want) << c.text;
}

// The filter gets the length so far, the typed character and a mode, and answers the character to
// insert or -1 to refuse it. Mode 0 turns letters to capitals, mode 1 leaves them. At length 16
// one more fits; at 17 only the backspace (8) still passes.
TEST(SelectionFilters, SondertelegrammAndKommentarCharacters) {
    struct Case {
        int length;
        unsigned c;
        int mode;
        int out;
    } cases[] = {
        {0, 'a', 0, 'A'}, {0, 'a', 1, 'a'},  {0, ' ', 0, '_'},  {0, '-', 0, '_'}, {0, 0xB0, 0, '_'}, // °
        {0, 0xE4, 0, -1}, {0, '@', 0, -1},   {16, 'B', 0, 'B'}, {17, 'B', 0, -1}, {17, 8, 0, 8},
        {0, '5', 0, '5'}, {0, 0xA7, 0, '_'}, // §
    };
    for (const Case& c : cases) EXPECT_EQ(SondertelegrammChar(c.length, c.c, c.mode), c.out) << c.c;
    // The character filter lets a digit through at length 0, so a leading digit is caught here, on
    // the whole text.
    EXPECT_FALSE(SondertelegrammTextAllowed("1A"));
    EXPECT_TRUE(SondertelegrammTextAllowed("A1"));
    for (char c : std::string("()[]|><=")) EXPECT_FALSE(KommentarAccepts(unsigned(c))) << c;
    EXPECT_TRUE(KommentarAccepts('a'));
    EXPECT_TRUE(KommentarAccepts(0xE4));
}

TEST(SelectionWildcard, TranslationAndCaseFreeMatchAnywhere) {
    EXPECT_EQ(WildcardToRegExp("m*x?"), "M(.*)X.");
    // Special characters are wrapped in brackets to lose their meaning. "^" gets a backslash
    // instead, because alone in brackets it would negate the set.
    EXPECT_EQ(WildcardToRegExp("a.b(c)[d]^\\"), "A[.]B[(]C[)][[]D[]]\\^[\\]");
    WildcardMatcher m("M*X?");
    EXPECT_TRUE(m.Matches("modul maxi"));
    EXPECT_TRUE(m.Matches("ein modul maxi")); // not anchored
    // "?" stands for exactly one character, and nothing follows the x here.
    EXPECT_FALSE(m.Matches("modul max"));
    WildcardMatcher umlaut("\xE4*"); // ä
    EXPECT_TRUE(umlaut.Matches("\xC4rger"));
    WildcardMatcher dot("v1.0");
    EXPECT_TRUE(dot.Matches("V1.0"));
    EXPECT_FALSE(dot.Matches("V100"));
}

// Every character the expressions give a meaning, except the two wildcards,
// stands for itself: it matches an entry that holds it and no other.
TEST(SelectionWildcard, ExpressionCharactersStandForThemselves) {
    // The third column holds what the pattern would often find if its character kept its
    // expression meaning: "a+" as an expression finds "aa".
    const struct {
        const char* pattern;
        const char* holds;
        const char* lacks;
    } cases[] = {
        {"a|b", "x a|b y", "a"},
        {"a+", "a+", "aa"},
        {"a$", "a$b", "ba"},
        {"^a", "b^a", "ab"},
        {"a{2}", "a{2}", "aa"},
        {"}", "x}", "x"},
        {"(a", "(a", "a"},
        {"a)", "a)", "a"},
        {"[a", "[a", "a"},
        {"a]", "a]", "a"},
        {"\\", "a\\b", "ab"},
        {"a.b", "a.b", "axb"},
        {"a|b*c?", "A|BXXCY", "ABC"}, // the wildcards keep their meaning beside them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        WildcardMatcher m(c.pattern);
        EXPECT_TRUE(m.Matches(c.holds)) << WildcardToRegExp(c.pattern);
        EXPECT_FALSE(m.Matches(c.lacks)) << WildcardToRegExp(c.pattern);
    }
}

// The dialog goes to the larger band above or below its owner, centred both ways. In the first
// case the band below runs from 300 to 800, so a height of 100 starts at 300 + (500 - 100) / 2 =
// 500. A dialog higher than the band is pushed back to the edge of the work area and then covers
// part of the owner.
TEST(SelectionPlacement, BesideTheOwnerInTheWorkArea) {
    const Rect work{0, 0, 1000, 800};
    struct Case {
        const char* name;
        Rect owner, dialog, want;
    } cases[] = {
        {"band below, centred", {300, 100, 700, 300}, {0, 0, 200, 100}, {400, 500, 600, 600}},
        {"band below, too high: bottom on the work area's",
         {300, 100, 700, 300},
         {0, 0, 200, 600},
         {400, 200, 600, 800}},
        {"band above, centred", {300, 500, 700, 700}, {0, 0, 200, 100}, {400, 200, 600, 300}},
        {"band above, too high: top on the work area's", {300, 500, 700, 700}, {0, 0, 200, 600}, {400, 0, 600, 600}},
        {"equal bands: below", {300, 300, 700, 500}, {0, 0, 200, 100}, {400, 600, 600, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceBesideOwner(c.owner, c.dialog, work), c.want) << c.name;
}
