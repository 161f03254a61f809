// Settings, install tree, paths and text helpers shared with the other device
// library, and the start-up of this one.
#pragma once

#include <devcommon/devlib.h>

namespace wrex {
using namespace devcommon;

// Start-up of the library, run by the first caller that needs it (never
// while the library is being loaded): install path and language byte (a
// missing language is reported in a message box and language 0 is used),
// then the library's texts: the localisation library gets the folder
// <install>/Device and the module "wrex_qz1"; when it cannot start, a box
// says so and the German texts are used.
InstanceSettings DevLib_InitInstance();
// The end of the library: its texts are the German defaults again.
void DevLib_ExitInstance();
// The library's text of an id, else the German default.
std::string LocalText(int id, const char* germanDefault);

} // namespace wrex
