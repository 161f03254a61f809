#include "client_api.h"

#include <platform/named_objects.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tellmarp {

namespace {

std::atomic<tellmar::ClientCalls*> g_calls{nullptr};

// One open mutex object for the process, never destroyed, so that calls made
// while the process exits still find it. It is opened again when the runtime
// folder named by the environment changes (tests).
tdx::NamedMutex& AccessMutex() {
    static auto* guard = new std::mutex();
    static auto* mutex = new tdx::NamedMutex();
    static auto* folder = new std::string();
    const char* env = std::getenv("TANDRIX_RUNTIME_DIR");
    const std::string now = env ? env : "";
    std::lock_guard lock(*guard);
    if (!mutex->IsOpen() || now != *folder) {
        mutex->Close();
        mutex->Create("TELLP_SINGLE_TELLMAR_ACCESS");
        *folder = now;
    }
    return *mutex;
}

} // namespace

tellmar::ClientCalls& Client() {
    tellmar::ClientCalls* calls = g_calls.load();
    return calls ? *calls : tellmar::LibraryCalls();
}
void SetClient(tellmar::ClientCalls* calls) { g_calls.store(calls); }

TellmarAccess::TellmarAccess() : mutex_(AccessMutex()) {
    locked_ = mutex_.IsOpen() && mutex_.Lock(tdx::kInfinite) == tdx::WaitResult::Acquired;
}

TellmarAccess::~TellmarAccess() {
    if (locked_) mutex_.Unlock();
}

} // namespace tellmarp
