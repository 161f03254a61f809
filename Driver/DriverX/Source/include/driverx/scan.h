#pragma once
// The network scan: a thread per slot asks every module number for its
// identification, reads the userware texts of the modules that carry some,
// looks for the radio devices of both kinds and writes the scan file that the
// download program reads. All time goes through the clock service.
#include <cstdint>
#include <cstdio>
#include <string>

#include "driverx/types.h"

struct S_DRIVERSLOT;

namespace drvx {

class Driver;

// Text ids of the scan's progress texts and file texts (a driver of the
// family may use its own), and whether the module phase paces its requests.
struct ScanTexts {
    int start = 10158;          // "Start des Scans"
    int searching = 10084;      // "%5.1fs Modul: suchen..."
    int found = 10157;          // "%5.1fs Modul: %d gefunden"
    int radio = 10170;          // "%7.1fs Regler %4d: %4d gefunden"
    int openFailed = 10171;     // "Fehler beim Öffnen der SCAN Datei!"
    int noModules = 10085;      // "Keine CAN_K???.DLL Module gefunden"
    int noNysk500 = 10045;      // "Keine NYSK500.DLL Controller gefunden!"
    int noNysk530 = 10226;      // "Keine NYSK530.DLL Controller gefunden!"
    int notInitialised = 10044; // "Netzwerk wurde nicht initialisiert!"
    int noInstallRoot = 10172;  // "Es fehlt der Registry Eintrag software\tandrix!" (the bus scan)
    int escaped = 0;            // "Ende des Scans" from an escape until the scan ends; 0: "End of Scan" at once
};

class Driver;

struct ScanOptions {
    ScanTexts texts;
    bool paced = true; // pause after each module and radio request by the baud rate
    // A driver's own scan (`body`): without the install path ("Path" under
    // Software\tandrix) it shows this text in the driver's message box and ends
    // before the file is opened; 0: not asked. The bus scan always asks
    // (`texts.noInstallRoot`); it keeps the slot's ScanRunning set when it
    // ends there or at a file it cannot open, until the scan is escaped.
    int noInstallPath = 0; // "Es fehlt der Registry Eintrag software\tandrix!"
    // The driver's own scan of a slot into the opened file (after the file
    // opened, before it is closed); null: the bus scan. `*run` turns 0 when
    // the scan is escaped (the slot's ScanRunning stays set until it ends).
    void (*body)(Driver& driver, int slotNumber, FILE* file, const char* parameter, uint32_t began,
                 const BYTE* run) = nullptr;
};

// The three scan exports. StartScan: 1 started, 0 not (a scan of the slot
// runs, or no thread); it first waits for a transmit, receive or idle call of
// the slot under way. EscapeScan stops the scan last started. A scan that
// has not touched the slot's context (not begun yet, or ended before it
// began) gives the slot back before EscapeScan returns; otherwise it waits at
// most 3000 ms for the thread, and a thread still running then keeps the
// slot's ScanRunning set until it ends, and is joined before the slot's next
// scan and at ScanShutdown.
BOOL StartScan(const char* slot, const char* file, const char* parameter, const ScanOptions& options = {});
void EscapeScan();
char* ProgressScan(char* buffer, LONG size);
// Scan starts of a slot waiting for a call of that slot to return (tests).
int ScanStartsWaiting(Driver& driver, int slot);
// Joins every scan thread (library unload, tests).
void ScanShutdown();
// The scan itself, on the calling thread (the scan thread's body).
void Scan_ThreadProc(int slotNumber, const ScanOptions& options);

// The progress text that ProgressScan returns.
void SetScanProgress(const char* text);
// A text area read from a module as it goes into the scan file (UTF-8): cut
// at its size and at its first NUL, its bytes in the system's code page
// (Windows-1252); a byte that is no text (a control character, one the code
// page leaves undefined, erased flash 0xFF) is shown as "<XX>", its value in
// hexadecimal.
std::string ScanAreaText(const BYTE* bytes, size_t size);
// Whether a device library of that name is in the install root's DEVICE folder (any case).
bool DeviceLibraryPresent(const char* name);

// One module's section of the scan file, from the decoded context copy and
// the four texts read from the module.
void Scan_WriteModulSection(FILE* file, const S_DRIVERSLOT& module, DWORD number, const char* userware,
                            const char* date, const char* time, const char* graphical);

// The scan file a client names: a Windows form normalised, relative to the
// current folder. Opened only when missing or a regular file (never through a
// symbolic link at its last part, never a folder or device), then emptied;
// its folder is never created. Null when refused.
FILE* OpenScanFile(const char* name);

} // namespace drvx
