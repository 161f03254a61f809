// The serial line of a slot: telegrams in routing frames over a COM port.
#include "driverx/serial_line.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <platform/clock.h>

#include "driverx/com_port.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/route.h"

namespace drvx {

namespace {

// One receiver per port of a driver instance, so two serial slots never share a frame in progress.
struct SerialReceivers : DriverPart {
    explicit SerialReceivers(Driver&) {}
    route::Receiver port[4];
};

class SerialLine : public SlotLine {
public:
    SerialLine(const S_DRIVERSLOT& c, bool opensPort, ComOpener opener = nullptr)
        : ctx_(&c),
          port_(BYTE(c.ComPort & 3)),
          receivers_(&DriverOf(&c).Part<SerialReceivers>()),
          opensPort_(opensPort),
          opener_(opener ? opener : Com_Open) {}
    LineTraits Traits() const override {
        return {.blockChunk = 16, .framesByModule = true, .gatewayRouting = true, .comPort = true};
    }

    bool Open(const S_DRIVERSLOT& c) override {
        ctx_ = &c;
        port_ = BYTE(c.ComPort & 3);
        receivers_ = &DriverOf(&c).Part<SerialReceivers>();
        pending_.clear();
        next_ = 0;
        Rx().Reset();
        open_ = !opensPort_ || opener_(port_, c.Baud, c.ComSettings[0], c.ComSettings[1], c.ComSettings[2]);
        return open_;
    }

    bool Send(DWORD, BYTE, const BYTE* data) override {
        if (!EnsureOpen()) return false;
        BYTE frame[32];
        const S_DRIVERSLOT& a = Addressee();
        size_t n = route::BuildFrame(a.Protocol, true, WORD(a.Modul), data, frame, a.RoutingWord);
        sentModule_ = a.Protocol == 21 ? std::optional<WORD>(WORD(a.Modul)) : std::nullopt;
        if (Com_Write(port_, DWORD(n), frame)) return true;
        open_ = false; // written again after a new open (e.g. the far end came back)
        return false;
    }

    bool Request(DWORD sendId, DWORD, BYTE length, BYTE* data) override {
        if (!EnsureOpen()) return false;
        // What waits from before is not the answer.
        pending_.clear();
        next_ = 0;
        do {
            if (Take() < 0) return Broken();
            pending_.clear();
            next_ = 0;
        } while (!drained_);
        if (!Send(sendId, length, data)) return false;
        received_ = 0;
        // The answer's length, for waiting out the rest of an answer under way.
        BYTE form[32];
        const size_t answer = route::BuildFrame(Addressee().Protocol, false, WORD(Addressee().Modul), data, form,
                                                Addressee().RoutingWord);
        // A frame cut off before this request is no part of its answer.
        route::Receiver& rx = Rx();
        rx.Reset();
        // The device's answer keeps its real time on a faster clock.
        const DWORD limit = tdx::AnswerLimit(Addressee().AnswerTimeout);
        DWORD start = tdx::TickCount();
        // Nothing of the answer can be there yet: the wait comes before each read.
        for (;;) {
            DWORD left = ComTimeLeft(start, limit);
            if (left == 0) break;
            // Bytes behind a frame that was not the answer are parsed first.
            if (next_ >= pending_.size()) {
                if (received_ > 0 && received_ < answer) Com_WaitCharacters(port_, DWORD(answer - received_), left);
                else Com_WaitInput(port_, left);
            }
            route::Received r;
            memcpy(r.telegram, data, 8);
            int got = Next(r);
            if (got < 0) return Broken();
            if (got > 0 && FromAddressee(r)) {
                memcpy(data, r.telegram, 8);
                return true;
            }
        }
        if (Addressee().Protocol >= 20) {
            for (int i = 0; i < 20; ++i) tdx::SleepMs(10);
            return false;
        }
        // Protocol 1.x: a NAK asks the device to give up; its ACK is awaited.
        const BYTE nak = route::kNak;
        if (!Com_Write(port_, 1, &nak)) return Broken();
        DWORD waitStart = tdx::TickCount();
        for (DWORD left; (left = ComTimeLeft(waitStart, tdx::AnswerLimit(500))) != 0;) {
            WORD n = Com_GetInQueue(port_);
            if (n == 0xFFFF) return Broken();
            for (WORD i = 0; i < n; ++i) {
                BYTE b;
                if (!Com_Read(port_, 1, &b)) return Broken();
                if (b == route::kAck) return false;
            }
            if (n == 0) Com_WaitInput(port_, left);
        }
        return false;
    }

