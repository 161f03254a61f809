// The nine exports of the monitor library. They run on the server's feeding
// thread (its core loop).
#include <tellmar/monitor_api.h>

#include "fill.h"
#include "front.h"

#define MONI_EXPORT extern "C" __attribute__((visibility("default")))

using tellview::Fill;
using tellview::TheFront;

MONI_EXPORT LONG Moni_StartDialogThread() { return TheFront().Start(); }
MONI_EXPORT LONG Moni_EndDialogThread() { return TheFront().End(); }

// Ends the fill in two steps: End moves the tree out and releases the fill lock, and then HandOver
// passes it to the front. A second call without a new fill returns 0, because End has already
// cleared the flag.
MONI_EXPORT LONG Moni_List_EndInsert() {
    std::shared_ptr<tellview::StagedTree> tree;
    uint64_t number = 0;
    if (!Fill().End(&tree, &number)) return 0;
    TheFront().HandOver(std::move(tree), number);
    return 1;
}

// This and the other inserts return 1 when the record was taken and 0 when no fill runs or the
// memory could not be read.
MONI_EXPORT LONG Moni_List_InsertDriver(const S_DRIVER* driver) { return Fill().InsertDriver(driver); }
MONI_EXPORT LONG Moni_List_InsertSlot(const S_SLOT* slot) { return Fill().InsertSlot(slot); }
MONI_EXPORT LONG Moni_List_InsertDevice(const S_DEVICE* device) { return Fill().InsertDevice(device); }
MONI_EXPORT LONG Moni_List_InsertPolldata(const S_DATAPOINT* point) { return Fill().InsertPoint(point); }
MONI_EXPORT LONG Moni_List_InsertTellmarString(const char* text) { return Fill().InsertString(text); }
MONI_EXPORT LONG Moni_List_InsertTellmarData(const char* table, const DWORD* values) {
    return Fill().InsertData(table, values);
}
