#pragma once
// The driver's parameter dialog (adapter choice) and the rule that turns
// the chosen text into slot name and slot parameter.
#include <string>

#include <tellmar/wintypes.h>

namespace eth {

// Slot name and parameter for a chosen text: a dotted address gives "<%lX>"
// and the address, anything else "LocalHost" and an empty parameter.
void ChosenToSlot(const std::string& chosen, std::string& slot, std::string& parameter);
// The dialog's preset text for a slot name and parameter.
std::string PresetText(const char* slot, const char* parameter);
// Runs the adapter dialog; 1 confirmed (slot and parameter rewritten), else the dialog's result (2 cancelled).
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);

} // namespace eth
