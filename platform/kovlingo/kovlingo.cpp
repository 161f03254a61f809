// The localisation library: per-module text catalogues by language code.
#include "platform/kovlingo.h"

#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Serves translated texts by number, from one catalogue per pair of module and language code.
// InitMultiLanguage checks the code, then reuses a loaded catalogue or reads one from a "lang"
// folder, and hands out its address as the handle that LocalString needs. One mutex guards the
// catalogue list and the folder. SetKovlingoDLLPath has to come before the first InitMultiLanguage
// of a pair, since a loaded catalogue is not read again.
#define KOVLINGO_EXPORT extern "C" __attribute__((visibility("default")))

// The number of the language the last successful InitMultiLanguage loaded.
extern "C" {
__attribute__((visibility("default"))) int __Kovlingo_nLanguage = 0;
}

KOVLINGO_EXPORT int GetLanguageID(const char* code);

namespace {

struct Catalogue {
    std::string module;
    std::string code;
    std::unordered_map<int, std::string> texts;
};

// Windows primary language numbers.
struct Language {
    int number;
    const char* code;
};
constexpr Language kLanguages[] = {
    {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"}, {0x09, "en"}, {0x0A, "es"},
    {0x0B, "fi"}, {0x0C, "fr"}, {0x0E, "hu"}, {0x10, "it"}, {0x11, "ja"}, {0x13, "nl"},
    {0x14, "no"}, {0x15, "pl"}, {0x16, "pt"}, {0x19, "ru"}, {0x1D, "sv"}, {0x1F, "tr"},
};

std::mutex g_mutex;
// Held by pointer so that a growing vector does not move a catalogue: its address is the caller's
// handle, and LocalString hands out pointers into its texts.
std::vector<std::unique_ptr<Catalogue>> g_catalogues; // live until the library is unloaded
std::string g_dllPath;

// The code becomes the file name "<code>.txt", so dots and separators are refused to keep the
// lookup inside the "lang" folder.
bool ValidCode(std::string_view code) {
    if (code.empty() || code.size() > 8) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::filesystem::path LibraryDir() {
    Dl_info info{};
    // Any address inside this library would do; dladdr maps it to the file it was loaded from, so
    // the folder is right wherever the tree was copied.
    if (dladdr(reinterpret_cast<void*>(&ValidCode), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path();
    return tdx::BinDir();
}

// Section() leaves quotes on, so one matching pair is cut here. A single pass reads each escape
// once: \\n gives a backslash and an "n", not a line break. An unknown escape such as \x stays as
// written, as does a lone backslash at the end.
std::string Unescape(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            if (n == 'n') out += '\n';
            else if (n == 't') out += '\t';
            else if (n == '\\') out += '\\';
            else (out += '\\') += n;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The catalogue file of a code that holds the module's section: in the
// folder the caller set, else beside the library.
std::optional<std::filesystem::path> CatalogueFile(const Catalogue& catalogue) {
    std::vector<std::filesystem::path> folders;
    if (!g_dllPath.empty()) folders.push_back(g_dllPath);
    folders.push_back(LibraryDir());
    for (const auto& folder : folders) {
        auto langDir = tdx::FindNoCase(folder, "lang");
        auto file = langDir ? tdx::FindNoCase(*langDir, catalogue.code + ".txt") : std::nullopt;
        // A file without the module's section does not end the search; the next folder is still
        // tried.
        if (file && tdx::ProfileFile(file->string()).Section(catalogue.module)) return file;
    }
    return std::nullopt;
}

void Load(Catalogue& catalogue) {
    auto file = CatalogueFile(catalogue);
    if (!file) {
        tdx::DebugLine("kovlingo: no catalogue of %s for '%s', German texts", catalogue.module.c_str(),
                       catalogue.code.c_str());
        return;
    }
    auto lines = tdx::ProfileFile(file->string()).Section(catalogue.module);
    if (!lines) return;
    for (const auto& [key, value] : *lines) {
        char* end = nullptr;
        long id = std::strtol(key.c_str(), &end, 10);
        // The whole key must be a number: "12" passes, "12a" and an empty key are skipped.
        if (end == key.c_str() || *end != '\0') {
            tdx::DebugLine("kovlingo: %s: text id '%s' is not a number", file->c_str(), key.c_str());
            continue;
        }
        // emplace keeps the first text when an id occurs twice, as with keys "7" and "07".
        catalogue.texts.emplace(int(id), Unescape(value));
    }
}

// Readers in the program take the number without the library's lock.
void SetCurrent(const char* code) { std::atomic_ref<int>(__Kovlingo_nLanguage).store(GetLanguageID(code)); }

// The handle is only compared, not dereferenced, so null or an unknown pointer gives null. The
// caller holds g_mutex.
Catalogue* Known(void* instance) {
    for (auto& c : g_catalogues)
        if (c.get() == instance) return c.get();
    return nullptr;
}

} // namespace

KOVLINGO_EXPORT int InitMultiLanguage(const char* module, const char* language, void** instance) {
    if (!module || !language || !ValidCode(language)) return 0;
    std::lock_guard lock(g_mutex);
    for (auto& c : g_catalogues)
        if (tdx::EqualNoCase(c->module, module) && tdx::EqualNoCase(c->code, language)) {
            if (instance) *instance = c.get();
            SetCurrent(language);
            return 1;
        }
    auto catalogue = std::make_unique<Catalogue>();
    catalogue->module = module;
    catalogue->code = language;
    // A catalogue without a file stays empty but is still kept, and the call returns 1; each
    // lookup in it then gives null.
    Load(*catalogue);
    SetCurrent(language);
    if (instance) *instance = catalogue.get();
    g_catalogues.push_back(std::move(catalogue));
    return 1;
}

KOVLINGO_EXPORT const char* LocalString(int id, const char* defaultText, void* instance) {
    (void)defaultText;
    std::lock_guard lock(g_mutex);
    Catalogue* catalogue = Known(instance);
    if (!catalogue) return nullptr;
    auto it = catalogue->texts.find(id);
    // The pointer outlives the lock because texts do not change after Load. An unknown id gives
    // null, not defaultText.
    return it == catalogue->texts.end() ? nullptr : it->second.c_str();
}

KOVLINGO_EXPORT const char* GetLanguageCode(int number) {
    for (const Language& l : kLanguages)
        if (l.number == number) return l.code;
    return nullptr;
}

KOVLINGO_EXPORT int GetLanguageID(const char* code) {
    if (!code) return 0;
    for (const Language& l : kLanguages)
        if (tdx::EqualNoCase(l.code, code)) return l.number;
    return 0;
}

KOVLINGO_EXPORT void SetKovlingoDLLPath(const char* folder) {
    std::lock_guard lock(g_mutex);
    g_dllPath = folder ? folder : "";
}
