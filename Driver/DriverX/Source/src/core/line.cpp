// The driver description the frame works from and the line of a slot without line.
#include <atomic>
#include <cstring>
#include <strings.h>

#include <platform/clock.h>

#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/frame.h"

namespace drvx {

namespace {

// Before a plug-in installs its own: no kinds, no log, no caption.
const DriverDescription kNoDriver{"", "", "", "", "", {}, {}, {}};
// Read without a lock by every call to Description(). It points at kNoDriver until a description
// is set, so Description() can dereference it without a null check.
std::atomic<const DriverDescription*> g_description{&kNoDriver};

// A slot without line: every send succeeds, nothing is received; the
// frame's simulated module answers the services in place.
class NoneLine : public SlotLine {
public:
    LineTraits Traits() const override { return {.answersInPlace = true}; }
    bool Open(const S_DRIVERSLOT&) override { return true; }
    bool Send(DWORD, BYTE, const BYTE*) override { return true; }
    bool Request(DWORD, DWORD, BYTE, BYTE*) override { return true; }
    bool Receive(LineTelegram&) override { return false; }
    void WaitReceive(DWORD ms) override { tdx::SleepMs(ms); }
};

} // namespace

// The start tick is taken before the request, so time spent waiting for the answer counts towards
// the settling time. A failed request returns at once without the pause. The unsigned subtraction
// stays right when the tick counter wraps.
bool SlotLine::RequestSettled(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data, DWORD settleMs) {
    uint32_t start = tdx::TickCount();
    bool answered = Request(sendId, expectedId, length, data);
    // Ticks are whole milliseconds: more than `settleMs` of them since the start is more than that since the send.
    if (answered && tdx::TickCount() - start <= settleMs) tdx::SleepMs(settleMs);
    return answered;
}

// Stores the pointer, not a copy, so the description must outlive its use here. Null brings back
// kNoDriver. The store comes first because the identity is then read through Description().
void SetDescription(const DriverDescription* d) {
    g_description = d ? d : &kNoDriver;
    SetDriverIdentity(Description().caption, Description().logFolder);
}

const DriverDescription& Description() { return *g_description.load(); }

std::string DriverTitle() {
    const DriverDescription& d = Description();
    return std::string(d.name ? d.name : "") + ".DLL V" + (d.version ? d.version : "");
}

// The first kind whose prefix starts the name wins, so a longer prefix must stand before a shorter
// one that begins it. The result points into the current description's kinds.
const SlotKind* FindSlotKind(const char* slot) {
    if (!slot) return nullptr;
    for (const SlotKind& k : Description().kinds)
        if (strncasecmp(slot, k.prefix, strlen(k.prefix)) == 0) return &k;
    return nullptr;
}

// Case is ignored and the length must fit exactly, so "CAN_12" gives -1. NONE shares index 0 with
// CAN_0, CAN_0 to CAN_3 give 0 to 3, and COM_1 to COM_4 follow: "COM_3" gives 4 + 2 = 6.
int CanSlotIndex(const char* slot) {
    if (!slot || strlen(slot) != (strncasecmp(slot, "NONE", 4) == 0 ? 4u : 5u)) return -1;
    if (strcasecmp(slot, "NONE") == 0) return 0;
    if (strncasecmp(slot, "CAN_", 4) == 0 && slot[4] >= '0' && slot[4] <= '3') return slot[4] - '0';
    if (strncasecmp(slot, "COM_", 4) == 0 && slot[4] >= '1' && slot[4] <= '4') return 4 + slot[4] - '1';
    return -1;
}

// TAPI and NONE match by prefix with anything after them and share index 0 with COM_1. A COM_ name
// must end after its digit.
int SerialSlotIndex(const char* slot) {
    if (!slot) return -1;
    if (strncasecmp(slot, "TAPI", 4) == 0 || strncasecmp(slot, "NONE", 4) == 0) return 0;
    if (strncasecmp(slot, "COM_", 4) == 0 && slot[4] >= '1' && slot[4] <= '4' && slot[5] == 0) return slot[4] - '1';
    return -1;
}

int SlotIndex(const char* slot) {
    if (const auto rule = Description().slotIndex) return rule(slot);
    const LONG n = Drv_GetSlotNumber(slot);
    return n >= 0 && n <= 3 ? int(n) : -1;
}

const SlotKind* KindOf(const S_DRIVERSLOT* ctx) {
    for (const SlotKind& k : Description().kinds)
        if (k.transport == ctx->Transport) return &k;
    return nullptr;
}

bool AnswersInPlace(const S_DRIVERSLOT* ctx) { return ctx->Line && ctx->Line->Traits().answersInPlace; }

LineTraits TraitsOf(const S_DRIVERSLOT* ctx) { return ctx && ctx->Line ? ctx->Line->Traits() : LineTraits{}; }

std::unique_ptr<SlotLine> MakeNoneLine(const S_DRIVERSLOT&) { return std::make_unique<NoneLine>(); }

const SlotKind& NoneSlotKind() {
    // A static local keeps the returned reference valid after the call.
    static const SlotKind kind{"NONE", TRANSPORT_NONE, MakeNoneLine, nullptr, nullptr, nullptr};
    return kind;
}

const SlotKind& TapiSlotKind() {
    static const SlotKind kind{"TAPI", TRANSPORT_SERIAL, nullptr, ParseSerialLine, nullptr, nullptr};
    return kind;
}

// Puts default line settings into the context. The settings string is ignored, and only the port
// number comes from the caller, cut to a byte.
void ParseSerialLine(S_DRIVERSLOT& c, const std::string&, int number) {
    c.Baud = 9600;
    c.Routing = 0;
    c.ComSettings[0] = 8;
    c.AnswerTimeout = 2000;
    c.NetworkVpp = 0;
    c.PcModul = 63;
    c.RoutingWord = 63;
    c.ComPort = BYTE(number);
}

} // namespace drvx
