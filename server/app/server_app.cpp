#include "tellmar_app/server_app.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/lang.h>
#include <platform/msgbox.h>
#include <platform/named_objects.h>
#include <platform/paths.h>
#include <tellmar/host_api.h>
#include <tellmar/wire.h>

#include "server_core.h"
#include "tellmar_direct/link.h"
#include "tellmar_ipc/core_adapter.h"
#include "tellmar_ipc/ipc_server.h"

namespace tellmar::app {
namespace {

std::atomic<ServerApp*> g_app{nullptr};

constexpr const char* kCaption = "Tellmar";
constexpr const char* kMonitorLibrary = "libtellview.so";

const char* ErrorCaption() { return Lang_LocalString(10018, "Fehler"); }

const char* ClientsLeftText() {
    return Lang_LocalString(10005,
                            "Tellmar wird beendet.\nEs sind jedoch noch Clients angemeldet, "
                            "die nicht mehr funktionieren werden!");
}

} // namespace

uint32_t LifeSignPeriod() {
    if (const char* env = std::getenv("TANDRIX_LIFESIGN_MS"); env && *env) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(env, &end, 10);
        if (end && *end == '\0' && v > 0 && v <= 24ul * 3600 * 1000) return static_cast<uint32_t>(v);
    }
    return kLifeSignPeriodMs;
}

ServerApp::ServerApp() = default;

ServerApp::~ServerApp() {
    if (server_) {
        // Never left running: the shutdown runs on the loop if it has not yet.
        RequestShutdown();
        server_->Wait();
    }
    // A box still up when a signal ended the server: its answer is not waited for on the loop.
    if (box_.joinable()) box_.join();
    // No thread waits for the loop any more (SendMessage): it has ended.
    closing_.store(true, std::memory_order_release);
    ServerApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
    if (direct_) direct_->Stop();
    // The loop has ended, and with it the driver calls it ran off the loop.
    // The slot threads (whose lock release the handler posts to the loop) end
    // before the handler, and the handler, which uses the loop, before the loop.
    if (core_) core_->Shutdown();
    direct_.reset();
    handler_.reset();
    server_.reset();
    core_.reset();
    instance_.Close();
    if (localised_) Lang_ExitLocalisation();
    // Another server of this process shows its boxes again.
    tdx::ResumeMessageBoxes();
}

ServerApp* ServerApp::Host() { return g_app.load(std::memory_order_acquire); }

int ServerApp::Start(uint32_t lifeSignPeriodMs) {
    static int s_instance;
    tdx::DebugLine("Tellmar: starting, install tree %s", tdx::InstallRoot().c_str());
    Lang_InitFromSettings("TELLMAR", &s_instance, "CAN_VQB1");
    localised_ = true;

    // One server per user: <runtime>/Tellmar.lock, released when the holder dies.
    bool already = false;
    if (!instance_.Create("Tellmar", true, &already) || already) {
        if (already)
            tdx::MessageBox(Lang_LocalString(10021, "Tellmar.exe kann nicht mehrfach gestartet werden"), ErrorCaption(),
                            tdx::MB_OK | tdx::MB_ICONERROR);
        else tdx::MessageBox(instance_.Error(), ErrorCaption(), tdx::MB_OK | tdx::MB_ICONERROR);
        return kExitAlreadyRunning;
    }

    std::string why;
    auto runtimeDir = tdx::RuntimeDir(&why);
    if (!runtimeDir) {
        tdx::MessageBox(why, ErrorCaption(), tdx::MB_OK | tdx::MB_ICONERROR);
        return kExitAlreadyRunning;
    }
    const auto socketPath = *runtimeDir / tellmar::kSocketFileName;
    // Said before anything starts: no client could ever reach a socket there.
    if (socketPath.native().size() > ipc::IpcServer::kLongestPath) {
        tdx::MessageBox("the runtime folder " + runtimeDir->string() + " is too long for the server's socket " +
                            socketPath.string() + " (" + std::to_string(socketPath.native().size()) +
                            " bytes, at most " + std::to_string(ipc::IpcServer::kLongestPath) +
                            "): set TANDRIX_RUNTIME_DIR to a shorter folder",
                        ErrorCaption(), tdx::MB_OK | tdx::MB_ICONERROR);
        return kExitAlreadyRunning;
    }

    // The core starts the clock thread and reads "Mimrax_Communication_Active".
    core_ = std::make_unique<tlm::CServerCore>();
    tlm::CServerCore::SetHostInstance(core_.get());
    if (auto file = tdx::FindNoCase(tdx::BinDir(), kMonitorLibrary)) monitor_.Load(*file);

    handler_ = std::make_unique<ipc::CoreRequestHandler>(*core_);
    server_ = std::make_unique<ipc::IpcServer>(*handler_);
    handler_->Attach(*server_);
    // Called on the core loop inside the last logout or the life-sign check:
    // the shutdown is done before that request returns.
    handler_->OnLastClientGone([this] { Shutdown(); });
    server_->SetTimer(lifeSignPeriodMs, [this] { handler_->LifeSignCheck(); });

    // The direct link: its core calls are posted to the loop, its reference
    // changes run there too.
    direct::LinkHost host;
    host.post = [this](std::function<void()> fn) { server_->Post(std::move(fn)); };
    host.addReference = [this] { handler_->AddDirectReference(); };
    host.removeReference = [this] { return handler_->RemoveDirectReference(); };
    host.releasePoints = [this](const std::vector<uint32_t>& handles) { handler_->ReleasePoints(handles); };
    host.park = [this](S_SLOT* slot, std::function<void(bool)> go) { handler_->ParkOnSlot(slot, std::move(go)); };
    host.runDialog = runDialog_;
    direct_ = std::make_unique<direct::DirectLink>(*core_, std::move(host));
    handler_->AttachDirect(direct_.get());
    direct_->Start();
    g_app.store(this, std::memory_order_release);
    if (!server_->Start(socketPath)) {
        tdx::MessageBox(server_->LastError(), ErrorCaption(), tdx::MB_OK | tdx::MB_ICONERROR);
        g_app.store(nullptr, std::memory_order_release);
        direct_->Stop();
        core_->Shutdown();
        server_.reset();
        return kExitAlreadyRunning;
    }
    tdx::DebugLine("Tellmar: serving %s, life-sign check every %u ms", socketPath.c_str(), lifeSignPeriodMs);
    return 0;
}

