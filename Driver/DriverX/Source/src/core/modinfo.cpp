// Module identification, the hardware table and the per-slot module cache.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/paths.h>
#include <platform/settings.h>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"

namespace {

// A missing install root only raises a message. A path is still returned, and the callers fall
// back to their "unknown" texts when no line can be read from it.
std::string HardwareTablePath() {
    // The platform's install root: the stored "Path", else the staged tree.
    auto root = tdx::UsableInstallRoot();
    if (!root)
        Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.registryPathMissing,
                                             "Es fehlt der Registry Eintrag software\\tandrix!"));
    return tdx::ResolveNoCase(tdx::InstallRoot() / "Karvexo" / "Default" / "Hardware" / "HW_Table.set").string();
}

// The module cache of the context's own slot; of the slot named for a copy of a context.
drvx::ModuleCache& ModulesOf(const S_DRIVERSLOT* ctx, const char* slot) {
    drvx::Driver& driver = drvx::DriverOf(ctx);
    int n = driver.IndexOf(ctx);
    // A copy of a context has no index of its own, so the slot name decides. A missing or unserved
    // name ends at table 0 instead of a negative index.
    if (n < 0) n = std::max(slot ? drvx::SlotIndex(slot) : 0, 0);
    return driver.Tables(n).modules;
}

// Processor types whose 4-byte values L7_Drv_GetUserwareBase swaps before it uses or compares
// them.
bool BigEndianType(BYTE t) { return t == 0 || t == 3 || t == 4 || t == 8 || t == 12; }

} // namespace

// Skips the first character unchecked and reads the digits after it up to the first other
// character: "N12" gives 12. Null, empty or a second character that is no digit gives -1, which
// callers treat as a node without cache entry.
LONG Drv_NodeNumber(const char* node) {
    if (!node || !node[0] || node[1] < '0' || node[1] > '9') return -1;
    return LONG(strtol(node + 1, nullptr, 10));
}

// Spreads the four identification bytes over the context. Byte 0 holds the processor type in its
// low four bits and the programming index in bits 4 to 6, byte 1 the firmware version, byte 2 the
// device and byte 3 the compiler. Names not found in the hardware table get a fallback text, so
// decoding itself returns 1 in every case.
BOOL L7_Drv_DecodeModulInformation(S_DRIVERSLOT* c, const BYTE* ident) {
    std::string file = HardwareTablePath();
    c->ProcessorType = ident[0] & 0x0F;
    c->FirmwareVersion = ident[1];
    snprintf(c->CompilerName, sizeof(c->CompilerName), "%s", "unknown Compiler");
    snprintf(c->ProgrammingName, sizeof(c->ProgrammingName), "%s", "unknown programming");
    char shortName[64], buf[64];
    // The short name from the table forms the section names for compiler and programming. Without
    // it neither can be looked up and the two texts set above stay.
    if (Drv_ReadSectionLine(file.c_str(), "[PROCESSOR]", c->ProcessorType, 1, shortName, sizeof(shortName))) {
        std::string sec = std::string("[COMPILER_") + shortName + "]";
        if (Drv_ReadSectionLine(file.c_str(), sec.c_str(), ident[3], 1, buf, sizeof(buf)))
            snprintf(c->CompilerName, sizeof(c->CompilerName), "%.19s", buf);
        sec = std::string("[PROGRAMMING_") + shortName + "]";
        if (Drv_ReadSectionLine(file.c_str(), sec.c_str(), (ident[0] & 0x70) >> 4, 1, buf, sizeof(buf)))
            snprintf(c->ProgrammingName, sizeof(c->ProgrammingName), "%.19s", buf);
    }
    if (!Drv_ReadSectionLine(file.c_str(), "[PROCESSOR]", c->ProcessorType, 2, c->ProcessorName,
                             sizeof(c->ProcessorName)))
        snprintf(c->ProcessorName, sizeof(c->ProcessorName), "%s", "unknown Processor");
    // The code range depends on the type alone. A type without a case keeps the range already in
    // the context.
    switch (c->ProcessorType) {
    case 0:
    case 3:
    case 4:
        c->CodeOffset = 0;
        c->CodeStart = 0x8000;
        c->CodeSize = 0x8000;
        break;
    case 1:
        c->CodeOffset = 0;
        c->CodeStart = 0;
        c->CodeSize = 0x80000;
        break;
    case 2:
    case 13:
        c->CodeStart = 0;
        c->CodeSize = 0x100000;
        break;
    case 5:
        c->CodeStart = 0;
        c->CodeSize = 0x80000;
        break;
    case 8:
    case 12:
        c->CodeStart = 0;
        c->CodeSize = 0x18000;
        break;
    default: break;
    }
    if (!Drv_ReadSectionLine(file.c_str(), "[DEVICE]", ident[2], 1, c->DeviceName, sizeof(c->DeviceName)))
        snprintf(c->DeviceName, sizeof(c->DeviceName), "%s", "unknown");
    // The version is kept in hundredths: 126 is printed as 1.26.
    snprintf(c->Description, sizeof(c->Description), "%s V%5.2f %s %s", c->DeviceName, c->FirmwareVersion / 100.0,
             c->ProgrammingName, c->ProcessorName);
    return 1;
}

