// Countries, dialing locations and the translation of numbers.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include <platform/settings.h>

#include "telephony/lines.h"
#include "telephony/tapi.h"

namespace rs232 {

namespace {

// Keeps the dialing locations in the settings store and turns canonical numbers into what is
// dialed from the current location. ReadLocations is the base: its list is never empty, and
// CurrentLocation, the translation and the location queries rely on that. The functions that fill
// a structure share one pattern: check the arguments, work out the needed size, report it, and
// write tables and texts only if the caller's buffer holds the whole. A return of 0 with
// dwNeededSize above dwTotalSize therefore asks for a second call with more room. Dialogs and the
// icon are passed on to the functions set by SetTelephonyUi.
constexpr const char* kTelephony = "Software\\tandrix\\Telephony";
constexpr const char* kLocations = "Software\\tandrix\\Telephony\\Locations";

// Not owned: the table has to stay alive for as long as it is set here.
std::atomic<const TelephonyUi*> g_ui{nullptr};

// A value that is absent, of another type or not exactly four bytes long gives the default. The
// bytes are little-endian: 31 00 00 00 in hex is 49. The top byte is widened before its shift
// because a value such as 255 << 24 does not fit a signed int.
DWORD DwordOf(const std::optional<tdx::RegValue>& v, DWORD dflt) {
    if (!v || v->type != tdx::REG_DWORD || v->data.size() != 4) return dflt;
    return DWORD(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | DWORD(v->data[3]) << 24);
}

// The default stands in for an absent value or one of another type. A stored text wins even when
// it is empty, so an access code can be switched off by storing "".
std::string TextOf(const std::optional<tdx::RegValue>& v, const char* dflt) {
    return v && v->type == tdx::REG_SZ ? v->Text() : std::string(dflt);
}

// Drops punctuation and spaces, so that "(0 30)" and "030" compare equal. The cast keeps bytes
// above 127, as in UTF-8 text, from reaching isdigit as negative numbers.
std::string Digits(const std::string& s) {
    std::string out;
    for (char c : s)
        if (isdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Appends `text` at the end of the structure's used part; its size and offset go to the two fields.
struct Writer {
    char* base;
    DWORD total;
    DWORD used;
    // The size counts the terminating zero and the offset is measured from the start of the
    // structure. Room is not checked here: callers first compare the total size with a needed size
    // that includes these texts.
    void Text(const std::string& text, DWORD& size, DWORD& offset) {
        size = DWORD(text.size() + 1);
        offset = used;
        memcpy(base + used, text.c_str(), size);
        used += size;
    }
};

// Not even the fixed part fits: the need is told where the header has room for it.
template <typename T>
LONG TooSmall(T* s, DWORD needed) {
    // Twelve bytes are the three leading sizes: total, needed and used. With less than that the
    // caller's memory may end before dwNeededSize, so nothing is written.
    if (s->dwTotalSize >= 12) s->dwNeededSize = needed;
    return LINEERR_STRUCTURETOOSMALL;
}

} // namespace

const std::vector<Country>& Countries() {
    // The code also serves as the country's id, so codes must stay unique and non-zero:
    // lineGetCountry takes 0 as "all countries" and ends its chain of next ids with 0. The chain
    // follows the order of this table. Names are UTF-8, and their sizes are counted in bytes.
    static const std::vector<Country> table = {
        {1, "Vereinigte Staaten von Amerika"},
        {7, "Russland"},
        {20, "Ägypten"},
        {27, "Südafrika"},
        {30, "Griechenland"},
        {31, "Niederlande"},
        {32, "Belgien"},
        {33, "Frankreich"},
        {34, "Spanien"},
        {36, "Ungarn"},
        {39, "Italien"},
        {40, "Rumänien"},
        {41, "Schweiz"},
        {43, "Österreich"},
        {44, "Vereinigtes Königreich"},
        {45, "Dänemark"},
        {46, "Schweden"},
        {47, "Norwegen"},
        {48, "Polen"},
        {49, "Deutschland"},
        {51, "Peru"},
        {52, "Mexiko"},
        {53, "Kuba"},
        {54, "Argentinien"},
        {55, "Brasilien"},
        {56, "Chile"},
        {57, "Kolumbien"},
        {58, "Venezuela"},
        {60, "Malaysia"},
        {61, "Australien"},
        {62, "Indonesien"},
        {63, "Philippinen"},
        {64, "Neuseeland"},
        {65, "Singapur"},
        {66, "Thailand"},
        {81, "Japan"},
        {82, "Südkorea"},
        {84, "Vietnam"},
        {86, "China"},
        {90, "Türkei"},
        {91, "Indien"},
        {92, "Pakistan"},
        {93, "Afghanistan"},
        {94, "Sri Lanka"},
        {95, "Myanmar"},
        {98, "Iran"},
        {212, "Marokko"},
        {213, "Algerien"},
        {216, "Tunesien"},
        {218, "Libyen"},
        {234, "Nigeria"},
        {254, "Kenia"},
        {351, "Portugal"},
        {352, "Luxemburg"},
        {353, "Irland"},
        {354, "Island"},
        {356, "Malta"},
        {357, "Zypern"},
        {358, "Finnland"},
        {359, "Bulgarien"},
        {370, "Litauen"},
        {371, "Lettland"},
        {372, "Estland"},
        {373, "Moldau"},
        {375, "Belarus"},
        {376, "Andorra"},
        {377, "Monaco"},
        {378, "San Marino"},
        {380, "Ukraine"},
        {381, "Serbien"},
        {382, "Montenegro"},
        {385, "Kroatien"},
        {386, "Slowenien"},
        {387, "Bosnien und Herzegowina"},
        {389, "Nordmazedonien"},
        {420, "Tschechien"},
        {421, "Slowakei"},
        {423, "Liechtenstein"},
        {852, "Hongkong"},
        {886, "Taiwan"},
        {966, "Saudi-Arabien"},
        {971, "Vereinigte Arabische Emirate"},
        {972, "Israel"},
    };
    return table;
}

// Takes the first non-empty variable in the order in which the C library ranks them. The locale is
// opened on its own instead of through setlocale, which would change it for the whole process. No
// variable, an unknown locale or one without a telephone prefix gives 49.
DWORD LocaleCountryCode() {
    const char* name = getenv("LC_ALL");
    if (!name || !*name) name = getenv("LC_TELEPHONE");
    if (!name || !*name) name = getenv("LANG");
    if (!name || !*name) return 49;
    locale_t loc = newlocale(LC_TELEPHONE_MASK, name, locale_t(0));
    if (!loc) return 49;
    // The prefix text belongs to the locale object, so it is turned into a number before
    // freelocale.
    DWORD code = DWORD(atoi(nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, loc)));
    freelocale(loc);
    return code ? code : 49;
}

// Reads the locations of the user, or those of the machine if the user has none; the two are not
// merged. The result is sorted by id and holds at least one entry, which callers use without
// checking.
std::vector<Location> ReadLocations() {
    auto& store = tdx::SettingsStore::Instance();
    tdx::Hive hive = tdx::Hive::CurrentUser;
    std::vector<std::string> ids = store.SubKeys(hive, kLocations);
    // The hive is reassigned along with the lookup, because the values below must be read from
    // where the ids were found.
    if (ids.empty()) ids = store.SubKeys(hive = tdx::Hive::LocalMachine, kLocations);
    std::vector<Location> out;
    for (const std::string& id : ids) {
        char* end = nullptr;
        unsigned long v = strtoul(id.c_str(), &end, 10);
        // Skips keys that are not plain decimal numbers, such as "12a", where strtoul stops before
        // the end of the text.
        if (id.empty() || !end || *end) continue;
        std::string key = std::string(kLocations) + "\\" + id;
        Location l;
        l.id = DWORD(v);
        l.name = TextOf(store.Read(hive, key, "Name"), id.c_str());
        l.countryCode = DwordOf(store.Read(hive, key, "CountryCode"), 49);
        l.areaCode = TextOf(store.Read(hive, key, "AreaCode"), "");
        l.longDistance = TextOf(store.Read(hive, key, "LongDistance"), "0");
        l.international = TextOf(store.Read(hive, key, "International"), "00");
        l.outsideLine = TextOf(store.Read(hive, key, "OutsideLine"), "");
        l.pulse = DwordOf(store.Read(hive, key, "Pulse"), 0) != 0;
        out.push_back(l);
    }
    std::sort(out.begin(), out.end(), [](const Location& a, const Location& b) { return a.id < b.id; });
    // Nothing usable is stored: a default location is created and made current. It goes into the
    // list whether or not the writes succeed, so the list is filled even with a store that cannot
    // be written. Neither write function reads locations, so this does not recurse.
    if (out.empty()) {
        Location l;
        l.id = 1;
        l.name = "Standard";
        l.countryCode = LocaleCountryCode();
        WriteLocation(l);
        SetCurrentLocationId(l.id);
        out.push_back(l);
    }
    return out;
}

// An id that is not set or names a location that no longer exists falls back to the first entry,
// the one with the lowest id. front() is valid because ReadLocations never returns an empty list.
Location CurrentLocation() {
    std::vector<Location> all = ReadLocations();
    DWORD current = DwordOf(tdx::ReadSetting(kTelephony, "CurrentLocation", tdx::REG_DWORD), all.front().id);
    for (const Location& l : all)
        if (l.id == current) return l;
    return all.front();
}

bool CurrentLocationPulse() { return CurrentLocation().pulse; }

// Writes to the user's settings even if the location was read from the machine's. Once the user
// has a location key, ReadLocations no longer turns to the machine's. The chain stops at the first
// failed write and leaves the values before it in place, so false can mean a partly written
// location.
bool WriteLocation(const Location& l) {
    auto& store = tdx::SettingsStore::Instance();
    std::string key = std::string(kLocations) + "\\" + std::to_string(l.id);
    const auto hive = tdx::Hive::CurrentUser;
    return store.Write(hive, key, tdx::RegValue::String("Name", l.name)) &&
           store.Write(hive, key, tdx::RegValue::Dword("CountryCode", l.countryCode)) &&
           store.Write(hive, key, tdx::RegValue::String("AreaCode", l.areaCode)) &&
           store.Write(hive, key, tdx::RegValue::String("LongDistance", l.longDistance)) &&
           store.Write(hive, key, tdx::RegValue::String("International", l.international)) &&
           store.Write(hive, key, tdx::RegValue::String("OutsideLine", l.outsideLine)) &&
           store.Write(hive, key, tdx::RegValue::Dword("Pulse", l.pulse ? 1 : 0));
}

bool SetCurrentLocationId(DWORD id) {
    return tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, kTelephony,
                                                tdx::RegValue::Dword("CurrentLocation", id));
}

// Take "+49 (30) 12345" with the default access codes "0" and "00". From country 49, area 30 it
// becomes "12345"; from area 40, "03012345"; from country 41, "00493012345". The outside line code
// goes in front of each. An address that is not canonical comes back unchanged, without that code,
// and with results 0.
std::string TranslateForLocation(const std::string& address, const Location& l, DWORD* results) {
    if (results) *results = 0;
    // "+country (area) subscriber" or "+country subscriber"; anything else stays as it is.
    if (address.empty() || address[0] != '+') return address;
    size_t i = 1;
    while (i < address.size() && isdigit(static_cast<unsigned char>(address[i]))) ++i;
    // i stands behind the last digit, so the country is the i - 1 characters after the plus sign.
    std::string country = address.substr(1, i - 1);
    if (country.empty()) return address;
    while (i < address.size() && address[i] == ' ') ++i;
    std::string area;
    if (i < address.size() && address[i] == '(') {
        size_t close = address.find(')', i);
        // An opened area without its closing bracket is not canonical, so the address is left
        // alone.
        if (close == std::string::npos) return address;
        area = Digits(address.substr(i + 1, close - i - 1));
        i = close + 1;
        while (i < address.size() && address[i] == ' ') ++i;
    }
    // The subscriber part keeps its punctuation; only the area is reduced to digits.
    std::string subscriber = address.substr(i);
    std::string out;
    DWORD kind;
    // Compared as numbers, since the location stores its country code as a DWORD.
    if (DWORD(atoi(country.c_str())) != l.countryCode) {
        out = l.international + country + area + subscriber;
        kind = LINETRANSLATERESULT_INTERNATIONAL;
    } else if (!area.empty() && area != Digits(l.areaCode)) {
        out = l.longDistance + area + subscriber;
        kind = LINETRANSLATERESULT_LONGDISTANCE;
    } else {
        // Reached for the same area and also when the address names no area: "+49 12345" is dialed
        // as "12345" from country 49.
        out = subscriber;
        kind = LINETRANSLATERESULT_LOCAL;
    }
    if (results) *results = LINETRANSLATERESULT_CANONICAL | kind;
    return l.outsideLine + out;
}

// Country 0 asks for the whole table. For 49 alone the needed size is 24 for the header, 44 for
// one entry and 12 for "Deutschland" with its zero, 80 in all. The name then lies at offset 68.
LONG lineGetCountry(DWORD countryId, DWORD version, LINECOUNTRYLIST* list) {
    if (!list) return LINEERR_INVALPOINTER;
    if (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH) return LINEERR_INCOMPATIBLEAPIVERSION;
    std::vector<Country> chosen;
    for (const Country& c : Countries())
        if (countryId == 0 || c.code == countryId) chosen.push_back(c);
    if (chosen.empty()) return LINEERR_INVALCOUNTRYCODE;
    DWORD needed = DWORD(sizeof(LINECOUNTRYLIST) + chosen.size() * sizeof(LINECOUNTRYENTRY));
    for (const Country& c : chosen) needed += DWORD(strlen(c.name) + 1);
    if (list->dwTotalSize < sizeof(LINECOUNTRYLIST)) return TooSmall(list, needed);
    list->dwNeededSize = needed;
    list->dwUsedSize = DWORD(sizeof(LINECOUNTRYLIST));
    // Cleared before the size check, so a caller whose buffer is too small for the whole finds an
    // empty list and not old counts.
    list->dwNumCountries = list->dwCountryListSize = list->dwCountryListOffset = 0;
    if (list->dwTotalSize < needed) return 0;
    list->dwNumCountries = DWORD(chosen.size());
    list->dwCountryListOffset = DWORD(sizeof(LINECOUNTRYLIST));
    list->dwCountryListSize = DWORD(chosen.size() * sizeof(LINECOUNTRYENTRY));
    // Texts start behind the complete entry table, whose size is known beforehand.
    Writer w{reinterpret_cast<char*>(list), list->dwTotalSize, list->dwCountryListOffset + list->dwCountryListSize};
    for (size_t k = 0; k < chosen.size(); ++k) {
        // The entry is built aside because its name offset is known only after the text is
        // written. Rules that are not supplied keep size and offset 0.
        LINECOUNTRYENTRY e{};
        e.dwCountryID = chosen[k].code;
        e.dwCountryCode = chosen[k].code;
        e.dwNextCountryID = k + 1 < chosen.size() ? chosen[k + 1].code : 0;
        w.Text(chosen[k].name, e.dwCountryNameSize, e.dwCountryNameOffset);
        memcpy(w.base + list->dwCountryListOffset + k * sizeof(e), &e, sizeof(e));
    }
    list->dwUsedSize = w.used;
    return 0;
}

// An app handle of 0 is accepted, so the locations can be read without a line application; any
// other handle must exist.
LONG lineGetTranslateCaps(HLINEAPP app, DWORD version, LINETRANSLATECAPS* caps) {
    if (!caps) return LINEERR_INVALPOINTER;
    if (app && !LineAppExists(app)) return LINEERR_INVALAPPHANDLE;
    if (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH) return LINEERR_INCOMPATIBLEAPIVERSION;
    std::vector<Location> all = ReadLocations();
    Location current = CurrentLocation();
    DWORD needed = DWORD(sizeof(LINETRANSLATECAPS) + all.size() * sizeof(LINELOCATIONENTRY));
    // The 4 counts the terminating zeros of the four texts written below. One location "Home" with
    // area "30", no outside line and long distance "0" needs 4 + 2 + 0 + 1 + 4 = 11 bytes, which
    // makes 44 + 68 + 11 = 123. A text added to the loop below must be added here too.
    for (const Location& l : all)
        needed += DWORD(l.name.size() + l.areaCode.size() + l.outsideLine.size() + l.longDistance.size() + 4);
    if (caps->dwTotalSize < sizeof(LINETRANSLATECAPS)) return TooSmall(caps, needed);
    DWORD total = caps->dwTotalSize;
    // Clears the fixed part behind the three sizes; dwTotalSize is the caller's and must survive.
    // The card fields stay 0.
    memset(reinterpret_cast<char*>(caps) + 12, 0, sizeof(LINETRANSLATECAPS) - 12);
    caps->dwNeededSize = needed;
    caps->dwUsedSize = DWORD(sizeof(LINETRANSLATECAPS));
    caps->dwCurrentLocationID = current.id;
    if (total < needed) return 0;
    caps->dwNumLocations = DWORD(all.size());
    caps->dwLocationListOffset = DWORD(sizeof(LINETRANSLATECAPS));
    caps->dwLocationListSize = DWORD(all.size() * sizeof(LINELOCATIONENTRY));
    Writer w{reinterpret_cast<char*>(caps), total, caps->dwLocationListOffset + caps->dwLocationListSize};
    for (size_t k = 0; k < all.size(); ++k) {
        const Location& l = all[k];
        LINELOCATIONENTRY e{};
        e.dwPermanentLocationID = l.id;
        e.dwCountryCode = l.countryCode;
        e.dwCountryID = l.countryCode;
        e.dwOptions = l.pulse ? LINELOCATIONOPTION_PULSEDIAL : 0;
        w.Text(l.name, e.dwLocationNameSize, e.dwLocationNameOffset);
        w.Text(l.areaCode, e.dwCityCodeSize, e.dwCityCodeOffset);
        w.Text(l.outsideLine, e.dwLocalAccessCodeSize, e.dwLocalAccessCodeOffset);
        w.Text(l.longDistance, e.dwLongDistanceAccessCodeSize, e.dwLongDistanceAccessCodeOffset);
        memcpy(w.base + caps->dwLocationListOffset + k * sizeof(e), &e, sizeof(e));
    }
    caps->dwUsedSize = w.used;
    return 0;
}

// Unlike the other translation functions this one insists on a valid app, and a version of 0 is
// refused. The card and flags arguments are ignored.
LONG lineTranslateAddress(HLINEAPP app, DWORD device, DWORD version, const char* address, DWORD, DWORD,
                          LINETRANSLATEOUTPUT* output) {
    if (!output) return LINEERR_INVALPOINTER;
    if (!LineAppExists(app)) return LINEERR_INVALAPPHANDLE;
    if (device >= LineDeviceCount(app)) return LINEERR_BADDEVICEID;
    if (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH) return LINEERR_INCOMPATIBLEAPIVERSION;
    if (!address || !*address) return LINEERR_INVALADDRESS;
    Location l = CurrentLocation();
    DWORD results = 0;
    std::string dialable = TranslateForLocation(address, l, &results);
    // Both strings are stored separately with their zeros: "12345" needs 40 + 2 * 6 = 52 bytes.
    DWORD needed = DWORD(sizeof(LINETRANSLATEOUTPUT) + 2 * (dialable.size() + 1));
    if (output->dwTotalSize < sizeof(LINETRANSLATEOUTPUT)) return TooSmall(output, needed);
    DWORD total = output->dwTotalSize;
    memset(reinterpret_cast<char*>(output) + 12, 0, sizeof(LINETRANSLATEOUTPUT) - 12);
    output->dwNeededSize = needed;
    output->dwUsedSize = DWORD(sizeof(LINETRANSLATEOUTPUT));
    output->dwCurrentCountry = l.countryCode;
    // Set before the size check, so the kind of call is known even when the strings do not fit
    // yet.
    output->dwTranslateResults = results;
    if (total < needed) return 0;
    Writer w{reinterpret_cast<char*>(output), total, DWORD(sizeof(LINETRANSLATEOUTPUT))};
    // The displayable string is the dialable one.
    w.Text(dialable, output->dwDialableStringSize, output->dwDialableStringOffset);
    w.Text(dialable, output->dwDisplayableStringSize, output->dwDisplayableStringOffset);
    output->dwUsedSize = w.used;
    return 0;
}

// The id is looked up first, so an unknown location is never stored as current.
LONG lineSetCurrentLocation(HLINEAPP app, DWORD location) {
    if (app && !LineAppExists(app)) return LINEERR_INVALAPPHANDLE;
    for (const Location& l : ReadLocations())
        if (l.id == location) return SetCurrentLocationId(location) ? 0 : LINEERR_OPERATIONFAILED;
    return LINEERR_INVALLOCATION;
}

LONG tapiGetLocationInfo(char countryCode[8], char cityCode[8]) {
    if (!countryCode || !cityCode) return LINEERR_INVALPOINTER;
    Location l = CurrentLocation();
    // snprintf cuts at seven characters and always ends the text with a zero, as the 8-byte arrays
    // require.
    snprintf(countryCode, 8, "%u", unsigned(l.countryCode));
    snprintf(cityCode, 8, "%s", l.areaCode.c_str());
    return 0;
}

void SetTelephonyUi(const TelephonyUi* ui) { g_ui = ui; }

LONG lineTranslateDialog(HLINEAPP app, DWORD device, DWORD version, void* owner, const char* address) {
    if (app && !LineAppExists(app)) return LINEERR_INVALAPPHANDLE;
    if (app && device >= LineDeviceCount(app)) return LINEERR_BADDEVICEID;
    // Version 0 is let through here: Tapi_GetDeviceApiVersion gives 0 for a device without a
    // negotiated version.
    if (version && (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH)) return LINEERR_INCOMPATIBLEAPIVERSION;
    // Loaded once, so the test and the call use the same table even if another thread sets a new
    // one in between.
    const TelephonyUi* ui = g_ui.load();
    return ui && ui->translateDialog ? ui->translateDialog(owner, address) : LINEERR_OPERATIONFAILED;
}

// The device number is handed on unchecked; judging it is up to the dialog.
LONG lineConfigDialog(DWORD device, void* owner, const char* deviceClass) {
    const TelephonyUi* ui = g_ui.load();
    return ui && ui->configDialog ? ui->configDialog(device, owner, deviceClass) : LINEERR_OPERATIONFAILED;
}

LONG lineGetIcon(DWORD device, const char*, void** icon) {
    if (!icon) return LINEERR_INVALPOINTER;
    const TelephonyUi* ui = g_ui.load();
    return ui && ui->icon ? ui->icon(device, icon) : LINEERR_OPERATIONFAILED;
}

} // namespace rs232
