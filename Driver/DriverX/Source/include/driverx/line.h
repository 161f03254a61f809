#pragma once
// The line of one slot: layer 7 and the slot cycle reach the devices only
// through this interface. A line carries telegrams of up to 8 bytes, each
// with an identifier: the CAN identifier on a CAN line, the addressed module
// on a serial line or a UDP line (which frame them as they need).
#include "driverx/types.h"

struct S_DRIVERSLOT;

namespace drvx {

// One telegram as the line delivers it. A length above 8 is passed on for
// the caller to drop; never more than 8 data bytes are kept.
struct LineTelegram {
    DWORD id = 0;
    BYTE length = 0;
    BYTE data[8] = {};
};

// What layer 7, the cycle and the download code need to know of a line.
struct LineTraits {
    // No far end: the frame's simulated module answers in place.
    bool answersInPlace = false;
    // Memory requests may go out back to back without waiting between them.
    bool pipelined = false;
    // Bytes per block of a block read.
    DWORD blockChunk = 64;
    // A CAN bus: the identifiers are those of the identifier plan. The bus
    // scan and an outside simulator's frames go out on it, the slot's number
    // is its channel, and old graphical programs answer only protocol 1.0.
    bool canBus = false;
    // The line frames telegrams by module: an answer is known by its address
    // alone, and a telegram is named by its protocol, not an identifier.
    bool framesByModule = false;
    // Modules behind a gateway are reached routed through the module on the
    // line (the slot's Routing): the gateway's identification counts, and a
    // module below firmware 1.24 is not reached that way.
    bool gatewayRouting = false;
    // The line runs on the slot's COM port (ComPort): the driver's serial
    // entry points reach it, and it settles for a second before a download.
    bool comPort = false;
    // A CAN bus whose module telegrams go in 29-bit frames (else in 11-bit
    // ones): an identifier of the other width carries kCanOtherWidth.
    bool extendedIds = false;
};

class SlotLine {
public:
    virtual ~SlotLine() = default;
    virtual LineTraits Traits() const = 0;
    // Opens (or resets) the line with the context's settings and empties its receive queue.
    virtual bool Open(const S_DRIVERSLOT& ctx) = 0;
    // Sends one telegram without waiting for an answer.
    virtual bool Send(DWORD id, BYTE length, const BYTE* data) = 0;
    // Sends a frame an outside simulator handed in (its kind, and its record for the mirror).
    virtual bool SendMirrored(DWORD id, BYTE length, const BYTE* data, BYTE, const BYTE*) {
        return Send(id, length, data);
    }
    // Sends a telegram and waits for the answer on `expectedId`, which
    // replaces the 8 bytes of `data`; telegrams waiting before the request are dropped.
    virtual bool Request(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) = 0;
    // As Request, and returns no earlier than `settleMs` after a telegram went
    // out, so that the next request may follow at once. A line that can sleeps
    // the pause straight after the send and then takes the answer already
    // there: one wait instead of a wait for the answer and a pause after it.
    virtual bool RequestSettled(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs);
    // Takes the next received telegram; false when none is waiting. Never blocks.
    virtual bool Receive(LineTelegram& t) = 0;
    // Waits at most `ms` for a telegram (the loops of layer 7 idle here instead of spinning).
    virtual void WaitReceive(DWORD ms) = 0;
    // The slot was idle long enough: a line that holds a device may let it go.
    virtual void Unload() {}
    // Before the next cycle after an unload: takes the device again; false when it cannot.
    virtual bool Resume() { return true; }
    virtual void Close() {}
    // A line that gathers telegrams and sends them together sends what it
    // holds now; the cycle calls it at the end of every transmit call.
    virtual void Flush() {}
    // An answer did not come: a frame still in progress is dropped, so the
    // answer to the next request is not read as its rest.
    virtual void Resync() {}
    // The context whose telegrams follow, for the length of one layer-7 call:
    // a line that frames by module (serial) takes protocol, module and route
    // words from it instead of from the slot's own. nullptr: the slot's own again.
    virtual void Address(const S_DRIVERSLOT*) {}
};

// Whether the context's line answers in place (a slot without line).
bool AnswersInPlace(const S_DRIVERSLOT* ctx);
// The traits of the context's line (none without a line).
LineTraits TraitsOf(const S_DRIVERSLOT* ctx);

} // namespace drvx
