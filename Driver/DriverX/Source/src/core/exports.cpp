// The bodies behind the generated driver exports.
#include "driverx/exports.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <strings.h>

#include "driverx/drvlog.h"
#include "driverx/radio.h"
#include "frame_state.h"

namespace drvx {

std::optional<S_MODULINFO> IdentifiedModule(Driver& driver, const S_SLOT* slot, const char* node) {
    const int n = SlotIndex(slot ? slot->Name : nullptr);
    const LONG key = Drv_NodeNumber(node);
    if (n < 0 || key < 0) return std::nullopt;
    // The cache as it stands: a driver call under way on the slot (the
    // direct link's own transmit among them) is not waited for.
    return driver.Tables(n).modules.Find(DWORD(key));
}

S_DRIVERSLOT& ContextOfSlot(Driver& driver, const S_SLOT* slot) {
    const int n = SlotIndex(slot ? slot->Name : nullptr);
    // A name not served reads the rules of no slot (a context that stays empty, only read).
    static S_DRIVERSLOT none{};
    return n < 0 ? none : driver.Slot(n);
}

BOOL InitSlot(Driver& driver, const char* slot, const char* parameter) {
    if (auto fn = Description().initSlot) return fn(driver, slot, parameter);
    // Two names that share a context ("NONE" and "CAN_0"): while one holds
    // it, the other is refused; it would change the holder's settings and line.
    const int n = SlotIndex(slot);
    if (n >= 0 && !SlotOpenTo(driver, n, slot)) {
        Drv_LogPrint("Driver_InitDriverSlot: slot %s refused, its context is held by slot %s", slot,
                     NamedSlotHolder(driver, n).c_str());
        return 0;
    }
    return L7_Drv_InitDriverSlot(driver, slot, parameter);
}

LONG DeinitSlot(Driver& driver, const char* slot) {
    if (auto fn = Description().deinitSlot) return fn(driver, slot);
    return L7_Drv_DeinitSlot(driver, slot);
}

// A slot not initialised yet has the rules of the kind its name selects.
DWORD SchedulerCycleOfSlot(Driver& driver, const S_SLOT* slot) {
    S_DRIVERSLOT& ctx = ContextOfSlot(driver, slot);
    if (!KindOf(&ctx))
        if (const SlotKind* k = FindSlotKind(slot ? slot->Name : ""); k && k->schedulerCycle)
            return k->schedulerCycle(ctx);
    return Drv_GetSchedulerCycleByBaud(&ctx);
}

DWORD ListSizeOfSlot(Driver& driver, const S_SLOT* slot) {
    S_DRIVERSLOT& ctx = ContextOfSlot(driver, slot);
    if (!KindOf(&ctx))
        if (const SlotKind* k = FindSlotKind(slot ? slot->Name : ""); k && k->listSize) return k->listSize(ctx);
    return Drv_GetSizeDataListByBaud(&ctx);
}

DWORD PreTime(DWORD pollTime) {
    if (auto fn = Description().preTime) return fn(pollTime);
    return pollTime;
}

BOOL DefaultRestartTelegram(Driver& driver, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag) {
    const char* name = Description().restartSlot;
    if (!name) return L7_Drv_GetRestartTelegram(driver, nullptr, node, mode, address, check, flag);
    auto record = std::make_unique<S_SLOT>();
    snprintf(record->Name, sizeof record->Name, "%s", name);
    return L7_Drv_GetRestartTelegram(driver, record.get(), node, mode, address, check, flag);
}

namespace {

// One module of each way the cycle sends memory telegrams: a newer module's
// word, an older module's formats with the point's own read flags, and those
// of processor types 0, 3 and 4, which read in the indexed old format.
struct ModuleKind {
    BYTE processorType;
    DWORD firmware;
};
constexpr ModuleKind kModuleKinds[] = {{5, 124}, {5, 120}, {0, 120}};

// Whether a module's memory telegrams carry the point's read (a point with
// ACCESS_RD: the reads head their address's chain) or else its write, at `address`.
bool MemoryCarriedOn(const S_DATAPOINT* point, DWORD address, ModuleKind module) {
    const DWORD n = EntryValueSize(point);
    const WORD flags = (point->Access & ACCESS_RD) ? MemoryReadFlags(point, module.processorType, n)
                                                   : MemoryWriteFlags(point, module.processorType);
    return MemoryNamedIn(MemoryFormatOf(module.processorType, module.firmware), address, n, flags);
}

// The frame's memory points (firmware, userware and C variables): on an
// identified module by its format and bases; before, unless no module's
// telegrams could carry the point. A base not known yet only adds to the address.
bool FrameMemoryCarried(const S_DATAPOINT* point, const std::optional<S_MODULINFO>& module) {
    std::optional<DWORD> base;
    switch (point->AddressMode) {
    case ADRESSMODE_C_VARIABLE: base = 0; break;
    case ADRESSMODE_FIRMWARE:
        if (module) base = KnownFirmwareBase(module->ProcessorType);
        break;
    case ADRESSMODE_USERWARE:
        if (module && module->UserwareBase) base = module->UserwareBase;
        break;
    default: return true; // graphical-program variables and mailboxes: the module names their memory
    }
    const DWORD n = EntryValueSize(point);
    if (!base) {
        // An older module's telegrams name addresses up to a last one (32 bits,
        // or 16 in the indexed format): what they cannot name at the point's
        // own address they name at no address a base moves it to.
        const ModuleKind kind = module ? ModuleKind{module->ProcessorType, module->FirmwareVersion} : ModuleKind{};
        if (module && MemoryFormatOf(kind.processorType, kind.firmware) == MemoryFormat::Older)
            return MemoryCarriedOn(point, point->Address, kind);
        return MemoryNamedIn(MemoryFormat::Older, point->Address, n, 0);
    }
    const auto address = MemoryPointAddress(point->Address, *base);
    if (!address) return false;
    if (module) return MemoryCarriedOn(point, *address, {module->ProcessorType, module->FirmwareVersion});
    return std::any_of(std::begin(kModuleKinds), std::end(kModuleKinds),
                       [&](ModuleKind kind) { return MemoryCarriedOn(point, *address, kind); });
}

// Radio points: a second-kind device's by the frame's requests, a first-kind
// one's by the driver's radio pass or the frame's.
bool RadioCarried(const TransmitRules& rules, const S_DATAPOINT* point) {
    const char* node = point->Node ? point->Node->Node : "";
    if (IsRadio2Node(node)) return Radio2PointCarried(point);
    if (point->AddressMode != ADRESSMODE_DIRECT && point->AddressMode != ADRESSMODE_BROADCAST &&
        point->AddressMode != ADRESSMODE_C_VARIABLE)
        return true;
    if (rules.radio1Carried) return rules.radio1Carried(point);
    return Radio1PointNamed(point, (point->Access & ACCESS_RD) != 0);
}

} // namespace

BOOL PointCarried(Driver& driver, const S_SLOT* slot, const S_DATAPOINT* point) {
    if (!point) return 0;
    const TransmitRules& rules = Description().transmit;
    const char* node = point->Node ? point->Node->Node : "";
    if (point->AddressMode == ADRESSMODE_CAN_ID_DIRECT && rules.canIdPoints) {
        if (!CanIdPointIdentifier(point->Address, false)) return 0;
        const SlotKind* kind = FindSlotKind(slot ? slot->Name : "");
        return !(kind && kind->standardIdsOnly && (point->Address & kCanIdPoint29));
    }
    if (node[0] == rules.moduleLetter) {
        // The parameter services of a module: every unit names its own parameter.
        const DWORD units = (EntryValueSize(point) + 3) / 4;
        if (point->AddressMode == ADRESSMODE_DIRECT && units != 0 && !ParameterUnitsAddressable(point->Address, units))
            return 0;
        const auto module = IdentifiedModule(driver, slot, node);
        if (rules.moduleCarried) return rules.moduleCarried(point, module ? &*module : nullptr);
        return FrameMemoryCarried(point, module);
    }
    // A driver that serves no radio device never sends for one.
    if (IsRadio1Node(node) || IsRadio2Node(node)) return rules.radio && RadioCarried(rules, point);
    return 1;
}

LONG ExportTransmit(Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    // A slot the driver does not know: its list is left as it is.
    if (SlotIndex(slot ? slot->Name : nullptr) < 0) return 0;
    if (!list || count <= 0) return 0;
    for (LONG i = 0; i < count; ++i) {
        if (list[i]->Receive && list[i]->SemaClearDataPoint) {
            // The server is clearing a point of this list: nothing goes out.
            for (LONG j = 0; j < count; ++j) list[j]->Send = list[j]->Receive = 0;
            return 0;
        }
    }
    try {
        return L7_Drv_SlotTransmitData(driver, slot, list, count);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_SlotTransmitData: %s\n", e.what());
        return 0;
    }
}

LONG ExportReceive(Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    try {
        if (list || count == 0) L7_Drv_SlotReceiveData(driver, slot, list, list ? count : 0);
    } catch (const std::exception& e) {
        Drv_DebugPrint("Driver_SlotReceiveData: %s\n", e.what());
    }
    return 1;
}

namespace {
std::atomic<WindowDriverParameterFn> g_windowDriverParameter{nullptr};
}

void SetWindowDriverParameter(WindowDriverParameterFn fn) { g_windowDriverParameter = fn; }

LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    WindowDriverParameterFn fn = g_windowDriverParameter;
    return fn ? fn(owner, flag, slot, slotSize, parameter, parameterSize) : 2;
}

} // namespace drvx
