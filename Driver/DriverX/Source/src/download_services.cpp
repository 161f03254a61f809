// Download and device-file services of the slot cycle. Downloads go to the
// driver's download code; the graphical-program services report failure
// until they are built, so that their entries count as failed with the server.
#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/frame.h"

DWORD Drv_RunDownload(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags) {
    if (auto routine = drvx::Description().download.routine) return routine(ctx, slot, node, file, flags);
    Drv_LogPrint("CAUTION: Download failed");
    return 0;
}
BOOL Att_CheckFileTransfer(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Att_CheckFileMemory(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Scrivora_LoadProg(S_DRIVERSLOT*, const char*, const char*, S_DATAPOINT*) { return 0; }
BOOL Userware_GetInfoAddress(S_DRIVERSLOT*, const char*, S_DATAPOINT*) { return 0; }
void Protocol2_AccessDataPoint(S_DRIVERSLOT*, S_DATAPOINT*) {}
