// The plug-in loaded as the server loads it, in a copy of the
// programming-environment fixture, and the server's way of calling it.
#pragma once

#include "../../wrex_qz1/tests/test_env.h"

#include <tellmar/device_api.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kraxtest {

inline void* OpenLibrary(const char* name) {
    std::string path = std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/" + name + ".so";
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
F Bind(void* lib, const char* name) {
    return reinterpret_cast<F>(::dlsym(lib, name));
}

struct Result {
    BOOL ok = FALSE;
    BYTE mode = 0xEE;
    DWORD adr = 0xEEEEEEEE;
    DWORD type = 0;
    DWORD target = 0;
    WORD access = 0;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    BYTE sigMin[4], sigMax[4], varMin[4], varMax[4], def[4];
    char unit[4] = {};
    DWORD count = 1;
    BYTE readId = 0xEE, writeId = 0xEE;
    BOOL idsOk = FALSE;
    char address[256] = {};
    Result() {
        for (BYTE* b : {sigMin, sigMax, varMin, varMax, def}) std::memset(b, 0xEE, 4);
    }
};

// The server's registration: a copy of the driver name, a 256-byte address
// field, a 4-byte unit buffer, the symbol check; then the converter ids.
inline Result Register(void* lib, const std::string& address, const std::string& para = "",
                       const char* driverName = "CAN_VQB3", DWORD onlineIn = 0, DWORD countIn = 1,
                       BOOL checkSymbol = TRUE) {
    auto info = Bind<PFN_Device_DataPointInfo>(lib, "Device_DataPointInfo");
    auto ids = Bind<PFN_Device_GetConvertFunctionIDs>(lib, "Device_GetConvertFunctionIDs");
    Result r;
    char driver[256];
    std::snprintf(driver, sizeof driver, "%s", driverName);
    std::snprintf(r.address, sizeof r.address, "%s", address.c_str());
    r.type = onlineIn;
    r.count = countIn;
    r.ok =
        info(driver, "CAN_KRAX", "M3", para.c_str(), r.address, &r.mode, &r.adr, &r.type, &r.target, &r.access, &r.rd,
             &r.wr, r.sigMin, r.sigMax, r.varMin, r.varMax, r.unit, sizeof r.unit, r.def, &r.count, checkSymbol);
    if (r.ok) {
        char again[256];
        std::snprintf(again, sizeof again, "%s", address.c_str());
        r.idsOk = ids(driverName, para.c_str(), again, &r.readId, &r.writeId);
    }
    return r;
}

// A catalogue address: the name filled up with blanks to 19 characters.
inline std::string Row(char kind, const std::string& name, const std::string& index) {
    size_t chars = 0;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++chars;
    return std::string(1, kind) + "|" + name + std::string(chars < 19 ? 19 - chars : 0, ' ') + "|" + index;
}

} // namespace kraxtest
