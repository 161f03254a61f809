#include "monitor_link.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include <platform/debug.h>

#include "server_core.h"

namespace tlm {

namespace {
// Longer than a normal cycle holds SlotLock.
constexpr uint32_t kFeedLockWaitMs = 50;
} // namespace

bool MonitorLink::Load(const std::filesystem::path& file) {
    if (!library_.Open(file)) return false;
    Bind(library_.Handle());
    return Loaded();
}

void MonitorLink::Bind(void* module) {
    auto bind = [module](auto& fn, const char* name) {
        fn = module ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, name)) : nullptr;
    };
    bind(start_, "Moni_StartDialogThread");
    bind(end_, "Moni_EndDialogThread");
    bind(endInsert_, "Moni_List_EndInsert");
    bind(insertDriver_, "Moni_List_InsertDriver");
    bind(insertSlot_, "Moni_List_InsertSlot");
    bind(insertDevice_, "Moni_List_InsertDevice");
    bind(insertPoint_, "Moni_List_InsertPolldata");
    bind(insertString_, "Moni_List_InsertTellmarString");
    bind(insertData_, "Moni_List_InsertTellmarData");
}

void MonitorLink::Feed(const CServerCore& core, const std::vector<std::string>& lines,
                       const DWORD processIds[MONI_TABLE_SIZE], const DWORD sharedMemory[MONI_TABLE_SIZE],
                       const DWORD windows[MONI_TABLE_SIZE]) {
    if (!Loaded()) return;
    // The tables, the value lines, then the records; a refused insert ends the walk.
    auto walk = [&]() -> bool {
        if (insertData_ && (!insertData_("PROCESSID", processIds) || !insertData_("SHAREDMEMORY", sharedMemory) ||
                            !insertData_("HWNDARRAY", windows)))
            return false;
        if (insertString_)
            for (const std::string& line : lines)
                if (!insertString_(line.c_str())) return false;
        for (S_DRIVER* d = core.FirstDriver(); d; d = d->Next) {
            if (!insertDriver_(d)) return false;
            for (S_SLOT* s = d->FirstSlot; s; s = s->Next) {
                // The slot's part under its lock, so that no field is read while
                // its slot thread writes it; a busy slot is left out of this fill.
                // The wait is short: the feed runs on the core loop, and a slot in
                // a long transmit (a download) would hold up every client.
                SlotLockGuard lock = CServerCore::TryLockSlot(s, std::min(core.SlotLockTimeoutMs(), kFeedLockWaitMs));
                if (!lock) {
                    tdx::DebugLine("Tellmar: monitor feed leaves out slot %s (lock busy)", s->Name);
                    continue;
                }
                bool go = !insertSlot_ || insertSlot_(s);
                for (S_DEVICE* dev = s->FirstDevice; go && dev; dev = dev->Next) {
                    go = !insertDevice_ || insertDevice_(dev);
                    for (S_DATAPOINT* p = dev->FirstDataPoint; go && p; p = p->NextInDevice)
                        go = !insertPoint_ || insertPoint_(p);
                }
                lock.Release();
                if (!go) return false;
            }
        }
        return true;
    };
    walk();
    if (endInsert_) endInsert_();
}

} // namespace tlm
