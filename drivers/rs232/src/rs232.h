#pragma once
// The serial transport driver on the driver frame: its slot kinds and slot
// grammar, the rules of its communication paths (COM ports, one modem), and
// the process checks behind them.
#include <span>
#include <string>
#include <sys/types.h>

#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>

namespace rs232 {

// The driver's description (installed at its first use).
const drvx::DriverDescription& Description();
std::span<const drvx::SlotKind> SlotKinds();

// Slot parameter strings of a COM slot and of the "TAPI" slot.
void ParseComParameter(S_DRIVERSLOT& ctx, const std::string& parameter, int slotNumber);
void ParseTapiParameter(S_DRIVERSLOT& ctx, const std::string& parameter, int slotNumber);
// Port settings unchanged: the open port is kept.
bool SameSettings(const S_DRIVERSLOT& now, const S_DRIVERSLOT& before);
DWORD SchedulerCycle(const S_DRIVERSLOT& ctx);
// By bit rate, halved while a modem path exists.
DWORD ListSize(const S_DRIVERSLOT& ctx);

// Driver_InitDriverSlot: the path rules, then the frame's slot initialisation.
BOOL InitDriverSlot(drvx::Driver& driver, const char* slot, const char* parameter);
// Driver_StartScan: a modem slot needs its connection; the serial scan on its own thread.
BOOL StartScan(const char* slot, const char* file, const char* parameter);
// The process whose slot set-up is served (the server's answer; -1 without a server).
using ClientPidSource = LONG (*)();
void SetClientPidSource(ClientPidSource source); // null: the server's
// The port-owner list, as (process id, port index) pairs.
std::vector<std::pair<LONG, int>> PortOwners();
void ClearPortOwners();
// Whether "FreeCommPort" was set at the last slot initialisation.
bool FreeCommPort();

// Processes from /proc. A process is known by its id and start time, so an
// id the system gave to a new process counts as ended.
struct ProcessId {
    pid_t pid = -1;
    unsigned long long start = 0;
};
ProcessId Identify(pid_t pid);
bool IsRunning(const ProcessId& p);
// Whether a process whose executable has this name runs (no folder, any case).
bool Proc_IsRunning(const char* name);

} // namespace rs232
