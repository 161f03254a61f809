/*
 * Wraps the line functions for the driver: one shared line application, queries that own their
 * result buffers, and telephone numbers split into parts. Tapi_Initialize comes first; it records
 * the app, the sink and a version for each device under one mutex, and later calls look these up.
 * A holder's Update runs its Query and keeps the filled structure, from which the accessors read
 * until the next Update. CTPhoneNumber parses text into country, area and subscriber and puts them
 * together again in the form TranslateForLocation understands.
 */
#include "telephony/tapisupport.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace rs232 {

namespace {

// One line application for the whole process. The fields change together under the mutex; app 0
// means not initialized. versions is indexed by device number, with 0 for a device whose
// negotiation failed.
struct Shared {
    std::mutex mutex;
    HLINEAPP app = 0;
    DWORD numDevices = 0;
    CTTapiSink* sink = nullptr;
    std::vector<DWORD> versions;
};

Shared& S() {
    static Shared s;
    return s;
}

bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

// Bounds-checks entry i of a table inside a variable-size structure, whose first DWORD is its
// total size. The end is computed in 64 bits so that a large offset cannot wrap around. In an
// 80-byte country list with its table at 24, entry 0 ends at 68 and passes. The pointer leads into
// the structure and is valid no longer than that is.
template <typename Entry>
const Entry* EntryAt(const void* s, DWORD listOffset, DWORD count, DWORD i) {
    if (!s || i >= count) return nullptr;
    const DWORD total = static_cast<const DWORD*>(s)[0];
    const uint64_t end = uint64_t(listOffset) + uint64_t(i + 1) * sizeof(Entry);
    if (end > total) return nullptr;
    return reinterpret_cast<const Entry*>(static_cast<const char*>(s) + listOffset + i * sizeof(Entry));
}

} // namespace

// Fails if an application is already open; Tapi_Shutdown must come first. The mutex is held
// throughout and is not recursive, while Tapi_SharedCallback takes it too, so callbacks may come
// only after this returns. They are delivered when the thread serves its queue.
LONG Tapi_Initialize(CTTapiSink* sink, const char* appName, void* instance) {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    if (s.app) return LINEERR_OPERATIONFAILED;
    HLINEAPP app = 0;
    DWORD n = 0;
    LONG r = lineInitialize(&app, instance, Tapi_SharedCallback, appName ? appName : "RS232", &n);
    if (r) return r;
    // An application without devices is of no use here, so it is closed again and nothing is
    // recorded.
    if (n == 0) {
        lineShutdown(app);
        return LINEERR_OPERATIONFAILED;
    }
    s.app = app;
    s.numDevices = n;
    s.sink = sink;
    s.versions.assign(n, 0);
    for (DWORD d = 0; d < n; ++d)
        if (lineNegotiateAPIVersion(app, d, TAPI_VERSION_LOW, TAPI_VERSION_HIGH, &s.versions[d], nullptr) != 0)
            s.versions[d] = 0;
    return 0;
}

// The sink is dropped even when no application is open. The app is forgotten before lineShutdown
// runs, so a new Tapi_Initialize is possible whatever that returns.
LONG Tapi_Shutdown() {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    s.versions.clear();
    s.sink = nullptr;
    if (!s.app) return LINEERR_OPERATIONFAILED;
    HLINEAPP app = s.app;
    s.app = 0;
    s.numDevices = 0;
    return lineShutdown(app);
}

HLINEAPP Tapi_GetLineApp() {
    std::lock_guard lock(S().mutex);
    return S().app;
}

DWORD Tapi_GetNumDevices() {
    std::lock_guard lock(S().mutex);
    return S().numDevices;
}

DWORD Tapi_GetHighApiVersion() { return TAPI_VERSION_HIGH; }

DWORD Tapi_GetDeviceApiVersion(DWORD device) {
    std::lock_guard lock(S().mutex);
    return device < S().versions.size() ? S().versions[device] : 0;
}

// Both lookups take and release the mutex before the dialog starts, so it is not held while the
// dialog is open.
LONG Tapi_TranslateDialog(DWORD device, void* owner, const char* address) {
    return lineTranslateDialog(Tapi_GetLineApp(), device, Tapi_GetDeviceApiVersion(device), owner, address);
}

// Works before Tapi_Initialize as well, since lineSetCurrentLocation accepts an app of 0.
LONG Tapi_SetCurrentLocation(DWORD location) { return lineSetCurrentLocation(Tapi_GetLineApp(), location); }

LONG Tapi_GetIcon(DWORD device, const char* deviceClass, void** icon) { return lineGetIcon(device, deviceClass, icon); }

