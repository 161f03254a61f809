// Functions the server program offers to the plug-ins it loads. A plug-in
// finds them by name in the host program and does without them elsewhere.
#include <atomic>

#include "server_core.h"

namespace tlm {

std::atomic<CServerCore*> g_host{nullptr};

void CServerCore::SetHostInstance(CServerCore* core) { g_host.store(core, std::memory_order_release); }

void CServerCore::LeaveHost() {
    CServerCore* self = this;
    g_host.compare_exchange_strong(self, nullptr);
}

} // namespace tlm

// The device parameter string of a registered data point (buffer of 256 bytes).
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Direct_GetDevicePara(DWORD handle, char* buffer) {
    tlm::CServerCore* core = tlm::g_host.load(std::memory_order_acquire);
    return core ? core->Server_GetDevicePara(handle, buffer, DEVICE_PARA_SIZE) : 0;
}
