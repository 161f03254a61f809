/*
 * Holds four named mutexes, VQB2_SLOT0 to VQB2_SLOT3, behind one lock. Open skips those already
 * open and logs failures, so calling it again retries only the missing ones.
 */
#include "driverx/slot_mutexes.h"

#include <cstdio>

#include "driverx/drvlog.h"

namespace drvx {

void SlotMutexes::Open() {
    std::lock_guard guard(lock_);
    for (int n = 0; n < 4; ++n) {
        if (handles_[n].IsOpen()) continue;
        char name[24];
        snprintf(name, sizeof name, "VQB2_SLOT%d", n);
        if (!handles_[n].Create(name)) Drv_DebugPrint("%s: %s\n", name, handles_[n].Error().c_str());
    }
}

void SlotMutexes::Close() {
    std::lock_guard guard(lock_);
    for (tdx::NamedMutex& h : handles_) h.Close();
}

} // namespace drvx
