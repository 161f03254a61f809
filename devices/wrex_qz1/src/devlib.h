// Settings, install tree, paths and text helpers shared with the other device
// library, and the start-up of this one.
#pragma once

#include <devcommon/devlib.h>

namespace wrex {
using namespace devcommon;

// Start-up of the library, run once by the first caller that needs it (never
// while the library is being loaded): install path and language byte; a
// missing language is reported in a message box and language 0 is used.
InstanceSettings DevLib_InitInstance();

} // namespace wrex