void ServerApp::Wait() {
    if (server_) server_->Wait();
}

void ServerApp::RequestShutdown(ShutdownBy by) {
    if (server_) server_->Post([this, by] { Shutdown(by); });
}

void ServerApp::StartMonitor() {
    if (server_)
        server_->Post([this] {
            if (!shutDown_) monitor_.StartDialogThread();
        });
}

void ServerApp::Shutdown(ShutdownBy by) {
    if (shutDown_) return;
    if (by == ShutdownBy::Person && handler_->ReferenceCount() != 0) {
        if (asking_) return;
        asking_ = true;
        tdx::DebugLine("Tellmar: asked to end, %d client(s) logged in", static_cast<int>(handler_->ReferenceCount()));
        // The box waits for a person on a thread of its own: the clients are
        // served meanwhile, and the shutdown goes on once it is closed. There
        // is one box per run: the end follows it.
        box_ = std::thread([this] {
            tdx::MessageBox(ClientsLeftText(), kCaption, tdx::MB_OK | tdx::MB_ICONWARNING);
            server_->Post([this] { Finish(true); });
        });
        return;
    }
    Finish(false);
}

void ServerApp::Finish(bool boxShown) {
    if (shutDown_) return;
    shutDown_ = true;
    closing_.store(true, std::memory_order_release);
    // The program's grace time for the end starts now.
    if (onShutdownBegun_) onShutdownBegun_();
    // Boxes close and no more show: a thread that waits for one (a driver's
    // question, its message box) ends before the slots and the libraries go.
    tdx::EndMessageBoxes();
    // The link's waits end as failures and its thread is joined before any
    // slot stops (a driver call in flight finishes first); its pending core
    // calls are refused, since this loop does not serve them meanwhile.
    direct_->Stop();
    // Requests parked on a busy slot get their failure before anything goes
    // (a monitor feed waiting for one ends below).
    handler_->FailParked();
    tdx::DebugLine("Tellmar: shutting down, %d client(s) logged in", static_cast<int>(handler_->ReferenceCount()));
    if (handler_->ReferenceCount() != 0 && !boxShown) std::fprintf(stderr, "[%s] %s\n", kCaption, ClientsLeftText());
    monitor_.EndInsert();
    monitor_.EndDialogThread();
    // Slot threads and the clock end, every slot is deinitialised, the client
    // blocks close, then device libraries and driver libraries are freed.
    core_->Shutdown([this] { server_->CloseAllBlocks(); });
    server_->Stop();
    tdx::DebugLine("Tellmar: stopped");
    if (onStopped_) onStopped_();
}

