// Radio regulators through the serial radio gateway.
#include "radio.h"

#include <algorithm>
#include <cstring>

#include <platform/clock.h>

#include <driverx/answer_stage.h>
#include <driverx/description.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/offline.h>
#include <driverx/radio.h>

#include "telegrams.h"

namespace rs232 {

namespace {

// Bytes of the single-access row of a type; 0 for types outside the table.
int RowBytes(LONG type) {
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT:
    case DATATYPE_STRING: return 1;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    case DATATYPE_3BYTES: return 3;
    case DATATYPE_LONG:
    case DATATYPE_ULONG:
    case DATATYPE_FLOAT:
    case DATATYPE_TIME:
    case DATATYPE_DATE: return 4;
    default: return 0;
    }
}

// Telegram byte (4..7) of value byte i of a row of n bytes: in order from
// d(8-n) below address 512, reversed from d7 at and above it.
int RowByte(int n, int i, DWORD address) { return address < 512 ? 8 - n + i : 7 - i; }

// Types whose block pieces go d7, d6, d5, d4 from the offset on.
bool BytewiseInBlocks(LONG type) {
    return type == LONG(DATATYPE_CHAR) || type == LONG(DATATYPE_UCHAR) || type == LONG(DATATYPE_STRING) ||
           RowBytes(type) == 0;
}

void Message(int id, const char* text) { Drv_ShowMessageAsync(Drv_LocalString(id, text)); }

// One gateway exchange for an entry; the answer's d4..d7 and access word.
bool Exchange(const S_DRIVERSLOT* c, WORD device, WORD access, const BYTE* data, BYTE* t) {
    t[0] = BYTE(device);
    t[1] = BYTE(device >> 8);
    t[2] = BYTE(access >> 8);
    t[3] = BYTE(access);
    for (int i = 0; i < 4; ++i) t[4 + i] = data ? data[i] : 0;
    return Serial_ExchangeGatewayTelegram(c->ComPort, t) != 0;
}

// Only an answer naming the point's address counts.
bool AnswersItsAddress(const S_DATAPOINT* dp, const BYTE* t) {
    return drvx::Radio1AnswerAddress(t, RADIO1_ADDRESS_BITS) == dp->Address;
}

void Stamp(S_DATAPOINT* dp) {
    dp->Timestamp = tdx::TickCount();
    ++dp->CountOfRead;
}

std::span<BYTE> ReadBuffer(S_DATAPOINT* dp) {
    if (!dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferRead, size_t(dp->SizeDataBuffer)};
}
std::span<const BYTE> WriteBuffer(const S_DATAPOINT* dp) {
    if (!dp->DataBufferWrite || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferWrite, size_t(dp->SizeDataBuffer)};
}

// Block transfer of a point in pieces of four bytes (read or write).
DWORD Block(S_DRIVERSLOT* c, S_DATAPOINT* dp, bool read) {
    WORD device;
    if (!RadioDeviceNumber(dp, &device)) return 0;
    DWORD size = drvx::TargetElementsSize(dp);
    // The access word names 13 address bits for reads and writes alike: a block
    // it cannot name whole sends nothing, whatever entry lends it its fields
    // (a recorder's archive).
    if (size == 0 || !drvx::Radio1Addressable(dp->Address, size, RADIO1_ADDRESS_BITS)) return 0;
    DWORD limit = size * 50 + 100;
    DWORD start = tdx::TickCount();
    DWORD offset = 0;
    // A read's pieces reach the read buffer together, once the block is whole.
    drvx::StagedAnswer value(read ? drvx::ReadBufferOf(dp, size) : std::span<BYTE>(), read ? (size + 3) / 4 : 0);
    // A piece left unanswered after three tries ends the block for this cycle:
    // the device has fallen silent, and the slot is the other points' again.
    int tries = 0;
    while (offset < size) {
        // The server's shutdown ends the block at its next piece, as a cleared point does.
        if (tdx::TickCount() - start > limit || tries >= 3 || drvx::DialogueEnds(dp)) return 0;
        ++tries;
        DWORD piece = std::min<DWORD>(4, size - offset);
        DWORD address = dp->Address + offset;
        BYTE data[4] = {};
        if (!read) FillBlock(dp->TargetDataType, dp->Address, offset, WriteBuffer(dp), size, data);
        BYTE t[8];
        WORD access = read ? BlockReadAccessWord(address, piece) : WriteAccessWord(address, piece);
        if (!Exchange(c, device, access, data, t)) continue;
        const DWORD answer = drvx::Radio1AnswerAddress(t, RADIO1_ADDRESS_BITS);
        if (answer < dp->Address) continue;
        const DWORD answered = answer - dp->Address;
        if (read) {
            if (answered >= size) continue;
            PlaceBlock(dp->TargetDataType, dp->Address, answered, t + 4, value.Piece(answered / 4), size);
        } else if (answered > size) {
            continue;
        }
        offset += 4;
        tries = 0;
    }
    if (read && !value.CommitTo(ReadBuffer(dp))) return 0;
    return offset;
}

} // namespace

