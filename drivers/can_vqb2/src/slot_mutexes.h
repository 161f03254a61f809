#pragma once
// The four named mutexes "VQB2_SLOT0".."VQB2_SLOT3" the CAN drivers of the
// family hold open while loaded (opened or created at start, never waited on).
namespace drvx {

void OpenSlotMutexes();
void CloseSlotMutexes();
// How many of the four are open (tests).
int OpenSlotMutexCount();

} // namespace drvx
