/*
 * Serves texts in the language set in the registry and falls back to the caller's default text.
 * Drv_InitLocalisation loads the text library and stores its function and instance under a mutex,
 * which Drv_LocalString takes for each lookup. Drv_LocalFormat builds on that lookup and checks
 * the result before it may serve as a printf format. Without a successful initialisation the
 * default pointer itself comes back.
 */
#include "driverx/drvtext.h"

#include <dlfcn.h>

#include <array>
#include <cctype>
#include <mutex>
#include <string>

#include <platform/debug.h>
#include <platform/kovlingo.h>
#include <platform/paths.h>
#include <platform/regenum.h>

namespace {

struct Texts {
    std::mutex mutex;
    bool initialised = false;
    void* library = nullptr;
    PFN_LocalString localString = nullptr;
    void* instance = nullptr;
    ~Texts() {
        if (library) dlclose(library);
    }
};
Texts g_texts;

struct Ring {
    std::array<std::string, 10> slots;
    int index = 0;
};
thread_local Ring t_ring;

} // namespace

void Drv_InitLocalisation(const char* module) {
    std::lock_guard lock(g_texts.mutex);
    if (g_texts.initialised) return;
    // Set before the attempt, so a failed one is not repeated and the defaults stay in use.
    g_texts.initialised = true;
    uint8_t number = 0;
    if (!RegEnum_ReadBinaryByte("Software\\tandrix\\Tellmar", "Language", &number)) return;
    auto file = tdx::FindPluginFile(tdx::BinDir(), "libkovlingo");
    if (!file) return;
    // The same library the platform loads: a second reference, with a module handle of our own.
    void* lib = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        tdx::DebugLine("%s: %s", module, dlerror());
        return;
    }
    auto init = reinterpret_cast<PFN_InitMultiLanguage>(dlsym(lib, "InitMultiLanguage"));
    auto code = reinterpret_cast<PFN_GetLanguageCode>(dlsym(lib, "GetLanguageCode"));
    auto text = reinterpret_cast<PFN_LocalString>(dlsym(lib, "LocalString"));
    const char* language = code ? code(number) : nullptr;
    void* instance = nullptr;
    if (!init || !text || !language || !init(module, language, &instance) || !instance) {
        dlclose(lib);
        return;
    }
    g_texts.library = lib;
    g_texts.localString = text;
    g_texts.instance = instance;
}

const char* Drv_LocalString(int id, const char* defaultText) {
    std::lock_guard lock(g_texts.mutex);
    if (!g_texts.instance) return defaultText;
    const char* text = g_texts.localString(id, defaultText, g_texts.instance);
    if (!text) return defaultText;
    // The copy lives in a ring of ten strings per thread, so a returned pointer survives nine
    // further translated lookups on that thread.
    t_ring.index = (t_ring.index + 1) % 10;
    t_ring.slots[t_ring.index] = text;
    return t_ring.slots[t_ring.index].c_str();
}

namespace {
// The conversions of a printf format ("%5.2f %s" gives "fs"); "%%" is none.
std::string Conversions(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
        while (*p == 'l' || *p == 'h' || *p == 'z') out += *p++;
        if (!*p) break;
        // Length letters are kept as well: "%ld" gives "ld" and does not match "%d".
        out += *p;
    }
    return out;
}
} // namespace

const char* Drv_LocalFormat(int id, const char* defaultFormat) {
    const char* text = Drv_LocalString(id, defaultFormat);
    // A translation with other conversions, or the same ones in another order, would make printf
    // misread its arguments.
    if (text == defaultFormat || Conversions(text) == Conversions(defaultFormat)) return text;
    return defaultFormat;
}
