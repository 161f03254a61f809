// Radio data points over the CAN card: controllers of the first kind read and
// written in pieces of 4 bytes on 0x1F1/0x1F0, devices of the second kind in
// steps of 2 bytes of protocol 30 on 0x1E1/0x1E0.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include "driverx/answer_stage.h"
#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/frame.h"
#include "driverx/radio.h"
#include "frame_state.h"

namespace {

bool LongFamily(LONG type) {
    switch (type) {
    case DATATYPE_LONG:
    case DATATYPE_ULONG:
    case DATATYPE_FLOAT:
    case DATATYPE_TIME:
    case DATATYPE_DATE: return true;
    default: return false;
    }
}

// Telegram positions (4..7) of the bytes of the piece at `offset` of a value
// of `size` bytes; the count of bytes the piece carries. A is the low 16
// bits of the data point's address. A value of several SHORT or 3-byte
// elements is carried like LONG values, so that no byte of a piece is lost.
int PieceLayout(LONG type, DWORD a, DWORD size, DWORD offset, BYTE pos[4]) {
    int m = int(std::min<DWORD>(4, size - offset));
    bool low = a < 0x200;
    LONG width = Drv_GetDataTypeSize(type);
    bool single = LONG(size) <= width;
    if (single && (type == DATATYPE_SHORT || type == DATATYPE_USHORT) && m == 2) {
        pos[0] = low ? 6 : 7;
        pos[1] = low ? 7 : 6;
    } else if (single && type == DATATYPE_3BYTES && m == 3) {
        for (int i = 0; i < 3; ++i) pos[i] = BYTE(low ? 5 + i : 7 - i);
    } else if (LongFamily(type) || type == DATATYPE_SHORT || type == DATATYPE_USHORT || type == DATATYPE_3BYTES) {
        for (int i = 0; i < m; ++i) pos[i] = BYTE(low ? 4 + i : 7 - i);
    } else {
        for (int i = 0; i < m; ++i) pos[i] = BYTE(7 - i);
    }
    return m;
}

void PutDevice(BYTE* t, DWORD device) {
    t[0] = BYTE(device);
    t[1] = BYTE(device >> 8);
}

// A radio protocol-1 dialogue of one data point: read or write requests of
// every piece, the answers marked per piece.
class Radio1Dialogue {
public:
    Radio1Dialogue(S_DRIVERSLOT* c, S_DATAPOINT* dp, bool read)
        : c_(c), dp_(dp), read_(read), bits_(read ? RADIO1_BLOCK_READ_BITS : RADIO1_ADDRESS_BITS) {}

    DWORD Run() {
        if (!c_ || !dp_ || !c_->Line) return 0;
        if (!drvx::RadioDeviceNumber(dp_, true, &device_)) return 0;
        auto buffer = read_ ? dp_->DataBufferRead : dp_->DataBufferWrite;
        size_ = drvx::TargetElementsSize(dp_);
        // A block the telegrams cannot name whole sends nothing: the dialogue's
        // own requests decide, whatever entry lends it its fields (a
        // recorder's archive is a block read of 15 bits).
        if (!buffer || size_ == 0 || !drvx::Radio1Addressable(dp_->Address, size_, bits_)) return 0;
        c_->SendId = RADIO1_REQUEST_ID;
        c_->ReceiveId = RADIO1_ANSWER_ID;
        c_->SendLength = c_->ReceiveLength = 8;

        const DWORD pieces = (size_ + 3) / 4;
        marked_.assign(pieces, 0);
        if (read_) value_.emplace(drvx::ReadBufferOf(dp_, size_), pieces);
        LONG limit = LONG(size_ * 10 + 100);
        // A device that answers none of the block's pieces for three cycles
        // has fallen silent: as the time limit, that asks for the missing
        // pieces once more, and then ends the dialogue for this cycle.
        const DWORD quiet = 3 * Drv_GetSchedulerCycleByBaud(c_);
        DWORD start = tdx::TickCount(), lastAnswer = start;
        bool repeated = false;
        DWORD next = 0, received = 0;
        for (;;) {
            // The server's shutdown ends the dialogue at its next step, as a cleared point does.
            if (drvx::DialogueEnds(dp_)) return 0;
            if (next < pieces) {
                if (Send(next)) ++next;
                else tdx::SleepMs(1);
            }
            if (DWORD got = TakeAnswers()) {
                received += got;
                lastAnswer = tdx::TickCount();
            }
            if (next >= pieces && received >= size_) {
                // The block reaches the read buffer whole, or not at all.
                if (read_ && !value_->CommitTo(drvx::ReadBufferOf(dp_, size_))) return 0;
                return size_;
            }
            const DWORD now = tdx::TickCount();
            if (LONG(now - start) > limit || now - lastAnswer > quiet) {
                if (repeated) return 0;
                // Every piece not answered is asked for once more, and the
                // limit starts again two seconds shorter (below zero it ends at the next check).
                repeated = true;
                start = lastAnswer = now;
                limit -= 2000;
                for (DWORD p = 0; p < pieces; ++p) {
                    if (marked_[p]) continue;
                    while (!Send(p) && LONG(tdx::TickCount() - start) <= limit) tdx::SleepMs(10);
                }
                next = pieces;
                continue;
            }
            if (next >= pieces) c_->Line->WaitReceive(10);
        }
    }

private:
    bool Send(DWORD piece) {
        DWORD offset = piece * 4;
        DWORD a = dp_->Address + offset;
        BYTE t[8] = {};
        PutDevice(t, device_);
        t[3] = BYTE(a);
        if (read_) {
            t[2] = BYTE(a >> 8 | 0x80);
        } else {
            BYTE pos[4];
            int m = PieceLayout(dp_->TargetDataType, dp_->Address & 0xFFFF, size_, offset, pos);
            t[2] = BYTE(a >> 8 | (m - 1) << 5);
            for (int i = 0; i < m; ++i) t[pos[i]] = dp_->DataBufferWrite[offset + i];
        }
        return L7_SendUnConfirmed(c_, t) != 0;
    }