// LINE_REQUEST and LINE_CREATE go to the shared sink; other messages go to the object in their
// instance value. That value must be 0 or a CTTapiSink pointer, converted to that base before it
// became an integer, and its object must still be alive.
void Tapi_SharedCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    CTTapiSink* sink;
    {
        // The sink is copied and the lock released before the call, because a sink that calls a
        // function such as Tapi_GetLineApp would otherwise block on the same mutex.
        std::lock_guard lock(S().mutex);
        sink = S().sink;
    }
    if (message == LINE_REQUEST) {
        // A request carries its contents one place further on: p1 and p2 arrive as device and
        // message, and the low 16 bits of p3 as the first parameter.
        if (sink) sink->OnTapiMessage(DWORD(p1), DWORD(p2), p3 & 0xFFFF, 0, 0);
    } else if (message == LINE_CREATE) {
        if (sink) sink->OnLineCreate(DWORD(p1));
    } else if (instance) {
        reinterpret_cast<CTTapiSink*>(instance)->OnTapiMessage(device, message, p1, p2, p3);
    }
}

// Version comes before device here, the reverse of lineGetDevCaps. Both are DWORDs, so the
// compiler does not notice a swap.
LONG Tapi_GetDevCaps(HLINEAPP app, DWORD version, DWORD device, LINEDEVCAPS** buffer) {
    return Tapi_GrowingQuery(buffer, 240, [&](LINEDEVCAPS* b) { return lineGetDevCaps(app, device, version, 0, b); });
}

LONG Tapi_GetCountryList(DWORD version, DWORD country, LINECOUNTRYLIST** buffer) {
    // 24 is the fixed part of LINECOUNTRYLIST, the smallest size lineGetCountry accepts without
    // LINEERR_STRUCTURETOOSMALL. The 44 and 40 below are the same limit for their structures.
    return Tapi_GrowingQuery(buffer, 24, [&](LINECOUNTRYLIST* b) { return lineGetCountry(country, version, b); });
}

LONG Tapi_GetTranslateCaps(HLINEAPP app, DWORD version, LINETRANSLATECAPS** buffer) {
    return Tapi_GrowingQuery(buffer, 44, [&](LINETRANSLATECAPS* b) { return lineGetTranslateCaps(app, version, b); });
}

LONG Tapi_TranslateAddress(HLINEAPP app, DWORD device, DWORD version, const char* address,
                           LINETRANSLATEOUTPUT** buffer) {
    return Tapi_GrowingQuery(buffer, 40, [&](LINETRANSLATEOUTPUT* b) {
        return lineTranslateAddress(app, device, version, address, 0, 0, b);
    });
}

std::string Tapi_LineName(const LINEDEVCAPS* caps) {
    // A name in any other string format is not interpreted and counts as empty.
    if (!caps || caps->dwStringFormat != STRINGFORMAT_ASCII) return "";
    return TapiText(caps, caps->dwLineNameOffset, caps->dwLineNameSize);
}

std::string Tapi_CountryName(const LINECOUNTRYLIST* list, DWORD i) {
    // Names and codes of a list too small for its table come out as "" and 0, since its count is
    // 0.
    auto* e = list ? EntryAt<LINECOUNTRYENTRY>(list, list->dwCountryListOffset, list->dwNumCountries, i) : nullptr;
    return e ? TapiText(list, e->dwCountryNameOffset, e->dwCountryNameSize) : "";
}

DWORD Tapi_CountryCode(const LINECOUNTRYLIST* list, DWORD i) {
    auto* e = list ? EntryAt<LINECOUNTRYENTRY>(list, list->dwCountryListOffset, list->dwNumCountries, i) : nullptr;
    return e ? e->dwCountryCode : 0;
}

std::string Tapi_LocationName(const LINETRANSLATECAPS* caps, DWORD i) {
    auto* e = caps ? EntryAt<LINELOCATIONENTRY>(caps, caps->dwLocationListOffset, caps->dwNumLocations, i) : nullptr;
    return e ? TapiText(caps, e->dwLocationNameOffset, e->dwLocationNameSize) : "";
}

DWORD Tapi_LocationId(const LINETRANSLATECAPS* caps, DWORD i) {
    auto* e = caps ? EntryAt<LINELOCATIONENTRY>(caps, caps->dwLocationListOffset, caps->dwNumLocations, i) : nullptr;
    return e ? e->dwPermanentLocationID : 0;
}

std::string Tapi_Displayable(const LINETRANSLATEOUTPUT* output) {
    return output ? TapiText(output, output->dwDisplayableStringOffset, output->dwDisplayableStringSize) : "";
}

// Holders.

