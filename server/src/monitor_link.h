#pragma once
// The server's side of the monitor library: its exports bound by name, each
// call a no-op while no monitor is loaded.
#include <filesystem>
#include <string>
#include <vector>

#include <tellmar/monitor_api.h>

#include "library.h"

namespace tlm {

class CServerCore;

class MonitorLink {
public:
    // Loads the monitor library; false (and no monitor) when it is missing.
    bool Load(const std::filesystem::path& file);
    // Binds the exports from an already loaded module (tests, or a linked monitor).
    void Bind(void* module);
    bool Loaded() const { return insertDriver_ != nullptr; }

    LONG StartDialogThread() { return start_ ? start_() : 0; }
    LONG EndDialogThread() { return end_ ? end_() : 0; }
    LONG EndInsert() { return endInsert_ ? endInsert_() : 0; }

    // The refill: the three client tables, the server's value lines, every
    // record depth-first (each slot under its lock), then the end of the fill.
    void Feed(const CServerCore& core, const std::vector<std::string>& lines, const DWORD processIds[MONI_TABLE_SIZE],
              const DWORD sharedMemory[MONI_TABLE_SIZE], const DWORD windows[MONI_TABLE_SIZE]);

private:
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
};

} // namespace tlm
