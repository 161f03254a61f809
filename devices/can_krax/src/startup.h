// Start-up of the library at its first use.
#pragma once

#include <devcommon/devlib.h>

#include <string>

namespace krax {

// How the start-up's boxes (settings, localisation module) are shown: queued
// without waiting (the server's threads), or answered before the call goes
// on (the selection exports, whose dialogs are modal on the caller's thread:
// a queued box would belong to whichever dialog is open then and go with it).
enum class StartupBox { Queued, Waited };

// Runs the start-up once (never while the library is being loaded): install
// path and language from the settings, then the localisation module
// "Can_krax". Its boxes are shown once, by the first call after the start-up,
// outside the start-up itself (a waited box runs the caller's loop).
const devcommon::InstanceSettings& DevLib_InitInstance(StartupBox box = StartupBox::Queued);

// The library's text of an id (its localisation module); the German default
// before the start-up and for an id it does not hold.
std::string LocalText(int id, const char* germanDefault);

} // namespace krax
