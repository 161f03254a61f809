// Where a point's telegrams reach its module: the module by the number the
// line addresses it by, its parameters as units of 4 bytes one after
// another, its memory byte by byte with the mode's base added, each CAN
// identifier's frame on the line. The server keeps what a module holds by
// this and by nothing it would have to guess.
#include <algorithm>
#include <optional>

#include "driverx/exports.h"
#include "driverx/radio.h"
#include "frame_state.h"

namespace drvx {

bool ParameterPlace(const S_DATAPOINT* point, DWORD module, S_DATAPOINTPLACE* place) {
    const DWORD bytes = EntryValueSize(point);
    const DWORD units = (bytes + 3) / 4;
    if (units == 0 || !ParameterUnitsAddressable(point->Address, units)) return false;
    // A narrow or packed value travels in its whole units.
    *place = {module, kSpaceParameters, uint64_t(point->Address) * 4, units * 4, bytes};
    return true;
}

bool MemoryPlace(const S_DATAPOINT* point, DWORD module, std::optional<DWORD> base, S_DATAPOINTPLACE* place) {
    if (!base) return false;
    const auto address = MemoryPointAddress(point->Address, *base);
    const DWORD bytes = EntryValueSize(point);
    if (!address || bytes == 0) return false;
    *place = {module, kSpaceMemory, *address, bytes, bytes};
    return true;
}

bool FrameModulePlace(const S_DATAPOINT* point, DWORD module, const S_MODULINFO* known, S_DATAPOINTPLACE* place) {
    switch (point->AddressMode) {
    case ADRESSMODE_DIRECT: return ParameterPlace(point, module, place);
    case ADRESSMODE_C_VARIABLE: return MemoryPlace(point, module, 0, place);
    case ADRESSMODE_FIRMWARE:
        return MemoryPlace(point, module, known ? KnownFirmwareBase(known->ProcessorType) : std::nullopt, place);
    case ADRESSMODE_USERWARE:
        return MemoryPlace(point, module,
                           known && known->UserwareBase ? std::optional(known->UserwareBase) : std::nullopt, place);
    default: return false; // transfers, mailboxes, program variables: the module names their bytes
    }
}

BOOL PlacePoint(Driver& driver, const S_SLOT* slot, const S_DATAPOINT* point, S_DATAPOINTPLACE* place) {
    if (!point || !place) return 0;
    const TransmitRules& rules = Description().transmit;
    if (point->AddressMode == ADRESSMODE_CAN_ID_DIRECT) {
        if (!rules.canIdPoints) return 0;
        const DWORD bytes = EntryValueSize(point);
        if (!CanIdPointIdentifier(point->Address, false) || bytes == 0) return 0;
        // One frame of up to 8 bytes per identifier, whichever node's point names it.
        *place = {kLineModule, kSpaceCanIds, uint64_t(point->Address) * 8, CanIdFrameBytes(point),
                  std::min(bytes, CanIdReadBytes(point))};
        return 1;
    }
    const char* node = point->Node ? point->Node->Node : "";
    if (node[0] == 'B' && rules.radio && IsRadio1Node(node)) {
        // "B" devices are only written: no telegram reads their bytes.
        DWORD device = 0;
        const DWORD bytes = EntryValueSize(point);
        if (!RadioDeviceNumber(point, true, &device) || bytes == 0) return 0;
        const uint64_t first =
            point->AddressMode == ADRESSMODE_C_VARIABLE ? point->Address : uint64_t(point->Address) << 16;
        *place = {kWrittenRadioModules | device, kSpaceRadio + point->AddressMode, first, bytes, 0};
        return 1;
    }
    if (node[0] != rules.moduleLetter) return 0;
    const LONG number = Drv_NodeNumber(node);
    if (number < 0) return 0;
    const auto known = IdentifiedModule(driver, slot, node);
    const S_MODULINFO* module = known ? &*known : nullptr;
    if (rules.modulePlace) return rules.modulePlace(point, DWORD(number), module, place) ? 1 : 0;
    return FrameModulePlace(point, DWORD(number), module, place) ? 1 : 0;
}

} // namespace drvx