LONG CTTapiBuffer::Update() {
    LINEDEVCAPS* b = static_cast<LINEDEVCAPS*>(buffer_); // any structure: only the three sizes are used here
    LONG r = Tapi_GrowingQuery(&b, 512, [&](LINEDEVCAPS* p) { return Query(p); });
    // Stored back before the result is looked at, since the query may have replaced the block.
    buffer_ = b;
    if (r != 0) {
        free(buffer_);
        buffer_ = nullptr;
        return r;
    }
    if (b->dwUsedSize >= 12 && b->dwUsedSize < b->dwTotalSize) {
        // If realloc fails the old block stays valid and is kept at its full size. After success b
        // may point to freed memory, hence buffer_ below.
        if (void* shrunk = realloc(buffer_, b->dwUsedSize)) {
            buffer_ = shrunk;
            // Copies the used size over the total size. Otherwise EntryAt would check against the
            // old length and accept entries beyond the shrunk block.
            static_cast<DWORD*>(buffer_)[0] = static_cast<DWORD*>(buffer_)[2];
        }
    }
    return 0;
}

LONG CTTapiDevCaps::Query(void* b) {
    return lineGetDevCaps(Tapi_GetLineApp(), device_, Tapi_GetDeviceApiVersion(device_), 0,
                          static_cast<LINEDEVCAPS*>(b));
}
DWORD CTTapiDevCaps::BearerModes() const { return buffer_ ? static_cast<LINEDEVCAPS*>(buffer_)->dwBearerModes : 0; }
DWORD CTTapiDevCaps::MediaModes() const { return buffer_ ? static_cast<LINEDEVCAPS*>(buffer_)->dwMediaModes : 0; }
DWORD CTTapiDevCaps::LineFeatures() const { return buffer_ ? static_cast<LINEDEVCAPS*>(buffer_)->dwLineFeatures : 0; }
std::string CTTapiDevCaps::LineName() const { return Tapi_LineName(static_cast<LINEDEVCAPS*>(buffer_)); }

LONG CTTapiCallStatus::Query(void* b) { return lineGetCallStatus(call_, static_cast<LINECALLSTATUS*>(b)); }
DWORD CTTapiCallStatus::CallFeatures() const {
    return buffer_ ? static_cast<LINECALLSTATUS*>(buffer_)->dwCallFeatures : 0;
}

// Needs an open application and a device with a negotiated version; lineTranslateAddress refuses 0
// for either.
LONG CTTapiTranslateOutput::Query(void* b) {
    return lineTranslateAddress(Tapi_GetLineApp(), device_, Tapi_GetDeviceApiVersion(device_), address_.c_str(), card_,
                                flags_, static_cast<LINETRANSLATEOUTPUT*>(b));
}
std::string CTTapiTranslateOutput::Displayable() const {
    return Tapi_Displayable(static_cast<LINETRANSLATEOUTPUT*>(buffer_));
}

LONG CTTapiTranslateCaps::Query(void* b) {
    // Locations belong to no device, so the highest version is used and not a negotiated one.
    return lineGetTranslateCaps(Tapi_GetLineApp(), TAPI_VERSION_HIGH, static_cast<LINETRANSLATECAPS*>(b));
}
DWORD CTTapiTranslateCaps::NumLocations() const {
    return buffer_ ? static_cast<LINETRANSLATECAPS*>(buffer_)->dwNumLocations : 0;
}
DWORD CTTapiTranslateCaps::LocationId(DWORD i) const {
    return Tapi_LocationId(static_cast<LINETRANSLATECAPS*>(buffer_), i);
}
std::string CTTapiTranslateCaps::LocationName(DWORD i) const {
    return Tapi_LocationName(static_cast<LINETRANSLATECAPS*>(buffer_), i);
}
DWORD CTTapiTranslateCaps::CurrentLocationId() const {
    return buffer_ ? static_cast<LINETRANSLATECAPS*>(buffer_)->dwCurrentLocationID : 0;
}

LONG CTTapiCountryList::Query(void* b) {
    return lineGetCountry(0, TAPI_VERSION_HIGH, static_cast<LINECOUNTRYLIST*>(b));
}
DWORD CTTapiCountryList::NumCountries() const {
    return buffer_ ? static_cast<LINECOUNTRYLIST*>(buffer_)->dwNumCountries : 0;
}
DWORD CTTapiCountryList::CountryCode(DWORD i) const {
    return Tapi_CountryCode(static_cast<LINECOUNTRYLIST*>(buffer_), i);
}
std::string CTTapiCountryList::CountryName(DWORD i) const {
    return Tapi_CountryName(static_cast<LINECOUNTRYLIST*>(buffer_), i);
}

// Telephone numbers.

CTPhoneNumber::CTPhoneNumber() { UseCurrentLocation(); }

// Keeps the rule that a part is either unset or non-empty, so the formatting functions need to
// test only whether it is set.
void CTPhoneNumber::Put(std::optional<std::string>& part, const std::string& text) {
    if (text.empty()) part.reset();
    else part = text;
}