    bool Receive(LineTelegram& t) override {
        if (!open_) return false;
        Rx().ResetIfExpired(tdx::TickCount());
        route::Received r;
        int got = Next(r);
        // One request waits at a time on the line: a routed answer of another module is the
        // late answer of an earlier request, which has given up on it.
        while (got > 0 && r.protocol == 21 && sentModule_ && r.route1 != *sentModule_) got = Next(r);
        if (got < 0) Broken();
        if (got <= 0) return false;
        t.length = r.protocol < 20 ? 6 : 8;
        memcpy(t.data, r.telegram, 8);
        S_DRIVERSLOT frameCtx = Addressee();
        frameCtx.Protocol = r.protocol;
        t.id = L7_Drv_MakeReceiveIdentifier(&frameCtx, r.route1, r.route2, t.length);
        return true;
    }

    void WaitReceive(DWORD ms) override {
        if (!open_) tdx::SleepMs(ms);
        else if (next_ >= pending_.size()) Com_WaitInput(port_, ms); // bytes, or a failure Receive reports
    }

    void Resync() override {
        Rx().Reset();
        pending_.clear();
        next_ = 0;
    }

    void Close() override {
        if (opensPort_) Com_Close(port_);
        open_ = false;
    }

    void Address(const S_DRIVERSLOT* via) override { via_ = via; }

private:
    // Frames are built and answers matched for the context of the call.
    const S_DRIVERSLOT& Addressee() const { return via_ ? *via_ : *ctx_; }
    // A routed answer names its module: the late answer of another one is not this request's.
    bool FromAddressee(const route::Received& r) const {
        return r.protocol != 21 || Addressee().Protocol != 21 || r.route1 == WORD(Addressee().Modul);
    }
    // Opens the port again after a failure (the far end hung up); a missing device fails at once.
    bool EnsureOpen() {
        if (!open_) Open(*ctx_);
        return open_;
    }
    bool Broken() {
        open_ = false;
        return false;
    }
    // Reads what waits on the port behind what is still to be parsed: the
    // count (0: nothing waiting), -1 when the port failed.
    LONG Take() {
        if (next_ >= pending_.size()) {
            pending_.clear();
            next_ = 0;
        }
        size_t at = pending_.size();
        pending_.resize(at + kChunk);
        LONG n = Com_ReadAvailable(port_, kChunk, pending_.data() + at);
        pending_.resize(at + size_t(std::max<LONG>(n, 0)));
        if (n > 0) received_ += size_t(n);
        drained_ = n >= 0 && DWORD(n) < kChunk;
        return n;
    }
    // Parses waiting bytes until an answer frame is complete: 1 with the
    // answer in `r`, 0 when no answer is complete yet, -1 when the port failed.
    int Next(route::Received& r) {
        route::Receiver& rx = Rx();
        for (bool took = false;;) {
            if (next_ >= pending_.size()) {
                // A read that took less than it could emptied the port: no second one to find nothing.
                if (took && drained_) return 0;
                LONG n = Take();
                if (n <= 0) return n < 0 ? -1 : 0;
                took = true;
            }
            while (next_ < pending_.size()) {
                r.ack = false;
                const S_DRIVERSLOT& a = Addressee();
                BYTE got =
                    rx.ParseByte(pending_[next_++], tdx::TickCount(), a.Protocol, WORD(a.Modul), WORD(a.PcModul), r);
                if (r.ack) {
                    const BYTE ack = route::kAck;
                    if (!Com_Write(port_, 1, &ack)) return -1;
                }
                // Requests on the line (a half-duplex line's own echo) are no answers.
                if (got && !r.request) return 1;
            }
        }
    }

