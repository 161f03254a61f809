/*
 * Gives checked access to the texts and byte runs of a client block, memory that another side may
 * change at the same time. The four block methods test offset and length with InRange before they
 * touch bytes_, and report a refusal through their return value, so callers have to look at it.
 * The free functions use no block and keep no state: they sort operation and message numbers and
 * turn error codes into fixed German texts.
 */
#include "tellmar/client_block.h"

#include <algorithm>

namespace tellmar {

// The valid numbers have gaps, so a plain range test would not do: 16, 17, 25, 26, 28 to 31 and
// everything above 32 are refused. A new operation needs its own case here.
bool IsKnownOperation(uint32_t op) {
    switch (op) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 27:
    case 32: return true;
    default: return false;
    }
}

// Tests the message number alone and does not ask IsKnownOperation: 5050, the message of operation
// 25, passes although that operation is unknown. The four messages named below are refused even
// inside the range.
bool IsBlockRequest(uint32_t msg) {
    if (msg < REQUEST_FIRST || msg > REQUEST_LAST) return false;
    return msg != REQUEST_LOGIN && msg != REQUEST_LOGIN_WINDOW && msg != REQUEST_LAST_SETDRIVER_WPARAM &&
           msg != REQUEST_LAST_LOGOUT_WPARAM;
}

// The view points at a string literal, so it stays valid for the whole run and needs no freeing.
// Codes without a case, 0 among them, share the default text, so log the number as well where it
// matters.
std::string_view ErrorText(uint16_t code) {
    switch (code) {
    case 3: return "Init: Kein gemeinsamer Speicherbereich.";
    case 4: return "nicht genügend dynamischer Speicher";
    case 5: return "Name der Driver-DLL zu lang";
    case 6: return "Fehler beim Laden der Driver-DLL (nicht gefunden, kein Speicher)";
    case 7: return "in Driver-DLL fehlen die Funktionen Driver_SlotTransmitData()/Driver_SlotReceiveData";
    case 8: return "in Driver-DLL fehlt die Funktion Driver_WindowDriverParameter() ";
    case 9: return "Warnung: Slot ist bereits initialisiert";
    case 10: return "Fehler: Fehler bei der Initialisierung eines Slots";
    case 11: return "Funktion Driver_InitDriverSlot() fehlt in Driver-DLL";
    case 12: return "Funktion Driver_GetSchedulerCycle() fehlt in Driver-DLL";
    case 13: return "Fehler in Device-DLL, Funktion Device_SelectDevice() fehlt";
    case 14: return "Name der Device-DLL zu lang";
    case 15: return "Fehler beim Laden der Device-DLL (nicht gefunden, kein Speicher)";
    case 16: return "Fehler in Device-DLL, Funktion Device_WindowSelectDataPoint() fehlt";
    case 17: return "Fehler in Device-DLL, Funktion Device_CheckDriver() fehlt";
    case 18: return "Name eines Gerätes oder Slots zu lang";
    case 19: return "Datenpunkt ist unbekannt";
    case 20: return "Warnung: Datenpunkt existiert bereits";
    case 21: return "RegisterDatatPoint: Verletzung der Zugriffsart";
    case 22: return "Pollzeit ist nicht zulässig";
    case 23: return "Funktion  Driver_GetPreTime() fehlt in Driver-DLL";
    case 24: return "Warnung Daten lesen: Geräteausfall";
    case 25: return "Datenpunkt kann nicht gelesen werden (Zugriffsfehler)";
    case 26: return "Lesen: keine gültigen Daten";
    case 28: return "Datenpunkt kann nicht geschrieben werden (Zugriffsfehler)";
    case 29: return "interner Fehler in ClearDataPoint: Schreiben ist blockiert";
    case 30: return "interner Fehler in ClearDataPoint: dynamischer Speicher des Datenpunktes kann nicht freigegeben";
    case 31: return "Funktion im Treiber nicht verfügbar";
    case 32: return "Scan läuft bereits";
    case 33: return "Start Scan: Driver meldet Fehler";
    case 34: return "Warnung: Slot nicht initialisiert";
    case 35: return "Driver-DLL nicht vorhanden";
    case 36: return "Slot nicht angemeldet";
    case 37: return "interner Fehler: Schreib/Leseliste ist blockiert";
    case 40: return "interner Lesepuffer ist zu klein";
    case 41: return "Autoscan: Slot nicht initialisiert";
    case 42: return "Warnung Daten lesen: Echtzeitfehler";
    case 43: return "SetDataPointAddress: Datenpunkt nicht geändert (noch aktiv)";
    case 44: return "SetDataPointAddress: Puffer für Änderung zu klein";
    case 46: return "InitSlot: Slotthread hält nicht an";
    case 49: return "SetReadData: Datenpunkt hat schon gültige Daten";
    case 50: return "Activate: Datenpunkt darf nicht aktiviert werden";
    case 51: return "Init: Maximale Anzahl Clients erreicht.";
    default: return "unbekannte Fehlermeldung";
    }
}

std::optional<std::string> ClientBlock::ReadText(size_t off, size_t field) const {
    if (field == 0 || !InRange(off, field)) return std::nullopt;
    // Copy first: the other side may change the block while we look at it.
    std::string copy(reinterpret_cast<const char*>(bytes_.data() + off), field);
    // The terminator must lie inside the field, otherwise there is no text. With "CAN_0" in a
    // 256-byte field the NUL is found at 5 and five characters are returned; a NUL in the first
    // byte gives an empty string, not nullopt.
    const size_t nul = copy.find('\0');
    if (nul == std::string::npos) return std::nullopt;
    copy.resize(nul);
    return copy;
}

bool ClientBlock::WriteText(size_t off, std::string_view text, size_t field) {
    // One byte is kept for the terminator, so a field of 256 takes at most 255 characters and a
    // field of 0 takes nothing. A NUL inside the text is refused because ReadText would stop
    // there.
    if (!InRange(off, field) || text.size() >= field || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(bytes_.data() + off, text.data(), text.size());
    bytes_[off + text.size()] = 0;
    return true;
}

// On refusal the caller's buffer keeps its old content.
bool ClientBlock::ReadBytes(size_t off, std::span<uint8_t> out) const {
    if (!InRange(off, out.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + off, out.size());
    return true;
}

bool ClientBlock::WriteBytes(size_t off, std::span<const uint8_t> in) {
    if (!InRange(off, in.size())) return false;
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!in.empty()) std::memcpy(bytes_.data() + off, in.data(), in.size());
    return true;
}

} // namespace tellmar
