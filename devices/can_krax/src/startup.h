// Start-up of the library at its first use.
#pragma once

#include <devcommon/devlib.h>

namespace krax {

// Runs the start-up once (never while the library is being loaded): install
// path and language from the settings, then the localisation module
// "Can_krax". Its message boxes are shown without waiting.
const devcommon::InstanceSettings& DevLib_InitInstance();

} // namespace krax
