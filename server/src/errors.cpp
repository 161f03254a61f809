/*
 * Turns a numeric error code into a fixed German message for display or logging. The lookup is a
 * single switch over constants with no shared state, so it needs no setup and can be called from
 * several threads at once. Severity is not reported separately: some texts begin with "Warnung",
 * and that wording is the only sign of it here.
 */
#include "errors.h"

namespace tlm {

// The result points to a string literal with static storage, so callers must neither free nor
// modify it, and it stays valid for the whole run. It is never null. A wider integer is reduced
// modulo 65536 on the way in: 65539 arrives as 3 and gets that code's text.
const char* Server_ErrorText(uint16_t code) {
    switch (code) {
    case 3: return "Init: Kein gemeinsamer Speicherbereich.";
    case 4: return "nicht genügend dynamischer Speicher";
    case 5: return "Name der Driver-DLL zu lang";
    // One code covers both a missing file and lack of memory, so the text cannot tell the two
    // apart; code 15 does the same for the Device-DLL.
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
    // 27 has no case of its own and ends in the default; the numbering also skips 38, 39, 45, 47
    // and 48.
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
    // Catches the gaps, everything above 51 and also 0 to 2, so passing 0 yields this text rather
    // than an empty string.
    default: return "unbekannte Fehlermeldung";
    }
}

} // namespace tlm
