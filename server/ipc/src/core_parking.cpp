// Requests that wait for a busy slot are parked off the core loop, and a
// slot set-up or a scan start runs the driver's part on a thread of its own.
#include "server_core.h"
#include "tellmar_ipc/core_adapter.h"

#include <platform/clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tellmar::ipc {

namespace {

// Retries between the slot thread's wake-ups (a lock held by someone else).
constexpr uint32_t kRetryStepMs = 20;

bool IsPointOperation(uint32_t op) {
    switch (op) {
    case REQUEST_ACTIVATE_DATAPOINT:
    case REQUEST_READ_DATAPOINT:
    case REQUEST_READ_DATAPOINT_TIMESTAMP:
    case REQUEST_WRITE_DATAPOINT:
    case REQUEST_CLEAR_DATAPOINT:
    case REQUEST_SET_POLLTIME:
    case REQUEST_MODE_WRITE_DATAPOINT:
    case REQUEST_SET_DATAPOINT_ADDRESS:
    case REQUEST_SET_READ_DATA: return true;
    default: return false;
    }
}

bool IsSlotOperation(uint32_t op) {
    switch (op) {
    case REQUEST_REGISTER_DATAPOINT:
    case REQUEST_REGISTER_DATAPOINT_DIRECT:
    case REQUEST_GET_SLOT_INFORMATION:
    case REQUEST_GET_SLOT_STATISTICS:
    case REQUEST_CLEAR_SLOT_INFORMATION:
    case REQUEST_SET_DRIVER_PARAMETER: return true;
    default: return false;
    }
}

bool IsRead(uint32_t op) { return op == REQUEST_READ_DATAPOINT || op == REQUEST_READ_DATAPOINT_TIMESTAMP; }

// The wParam of the slot set-up this thread serves.
thread_local std::optional<uint32_t> t_servedSetDriverWParam;

// Requests that call the driver from the core loop's side: one such call at a time.
bool IsDriverCall(uint32_t op) {
    switch (op) {
    case REQUEST_SET_DRIVER_PARAMETER:
    case REQUEST_START_SCAN:
    case REQUEST_ESCAPE_SCAN:
    case REQUEST_PROGRESS_SCAN: return true;
    default: return false;
    }
}

} // namespace

struct CoreRequestHandler::Parking {
    struct Request {
        DeferredReply reply;
        uint32_t op, wParam, index;
        uint32_t handle;                // of a point operation, 0 otherwise
        tlm::SlotRecord* slot;          // null: a driver call, waiting for another one to end
        uint32_t deadline;              // clock service
        bool cleanUp = false;           // a point of a client that has gone: no reply, no time-out
        std::function<void(bool)> work; // the server's own work on the slot: no reply
    };
    std::deque<Request> queue; // arrival order
    uint64_t timer = 0;
    bool retrying = false;

    // Driver calls that run now (a slot set-up, a scan start).
    struct Call {
        uint64_t id;
        DeferredReply reply;
        uint32_t index;
        const S_SLOT* slot;
        std::function<int32_t(int32_t)> finish; // core loop, with the driver's result
        std::thread thread;
    };
    std::list<Call> calls;
    uint64_t nextCall = 1;
    // Set while a request runs: the reply it defers (empty: defer the one served now),
    // and whether it went on elsewhere.
    DeferredReply current;
    bool wentOn = false;

    bool Parked(const S_SLOT* slot) const {
        return std::any_of(queue.begin(), queue.end(), [slot](const Request& r) { return r.slot == slot; });
    }
    bool Calling(const S_SLOT* slot) const {
        return std::any_of(calls.begin(), calls.end(), [slot](const Call& c) { return c.slot == slot; });
    }
    bool WaitsForCall(uint32_t op) const { return IsDriverCall(op) && !calls.empty(); }
    Request Take(std::deque<Request>::iterator it) {
        Request r = std::move(*it);
        queue.erase(it);
        if (r.slot) r.slot->parked.fetch_sub(1, std::memory_order_release);
        return r;
    }
};

CoreRequestHandler::CoreRequestHandler(tlm::CServerCore& core) : core_(core), parking_(std::make_unique<Parking>()) {}

CoreRequestHandler::~CoreRequestHandler() {
    for (auto& c : parking_->calls)
        if (c.thread.joinable()) c.thread.join();
}

void CoreRequestHandler::Attach(IpcServer& server) {
    server_ = &server;
    // The slot thread has given the lock back: retry on the core loop.
    core_.SetSlotFreeHook([this](S_SLOT*) { server_->Post([this] { Retry(); }); });
}

size_t CoreRequestHandler::ParkedCount() const {
    const auto& q = parking_->queue;
    return static_cast<size_t>(std::count_if(q.begin(), q.end(), [this](const Parking::Request& r) {
        return r.cleanUp || r.work || (server_ && server_->IsWaiting(r.reply));
    }));
}

