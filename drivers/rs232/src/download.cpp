// The serial build of the shared download code: its options for the serial
// line (short module telegrams, no programming pauses, the modem reconnect),
// the modem guard in front of every download and this driver's text ids.
#include <cstring>
#include <strings.h>

#include <driverx/com_port.h>
#include <driverx/download.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>

#include "download.h"
#include "modem.h"
#include "telegrams.h"

namespace rs232 {

namespace {

// A "TAPI" slot needs its call before a download touches anything.
bool ModemGuard(S_DRIVERSLOT*, const char* slot) {
    if (!IsModemSlotName(slot)) return true;
    ModemPath* modem = Modem();
    if (modem && modem->IsConnected()) return true;
    const char* text = Drv_LocalString(10180, "Bitte stellen Sie zuerst eine Verbindung via TAPI her");
    Drv_LogPrint("%s", text);
    Drv_ShowMessageAsync(text);
    return false;
}

struct TextPair {
    int frame, own;
};
// The shared code's texts under this driver's ids.
constexpr TextPair kTexts[] = {
    {10033, 10032}, // "%d.Löschen %s"
    {10052, 10054}, // "%d.Neustart %s"
    {10214, 10256}, // "Bitte warten"
    {10197, 10239}, // "Kein oder falsches Flash / falscher Hersteller!"
    {10143, 10175}, // "Kein oder falsches AMD 29F010 Flash"
    {10015, 10015}, // "Sektor %2d vom AMD 29F010 ist schreibgeschützt!"
    {10076, 10085}, // "Polling Bit AMD 29F010 defekt, bitte Flash tauschen!"
    {10142, 10174}, // "AMD 29F010 nicht zu 0xFF gesetzt! Bitte tauschen Sie das Flash!"
    {10121, 10146}, // "Unbekannte Fehlermeldung Löschen des Flags!"
    {10141, 10173}, // "Zeitüberwachung beim Rücksetzen des Moduls!"
    {10161, 10198}, // "SEEPROM-Werte aus dem Modul konnten nicht gelesen werden!"
    {10026, 10025}, // "Scrivora Module FW < 1.30 können nicht via RS232 geroutet werden!"
};

LONG InQueue(BYTE port) { return LONG(Com_GetInQueue(port)); }
LONG Read(BYTE port, DWORD count, BYTE* buffer) { return LONG(Com_Read(port, count, buffer)); }

} // namespace

bool IsModemSlotName(const char* slot) { return slot && strncasecmp(slot, "TAPI", 4) == 0; }

int DownloadTextId(int frameId) {
    for (const TextPair& t : kTexts)
        if (t.frame == frameId) return t.own;
    // A frame id that is another text here: no id of its own, the default text.
    for (const TextPair& t : kTexts)
        if (t.own == frameId) return 0;
    if (frameId == 10180) return 0;
    return frameId;
}

drvx::DownloadOptions DownloadOptions() {
    drvx::DownloadOptions o;
    o.routine = &DownloadRoutine;
    o.attributeTransfer = &Att_CheckFileTransfer;
    o.programLoad = &Scrivora_LoadProg;
    o.pacedChannels = 0;
    o.exchangeOnLine = false;
    o.pipelined80515 = false;
    o.programPauses = false;
    o.modemReconnect = true;
    o.networkVoltage = true;
    o.comInQueue = &InQueue;
    o.comRead = &Read;
    o.shortExchange = &Serial_ExchangeShortTelegram;
    o.mayDownload = &ModemGuard;
    o.textId = &DownloadTextId;
    o.programVoltage = false;
    o.canIdModulZero = true;
    return o;
}

} // namespace rs232
