#pragma once
// The serial line of a slot: layer-7 telegrams in routing frames over the
// COM port of the slot (`ComPort`), and the identifier rules of a line that
// addresses modules by frame instead of by CAN identifier.
#include <memory>

#include "driverx/description.h"
#include "driverx/frame.h"

namespace drvx {

std::unique_ptr<SlotLine> MakeSerialLine(const S_DRIVERSLOT& ctx);
// How a serial line opens its port (a driver's own opening sequence); null: Com_Open.
using ComOpener = BOOL (*)(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);
std::unique_ptr<SlotLine> MakeSerialLine(const S_DRIVERSLOT& ctx, ComOpener opener);
// A serial line over a channel someone else opens (a modem's): opening the
// line opens no port; the byte layer's redirection carries the bytes.
std::unique_ptr<SlotLine> MakeRedirectedSerialLine(const S_DRIVERSLOT& ctx);
// Protocol and identifiers of the next telegram on a serial line.
void SerialSelectIdentifiers(S_DRIVERSLOT& ctx, BYTE addressMode, DWORD address, BOOL modulInfo);
// On a serial line every telegram of protocol 1.0 belongs to the module addressed.
LONG SerialModulFromIdentifier(const S_DRIVERSLOT& ctx, DWORD id);
// The slot kind "COM" of the drivers with a serial line.
const SlotKind& SerialSlotKind();

} // namespace drvx
