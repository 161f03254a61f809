#pragma once
// Serves the client requests with the server core's services.
#include "tellmar_ipc/ipc_server.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct S_SLOT;
namespace tlm {
class CServerCore;
}
namespace tellmar::direct {
class DirectLink;
}

namespace tellmar::ipc {

// True for the operations on one data point, whose handle (wParam for
// REQUEST_GET_DATAPOINT_SIZE) must be one the asking client registered.
bool TakesHandle(uint32_t op);

// A request whose service cannot take its slot's SlotLock at once is parked:
// its reply is deferred, the core loop serves the others, and the request is
// retried (slot thread's release, timer steps) until it gets the lock or its
// time-out has passed; then it runs as it would have after that wait. A read
// waits for the lock alone (not for requests parked before it), at most the
// slot's cycle.
class CoreRequestHandler : public RequestHandler {
public:
    explicit CoreRequestHandler(tlm::CServerCore& core);
    ~CoreRequestHandler() override;
    // The server whose clients this handler serves (life-sign check, parking).
    // Before the first slot is created.
    void Attach(IpcServer& server);
    // Called when the last client has gone (logout or life-sign check).
    void OnLastClientGone(std::function<void()> fn) { lastClientGone_ = std::move(fn); }
    // The direct link that serves messages 2024..2026 (none: they answer 0).
    void AttachDirect(direct::DirectLink* link) { direct_ = link; }
    // Core loop: the direct link counts as a client (IDENT, INFOMODE) or
    // stops being one (CLOSE; the count left, whose 0 the link's reply acts on).
    void AddDirectReference() { ++referenceCount_; }
    int RemoveDirectReference() { return referenceCount_ > 0 ? --referenceCount_ : 0; }

    bool Login(uint32_t index, const LoginInfo& info) override;
    void Logout(uint32_t index, uint32_t wParam) override;
    RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock block) override;
    void Disconnect(uint32_t index) override;
    // Waits for the slot set-ups and scan starts under way (EndCalls).
    void LoopEnding() override;
    int32_t Message(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view text,
                    std::string& answer) override;

    // Copies each slot's loop count for the monitor, then clears the data
    // points of every client whose connection or process is gone and frees
    // its index. A clean-up that fails shows text 10017 and closes the
    // server. Runs on the core loop (the 60-second timer).
    void LifeSignCheck();
    int ReferenceCount() const { return referenceCount_; }
    // Runs `work` on the core loop with the slot's SlotLock held (true), or
    // without it once the request time-out has passed (false). It waits like
    // a parked request, in arrival order with the slot's requests, never on
    // the loop itself. Core loop.
    void ParkOnSlot(S_SLOT* slot, std::function<void(bool locked)> work);
    // Clears the points now when their slot is free, else each once its
    // slot's lock is had (parked: no reply, no time-out, never waited for on
    // the loop). Core loop.
    void ReleasePoints(const std::vector<uint32_t>& handles);
    // Answers every parked request with a failure (0, error 48) and drops
    // parked work unrun; before a shutdown.
    void FailParked();
    // Parked requests whose clients still wait, and clean-ups of gone clients' points.
    size_t ParkedCount() const;
    // The wParam (the client's process id) of the slot set-up whose driver
    // part the calling thread runs, if it runs one: 5055 asked by the driver
    // inside that set-up answers it. Any thread.
    static std::optional<uint32_t> ServedSetDriverWParam();
    // Process id and window each index logged in with (0 when free).
    const std::array<uint32_t, kMaxClients>& ProcessIds() const { return processIds_; }
    const std::array<uint32_t, kMaxClients>& Windows() const { return windows_; }

private:
    struct Parking;
    void ClientGone();
    int32_t DirectMessage(uint32_t msg, std::string_view text, std::string& answer);
    // Runs the operation now.
    RequestOutcome Execute(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock block);
    // The operations of Execute by kind, each with the request's result.
    int32_t RegisterPoint(uint32_t op, uint32_t index, ClientBlock block);
    int32_t PointValue(uint32_t op, uint32_t index, ClientBlock block);
    int32_t ScanRequest(uint32_t op, uint32_t index, ClientBlock block);
    int32_t SlotRequest(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock block);
    int32_t PointAddress(uint32_t op, uint32_t index, ClientBlock block);
    // Runs what parked requests can run, then sets the next retry.
    void Retry();
    void ScheduleRetry();
    // When a request parked now stops waiting for its slot lock (clock service).
    uint32_t LockDeadline() const;
    // A retry when the slot's lock is free already (the slot thread gave it
    // back before it could see the request just parked).
    void RetryIfFree(S_SLOT* slot);
    // A slot set-up and a scan start: the driver's part runs on a thread of
    // its own while the core loop serves the others; the reply follows when it ends.
    int32_t InitSlot(int index, uint32_t wParam, const std::string& driver, const std::string& slot,
                     const std::string& parameter);
    int32_t StartScan(int index, const std::string& driver, const std::string& slot, const std::string& file,
                      const std::string& parameter);
    // Runs call on a thread of its own and answers the request being served
    // with finish(its result) on the core loop (inline without a server).
    int32_t OffLoop(int index, const S_SLOT* slot, std::function<int32_t()> call,
                    std::function<int32_t(int32_t)> finish = {});
    void FinishCall(uint64_t id, int32_t result);
    // Waits until no driver call runs off the loop. On the loop, what the
    // calls post meanwhile (their answers, a driver's message) is served.
    void EndCalls();
    // The life-sign clean-up of `index` failed: the box, no client counted, the server closes.
    void CleanUpFailed(uint32_t index);

protected:
    // Clears the data points of a client that has gone; one on a busy slot
    // is cleared once the slot's lock is free (never waited for on the loop).
    virtual void ClearClient(uint32_t index);

private:
    tlm::CServerCore& core_;
    IpcServer* server_ = nullptr;
    std::function<void()> lastClientGone_;
    direct::DirectLink* direct_ = nullptr;
    void Forget(uint32_t index);

    int referenceCount_ = 0;
    std::array<uint32_t, kMaxClients> processIds_{};
    std::array<uint32_t, kMaxClients> windows_{};
    uint32_t lastSetDriverWParam_ = 0xFFFFFFFF;
    uint32_t lastLogoutWParam_ = 0xFFFFFFFF;
    std::unique_ptr<Parking> parking_;
};

} // namespace tellmar::ipc
