#pragma once
// Whether a program can show windows. Qt's X11 platform aborts the process
// when it cannot connect, so a program asks here first: the display is
// really connected to (and let go at once), not only looked up by name.
#include <string>
#include <vector>

namespace tdx {

// Why Qt's platform (QT_QPA_PLATFORM, else X11 or Wayland from DISPLAY and
// WAYLAND_DISPLAY) cannot start, e.g. "DISPLAY is not set" or "the X display
// ':99' does not answer"; empty when it can. "offscreen" and "minimal" always start.
std::string GuiPlatformProblem();

// A display to show windows on: GuiPlatformProblem() is empty and the platform
// is not "offscreen"/"minimal".
bool DisplayAvailable();

// Why no window can be shown to a person (GuiPlatformProblem(), or the
// platform named by QT_QPA_PLATFORM shows none); empty when DisplayAvailable().
std::string NoDisplayReason();

// The platform list for Qt's "-platform": the one Qt would start on
// (QT_QPA_PLATFORM, else Wayland in a Wayland session and X11), then
// "offscreen". The check above and Qt's own connection are two connections,
// and a display may go in between: Qt then lands on "offscreen" instead of
// aborting, and the program goes on as it does without a display.
std::string GuiPlatformsWithFallback();

// A program's arguments with "-platform GuiPlatformsWithFallback()" added, for
// Qt's application object, which keeps them for its life (so must this).
// Making it ignores SIGPIPE, so that a display that closes Qt's connection
// early ends in the fallback instead of the program.
class GuiArguments {
public:
    GuiArguments(int argc, char** argv);
    GuiArguments(const GuiArguments&) = delete;
    GuiArguments& operator=(const GuiArguments&) = delete;
    int& Count() { return count_; }
    char** Values() { return values_.data(); }

private:
    std::string platforms_;
    std::vector<char*> values_;
    int count_ = 0;
};

} // namespace tdx
