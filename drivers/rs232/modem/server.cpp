/*
 * Runs the modem server on a thread of its own. The constructor starts it and has it build an
 * engine and open the line; Loop then alternates between queued calls, timers and a short wait.
 * Engine messages arrive in OnMessage, which sets the tray state, opens and closes the connection
 * window and, after a hang-up, swaps the used engine for a new one. Other threads get work onto
 * the server thread through RunOnServer or a posted call. The server may be deleted from its own
 * thread once no process uses it, so stopped_ is shared, and replaced engines wait in retired_.
 */
#include "modem/server.h"

#include <chrono>
#include <cstring>
#include <future>

#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/profile.h>

#include <driverx/blocked_ids.h>
#include <driverx/com_port.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>

namespace rs232 {

namespace {

constexpr const char* kSection = "Modem Settings für RS232.DLL";
constexpr const char* kMinutesKey = "Automatisches Trennen (in Minuten)";
constexpr const char* kLineKey = "Modem Line ID";

std::atomic<ModemServerUi*> g_ui{nullptr};
// Cleared by the destructor under g_serverMutex, so a WithModemServer call in progress finishes
// before destruction goes on.
std::atomic<CTModemServer*> g_server{nullptr};
std::mutex g_serverMutex; // held while a UI call uses the server
std::atomic<void (*)()> g_endHook{nullptr};

int SettingInt(const std::string& file, const char* key, int dflt) {
    return atoi(ModemSetting(file, key, std::to_string(dflt)).c_str());
}

std::string Format(const char* format, const std::string& name) {
    char out[256];
    snprintf(out, sizeof(out), format, name.c_str());
    return out;
}

} // namespace

// The lookup default, a single byte 1, marks a missing key: length 1 with that byte means nothing
// was found, and dflt is then written so the key shows up in the file. An empty value gives length
// 0 and is returned as it is.
std::string ModemSetting(const std::string& file, const char* key, const std::string& dflt) {
    char buf[260] = {0};
    // A value that is there but empty counts as there.
    if (tdx::GetPrivateProfileString(kSection, key, "\x01", buf, sizeof(buf), file.c_str()) == 1 && buf[0] == 1) {
        tdx::WritePrivateProfileString(kSection, key, dflt.c_str(), file.c_str());
        return dflt;
    }
    return buf;
}

void SetModemServerUi(ModemServerUi* ui) { g_ui = ui; }
CTModemServer* ModemServer_Get() { return g_server.load(); }
bool WithModemServer(const std::function<void(CTModemServer&)>& f) {
    std::lock_guard lock(g_serverMutex);
    CTModemServer* s = g_server.load();
    if (!s) return false;
    f(*s);
    return true;
}
bool ModemServer_IsConnected() {
    CTModemServer* s = g_server.load();
    return s && s->IsConnected();
}
void ModemServer_SetEndHook(void (*hook)()) { g_endHook = hook; }

std::unique_ptr<ModemPath> MakeModemServer(const char* name, LONG pid) {
    return std::make_unique<CTModemServer>(name ? name : "Modem Server", pid, [] {
        if (auto hook = g_endHook.load()) hook();
    });
}

// With now 5 and lastActivity 0xFFFFFFF0 the elapsed time is 21 ms. The limit must be exceeded:
// for one minute 60000 is not enough, 60001 is. The 64-bit product keeps large minute counts from
// wrapping.
bool IdleTimeUp(uint32_t now, uint32_t lastActivity, int minutes) {
    if (minutes <= 0) return false;
    const uint32_t elapsed = now - lastActivity; // modulo 2^32: a wrapped tick counts right
    return uint64_t(elapsed) > uint64_t(minutes) * 60000u;
}

bool CTServer::OnRequest(uint32_t, uint32_t size, uint8_t* block, uintptr_t) {
    static const char kAnswer[] = "Antwort vom Server";
    // The copy includes the closing NUL, 19 bytes in all; a smaller block stays untouched while
    // the request still counts as served.
    if (block && size >= sizeof(kAnswer)) memcpy(block, kAnswer, sizeof(kAnswer));
    return true;
}

CTModemServer::CTModemServer(const std::string& name, LONG pid, std::function<void()> ended)
    : CTServer(name), ui_(g_ui.load()), ended_hook_(std::move(ended)) {
    marker_.Create("MODEM_DLL : CTModemServer constructed", true);
    processes_.push_back(Identify(pid));
    AddClient("Tellmar");
    settingsFile_ = drvx::DriverSettingsFile("RS232.set");
    minutes_ = SettingInt(settingsFile_, kMinutesKey, 0);
    // -1 becomes 0xFFFFFFFF for OpenLine, which then begins with device 0; the device that really
    // opened is kept in lineId_ for later reopening.
    const int line = SettingInt(settingsFile_, kLineKey, -1);
    if (Connect()) {
        RunOnServer([&] {
            NewEngine();
            engine_->OpenLine(DWORD(line));
            lineId_ = engine_->GetOpenedDevice();
        });
    }
    {
        std::lock_guard lock(g_serverMutex);
        g_server = this;
    }
    ShowTray();
    // The first client check runs once the server is made (it could end the server).
    constructed_ = true;
}

CTModemServer::~CTModemServer() {
    {
        std::lock_guard lock(g_serverMutex);
        CTModemServer* self = this;
        g_server.compare_exchange_strong(self, nullptr);
    }
    if (thread_.joinable()) {
        // A thread cannot join itself, so here it is detached; Loop holds its own reference to
        // stopped_ and can read that after this object is gone.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Ended from its own thread: the loop returns without touching the object.
            *stopped_ = true;
            queue_.Quit();
            EndEngine();
            thread_.detach();
        } else {
            // Done before stopped_ is set, while the loop still serves calls, so the handles are
            // closed on the thread that uses them.
            RunOnServer([&] { EndEngine(); });
            *stopped_ = true;
            queue_.Quit();
            thread_.join();
        }
    }
    retired_.clear();
    if (tray_.icon && ui_) ui_->TrayRemoved(*this);
    marker_.Unlock();
    single_.Close();
}

