// Download and device-file services of the slot cycle. They are built in
// the download code; until then each reports failure so that its entries
// count as failed with the server.
#include "driverx/drvlog.h"
#include "driverx/frame.h"

DWORD DownloadRoutine(S_DRIVERSLOT*, const char*, const char*, const char*, DWORD) {
    Drv_LogPrint("CAUTION: Download failed");
    return 0;
}
BOOL Att_CheckFileTransfer(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Att_CheckFileMemory(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Scrivora_LoadProg(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Userware_GetInfoAddress(S_DRIVERSLOT*, const char*, S_DATAPOINT*) { return 0; }
void Protocol2_AccessDataPoint(S_DRIVERSLOT*, S_DATAPOINT*) {}
DWORD CanId_ReadDataPointBlocks(S_SLOT*, S_DATAPOINT**, LONG, S_DATAPOINT**) { return 0; }
BOOL CanId_ReadDataPointChecked(S_SLOT*, S_DATAPOINT**, LONG, S_DATAPOINT**) { return 0; }
BOOL CanId_AccessModuleMemory(BYTE, BYTE, BYTE, DWORD, LONG, LONG, LONG, WORD, const char*, const BYTE*, BYTE*,
                              S_DRIVERSLOT*) {
    return 0;
}
