#pragma once
// Before a program or plug-in opens a window: is there a display? Qt's X11
// platform aborts when it cannot connect, so the display is tried first.
namespace tdx {

// True when a window can be shown. Otherwise writes the one line
// "<who>: no display to open a window on (<reason>)" to standard error
// and returns false; the caller then ends with its failure code.
bool CheckDisplay(const char* who);

// As CheckDisplay, for a program whose windows may as well run on Qt's
// offscreen platform (tests): true when Qt's platform can start at all.
bool CheckGuiPlatform(const char* who);

} // namespace tdx
