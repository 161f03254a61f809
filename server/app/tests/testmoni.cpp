// Test monitor library: writes each call the server makes into the file
// named by TESTMONI_LOG; its dialog start asks for a refill the way the real
// monitor does (message 5054 posted to the host).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tellmar/host_api.h>
#include <tellmar/monitor_api.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool g_filling = false;

void Log(const char* fmt, const char* a = "", unsigned long b = 0) {
    const char* file = std::getenv("TESTMONI_LOG");
    if (!file || !*file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, fmt, a, b);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// TESTMONI_REFUSE names the one kind of insert that answers 0 ("driver", "line", ...).
LONG Answer(const char* kind) {
    const char* refuse = std::getenv("TESTMONI_REFUSE");
    if (refuse && std::strcmp(refuse, kind) == 0) return 0;
    return g_filling;
}

} // namespace

EXPORT LONG Moni_StartDialogThread() {
    Log("moni start%s", "");
    g_filling = true;
    tellmar::host::PostMessage(tellmar::host::MSG_MONITOR_REFILL, MONI_REFILL_WPARAM, 0);
    return 1;
}
EXPORT LONG Moni_EndDialogThread() {
    Log("moni end dialog%s", "");
    return 0;
}
EXPORT LONG Moni_List_EndInsert() {
    Log("moni end insert%s", "");
    const bool was = g_filling;
    g_filling = false;
    return was;
}
EXPORT LONG Moni_List_InsertDriver(const S_DRIVER* d) {
    Log("moni driver %s", d->Name);
    return Answer("driver");
}
EXPORT LONG Moni_List_InsertSlot(const S_SLOT* s) {
    Log("moni slot %s", s->Name);
    return Answer("slot");
}
EXPORT LONG Moni_List_InsertDevice(const S_DEVICE* d) {
    Log("moni device %s", d->Node);
    return Answer("device");
}
EXPORT LONG Moni_List_InsertPolldata(const S_DATAPOINT* p) {
    Log("moni point %s%lu", "", p->Address);
    return Answer("point");
}
EXPORT LONG Moni_List_InsertTellmarString(const char* text) {
    Log("moni line %s", text);
    return Answer("line");
}
EXPORT LONG Moni_List_InsertTellmarData(const char* table, const DWORD* values) {
    Log("moni table %s %lu", table, values[1]);
    return Answer("table");
}
