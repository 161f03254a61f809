#pragma once
// The driver's shared pieces over the telephony layer: a shared line
// application for dialogs that run while no modem server exists, queries
// whose buffers grow until the structure fits, holders of such structures,
// and telephone numbers in three parts.
#include <cstdlib>
#include <optional>
#include <string>

#include "telephony/tapi.h"

namespace rs232 {

// Receives the shared line application's messages.
class CTTapiSink {
public:
    virtual ~CTTapiSink() = default;
    virtual void OnLineCreate(DWORD device) { (void)device; }
    virtual void OnTapiMessage(DWORD device, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
        (void)device, (void)message, (void)p1, (void)p2, (void)p3;
    }
};

LONG Tapi_Initialize(CTTapiSink* sink, const char* appName = nullptr, void* instance = nullptr);
LONG Tapi_Shutdown();
HLINEAPP Tapi_GetLineApp();
DWORD Tapi_GetNumDevices();
DWORD Tapi_GetHighApiVersion();
DWORD Tapi_GetDeviceApiVersion(DWORD device);
LONG Tapi_TranslateDialog(DWORD device, void* owner, const char* address);
LONG Tapi_SetCurrentLocation(DWORD location);
LONG Tapi_GetIcon(DWORD device, const char* deviceClass, void** icon);
void Tapi_SharedCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

// Growing queries: *buffer is null or a previous buffer (malloc'ed, the caller frees it).
// They stop with LINEERR_STRUCTURETOOSMALL when the need stops growing or passes kTapiBufferCap.
constexpr DWORD kTapiBufferCap = 1u << 20;
LONG Tapi_GetDevCaps(HLINEAPP app, DWORD version, DWORD device, LINEDEVCAPS** buffer);
LONG Tapi_GetCountryList(DWORD version, DWORD country, LINECOUNTRYLIST** buffer);
LONG Tapi_GetTranslateCaps(HLINEAPP app, DWORD version, LINETRANSLATECAPS** buffer);
LONG Tapi_TranslateAddress(HLINEAPP app, DWORD device, DWORD version, const char* address,
                           LINETRANSLATEOUTPUT** buffer);
// The loop behind them: runs `query` on a buffer of at least `firstSize` bytes until it fits.
template <typename T, typename Query>
LONG Tapi_GrowingQuery(T** buffer, DWORD firstSize, Query query);

// Accessors of filled structures ("" when a text is missing or an index out of range).
std::string Tapi_LineName(const LINEDEVCAPS* caps);
std::string Tapi_CountryName(const LINECOUNTRYLIST* list, DWORD i);
DWORD Tapi_CountryCode(const LINECOUNTRYLIST* list, DWORD i);
std::string Tapi_LocationName(const LINETRANSLATECAPS* caps, DWORD i);
DWORD Tapi_LocationId(const LINETRANSLATECAPS* caps, DWORD i);
std::string Tapi_Displayable(const LINETRANSLATEOUTPUT* output);

// A holder of one variable-size structure, filled by Update.
class CTTapiBuffer {
public:
    virtual ~CTTapiBuffer() { free(buffer_); }
    LONG Update();
    bool Filled() const { return buffer_ != nullptr; }

protected:
    virtual LONG Query(void* buffer) = 0;
    void* buffer_ = nullptr;
};

class CTTapiDevCaps : public CTTapiBuffer {
public:
    explicit CTTapiDevCaps(DWORD device) : device_(device) {}
    DWORD BearerModes() const;
    DWORD MediaModes() const;
    DWORD LineFeatures() const;
    std::string LineName() const;

protected:
    LONG Query(void* buffer) override;
    DWORD device_;
};

class CTTapiCallStatus : public CTTapiBuffer {
public:
    explicit CTTapiCallStatus(HCALL call) : call_(call) {}
    DWORD CallFeatures() const;

protected:
    LONG Query(void* buffer) override;
    HCALL call_;
};

class CTTapiTranslateOutput : public CTTapiBuffer {
public:
    CTTapiTranslateOutput(DWORD device, std::string address, DWORD card = 0, DWORD flags = 0)
        : device_(device), address_(std::move(address)), card_(card), flags_(flags) {}
    std::string Displayable() const;

protected:
    LONG Query(void* buffer) override;
    DWORD device_;
    std::string address_;
    DWORD card_, flags_;
};

class CTTapiTranslateCaps : public CTTapiBuffer {
public:
    DWORD NumLocations() const;
    DWORD LocationId(DWORD i) const;
    std::string LocationName(DWORD i) const;
    DWORD CurrentLocationId() const;

protected:
    LONG Query(void* buffer) override;
};

class CTTapiCountryList : public CTTapiBuffer {
public:
    DWORD NumCountries() const;
    DWORD CountryCode(DWORD i) const;
    std::string CountryName(DWORD i) const;

protected:
    LONG Query(void* buffer) override;
};

// A telephone number: country code, area code, subscriber; each may be missing.
class CTPhoneNumber {
public:
    // Country and area of the current location.
    CTPhoneNumber();
    virtual ~CTPhoneNumber() = default;

    void Set(const std::string& country, const std::string& area, const std::string& subscriber);
    void SetCountryCode(DWORD code);              // 0 clears it
    void SetCountryCode(const std::string& code); // "" clears it
    void SetAreaCode(const std::string& area);
    void SetSubscriber(const std::string& subscriber);
    // Free form; a text beginning "+" is canonical.
    void Parse(const std::string& text);
    void ParseCanonical(const std::string& text);
    void UseCurrentLocation();
    void Clear();

    const std::optional<std::string>& CountryCode() const { return country_; }
    const std::optional<std::string>& AreaCode() const { return area_; }
    const std::optional<std::string>& Subscriber() const { return subscriber_; }
    DWORD CountryCodeNumber() const { return country_ ? DWORD(atoi(country_->c_str())) : 0; }

    std::optional<std::string> GetCanonical() const;
    std::optional<std::string> GetDisplayable() const;
    // With a 26-character table every letter A-Z (any case) is replaced by table[letter - 'A'].
    std::optional<std::string> GetDialable(const char* table = nullptr) const;

private:
    static void Put(std::optional<std::string>& part, const std::string& text);
    std::optional<std::string> country_, area_, subscriber_;
};

// The keypad letters of country code 1.
constexpr const char* kKeypadTable = "22233344455566677778889999";

template <typename T, typename Query>
LONG Tapi_GrowingQuery(T** buffer, DWORD firstSize, Query query) {
    DWORD size = firstSize;
    for (;;) {
        if (!*buffer || (*buffer)->dwTotalSize < size) {
            void* grown = realloc(*buffer, size);
            if (!grown) return LINEERR_NOMEM;
            *buffer = static_cast<T*>(grown);
            (*buffer)->dwNeededSize = (*buffer)->dwUsedSize = 0;
            (*buffer)->dwTotalSize = size;
        }
        LONG r = query(*buffer);
        DWORD needed = (*buffer)->dwNeededSize;
        bool tooSmall = r == LINEERR_STRUCTURETOOSMALL || (r == 0 && (*buffer)->dwTotalSize < needed);
        if (!tooSmall) return r;
        // A need that does not grow, or grows past the cap, would never be met.
        if (needed <= (*buffer)->dwTotalSize || needed > kTapiBufferCap) return LINEERR_STRUCTURETOOSMALL;
        size = needed;
    }
}

} // namespace rs232
