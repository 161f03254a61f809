/*
 * Loads the libkovlingo plug-in at run time and puts its C functions behind one process-wide
 * object, which the Lang_ functions call. Init, SetFolder and the two language look-ups load the
 * library on demand; LocalString and CurrentLanguage use what is already loaded and otherwise fall
 * back on the default text or 0. The object's mutex is held around the library calls, so that Exit
 * cannot unload the code under them. Fetched texts are copied into a ring of the calling thread
 * and so do not depend on the library's memory.
 */
#include "platform/lang.h"

#include "platform/debug.h"
#include "platform/kovlingo.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/regenum.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Each thread has its own ring, so that a text stays valid for that
// thread's next 9 calls whatever other threads fetch meanwhile.
struct Ring {
    std::array<std::string, 10> slots;
    int index = 0;
};

thread_local Ring t_ring;

} // namespace

namespace tdx {

LangModule::~LangModule() { Exit(); }

// The caller holds mutex_. A symbol that is not found does not fail the load: its pointer stays
// null and the methods test it before use. After a failed load library_ is still null, so the next
// call tries again.
bool LangModule::Load() {
    if (library_) return true;
    auto file = FindPluginFile(BinDir(), "libkovlingo");
    if (!file) {
        DebugLine("localisation: libkovlingo.so not found in %s", BinDir().c_str());
        return false;
    }
    library_ = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        DebugLine("localisation: %s", ::dlerror());
        return false;
    }
    initMultiLanguage_ = ::dlsym(library_, "InitMultiLanguage");
    localString_ = ::dlsym(library_, "LocalString");
    getLanguageCode_ = ::dlsym(library_, "GetLanguageCode");
    getLanguageId_ = ::dlsym(library_, "GetLanguageID");
    setFolder_ = ::dlsym(library_, "SetKovlingoDLLPath");
    currentLanguage_ = static_cast<int*>(::dlsym(library_, "__Kovlingo_nLanguage"));
    return true;
}

int LangModule::Init(const char* module, const char* language, void* instance) {
    std::lock_guard lock(mutex_);
    if (!Load()) return 0;
    instance_ = instance;
    if (!initMultiLanguage_) return 0;
    // The library gets the address of the member, so what it stores there is what LocalString
    // passes on later.
    return reinterpret_cast<PFN_InitMultiLanguage>(initMultiLanguage_)(module, language, &instance_);
}

const char* LangModule::LocalString(int id, const char* defaultText) {
    std::lock_guard lock(mutex_);
    if (!library_ || !localString_) return defaultText;
    // Call n of a thread uses slot n % 10: the first call slot 1, the tenth slot 0, the eleventh
    // slot 1 again.
    t_ring.index = (t_ring.index + 1) % 10;
    std::string& slot = t_ring.slots[t_ring.index];
    const char* text = nullptr;
    // Without an instance the default text is used unasked; the library is still tried when there
    // is no default to return.
    if (instance_ || !defaultText) text = reinterpret_cast<PFN_LocalString>(localString_)(id, defaultText, instance_);
    if (!text) text = defaultText ? defaultText : "";
    std::string fresh(text); // `text` may be the slot's own old copy
    slot.swap(fresh);
    return slot.c_str();
}

bool LangModule::SetFolder(const char* folder) {
    std::lock_guard lock(mutex_);
    if (!Load() || !setFolder_) return false;
    reinterpret_cast<PFN_SetKovlingoDLLPath>(setFolder_)(folder);
    return true;
}

const char* LangModule::GetLanguageCode(int number) {
    std::lock_guard lock(mutex_);
    if (!Load() || !getLanguageCode_) return nullptr;
    return reinterpret_cast<PFN_GetLanguageCode>(getLanguageCode_)(number);
}

int LangModule::GetLanguageID(const char* code) {
    std::lock_guard lock(mutex_);
    if (!code || !Load() || !getLanguageId_) return 0;
    return reinterpret_cast<PFN_GetLanguageID>(getLanguageId_)(code);
}

int LangModule::CurrentLanguage() {
    std::lock_guard lock(mutex_);
    return currentLanguage_ ? std::atomic_ref<int>(*currentLanguage_).load() : 0;
}

// The symbol pointers point into the library and must go with its handle. A later Load then starts
// from nothing.
void LangModule::Exit() {
    std::lock_guard lock(mutex_);
    if (library_) ::dlclose(library_);
    library_ = initMultiLanguage_ = localString_ = getLanguageCode_ = getLanguageId_ = setFolder_ = instance_ = nullptr;
    currentLanguage_ = nullptr;
}

LangModule& ProgramLang() {
    static LangModule program;
    return program;
}

} // namespace tdx

int Lang_InitLocalisation(const char* module, const char* language, void* instance) {
    return tdx::ProgramLang().Init(module, language, instance);
}

const char* Lang_LocalString(int id, const char* defaultText) {
    return tdx::ProgramLang().LocalString(id, defaultText);
}

void Lang_ExitLocalisation() {
    // Clears the ring of the calling thread alone; texts it fetched earlier are not valid after
    // this.
    t_ring = Ring{};
    tdx::ProgramLang().Exit();
}

const char* Lang_GetLanguageCode(int number) { return tdx::ProgramLang().GetLanguageCode(number); }

int Lang_GetLanguageID(const char* code) { return tdx::ProgramLang().GetLanguageID(code); }

int Lang_GetCurrentLanguage() { return tdx::ProgramLang().CurrentLanguage(); }

// The text setting wins; the number is used when there is no text, and is turned into a code by
// the library, which loads it.
int Lang_InitFromSettings(const char* module, void* instance, const char* caption) {
    const char* key = "Software\\tandrix\\Tellmar";
    // Room for three characters and the NUL; a longer code from the library is cut to three.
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