    route::Receiver& Rx() { return receivers_->port[port_]; }

    const S_DRIVERSLOT* ctx_; // the slot's context (static storage)
    const S_DRIVERSLOT* via_ = nullptr;
    std::optional<WORD> sentModule_; // module of the last routed request
    BYTE port_;
    SerialReceivers* receivers_;
    bool opensPort_;
    ComOpener opener_;
    bool open_ = false;
    std::vector<BYTE> pending_;
    size_t next_ = 0;
    size_t received_ = 0; // bytes read since the last request went out
    bool drained_ = true; // the last read took all that was waiting
    static constexpr DWORD kChunk = 256;
};

// Scheduler cycle and list size by bit rate from the frame; nothing to do after the line opened.
const SlotKind kSerialKind{"COM",   TRANSPORT_SERIAL, MakeSerialLine,          ParseSerialLine,          nullptr,
                           nullptr, nullptr,          SerialSelectIdentifiers, SerialModulFromIdentifier};

} // namespace

std::unique_ptr<SlotLine> MakeSerialLine(const S_DRIVERSLOT& c) { return std::make_unique<SerialLine>(c, true); }
std::unique_ptr<SlotLine> MakeSerialLine(const S_DRIVERSLOT& c, ComOpener opener) {
    return std::make_unique<SerialLine>(c, true, opener);
}
std::unique_ptr<SlotLine> MakeRedirectedSerialLine(const S_DRIVERSLOT& c) {
    return std::make_unique<SerialLine>(c, false);
}

void SerialSelectIdentifiers(S_DRIVERSLOT& c, BYTE mode, DWORD address, BOOL modulInfo) {
    // The protocol follows the module: its type and firmware, and whether a gateway routes.
    DWORD F = c.Routing ? c.RoutedFirmwareVersion : c.FirmwareVersion;
    BYTE t = c.ProcessorType;
    bool routed = c.Routing != 0;
    BYTE protocol = 10;
    if (F != 0 && !modulInfo) {
        if (t == 8 || t == 12) protocol = 20;
        else if (F >= 124 && (t == 1 || t == 2 || t == 5 || t == 13)) protocol = routed ? 21 : 20;
        else protocol = routed ? 11 : 10;
    }
    c.Protocol = protocol;
    if (mode == ADRESSMODE_CAN_ID_DIRECT) {
        c.SendId = c.ReceiveId = drvx::CanIdPointIdentifier(address, false).value_or(0xFFFFFFFFu);
        c.SendLength = c.ReceiveLength = 8;
        return;
    }
    bool memoryRow = (t == 1 || t == 2 || t == 5 || t == 13) && (c.Protocol < 20 || c.FirmwareVersion < 124);
    if (!L7_IsMemoryMode(mode)) L7_Drv_PlanRow20(&c);
    else if (!L7_IsNewerType(t)) L7_Drv_PlanRow10(&c);
    else if (memoryRow) L7_Drv_PlanRowMemory(&c);
    else L7_Drv_PlanRow20(&c);
    // Protocol 1.x telegrams travel as 6 bytes in ASCII frames; their answers
    // carry no identifier, so they stand for the one every deframed ASCII answer gets.
    if (c.Protocol < 20) {
        c.SendLength = c.ReceiveLength = 6;
        c.ReceiveId = L7_Drv_MakeReceiveIdentifier(&c, c.Modul, c.PcModul, 6);
    }
}

LONG SerialModulFromIdentifier(const S_DRIVERSLOT& c, DWORD id) {
    return c.Protocol < 20 ? LONG(c.Modul) : L7_Drv_ModulFromPlan20(&c, id);
}

const SlotKind& SerialSlotKind() { return kSerialKind; }

} // namespace drvx