bool CTModemServer::Connect() {
    bool exists = false;
    if (tdx::NamedMutex::IsHeld(name_) || !single_.Create(name_, true, &exists) || exists) {
        single_.Close();
        tdx::MessageBox(Drv_LocalString(10283, "KovServe kann nicht mehrfach gestartet werden !"), name_,
                        tdx::MB_SYSTEMMODAL | tdx::MB_ICONINFORMATION);
        return false;
    }
    SetTray(kTrayIdle, 10161, "%s (getrennt)");
    running_ = true;
    timer1Due_ = tdx::TickCount(); // the timers belong to the thread from here on
    thread_ = std::thread([this, stopped = stopped_] { Loop(stopped); });
    return true;
}

// stopped comes by value so it outlives the server. It is tested after each step that can run the
// destructor, before a member is touched again.
void CTModemServer::Loop(std::shared_ptr<std::atomic<bool>> stopped) {
    CurrentQueue current(queue_);
    while (!*stopped) {
        queue_.RunPending();
        if (*stopped) return;
        retired_.clear(); // no engine code is on the stack here
        Timers();
        // The client check may have ended (deleted) the server: nothing of it is touched then.
        if (*stopped) return;
        queue_.WaitForCalls(std::chrono::milliseconds(20));
    }
}

// Calls directly on the server thread, where waiting for itself would block for good. Otherwise
// the caller waits, which is why the lambdas may capture locals by reference. If the queue refuses
// the post, the call never runs and results keep their initial value, such as false in SelectLine.
void CTModemServer::RunOnServer(const std::function<void()>& call) {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return call();
    std::promise<void> done;
    auto future = done.get_future();
    if (!queue_.Post([&] {
            call();
            done.set_value();
        }))
        return;
    future.wait();
}

