/*
 * Supplies the program's messages by id, with the built-in German wording as fallback. Text looks
 * up the default in the table and hands it, together with the id, to Lang_LocalString, whose
 * result the caller gets. Some entries are printf formats, so the table and the code that fills
 * them in have to be changed together.
 */
#include "download/texts.h"

#include <platform/lang.h>

namespace dl {

namespace {

// Pairs a text id with a string literal; the literal lives as long as the program, so nobody frees
// it.
struct Entry {
    int id;
    const char* text;
};

// The order of the entries has no meaning for the lookup, but an id should occur once, as a second
// entry with the same id would never be found. The same wording may stand under two ids, as "Datei
// wählen" does for T_CHOOSE_FILE and T_CHOOSE_FILE_COMPARE. Placeholders must keep their number,
// order and type, in a translation too: T_MASK_REFUSED takes two unsigned long values, so begin
// 0x1000 and length 0x200 appear as "00001000h" and "00000200h". The umlauts stand directly in the
// literals, so saving this source in another encoding can change the bytes shown.
const Entry kTexts[] = {
    {T_MODULINFO_READING, "Modulinfo wird gelesen..."},
    {T_DATE_TIME, "Datum/Uhrzeit"},
    {T_USER_NAME, "Benutzername"},
    {T_COMMENT, "Kommentar"},
    {T_CHOOSE_FIRST, "Erste Datei wählen"},
    {T_CHOOSE_SECOND, "Zweite Datei wählen"},
    {T_CHOOSE_FIRMWARE, "Firmware-Datei wählen"},
    {T_FILTER_HEX, "Hex-Dateien (*.hex; *.h86)"},
    {T_VERSION, "Download Version %s"},
    {T_FILTER_MVL, "Scrivora-Dateien (*.mvl)"},
    {T_FILTER_BINARY, "Binärdateien (*.bin)"},
    {T_SAVE_IEC_CODE, "IEC Code speichern unter"},
    {T_SAVE_IEC_DATA, "IEC Daten speichern unter"},
    {T_SAVE_RESOURCE, "Ressource speichern unter"},
    {T_FILTER_RESOURCE_SAVE, "Ressourcendateien (*.res; *.bin)"},
    {T_CHOOSE_FILE, "Datei wählen"},
    {T_FILTER_RES, "Ressource-Dateien (*.res)"},
    {T_FILTER_BIN, "Binär-Dateien (*.bin)"},
    {T_LANGUAGE_MENU, "Sprache..."},
    {T_TIMEOUT_DOWNLOAD, "Timeout während des Downloads"},
    {T_UPLOAD_OK, "Der Upload war erfolgreich!"},
    {T_NO_CONNECTION_TIP, "Keine Verbindung"},
    {T_DOWNLOAD_RUNNING, "Download wird durchgeführt..."},
    {T_CLEAR_FAILED, "Konnte Datenpunkt nicht abmelden"},
    {T_REGISTER_HANDLE_FAILED, "Konnte 'hdl_download' nicht anmelden!\nFehler: %u"},
    {T_CHOOSE_FILE_COMPARE, "Datei wählen"},
    {T_HISTORY_READ_FAILED_DL, "Konnte Userware-Historie nicht einlesen!"},
    {T_HISTORY_READ_FAILED, "Fehler beim Einlesen der Userware Historie!"},
    {T_SET_ADDRESS_FAILED, "Konnte Datenpunktadresse nicht setzen!\nFehler: %u"},
    {T_NETWORK_INIT, "Netzwerk wird initialisiert..."},
    {T_UPLOAD_RUNNING, "Upload wird durchgeführt..."},
    {T_WRITE_FAILED, "Konnte nicht Anmelden zum Schreiben!\nFehler: %u"},
    {T_NETWORK_FAILED, "Netzwerk konnte nicht initialisiert werden!"},
    {T_CHOOSE_UPLOAD_FILE, "Upload-Datei wählen"},
    {T_SECOND_NOT_OPENED, "Zweite Datei konnte nicht geöffnet werden!"},
    {T_REGISTER_FAILED,
     "Fehler beim Registrieren der Datenpunkte!\nÜberprüfen Sie ob Ihre 'CAN_KRAX.DLL' aktuell ist."},
    {T_RANGE167_READ, "Fehler beim Lesen der Datei 'Range167.h'"},
    {T_FIRST_NOT_OPENED, "Erste Datei konnte nicht geöffnet werden!"},
    {T_POLLTIME_FAILED, "Fehler beim Setzen der Zykluszeit!"},
    {T_RANGE167_OPEN, "Fehler beim Öffnen der Datei 'Range167.h'"},
    {T_NO_DEVICES, "Es wurden keine Geräte gefunden."},
    {T_ACTIVATE_FAILED, "Fehler beim Aktivieren!"},
    {T_TIMEOUT_UPLOAD, "Timeout während des Uploads"},
    {T_SCANFILE_OPEN, "Fehler beim Öffnen der Autoscan-Datei: %s!"},
    {T_ONLY_C167, "Es können nur Geräte mit einem C167 Prozessor gewählt werden!"},
    {T_NAME_REQUIRED, "Es muß ein Name eingegeben werden!"},
    {T_TIMER_FAILED, "Fehler beim Erzeugen eines Timers!"},
    {T_SCAN_NOT_STARTED, "AutoScan konnte nicht gestartet werden!"},
    {T_CONNECTED_TIP, "Verbindung zum Gerät"},
    {T_FILE_NOT_OPENED, "Die ausgewählte Datei kann nicht geöffnet werden!"},
    {T_FILES_EQUAL, "Die beiden Dateien sind identisch."},
    {T_COMPARE_RUNNING, "Vergleich wird durchgeführt..."},
    {T_LOGIN_FAILED, "Die Anmeldung bei Tellmar ist fehlgeschlagen!"},
    {T_FILES_DIFFER, "Die beiden Dateien sind nicht identisch."},
    {T_TIMEOUT_COMPARE, "Timeout während des Vergleichs"},
    {T_HISTORY_READING, "Historie wird gelesen..."},
    {T_FILE_REQUIRED, "Es muß eine Datei ausgwählt werden!"},
    {T_FILE_EXISTS, "Die Datei existiert bereits!\nSoll die Datei überschrieben werden?"},
    {T_ACCESS_DENIED, "Zugriff auf die Datei wurde verweigert!"},
    {T_NO_USERWARE, "Keine UW vorhanden oder Gerät befindet sich im 'Service'-Modus."},
    {T_CRC_OK, "Die UW auf dem Gerät entspricht der ausgewählten Datei. (CRC OK)"},
    {T_CRC_BAD, "Die UW auf dem Gerät entspricht nicht der ausgewählten Datei."},
    {T_NO_EXTENDED, "Die UW auf dem Gerät unterstützt nicht die erw. Informationen."},
    {T_NOT_C167, "Das angeschlossene Gerät besitzt keinen SAB80167 Prozessor."},
    {T_CRC_CHECKING, "CRC wird überprüft..."},
    {T_RANGEQZ1_READ, "Fehler beim Lesen der Datei 'Rangeqz1.h'"},
    {T_RANGEQZ1_OPEN, "Fehler beim Öffnen der Datei 'Rangeqz1.h'"},
    {T_RANGEKM_READ, "Fehler beim Lesen der Datei 'Range_KM.h'"},
    {T_RANGEKM_OPEN, "Fehler beim Öffnen der Datei 'Range_KM.h'"},
    {T_UPLOAD_IEC_CODE, "Upload für IEC Code wird durchgeführt..."},
    {T_UPLOAD_IEC_DATA, "Upload für IEC Daten wird durchgeführt..."},
    {T_UPLOAD_RESOURCE, "Upload für Ressource wird durchgeführt..."},
    {T_UPLOAD_NOT_POSSIBLE, "Ein Upload ist nicht möglich.\nBitte verwenden Sie dazu einen FTP-Browser."},
    {T_MASK_REFUSED, "Der Speicherbereich %08lXh, Länge %08lXh kann nicht hochgeladen werden!"},
    {T_NO_ANSWER, "Das Gerät hat nicht innerhalb von %lu ms geantwortet!"},
    {T_UPLOAD_NO_FILE, "Der Upload hat keine Datei erzeugt!"},
    {T_COMPARE_EQUAL, "Vergleich: Die Userware auf dem Gerät entspricht der ausgewählten Datei."},
    {T_COMPARE_DIFFERENT,
     "Vergleich fehlgeschlagen: Die Userware auf dem Gerät entspricht nicht der ausgewählten "
     "Datei, oder das Gerät konnte nicht gelesen werden."},
    {T_ENDS_AFTER_TRANSFER, "Programm wird beendet, sobald die Übertragung fertig ist..."},
    {T_CLOSES_AFTER_TRANSFER, "wird geschlossen, sobald die Übertragung fertig ist..."},
    {T_HISTORY_TEXT_FULL, "Hier sind höchstens %d Zeichen möglich; der Rest wird nicht übernommen."},
};

} // namespace

// Searches from the top and stops at the first match. An unknown id gives an empty string and not
// null, so the result can be used as a C string without a check; the price is that a forgotten
// table entry shows up only as a blank message.
const char* DefaultText(int id) {
    for (const Entry& e : kTexts)
        if (e.id == id) return e.text;
    return "";
}

// The default is looked up on each call, before the language library is asked. Where the result
// serves as a format, the arguments have to fit the wording that comes back and not just the
// German one.
const char* Text(int id) { return Lang_LocalString(id, DefaultText(id)); }

} // namespace dl