bool Radio1Sendable(const S_DATAPOINT* dp) {
    WORD device;
    if (!RadioDeviceNumber(dp, &device)) return false;
    if (dp->AddressMode != ADRESSMODE_C_VARIABLE) return drvx::Radio1Addressable(dp->Address, 1, RADIO1_ADDRESS_BITS);
    const DWORD size = drvx::TargetElementsSize(dp);
    return size > 0 && drvx::Radio1Addressable(dp->Address, size, RADIO1_ADDRESS_BITS);
}

WORD ReadAccessWord(DWORD a) { return WORD((a & 0xFFFF) | (a < 4096 ? 0x6000 : 0) | 0x8000); }

WORD BlockReadAccessWord(DWORD a, DWORD piece) {
    return WORD((a & 0xFFFF) | (a < 4096 ? ((piece - 1) & 3) << 13 : 0) | 0x8000);
}

WORD WriteAccessWord(DWORD a, DWORD length) { return WORD(((a & 0xFFFF) | ((length - 1) & 3) << 13) & 0x7FFF); }

bool RadioDeviceNumber(const S_DATAPOINT* dp, WORD* device) {
    const char* node = dp->Node ? dp->Node->Node : "";
    if (node[0] != 'R' && node[0] != 'B') return false;
    LONG n = Drv_NodeNumber(node);
    if (n < 0) return false;
    if (dp->AddressMode == ADRESSMODE_DIRECT) n += 1000;
    if (n > 0xFFFF) return false;
    *device = WORD(n);
    return true;
}

bool PlaceSingle(LONG type, DWORD address, const BYTE* d, std::span<BYTE> value) {
    int n = RowBytes(type);
    if (n == 0) return false;
    for (int i = 0; i < n && size_t(i) < value.size(); ++i) value[size_t(i)] = d[RowByte(n, i, address) - 4];
    return true;
}

void FillSingle(LONG type, DWORD address, std::span<const BYTE> value, BYTE* d) {
    int n = RowBytes(type);
    for (int i = 0; i < n && size_t(i) < value.size(); ++i) d[RowByte(n, i, address) - 4] = value[size_t(i)];
}

void PlaceBlock(LONG type, DWORD address, DWORD offset, const BYTE* d, std::span<BYTE> buffer, DWORD size) {
    size = std::min<DWORD>(size, DWORD(buffer.size()));
    if (type == LONG(DATATYPE_BIT)) {
        if (size > 0) buffer[0] = d[3];
        return;
    }
    if (BytewiseInBlocks(type)) {
        for (DWORD i = 0; i < 4 && offset + i < size; ++i) buffer[offset + i] = d[3 - i];
        return;
    }
    int n = RowBytes(type);
    for (int i = 0; i < n && offset + DWORD(i) < size; ++i) buffer[offset + DWORD(i)] = d[RowByte(n, i, address) - 4];
}

void FillBlock(LONG type, DWORD address, DWORD offset, std::span<const BYTE> buffer, DWORD size, BYTE* d) {
    size = std::min<DWORD>(size, DWORD(buffer.size()));
    if (offset >= size) return;
    if (type == LONG(DATATYPE_BIT)) {
        d[3] = buffer[offset];
        return;
    }
    if (BytewiseInBlocks(type)) {
        for (DWORD i = 0; i < 4 && offset + i < size; ++i) d[3 - i] = buffer[offset + i];
        return;
    }
    int n = RowBytes(type);
    for (int i = 0; i < n && offset + DWORD(i) < size; ++i) d[RowByte(n, i, address) - 4] = buffer[offset + DWORD(i)];
}

DWORD Radio_ReadDataPoint(S_DRIVERSLOT* c, S_DATAPOINT* dp) { return Block(c, dp, true); }
DWORD Radio_WriteDataPoint(S_DRIVERSLOT* c, S_DATAPOINT* dp) { return Block(c, dp, false); }

