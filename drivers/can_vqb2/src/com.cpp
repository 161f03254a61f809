// COM ports of CAN_VQB2's serial-routing slots.
#include "vqb2/com.h"

#include <cstdio>

#include <driverx/com_port.h>
#include <driverx/drvtext.h>
#include <driverx/progress.h>
#include <driverx/serial_line.h>
#include <platform/clock.h>

namespace vqb2 {

namespace {

const char* DataBitsText(BYTE bits) {
    switch (bits) {
    case 5: return "5Bits";
    case 6: return "6Bits";
    case 7: return "7Bits";
    case 8: return "8Bits";
    default: return "wrong Bits";
    }
}

const char* StopBitsText(BYTE stop) {
    switch (stop) {
    case 0: return "1Bit";
    case 1: return "1.5Bits";
    case 2: return "2Bits";
    default: return "wrong stopbit";
    }
}

const char* ParityText(BYTE parity) {
    switch (parity) {
    case 0: return "none";
    case 1: return "odd";
    case 2: return "even";
    case 3: return "mark";
    default: return "wrong parity";
    }
}

// Fits Com_OpenPort to the five-parameter opener that MakeSerialLine is given, so ports opened by
// a slot's line show the progress window.
BOOL OpenWithProgress(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    return Com_OpenPort(index, baud, dataBits, parity, stopBits, true);
}

std::unique_ptr<drvx::SlotLine> MakeComLine(const S_DRIVERSLOT& ctx) {
    return drvx::MakeSerialLine(ctx, OpenWithProgress);
}

} // namespace

// With the default text, index 0, 9600 baud, 8 data bits, parity 0 and stop code 0 give
// "Initialisiere RS232 COM1,9600Baud,8Bits,1Bit,none". The index counts from 0 and the shown port
// from 1; the stop value is a code, so 1 reads "1.5Bits".
std::string ComOpeningText(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    char head[128];
    snprintf(head, sizeof head, Drv_LocalFormat(10199, "Initialisiere RS232 COM%d,%ldBaud,"), index + 1, long(baud));
    return std::string(head) + DataBitsText(dataBits) + "," + StopBitsText(stopBits) + "," + ParityText(parity);
}

// An index of 4 or more is refused before a window is opened or a port touched. With progress, the
// call takes one second longer than without.
BOOL Com_OpenPort(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits, BOOL progress) {
    if (index >= 4) return false;
    if (progress) {
        const std::string text = ComOpeningText(index, baud, dataBits, parity, stopBits);
        Progress_Start(index, nullptr, nullptr, "CAN_VQB2.DLL V2.80.0", text.c_str(), "ANFANG_AVI");
    }
    Com_Close(index);
    if (progress) {
        tdx::SleepMs(1000);
        Progress_SetPos(index, 20, "");
        Progress_SetPos(index, 50, "");
    }
    // The frame's open: the port, its settings after the 2000 ms it settles, DTR and RTS.
    BOOL ok = Com_Open(index, baud, dataBits, parity, stopBits);
    // The bar runs to 100 after a failed open too; only the return value tells the caller the
    // outcome.
    if (progress) Progress_SetPos(index, 100, "");
    return ok;
}

const drvx::SlotKind& ComSlotKind() {
    // Built once, at the first call: the frame's serial kind with just its line maker replaced.
    // The static keeps the returned reference valid for later callers.
    static const drvx::SlotKind kind = [] {
        drvx::SlotKind k = drvx::SerialSlotKind();
        k.makeLine = MakeComLine;
        return k;
    }();
    return kind;
}

} // namespace vqb2
