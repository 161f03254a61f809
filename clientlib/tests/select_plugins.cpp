// Plug-ins with dialog exports that answer without a dialog, for the Select functions.
#include "tellmar/device_api.h"

#include <cstdio>
#include <cstring>

// Answers the library's dialog calls with fixed results, so the Select tests need no user. The
// macros choose what a build exports: the device functions, the driver function or just an
// unrelated one. In the device dialogs the caller's value picks the outcome, and 2 means
// cancelled.
#define EXPORT extern "C" __attribute__((visibility("default")))

#ifdef TEST_DEVICE
// The sizes are ignored, so the caller must pass buffers with room for the longest result, the
// node of value 3.
EXPORT int Device_SelectDevice(void*, int value, char* node, int, char* devicePara, int) {
    if (value == 2) return 2;
    // Writes whatever its result is, like the real exports do.
    std::strcpy(node, value == 3 ? "N0000000000000000007" : "N007");
    std::strcpy(devicePara, "a.map;proj;10.0.0.2");
    return 1;
}

EXPORT int Device_WindowSelectDataPoint(int value, int, const char* text, char* address, int, int* number,
                                        const char*) {
    if (value == 2) return 2;
    // Value 5 answers with the caller text it was given.
    if (value == 5) std::snprintf(address, 50, "F|%s", text);
    else std::strcpy(address, "F|TEMPERATURE       |01");
    *number = 4;
    return 1;
}

// Most results are written without a null check, so the caller needs real storage even for those
// it does not want.
EXPORT BOOL Device_DataPointInfo(char*, const char*, const char*, const char*, char* address, BYTE* mode, DWORD* adr,
                                 DWORD* type, DWORD* target, WORD* access, PFN_CONVERTREAD*, PFN_CONVERTWRITE*, void*,
                                 void* sigMax, void*, void*, char* unit, int unitSize, void*, DWORD* count, BOOL) {
    if (std::strncmp(address, "F|", 2) != 0) return FALSE;
    *mode = 7;
    *adr = 0x1234;
    *type = 32;
    *target = 32;
    *access = 1;
    *count = 1;
    const int32_t max = 100;
    std::memcpy(sigMax, &max, 4);
    if (unitSize > 0) std::snprintf(unit, static_cast<size_t>(unitSize), "%s", "Grad C");
    return TRUE;
}
#endif

#ifdef TEST_DRIVER
EXPORT int32_t Driver_WindowDriverParameter(void*, int32_t, char* slot, int32_t, char* parameter, int32_t) {
    std::strcpy(slot, "CAN_1");
    std::strcpy(parameter, "125000,11,0x600,0x580,8");
    return 1;
}
#endif

#ifdef TEST_EMPTY
EXPORT void Dummy(char*) {}
#endif
