// Addresses: classes, broadcast, dispatch, slot keys, the local address,
// the target of a request and the adapter list.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <net/if_arp.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tellmar/host_api.h>

#include "ether.h"

namespace eth {

namespace {
// Byte i (0 = first) of an address in network order.
uint8_t ByteOf(uint32_t address, int i) { return reinterpret_cast<const uint8_t*>(&address)[i]; }
} // namespace

// Decides by the leading bits 0, 10, 110 and 1110. For example 172 is 0xAC, and 0xAC & 0xC0 is
// 0x80, so class B; 192 is 0xC0 and passes on to class C.
char UDPsock_AddressClass(uint8_t b) {
    if (b < 128) return 'A';
    if ((b & 0xC0) == 0x80) return 'B';
    if ((b & 0xE0) == 0xC0) return 'C';
    if ((b & 0xF0) == 0xE0) return 'D';
    return 'E';
}

bool UDPsock_IsBroadcast(uint32_t a) {
    uint8_t b[4] = {ByteOf(a, 0), ByteOf(a, 1), ByteOf(a, 2), ByteOf(a, 3)};
    switch (UDPsock_AddressClass(b[0])) {
    case 'A': return b[1] == 255 && b[2] == 255 && b[3] == 255;
    case 'B': return b[2] == 255 && b[3] == 255;
    case 'C': return b[3] == 255;
    default: return a == 0xFFFFFFFFu;
    }
}

bool SameNetwork(uint32_t sender, uint32_t local) {
    int n = 3;
    switch (UDPsock_AddressClass(ByteOf(sender, 0))) {
    case 'A': n = 1; break;
    case 'B': n = 2; break;
    default: break;
    }
    return memcmp(&sender, &local, size_t(n)) == 0;
}

// Returns the index of the first local address in the sender's network, or -1. Zero entries are
// skipped; with two locals in one network the lower index wins.
int DispatchSlot(uint32_t sender, std::span<const uint32_t> locals) {
    for (size_t i = 0; i < locals.size(); ++i)
        if (locals[i] != 0 && SameNetwork(sender, locals[i])) return int(i);
    return -1;
}

std::string DottedAddress(uint32_t a) {
    char text[20];
    snprintf(text, sizeof text, "%d.%d.%d.%d", ByteOf(a, 0), ByteOf(a, 1), ByteOf(a, 2), ByteOf(a, 3));
    return text;
}

// Strict form: four decimal numbers of one to three digits, nothing before or after. The output is
// written only on success, so a caller's value survives a failure.
bool ParseDotted(const char* text, uint32_t& address) {
    if (!text) return false;
    uint8_t b[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            // Checked after each digit, so v cannot overflow however long the digit run is.
            if (++digits > 3 || v > 255) return false;
        }
        b[i] = uint8_t(v);
        if (i < 3 && *p++ != '.') return false;
    }
    if (*p != 0) return false;
    memcpy(&address, b, 4);
    return true;
}

std::string AddressKey(uint32_t address) {
    char key[16];
    snprintf(key, sizeof key, "<%X>", address); // the bytes as they lie in memory, read as one number
    return key;
}

// "LocalHost" in any case stands for the local address. Other names are cut to 10 characters, the
// longest length AddressKey can produce.
std::string SlotKey(const char* slotName, uint32_t local) {
    if (strcasecmp(slotName, "LocalHost") == 0) return AddressKey(local);
    return std::string(slotName).substr(0, 10);
}

uint32_t BroadcastFromTable(uint32_t local, std::span<const AddressRow> table) {
    for (const AddressRow& r : table)
        if (r.address == local) return r.address | ~r.mask;
    uint32_t b = local;
    auto* p = reinterpret_cast<uint8_t*>(&b);
    switch (UDPsock_AddressClass(p[0])) {
    case 'A': p[1] = p[2] = p[3] = 255; break;
    case 'B': p[2] = p[3] = 255; break;
    default: p[3] = 255; break;
    }
    return b;
}

// If the interface list cannot be read, the table stays empty and the class rule applies.
uint32_t Ethernet_GetBroadcastAddress(uint32_t local) {
    std::vector<AddressRow> rows;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // An interface may have no address at all, so the pointers are tested before the
            // family is read.
            if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
            rows.push_back({reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                            reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr});
        }
        freeifaddrs(list);
    }
    return BroadcastFromTable(local, rows);
}

uint32_t Ethernet_GetLocalAddress() {
    // A non-empty variable settles the matter: if it does not parse, the result is 0 and the host
    // name is not tried.
    if (const char* pinned = getenv("TANDRIX_HOST_ADDRESS"); pinned && *pinned) {
        uint32_t a = 0;
        return ParseDotted(pinned, a) ? a : 0;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "unknown");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
    // Only the first result is used; the AF_INET hint makes the cast to sockaddr_in valid.
    uint32_t a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return a;
}

uint32_t AddressFromDevicePara(const char* para) {
    if (!para) return 0;
    const char* first = strchr(para, ';');
    if (!first) return 0;
    const char* second = strchr(first + 1, ';');
    if (!second) return 0;
    // The address may be followed by blanks or a line end; take the dotted part.
    char text[20] = {};
    size_t n = 0;
    for (const char* p = second + 1; *p && n < sizeof text - 1 && *p != ' ' && *p != '\r' && *p != '\n'; ++p)
        text[n++] = *p;
    uint32_t a = 0;
    if (!ParseDotted(text, a) || a == 0 || a == 0xFFFFFFFFu) return 0;
    return a;
}

// A point with a handle is looked up through the host, one without through its node record.
// Whenever that yields no usable address, the request goes to the broadcast address.
uint32_t Ethernet_GetTargetAddress(const S_DATAPOINT* dp, uint32_t local) {
    if (dp) {
        char para[256] = {};
        DWORD handle = tellmar::host::HandleOf(dp);
        if (handle && tellmar::host::GetDevicePara(handle, para)) {
            para[sizeof para - 1] = 0;
            if (uint32_t a = AddressFromDevicePara(para)) return a;
        } else if (!handle && dp->Node) {
            // A point no client registered (the server's restart entry of a
            // node) has no handle: its device record holds the same parameter.
            const size_t n = strnlen(dp->Node->DevicePara, std::min(sizeof para, sizeof dp->Node->DevicePara) - 1);
            // n stays below the size of para, which was zeroed, so the copy is terminated even if
            // the record's text is not.
            memcpy(para, dp->Node->DevicePara, n);
            if (uint32_t a = AddressFromDevicePara(para)) return a;
        }
    }
    return Ethernet_GetBroadcastAddress(local);
}

// Two passes over the list, because hardware and IPv4 addresses come as separate entries that
// share only the interface name.
std::vector<Adapter> EthernetAdapters() {
    std::vector<Adapter> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    // Interfaces of hardware type Ethernet, with their first IPv4 address.
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER) continue;
        Adapter a;
        a.name = i->ifa_name;
        // sll_addr holds 8 bytes, so the reported length is capped there.
        a.hardware.assign(ll->sll_addr, ll->sll_addr + std::min<int>(ll->sll_halen, 8));
        out.push_back(std::move(a));
    }
    for (Adapter& a : out)
        for (ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && a.name == i->ifa_name) {
                a.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
                // Keeps the first IPv4 address; later ones of the same interface are ignored.
                break;
            }
    freeifaddrs(list);
    return out;
}

} // namespace eth