void CTModemServer::Timers() {
    const uint32_t now = tdx::TickCount();
    // The signed difference survives the tick wrap: due 0xFFFFFFF0 and now 0x10 give 32, so the
    // timer fires. Due times are renewed before the check runs.
    if (timer2_ && int32_t(now - timer2Due_) >= 0) {
        timer2Due_ = now + kIdleCheckMs;
        IdleCheck();
    }
    // Stays last, because ClientCheck can delete this object.
    if (running_ && constructed_ && int32_t(now - timer1Due_) >= 0) {
        timer1Due_ = now + kClientCheckMs;
        ClientCheck();
    }
}

void CTModemServer::ClientCheck() {
    size_t alive = 0;
    for (const std::string& c : clients_)
        if (tdx::NamedMutex::IsHeld(c)) ++alive;
    if (alive == 0) {
        // No server program left: the window's loop ends; the object stays until deleted.
        running_ = false;
        return;
    }
    CheckProcesses();
}

// Returns false once the last process has gone; the object may already be deleted then, so callers
// must not touch it after that.
bool CTModemServer::CheckProcesses() {
    bool empty;
    {
        std::lock_guard lock(mutex_);
        // Backwards, so an erase shifts just entries already tested.
        for (size_t i = processes_.size(); i-- > 0;)
            if (!IsRunning(processes_[i])) processes_.erase(processes_.begin() + long(i));
        empty = processes_.empty();
    }
    if (!empty) return true;
    // The lock's block has closed before this, since the hook destroys mutex_ along with the
    // object.
    Shutdown();
    ended_ = true;
    if (ended_hook_) {
        // The copy keeps the function alive while it destroys the member it came from.
        auto hook = ended_hook_;
        hook(); // deletes this object
    }
    return false;
}

void CTModemServer::IdleCheck() {
    if (minutes_ == 0 || !connected_) return;
    if (!IdleTimeUp(tdx::TickCount(), Com_GetLastActivityTime(), minutes_)) return;
    // Off at once, so the notice appears one time; OnConnected starts the timer again with the
    // next connection.
    timer2_ = false;
    char text[400];
    snprintf(text, sizeof(text),
             Drv_LocalFormat(10226,
                             "Es wurde seit %d Minute(n) nicht mehr über das Modem kommuniziert !\n"
                             "Die Verbindung wurde automatisch getrennt!"),
             minutes_);
    Drv_ShowMessageAsync(text);
    Post(kHangUp);
}

void CTModemServer::AddProcess(LONG pid) {
    std::lock_guard lock(mutex_);
    for (const ProcessId& p : processes_)
        if (p.pid == pid) return;
    processes_.push_back(Identify(pid));
}

bool CTModemServer::IsOnlyProcess(LONG pid) {
    std::lock_guard lock(mutex_);
    return processes_.size() == 1 && processes_[0].pid == pid;
}

void CTModemServer::SetPhoneNumber(const std::string& number) {
    std::lock_guard lock(mutex_);
    phone_ = number;
}

std::string CTModemServer::GetPhoneNumber() const {
    std::lock_guard lock(mutex_);
    return phone_;
}

// Turns the different marks for no handle into one, -1: HCOMM 0 as well as HLINE 0 or 0xFFFFFFFF.
intptr_t CTModemServer::GetProperty(const char* name) {
    intptr_t v = GetProp(name);
    if (strcmp(name, "HCOMM") == 0 && v == 0) return -1;
    if (strcmp(name, "HLINE") == 0 && (v == 0 || v == intptr_t(0xFFFFFFFF))) return -1;
    return v;
}

TrayState CTModemServer::Tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

void CTModemServer::SetTray(int icon, int tipId, const char* tip) {
    TrayState s{icon, Format(Drv_LocalFormat(tipId, tip), name_)};
    // Held over store and notification, so two threads cannot hand the UI their states in the
    // wrong order. mutex_ is let go before the UI is called, as Tray() takes it. Before ShowTray
    // the state is just stored.
    std::lock_guard order(trayUi_);
    {
        std::lock_guard lock(mutex_);
        tray_ = s;
    }
    if (ui_ && trayShown_) ui_->TrayChanged(*this, s);
}

