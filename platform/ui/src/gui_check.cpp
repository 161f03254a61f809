/*
 * Turns the reason text of a display check into a yes or no: an empty reason passes, another is
 * printed and fails the check.
 */
#include "platform/gui_check.h"

#include <cstdio>
#include <string>

#include "platform/display.h"

namespace tdx {

namespace {

bool Say(const char* who, const std::string& reason) {
    if (reason.empty()) return true;
    std::fprintf(stderr, "%s: no display to open a window on (%s)\n", who, reason.c_str());
    return false;
}

} // namespace

bool CheckDisplay(const char* who) { return Say(who, NoDisplayReason()); }

bool CheckGuiPlatform(const char* who) { return Say(who, GuiPlatformProblem()); }

} // namespace tdx