void CTPhoneNumber::Clear() { country_.reset(), area_.reset(), subscriber_.reset(); }

void CTPhoneNumber::Set(const std::string& country, const std::string& area, const std::string& subscriber) {
    Put(country_, country);
    Put(area_, area);
    Put(subscriber_, subscriber);
}

void CTPhoneNumber::SetCountryCode(DWORD code) { Put(country_, code ? std::to_string(code) : std::string()); }
void CTPhoneNumber::SetCountryCode(const std::string& code) { Put(country_, code); }
void CTPhoneNumber::SetAreaCode(const std::string& area) { Put(area_, area); }
void CTPhoneNumber::SetSubscriber(const std::string& subscriber) { Put(subscriber_, subscriber); }

// Fills in country and area together, and only if neither is set, so a foreign country is never
// paired with the local area. A location without an area code leaves the area unset.
void CTPhoneNumber::UseCurrentLocation() {
    if (country_ || area_) return;
    char country[8] = {0}, city[8] = {0};
    if (tapiGetLocationInfo(country, city) != 0) return;
    Put(country_, country);
    Put(area_, city);
}

// With the current country 1, "1-212-555-0123" has eleven letters or digits and a leading 1: the
// country is "1", the area "212" and the subscriber "555-0123". Text with up to five such
// characters is taken as an extension and kept whole, without country or area.
void CTPhoneNumber::Parse(const std::string& text) {
    Clear();
    if (text.empty()) return;
    if (text[0] == '+') return ParseCanonical(text);
    size_t count = 0;
    // Positions of the first five letters or digits. Five are enough: at most one for the country
    // and three for the area are skipped, so the subscriber starts at index 4 or earlier.
    size_t where[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsAlnum(text[i])) continue;
        if (count < 5) where[count] = i;
        ++count;
    }
    size_t skip = 0;
    if (count > 5) {
        UseCurrentLocation();
        if (count == 11 && text[where[0]] == '1') {
            country_ = "1";
            skip = 1;
        }
        // Ten remaining characters are split only for country 1, whether it was dialed or came
        // from the current location; the first three form the area and replace the location's.
        if (count - skip == 10 && country_ && *country_ == "1") {
            std::string area;
            for (size_t k = skip; k < skip + 3; ++k) area += text[where[k]];
            area_ = area;
            skip += 3;
        }
    }
    subscriber_ = count > 5 ? text.substr(where[skip]) : text;
}

// Reads the form GetCanonical writes. In "+49 (30) 12345" the country ends at index 3, the bracket
// is at 4, the area is 5 to 6 and the subscriber starts at 9. The single characters after the
// country and after the bracket are skipped without a look.
void CTPhoneNumber::ParseCanonical(const std::string& text) {
    Clear();
    size_t i = text.empty() || text[0] != '+' ? 0 : 1;
    size_t start = i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    Put(country_, text.substr(start, i - start));
    size_t sub = i + 1;
    if (i + 1 < text.size() && text[i + 1] == '(') {
        size_t a = i + 2;
        size_t e = a;
        while (e < text.size() && isdigit(static_cast<unsigned char>(text[e]))) ++e;
        Put(area_, text.substr(a, e - a));
        sub = e + 2;
    }
    // substr throws for a start beyond the end, so a number that stops after its country or area
    // leaves the subscriber unset.
    Put(subscriber_, sub < text.size() ? text.substr(sub) : std::string());
}

// Country and subscriber are required, the area is optional.
std::optional<std::string> CTPhoneNumber::GetCanonical() const {
    if (!country_ || !subscriber_) return std::nullopt;
    if (area_) return "+" + *country_ + " (" + *area_ + ") " + *subscriber_;
    return "+" + *country_ + " " + *subscriber_;
}

std::optional<std::string> CTPhoneNumber::GetDisplayable() const {
    if (!country_ && !area_ && !subscriber_) return std::nullopt;
    std::string out;
    if (country_) out += *country_ + " ";
    if (area_) out += "(" + *area_ + ") ";
    if (subscriber_) out += *subscriber_;
    return out;
}

// Replaces letters by the table's characters, upper and lower case alike: entry 0 is for A, entry
// 25 for Z. If A to C map to '2', "CAB" becomes "222". Without a table of at least 26 characters
// the letters stay. An incomplete number falls back to its displayable form.
std::optional<std::string> CTPhoneNumber::GetDialable(const char* table) const {
    std::optional<std::string> s = GetCanonical();
    if (!s) s = GetDisplayable();
    if (!s || !table || strlen(table) < 26) return s;
    for (char& c : *s) {
        char u = char(toupper(static_cast<unsigned char>(c)));
        if (u >= 'A' && u <= 'Z') c = table[u - 'A'];
    }
    return s;
}

} // namespace rs232
