#pragma once
// The card layer of the second-generation CAN card: port access through the
// port-access device, the card's memory and semaphores, the transmit and
// receive rings, the telegram exchange and the card's start-up; each
// operation also has a simulation path over the outside simulator's queues.
// The frame has card functions of the same names for its own card: these
// live in the namespace vqb2.
#include <cstdint>

#include "driverx/types.h"

struct S_DRIVERSLOT;

namespace vqb2 {

constexpr int kCardSlots = 4;

// Port access.
int CanCard_ReadPort(int slot, WORD port);
void CanCard_WritePort(int slot, WORD port, BYTE value);
int CanCard_ReadPortNt(int slot, WORD port);
bool CanCard_WritePortNt(int slot, WORD port, BYTE value);
bool CanCard_OpenPortDriver(int slot);
int CanCard_ClosePortDriver(int slot);
void CanCard_WriteMemory(int slot, WORD address, BYTE value);
BYTE CanCard_ReadMemory(int slot, WORD address);
void CanCard_WriteSemaphore(int slot, WORD number, BYTE value);
BYTE CanCard_ReadSemaphore(int slot, WORD number);
WORD CanCard_SwapBytes16(WORD value);

// Rings and telegram exchange.
bool CanCard_PutTelegram(int slot, WORD sendId, WORD answerId, BYTE length, const BYTE* data, BYTE type);
bool CanCard_PutRequest(int slot, WORD id, BYTE type);
bool CanCard_PutRequestRetry(int slot, DWORD id, bool lock);
bool CanCard_ReqUnconfirmedEx(int slot, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* record);
bool CanCard_ReqUnconfirmed(int slot, DWORD id, BYTE length, const BYTE* data);
// `settleMs`: slept straight after the send, before the answer is looked for (the request returns no earlier).
bool CanCard_ReqConfirmedEx(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data /* 8 */, DWORD waitMs,
                            DWORD settleMs = 0);
bool CanCard_ReqConfirmed(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data /* 8 */);
bool CanCard_ReqConfirmedRetry(int slot, DWORD sendId, DWORD answerId, BYTE length, BYTE* data, WORD tries);
bool CanCard_GetReceiveQueue(int slot, DWORD* id, WORD* time, BYTE* length, BYTE* data /* 8 */);
void CanCard_SetDistance(int slot, BYTE distance);

// Start-up: the card, or the simulation when "Modul00" is 0.
bool CanCard_Init(int slot, WORD ioAddress, WORD kbit, BYTE id11Bit);
// The bus timing bytes of a bit rate (kbit/s): 0x44, 0xB7 for a rate not in the table.
void BusTiming(WORD kbit, BYTE* byte0, BYTE* byte1);
extern const WORD kTimingRates[19];

// State of a card slot, for the driver and tests.
struct CardSlotView {
    bool present = false; // card (true) or simulation
    BYTE version = 0;
    WORD portBase = 0;
    WORD ioAddress = 0;
    WORD kbit = 0;
    BYTE txWrite = 0, txRead = 0, rxRead = 0, rxWrite = 0;
    DWORD badLength = 0; // receive entries dropped for a length above 8
};
CardSlotView CardSlot(int slot);

// Where the card layer finds the contexts of slot 0 (for the mirror's
// classification) and the "Mimrax_Communication_Active" flag: the frame's
// current driver instance unless set.
struct Host {
    S_DRIVERSLOT* (*context)(int slot) = nullptr;
    bool (*mirrorReceived)() = nullptr;
};
void SetHost(const Host& host);

// Forgets every slot's state, closes the port devices and the simulation
// queues (library unload, tests). The card mutex stays open.
void ResetCardLayer();
// Makes the card layer and the port-access device (both made at first use
// otherwise), so that an object made after them may still reset them at its end.
void PrepareCardLayer();

constexpr const char* kCardMutex = "KOV_AUTOSCAN_RUNNING_CAN0";
constexpr const char* kSimulationKey = "SOFTWARE\\Tandrix\\Settings\\Simulation";
constexpr const char* kSimulationValue = "Modul00";
// Bounds of the waits the card itself never ends (ms).
constexpr DWORD kSemaphoreWaitMs = 1000;
constexpr DWORD kHandshakePeriodMs = 10000;
constexpr int kHandshakePeriods = 3;

} // namespace vqb2
