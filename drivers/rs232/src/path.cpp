// The communication paths of the serial driver: COM ports, each held by one
// client program, or the one modem path; the slot initialisation's rules.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <vector>

#include <platform/clock.h>
#include <platform/settings.h>
#include <tellmar/host_api.h>

#include <driverx/com_port.h>
#include <driverx/driver.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/progress.h>

#include "modem.h"
#include "rs232.h"

namespace rs232 {

namespace {

struct Owner {
    ProcessId process;
    int port;
};

// The paths of a driver instance. The slot initialisations come from the
// server's set-up calls, one at a time; the lock keeps the owner list whole
// against the idle and scan threads.
struct Paths : drvx::DriverPart {
    explicit Paths(drvx::Driver&) {}
    std::mutex mutex;
    std::vector<Owner> owners;
    std::atomic<ClientPidSource> pidSource{nullptr};
    std::atomic<bool> freeCommPort{false};
    std::atomic<ModemFactory> factory{nullptr};
    std::unique_ptr<ModemPath> modem;
    std::atomic<ModemPath*> modemView{nullptr};
};

// The calls without an instance work on the current one (the plug-in's).
Paths& PathsOf(drvx::Driver& driver) { return driver.Part<Paths>(); }
Paths& CurrentPaths() { return PathsOf(drvx::CurrentDriver()); }

LONG ClientPid(Paths& p) {
    if (ClientPidSource s = p.pidSource.load()) return s();
    return tellmar::host::LastSetDriverWParam();
}

bool RegistryByte(const char* name) {
    auto v = tdx::ReadSetting("Software\\tandrix\\Tellmar", name, tdx::REG_BINARY);
    return v && !v->data.empty() && v->data[0] != 0;
}

void Message(int id, const char* text) { Drv_ShowMessageAsync(Drv_LocalString(id, text)); }

// A path without telephony: telephony never starts.
class NoTelephony : public ModemPath {
public:
    bool IsConnected() override { return false; }
    void AddProcess(LONG) override {}
    bool IsOnlyProcess(LONG) override { return true; }
    void Shutdown() override {}
    void RequestHangUp() override {}
    void SetPhoneNumber(const std::string&) override {}
    intptr_t GetProperty(const char* name) override { return strcmp(name, "HLINEAPP") == 0 ? 0 : -1; }
};

int ModemChannel() {
    ModemPath* m = Modem();
    return m ? int(m->GetProperty("HCOMM")) : -1;
}

const drvx::ComRedirect kRedirect{ModemChannel, DeleteModem};

// This driver's byte layer: RTS dropped early, opening and closing without the family's mutex.
void UseComOptions(const drvx::ComRedirect* redirect) {
    drvx::SetComOptions({.redirect = redirect, .rtsDropEarly = true, .openCloseUnlocked = true});
}

// "COM_1" .. "COM_4", exactly.
bool IsComSlotName(const char* slot) {
    return strncasecmp(slot, "COM_", 4) == 0 && slot[4] >= '1' && slot[4] <= '4' && slot[5] == 0;
}

// "NONE" and "COM_1" share the first context: while one holds it, the other
// is refused (it would overwrite the holder's settings). Between "TAPI" and
// the others the path rules decide.
bool RefusedByHolder(drvx::Driver& driver, const char* slot) {
    LONG n = Drv_GetSlotNumber(slot);
    if (n < 0 || n > 3) return false;
    const std::string holder = drvx::NamedSlotHolder(driver, int(n));
    if (holder.empty() || strcasecmp(holder.c_str(), slot) == 0) return false;
    if (strncasecmp(holder.c_str(), "TAPI", 4) == 0 || strncasecmp(slot, "TAPI", 4) == 0) return false;
    Drv_LogPrint("Driver_InitDriverSlot: slot %s refused, its context is held by slot %s", slot, holder.c_str());
    return true;
}

void DropEndedOwners(std::vector<Owner>& owners) {
    for (size_t i = owners.size(); i-- > 0;)
        if (!IsRunning(owners[i].process)) owners.erase(owners.begin() + long(i));
}

bool HasOwnerEntry(const std::vector<Owner>& owners, LONG pid) {
    return std::any_of(owners.begin(), owners.end(), [&](const Owner& o) { return o.process.pid == pid; });
}

BOOL InitTapi(drvx::Driver& driver, const char* slot, const char* parameter, LONG pid) {
    std::vector<Owner>& owners = PathsOf(driver).owners;
    // The caller's own ports go; another client's port refuses the modem.
    bool refused = false;
    for (int port = 0; port < 4; ++port) {
        if (!Com_IsOpen(BYTE(port))) continue;
        for (size_t i = owners.size(); i-- > 0;) {
            if (owners[i].port != port) continue;
            if (owners[i].process.pid == pid) {
                owners.erase(owners.begin() + long(i));
                Com_Close(BYTE(port));
            } else {
                refused = true;
            }
        }
    }
    if (refused) {
        Message(10057, "Bitte Beenden Sie die Kommunikation über COM");
        return 0;
    }
    if (ModemPath* m = Modem()) {
        m->AddProcess(pid);
        if (parameter && strcmp(parameter, "@DISCONNECT@") == 0 && m->IsConnected()) m->RequestHangUp();
        return 1;
    }
    Progress_Start(0, nullptr, nullptr, Drv_LocalString(10075, "TAPI Modem Verbindung"),
                   Drv_LocalString(10224, "Init TAPI"), "ANFANG_AVI");
    tdx::SleepMs(1000);
    Progress_SetPos(0, 33, nullptr);
    ModemPath* m = CreateModem(pid);
    if (!m || m->GetProperty("HLINEAPP") == 0) {
        Progress_SetPos(0, 100, nullptr);
        Message(10056, "Das Betriebssystem konnte TAPI nicht initialisieren !");
        DeleteModem();
        return 0;
    }
    if (m->GetProperty("HLINE") == -1) {
        Progress_SetPos(0, 100, nullptr);
        Message(10122,
                "Es konnte kein Modem gefunden werden, bitte tragen Sie Ihr angeschlossenes Modem\n"
                "in den Einstellungen unter Software\\tandrix\\Telephony\\Lines\\0\n"
                "(\"Name\", \"Device\", \"Baud\", \"Init\") ein !");
        DeleteModem();
        return 0;
    }
    m->SetPhoneNumber("");
    Progress_SetPos(0, 66, nullptr);
    BOOL r = L7_Drv_InitDriverSlot(driver, slot, parameter);
    Progress_SetPos(0, 100, nullptr);
    return r;
}

} // namespace

void SetModemFactory(ModemFactory factory) { CurrentPaths().factory = factory; }

ModemPath* Modem() { return CurrentPaths().modemView.load(); }

ModemPath* CreateModem(LONG pid) {
    Paths& p = CurrentPaths();
    ModemFactory f = p.factory.load();
    p.modem = f ? f("Modem Server", pid) : std::make_unique<NoTelephony>();
    p.modemView = p.modem.get();
    if (p.modem) UseComOptions(&kRedirect);
    return p.modem.get();
}

void DeleteModem() {
    Paths& p = CurrentPaths();
    UseComOptions(nullptr);
    p.modemView = nullptr;
    p.modem.reset();
}

void SetClientPidSource(ClientPidSource source) { CurrentPaths().pidSource = source; }

std::vector<std::pair<LONG, int>> PortOwners() {
    Paths& p = CurrentPaths();
    std::lock_guard lock(p.mutex);
    std::vector<std::pair<LONG, int>> out;
    for (const Owner& o : p.owners) out.emplace_back(o.process.pid, o.port);
    return out;
}

void ClearPortOwners() {
    Paths& p = CurrentPaths();
    std::lock_guard lock(p.mutex);
    p.owners.clear();
}

bool FreeCommPort() { return CurrentPaths().freeCommPort; }

BOOL InitDriverSlot(drvx::Driver& driver, const char* slot, const char* parameter) {
    if (!slot) return 0;
    Paths& p = PathsOf(driver);
    std::lock_guard lock(p.mutex);
    UseComOptions(Modem() ? &kRedirect : nullptr);
    p.freeCommPort = RegistryByte("FreeCommPort");
    LONG pid = ClientPid(p);
    DropEndedOwners(p.owners);
    if (strncasecmp(slot, "TAPI", 4) == 0) return InitTapi(driver, slot, parameter, pid);
    // Slots of another kind than COM_1..COM_4 and NONE are refused (a CAN slot would never answer).
    if (strncasecmp(slot, "COM", 3) == 0 ? !IsComSlotName(slot) : strncasecmp(slot, "NONE", 4) != 0) return 0;
    if (RefusedByHolder(driver, slot)) return 0;
    if (ModemPath* m = Modem()) {
        if (!m->IsOnlyProcess(pid)) {
            Message(10208,
                    "Bitte beenden Sie die Kommunikation über das Modem,\nda nur ein Kommunikationsweg "
                    "gleichzeitig freigeschalten werden kann !");
            return 0;
        }
        m->Shutdown();
        DeleteModem();
        return L7_Drv_InitDriverSlot(driver, slot, parameter);
    }
    if (IsComSlotName(slot) && !HasOwnerEntry(p.owners, pid)) p.owners.push_back({Identify(pid), slot[4] - '1'});
    return L7_Drv_InitDriverSlot(driver, slot, parameter);
}

// Processes.

ProcessId Identify(pid_t pid) {
    ProcessId p;
    p.pid = pid;
    if (pid <= 0) return p;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return p;
    // The name in parentheses may hold blanks and ')': the fields follow the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return p;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Field 3 (state) is the first after the name; the start time is field 22.
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) p.start = strtoull(field.c_str(), nullptr, 10);
    return p;
}

bool IsRunning(const ProcessId& p) {
    if (p.pid <= 0) return false;
    ProcessId now = Identify(p.pid);
    return now.start != 0 && now.start == p.start;
}

bool Proc_IsRunning(const char* name) {
    if (!name || !*name) return false;
    DIR* d = opendir("/proc");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::string exe;
        {
            std::ifstream cmd(dir + "/cmdline", std::ios::binary);
            std::getline(cmd, exe, '\0');
        }
        size_t cut = exe.find_last_of("/\\");
        if (cut != std::string::npos) exe = exe.substr(cut + 1);
        if (exe.empty()) {
            std::ifstream comm(dir + "/comm");
            std::getline(comm, exe);
        }
        if (!exe.empty() && strcasecmp(exe.c_str(), name) == 0) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace rs232