void ServerApp::FeedMonitor() {
    if (!monitor_.Loaded() || shutDown_ || monitor_.Feeding()) return;
    DWORD pids[MONI_TABLE_SIZE] = {}, blocks[MONI_TABLE_SIZE] = {}, windows[MONI_TABLE_SIZE] = {};
    for (uint32_t i = 0; i < MONI_TABLE_SIZE; ++i) {
        const bool in = i < kMaxClients && server_->IsLoggedIn(i);
        pids[i] = in ? handler_->ProcessIds()[i] : 0xFFFFFFFF;
        blocks[i] = in ? server_->BlockId(i) : 0;
        windows[i] = in ? handler_->Windows()[i] : 0;
    }
    char line[512];
    std::vector<std::string> lines;
    auto add = [&](int n) {
        if (n > 0) lines.emplace_back(line);
    };
    add(std::snprintf(line, sizeof line, "Kovstream_ReferenzCounter : %d", handler_->ReferenceCount()));
    add(std::snprintf(line, sizeof line, "aktiv_kov_instance : %d", 0));
    add(std::snprintf(line, sizeof line, "GlobalParameterSaved : %d", direct_->SaveParaPending() ? 1 : 0));
    add(std::snprintf(line, sizeof line, "PathToTandrix : %s", tdx::InstallRoot().c_str()));
    add(std::snprintf(line, sizeof line, "SchedulerTime : %u", core_->SchedulerTime()));
    // A busy slot is waited for as a parked request is: the loop serves the clients meanwhile.
    monitor_.Feed(*core_, lines, pids, blocks, windows,
                  [this](S_SLOT* slot, std::function<void(bool)> go) { handler_->ParkOnSlot(slot, std::move(go)); });
}

LONG ServerApp::Dispatch(DWORD msg, DWORD wParam, DWORD lParam) {
    if (shutDown_) return 0;
    if (msg == host::MSG_MONITOR_REFILL) {
        FeedMonitor();
        return 0;
    }
    if (msg == REQUEST_ALIVE) return kAliveAnswer;
    // The direct link serves only the socket's peers: its reply is deferred to a connection.
    if (msg == DIRECTLINK_QUERY || msg == DIRECTLINK_COMMAND) return 0;
    std::string answer;
    return handler_->Message(msg, wParam, lParam, {}, answer);
}

LONG ServerApp::SendMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    if (!server_ || Closing()) return 0;
    // A driver inside a slot set-up learns whose set-up it serves, whatever else runs.
    if (msg == host::MSG_LAST_SETDRIVER_WPARAM)
        if (const auto w = ipc::CoreRequestHandler::ServedSetDriverWParam()) return static_cast<LONG>(*w);
    if (server_->OnLoopThread()) return Dispatch(msg, wParam, lParam);
    // Waits for the loop, but never past the start of the shutdown: a slot
    // thread that the shutdown joins must not wait on the loop for ever.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        LONG result = 0;
    };
    auto state = std::make_shared<State>();
    server_->Post([this, state, msg, wParam, lParam] {
        const LONG r = Dispatch(msg, wParam, lParam);
        std::lock_guard lock(state->m);
        state->result = r;
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock lock(state->m);
    while (!state->done && !Closing()) state->cv.wait_for(lock, std::chrono::milliseconds(20));
    return state->done ? state->result : 0;
}

DWORD ServerApp::HandleOf(const S_DATAPOINT* point) const { return core_ && !Closing() ? core_->HandleOf(point) : 0; }

LONG ServerApp::LoadProgress(DWORD value, DWORD window, DWORD message) {
    return direct_ && !Closing() ? direct_->Progress(value, window, message) : 0;
}

bool ServerApp::PostMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    if (!server_ || Closing()) return false;
    server_->Post([this, msg, wParam, lParam] { Dispatch(msg, wParam, lParam); });
    return true;
}

} // namespace tellmar::app

// Host calls offered to the plug-ins (exported through the program's symbol list).
extern "C" __attribute__((visibility("default"))) LONG Tellmar_Host_SendMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    auto* app = tellmar::app::ServerApp::Host();
    return app ? app->SendMessage(msg, wParam, lParam) : 0;
}

extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_PostMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    auto* app = tellmar::app::ServerApp::Host();
    return app && app->PostMessage(msg, wParam, lParam) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) DWORD Tellmar_Host_HandleOf(const S_DATAPOINT* point) {
    auto* app = tellmar::app::ServerApp::Host();
    return app && point ? app->HandleOf(point) : 0;
}

extern "C" __attribute__((visibility("default"))) LONG Tellmar_Host_LoadProgress(DWORD value, DWORD window,
                                                                                 DWORD message) {
    auto* app = tellmar::app::ServerApp::Host();
    return app ? app->LoadProgress(value, window, message) : 1;
}

extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() {
    auto* app = tellmar::app::ServerApp::Host();
    return app && app->Closing() ? 1 : 0;
}
