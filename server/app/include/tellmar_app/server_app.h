#pragma once
// The server program: start-up, the core loop with its life-sign timer,
// the monitor feed, the host calls of the plug-ins and the ordered shutdown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <platform/named_objects.h>
#include <tellmar/records.h>

#include "monitor_link.h"

namespace tlm {
class CServerCore;
}
namespace tellmar::ipc {
class CoreRequestHandler;
class IpcServer;
} // namespace tellmar::ipc
namespace tellmar::direct {
class DirectLink;
}

namespace tellmar::app {

inline constexpr uint32_t kLifeSignPeriodMs = 60000;
inline constexpr int kExitAlreadyRunning = 1;

// The life-sign period: TANDRIX_LIFESIGN_MS (ms on the clock service) when
// it holds a positive number, else 60 seconds.
uint32_t LifeSignPeriod();

class ServerApp {
public:
    ServerApp();
    ~ServerApp();
    ServerApp(const ServerApp&) = delete;
    ServerApp& operator=(const ServerApp&) = delete;

    // Start-up up to the open socket: localisation, settings, single-instance
    // lock, core with its clock thread, the core loop. 0 when the server runs,
    // else the exit code of the program.
    int Start(uint32_t lifeSignPeriodMs = LifeSignPeriod());
    // Runs on the core loop once the shutdown is done (the GUI ends its loop there).
    void OnStopped(std::function<void()> fn) { onStopped_ = std::move(fn); }
    // Runs on the core loop when the shutdown begins, whatever asked for it.
    void OnShutdownBegun(std::function<void()> fn) { onShutdownBegun_ = std::move(fn); }
    // Runs a plug-in's dialog of the direct link on the GUI thread and waits
    // for it; before Start. Without it the dialog runs on the link's thread.
    void OnDialog(std::function<void(const std::function<void()>&)> fn) { runDialog_ = std::move(fn); }
    // Waits until the core loop has ended.
    void Wait();

    // Who asked for the shutdown: a person ("Ende" in the tray menu) is told
    // in a box when clients are still logged in, and the clients are served
    // until it is closed; a signal, or the last logout, never waits for it.
    enum class ShutdownBy { Person, Signal };
    // From any thread: the ordered shutdown on the core loop.
    void RequestShutdown(ShutdownBy by = ShutdownBy::Signal);
    // From any thread: opens the monitor ("Monitor").
    void StartMonitor();

    // Host calls of the plug-ins (any thread).
    LONG SendMessage(DWORD msg, DWORD wParam, DWORD lParam);
    bool PostMessage(DWORD msg, DWORD wParam, DWORD lParam);
    static ServerApp* Host();
    DWORD HandleOf(const S_DATAPOINT* point) const;
    // A progress step of the direct link's LOAD (the driver's thread); 0 ends the load.
    LONG LoadProgress(DWORD value, DWORD window, DWORD message);

    bool Closing() const { return closing_.load(std::memory_order_acquire); }

private:
    void Shutdown(ShutdownBy by = ShutdownBy::Signal);    // core loop
    void Finish(bool boxShown);                           // core loop
    void FeedMonitor();                                   // core loop
    LONG Dispatch(DWORD msg, DWORD wParam, DWORD lParam); // core loop

    tdx::NamedMutex instance_;
    bool localised_ = false;
    std::unique_ptr<tlm::CServerCore> core_;
    std::unique_ptr<ipc::CoreRequestHandler> handler_;
    std::unique_ptr<ipc::IpcServer> server_;
    std::unique_ptr<direct::DirectLink> direct_;
    std::function<void(const std::function<void()>&)> runDialog_;
    tlm::MonitorLink monitor_;
    std::function<void()> onStopped_;
    std::function<void()> onShutdownBegun_;
    std::atomic<bool> closing_{false};
    bool shutDown_ = false;
    bool asking_ = false; // a person's end asked for the box; the end follows its close
    std::thread box_;
};

} // namespace tellmar::app