// Identifies the module at the node and puts it into the slot's cache. It returns 0 when nothing
// answers or the version stays 0. On a routed line the gateway is asked first, then the module
// behind it.
BOOL L7_Drv_GetModulInformation(S_DRIVERSLOT* c, const char* slot, const char* node) {
    DWORD start = tdx::TickCount();
    DWORD time, id;
    BYTE len, t[8];
    // Takes and drops incoming telegrams for half a second before the request goes out. The full
    // time passes even on a quiet line, and the sleep keeps the loop from spinning.
    while (tdx::TickCount() - start < 500) {
        if (!L7_ReceiveTelegram(c, &time, &id, &len, t)) tdx::SleepMs(10);
    }
    c->FirmwareVersion = 0;
    // Such a line has no module to ask, so fixed values are used and the cache is not filled. They
    // agree with the identification L7_Drv_GetFirmwareVersion uses for it: version 126, type 5.
    if (drvx::AnswersInPlace(c)) {
        c->FirmwareVersion = 126;
        c->ProcessorType = 5;
        std::string file = HardwareTablePath();
        if (!Drv_ReadSectionLine(file.c_str(), "[PROCESSOR]", 5, 2, c->ProcessorName, sizeof(c->ProcessorName)))
            snprintf(c->ProcessorName, sizeof(c->ProcessorName), "%s", "unknown Processor");
        c->UserwareBase = 0;
        snprintf(c->Description, sizeof(c->Description), "My Modul V%5.2f %s", c->FirmwareVersion / 100.0,
                 c->ProcessorName);
        return 1;
    }
    // The module on the line answers unrouted; behind a gateway that is the gateway.
    const BYTE routing = c->Routing;
    const bool gatewayRouting = routing && drvx::TraitsOf(c).gatewayRouting;
    c->RoutedFirmwareVersion = 0;
    BYTE ident[4] = {};
    for (int attempt = 0; attempt < 10; ++attempt) {
        c->Routing = 0;
        L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 1);
        DWORD value = 0;
        BOOL answered = L7_RequestService(c, 0xFF, 0, &value, 10, 1);
        // Routing is put back before the answer is judged, so the early return below leaves the
        // context routed as it was.
        c->Routing = routing;
        if (!answered) {
            Drv_LogPrint(
                "L7_Drv_GetModulInformation:: no response from device on Send-ID%lXh Recv-ID%lXh from %d Bytes",
                (unsigned long)c->SendId, (unsigned long)c->ReceiveId, c->SendLength);
            return 0;
        }
        for (int b = 0; b < 4; ++b) ident[b] = BYTE(value >> (8 * b)); // value bytes in telegram order
        L7_Drv_DecodeModulInformation(c, ident);
        // An answer with version 0 counts as invalid and is asked for again, up to ten times. A
        // missing answer ends the call at once.
        if (c->FirmwareVersion == 0) continue;
        // Keeps the version of the module directly on the line. Behind a gateway the second decode
        // overwrites FirmwareVersion with that of the routed module.
        c->RoutedFirmwareVersion = c->FirmwareVersion;
        L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
        if (!gatewayRouting) {
            L7_Drv_DecodeModulInformation(c, ident);
            break;
        }
        // Now the module itself, through the gateway.
        value = 0;
        if (L7_RequestService(c, 0xFF, 0, &value, 10, 1)) {
            for (int b = 0; b < 4; ++b) ident[b] = BYTE(value >> (8 * b));
            L7_Drv_DecodeModulInformation(c, ident);
            L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
            break;
        }
        // The module behind the gateway did not answer, so routing stays off in this context for
        // the calls that follow.
        c->Routing = 0;
        const char* text = Drv_LocalString(
            drvx::Description().texts.routingLostModuleInfo,
            "Sie haben via RS232 Rooting auf ein falsch adressiertes Modul zugegriffen\nRS232 Rooting wurde "
            "ausgeschaltet\nMit erneuten Start aller Applikationsprogramme wird das Rooting wieder aktiv");
        Drv_LogPrint("%s", text);
        Drv_ShowMessageAsync(text);
        break;
    }
    if (c->FirmwareVersion == 0) {
        Drv_LogPrint(
            "L7_Drv_GetModulInformation:: no valid datas protocol %d from device on Send-ID%lXh Recv-ID%lXh from %d "
            "Bytes",
            c->Protocol, (unsigned long)c->SendId, (unsigned long)c->ReceiveId, c->SendLength);
        return 0;
    }
    c->UserwareBase = 0;
    if (c->FirmwareVersion >= 124) L7_Drv_GetUserwareBase(c);
    L7_Drv_InsertModulToHash(c, slot, node, ident);
    return 1;
}

