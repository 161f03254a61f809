#include "monitor_link.h"

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include <platform/debug.h>

#include "server_core.h"

namespace tlm {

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

LONG MonitorLink::EndInsert() {
    // A continuation still waiting for its slot finds the walk over.
    walk_.core = nullptr;
    ++walk_.serial;
    return endInsert_ ? endInsert_() : 0;
}

void MonitorLink::Finish() {
    // The walk's wait is kept: it may be the caller of this continuation.
    walk_.core = nullptr;
    walk_.driver = nullptr;
    walk_.slot = nullptr;
    ++walk_.serial;
    if (endInsert_) endInsert_();
}

void MonitorLink::Feed(const CServerCore& core, const std::vector<std::string>& lines,
                       const DWORD processIds[MONI_TABLE_SIZE], const DWORD sharedMemory[MONI_TABLE_SIZE],
                       const DWORD windows[MONI_TABLE_SIZE], SlotWait wait) {
    // A feed under way shows the records as they are when it reaches them.
    if (!Loaded() || Feeding()) return;
    // The tables, the value lines, then the records; a refused insert ends the walk.
    auto head = [&]() -> bool {
        if (insertData_ && (!insertData_("PROCESSID", processIds) || !insertData_("SHAREDMEMORY", sharedMemory) ||
                            !insertData_("HWNDARRAY", windows)))
            return false;
        if (insertString_)
            for (const std::string& line : lines)
                if (!insertString_(line.c_str())) return false;
        return true;
    };
    if (!head()) {
        if (endInsert_) endInsert_();
        return;
    }
    walk_.core = &core;
    walk_.driver = core.FirstDriver();
    walk_.slot = nullptr;
    walk_.inDriver = false;
    walk_.wait = std::move(wait);
    ++walk_.serial;
    WalkOn();
}

bool MonitorLink::InsertSlot(S_SLOT* s) {
    bool go = !insertSlot_ || insertSlot_(s);
    for (S_DEVICE* dev = s->FirstDevice; go && dev; dev = dev->Next) {
        go = !insertDevice_ || insertDevice_(dev);
        for (S_DATAPOINT* p = dev->FirstDataPoint; go && p; p = p->NextInDevice) go = !insertPoint_ || insertPoint_(p);
    }
    return go;
}

void MonitorLink::WalkOn() {
    Walk& w = walk_;
    while (w.driver) {
        if (!w.inDriver) {
            if (!insertDriver_(w.driver)) return Finish();
            w.inDriver = true;
            w.slot = w.driver->FirstSlot;
        }
        while (S_SLOT* s = w.slot) {
            // The slot's part under its lock, so that no field is read while
            // its slot thread writes it. A slot in a long transmit (a download)
            // is waited for off this thread, which serves the clients meanwhile.
            SlotLockGuard lock = CServerCore::TryLockSlot(s, 0);
            if (!lock && w.wait) {
                const unsigned serial = w.serial;
                w.wait(s, [this, serial, s](bool locked) {
                    if (serial != walk_.serial || !Feeding()) return; // the fill ended meanwhile
                    if (!locked) tdx::DebugLine("Tellmar: monitor feed leaves out slot %s (lock busy)", s->Name);
                    else if (!InsertSlot(s)) return Finish();
                    walk_.slot = s->Next;
                    WalkOn();
                });
                return;
            }
            if (!lock) tdx::DebugLine("Tellmar: monitor feed leaves out slot %s (lock busy)", s->Name);
            else if (!InsertSlot(s)) return Finish();
            lock.Release();
            w.slot = s->Next;
        }
        w.driver = w.driver->Next;
        w.inDriver = false;
    }
    Finish();
}

} // namespace tlm