bool RadioPass(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    const drvx::FrameTextIds& texts = drvx::Description().texts;
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (dp->SemaClearDataPoint) return false;
        WORD device;
        if (!RadioDeviceNumber(dp, &device)) continue;
        if (dp->Node->Node[0] == 'B' && dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM) {
            // "B" devices are only written: their restart completes at once,
            // and their writes are tried again after the restart time.
            if (dp->Receive) {
                dp->Receive = 0;
                Stamp(dp);
            }
            dp->Send = 0;
            continue;
        }
        // The regulator's recorder: the frame's read-out, its pieces through the gateway.
        if (dp->AddressMode == ADRESSMODE_OFFLINE_SCHREIBER) {
            if (dp->Receive && dp->Node->Node[0] == 'R' && Offline_ReadNysk500(c, slot, dp, Radio_ReadDataPoint)) {
                dp->Receive = 0;
                Stamp(dp);
            }
            continue;
        }
        bool single = dp->AddressMode == ADRESSMODE_DIRECT || dp->AddressMode == ADRESSMODE_BROADCAST;
        bool block = dp->AddressMode == ADRESSMODE_C_VARIABLE;
        if (dp->Receive && dp->Node->Node[0] == 'R' && (single || block)) {
            if (!dp->DataBufferRead) {
                Message(texts.noReadBuffer, "Ungültiger Zugriff auf DataBufferRead (NULL Handle)");
                return true;
            }
            bool done = false;
            if (block) {
                done = Radio_ReadDataPoint(c, dp) != 0;
            } else if (Radio1Sendable(dp)) {
                BYTE t[8];
                if (Exchange(c, device, ReadAccessWord(dp->Address), nullptr, t) && AnswersItsAddress(dp, t)) {
                    // Types outside the table get nothing stored; the read counts as done.
                    PlaceSingle(dp->TargetDataType, dp->Address, t + 4, ReadBuffer(dp));
                    done = true;
                }
            }
            if (done) {
                dp->Receive = 0;
                Stamp(dp);
            }
        }
        if (dp->Send && (single || block)) {
            if (!dp->DataBufferWrite) {
                Message(texts.noWriteBuffer, "Ungültiger Zugriff auf DataBufferWrite (NULL Handle)");
                return true;
            }
            bool done = false;
            if (block) {
                done = Radio_WriteDataPoint(c, dp) != 0;
            } else if (Radio1Sendable(dp)) {
                LONG length = Drv_GetDataBufferSize(dp->OnlineDataType, dp->TargetDataType, dp->Count);
                length = std::clamp<LONG>(length, 1, 4);
                BYTE data[4] = {};
                FillSingle(dp->TargetDataType, dp->Address, WriteBuffer(dp), data);
                BYTE t[8];
                done = Exchange(c, device, WriteAccessWord(dp->Address, DWORD(length)), data, t) &&
                       AnswersItsAddress(dp, t);
            }
            if (done) {
                dp->Send = 0;
                Stamp(dp);
            }
        }
    }
    return true;
}

bool Radio2Pass(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    if (c->Transport != TRANSPORT_SERIAL) return true; // a slot without line has no device to answer
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (dp->SemaClearDataPoint) return false;
        const char* node = dp->Node ? dp->Node->Node : "";
        if (!drvx::IsRadio2Node(node) || !(dp->Send || dp->Receive)) continue;
        if (dp->AddressMode == ADRESSMODE_OFFLINE_SCHREIBER) {
            if (Offline_ReadNysk530(c, slot, dp)) {
                dp->Receive = 0;
                Stamp(dp);
            }
            continue;
        }
        if (dp->AddressMode != ADRESSMODE_DIRECT && dp->AddressMode != ADRESSMODE_C_VARIABLE &&
            dp->AddressMode != ADRESSMODE_BROADCAST)
            continue;
        // Every access waits for its answers: the line has no pass that
        // collects them later. Restart entries read their four bytes at 0xA006.
        // A point written and read in one cycle is written first, then read.
        if (dp->Send) {
            if (CanId_AccessModuleMemory(0, 1, dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType,
                                         dp->OnlineDataType, dp->Access, node, WriteBuffer(dp), {}, c))
                dp->Send = 0;
        }
        if (dp->Receive) {
            if (CanId_AccessModuleMemory(1, 1, dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType,
                                         dp->OnlineDataType, dp->Access, node, {}, ReadBuffer(dp), c)) {
                dp->Receive = 0;
                Stamp(dp);
            }
        }
    }
    return true;
}

bool RadioPasses(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    return RadioPass(c, slot, list, count) && Radio2Pass(c, slot, list, count);
}

} // namespace rs232
