#pragma once
// The modem server: the one modem connection of the serial driver. A window
// of its own (a thread serving its queue), the call engine, the clients of
// the modem path, the idle disconnect and the number to dial. It becomes the
// driver's modem path, so every byte of the driver goes through its call.
//
// The UI (tray icon, connection window, modem dialog) lives on the host's GUI
// thread and plugs in through ModemServerUi; without it the server keeps its
// tray state all the same, and no call can be dialled from a dialog.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/named_objects.h>

#include "modem.h"
#include "modem/engine.h"
#include "modem/window.h"
#include "rs232.h"

namespace rs232 {

class CTModemServer;

// Tray icons and what they stand for.
enum TrayIcon : int { kTrayConnecting = 144, kTrayIdle = 145, kTrayConnected = 148, kTrayHangingUp = 150 };

struct TrayState {
    int icon = 0; // 0: no tray icon
    std::string tip;
};

// The UI side of the modem server; every call comes from the server's thread
// and must not block it.
class ModemServerUi {
public:
    virtual ~ModemServerUi() = default;
    virtual void TrayChanged(CTModemServer& server, const TrayState& state) = 0;
    virtual void TrayRemoved(CTModemServer& server) = 0;
    virtual void OpenConnectionWindow(CTModemServer& server) = 0;
    virtual void CloseConnectionWindow(CTModemServer& server) = 0;
    virtual void ConnectionText(CTModemServer& server, const std::string& text) = 0;
    virtual bool ConnectionWindowOpen(CTModemServer& server) = 0;
    virtual void OpenModemDialog(CTModemServer& server) = 0;
};
// The UI of every later modem server (null: none, as in a headless host).
void SetModemServerUi(ModemServerUi* ui);

class CTServer : public ModemWindow {
public:
    explicit CTServer(std::string name) : name_(std::move(name)) {}
    const std::string& GetName() const { return name_; }
    void AddClient(const std::string& className) { clients_.push_back(className); }
    void RemoveAllClients() { clients_.clear(); }
    // The base answer to a request from another process (no carrier sends one here).
    virtual bool OnRequest(uint32_t data, uint32_t size, uint8_t* block, uintptr_t sender);
    virtual bool CheckProcesses() = 0;

protected:
    std::string name_;
    std::vector<std::string> clients_;
    std::atomic<bool> running_{false};
};

class CTModemServer : public CTServer, public ModemPath {
public:
    // Named "Modem Server" for the client `pid`. `ended` is called (on the
    // server's thread) when the server ends itself, to delete it.
    CTModemServer(const std::string& name, LONG pid, std::function<void()> ended = {});
    ~CTModemServer() override;

    // ModemPath.
    bool IsConnected() override { return connected_; }
    void AddProcess(LONG pid) override;
    bool IsOnlyProcess(LONG pid) override;
    void Shutdown() override;
    void RequestHangUp() override { Post(kHangUp); }
    void SetPhoneNumber(const std::string& number) override;
    // "HCOMM" is -1 while there is no data channel.
    intptr_t GetProperty(const char* name) override;

    std::string GetPhoneNumber() const;
    void SetCountryCode(DWORD code) { countryCode_ = code; }
    DWORD GetCountryCode() const { return countryCode_; }
    // From any thread; runs on the server's thread.
    bool SelectLine(DWORD device);
    DWORD GetLineId() const { return lineId_; }
    bool IsProgressOpen();
    // Queued "dial" with the number by value.
    void PostDial(const std::string& number);
    // Queued SelectLine, for callers that must not wait for the server's thread.
    void PostSelectLine(DWORD device);
    int AutoDisconnectMinutes() const { return minutes_; }
    TrayState Tray() const;
    bool Running() const { return running_; }
    bool Ended() const { return ended_; }
    std::string EngineStatusText();
    bool CheckProcesses() override;
    intptr_t OnMessage(uint32_t message, uintptr_t w, intptr_t l) override;
    // Runs `call` on the server's thread and waits for it (at once when called there).
    void RunOnServer(const std::function<void()>& call);

    static constexpr uint32_t kClientCheckMs = 500;
    static constexpr uint32_t kIdleCheckMs = 2000;

private:
    bool Connect();
    void Loop(std::shared_ptr<std::atomic<bool>> stopped);
    void Timers();
    void ClientCheck();
    void IdleCheck();
    void Dial(const std::string& number);
    void OnConnected();
    void OnDisconnected();
    void OnHangUp();
    void OnTrayNotify();
    // Ends a stretch in which the engine is replaced; serves a tray click that came meanwhile.
    void Settled();
    void NewEngine();
    void SetTray(int icon, int tipId, const char* tip);
    // The UI is told of the tray only once the server takes the icon's clicks
    // (WithModemServer finds it): from then on every change, in order.
    void ShowTray();
    void EndEngine();
    ModemServerUi* Ui() const { return ui_; }

    ModemServerUi* ui_;
    std::function<void()> ended_hook_;
    std::unique_ptr<CTTapiConnection> engine_;
    std::vector<std::unique_ptr<CTTapiConnection>> retired_; // deleted when no engine code runs
    std::atomic<DWORD> countryCode_{0};
    mutable std::mutex mutex_; // number, clients, tray
    std::string phone_;
    std::vector<ProcessId> processes_;
    TrayState tray_;
    std::mutex trayUi_; // the UI's tray calls in the order of the changes
    bool trayShown_ = false;
    std::atomic<bool> connected_{false};
    int minutes_ = 0;
    std::atomic<DWORD> lineId_{0xFFFFFFFF};
    std::string settingsFile_;
    tdx::NamedMutex marker_;
    tdx::NamedMutex single_;
    std::recursive_mutex access_; // "Access To Modem Server by Mutex"
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ended_{false};
    std::atomic<bool> constructed_{false};
    bool timer2_ = false;
    uint32_t timer1Due_ = 0, timer2Due_ = 0;
    bool dialogOpen_ = false;
    // A hang-up or the new engine's start-up under way (the engine's handles
    // change), and a tray double click that waits for its end.
    int settling_ = 0;
    bool trayPending_ = false;
};

// The driver's modem server (null: none).
CTModemServer* ModemServer_Get();
// Calls `f` with the modem server while it exists, under the lock its
// destructor takes first; false when there is none. `f` must not wait for
// the server's thread (posts, setters and property reads only).
bool WithModemServer(const std::function<void(CTModemServer&)>& f);
bool ModemServer_IsConnected();
// The factory the driver's modem path uses.
std::unique_ptr<ModemPath> MakeModemServer(const char* name, LONG pid);
// Called by a server that ends itself (the driver deletes its modem path there).
void ModemServer_SetEndHook(void (*hook)());
// A key of the section "Modem Settings für RS232.DLL" of the settings file
// `file`; written back with its default when missing.
std::string ModemSetting(const std::string& file, const char* key, const std::string& dflt);
// Elapsed time since the last activity, modulo 2^32, against minutes in 64 bits.
bool IdleTimeUp(uint32_t now, uint32_t lastActivity, int minutes);

} // namespace rs232
