#pragma once
// Whether a program can show windows: the tray and Qt message boxes need it.

namespace tdx {

// A display to show windows on: DISPLAY or WAYLAND_DISPLAY set and the Qt
// platform not "offscreen"/"minimal".
bool DisplayAvailable();

} // namespace tdx
