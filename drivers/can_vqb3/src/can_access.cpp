// Card access: dispatch, the card and adapter back-ends, and the kit
// stand-ins below them that carry their objects and frames over a CanChannel.
#include "can_vqb3/can_access.h"

#include <atomic>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include <driverx/driver.h>
#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/frame.h>
#include <driverx/progress.h>
#include <driverx/sim_queue.h>

#include "can_vqb3/can_line.h"

namespace {

// Frames travel two ways below the CanIf_ calls. On the card, a send is packed into a byte object
// and handed to LxKit under a credit count, and what comes back is polled, sorted by OnIndication
// and parked in a ring until it is fetched. On the adapter, PcanKit writes to and reads from its
// line directly, with no ring between. ConfirmedRequest builds request and answer on top of either
// path. All state sits in the CardObjects of the driver instance at work, and sends fail until an
// init has loaded the kit of that channel.
constexpr const char* kProgressTitle = "CAN_VQB3.DLL V2.80.0";

// ---------------------------------------------------------------------------
// Object kit of the CAN card: LXWROBJECT / LXRDOBJECT on one channel.

enum : uint16_t { LX_OK = 0, LX_RD_NO_OBJ = 1, LX_WR_BUFFER_FULL = 2, LX_CHANNEL_OPEN = 4, LX_ILLEGALOBJECT = 6 };

// Code 0 gives an empty text, and ShowIfError relies on that: an empty error means there is
// nothing to show.
const char* LxErrorText(uint16_t code) {
    switch (code) {
    case 1: return "LXERR_RD_NO_OBJ_AVAILABLE";
    case 2: return "LXERR_WR_BUFFER_FULL";
    case 3: return "LXERR_SET_EVENT";
    case 4: return "LXERR_CHANNEL_OPEN";
    case 5: return "LXERR_BOARDNUMBER";
    case 6: return "LXERR_ILLEGALOBJECT";
    case 0: return "";
    default: return "LXERR_UNKNOWN";
    }
}

using Object = std::array<uint8_t, 256>;

// Answers like the card's library: a request object goes in through LXWROBJECT, and its answer
// waits in pending_ until LXRDOBJECT takes it. It has no lock of its own, so WriteObject and
// ReadObject hold cardMutex around these two calls.
class LxKit {
public:
    LxKit(int channel, std::unique_ptr<drvx::CanChannel> line) : channel_(channel), line_(std::move(line)) {}

    // Fails on a null line too, and then leaves the error text as it was.
    bool Load(uint32_t kbit, std::string* error) { return line_ && line_->Open(kbit, error); }

    // Byte 0 is the object's length counted from itself, bytes 1 and 2 pick the request. Requests
    // with an answer only queue it here; the caller has to read it back.
    uint16_t LXWROBJECT(const uint8_t* o) {
        uint8_t len = o[0], group = o[1], id = o[2];
        if (len < 3) return LX_ILLEGALOBJECT;
        if (group == 0 && id == 2) return Queue({30, 0, 3, 'C', 'L', '2', '1', ' ', 'r', 'e', 'a', 'd', 'y', 0});
        if (group == 0 && id == 4) {
            line_->Close();
            return LX_OK;
        }
        if (group == 3 && (id == 10 || id == 8 || id == 4)) return LX_OK;
        if (group == 3 && id == 28) return Queue({6, 3, 29, 0, kSendCredit & 0xFF, kSendCredit >> 8});
        if (group == 2 && id == 2) return Queue({3, 2, 3});
        // 18 is the least that holds a whole send object: the identifier starts at byte 6 and the
        // eight data bytes fill 10 to 17.
        if (group == 3 && id == 20 && len >= 18) {
            drvx::CanFrame f;
            f.extended = (o[5] & 0x80) != 0;
            f.len = o[5] & 0x0F;
            // Four bits can say up to 15, but the object has room for eight data bytes.
            if (f.len > 8) return LX_ILLEGALOBJECT;
            f.id = CanCard_DecodeIdentifier(o);
            memcpy(f.data.data(), o + 10, 8);
            if (!line_->Send(f)) return LX_WR_BUFFER_FULL;
            // This confirmation is what later lowers the channel's unconfirmed count in
            // OnIndication, once somebody polls.
            return Queue({3, 3, 21});
        }
        return LX_ILLEGALOBJECT;
    }

    // Queued answers go out before frames from the line. The buffer must hold 256 bytes, as the
    // whole object is written either way.
    uint16_t LXRDOBJECT(uint8_t* buf) {
        if (!pending_.empty()) {
            memcpy(buf, pending_.front().data(), 256);
            pending_.pop_front();
            return LX_OK;
        }
        drvx::CanFrame f;
        if (!line_->Receive(f)) return LX_RD_NO_OBJ;
        memset(buf, 0, 256);
        // 22 is the 18 bytes of a send object plus the four-byte time stamp at byte 18.
        buf[0] = 22;
        buf[1] = 3;
        buf[2] = 25;
        buf[3] = uint8_t(channel_);
        buf[5] = uint8_t((f.len & 0x0F) | (f.extended ? 0x80 : 0));
        PackIdentifier(buf, f.id, f.extended);
        memcpy(buf + 10, f.data.data(), 8);
        uint32_t stamp = tdx::TickCount() * 10; // card time in 100 us
        memcpy(buf + 18, &stamp, 4);
        return LX_OK;
    }

    // Waits for a frame from the bus; the kit's own answers and confirmations waiting to be read do not end it.
    void Wait(uint32_t ms) { line_->WaitReceive(ms); }

