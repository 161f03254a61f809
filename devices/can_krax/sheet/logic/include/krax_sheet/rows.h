#pragma once
// The CPU-module catalogue as the shared catalogue pages read it, and what the
// CPU-module pages make of its rows: the graphical-program rows, the EEPROM
// address text, the userware rows and the self-defined section.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct S_CATALOGENTRY;

namespace sel {
struct LibraryContext;
}

namespace krax::sheet {

// The library the shared pages and dialogs show: the CPU-module catalogue and
// its texts, the caption "CAN_KRAX.DLL V2.72.0", the information dialog's
// text ids.
const sel::LibraryContext& CpuLibrary();

// The CPU-module rows in the terminal's row form, no row hidden, followed by
// the terminating row; built once.
const ::S_CATALOGENTRY* SharedCatalog();

// Rows whose name text (between the first two bars) begins "Scrivora", every
// row up to the terminating one.
std::vector<int> ScrivoraRows(const ::S_CATALOGENTRY* catalog);

// The single graphical-program page's number: 0 to 255 whatever the row's
// own index range.
int ScrivoraNumber(long typed);

// The EEPROM address text of a catalogue name "0|..." and a number: the
// characters are counted from 1 on the whole name.
std::optional<std::string> EepromText(std::string_view catalogName, long n);

// The information dialog's names with this library's texts for the unknown
// ones (10042, 10004, 10008); address mode 7 has no name here.
using TextFn = std::string (*)(int id, const char* germanDefault);
std::string DataTypeName(unsigned long code, TextFn text);
std::string AddressModeName(unsigned long code, TextFn text);
std::string AccessModeName(unsigned long code, TextFn text);

// The type setting of the self-defined page: section "Einstellungen
// Usertypen", key "Datentyp", default "Byte".
std::string LoadUserTypeSetting(const std::string& settingsFile);
bool SaveUserTypeSetting(const std::string& settingsFile, const std::string& type);

// The settings of the global page: section "Einstellungen globale Usertypen",
// key "Datentyp", default "Byte".
std::string LoadGlobalTypeSetting(const std::string& settingsFile);
bool SaveGlobalTypeSetting(const std::string& settingsFile, const std::string& type);

} // namespace krax::sheet
