// The parameter dialog's rules, and the dialog call without a display.
#include <strings.h>

#include <cstring>

#include <driverx/drvlog.h>
#include <platform/display.h>

#include "dialogs.h"
#include "ether.h"

namespace eth {

void ChosenToSlot(const std::string& chosen, std::string& slot, std::string& parameter) {
    uint32_t a = 0;
    if (strcasecmp(chosen.c_str(), "LocalHost") != 0 && ParseDotted(chosen.c_str(), a)) {
        slot = AddressKey(a);
        parameter = chosen;
    } else {
        slot = "LocalHost";
        parameter.clear();
    }
}

std::string PresetText(const char* slot, const char* parameter) {
    if (slot && (strcmp(slot, "LocalHost") == 0 || strcmp(slot, "<LocalHost>") == 0)) return "LocalHost";
    return parameter ? parameter : "";
}

LONG WindowDriverParameter(void*, LONG, char*, LONG, char*, LONG) {
    if (!tdx::DisplayAvailable()) {
        Drv_DebugPrint("ETHERNET: no display for the parameter dialog\n");
        return 2;
    }
    return 2;
}

} // namespace eth
