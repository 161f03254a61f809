// The slots keyed by host address (the frame's named slots), slot
// initialisation and deinitialisation.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <driverx/drvlog.h>
#include <driverx/progress.h>
#include <driverx/scan.h>
#include <platform/clock.h>

#include "ether.h"

namespace eth {

namespace {

struct LocalKeyStore {
    // Guards key, where an empty string means not yet computed; ResetSlots empties it again.
    std::mutex lock;
    std::string key;
};

LocalKeyStore& Local() {
    static LocalKeyStore s;
    return s;
}

// The key of "LocalHost": computed once, at first use.
std::string LocalKey() {
    LocalKeyStore& s = Local();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.key.empty()) s.key = AddressKey(Ethernet_GetLocalAddress());
    return s.key;
}

// Other names count only by their first 10 characters, so two names that differ later on share one
// slot.
std::string KeyOf(const char* slotName) {
    if (strcasecmp(slotName, "LocalHost") == 0) return LocalKey();
    return std::string(slotName).substr(0, 10);
}

void HostName(S_ETHERSLOT& ctx) {
    if (gethostname(ctx.HostName, sizeof ctx.HostName - 1) != 0) strcpy(ctx.HostName, "unknown");
}

// The slot's line, made at its first initialisation and kept with its tables.
UdpLine& EnsureLine(drvx::Driver& driver, int index) {
    drvx::SlotTables& tables = driver.Tables(index);
    // The cast gives null for an empty table as well as for a line of another type; either way a
    // new UdpLine takes its place. The tables own the line, and the slot's Line is only a plain
    // pointer to it.
    auto* line = dynamic_cast<UdpLine*>(tables.line.get());
    if (!line) {
        auto made = std::make_unique<UdpLine>(&tables);
        line = made.get();
        tables.line = std::move(made);
    }
    driver.Slot(index).Line = line;
    return *line;
}

// Frees a slot: cache, initialised mark, key; true when no slot is held afterwards.
bool FreeSlot(drvx::Driver& driver, int index) {
    S_DRIVERSLOT& c = driver.Slot(index);
    L7_Drv_FreeModulCache(&c, index);
    // The line object stays in the slot's tables and is only reset, so the next initialisation
    // finds it through EnsureLine.
    if (UdpLine* line = LineOf(c)) line->Reset();
    c.State = SLOTSTATE_FRESH;
    SetSlotAddress(index, 0);
    return drvx::ReleaseNamedSlot(driver, index);
}

} // namespace

LONG SlotNumber(const char* slotName) {
    if (!slotName) return -1;
    return drvx::FindNamedSlot(drvx::CurrentDriver(), KeyOf(slotName));
}

