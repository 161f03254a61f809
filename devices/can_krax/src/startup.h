// Start-up of the library at its first use.
#pragma once

#include <devcommon/devlib.h>

#include <string>

namespace krax {

// Runs the start-up once (never while the library is being loaded): install
// path and language from the settings, then the localisation module
// "Can_krax". Its message boxes are shown without waiting.
const devcommon::InstanceSettings& DevLib_InitInstance();

// The library's text of an id (its localisation module); the German default
// before the start-up and for an id it does not hold.
std::string LocalText(int id, const char* germanDefault);

} // namespace krax
