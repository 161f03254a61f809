// CAN_VQB2 on the driver frame: what this driver sets in the frame's description.
#include "vqb2/description.h"

#include <driverx/download.h>

#include "vqb2/kovdev.h"
#include "vqb2/slot.h"

namespace vqb2 {

namespace {

// This library's string table holds the frame's texts one id below the frame's.
drvx::FrameTextIds Texts() {
    drvx::FrameTextIds t;
    t.moduleMissing = 10113;
    t.noFirmwareInCycle = 10218;
    t.notReady = 10201;
    t.userwareVariable = 10020;
    t.noFirmwareReadSend = 10102;
    t.noFirmwareReadRecv = 10000;
    t.noFirmwareWriteSend = 10019;
    t.noFirmwareWriteRecv = 10055;
    t.registryPathMissing = 10171;
    t.noReadBuffer = 10093;
    t.noWriteBuffer = 10219;
    t.routingLost = 10039;
    t.routingLostModuleInfo = 10037;
    return t;
}

// Every other text of the shared code, too, one id below the frame's; the
// frame's first id has none below it here (its default text shows).
int TextId(int frameId) {
    if (frameId <= 0) return frameId;
    return frameId > 10000 ? frameId - 1 : 0;
}

BOOL StartScan(const char* slot, const char* file, const char* parameter) {
    return drvx::StartScan(slot, file, parameter, ScanOptions());
}

drvx::DriverDescription Make() {
    drvx::DriverDescription d{
        "CAN_VQB2",           "CAN_VQB2", "2.80.0",    "CAN_QLX",
        kovdev::kSettingsKey, Texts(),    SlotKinds(), drvx::CanDownloadOptions(),
    };
    d.startScan = StartScan;
    d.slotIndex = drvx::CanSlotIndex;
    d.download.pipelined80515 = true;
    d.download.programPauses = false;
    d.download.textId = TextId;
    d.textId = TextId;
    d.transmit.singleServicesByProtocol = true;
    d.transmit.sendPauses = false;
    d.transmit.readBudget = true;
    d.transmit.budgetResult = true;
    return d;
}

} // namespace

const drvx::DriverDescription& Description() {
    static const drvx::DriverDescription d = Make();
    return d;
}

drvx::ScanOptions ScanOptions() {
    drvx::ScanOptions o;
    o.paced = false;
    o.texts.start = 10157;
    o.texts.searching = 10083;
    o.texts.found = 10156;
    o.texts.radio = 10169;
    o.texts.openFailed = 10170;
    o.texts.noModules = 10084;
    o.texts.noNysk500 = 10044;
    o.texts.noNysk530 = 10225;
    o.texts.notInitialised = 10043;
    o.texts.noInstallRoot = 10171;
    return o;
}

} // namespace vqb2
