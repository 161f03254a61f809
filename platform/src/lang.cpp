#include "platform/lang.h"

#include "platform/debug.h"
#include "platform/kovlingo.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/regenum.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct Service {
    void* library = nullptr;
    PFN_InitMultiLanguage initMultiLanguage = nullptr;
    PFN_LocalString localString = nullptr;
    PFN_GetLanguageCode getLanguageCode = nullptr;
    void* instance = nullptr;
};

// Each thread has its own ring, so that a text stays valid for that
// thread's next 9 calls whatever other threads fetch meanwhile.
struct Ring {
    std::array<std::string, 10> slots;
    int index = 0;
};

std::mutex g_mutex;
Service g_service;
thread_local Ring t_ring;

bool LoadLibrary() {
    if (g_service.library) return true;
    auto file = tdx::FindPluginFile(tdx::BinDir(), "libkovlingo");
    if (!file) {
        tdx::DebugLine("localisation: libkovlingo.so not found in %s", tdx::BinDir().c_str());
        return false;
    }
    g_service.library = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_service.library) {
        tdx::DebugLine("localisation: %s", ::dlerror());
        return false;
    }
    g_service.initMultiLanguage = reinterpret_cast<PFN_InitMultiLanguage>(::dlsym(g_service.library, "InitMultiLanguage"));
    g_service.localString = reinterpret_cast<PFN_LocalString>(::dlsym(g_service.library, "LocalString"));
    g_service.getLanguageCode = reinterpret_cast<PFN_GetLanguageCode>(::dlsym(g_service.library, "GetLanguageCode"));
    return true;
}

} // namespace

int Lang_InitLocalisation(const char* module, const char* language, void* instance) {
    std::lock_guard lock(g_mutex);
    if (!LoadLibrary()) return 0;
    g_service.instance = instance;
    if (!g_service.initMultiLanguage) return 0;
    return g_service.initMultiLanguage(module, language, &g_service.instance);
}

const char* Lang_LocalString(int id, const char* defaultText) {
    std::lock_guard lock(g_mutex);
    if (!g_service.library || !g_service.localString) return defaultText;
    t_ring.index = (t_ring.index + 1) % 10;
    std::string& slot = t_ring.slots[t_ring.index];
    const char* text = nullptr;
    if (g_service.instance || !defaultText) text = g_service.localString(id, defaultText, g_service.instance);
    if (!text) text = defaultText ? defaultText : "";
    std::string fresh(text);  // `text` may be the slot's own old copy
    slot.swap(fresh);
    return slot.c_str();
}

void Lang_ExitLocalisation() {
    std::lock_guard lock(g_mutex);
    t_ring = Ring{};
    if (g_service.library) ::dlclose(g_service.library);
    g_service = Service{};
}

const char* Lang_GetLanguageCode(int number) {
    std::lock_guard lock(g_mutex);
    if (!LoadLibrary() || !g_service.getLanguageCode) return nullptr;
    return g_service.getLanguageCode(number);
}

int Lang_InitFromSettings(const char* module, void* instance, const char* caption) {
    const char* key = "Software\\tandrix\\Tellmar";
    char language[4] = {};
    if (!RegEnum_ReadString(key, "sLanguage", language, sizeof language)) {
        uint8_t number = 0;
        const char* code = nullptr;
        if (RegEnum_ReadBinaryByte(key, "Language", &number)) code = Lang_GetLanguageCode(number);
        if (!code) {
            // Shown without waiting: start-up goes on without localisation.
            tdx::MessageBoxAsync("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!",
                            caption ? caption : "", tdx::MB_OK | tdx::MB_ICONERROR);
            return 0;
        }
        std::snprintf(language, sizeof language, "%s", code);
    }
    return Lang_InitLocalisation(module, language, instance);
}
