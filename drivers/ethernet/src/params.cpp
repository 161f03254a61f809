// The parameter dialog's rules: preset, chosen text, hardware address text.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "ether.h"

namespace eth {

// Whatever ParseDotted rejects, an empty text included, falls back to LocalHost with no parameter.
// An accepted address keeps its text as the parameter, while the slot is named by its AddressKey.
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

// A null slot skips the LocalHost test; a null parameter gives an empty text.
std::string PresetText(const char* slot, const char* parameter) {
    if (slot && (strcmp(slot, "LocalHost") == 0 || strcmp(slot, "<LocalHost>") == 0)) return "LocalHost";
    return parameter ? parameter : "";
}

std::string HardwareText(const std::vector<uint8_t>& hardware) {
    std::string out;
    char part[8];
    for (size_t i = 0; i < hardware.size(); ++i) {
        // Bytes 00 1A FF give "00-1A-FF" and a newline; an empty vector gives no newline either.
        snprintf(part, sizeof part, i + 1 < hardware.size() ? "%.2X-" : "%.2X\n", hardware[i]);
        out += part;
    }
    return out;
}

} // namespace eth
