// DLTESTDEV: resolves exactly the download program's address strings for the
// DLTEST driver.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <initializer_list>

#include <tellmar/device_api.h>

#include "dltest_ids.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Known {
    const char* address;
    DltestId id;
};
const Known kKnown[] = {
    {"0|nVersionOfFirmware |00", DLTEST_FIRMWARE},   {"0|FIRMWARE Epromstand|00", DLTEST_FIRMWARE},
    {"0|szFirmwareLabel    |00", DLTEST_DERIVATIVE}, {"0|Modul-Derivat      |00", DLTEST_DERIVATIVE},
    {"6|szDate             |00", DLTEST_DATE},       {"6|szTime             |00", DLTEST_TIME},
    {"6|szUserwareLabel    |00", DLTEST_LABEL},      {"0|EE FabNumber       |00", DLTEST_SERIAL},
    {"0|Seriennummer       |112", DLTEST_SERIAL},    {"0|psUserwareModul    |00", DLTEST_STRUCT},
    {"0|Userware Struktur  |15", DLTEST_STRUCT},     {"0|bSwitchUWRunning   |00", DLTEST_RUNNING},
    {"0|Userware Running   |07", DLTEST_RUNNING},    {"0|nProcessorType     |00", DLTEST_PROC},
    {"0|Prozessortyp Nummer|00", DLTEST_PROC},       {"1|Adr=0001fe04            |Text ", DLTEST_TAG},
    {"0|EE FW-CS without H.|00", DLTEST_CRC},        {"0|Userware-CRC       |113", DLTEST_CRC},
};

// "1|Adr=%08x" followed by one of the program's suffixes.
bool MemoryAddress(const char* a, DWORD* out) {
    unsigned v = 0;
    char tail[32] = {};
    if (std::sscanf(a, "1|Adr=%8x%31[^\n]", &v, tail) != 2) return false;
    for (const char* t : {"            |Doppelw.p.", "       |Datum", "       |Zeit", "       |Text"})
        if (std::strcmp(tail, t) == 0) {
            *out = v;
            return true;
        }
    return false;
}

} // namespace

EXPORT BOOL Device_CheckDriver(char* driver) { return driver && strncasecmp(driver, "DLTEST", 6) == 0; }

EXPORT BOOL Device_DataPointInfo(char* driver, const char*, const char*, const char*, char* address, BYTE* mode,
                                 DWORD* addr, DWORD* dataType, DWORD* targetType, WORD* access, PFN_CONVERTREAD* read,
                                 PFN_CONVERTWRITE* write, void* sigMin, void* sigMax, void* varMin, void* varMax,
                                 char* unit, int unitSize, void* defaultValue, DWORD* count, BOOL) {
    if (!Device_CheckDriver(driver) || !address) return FALSE;
    bool found = false;
    if (std::strcmp(address, "3|") == 0) {
        *mode = 17;
        *addr = 0;
        *access = 3;
        found = true;
    } else if (MemoryAddress(address, addr)) {
        *mode = 1;
        *access = 1;
        found = true;
    } else {
        for (const Known& k : kKnown)
            if (std::strcmp(address, k.address) == 0) {
                *mode = 0;
                *addr = k.id;
                *access = 1;
                found = true;
            }
    }
    if (!found) return FALSE;
    if (*dataType == 0) *dataType = DATATYPE_ULONG;
    *targetType = *dataType;
    *read = nullptr;
    *write = nullptr;
    for (void* lim : {sigMin, sigMax, varMin, varMax}) std::memset(lim, 0, 4);
    if (unit && unitSize > 0) unit[0] = '\0';
    std::memset(defaultValue, 0, 4);
    if (*count == 0) *count = 1;
    return TRUE;
}

EXPORT BOOL Device_GetConvertFunctionIDs(const char*, const char*, char*, BYTE* readId, BYTE* writeId) {
    *readId = 255;
    *writeId = 255;
    return TRUE;
}

EXPORT BOOL Device_GetConvertFunctions(BYTE, BYTE, PFN_CONVERTREAD* read, PFN_CONVERTWRITE* write) {
    *read = nullptr;
    *write = nullptr;
    return TRUE;
}
