#pragma once
// CAN_VQB3's card access: the dispatch of channels 0..3 to the card back-end
// (channels 0, 1) and the adapter back-end (channels 2, 3), and below them
// the kit stand-ins that carry objects and frames over a CanChannel. The
// objects belong to the driver instance whose line is at work (drvx::LineDriver).
#include <cstdint>
#include <string>

#include "driverx/can_channel.h"
#include "driverx/types.h"

// Dispatch (all callers of the frame use only these).
void CanIf_SetDistance(BYTE channel, BYTE pauseMs);
BOOL CanIf_Close(BYTE channel);
BOOL CanIf_Reset(BYTE channel, WORD cardType, WORD kbit, BYTE id11Bit);
BOOL CanIf_ReqUnconfirmed(BYTE channel, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror);
// `settleMs`: sleeps that long straight after the send, then takes the answer (waiting on for it
// within the same time-out when it is not there yet): the request returns no earlier than that.
BOOL CanIf_ReqConfirmed(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data /* 8 */,
                        DWORD settleMs = 0);
BOOL CanIf_GetReceiveQueue(BYTE channel, DWORD* id, WORD* time, BYTE* length, BYTE* data /* 8 */);
BOOL CanIf_Send(BYTE channel, DWORD id, BYTE length, const BYTE* data);
BOOL CanIf_ReqConfirmedRetry(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries);
// Blocks an identifier on the channel (the card needs none: true unless a test replaced it).
BOOL CanIf_LockIdentifier(BYTE channel, DWORD id);
namespace can_vqb3 {
void SetLockIdentifierForTest(BOOL (*lock)(BYTE channel, DWORD id)); // nullptr: the default
}
// Waits at most ms for a frame on the channel (the loops of layer 7 idle here instead of spinning).
void CanIf_WaitReceive(BYTE channel, DWORD ms);

// Card back-end (channels 0 and 1).
BOOL CanCard_Init(BYTE channel, WORD cardType, WORD kbit, BYTE id11Bit);
BOOL CanCard_Close(BYTE channel);
void CanCard_SetDistance(BYTE channel, BYTE pauseMs);
BOOL CanCard_ReqUnconfirmedEx(BYTE channel, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror);
BOOL CanCard_ReqUnconfirmed(BYTE channel, DWORD id, BYTE length, const BYTE* data);
BOOL CanCard_ReqConfirmedEx(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD wait,
                            DWORD settleMs = 0);
BOOL CanCard_ReqConfirmed(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data);
BOOL CanCard_ReqConfirmedRetry(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries);
BOOL CanCard_GetReceiveQueue(BYTE channel, DWORD* id, WORD* time, BYTE* length, BYTE* data);
DWORD CanCard_DecodeIdentifier(const BYTE* object);
// The bit-timing row (rate code, register 0, register 1) for a bit rate.
void CanCard_BitTiming(WORD kbit, BYTE* rateCode, BYTE* btr0, BYTE* btr1);

// Adapter back-end (channels 2 and 3).
BOOL Peak_Init(BYTE channel, WORD cardType, WORD kbit, BYTE usb, BYTE quiet);
BOOL Peak_Close(BYTE channel, BYTE keepQueues);
void Peak_SetDistance(BYTE channel, BYTE pauseMs);
BOOL Peak_ReqUnconfirmedEx(BYTE channel, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror);
BOOL Peak_ReqUnconfirmed(BYTE channel, DWORD id, BYTE length, const BYTE* data);
BOOL Peak_ReqConfirmedEx(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD wait,
                         DWORD settleMs = 0);
BOOL Peak_ReqConfirmed(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data);
BOOL Peak_ReqConfirmedRetry(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries);
BOOL Peak_GetReceiveQueue(BYTE channel, DWORD* id, WORD* time, BYTE* length, BYTE* data);
WORD Peak_BitTimingWord(WORD kbit);

namespace can_vqb3 {
// Closes every channel and forgets its back-end (driver unload, tests).
void CanAccessShutdown();
// The last error text of a channel's back-end (why an open failed).
std::string CanAccessLastError(int channel);
} // namespace can_vqb3