RequestOutcome CoreRequestHandler::Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) {
    Parking& pk = *parking_;
    S_SLOT* slot = nullptr;
    uint32_t handle = 0;
    if (IsPointOperation(op)) {
        handle = b.Get(blk::Point::Handle);
        // Another client's point is refused at once, without waiting for its slot.
        if (S_DATAPOINT* p = core_.ClientDataPoint(static_cast<int>(index), handle)) slot = p->Device->Slot;
    } else if (IsSlotOperation(op)) {
        const auto driver = b.Get(blk::SlotNames::Driver);
        const auto name = b.Get(blk::SlotNames::Slot);
        if (driver && name) slot = core_.FindSlot(core_.FindDriver(driver->c_str()), name->c_str());
    }
    auto run = [&] {
        pk.current = {};
        pk.wentOn = false;
        return Execute(op, wParam, index, b);
    };
    // One driver call at a time: the driver asks whose set-up it serves.
    const bool waitsForCall = pk.WaitsForCall(op);
    // Without a known slot, or without a server to defer on, it runs as it is.
    if (!server_ || (!slot && !waitsForCall)) return run();
    // A read waits for no other request and no driver call: it answers from
    // what the server holds. It does not wait for its slot's set-up (seconds
    // for a line that opens), whoever runs it: it answers from the read copy
    // at once, as not fresh.
    const bool read = IsRead(op);
    if (read && slot->IsInit != 1) {
        if (!pk.Calling(slot))
            if (tlm::SlotLockGuard lock = tlm::CServerCore::TryLockSlot(slot, 0)) return run();
        core_.SetClientLockWaitOver(true);
        struct Reset {
            tlm::CServerCore& core;
            ~Reset() { core.SetClientLockWaitOver(false); }
        } reset{core_};
        return run();
    }

    // Requests parked on this slot before go first (a read passes them).
    if (!read && pk.Parked(slot)) Retry();
    if (read || (!waitsForCall && !pk.Parked(slot) && !pk.Calling(slot))) {
        // Held here, the service's own take of the (recursive) lock succeeds at once.
        if (tlm::SlotLockGuard lock = tlm::CServerCore::TryLockSlot(slot, 0)) return run();
    }
    const DeferredReply reply = server_->DeferReply();
    if (!reply) return run();
    auto* rec = static_cast<tlm::SlotRecord*>(slot);
    // A point that waits for its clear tells its driver so: a dialogue on it
    // (units or pieces waiting for answers) ends at its next step and frees
    // the slot. A clear that gives up leaves the point usable again.
    if (op == REQUEST_CLEAR_DATAPOINT)
        if (S_DATAPOINT* p = core_.Server_IsValidDataPoint(handle)) p->SemaClearDataPoint = 1;
    // A read waits for the lock as every request does (the slot thread holds
    // it for a cycle's answers, which may take longer than the cycle).
    if (rec) rec->parked.fetch_add(1, std::memory_order_acq_rel);
    pk.queue.push_back({reply, op, wParam, index, handle, rec, LockDeadline(), false, {}});
    // Not run from here: its reply waits until this call has returned.
    if (rec) RetryIfFree(rec);
    ScheduleRetry();
    return {};
}

void CoreRequestHandler::RetryIfFree(S_SLOT* slot) {
    // The slot thread may have given the lock back before it could see the
    // request parked now (it looks for one after its release): look again.
    // The parking's count and that look are read-modify-writes of `parked`:
    // when that look came first, this one comes after the release.
    if (tlm::CServerCore::TryLockSlot(slot, 0)) server_->Post([this] { Retry(); });
}

uint32_t CoreRequestHandler::LockDeadline() const {
    // The lock is held for a device's answers or by another client: the wait
    // keeps its real length on a faster clock.
    return tdx::TickCount() + tdx::AnswerLimit(core_.SlotLockTimeoutMs());
}

