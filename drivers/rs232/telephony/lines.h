#pragma once
// Inside the telephony layer: the line devices of the settings store and the
// dialing locations.
#include <string>
#include <vector>

#include <driverx/types.h>

#include "telephony/tapi.h"

namespace rs232 {

struct LineDevice {
    std::string name;
    std::string device; // serial device path
    DWORD baud = 9600;
    std::string init = "ATZ";
    DWORD dialTimeoutMs = 60000;
};

// Software\tandrix\Telephony\Lines\<n>, in the order of n (user hive, else machine hive).
std::vector<LineDevice> ReadLineDevices();
bool LineAppExists(HLINEAPP app);
size_t LineDeviceCount(HLINEAPP app);

struct Location {
    DWORD id = 0;
    std::string name;
    DWORD countryCode = 49;
    std::string areaCode;
    std::string longDistance = "0";
    std::string international = "00";
    std::string outsideLine;
    bool pulse = false;
};

// The locations (one "Standard" location is made when there is none) and the current one.
std::vector<Location> ReadLocations();
Location CurrentLocation();
bool CurrentLocationPulse();
bool WriteLocation(const Location& location);
bool SetCurrentLocationId(DWORD id);
// The country of the locale's telephone prefix (LC_TELEPHONE), else 49.
DWORD LocaleCountryCode();

struct Country {
    DWORD code;
    const char* name; // German
};
const std::vector<Country>& Countries();

// The dialable form of an address for a location: canonical numbers
// ("+49 (711) 123456") are translated, any other text is left as it is.
std::string TranslateForLocation(const std::string& address, const Location& location, DWORD* results = nullptr);

} // namespace rs232