void CTModemServer::ShowTray() {
    std::lock_guard order(trayUi_);
    trayShown_ = true;
    const TrayState s = Tray();
    if (ui_ && s.icon) ui_->TrayChanged(*this, s);
}

std::string CTModemServer::EngineStatusText() {
    std::string out;
    RunOnServer([&] { out = engine_ ? engine_->StatusText() : std::string(); });
    return out;
}

bool CTModemServer::IsProgressOpen() { return ui_ && ui_->ConnectionWindowOpen(*this); }

void CTModemServer::PostDial(const std::string& number) {
    queue_.Post([this, number] {
        std::lock_guard lock(access_);
        Dial(number);
    });
}

void CTModemServer::PostSelectLine(DWORD device) {
    queue_.Post([this, device] { SelectLine(device); });
}

// The old engine must have been released first: Attach resets the properties, and Release needs
// HLINE to close its line. It is parked in retired_, not deleted, since its code may still be
// running.
void CTModemServer::NewEngine() {
    if (engine_) retired_.push_back(std::move(engine_));
    engine_ = std::make_unique<CTTapiConnection>();
    engine_->Attach(this);
}

void CTModemServer::EndEngine() {
    std::lock_guard lock(access_);
    if (engine_) {
        engine_->Release();
        retired_.push_back(std::move(engine_));
    }
    if (ui_) ui_->CloseConnectionWindow(*this);
}

void CTModemServer::Shutdown() {
    RunOnServer([&] {
        timer2_ = false;
        running_ = false;
        EndEngine();
    });
}

intptr_t CTModemServer::OnMessage(uint32_t message, uintptr_t w, intptr_t) {
    switch (message) {
    case kTrayNotify:
        // The dialog reads the engine's handles: while they change it waits.
        if (settling_ > 0) trayPending_ = true;
        else OnTrayNotify();
        return 1;
    case kCallDialing:
    case kCallProceeding:
    case kCallStarted:
    case kIncomingCall: {
        std::lock_guard lock(access_);
        if (ui_ && !ui_->ConnectionWindowOpen(*this)) {
            ui_->OpenConnectionWindow(*this);
            // The window shows the connecting form of the tray icon.
            SetTray(kTrayConnecting, 10240, "%s (im Verbindungsaufbau)");
        }
        return 1;
    }
    case kCallConnected: {
        std::lock_guard lock(access_);
        OnConnected();
        return 1;
    }
    case kHangUpDone: OnDisconnected(); return 1;
    case kStatusText:
        if (ui_ && engine_) ui_->ConnectionText(*this, engine_->StatusText());
        return 1;
    case kCallAccepted: {
        std::lock_guard lock(access_);
        Drv_ShowMessageAsync(Drv_LocalString(10035, "Verbindung wurde etabliert !"));
        if (ui_) ui_->CloseConnectionWindow(*this);
        return 1;
    }
    case kHangUp: {
        std::lock_guard lock(access_);
        OnHangUp();
        return 1;
    }
    case kDial: return 1; // the number comes by value through PostDial
    case kDialogClosed: dialogOpen_ = false; return 1;
    case kCallIdle:
    case kLineReply:
    case kNothing:
    default: (void)w; return 1;
    }
}

void CTModemServer::Dial(const std::string& number) {
    SetPhoneNumber(number);
    if (!engine_) return;
    LONG r = engine_->MakeCall(number.c_str(), countryCode_);
    if (r == -1 && !IsProgressOpen()) {
        Drv_ShowMessageAsync(
            Drv_LocalString(10123, "Der Verbindungsversuch schlug fehl -\nDer Vorgang wird abgebrochen !"));
        Post(kHangUp);
    }
}

