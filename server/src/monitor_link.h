#pragma once
// The server's side of the monitor library: its exports bound by name, each
// call a no-op while no monitor is loaded.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tellmar/monitor_api.h>

#include "library.h"

namespace tlm {

class CServerCore;

class MonitorLink {
public:
    // Runs the continuation once the slot's SlotLock is held (true) or its
    // wait is over (false), on the feed's thread, never blocking it meanwhile.
    using SlotWait = std::function<void(S_SLOT*, std::function<void(bool locked)>)>;

    // Loads the monitor library; false (and no monitor) when it is missing.
    bool Load(const std::filesystem::path& file);
    // Binds the exports from an already loaded module (tests, or a linked monitor).
    void Bind(void* module);
    bool Loaded() const { return insertDriver_ != nullptr; }

    LONG StartDialogThread() { return start_ ? start_() : 0; }
    LONG EndDialogThread() { return end_ ? end_() : 0; }
    // Ends a feed that waits for a slot, then the fill.
    LONG EndInsert();

    // The refill: the three client tables, the server's value lines, every
    // record depth-first (each slot under its lock), then the end of the fill.
    // A slot whose lock is taken is waited for through `wait` and the walk
    // goes on from there (without `wait` it is left out). Drivers and slots
    // must live until the feed has ended or EndInsert has run.
    void Feed(const CServerCore& core, const std::vector<std::string>& lines, const DWORD processIds[MONI_TABLE_SIZE],
              const DWORD sharedMemory[MONI_TABLE_SIZE], const DWORD windows[MONI_TABLE_SIZE], SlotWait wait = {});
    // A feed waits for a slot.
    bool Feeding() const { return walk_.core != nullptr; }

private:
    // Where the walk goes on: the slot `slot` of driver `driver`.
    struct Walk {
        const CServerCore* core = nullptr;
        S_DRIVER* driver = nullptr;
        S_SLOT* slot = nullptr;
        bool inDriver = false; // the driver's line is in
        SlotWait wait;
        unsigned serial = 0; // tells a stale continuation from the current one
    };
    // Walks on from walk_ until a slot must be waited for or the fill ends.
    void WalkOn();
    // The slot's part of the fill, its lock held; false when an insert was refused.
    bool InsertSlot(S_SLOT* slot);
    // Ends the walk and the fill.
    void Finish();

    Library library_;
    PFN_Moni_StartDialogThread start_ = nullptr;
    PFN_Moni_EndDialogThread end_ = nullptr;
    PFN_Moni_List_EndInsert endInsert_ = nullptr;
    PFN_Moni_List_InsertDriver insertDriver_ = nullptr;
    PFN_Moni_List_InsertSlot insertSlot_ = nullptr;
    PFN_Moni_List_InsertDevice insertDevice_ = nullptr;
    PFN_Moni_List_InsertPolldata insertPoint_ = nullptr;
    PFN_Moni_List_InsertTellmarString insertString_ = nullptr;
    PFN_Moni_List_InsertTellmarData insertData_ = nullptr;
    Walk walk_;
};

} // namespace tlm
