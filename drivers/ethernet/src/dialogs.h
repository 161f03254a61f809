#pragma once
// The driver's parameter dialog (adapter choice) and the rules that turn the
// slot into the dialog's preset and the chosen text back into slot name and
// slot parameter.
#include <cstdint>
#include <string>
#include <vector>

#include <tellmar/wintypes.h>

namespace eth {

// Control ids of the adapter dialog (126) and the IP address dialog (128).
enum : int {
    IDD_ADAPTER = 126,
    IDD_IP_ADDRESS = 128,
    IDC_ADAPTER_LIST = 1072,
    IDC_ADAPTER_DESCRIPTION = 1073,
    IDC_ADAPTER_HARDWARE = 1074,
    IDC_ADAPTER_MANUAL = 1080,
    IDC_IP_ADDRESS = 1081,
};

// Slot name and parameter for a chosen text: a dotted address gives "<%lX>"
// and the address, anything else "LocalHost" and an empty parameter.
void ChosenToSlot(const std::string& chosen, std::string& slot, std::string& parameter);
// The dialog's preset text for a slot name and parameter.
std::string PresetText(const char* slot, const char* parameter);
// An adapter's hardware address as the dialog shows it: "%.2X-" per byte, "%.2X\n" for the last.
std::string HardwareText(const std::vector<uint8_t>& hardware);
// Runs the adapter dialog; 1 confirmed (slot and parameter rewritten), else the
// dialog's result (2 cancelled, also when nothing can be shown).
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);

} // namespace eth
