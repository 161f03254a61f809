// Telephone numbers, locations, countries and the growing queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <platform/settings.h>

#include "telephony/lines.h"
#include "telephony/tapisupport.h"

namespace rs232 {
namespace {

namespace fs = std::filesystem;

// A private settings store with one location: Germany, Stuttgart.
class Settings : public ::testing::Test {
protected:
    // The environment variable is set and the store reset before anything is written, so that
    // location 3 goes into this test's own directory; the process id in its name keeps test
    // programs running side by side apart.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("telephony-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        Location home;
        home.id = 3;
        home.name = "Büro";
        home.countryCode = 49;
        home.areaCode = "711";
        ASSERT_TRUE(WriteLocation(home));
        ASSERT_TRUE(SetCurrentLocationId(3));
    }
    // The variable and the store instance go first, so that nothing still points at the directory
    // when it is removed.
    void TearDown() override {
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

using PhoneNumbers = Settings;

// A leading plus or a 1 brings a country code with it. "0711 987654" has neither and takes 49 and
// 711 from the current location, yet its own 0711 stays in the subscriber part, so the canonical
// form holds the area twice. The short "1234" takes nothing from the location and has no canonical
// form.
TEST_F(PhoneNumbers, ParseGivesThePartsAndTheForms) {
    struct Case {
        const char* text;
        const char* country; // null: missing
        const char* area;
        const char* subscriber;
        const char* canonical;
        const char* displayable;
    } cases[] = {
        {"+49 (711) 123456", "49", "711", "123456", "+49 (711) 123456", "49 (711) 123456"},
        {"+49 123456", "49", nullptr, "123456", "+49 123456", "49 123456"},
        {"1 212 555 1234", "1", "212", "555 1234", "+1 (212) 555 1234", "1 (212) 555 1234"},
        {"1234", nullptr, nullptr, "1234", nullptr, "1234"},
        {"0711 987654", "49", "711", "0711 987654", "+49 (711) 0711 987654", "49 (711) 0711 987654"},
        {"1-800-FLOWERS", "1", "800", "FLOWERS", "+1 (800) FLOWERS", "1 (800) FLOWERS"},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr},
        // Canonical texts cut short are read only as far as they go.
        {"+", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"+49 (", "49", nullptr, nullptr, nullptr, "49 "},
        {"+49 (711", "49", "711", nullptr, nullptr, "49 (711) "},
    };
    for (const Case& c : cases) {
        // A new number starts with the current location's 49 and 711, so the null entries also
        // check that Parse clears parts the text lacks, as with the area of "+49 123456".
        CTPhoneNumber n;
        n.Parse(c.text);
        // A null expectation means the part must be missing altogether, not empty. Dereferencing
        // got in the message is sound because that text is built only when the check has failed,
        // and then got holds a value.
        auto expect = [&](const std::optional<std::string>& got, const char* want, const char* what) {
            if (want) EXPECT_EQ(got.value_or("<missing>"), want) << c.text << " " << what;
            else EXPECT_FALSE(got) << c.text << " " << what << ": " << *got;
        };
        expect(n.CountryCode(), c.country, "country");
        expect(n.AreaCode(), c.area, "area");
        expect(n.Subscriber(), c.subscriber, "subscriber");
        expect(n.GetCanonical(), c.canonical, "canonical");
        expect(n.GetDisplayable(), c.displayable, "displayable");
    }
}

// FLOWERS becomes 3569377 letter by letter (F 3, L 5, O 6, W 9, E 3, R 7, S 7), in either case.
// Umlauts, brackets, star and hash pass unchanged.
TEST_F(PhoneNumbers, OnlyLettersGoThroughTheKeypadTable) {
    CTPhoneNumber n;
    n.Parse("1-800-FLOWERS");
    EXPECT_EQ(n.GetDialable(kKeypadTable).value(), "+1 (800) 3569377");
    n.Parse("1-800-flowers");
    EXPECT_EQ(n.GetDialable(kKeypadTable).value(), "+1 (800) 3569377");
    n.Parse("+1 (800) [ÄÖ]*#");
    EXPECT_EQ(n.GetDialable(kKeypadTable).value(), "+1 (800) [ÄÖ]*#");
    n.Parse("1234");
    EXPECT_EQ(n.GetDialable().value(), "1234");
}

TEST_F(PhoneNumbers, TheDefaultNumberTakesTheCurrentLocation) {
    CTPhoneNumber n;
    EXPECT_EQ(n.CountryCodeNumber(), 49u);
    EXPECT_EQ(n.AreaCode().value_or(""), "711");
    // Zero and the empty text remove the parts: afterwards both are missing, rather than "0" or
    // "".
    n.SetCountryCode(0u);
    n.SetAreaCode("");
    EXPECT_FALSE(n.CountryCode());
    EXPECT_FALSE(n.AreaCode());
}

using Locations = Settings;

// The location is in country 49, area 711. The same area leaves the bare subscriber number,
// another area gets 0 in front, another country gets 00 and its code: "+43 (1) 5556" gives 00, 43,
// 1, 5556. An outside line of 9 goes before all that, so "+49 (30) 123456" gives 9, 0, 30, 123456.
// Text that is not canonical stays as it is, even with an outside line.
TEST_F(Locations, CanonicalNumbersAreTranslatedByTheLocation) {
    Location l = CurrentLocation();
    l.outsideLine = "";
    struct Case {
        const char* address;
        const char* outside;
        const char* dialable;
    } cases[] = {
        {"+49 (711) 123456", "", "123456"},
        {"+49 (30) 123456", "", "030123456"},
        {"+43 (1) 5556", "", "004315556"},
        {"+1 (800) 3569377", "", "0018003569377"},
        {"+1 (800) FLOWERS", "", "001800FLOWERS"},
        {"+49 123456", "", "123456"},
        {"+49 (30) 123456", "9", "9030123456"},
        {"0711 123456", "9", "0711 123456"},
        {"*31#", "", "*31#"},
    };
    for (const Case& c : cases) {
        // Only this local copy changes; the stored location keeps its own outside line.
        l.outsideLine = c.outside;
        EXPECT_EQ(TranslateForLocation(c.address, l), c.dialable) << c.address;
    }
}

TEST_F(Locations, WithoutAnyOneStandardLocationIsMade) {
    // This removes the location that SetUp wrote, so that ReadLocations finds none and has to make
    // one.
    ASSERT_TRUE(tdx::SettingsStore::Instance().DeleteKey(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony"));
    setenv("LC_ALL", "C", 1);
    std::vector<Location> all = ReadLocations();
    unsetenv("LC_ALL");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Standard");
    EXPECT_EQ(all[0].countryCode, 49u);
    EXPECT_EQ(all[0].longDistance, "0");
    EXPECT_EQ(all[0].international, "00");
    EXPECT_EQ(CurrentLocation().id, all[0].id);
    // The call is given no lengths, so both arrays must be large enough for whatever codes the
    // location holds.
    char country[8], city[8];
    ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
    EXPECT_STREQ(country, "49");
    EXPECT_STREQ(city, "");
}

TEST_F(Locations, TheTranslateCapsListTheLocationsAndTheCurrentOne) {
    Location other;
    other.id = 7;
    other.name = "Wien";
    other.countryCode = 43;
    other.areaCode = "1";
    ASSERT_TRUE(WriteLocation(other));
    CTTapiTranslateCaps caps;
    ASSERT_EQ(caps.Update(), 0);
    ASSERT_EQ(caps.NumLocations(), 2u);
    EXPECT_EQ(caps.LocationName(0), "Büro");
    EXPECT_EQ(caps.LocationId(1), 7u);
    EXPECT_EQ(caps.LocationName(1), "Wien");
    // An index past the last location yields an empty name, not an error.
    EXPECT_EQ(caps.LocationName(2), "");
    EXPECT_EQ(caps.CurrentLocationId(), 3u);
    // No location has id 8, so the call is refused; id 7 was written above and becomes the current
    // one.
    EXPECT_EQ(lineSetCurrentLocation(0, 8), LINEERR_INVALLOCATION);
    ASSERT_EQ(lineSetCurrentLocation(0, 7), 0);
    EXPECT_EQ(CurrentLocation().name, "Wien");
}

// The list does not fit into 24 bytes, so the first call only reports its need; the second gets a
// buffer of exactly that size, which is why the total and needed sizes agree at the end.
TEST(GrowingQuery, TheCountryListIsAnsweredTooSmallFirstThenFits) {
    int calls = 0;
    DWORD firstTotal = 0;
    LINECOUNTRYLIST* list = nullptr;
    LONG r = Tapi_GrowingQuery(&list, 24, [&](LINECOUNTRYLIST* b) {
        // The starting size is noted here because the final list shows only the size of the last
        // buffer.
        if (++calls == 1) firstTotal = b->dwTotalSize;
        return lineGetCountry(0, TAPI_VERSION_HIGH, b);
    });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(firstTotal, 24u);
    EXPECT_EQ(list->dwTotalSize, list->dwNeededSize);
    ASSERT_EQ(list->dwNumCountries, Countries().size());
    bool germany = false;
    for (DWORD i = 0; i < list->dwNumCountries; ++i)
        if (Tapi_CountryCode(list, i) == 49) germany = Tapi_CountryName(list, i) == "Deutschland";
    EXPECT_TRUE(germany);
    EXPECT_EQ(Tapi_CountryName(list, list->dwNumCountries), "");
    // The buffer the query hands back belongs to the caller and is released with free.
    free(list);

    LINECOUNTRYLIST* one = nullptr;
    ASSERT_EQ(Tapi_GetCountryList(TAPI_VERSION_HIGH, 43, &one), 0);
    ASSERT_EQ(one->dwNumCountries, 1u);
    EXPECT_EQ(Tapi_CountryName(one, 0), "Österreich");
    EXPECT_EQ(Tapi_GetCountryList(TAPI_VERSION_HIGH, 4242, &one), LINEERR_INVALCOUNTRYCODE);
    free(one);
}

// The first case asks for the 24 bytes it already has, so another try could never do better. The
// second reports success, but with a need above the cap, and still ends as too small. Each must
// stop after one call.
TEST(GrowingQuery, ANeedThatStopsGrowingOrPassesTheCapEnds) {
    struct Case {
        DWORD needed;
        LONG answer;
    } cases[] = {
        {24, LINEERR_STRUCTURETOOSMALL}, // too small, but asks for no more
        {kTapiBufferCap + 1, 0},         // more than anyone should give
    };
    for (const Case& c : cases) {
        int calls = 0;
        LINECOUNTRYLIST* b = nullptr;
        LONG r = Tapi_GrowingQuery(&b, 24, [&](LINECOUNTRYLIST* p) {
            ++calls;
            p->dwNeededSize = c.needed;
            return c.answer;
        });
        EXPECT_EQ(r, LINEERR_STRUCTURETOOSMALL);
        EXPECT_EQ(calls, 1);
        free(b);
    }
}

} // namespace
} // namespace rs232