// Returns the version and type held in the context and asks the line only when a version is wanted
// and none is known. With a null version pointer nothing is sent, and the type is whatever the
// context holds.
BOOL L7_Drv_GetFirmwareVersion(S_DRIVERSLOT* c, DWORD* version, BYTE* type) {
    // The identification cache of a line behind which a gateway routes (a copy of a context has none).
    const int index = drvx::DriverOf(c).IndexOf(c);
    drvx::SlotTables* line = drvx::Description().transmit.identCache && drvx::TraitsOf(c).gatewayRouting && index >= 0
                                 ? &drvx::DriverOf(c).Tables(index)
                                 : nullptr;
    if (line && line->directFirmware != 0) c->RoutedFirmwareVersion = line->directFirmware;
    // On a routed line with the cache, what counts as known is the version of the directly
    // connected module. Otherwise it is the context's own version.
    const bool known = line && c->Routing ? line->directFirmware != 0 : c->FirmwareVersion != 0;
    if (version && !known) {
        // The query runs on a copy, because it clears the routing, selects other identifiers and
        // decodes names and code range. Only the fields assigned below reach the caller's context.
        S_DRIVERSLOT copy = *c;
        copy.FirmwareVersion = 0;
        copy.Routing = 0;
        L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_DIRECT, 0, 1);
        DWORD value = 0;
        if (drvx::AnswersInPlace(&copy)) {
            // The lowest byte comes first, so the bytes are 15, 7E, 78, 00 in hex: type 5,
            // programming index 1, version 126, device 120, compiler 0.
            value = 0x00787E15; // the simulated module's identification
        } else if (!L7_RequestService(&copy, 0xFF, 0, &value, 10, 1)) {
            if (c->Routing && drvx::TraitsOf(c).gatewayRouting &&
                drvx::Description().transmit.dropRoutingOnFailedIdent) {
                // No module answers under this routing: the line runs unrouted until the slot is set up again.
                c->Routing = 0;
                Drv_LogPrint("Rooting ausgeschaltet: kein Modul antwortet");
                Drv_ShowMessageAsync(Drv_LocalString(
                    drvx::Description().texts.routingLost,
                    "Sie haben via RS232 Rooting auf ein falsch adressiertes Modul zugegriffen\nRS232 Rooting wurde "
                    "ausgeschaltet\nMit erneuten Start aller Applikationsprogramme wird das Rooting wieder aktiv"));
            }
            return 0;
        }
        BYTE ident[4];
        for (int b = 0; b < 4; ++b) ident[b] = BYTE(value >> (8 * b));
        L7_Drv_DecodeModulInformation(&copy, ident);
        if (copy.FirmwareVersion != 0 && line) {
            // The answer is the direct module's: behind a gateway it is not the routed module's.
            line->directFirmware = copy.FirmwareVersion;
            line->directType = copy.ProcessorType;
            c->RoutedFirmwareVersion = copy.FirmwareVersion;
            if (!c->Routing) {
                c->FirmwareVersion = copy.FirmwareVersion;
                c->ProcessorType = copy.ProcessorType;
            }
        } else if (copy.FirmwareVersion != 0) {
            c->FirmwareVersion = copy.FirmwareVersion;
            c->ProcessorType = copy.ProcessorType;
        }
    }
    if (version) *version = c->FirmwareVersion;
    if (type) *type = c->ProcessorType;
    return 1;
}

// The base normally follows from the processor type, with 0x810000 for types that have no known
// one. Type 13 is also probed: if the word at 0x810000 is not its own address, the base is
// 0x90000. A failed read keeps the base found by type.
DWORD L7_Drv_GetFirmwareBase(S_DRIVERSLOT* c) {
    DWORD base = drvx::KnownFirmwareBase(c->ProcessorType).value_or(0x810000);
    if (c->ProcessorType == 13) {
        BYTE w[4];
        if (L7_MemoryReadVerified(c, 0x810000, w, 4, 10, 1)) {
            DWORD word = tdx::GetLe32(w);
            if (word != 0x810000) base = 0x90000;
        }
        Drv_DebugPrint(base == 0x810000 ? "L7_Drv_GetFirmwareBase::RELEASE\n" : "L7_Drv_GetFirmwareBase::DEBUG\n");
    }
    c->FirmwareBase = base;
    return base;
}

