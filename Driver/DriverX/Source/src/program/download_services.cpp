// Download and device-file services of the slot cycle. Downloads and the
// graphical-program services of older modules go to the driver's download
// code; a driver without it reports failure, so that the entries stay unanswered.
#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"

DWORD Drv_RunDownload(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags) {
    if (auto routine = drvx::Description().download.routine) return routine(ctx, slot, node, file, flags);
    Drv_LogPrint("CAUTION: Download failed");
    return 0;
}
BOOL Drv_RunAttributeTransfer(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp) {
    auto transfer = drvx::Description().download.attributeTransfer;
    return transfer ? transfer(ctx, slot, node, dp) : 0;
}
BOOL Drv_RunProgramLoad(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp) {
    auto load = drvx::Description().download.programLoad;
    return load ? load(ctx, slot, node, dp) : 0;
}

BOOL Userware_GetInfoAddress(S_DRIVERSLOT* ctx, const char* slot, S_DATAPOINT* dp) {
    if (ctx->UserwareBase == 0 && L7_Drv_GetUserwareBase(ctx) == 0) {
        Drv_ShowMessageAsync(Drv_FrameString(10058,
                                             "In dem angesprochenen Modul läuft keine Userware bzw. ist diese "
                                             "angehalten\n==> Neu einschalten und ggf. Userware neu laden"));
        L7_Drv_ForgetModul(ctx, slot, dp->Node ? dp->Node->Node : "");
        return 0;
    }
    // Fields of the userware information: mode, error, kernel version, parameter mode, save.
    static constexpr DWORD kOffsets[5] = {576, 584, 580, 592, 593};
    if (dp->Address < 1 || dp->Address > 5) return 0;
    dp->Address = ctx->UserwareBase + kOffsets[dp->Address - 1];
    dp->AddressMode = ADRESSMODE_C_VARIABLE;
    return 1;
}