    // Takes every telegram waiting: this device's answers mark their piece
    // (bytes newly covered are returned); any other goes to the cycle's list.
    DWORD TakeAnswers() {
        DWORD got = 0, time, id;
        BYTE len, t[8];
        while (L7_ReceiveTelegram(c_, &time, &id, &len, t)) {
            if (id != RADIO1_ANSWER_ID || len != 8 || DWORD(t[0] | t[1] << 8) != device_) {
                drvx::ReportStray(c_, nullptr, 0, id, t, len);
                continue;
            }
            const DWORD answer = drvx::Radio1AnswerAddress(t, bits_);
            if (answer < dp_->Address) continue; // a stray answer
            const DWORD offset = answer - dp_->Address;
            if (offset % 4 || offset >= size_ || marked_[offset / 4]) continue; // a stray or repeated answer
            if (read_ != ((t[2] & 0x80) != 0)) continue; // a read's answer carries the read flag, a write's never
            marked_[offset / 4] = 1;
            if (read_) {
                BYTE pos[4];
                int m = PieceLayout(dp_->TargetDataType, dp_->Address & 0xFFFF, size_, offset, pos);
                auto value = value_->Piece(offset / 4);
                for (int i = 0; i < m && offset + i < value.size(); ++i) value[offset + i] = t[pos[i]];
            }
            got += std::min<DWORD>(4, size_ - offset);
        }
        return got;
    }

    S_DRIVERSLOT* c_;
    S_DATAPOINT* dp_;
    bool read_;
    int bits_; // address bits of the dialogue's telegrams
    DWORD device_ = 0;
    DWORD size_ = 0;
    std::vector<BYTE> marked_;
    std::optional<drvx::StagedAnswer> value_; // a read's pieces until the block is whole
};

// The context on protocol 30 for the scope of a request: module 0, routing
// word 0, identifiers 481/480, telegrams of 8 bytes; all restored afterwards.
class Protocol30 {
public:
    explicit Protocol30(S_DRIVERSLOT* c)
        : c_(c),
          cycle_(drvx::StateOf(c).cycle[std::max(drvx::DriverOf(c).IndexOf(c), 0)]),
          protocol_(c->Protocol),
          modul_(c->Modul),
          routing_(c->RoutingWord),
          sendId_(c->SendId),
          receiveId_(c->ReceiveId),
          sendLength_(c->SendLength),
          receiveLength_(c->ReceiveLength),
          wasSwitched_(cycle_.switched) {
        if (!wasSwitched_) {
            cycle_.switched = true;
            cycle_.protocol = protocol_;
            cycle_.routingWord = routing_;
        }
        c->Protocol = 30;
        c->Modul = 0;
        c->RoutingWord = 0;
        c->SendId = RADIO2_REQUEST_ID;
        c->ReceiveId = RADIO2_ANSWER_ID;
        c->SendLength = c->ReceiveLength = 8;
    }
    ~Protocol30() {
        c_->Protocol = protocol_;
        c_->Modul = modul_;
        c_->RoutingWord = routing_;
        c_->SendId = sendId_;
        c_->ReceiveId = receiveId_;
        c_->SendLength = sendLength_;
        c_->ReceiveLength = receiveLength_;
        cycle_.switched = wasSwitched_;
    }
    Protocol30(const Protocol30&) = delete;
    Protocol30& operator=(const Protocol30&) = delete;

private:
    S_DRIVERSLOT* c_;
    drvx::CycleList& cycle_;
    BYTE protocol_;
    DWORD modul_;
    WORD routing_;
    DWORD sendId_, receiveId_;
    BYTE sendLength_, receiveLength_;
    bool wasSwitched_;
};

} // namespace