void CTModemServer::OnConnected() {
    // The message was posted, so a hang-up may have cleared the handles meanwhile.
    if (GetProp("HCOMM") == 0 || HLINE(GetProp("HLINE")) == 0xFFFFFFFF || GetProp("HCALL") == 0) {
        Post(kHangUp);
        return;
    }
    if (ui_) ui_->CloseConnectionWindow(*this);
    SetTray(kTrayConnected, 10058, "%s (verbunden)");
    connected_ = true;
    Com_SetLastActivityTime();
    if (minutes_) {
        timer2_ = true;
        timer2Due_ = tdx::TickCount() + kIdleCheckMs;
    }
}

void CTModemServer::OnDisconnected() {
    // A counter, not a flag, because this can run inside OnHangUp: 1 there, 2 here, back to 1, and
    // 0 only when HangUp has returned. The tray dialog waits for that 0.
    ++settling_;
    // Already false if the hang-up was asked for through OnHangUp, which clears it first; so the
    // message tells of a connection that was lost.
    if (connected_) {
        connected_ = false;
        Drv_ShowMessageAsync(Drv_LocalString(10089, "Die Verbindung wurde abgebrochen !"));
    }
    SetTray(kTrayIdle, 10161, "%s (getrennt)");
    if (ui_) ui_->CloseConnectionWindow(*this);
    if (engine_) {
        // The old engine may still be on the stack (this comes from its hang-up):
        // released now, so its line is free for the new one, deleted later.
        engine_->Release();
        NewEngine();
        // Reopens the device last used; if that fails, OpenLine goes on to the others.
        engine_->OpenLine(lineId_);
    }
    timer2_ = false;
    Settled();
}

void CTModemServer::OnHangUp() {
    if (!engine_) return;
    ++settling_;
    connected_ = false;
    SetTray(kTrayHangingUp, 10034, "%s (Anruf auflegen)");
    engine_->HangUp();
    Settled();
}

void CTModemServer::OnTrayNotify() {
    // A double click while no connection window is open.
    if (ui_ && !ui_->ConnectionWindowOpen(*this)) {
        dialogOpen_ = true;
        ui_->OpenModemDialog(*this);
    }
}

void CTModemServer::Settled() {
    if (--settling_ > 0 || !trayPending_) return;
    trayPending_ = false;
    OnTrayNotify();
}

// Refuses during a connection or without an engine. Device 0xFFFFFFFF just closes the line and
// gives false. lineId_ changes on success alone, so after a failure a hang-up still starts with
// the former device.
bool CTModemServer::SelectLine(DWORD device) {
    bool result = false;
    RunOnServer([&] {
        if (connected_ || !engine_) return;
        HLINE line = HLINE(GetProp("HLINE"));
        if (device == lineId_ && line != 0xFFFFFFFF) {
            result = true;
            return;
        }
        if (line != 0xFFFFFFFF) lineClose(line);
        // Marked as closed before the new open, so if that fails Release does not close the old
        // handle again.
        SetProp("HLINE", intptr_t(0xFFFFFFFF));
        if (device == 0xFFFFFFFF) return;
        HLINEAPP app = HLINEAPP(GetProp("HLINEAPP"));
        DWORD version = 0;
        HLINE opened = 0;
        if (lineNegotiateAPIVersion(app, device, TAPI_VERSION_LOW, TAPI_VERSION_HIGH, &version, nullptr) == 0 &&
            lineOpen(app, device, &opened, version, 0, DWORD_PTR(static_cast<ModemWindow*>(this)),
                     LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, nullptr) == 0) {
            SetProp("HLINE", intptr_t(opened));
            SetProp("APIVERSION", intptr_t(version));
            lineId_ = device;
            result = true;
            return;
        }
        tdx::MessageBox(Drv_LocalString(10225, "Line konnte nicht geöffnet werden !"), "RS232",
                        tdx::MB_SYSTEMMODAL | tdx::MB_SETFOREGROUND | tdx::MB_TOPMOST);
    });
    return result;
}

} // namespace rs232
