/*
 * Opens, closes and counts the four named mutexes VQB2_SLOT0 to VQB2_SLOT3, which live in one
 * static object whose lock each of the three calls takes first.
 */
#include "driverx/slot_mutexes.h"

#include <cstdio>
#include <mutex>

#include <platform/named_objects.h>

#include "driverx/drvlog.h"

namespace drvx {

namespace {

struct SlotMutexes {
    std::mutex lock;
    tdx::NamedMutex handles[4];
};

SlotMutexes& Mutexes() {
    static SlotMutexes m;
    return m;
}

} // namespace

void OpenSlotMutexes() {
    SlotMutexes& m = Mutexes();
    std::lock_guard guard(m.lock);
    for (int n = 0; n < 4; ++n) {
        // Handles already open are kept, so a repeated call tries only the closed ones; one
        // failure does not stop the rest.
        if (m.handles[n].IsOpen()) continue;
        char name[24];
        snprintf(name, sizeof name, "VQB2_SLOT%d", n);
        if (!m.handles[n].Create(name)) Drv_DebugPrint("%s: %s\n", name, m.handles[n].Error().c_str());
    }
}

void CloseSlotMutexes() {
    SlotMutexes& m = Mutexes();
    std::lock_guard guard(m.lock);
    for (tdx::NamedMutex& h : m.handles) h.Close();
}

int OpenSlotMutexCount() {
    SlotMutexes& m = Mutexes();
    std::lock_guard guard(m.lock);
    int open = 0;
    for (const tdx::NamedMutex& h : m.handles) open += h.IsOpen() ? 1 : 0;
    return open;
}

} // namespace drvx
