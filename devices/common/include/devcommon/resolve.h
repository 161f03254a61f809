// Address kinds both device libraries resolve alike; the converter routines
// come from the calling library's table.
#pragma once

#include <devcommon/address.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace devcommon {

// A type word of an address with its types and converter id.
struct TypeWord {
    const char* Word;
    DWORD Online;
    DWORD Target;
    int Conv; // -1 none
};

// Converter pair of an id of the table (none for a negative id).
void SetConverters(DataPointInfo& info, const S_CONVERTENTRY* table, int id);

// Special telegram 0|==<name>|<type word>|<a>|<b>|<position>|<access letters>;
// a or b beyond 16 bits fails.
bool ResolveSpecialTelegram(std::string_view address, DataPointInfo& info, const S_CONVERTENTRY* table);
// Direct-link variable: one of the seven "2|..." names.
bool ResolveDirectLink(std::string_view address, DataPointInfo& info);
// Download handle (any kind "3" address).
bool ResolveDownloadHandle(DataPointInfo& info);
// CAN identifier 5|ID=<hex>|<two characters>|<type word>|<number>|<access word>.
// A type word outside the list fails, or keeps the caller's types when
// `unknownTypeKeeps` is set; an identifier beyond 28 bits or a number beyond
// 15 fails.
bool ResolveCanId(std::string_view address, DataPointInfo& info, const S_CONVERTENTRY* table, bool unknownTypeKeeps);

// Calibration value "Eich.<MinEich|MaxEich|MinDig.|MaxDig.> <sensor>" (the
// entry name of the address) at channel `index`: adds its offset to `adr`;
// false for another word or sensor, or when the parameter number leaves its
// 16 bits.
bool AddCalibrationOffset(std::string_view name, long index, DWORD& adr);

// Catalogue rows of either library: `Name` is the row's address prefix.
// Row whose text up to its second bar begins the address; -1 when none.
template <class Row>
int FindCatalogRow(const Row* rows, std::string_view address) {
    for (int i = 0; rows[i].Name[0]; ++i) {
        std::string_view n(rows[i].Name);
        size_t first = n.find('|');
        size_t second = first == std::string_view::npos ? first : n.find('|', first + 1);
        std::string_view key = second == std::string_view::npos ? n : n.substr(0, second);
        if (address.substr(0, key.size()) == key) return i;
    }
    return -1;
}
// The last row whose name begins with the address's text up to its last bar; -1 when none.
template <class Row>
int FindCatalogRowByPrefix(const Row* rows, std::string_view address) {
    size_t last = address.rfind('|');
    if (last == std::string_view::npos) return -1;
    std::string_view prefix = address.substr(0, last);
    int found = -1;
    for (int i = 0; rows[i].Name[0]; ++i)
        if (std::string_view(rows[i].Name).starts_with(prefix)) found = i;
    return found;
}
// The index behind the address's second bar ("XX" reads 0); false without a second bar.
bool CatalogIndex(std::string_view address, long& index);

// A row's address prefix: kind, bar, the name filled up with blanks to 19
// characters (characters, not bytes), bar, index field.
std::string CatalogRowName(const char* kind, const char* name, const char* index);

// The three texts of a catalogue row for the selection pages.
void CatalogTexts(const char* symbol, DWORD address, const char* format, const char* description,
                  std::string* paramType, std::string* formatText, std::string* descriptionText);

} // namespace devcommon