namespace drvx {
std::optional<Radio2Request> Radio2RequestOf(BYTE addressMode, DWORD address, LONG count, LONG targetType,
                                             LONG onlineType, const char* node, size_t bufferSize) {
    LONG size = 0;
    if (onlineType == DATATYPE_ERRORTELEGRAMM) size = Drv_GetDataTypeSize(DATATYPE_LONG);
    else if (targetType >= LONG(DATATYPE_N_BYTES)) size = targetType - LONG(DATATYPE_N_BYTES);
    else size = Drv_GetDataBufferSize(onlineType, targetType, count);
    size = LONG(std::min<int64_t>(size, int64_t(bufferSize)));
    if (size <= 0 || uint64_t(address) + DWORD(size) - 1 > 0xFFFFFFFFu) return std::nullopt;
    DWORD device = 0; // a serial line's module: number 0
    if (!Description().download.canIdModulZero) {
        LONG number = Drv_NodeNumber(node);
        if (number < 0) return std::nullopt;
        device = DWORD(number) + (addressMode == ADRESSMODE_BROADCAST ? 0 : 1000);
        if (device > 0xFFF) return std::nullopt; // byte 1 carries the flags above bit 11
    }
    return Radio2Request{device, DWORD(size)};
}

bool Radio2PointCarried(const S_DATAPOINT* dp) {
    if (dp->AddressMode != ADRESSMODE_DIRECT && dp->AddressMode != ADRESSMODE_C_VARIABLE &&
        dp->AddressMode != ADRESSMODE_BROADCAST)
        return true;
    return Radio2RequestOf(dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType, dp->OnlineDataType,
                           dp->Node ? dp->Node->Node : "", size_t(std::max<LONG>(dp->SizeDataBuffer, 0)))
        .has_value();
}
} // namespace drvx

DWORD CanId_ReadDataPointBlocks(S_DRIVERSLOT* ctx, S_DATAPOINT* dp) { return Radio1Dialogue(ctx, dp, true).Run(); }

DWORD CanId_WriteDataPointBlocks(S_DRIVERSLOT* ctx, S_DATAPOINT* dp) {
    if (!ctx || !ctx->Line) return 0;
    // Answers that were waiting before the dialogue reach their entries first.
    DWORD time, id;
    BYTE len, t[8];
    for (int i = 0; i < 256 && L7_ReceiveTelegram(ctx, &time, &id, &len, t); ++i)
        drvx::ReportStray(ctx, nullptr, 0, id, t, len);
    return Radio1Dialogue(ctx, dp, false).Run();
}

DWORD CanId_AccessModuleMemory(BYTE read, BYTE wait, BYTE addressMode, DWORD address, LONG count, LONG targetType,
                               LONG onlineType, WORD, const char* node, std::span<const BYTE> writeBuffer,
                               std::span<BYTE> readBuffer, S_DRIVERSLOT* c) {
    if (!c || !c->Line) return 0;
    const auto what = drvx::Radio2RequestOf(addressMode, address, count, targetType, onlineType, node,
                                            read ? readBuffer.size() : writeBuffer.size());
    if (!what) return 0;
    const LONG size = LONG(what->size);
    const DWORD device = what->device;

    const DWORD steps = DWORD(size + 1) / 2;
    auto request = [&](DWORD step, BYTE t[8]) {
        DWORD offset = step * 2;
        DWORD n = std::min<DWORD>(2, DWORD(size) - offset);
        memset(t, 0, 8);
        PutDevice(t, device);
        tdx::PutBe32(t + 2, address + offset);
        if (!read) {
            t[1] |= n == 2 ? 0x20 : 0x10;
            if (n == 2) {
                t[6] = writeBuffer[offset];
                t[7] = writeBuffer[offset + 1];
            } else {
                t[7] = writeBuffer[offset];
            }
        }
        return n;
    };

    Protocol30 scope(c);
    if (!wait) {
        DWORD sent = 0;
        for (DWORD s = 0; s < steps; ++s) {
            BYTE t[8];
            request(s, t);
            if (L7_SendUnConfirmedRepeated(c, t, 1, 1)) ++sent;
            if (drvx::Description().transmit.sendPauses) drvx::RadioPause(c);
        }
        return sent;
    }
    const LONG limit = LONG(tdx::AnswerLimit(Drv_GetSchedulerCycleByBaud(c) * DWORD(size) / 2));
    const DWORD start = tdx::TickCount();
    // A read's steps reach the caller's buffer together, after the last.
    drvx::StagedAnswer value(readBuffer.first(read ? size_t(size) : 0), read ? steps : 0);
    for (DWORD s = 0; s < steps; ++s) {
        for (;;) {
            BYTE t[8];
            DWORD n = request(s, t);
            if (L7_RequestSymbolAnswer(c, t, 2, 2, device, address + s * 2)) {
                if (read) {
                    auto v = value.Piece(s);
                    v[s * 2] = t[6];
                    if (n == 2) v[s * 2 + 1] = t[7];
                }
                break;
            }
            if (LONG(tdx::TickCount() - start) > limit) return 0;
        }
    }
    if (read) value.CommitTo(readBuffer);
    return 1;
}