void CoreRequestHandler::Retry() {
    Parking& pk = *parking_;
    if (pk.retrying || !server_) return;
    pk.retrying = true;
    std::vector<const S_SLOT*> busy; // slots still taken: their later requests wait too
    for (;;) {
        const uint32_t now = tdx::TickCount();
        auto it = pk.queue.begin();
        tlm::SlotLockGuard lock;
        for (; it != pk.queue.end(); ++it) {
            if (!it->cleanUp && !it->work && !server_->IsWaiting(it->reply)) break; // its client has gone
            const bool timeUp = static_cast<int32_t>(now - it->deadline) >= 0;
            if (!it->cleanUp && IsRead(it->op)) {
                // A read waits for the lock only, not for the requests before it;
                // on a slot whose set-up has begun meanwhile, not at all.
                if (it->slot->IsInit != 1) {
                    if (!pk.Calling(it->slot)) lock = tlm::CServerCore::TryLockSlot(it->slot, 0);
                    break;
                }
                if ((lock = tlm::CServerCore::TryLockSlot(it->slot, 0)) || timeUp) break;
                continue;
            }
            const bool held = pk.WaitsForCall(it->op) || (it->slot && pk.Calling(it->slot));
            if (!it->cleanUp && it->op == REQUEST_SET_DRIVER_PARAMETER && held) {
                // A set-up waits for the driver call in flight, as long as
                // that lasts; its wait for the slot's lock starts after it.
                it->deadline = LockDeadline();
                if (it->slot) busy.push_back(it->slot);
                continue;
            }
            // Behind an earlier request on its slot it keeps its place, but not past its own time.
            const bool behind = it->slot && std::find(busy.begin(), busy.end(), it->slot) != busy.end();
            if (!behind && !held && (!it->slot || (lock = tlm::CServerCore::TryLockSlot(it->slot, 0)))) break;
            if (it->cleanUp) continue; // waits for the lock, holds up no client
            if (timeUp) break;
            if (it->slot) busy.push_back(it->slot);
        }
        if (it == pk.queue.end()) break;
        const Parking::Request r = pk.Take(it);
        if (r.cleanUp) {
            core_.Server_ClearDataPoint(tlm::kServerInstance, r.handle);
            continue;
        }
        if (r.work) {
            r.work(static_cast<bool>(lock));
            continue;
        }
        if (!server_->IsWaiting(r.reply)) continue;
        ClientBlock block = server_->Block(r.index);
        RequestOutcome out;
        pk.current = r.reply;
        pk.wentOn = false;
        if (r.handle != 0 && !core_.Server_IsValidDataPoint(r.handle)) {
            // The point was cleared while the request waited.
            out = {0, ERR_DATAPOINT_UNKNOWN};
        } else if (!block.Valid()) {
            out = {0, ERR_SLOTLOCK};
        } else if (lock || (!r.slot && !pk.WaitsForCall(r.op))) {
            out = Execute(r.op, r.wParam, r.index, block);
        } else if (IsDriverCall(r.op)) {
            // Not one driver call beside another: it gives up as after the wait.
            out = {0, ERR_SLOTLOCK};
        } else {
            // As after the full wait: every lock take of the service fails at once.
            core_.SetClientLockWaitOver(true);
            struct Reset {
                tlm::CServerCore& core;
                ~Reset() { core.SetClientLockWaitOver(false); }
            } reset{core_};
            out = Execute(r.op, r.wParam, r.index, block);
        }
        lock.Release();
        pk.current = {};
        if (!std::exchange(pk.wentOn, false)) server_->Reply(r.reply, out);
    }
    pk.retrying = false;
    ScheduleRetry();
}

void CoreRequestHandler::ScheduleRetry() {
    Parking& pk = *parking_;
    // The next retry: a step, or the earliest time-out when that comes first
    // (at once when the clock reached one since the retry looked).
    if (pk.timer) server_->CancelTimer(std::exchange(pk.timer, 0));
    if (pk.queue.empty()) return;
    const uint32_t now = tdx::TickCount();
    uint32_t wait = kRetryStepMs;
    for (const auto& r : pk.queue)
        if (!r.cleanUp)
            wait = std::min<uint32_t>(wait, static_cast<uint32_t>(std::max<int32_t>(0, int32_t(r.deadline - now))));
    pk.timer = server_->At(now + wait, [this] {
        parking_->timer = 0;
        Retry();
    });
}

void CoreRequestHandler::ParkOnSlot(S_SLOT* slot, std::function<void(bool locked)> work) {
    if (!server_) {
        tlm::SlotLockGuard lock = tlm::CServerCore::TryLockSlot(slot, core_.SlotLockTimeoutMs());
        work(static_cast<bool>(lock));
        return;
    }
    auto* rec = static_cast<tlm::SlotRecord*>(slot);
    rec->parked.fetch_add(1, std::memory_order_release);
    parking_->queue.push_back({{}, 0, 0, 0, 0, rec, LockDeadline(), false, std::move(work)});
    ScheduleRetry();
}

void CoreRequestHandler::ClearClient(uint32_t index) { ReleasePoints(core_.ClientDataPoints(static_cast<int>(index))); }

