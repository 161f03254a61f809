#pragma once
// The exports of the monitor library as the server calls them (main thread).
// Every record pointer is only read during the call.
#include <cstdint>
#include <tellmar/records.h>

extern "C" {
typedef LONG (*PFN_Moni_StartDialogThread)(void);
typedef LONG (*PFN_Moni_EndDialogThread)(void);
typedef LONG (*PFN_Moni_List_EndInsert)(void);
typedef LONG (*PFN_Moni_List_InsertDriver)(const S_DRIVER* driver);
typedef LONG (*PFN_Moni_List_InsertSlot)(const S_SLOT* slot);
typedef LONG (*PFN_Moni_List_InsertDevice)(const S_DEVICE* device);
typedef LONG (*PFN_Moni_List_InsertPolldata)(const S_DATAPOINT* point);
typedef LONG (*PFN_Moni_List_InsertTellmarString)(const char* text);
// table: "PROCESSID", "SHAREDMEMORY" or "HWNDARRAY"; values: MONI_TABLE_SIZE entries.
typedef LONG (*PFN_Moni_List_InsertTellmarData)(const char* table, const DWORD* values);
}

enum : int32_t {
    MONI_TABLE_SIZE = 40,
    MONI_REFILL_MESSAGE = 5054, // posted by the monitor, wParam 2000
    MONI_REFILL_WPARAM = 2000,
};