BOOL InitDriverSlot(drvx::Driver& driver, const char* slotName, const char* parameter) {
    if (!slotName || !parameter) return 0;
    // Judged by the receive socket, not by this slot, and read before anything is opened: it
    // decides both the start-up here and the opening of the sockets further down.
    bool first = !SocketsOpen();
    if (first) {
        if (UDPsock_Startup() != 0) {
            Drv_ShowMessageAsync(Text(10002, "UDPsock_Startup failed with error!"));
            UDPsock_Cleanup();
            return 0;
        }
        Progress_SetPos(0, 20, Text(10012, "WinSocket initialising successful!"));
    }
    const LONG claimed = drvx::ClaimNamedSlot(driver, KeyOf(slotName));
    if (claimed < 0) return 0; // a fifth slot
    const int index = int(claimed);
    S_DRIVERSLOT& c = driver.Slot(index);
    c.Transport = TRANSPORT_UDP;
    UdpLine& line = EnsureLine(driver, index);
    S_ETHERSLOT& ctx = line.Context();
    uint32_t wanted = 0;
    if (!parameter[0] || !ParseDotted(parameter, wanted)) wanted = Ethernet_GetLocalAddress();
    if (wanted != ctx.LocalAddress) c.State = SLOTSTATE_FRESH;
    if (c.State == SLOTSTATE_OPEN && !first) return 1;

    Progress_Start(index, nullptr, nullptr, kTitle, Text(10095, "Initialisiere Ethernet Socket"), "ANFANG_AVI");
    L7_Drv_FreeModulCache(&c, index);
    line.Reset();
    ctx.FirmwareVersion = 0;
    ctx.UserwareBase = 0;
    ctx.TryCount = 20;
    ctx.ProcessorType = 0;
    ctx.AttributeCheck = 0;
    ctx.SlotIndex = BYTE(index);
    ClearBusy(index);
    ClearRing(index);

    bool haveAddress = false;
    if (parameter[0]) {
        uint32_t a = 0;
        if (ParseDotted(parameter, a)) {
            // No reverse look-up: the host entry carries this computer's name.
            HostName(ctx);
            ctx.LocalAddress = a;
            haveAddress = true;
        } else if (strcasecmp(slotName, "LocalHost") == 0) {
            // haveAddress stays false here, so after the message the LocalHost slot takes this
            // computer's own address below.
            char text[160];
            snprintf(text, sizeof text, Text(10021, "IP %s not found, using <LocalHost>!"), parameter);
            Drv_ShowMessageAsync(text);
        } else {
            ctx.LocalAddress = 0; // what the address conversion gives for a text that is no address
            haveAddress = true;
        }
    }
    if (!haveAddress) {
        HostName(ctx);
        ctx.LocalAddress = Ethernet_GetLocalAddress();
    }
    // UDPsock_DispatchReceived picks a datagram's slot from these addresses, so this one is
    // entered before the receive socket opens.
    SetSlotAddress(index, ctx.LocalAddress);
    {
        char text[160];
        snprintf(text, sizeof text, Text(10029, "Von DHCP gesetzte IP Adresse = %s"),
                 DottedAddress(ctx.LocalAddress).c_str());
        Progress_SetPos(index, 40, text);
    }
    if (first) {
        if (!UDPsock_OpenReceiveSocket(&ctx.BindAddress)) {
            Drv_ShowMessageAsync(Text(10062, "CAUTION: receive socket could not be initialized!"));
            Progress_SetPos(index, 100, nullptr);
            return 0;
        }
        if (!UDPsock_OpenSendSocket()) {
            char text[96];
            snprintf(text, sizeof text, Text(10066, "CAUTION: socket failed with error %d!"), errno);
            Drv_ShowMessageAsync(text);
            return 0;
        }
    }
    // Set only once the sockets are there, because StartScan turns away a slot in any other state.
    c.State = SLOTSTATE_OPEN;
    tdx::SleepMs(2000);
    Progress_SetPos(index, 100, nullptr);
    return 1;
}

// The sockets and the receive thread are shared by the slots, so they go only when no slot is held
// any more. A named slot reports that through FreeSlot; for an unknown name the holders are
// checked one by one. A null or empty name frees every held slot and always stops.
LONG DeinitDriverSlot(drvx::Driver& driver, const char* slotName) {
    bool stop = true;
    if (slotName && slotName[0]) {
        const LONG index = SlotNumber(slotName);
        if (index >= 0) stop = FreeSlot(driver, int(index));
        else
            for (int i = 0; i < kMaxSlots && stop; ++i) stop = drvx::NamedSlotHolder(driver, i).empty();
    } else {
        for (int i = 0; i < kMaxSlots; ++i)
            if (!drvx::NamedSlotHolder(driver, i).empty()) FreeSlot(driver, i);
    }
    if (stop) {
        drvx::ScanShutdown();
        // Joins the receive thread before the sockets it polls are closed. Once they are closed,
        // SocketsOpen is false and the next InitDriverSlot starts everything up again.
        UDPsock_Cleanup();
        UDPsock_CloseSockets();
    }
    return 0;
}

// The results of Local and SocketsOpen are dropped: the calls matter because first use constructs
// the static objects behind them. Statics are destroyed in reverse order of construction, so the
// order of these calls also sets the order at exit.
void PrepareState() {
    drvx::PluginDriver();
    Local();
    SocketsOpen();
    drvx::ScanShutdown(); // the frame's scan state
}

void ResetSlots() {
    drvx::Driver& driver = drvx::CurrentDriver();
    DeinitDriverSlot(driver, nullptr);
    {
        std::lock_guard<std::mutex> lock(Local().lock);
        // The next use of "LocalHost" asks for the local address again.
        Local().key.clear();
    }
    // Comes last, since the deinitialisation above still works on the driver's slots and their
    // holders.
    driver.Reset();
}

} // namespace eth