void CoreRequestHandler::ReleasePoints(const std::vector<uint32_t>& handles) {
    Parking& pk = *parking_;
    for (uint32_t handle : handles) {
        S_DATAPOINT* p = core_.Server_IsValidDataPoint(handle);
        if (!p) continue;
        auto* slot = static_cast<tlm::SlotRecord*>(p->Device->Slot);
        tlm::SlotLockGuard lock;
        if (!server_ || (!pk.Parked(slot) && !pk.Calling(slot) && (lock = tlm::CServerCore::TryLockSlot(slot, 0)))) {
            core_.Server_ClearDataPoint(tlm::kServerInstance, handle);
            continue;
        }
        // The point goes: a driver's dialogue on it ends at its next step.
        p->SemaClearDataPoint = 1;
        slot->parked.fetch_add(1, std::memory_order_release);
        pk.queue.push_back({{}, REQUEST_CLEAR_DATAPOINT, 0, 0, handle, slot, 0, true, {}});
    }
    if (server_) ScheduleRetry();
}

std::optional<uint32_t> CoreRequestHandler::ServedSetDriverWParam() { return t_servedSetDriverWParam; }

int32_t CoreRequestHandler::InitSlot(int index, uint32_t wParam, const std::string& driver, const std::string& slotName,
                                     const std::string& parameter) {
    bool running = false;
    S_SLOT* slot = core_.InitSlotBegin(index, driver.c_str(), slotName.c_str(), &running);
    if (!slot) return 0;
    return OffLoop(index, slot, [this, index, wParam, slot, running, slotName, parameter] {
        // The driver asks (5055) whose set-up it serves: this one's, whatever else runs meanwhile.
        struct Served {
            explicit Served(uint32_t w) { t_servedSetDriverWParam = w; }
            ~Served() { t_servedSetDriverWParam.reset(); }
        } served(wParam);
        return core_.InitSlotFinish(index, slot, running, slotName.c_str(), parameter.c_str());
    });
}

int32_t CoreRequestHandler::StartScan(int index, const std::string& driver, const std::string& slotName,
                                      const std::string& file, const std::string& parameter) {
    S_SLOT* slot = nullptr;
    const PFN_Driver_StartScan start = core_.StartScanBegin(index, driver.c_str(), slotName.c_str(), &slot);
    if (!start) return 0;
    return OffLoop(
        index, slot,
        [start, slotName, file, parameter]() -> int32_t {
            return start(slotName.c_str(), file.c_str(), parameter.c_str());
        },
        [this, index](int32_t result) { return core_.StartScanFinish(index, result); });
}

int32_t CoreRequestHandler::OffLoop(int index, const S_SLOT* slot, std::function<int32_t()> call,
                                    std::function<int32_t(int32_t)> finish) {
    Parking& pk = *parking_;
    if (!finish) finish = [](int32_t result) { return result; };
    const DeferredReply reply = pk.current ? pk.current : (server_ ? server_->DeferReply() : DeferredReply{});
    if (!reply) return finish(call());
    // The reply is sent by FinishCall; meanwhile the slot's requests park.
    pk.wentOn = true;
    const uint64_t id = pk.nextCall++;
    Parking::Call& c = pk.calls.emplace_back();
    c.id = id;
    c.reply = reply;
    c.index = static_cast<uint32_t>(index);
    c.slot = slot;
    c.finish = std::move(finish);
    // Joined before the loop ends (LoopEnding), so the loop is there to post to.
    c.thread = std::thread([this, id, call = std::move(call)] {
        const int32_t result = call();
        server_->Post([this, id, result] { FinishCall(id, result); });
    });
    return 0;
}

void CoreRequestHandler::FinishCall(uint64_t id, int32_t result) {
    Parking& pk = *parking_;
    auto it = std::find_if(pk.calls.begin(), pk.calls.end(), [id](const Parking::Call& c) { return c.id == id; });
    if (it == pk.calls.end()) return;
    if (it->thread.joinable()) it->thread.join();
    const DeferredReply reply = it->reply;
    const int index = static_cast<int>(it->index);
    const auto finish = std::move(it->finish);
    pk.calls.erase(it);
    const int32_t answer = finish(result);
    server_->Reply(reply, {answer, core_.Errors().Get(index)});
    Retry();
}

void CoreRequestHandler::FailParked() {
    Parking& pk = *parking_;
    if (pk.timer && server_) server_->CancelTimer(std::exchange(pk.timer, 0));
    while (!pk.queue.empty()) {
        const Parking::Request r = pk.Take(pk.queue.begin());
        if (server_ && r.reply) server_->Reply(r.reply, {0, ERR_SLOTLOCK});
    }
    // A driver call under way ends first (and is answered): the driver goes with the shutdown.
    EndCalls();
}

void CoreRequestHandler::LoopEnding() { EndCalls(); }

void CoreRequestHandler::EndCalls() {
    Parking& pk = *parking_;
    while (!pk.calls.empty() && server_ && server_->OnLoopThread()) {
        server_->RunPosted();
        if (!pk.calls.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& c : pk.calls)
        if (c.thread.joinable()) c.thread.join();
    pk.calls.clear();
}

} // namespace tellmar::ipc
