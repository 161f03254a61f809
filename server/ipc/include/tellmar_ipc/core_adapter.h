#pragma once
// Serves the client requests with the server core's services.
#include "tellmar_ipc/ipc_server.h"

#include <array>
#include <functional>

namespace tlm {
class CServerCore;
}

namespace tellmar::ipc {

class CoreRequestHandler : public RequestHandler {
public:
    explicit CoreRequestHandler(tlm::CServerCore& core) : core_(core) {}
    // The server whose clients this handler serves (for the life-sign check).
    void Attach(IpcServer& server) { server_ = &server; }
    // Called when the last client has gone (logout or life-sign check).
    void OnLastClientGone(std::function<void()> fn) { lastClientGone_ = std::move(fn); }

    bool Login(uint32_t index, const LoginInfo& info) override;
    void Logout(uint32_t index, uint32_t wParam) override;
    RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock block) override;
    void Disconnect(uint32_t index) override;
    int32_t Message(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view text,
                    std::string& answer) override;

    // Clears the data points of every client whose connection or process is
    // gone and frees its index. Runs on the core loop (the 60-second timer).
    void LifeSignCheck();
    int ReferenceCount() const { return referenceCount_; }
    // Process id and window each index logged in with (0 when free).
    const std::array<uint32_t, kMaxClients>& ProcessIds() const { return processIds_; }
    const std::array<uint32_t, kMaxClients>& Windows() const { return windows_; }

private:
    void ClientGone();

    tlm::CServerCore& core_;
    IpcServer* server_ = nullptr;
    std::function<void()> lastClientGone_;
    void Forget(uint32_t index);

    int referenceCount_ = 0;
    std::array<uint32_t, kMaxClients> processIds_{};
    std::array<uint32_t, kMaxClients> windows_{};
    uint32_t lastSetDriverWParam_ = 0xFFFFFFFF;
    uint32_t lastLogoutWParam_ = 0xFFFFFFFF;
};

} // namespace tellmar::ipc