    // Identifiers lie left-aligned in their field: an 11-bit 0x123 is stored as 0x123 << 5 =
    // 0x2460 in two bytes, a 29-bit one is shifted by 3 in four bytes. CanCard_DecodeIdentifier
    // undoes this and must change with it. The width itself is not stored here; the caller sets
    // bit 0x80 of byte 5.
    static void PackIdentifier(uint8_t* o, uint32_t id, bool extended) {
        if (extended) tdx::PutBe32(o + 6, (id & 0x1FFFFFFF) << 3);
        else tdx::PutBe16(o + 6, uint16_t((id & 0x7FF) << 5));
    }

private:
    static constexpr uint16_t kSendCredit = 64;
    uint16_t Queue(std::initializer_list<uint8_t> bytes) {
        // Bounds the memory used when answers are queued but not read.
        if (pending_.size() >= 1024) return LX_WR_BUFFER_FULL;
        // The object is zeroed first, so the bytes after a short answer read as 0.
        Object o{};
        std::copy(bytes.begin(), bytes.end(), o.begin());
        pending_.push_back(o);
        return LX_OK;
    }
    int channel_;
    std::unique_ptr<drvx::CanChannel> line_;
    std::deque<Object> pending_;
};

// ---------------------------------------------------------------------------
// Card back-end state.

struct RingEntry {
    uint32_t id;
    // Kept beside the identifier because the same number can occur in both widths;
    // CanCard_GetReceiveQueue needs it to mark frames of the other width.
    bool extended;
    uint16_t time;
    uint8_t length;
    uint8_t data[8];
};

// State of one card channel. It outlives the kit: closing drops the kit, while the settings stay
// and let SendFrame run the init again with the same values.
struct CardChannel {
    std::unique_ptr<LxKit> kit;
    uint16_t cardType = 0;
    uint16_t kbit = 123;
    uint8_t id11Bit = 1;
    // The channel's own identifier width, true for 29 bits. Frames of the other width carry
    // drvx::kCanOtherWidth in their identifier.
    bool id29 = false;
    // Most sends that may be unconfirmed at once. 3 holds until the card has answered the credit
    // request in CanCard_Init.
    uint16_t creditLimit = 3;
    // Raised by WriteObject for each send object, lowered by OnIndication for each confirmation.
    uint32_t unconfirmed = 0;
    uint32_t overruns = 0;
    // Set when the chip status reports bit 0x80; the next send then runs the init first.
    bool reinit = false;
    RingEntry ring[256];
    // Next slot to fill. Equal indices mean an empty ring, so one slot stays free and the ring
    // holds at most 255 frames.
    uint16_t writeIndex = 0;
    uint16_t readIndex = 0;
    std::string lastError;
};

class PcanKit;

// The card objects of a driver instance: both card channels, the adapter
// (one per driver, shared by the slots of channels 2 and 3; `peakLoaded` is
// what the unload takes back, the object itself stays) and the outside
// simulator's PC queues of card channel 0 and the adapter.
struct CardObjects : drvx::DriverPart {
    explicit CardObjects(drvx::Driver& d) : driver(d) {}
    // Defined further down, where PcanKit is complete, because destroying the unique_ptr needs the
    // full type.
    ~CardObjects() override;
    drvx::Driver& driver;
    drvx::PcQueues cardQueues;
    drvx::PcQueues peakQueues;
    CardChannel card[2];
    std::atomic<uint8_t> cardDistance{0}; // written by every slot thread that sends
    std::mutex cardMutex;                 // stands for the card's named mutex: one kit call at a time
    std::atomic<uint32_t> timeUnit{0};
    // Guards peakLoaded, peakError and the creation of peak. It is not held during kit calls,
    // which have their own locks.
    std::mutex peakMutex;
    std::unique_ptr<PcanKit> peak;
    bool peakLoaded = false;
    std::atomic<uint8_t> peakDistance{0};
    std::string peakError;
};

// The card objects the card access works on: those of the instance of the
// line in use, else of the current instance.
CardObjects& Cards() { return drvx::LineDriver().Part<CardObjects>(); }

// Hands one object to the channel's kit. False with an empty error means that no kit is loaded or
// the send credit is used up; a text in error is the kit's own refusal.
bool WriteObject(int ch, const uint8_t* o, std::string& error) {
    error.clear();
    CardChannel& c = Cards().card[ch];
    if (!c.kit) return false;
    // Only send objects cost credit; setup and status requests pass freely.
    if (o[1] == 3 && o[2] == 20) {
        if (c.unconfirmed >= c.creditLimit) {
            // The refused frame is lost, but the count starts again from zero, so missing
            // confirmations do not block the channel for good. With a limit of 64, the 65th send
            // without a confirmation is refused and the next one goes through.
            c.unconfirmed = 0;
            Drv_LogPrint("CAN_VQB3[%d]::Send queue overrun #=%ld", ch, long(c.overruns));
            ++c.overruns;
            return false;
        }
        ++c.unconfirmed;
    }
    uint16_t r;
    {
        std::lock_guard<std::mutex> lock(Cards().cardMutex);
        r = c.kit->LXWROBJECT(o);
    }
    if (r == 0) return true;
    error = LxErrorText(r);
    return false;
}

// False with an empty error means nothing is waiting, false with a text means a failure.
// CanCard_Init tells the two apart to decide whether to go on polling.
bool ReadObject(int ch, uint8_t* buf, std::string& error) {
    error.clear();
    CardChannel& c = Cards().card[ch];
    if (!c.kit) return false;
    uint16_t r;
    {
        std::lock_guard<std::mutex> lock(Cards().cardMutex);
        r = c.kit->LXRDOBJECT(buf);
    }
    if (r == 0) return true;
    if (r != 1) error = LxErrorText(r);
    return false;
}

// Sorts one object read from the card: errors and chip status go to the log, confirmations give
// credit back, received frames go into the ring. Objects of other kinds are dropped.
void OnIndication(int ch, const uint8_t* o) {
    uint8_t group = o[1], id = o[2];
    CardChannel& c = Cards().card[ch];
    if (group == 2 && id == 13) {
        Drv_LogPrint("CAN_VQB3[%d]::GlobObjectBufferOverFlowInd:BufferType=%d", ch, o[3]);
    } else if (group == 2 && id == 255) {
        // The precision limits the print to 20 bytes, so the text needs no terminating zero.
        Drv_LogPrint("CAN_VQB3[%d]::GlobGeneralErrorInd:%20.20s", ch, reinterpret_cast<const char*>(o + 3));
    } else if (group == 3 && (id == 13 || id == 15)) {
        Drv_LogPrint("CAN_VQB3[%d]::CanL2ChipStatusChangedInd:ChipStatus=%d,ChipError=%d", ch, o[4], o[5]);
        if (o[4] & 0x80) c.reinit = true;
    } else if (group == 3 && id == 19) {
        Drv_LogPrint("CAN_VQB3[%d]:: CanL2ChipReceiverOverFlowInd", ch);
    } else if (group == 3 && (id == 21 || id == 23)) {
        // Stops at zero, since a confirmation may still arrive after the count was reset.
        if (c.unconfirmed > 0) --c.unconfirmed;
    } else if (group == 3 && (id == 25 || id == 27)) {
        // The object names its own channel, and this check keeps the index inside the two card
        // channels.
        if (o[3] > 1) return;
        CardChannel& r = Cards().card[o[3]];
        uint16_t next = uint16_t((r.writeIndex + 1) % 256);
        // When the ring is full, the new frame is lost and the older ones stay. With readIndex 0
        // and writeIndex 255, next is 0 and the frame is dropped.
        if (next == r.readIndex) return; // ring full: dropped
        RingEntry& e = r.ring[r.writeIndex];
        e.id = CanCard_DecodeIdentifier(o);
        e.extended = (o[5] & 0x80) != 0;
        uint32_t stamp;
        memcpy(&stamp, o + 18, 4);
        // Turns steps of 100 us into milliseconds. The 16 bits wrap after 65536 ms, so callers can
        // compare times only over short spans.
        e.time = uint16_t(stamp / 10);
        e.length = o[5] & 0x0F; // a length above 8 is passed on for the caller to drop
        memcpy(e.data, o + 10, 8);
        r.writeIndex = next;
    }
}

// Empties the kit's queue. Frames and returned credit become visible only through this, so both
// sending and fetching call it.
void PollIndications(int ch) {
    Object o;
    std::string error;
    while (ReadObject(ch, o.data(), error)) OnIndication(ch, o.data());
}

// Posts a request and reads until the object with answerId in the same group arrives, for about a
// second at most. Other objects read meanwhile are discarded and do not reach OnIndication:
// received frames are not put in the ring and confirmations do not lower the count.
bool GetObjWait(int ch, uint8_t len, uint8_t group, uint8_t id, uint8_t answerId, Object& answer) {
    Object req{};
    req[0] = len;
    req[1] = group;
    req[2] = id;
    std::string error;
    Drv_DebugPrint("GetObjWait::post group %d object %d\n", group, id);
    if (!WriteObject(ch, req.data(), error)) return false;
    uint32_t start = tdx::TickCount();
    for (;;) {
        uint32_t now = tdx::TickCount();
        // A tick count that has wrapped below start ends the wait as well, as the difference could
        // not be trusted against the limit.
        if (now < start || now - start > 1000) return false;
        Object o;
        if (ReadObject(ch, o.data(), error)) {
            Drv_DebugPrint("GetObjWait::received group %d object %d\n", o[1], o[2]);
            if (o[1] == group && o[2] == answerId) {
                answer = o;
                return true;
            }
        } else {
            tdx::SleepMs(10);
        }
    }
}

void ShowIfError(const std::string& error) {
    if (!error.empty()) Drv_ShowMessageAsync(error.c_str());
}

// ---------------------------------------------------------------------------
// Adapter kit: CAN_Init / CAN_Close / CAN_Status / CAN_Write / CAN_Read / CAN_VersionInfo.

struct TPCANMsg {
    uint32_t ID;
    uint8_t MSGTYPE;
    uint8_t LEN;
    uint8_t DATA[8];
};

// One adapter serves channels 2 and 3, and so two slot threads. The kit
// lives as long as the driver; its line is opened and closed under the
// exclusive lock, used (sends, reads, waits) under the shared one, and sends
// and reads take turns: one slot's idle unload never closes the line under
// the other slot's send or wait.
class PcanKit {
public:
    explicit PcanKit(int channel) : channel_(channel) {}
    // The channel whose setting names the line (the one that loaded the kit).
    void SetChannel(int channel) { channel_ = channel; }
    // Gets just the timing word and looks for the rate that yields it: 0x001C gives 500 kbit/s. A
    // rate outside the table, such as 800, was already turned into 0x44B7 and so opens at 123.
    uint32_t CAN_Init(uint16_t word, std::string* error) {
        std::unique_ptr<drvx::CanChannel> line = drvx::MakeChannelBackend(channel_, can_vqb3::kSettingsKey);
        uint32_t kbit = 123;
        for (uint32_t k : {5u, 10u, 20u, 50u, 100u, 123u, 125u, 250u, 500u, 1000u})
            if (Peak_BitTimingWord(uint16_t(k)) == word) kbit = k;
        // Opened before the lock is taken, so the other slot is not held up while the line opens.
        bool ok = line && line->Open(kbit, error);
        std::unique_lock lock(life_);
        if (line_) line_->Close();
        // A failed open leaves no line at all, not even the earlier one; reads and writes then
        // report errors until the next successful init.
        line_ = ok ? std::move(line) : nullptr;
        return ok ? 0 : 1;
    }
    // The exclusive lock waits until sends, reads and waits in progress have left the line.
    uint32_t CAN_Close() {
        std::unique_lock lock(life_);
        if (line_) line_->Close();
        line_.reset();
        return 0;
    }
    uint32_t CAN_Status() {
        std::shared_lock lock(life_);
        return line_ ? 0 : 1;
    }
    uint32_t CAN_Write(const TPCANMsg* m) {
        std::shared_lock lock(life_);
        // Taken after life_, here and in CAN_Read; keep that order in new methods.
        std::lock_guard io(io_);
        if (!line_ || m->LEN > 8) return 1;
        drvx::CanFrame f;
        f.id = m->ID;
        f.extended = m->MSGTYPE == 2;
        f.len = m->LEN;
        memcpy(f.data.data(), m->DATA, 8);
        return line_->Send(f) ? 0 : 1;
    }
    uint32_t CAN_Read(TPCANMsg* m) {
        std::shared_lock lock(life_);
        std::lock_guard io(io_);
        drvx::CanFrame f;
        // 0x20 stands for an empty queue and for a missing line alike, so the caller simply sees
        // no frame.
        if (!line_ || !line_->Receive(f)) return 0x20;
        m->ID = f.id;
        m->MSGTYPE = f.extended ? 2 : 0;
        m->LEN = f.len;
        memcpy(m->DATA, f.data.data(), 8);
        return 0;
    }
    uint32_t CAN_VersionInfo(char* text) {
        snprintf(text, 256, "virtual adapter on channel %d", channel_.load());
        return 0;
    }
    // Does not take io_, so one slot waiting for a frame does not stop the other from sending.
    // Without a line it sleeps for the same time, which keeps polling loops from spinning.
    void Wait(uint32_t ms) {
        std::shared_lock lock(life_);
        if (line_) line_->WaitReceive(ms);
        else tdx::SleepMs(ms);
    }

private:
    std::atomic<int> channel_;
    std::shared_mutex life_;
    std::mutex io_;
    std::unique_ptr<drvx::CanChannel> line_;
};

CardObjects::~CardObjects() = default;

// The pointer stays usable after the lock is released, because an unload clears peakLoaded but
// keeps the object. After an unload in between, the kit's calls find no line and fail cleanly.
PcanKit* PeakKit() {
    CardObjects& k = Cards();
    std::lock_guard lock(k.peakMutex);
    return k.peakLoaded ? k.peak.get() : nullptr;
}

// Confirmed request shared by both back-ends: frames waiting before the
// request went out are discarded; the answer must come within 100 ms.
// `settleMs`: slept straight after the send, before the answer is looked for.
template <typename Receive, typename Send, typename Wait>
bool ConfirmedRequest(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs, Receive receive,
                      Send send, Wait wait) {
    std::atomic<uint32_t>& unit = Cards().timeUnit;
    // A unit below 10 is raised to 10, which makes the time-out 10 * 10 = 100 ms.
    if (unit < 10) unit = 10;
    uint32_t timeout = 10 * unit;
    // Counted from before the send, so draining old frames and the pause between sends use up part
    // of the time-out.
    uint32_t start = tdx::TickCount();
    bool sent = false;
    for (;;) {
        DWORD id;
        WORD time;
        BYTE len;
        BYTE buf[8];
        if (receive(&id, &time, &len, buf)) {
            // The received identifier carries the mark for the other width, so expectedId must
            // carry it too. Other frames that arrive while waiting are consumed and lost to later
            // readers.
            if (sent && id == expectedId) {
                // data holds the request until this point and is overwritten only on success, so a
                // retry sends the same bytes again.
                memcpy(data, buf, len > 8 ? 8 : len);
                return true;
            }
            continue;
        }
        // Reached only after an empty read, so a frame that was already waiting cannot be taken
        // for the answer.
        if (!sent) {
            sent = true;
            if (!send(sendId, length, data)) return false;
            if (settleMs) {
                tdx::SleepMs(settleMs);
                // Looks at the queue once more before the time is checked. Even a settleMs of 300
                // against a time-out of 100 ms still finds an answer that came in during the
                // sleep.
                continue;
            }
        }
        uint32_t elapsed = tdx::TickCount() - start;
        if (elapsed >= timeout) return false;
        wait(1);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Card back-end.

DWORD CanCard_DecodeIdentifier(const BYTE* o) {
    if (o[5] & 0x80) return tdx::GetBe32(o + 6) >> 3;
    return uint32_t(tdx::GetBe16(o + 6) >> 5);
}

// A rate without a row keeps the fallback 0xFF, 0x44, 0xB7; 123 kbit/s, the default rate of a
// channel, gets its timing this way. 500 gives 0xFF, 0x00, 0x2B.
void CanCard_BitTiming(WORD kbit, BYTE* rate, BYTE* btr0, BYTE* btr1) {
    struct Row {
        uint16_t kbit;
        uint8_t rate, b0, b1;
    };
    static const Row rows[] = {
        {5, 0xFF, 0x2F, 0x7F},   {10, 0x00, 0x1F, 0x7F},   {12, 0xFF, 0x5F, 0x2F},   {20, 0x01, 0x4F, 0x7F},
        {25, 0xFF, 0x0F, 0x4D},  {33, 0xFF, 0x4B, 0x2F},   {50, 0xFF, 0x47, 0x3D},   {66, 0xFF, 0x45, 0x2F},
        {100, 0xFF, 0x43, 0x3D}, {125, 0x07, 0x03, 0x2B},  {166, 0xFF, 0x02, 0x1C},  {250, 0x08, 0x01, 0x2B},
        {333, 0xFF, 0x01, 0x18}, {500, 0xFF, 0x00, 0x2B},  {615, 0xFF, 0x00, 0x28},  {666, 0xFF, 0x00, 0x18},
        {800, 0x0A, 0x00, 0x16}, {1000, 0x0B, 0x00, 0x14}, {1600, 0xFF, 0x00, 0x11},
    };
    *rate = 0xFF;
    *btr0 = 0x44;
    *btr1 = 0xB7;
    for (const Row& r : rows)
        if (r.kbit == kbit) {
            *rate = r.rate;
            *btr0 = r.b0;
            *btr1 = r.b1;
        }
}

// Loads the kit if there is none, then sends the setup objects one after the other. Errors in that
// part are shown but do not end the init; only a bad channel or a line that does not open returns
// 0. It sleeps for more than two seconds in all, also when SendFrame calls it.
BOOL CanCard_Init(BYTE ch, WORD cardType, WORD kbit, BYTE id11Bit) {
    if (ch > 1) return 0;
    CardChannel& c = Cards().card[ch];
    c.cardType = cardType;
    c.kbit = kbit;
    c.id11Bit = id11Bit;
    c.id29 = id11Bit == 0;
    Progress_Start(ch, nullptr, nullptr, kProgressTitle, Drv_LocalString(10235, "Initialisiere CAN/VQB-3...."),
                   "ANFANG_AVI");
    std::string error;
    // The line is opened only here, so a kit that is already loaded keeps its line and the rate it
    // was opened with. CanCard_Close must come first to change them.
    if (!c.kit) {
        // "Loading the library": the kit stand-in opens the channel's line.
        auto kit = std::make_unique<LxKit>(ch, drvx::MakeChannelBackend(ch, can_vqb3::kSettingsKey));
        if (!kit->Load(kbit, &c.lastError)) {
            Drv_LogPrint("CAN_VQB3[%d]::%s", ch, c.lastError.c_str());
            Drv_ShowMessageAsync(c.lastError.c_str());
            Progress_SetPos(ch, 100, "");
            return 0;
        }
        c.kit = std::move(kit);
        c.lastError.clear();
        // Open the channel: the kit loads the card firmware.
        Object open{};
        open[0] = 27;
        open[1] = 0;
        open[2] = 2;
        memcpy(open.data() + 4, "CL21", 5);
        if (WriteObject(ch, open.data(), error)) {
            // Polls for up to 100 ms for the ready answer. The first object read ends the loop,
            // whether or not it is the expected one; no answer at all is passed over silently.
            for (int i = 0; i < 10; ++i) {
                tdx::SleepMs(10);
                Object o;
                if (!ReadObject(ch, o.data(), error)) {
                    if (!error.empty()) break;
                    continue;
                }
                if (!(o[1] == 0 && o[2] == 3)) {
                    char text[80];
                    snprintf(text, sizeof(text), "not expected object LEN:0x%02x GID:0x%02x OID:0x%02x\n", o[0], o[1],
                             o[2]);
                    Drv_ShowMessageAsync(text);
                }
                break;
            }
        }
    }
    tdx::SleepMs(100);
    Object o{};
    o[0] = 4;
    o[1] = 3;
    o[2] = 10;
    o[3] = ch;
    WriteObject(ch, o.data(), error);
    ShowIfError(error);
    tdx::SleepMs(20);
    // Clears out what the previous step produced before the next object is written; the later
    // steps do the same.
    PollIndications(ch);
    Object bt{};
    bt[0] = 12;
    bt[1] = 3;
    bt[2] = 4;
    bt[3] = ch;
    CanCard_BitTiming(kbit, &bt[4], &bt[5], &bt[6]);
    bt[7] = cardType == 1 ? 0xDE : 0xFA;
    bt[8] = 0x0F;
    bt[10] = 100;
    WriteObject(ch, bt.data(), error);
    ShowIfError(error);
    tdx::SleepMs(20);
    PollIndications(ch);
    Object o8{};
    o8[0] = 4;
    o8[1] = 3;
    o8[2] = 8;
    o8[3] = ch;
    WriteObject(ch, o8.data(), error);
    ShowIfError(error);
    tdx::SleepMs(20);
    PollIndications(ch);
    Object answer;
    // The limit comes low byte first: 64 arrives as 0x40, 0x00. Without an answer the earlier
    // limit stays in force.
    if (GetObjWait(ch, 4, 3, 28, 29, answer)) c.creditLimit = uint16_t(answer[4] | answer[5] << 8);
    // The answer decides only which text is shown, not the return value.
    bool status = GetObjWait(ch, 3, 2, 2, 3, answer);
    char text[256];
    if (status) snprintf(text, sizeof(text), Drv_LocalFormat(10016, "Initialisiere CAN/VQB-3 Slot%d,%dkBd"), ch, kbit);
    else snprintf(text, sizeof(text), "%s", Drv_LocalString(10184, "Fehler beim Initialisieren der CAN/VQB-3 Karte"));
    Progress_SetPos(ch, 50, text);
    tdx::SleepMs(2000);
    // GetObjWait may have discarded confirmations, which would leave the count too high.
    c.unconfirmed = 0;
    Progress_SetPos(ch, 100, "");
    if (ch == 0 && Cards().driver.Simulation()) Cards().cardQueues.Recreate();
    return 1;
}

// Returns 0 in every case, so the result does not tell whether a kit was loaded.
BOOL CanCard_Close(BYTE ch) {
    if (ch > 1) return 0;
    CardChannel& c = Cards().card[ch];
    if (c.kit) {
        Object o{};
        o[0] = 3;
        o[1] = 0;
        o[2] = 4;
        std::string error;
        // Makes the kit close its line, so it has to go out before the kit is destroyed.
        WriteObject(ch, o.data(), error);
        ShowIfError(error);
        c.kit.reset();
    }
    if (ch == 0) Cards().cardQueues.Remove();
    return 0;
}

// One pause serves both card channels; the channel number is ignored.
void CanCard_SetDistance(BYTE, BYTE pause) { Cards().cardDistance = pause; }

namespace {

// `poll`: indications are read first; a confirmed request has just found nothing waiting.
BOOL SendFrame(BYTE ch, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror, bool poll) {
    if (ch > 1) return 0;
    CardChannel& c = Cards().card[ch];
    CardObjects& k = Cards();
    if (uint8_t pause = k.cardDistance) tdx::SleepMs(pause);
    // Without a loaded kit there is no repair attempt. The flag is cleared only when the init
    // succeeded, otherwise the next send tries again.
    if (c.reinit && c.kit && CanCard_Init(ch, c.cardType, c.kbit, c.id11Bit)) c.reinit = false;
    if (poll) PollIndications(ch);
    Object o{};
    o[0] = 18;
    o[1] = 3;
    o[2] = 20;
    o[3] = ch;
    uint8_t len = length > 8 ? 8 : length;
    // The channel's own width, or the other one for an identifier that says so.
    const bool extended = c.id29 != ((id & drvx::kCanOtherWidth) != 0);
    // The mark is not part of the identifier and has to go before packing, or it would land in the
    // address bits.
    id &= ~drvx::kCanOtherWidth;
    o[5] = uint8_t(len | (extended ? 0x80 : 0));
    LxKit::PackIdentifier(o.data(), id, extended);
    if (data) memcpy(o.data() + 10, data, len);
    std::string error;
    bool ok = WriteObject(ch, o.data(), error);
    ShowIfError(error);
    // The simulator sees the frame whether or not the card took it.
    if (ch == 0 && k.driver.Simulation()) k.cardQueues.MirrorSent(k.driver.Slot(0), id, length, data, kind, mirror);
    return ok;
}

} // namespace

BOOL CanCard_ReqUnconfirmedEx(BYTE ch, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror) {
    return SendFrame(ch, id, length, data, kind, mirror, true);
}

BOOL CanCard_ReqUnconfirmed(BYTE ch, DWORD id, BYTE length, const BYTE* data) {
    return CanCard_ReqUnconfirmedEx(ch, id, length, data, 1, nullptr);
}

// Takes the oldest frame from the ring after polling the card. The mark it sets is the one
// SendFrame understands, so a reply can use the received identifier as it is.
BOOL CanCard_GetReceiveQueue(BYTE ch, DWORD* id, WORD* time, BYTE* length, BYTE* data) {
    if (ch > 1) return 0;
    PollIndications(ch);
    CardChannel& c = Cards().card[ch];
    if (c.readIndex == c.writeIndex) return 0;
    const RingEntry& e = c.ring[c.readIndex];
    *id = e.id | (e.extended != c.id29 ? drvx::kCanOtherWidth : 0);
    *time = e.time;
    *length = e.length;
    // At most eight bytes are copied although length may say more, so the caller must check length
    // before using data.
    memcpy(data, e.data, e.length > 8 ? 8 : e.length);
    c.readIndex = uint16_t((c.readIndex + 1) % 256);
    if (ch == 0 && Cards().driver.Simulation()) drvx::MirrorReceived(e.id, *length, data);
    return 1;
}

BOOL CanCard_ReqConfirmedEx(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD, DWORD settleMs) {
    if (ch > 1) return 0;
    return ConfirmedRequest(
        sendId, expectedId, length, data, settleMs,
        [ch](DWORD* i, WORD* t, BYTE* l, BYTE* d) { return CanCard_GetReceiveQueue(ch, i, t, l, d) != 0; },
        [ch](DWORD i, BYTE l, const BYTE* d) { return SendFrame(ch, i, l, d, 1, nullptr, false) != 0; },
        [ch](uint32_t ms) { CanIf_WaitReceive(ch, ms); });
}

BOOL CanCard_ReqConfirmed(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) {
    return CanCard_ReqConfirmedEx(ch, sendId, expectedId, length, data, 250);
}

// Each try waits for its own time-out, so three tries without an answer take about 300 ms or more.
// With tries at 0 nothing is sent and the result is 0.
BOOL CanCard_ReqConfirmedRetry(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries) {
    for (WORD i = 0; i < tries; ++i)
        if (CanCard_ReqConfirmed(ch, sendId, expectedId, length, data)) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Adapter back-end.

WORD Peak_BitTimingWord(WORD kbit) {
    switch (kbit) {
    case 5: return 0x7F7F;
    case 10: return 0x672F;
    case 20: return 0x532F;
    case 50: return 0x472F;
    case 100: return 0x432F;
    case 125: return 0x031C;
    case 250: return 0x011C;
    case 500: return 0x001C;
    case 1000: return 0x0014;
    default: return 0x44B7; // 123 kbit/s and rates outside the table
    }
}

// The usb flag, not the channel argument, picks channel 2 or 3. With quiet set there are no
// progress windows, messages or delays, and the simulator's queues are left alone.
BOOL Peak_Init(BYTE, WORD, WORD kbit, BYTE usb, BYTE quiet) {
    int channel = usb ? 2 : 3;
    if (!quiet) {
        Progress_Start(0, nullptr, nullptr, kProgressTitle, "Initialisiere Peak-USB....", "ANFANG_AVI");
        Progress_SetPos(0, 10, "Load DLL");
    }
    CardObjects& k = Cards();
    PcanKit* kit;
    {
        std::lock_guard lock(k.peakMutex);
        if (!k.peak) k.peak = std::make_unique<PcanKit>(channel);
        else if (!k.peakLoaded) k.peak->SetChannel(channel);
        k.peakLoaded = true;
        kit = k.peak.get();
        k.peakError.clear();
    }
    if (!quiet) Progress_SetPos(0, 50, "Open CAN port");
    std::string error;
    if (kit->CAN_Init(Peak_BitTimingWord(kbit), &error) != 0) {
        {
            std::lock_guard lock(k.peakMutex);
            k.peakError = error;
        }
        Drv_LogPrint("CAN_VQB3[%d]::%s", channel, error.c_str());
        if (!quiet) {
            Drv_ShowMessageAsync(error.c_str());
            Progress_SetPos(0, 50, "PEAK-USB init failed");
            tdx::SleepMs(2000);
            Progress_SetPos(0, 100, "");
        }
        return 0;
    }
    char version[256];
    if (kit->CAN_VersionInfo(version) == 0 && !quiet) {
        Progress_SetPos(0, 90, version);
        tdx::SleepMs(1000);
    }
    if (!quiet) Progress_SetPos(0, 100, "");
    if (!quiet && k.driver.Simulation()) k.peakQueues.Recreate();
    return 1;
}

// The adapter is shared, so closing it for channel 2 closes it for channel 3 too.
BOOL Peak_Close(BYTE, BYTE keepQueues) {
    CardObjects& k = Cards();
    PcanKit* kit;
    {
        std::lock_guard lock(k.peakMutex);
        if (!k.peakLoaded) return 0; // nothing loaded: no queue is touched
        // Cleared before the line is closed: new callers get no kit from PeakKit, and CAN_Close
        // then waits for those still at work.
        k.peakLoaded = false;
        kit = k.peak.get();
    }
    kit->CAN_Close();
    if (!keepQueues) k.peakQueues.Remove();
    return 1;
}

void Peak_SetDistance(BYTE, BYTE pause) { Cards().peakDistance = pause; }

BOOL Peak_ReqUnconfirmedEx(BYTE ch, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror) {
    CardObjects& k = Cards();
    if (uint8_t pause = k.peakDistance) tdx::SleepMs(pause);
    PcanKit* kit = PeakKit();
    if (!kit) return 0;
    TPCANMsg m{};
    m.ID = id & ~drvx::kCanOtherWidth;
    // Here the mark alone selects 29 bits; unlike the card, the adapter has no channel width to
    // compare with.
    m.MSGTYPE = (id & drvx::kCanOtherWidth) ? 2 : 0;
    m.LEN = length > 8 ? 8 : length;
    if (data) memcpy(m.DATA, data, m.LEN);
    bool ok = kit->CAN_Write(&m) == 0;
    // The simulator sees only frames that the adapter took, whereas the card path mirrors failed
    // sends as well. It gets the caller's length, not the one cut to 8.
    if (ok && k.driver.Simulation()) k.peakQueues.MirrorSent(k.driver.Slot(ch), m.ID, length, data, kind, mirror);
    return ok;
}

BOOL Peak_ReqUnconfirmed(BYTE ch, DWORD id, BYTE length, const BYTE* data) {
    return Peak_ReqUnconfirmedEx(ch, id, length, data, 1, nullptr);
}

BOOL Peak_GetReceiveQueue(BYTE, DWORD* id, WORD* time, BYTE* length, BYTE* data) {
    PcanKit* kit = PeakKit();
    if (!kit) return 0;
    kit->CAN_Status();
    TPCANMsg m{};
    for (;;) {
        if (kit->CAN_Read(&m) & 0x20) return 0;
        if (m.MSGTYPE != 0x80) break;
    }
    // The adapter's own telegrams go in 11-bit frames.
    *id = m.MSGTYPE == 2 ? m.ID | drvx::kCanOtherWidth : m.ID;
    *time = uint16_t(tdx::TickCount());
    uint8_t len = m.LEN;
    if (len > 8) Drv_DebugPrint("TPCANMsg length to big %d\n", len);
    *length = len; // a length above 8 is passed on for the caller to drop
    memcpy(data, m.DATA, len > 8 ? 8 : len);
    if (Cards().driver.Simulation()) drvx::MirrorReceived(m.ID, *length, data);
    return 1;
}

BOOL Peak_ReqConfirmedEx(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD, DWORD settleMs) {
    return ConfirmedRequest(
        sendId, expectedId, length, data, settleMs,
        [ch](DWORD* i, WORD* t, BYTE* l, BYTE* d) { return Peak_GetReceiveQueue(ch, i, t, l, d) != 0; },
        [ch](DWORD i, BYTE l, const BYTE* d) { return Peak_ReqUnconfirmed(ch, i, l, d) != 0; },
        [](uint32_t ms) {
            // Fetched anew on each pass, as the other slot may unload the adapter while this one
            // waits.
            if (PcanKit* kit = PeakKit()) kit->Wait(ms);
        });
}

BOOL Peak_ReqConfirmed(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) {
    return Peak_ReqConfirmedEx(ch, sendId, expectedId, length, data, 250);
}

BOOL Peak_ReqConfirmedRetry(BYTE ch, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries) {
    for (WORD i = 0; i < tries; ++i)
        if (Peak_ReqConfirmed(ch, sendId, expectedId, length, data)) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Dispatch. Calls into the adapter branch are guarded: a fault there ends
// only the one operation, with a debug line and a false result.

namespace {
// Only the adapter branches run through this; an exception from the card back-end reaches the
// caller.
template <typename F>
BOOL Guarded(const char* line, F f) {
    try {
        return f();
    } catch (...) {
        Drv_DebugPrint("%s", line);
        return 0;
    }
}
} // namespace

void CanIf_SetDistance(BYTE channel, BYTE pause) {
    if (channel <= 1) CanCard_SetDistance(channel, pause);
    else if (channel <= 3)
        Guarded("exception PEAK_set_distance\n\r", [&] {
            Peak_SetDistance(channel, pause);
            // Guarded needs a result, though the caller has none to return.
            return 1;
        });
}

BOOL CanIf_Close(BYTE channel) {
    if (channel <= 1) return CanCard_Close(channel);
    if (channel <= 3) return Guarded("exception PEAK_close\n\r", [&] { return Peak_Close(channel, 0); });
    return 0;
}

BOOL CanIf_Reset(BYTE channel, WORD cardType, WORD kbit, BYTE id11Bit) {
    if (channel <= 1) return CanCard_Init(channel, cardType, kbit, id11Bit);
    if (channel == 2)
        return Guarded("exception PEAK_reset USB\n\r", [&] { return Peak_Init(channel, cardType, kbit, 1, 0); });
    if (channel == 3)
        return Guarded("exception PEAK_reset Centronics\n\r", [&] { return Peak_Init(channel, cardType, kbit, 0, 0); });
    return 0;
}

BOOL CanIf_ReqUnconfirmed(BYTE channel, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror) {
    if (channel <= 1) return CanCard_ReqUnconfirmedEx(channel, id, length, data, kind, mirror);
    if (channel <= 3)
        return Guarded("exception PEAK_req_unconfirmed2\n\r",
                       [&] { return Peak_ReqUnconfirmedEx(channel, id, length, data, kind, mirror); });
    return 0;
}

BOOL CanIf_ReqConfirmed(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs) {
    if (channel <= 1) return CanCard_ReqConfirmedEx(channel, sendId, expectedId, length, data, 250, settleMs);
    if (channel <= 3)
        return Guarded("exception PEAK_req_confirmed\n\r",
                       [&] { return Peak_ReqConfirmedEx(channel, sendId, expectedId, length, data, 250, settleMs); });
    return 0;
}

BOOL CanIf_GetReceiveQueue(BYTE channel, DWORD* id, WORD* time, BYTE* length, BYTE* data) {
    if (channel <= 1) return CanCard_GetReceiveQueue(channel, id, time, length, data);
    if (channel <= 3)
        return Guarded("exception PEAK_get_receivequeue\n\r",
                       [&] { return Peak_GetReceiveQueue(channel, id, time, length, data); });
    return 0;
}

BOOL CanIf_Send(BYTE channel, DWORD id, BYTE length, const BYTE* data) {
    return CanIf_ReqUnconfirmed(channel, id, length, data, 1, nullptr);
}

BOOL CanIf_ReqConfirmedRetry(BYTE channel, DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, WORD tries) {
    for (WORD i = 0; i < tries; ++i)
        if (CanIf_ReqConfirmed(channel, sendId, expectedId, length, data)) return 1;
    return 0;
}

namespace {
std::atomic<BOOL (*)(BYTE, DWORD)> g_lockForTest{nullptr};
}
void can_vqb3::SetLockIdentifierForTest(BOOL (*lock)(BYTE, DWORD)) { g_lockForTest = lock; }
BOOL CanIf_LockIdentifier(BYTE channel, DWORD id) {
    // Loaded once into a local, so a change made meanwhile cannot put a null pointer between the
    // test and the call.
    if (auto lock = g_lockForTest.load()) return lock(channel, id);
    return 1;
}

void CanIf_WaitReceive(BYTE channel, DWORD ms) {
    if (channel <= 1) {
        // Waits without cardMutex, so the other card channel can go on using its kit.
        std::unique_ptr<LxKit>& kit = Cards().card[channel].kit;
        if (kit) kit->Wait(ms);
        else tdx::SleepMs(ms);
    } else if (PcanKit* kit = channel <= 3 ? PeakKit() : nullptr) {
        kit->Wait(ms);
    } else {
        tdx::SleepMs(ms);
    }
}

namespace can_vqb3 {

// Works on the instance that Cards() finds at the call. The ring contents stay, but equal indices
// make them unreachable.
void CanAccessShutdown() {
    for (BYTE ch = 0; ch < 2; ++ch) {
        CanCard_Close(ch);
        CardChannel& c = Cards().card[ch];
        c.readIndex = c.writeIndex = 0;
        c.unconfirmed = 0;
        c.overruns = 0;
        c.creditLimit = 3;
        c.reinit = false;
    }
    // One call is enough for channels 2 and 3, since they share the adapter.
    Peak_Close(2, 0);
    Cards().cardDistance = 0;
    Cards().peakDistance = 0;
}

std::string CanAccessLastError(int channel) {
    // Holds the reason of a failed load and is emptied by the next successful one; errors of
    // single objects are not kept here.
    if (channel >= 0 && channel <= 1) return Cards().card[channel].lastError;
    if (channel <= 3) {
        CardObjects& k = Cards();
        // The text is copied under the lock because Peak_Init may be replacing it on the other
        // slot's thread.
        std::lock_guard lock(k.peakMutex);
        return k.peakError;
    }
    return std::string();
}

} // namespace can_vqb3
