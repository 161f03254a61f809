// The singleton: factory, root, live layers, device library table; library entry.
#include "layers.h"

#include <platform/clock.h>
#include <platform/paths.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tellmarp {

namespace {

using DataPointInfoFn = int (*)(char*, const char*, const char*, const char*, char*, uint8_t*, uint32_t*, uint32_t*,
                                uint32_t*, uint16_t*, PFN_CONVERTREAD*, PFN_CONVERTWRITE*, void*, void*, void*, void*,
                                char*, int, void*, uint32_t*, int);

// The length is compared first because substr would throw on an offset that wrapped below zero:
// for "SO" and ".DLL", 2 - 4 is a huge size_t.
bool EndsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && tdx::EqualNoCase(std::string_view(s).substr(s.size() - n), tail);
}

class LayerSingleton : public CTLayerSingleton {
public:
    // Expects to run while m_instance still points here. Deleting the tree asks for the instance
    // again, and clearing the pointer before that would make GetInstance build a second singleton.
    ~LayerSingleton() override {
        std::map<std::string, void*> modules;
        {
            // The handles are moved out under the lock and closed after it is released, so a
            // library's own unload code never runs with LiveMutex held.
            std::lock_guard lock(LiveMutex());
            modules.swap(table_);
        }
        for (auto& [name, module] : modules) dlclose(module);
        delete factory_;
        factory_ = nullptr;
        CTLayer* root = root_;
        root_ = nullptr;
        // A caller may have deleted the root already, so it is deleted only if still live. root_
        // is cleared before this, so GetRoot returns null while the tree goes down.
        if (IsLive(root)) delete root;
        if (m_instance == this) m_instance = nullptr;
    }

    CTLayerFactory* GetFactory() override {
        if (!factory_) factory_ = NewFactory();
        return factory_;
    }
    CTLayer* GetRoot() override {
        // A root deleted elsewhere is forgotten here, which keeps a stale pointer from being
        // handed out.
        if (root_ && !IsLive(root_)) root_ = nullptr;
        return root_;
    }
    int SetRoot(CTLayer* layer) override {
        if (!layer) return 0;
        // Going through GetRoot drops a dead root first, so a new one can take its place. While a
        // live root is set, only that same layer is accepted again.
        if (GetRoot() && root_ != layer) return 0;
        root_ = layer;
        return 1;
    }
    int ReleaseRoot(CTLayer* layer) override {
        if (!root_ || layer != root_) return 0;
        root_ = nullptr;
        return 1;
    }
    int IsLayerValid(const CTLayer* layer) override { return IsLive(layer) ? 1 : 0; }
    int GetSingletonCode() override { return 1000; }

    int DataPointInfo(char* driver, const char* deviceLib, const char* node, const char* devicePara, char* address,
                      uint8_t* addressMode, uint32_t* addr, uint32_t* dataType, uint32_t* targetType, uint16_t* access,
                      PFN_CONVERTREAD* convertRead, PFN_CONVERTWRITE* convertWrite, void* sigMin, void* sigMax,
                      void* varMin, void* varMax, char* unit, int unitSize, void* defaultValue, uint32_t* count,
                      int checkSymbol) override {
        void* module = LoadDeviceLibrary(deviceLib);
        if (!module) return 0;
        // dlsym checks no types: DataPointInfoFn must match the exported function's parameters
        // exactly. The library stays loaded in the table after the call.
        auto fn = reinterpret_cast<DataPointInfoFn>(dlsym(module, "Device_DataPointInfo"));
        if (!fn) return 0;
        return fn(driver, deviceLib, node, devicePara, address, addressMode, addr, dataType, targetType, access,
                  convertRead, convertWrite, sigMin, sigMax, varMin, varMax, unit, unitSize, defaultValue, count,
                  checkSymbol);
    }

    // Returns a handle owned by table_, so callers must not close it. The lock is not held during
    // dlopen, which means two threads may load the same library at once; the emplace below settles
    // that.
    void* LoadDeviceLibrary(const char* name) override {
        std::string base = TrimUpper(name);
        for (const char* ext : {".DLL", ".SO"})
            if (EndsWithNoCase(base, ext)) base.resize(base.size() - std::strlen(ext));
        // Checked after the extension is cut, so the test applies to the very name used as table
        // key and for the file search.
        if (!tdx::IsPlainFileName(base)) return nullptr;
        {
            std::lock_guard lock(LiveMutex());
            if (auto it = table_.find(base); it != table_.end()) return it->second;
        }
        // Only the DEVICE folder; no library loads when it does not exist.
        const tdx::fs::path dir = tdx::DeviceDir();
        std::error_code ec;
        if (!tdx::fs::is_directory(dir, ec)) return nullptr;
        auto file = tdx::FindPluginFile(dir, base);
        if (!file) return nullptr;
        // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
        // RTLD_LOCAL keeps the equally named exports of different device libraries apart.
        void* module = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return nullptr;
        std::lock_guard lock(LiveMutex());
        auto [it, inserted] = table_.emplace(base, module);
        // dlopen counts references, so this gives back only the extra one and the handle in the
        // table stays valid.
        if (!inserted) dlclose(module); // another thread was first
        return it->second;
    }

private:
    std::map<std::string, void*> table_; // guarded by LiveMutex()
    CTLayerFactory* factory_ = nullptr;
    CTLayer* root_ = nullptr;
};

// Recursive: deleting the tree asks for the instance again.
std::recursive_mutex& InstanceMutex() {
    // Never destroyed, because exit handlers and the library's unload still lock it after static
    // destructors may have run.
    static auto* m = new std::recursive_mutex();
    return *m;
}

void ExitCleanup() {
    std::lock_guard lock(InstanceMutex());
    delete CTLayerSingleton::m_instance;
    CTLayerSingleton::m_instance = nullptr;
}

} // namespace

// GetInstance creates a singleton if none exists, so this also works after ExitCleanup has run.
// The long sleep comes after the lock is released and does not hold up threads waiting for the
// instance.
void UnloadLibrary(void (*sleep)(uint32_t ms)) {
    sleep(0);
    {
        std::lock_guard lock(InstanceMutex());
        delete CTLayerSingleton::GetInstance();
        CTLayerSingleton::m_instance = nullptr;
    }
    sleep(1000);
}

namespace {

// The clock service may be gone by now: a process's exit handlers run before its libraries' unload.
void SleepAtUnload(uint32_t ms) {
    if (ms == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

__attribute__((destructor)) void OnUnload() { UnloadLibrary(SleepAtUnload); }

} // namespace

void RegisterExitCleanup() {
    static std::once_flag once;
    // What the clean-up uses must be made before it is registered, so that it is destroyed after it runs.
    std::call_once(once, [] {
        tdx::CurrentClock();
        std::atexit(ExitCleanup);
    });
}

} // namespace tellmarp

using namespace tellmarp;

CTLayerSingleton* CTLayerSingleton::m_instance = nullptr;

CTLayerSingleton* CTLayerSingleton::GetInstance() {
    std::lock_guard lock(InstanceMutex());
    if (!m_instance) m_instance = new LayerSingleton();
    return m_instance;
}

CTLayer* CTLayerSingleton::GetInternThisPointer(const CTLayer* layer) {
    return IsLive(layer) ? const_cast<CTLayer*>(layer) : nullptr;
}

int CTLayerSingleton::Service(const char*, ...) { return 0; }
CTLayerSingleton::~CTLayerSingleton() = default;
