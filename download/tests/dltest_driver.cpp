// DLTEST: a transport driver for the download program's tests. Reads are
// answered from the script file named by DLTEST_SCRIPT (read again when it
// changes or is replaced), download handle entries (address mode 17) are logged to DLTEST_LOG.
//
// Script lines "key=value": silent=1 (no answers), busy=<cycles of 100 ms>,
// result=fail, noupload=1 (an upload writes no file), scan=<text, \n for a
// line break>, and the values by name: firmware, derivative, date, time,
// label, serial, struct, running, proc, tag, crc, mem.<8 hex digits>.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <tellmar/device_api.h>
#include <tellmar/driver_api.h>
#include <tellmar/records.h>

#include "dltest_ids.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::map<std::string, std::string> g_script;
timespec g_scriptTime{};
off_t g_scriptSize = -1;
ino_t g_scriptInode = 0;
int g_scanPolls = 0;

void LoadScript() {
    const char* file = std::getenv("DLTEST_SCRIPT");
    if (!file) return;
    struct stat st {};
    if (stat(file, &st) != 0) return;
    if (st.st_mtim.tv_sec == g_scriptTime.tv_sec && st.st_mtim.tv_nsec == g_scriptTime.tv_nsec &&
        st.st_size == g_scriptSize && st.st_ino == g_scriptInode)
        return;
    g_scriptTime = st.st_mtim;
    g_scriptSize = st.st_size;
    g_scriptInode = st.st_ino;
    g_script.clear();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) g_script[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

const char* Value(const std::string& key) {
    auto it = g_script.find(key);
    return it == g_script.end() ? nullptr : it->second.c_str();
}

void Log(const char* format, DWORD flags, const char* path) {
    const char* file = std::getenv("DLTEST_LOG");
    if (!file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, format, unsigned(flags), path);
        std::fclose(f);
    }
}

// Whether the history file beside a program file exists.
bool HistoryFileExists(const std::string& path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    const std::string ddf = (dot != std::string::npos && dot > slash + 1 ? path.substr(0, dot) : path) + ".DDF";
    struct stat st {};
    return stat(ddf.c_str(), &st) == 0;
}

// The script key of a read entry.
std::string KeyOf(const S_DATAPOINT* p) {
    if (p->AddressMode == 1) {
        char k[32];
        std::snprintf(k, sizeof k, "mem.%08x", unsigned(p->Address));
        return k;
    }
    if (p->AddressMode == 0 && p->Address < DLTEST_IDS) return kDltestKeys[p->Address];
    return {};
}

// Unknown values are answered with zeros, so that the device stays out of its error mode.
bool Answer(S_DATAPOINT* p) {
    if (!p->DataBufferRead) return false;
    std::memset(p->DataBufferRead, 0, size_t(p->SizeDataBuffer));
    const char* v = Value(KeyOf(p));
    if (!v || p->OnlineDataType == DATATYPE_ERRORTELEGRAMM) return true;
    switch (p->OnlineDataType) {
    case DATATYPE_STRING: std::strncpy(reinterpret_cast<char*>(p->DataBufferRead), v, size_t(p->SizeDataBuffer)); break;
    case DATATYPE_FLOAT: {
        const float f = std::strtof(v, nullptr);
        std::memcpy(p->DataBufferRead, &f, std::min<size_t>(4, size_t(p->SizeDataBuffer)));
        break;
    }
    default: {
        const unsigned long n = std::strtoul(v, nullptr, 0);
        for (LONG i = 0; i < p->SizeDataBuffer && i < 4; ++i) p->DataBufferRead[i] = BYTE(n >> (8 * i));
    }
    }
    return true;
}

} // namespace

EXPORT BOOL Driver_InitDriverSlot(const char*, const char*) { return TRUE; }
EXPORT LONG Driver_DeinitDriverSlot(const char*) { return 0; }
EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT*) { return 50; }
EXPORT DWORD Driver_GetRestartTime() { return 200; }

// A module in error is asked again through its running bit.
EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT*, S_DEVICE*, BYTE* mode, DWORD* address, BYTE* check, DWORD* checkFlag) {
    *mode = 0;
    *address = DLTEST_RUNNING;
    std::memset(check, 0, 4);
    *checkFlag = 0;
    return TRUE;
}

EXPORT LONG Driver_SlotTransmitData(S_SLOT*, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_mutex);
    LoadScript();
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->AddressMode != 17 || p->Send != 1 || !p->DataBufferWrite) continue;
        const char* path = reinterpret_cast<const char*>(p->DataBufferWrite);
        Log(HistoryFileExists(path) ? "flags=%08X path=%s ddf\n" : "flags=%08X path=%s\n", p->Address, path);
        const char* busy = Value("busy");
        if (busy) usleep(useconds_t(std::atoi(busy)) * 100000);
        const char* result = Value("result");
        if (result && std::strcmp(result, "fail") == 0) continue;
        if ((p->Address & 0x80) && !Value("noupload")) {
            if (FILE* f = std::fopen(path, "w")) {
                std::fputs(":0400000055AA55AAFE\n:00000001FF\n", f);
                std::fclose(f);
            }
        }
        p->Send = 0;
    }
    return 1; // nonzero: the server evaluates the list in the next cycle
}

EXPORT LONG Driver_SlotReceiveData(S_SLOT*, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_mutex);
    LoadScript();
    const char* silent = Value("silent");
    if (silent && std::strcmp(silent, "1") == 0) return 1;
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->Send == 1 && p->AddressMode != 17) p->Send = 0;
        if (p->Receive == 1 && Answer(p)) {
            p->Receive = 0;
            ++p->CountOfRead;
        }
    }
    return 1;
}

EXPORT BOOL Driver_StartScan(const char*, const char* file, const char*) {
    std::lock_guard lock(g_mutex);
    LoadScript();
    g_scanPolls = 0;
    Log("scan=%u file=%s\n", 0, file);
    const char* text = Value("scan");
    if (!text) return TRUE;
    if (FILE* f = std::fopen(file, "w")) {
        for (const char* c = text; *c; ++c) {
            if (c[0] == '\\' && c[1] == 'n') {
                std::fputc('\n', f);
                ++c;
            } else {
                std::fputc(*c, f);
            }
        }
        std::fclose(f);
    }
    return TRUE;
}

EXPORT BOOL Driver_EscapeScan() {
    Log("escape=%u%s\n", 0, "");
    return TRUE;
}

EXPORT char* Driver_ProgressScan(char* buffer, LONG size) {
    std::lock_guard lock(g_mutex);
    const char* text = ++g_scanPolls < 3 ? "Scanning M3" : "End of Scan";
    std::snprintf(buffer, size_t(size), "%s", text);
    return buffer;
}