// Asks the module for its userware base and accepts it only if the memory there confirms it. A
// base other than 0 is kept in the context and returned without further telegrams, while a 0 is
// asked for again on the next call.
DWORD L7_Drv_GetUserwareBase(S_DRIVERSLOT* c) {
    if (drvx::AnswersInPlace(c) || c->FirmwareVersion < 120) return c->UserwareBase = 0;
    if (drvx::Description().transmit.ownModuleWithoutUserware && c->Modul == c->PcModul) return 0;
    if (c->UserwareBase != 0) return c->UserwareBase;
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    DWORD value = 0;
    if (!L7_RequestService(c, 0xFF, 15, &value, 10, 2)) return 0;
    DWORD base = BigEndianType(c->ProcessorType) ? tdx::Swap32(value) : value;
    if (base != 0) {
        // Memory is read with the identifiers of the C variable mode. Direct mode is selected
        // again after the check, whatever its result, because later service requests rely on it.
        L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, base, 0);
        bool ok = false;
        // The word stored at the base must be the base itself. On a swapped type the bytes 00 81
        // 00 00 read as 0x00008100 and become 0x00810000 after the swap. Three tries, 10 ms apart,
        // allow for a failed read.
        for (int i = 0; i < 3 && !ok; ++i) {
            BYTE w[4];
            if (L7_MemoryReadVerified(c, base, w, 4, 10, 1)) {
                DWORD word = tdx::GetLe32(w);
                if (BigEndianType(c->ProcessorType)) word = tdx::Swap32(word);
                ok = word == base;
            }
            if (!ok) tdx::SleepMs(10);
        }
        if (!ok) base = 0;
        L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    }
    c->UserwareBase = base;
    return base;
}

// A node already in the cache keeps its entry, and the context is then left untouched.
// L7_Drv_ForgetModul has to remove the entry before a new identification can take its place.
void L7_Drv_InsertModulToHash(S_DRIVERSLOT* c, const char* slot, const char* node, const BYTE* ident) {
    LONG key = Drv_NodeNumber(node);
    if (key < 0) return;
    auto& modules = ModulesOf(c, slot);
    if (modules.Contains(DWORD(key))) return;
    L7_Drv_DecodeModulInformation(c, ident);
    // Cleared first, because L7_Drv_GetUserwareBase would otherwise return a base left from
    // another module without asking.
    c->UserwareBase = 0;
    L7_Drv_GetUserwareBase(c);
    S_MODULINFO info{};
    info.ProcessorType = c->ProcessorType;
    info.FirmwareVersion = c->FirmwareVersion;
    info.UserwareBase = c->UserwareBase;
    snprintf(info.Description, sizeof(info.Description), "%s", c->Description);
    modules.Set(DWORD(key), info);
}

BOOL L7_Drv_IsModulInformationCached(S_DRIVERSLOT* c, const char* slot, const char* node) {
    LONG key = Drv_NodeNumber(node);
    return key >= 0 && ModulesOf(c, slot).Contains(DWORD(key));
}

// The versions are cleared even when the node has no number, so an unrouted
// L7_Drv_GetFirmwareVersion asks the line again.
void L7_Drv_ForgetModul(S_DRIVERSLOT* c, const char* slot, const char* node) {
    LONG key = Drv_NodeNumber(node);
    if (key >= 0) ModulesOf(c, slot).Erase(DWORD(key));
    c->FirmwareVersion = 0;
    c->RoutedFirmwareVersion = 0;
}

// Reverses the byte order: 0x12345678 becomes 0x78563412.
DWORD Drv_SwapLong(DWORD v) { return (v >> 24) | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | (v << 24); }

void L7_Drv_FreeModulCache(S_DRIVERSLOT* c, int slotNumber) { drvx::DriverOf(c).Tables(slotNumber).modules.Clear(); }

LONG L7_Drv_DeinitSlot(const char* slot) { return L7_Drv_DeinitSlot(drvx::CurrentDriver(), slot); }

// Empties the module cache and clears the holder of one slot, or of all contexts when the name is
// null or empty. The contexts themselves remain. The result is 0 in every case.
LONG L7_Drv_DeinitSlot(drvx::Driver& driver, const char* slot) {
    if (slot && *slot) {
        const int n = drvx::SlotIndex(slot);
        // A name not served, or one whose context another name holds, has nothing to give up.
        if (n < 0 || !drvx::SlotOpenTo(driver, n, slot)) return 0;
        L7_Drv_FreeModulCache(&driver.Slot(n), n);
        drvx::SetSlotHolder(driver, n, {});
    } else {
        for (int i = 0; i < drvx::Driver::kContexts; ++i) {
            L7_Drv_FreeModulCache(&driver.Slot(i), i);
            drvx::SetSlotHolder(driver, i, {});
        }
    }
    return 0;
}
