// The slot table keyed by host address, slot initialisation and
// deinitialisation, and the restart telegram.
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include <driverx/drvlog.h>
#include <driverx/progress.h>
#include <platform/clock.h>

#include "ether.h"

namespace eth {

namespace {

struct Slots {
    std::mutex lock; // keys and the local key (exports run on several threads)
    std::string keys[kMaxSlots];
    std::string localKey;
    S_ETHERSLOT contexts[kMaxSlots];
};

Slots& S() {
    static Slots s;
    return s;
}

const std::string& LocalKey() {
    Slots& s = S();
    if (s.localKey.empty()) s.localKey = AddressKey(Ethernet_GetLocalAddress());
    return s.localKey;
}

std::string KeyOf(const char* slotName) {
    if (strcasecmp(slotName, "LocalHost") == 0) return LocalKey();
    return std::string(slotName).substr(0, 10);
}

int FindLocked(const char* slotName) {
    if (!slotName) return -1;
    std::string key = KeyOf(slotName);
    for (int i = 0; i < kMaxSlots; ++i)
        if (!S().keys[i].empty() && S().keys[i] == key) return i;
    return -1;
}

void HostName(S_ETHERSLOT& ctx) {
    if (gethostname(ctx.HostName, sizeof ctx.HostName - 1) != 0) strcpy(ctx.HostName, "unknown");
}

// Frees a slot: cache, initialised mark, key.
void FreeSlot(int i) {
    S_ETHERSLOT& ctx = S().contexts[i];
    ctx.SlotIndex = BYTE(i);
    L7_Drv_FreeModulCache(ctx);
    ctx.State = 0;
    SetSlotAddress(i, 0);
    S().keys[i].clear();
}

bool AllFree() {
    for (const auto& k : S().keys)
        if (!k.empty()) return false;
    return true;
}

} // namespace

S_ETHERSLOT& Context(int slot) { return S().contexts[slot]; }

std::string SlotKeyAt(int slot) {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().keys[slot];
}

LONG Drv_GetSlotNumber(const char* slotName) {
    std::lock_guard<std::mutex> lock(S().lock);
    return FindLocked(slotName);
}

BOOL L7_Drv_InitDriverSlot(const char* slotName, const char* parameter) {
    if (!slotName || !parameter) return 0;
    bool first = !SocketsOpen();
    if (first) {
        if (UDPsock_Startup() != 0) {
            Drv_ShowMessageAsync(Text(10002, "UDPsock_Startup failed with error!"));
            UDPsock_Cleanup();
            return 0;
        }
        Progress_SetPos(0, 20, Text(10012, "WinSocket initialising successful!"));
    }
    int index;
    {
        std::lock_guard<std::mutex> lock(S().lock);
        index = FindLocked(slotName);
        if (index < 0) {
            for (int i = 0; i < kMaxSlots && index < 0; ++i)
                if (S().keys[i].empty()) index = i;
            if (index < 0) return 0; // a fifth slot
            S().keys[index] = KeyOf(slotName);
        }
    }
    S_ETHERSLOT& ctx = S().contexts[index];
    uint32_t wanted = 0;
    if (!parameter[0] || !ParseDotted(parameter, wanted)) wanted = Ethernet_GetLocalAddress();
    if (wanted != ctx.LocalAddress) ctx.State = 0;
    if (ctx.State == 1 && !first) return 1;

    Progress_Start(index, nullptr, nullptr, kTitle, Text(10095, "Initialisiere Ethernet Socket"), "ANFANG_AVI");
    L7_Drv_FreeModulCache(ctx);
    ctx.FirmwareVersion = 0;
    ctx.UserwareBase = 0;
    ctx.TryCount = 20;
    ctx.ProcessorType = 0;
    ctx.DownloadBusy = 0;
    ctx.AttributeCheck = 0;
    ctx.SlotIndex = BYTE(index);
    ctx.batch = Batch{};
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
    ctx.State = 1;
    tdx::SleepMs(2000);
    Progress_SetPos(index, 100, nullptr);
    return 1;
}

LONG L7_Drv_DeinitSlot(const char* slotName) {
    bool stop;
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (slotName && slotName[0]) {
            int i = FindLocked(slotName);
            if (i >= 0) FreeSlot(i);
        } else {
            for (int i = 0; i < kMaxSlots; ++i)
                if (!S().keys[i].empty()) FreeSlot(i);
        }
        stop = AllFree();
    }
    if (stop) {
        JoinScan();
        UDPsock_Cleanup();
        UDPsock_CloseSockets();
    }
    return 0;
}

BOOL L7_Drv_GetRestartTelegram(const char* slotName, const char* node, BYTE* mode, DWORD* address, BYTE*, DWORD* flag) {
    int i = Drv_GetSlotNumber(slotName);
    if (i < 0 || !node) return 0;
    if (node[0] != 'N') return 1;
    *mode = 0;
    *address = 0xFF0000;
    *flag = 0;
    DWORD n = 0;
    if (NodeNumber(node, n)) L7_Drv_ForgetModul(S().contexts[i], n);
    return 1;
}

void PrepareState() {
    S();
    SocketsOpen();
    ScanSlot();
    CachedModules(0);
}

void ResetSlots() {
    L7_Drv_DeinitSlot(nullptr);
    std::lock_guard<std::mutex> lock(S().lock);
    S().localKey.clear();
    for (auto& c : S().contexts) c = S_ETHERSLOT{};
}

} // namespace eth
