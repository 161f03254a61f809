// The line of a slot: telegrams into "D:" batches, answers out of the slot's
// receive ring, checked against what this PC asked.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <driverx/drvlog.h>

#include "ether.h"

namespace eth {

namespace {

// Three decimal digits at `at`.
bool Digits(const BYTE* data, size_t at, DWORD& value) {
    // Reads exactly three bytes, so the caller checks the length first. "042" runs through 0, 4
    // and 42; on a non-digit, value keeps the part read so far.
    value = 0;
    for (size_t k = at; k < at + 3; ++k) {
        if (data[k] < '0' || data[k] > '9') return false;
        value = value * 10 + DWORD(data[k] - '0');
    }
    return true;
}

} // namespace

UdpLine::UdpLine(drvx::SlotTables* tables) { ctx_.Tables = tables; }

bool UdpLine::Send(DWORD node, BYTE length, const BYTE* data) {
    // The "D" layout that Receive unpacks has a fixed eight bytes per telegram, so no other length
    // is accepted.
    if (length != 8) return false;
    ctx_.NodeNumber = node;
    Ethernet_AddToBatch(ctx_, data);
    return true;
}

void UdpLine::Flush() { Ethernet_FlushBatch(ctx_); }

void UdpLine::WaitReceive(DWORD ms) { WaitRing(ctx_.SlotIndex, ms); }

void UdpLine::Reset() {
    ctx_.batch = Batch{};
    asked_.clear();
    pending_ = Answer{};
    // With count and next_ both at zero, the next Receive starts by fetching a new answer.
    next_ = 0;
}

bool UdpLine::AskModule(DWORD node, uint32_t target) {
    char request[64];
    int len =
        snprintf(request, sizeof request, "B:N%03u--IP=%s", unsigned(node), DottedAddress(ctx_.LocalAddress).c_str());
    // Noted before sending, so that an answer can be matched as soon as it arrives. Asking the
    // same node again replaces the earlier target.
    asked_[node] = target;
    Drv_DebugPrint("ETHERNET: %s to %s\n", request, DottedAddress(target).c_str());
    return Ethernet_SendFrame(ctx_, target, request, size_t(len));
}

// Takes frames from the ring until one passes the checks; false means the ring gave no more. The
// answer's data points into data_, so it holds only until the next call overwrites that buffer.
bool UdpLine::NextAnswer(Answer& a) {
    const int slot = ctx_.SlotIndex;
    DropCounts& drops = Drops(slot);
    sockaddr_in from{};
    size_t length = 0;
    while (Ethernet_RingGet(slot, from, data_, length)) {
        const uint32_t sender = from.sin_addr.s_addr;
        if (sender == ctx_.LocalAddress) continue;
        if (length < 2 || data_[1] != '=') {
            if (length >= 2 && data_[1] == ':') ++drops.requests;
            else ++drops.malformed;
            continue;
        }
        DWORD digits = 0;
        // The length test comes first: it covers the digits at 3 to 5 and the count bytes at 6 and
        // 7 read below.
        if (length < 8 || data_[2] != 'N' || !Digits(data_, 3, digits)) {
            ++drops.malformed;
            continue;
        }
        a = Answer{};
        a.kind = char(data_[0]);
        a.sender = sender;
        a.length = length;
        a.data = data_;
        if (data_[0] == 'D') {
            DWORD n = DWORD(data_[6] | data_[7] << 8);
            // Eight header bytes, then eight per telegram: a length of 28 has room for 2, and the
            // odd 4 bytes are ignored. A frame claiming 5 there is counted as malformed, yet its 2
            // complete telegrams can still be delivered.
            DWORD room = DWORD((length - 8) / 8);
            if (n > room || n > DWORD(kMaxBatch)) {
                ++drops.malformed;
                n = std::min<DWORD>(std::min<DWORD>(n, room), kMaxBatch);
            }
            if (n == 0) continue;
            // Only the module the node's requests went to answers for it.
            uint32_t expected = 0;
            // Without tables or a matching module, expected stays 0, and a frame from any other
            // address is dropped.
            if (ctx_.Tables)
                if (const auto module = ctx_.Tables->modules.Find(digits)) expected = module->LineAddress;
            if (expected != sender) {
                Drv_DebugPrint("ETHERNET: answer for N%03u from %s dropped\n", unsigned(digits),
                               DottedAddress(sender).c_str());
                ++drops.wrongSender;
                continue;
            }
            a.node = digits;
            a.count = n;
            return true;
        }
        if (data_[0] == 'B') {
            // In a "B" answer the first number must match the last byte of this PC's address, and
            // the node follows at 9 to 11, hence the 12 bytes.
            if (digits != LastByte(ctx_.LocalAddress) || length < 12) continue;
            DWORD node = 0;
            if (!Digits(data_, 9, node)) {
                ++drops.malformed;
                continue;
            }
            auto asked = asked_.find(node);
            if (asked == asked_.end()) continue;
            // A broadcast request has no single target, so a sender in the same network will do;
            // otherwise it must be the address asked. The entry stays in asked_, so several
            // modules can answer one broadcast.
            const bool allowed =
                UDPsock_IsBroadcast(asked->second) ? SameNetwork(sender, ctx_.LocalAddress) : asked->second == sender;
            if (!allowed) {
                Drv_DebugPrint("ETHERNET: module information of N%03u from %s dropped\n", unsigned(node),
                               DottedAddress(sender).c_str());
                ++drops.wrongSender;
                continue;
            }
            a.node = node;
            return true;
        }
        ++drops.malformed;
    }
    return false;
}

bool UdpLine::Receive(drvx::LineTelegram& t) {
    while (next_ >= pending_.count) {
        if (!NextAnswer(pending_)) return false;
        // Other kinds carry no telegrams; a zero count makes the loop fetch the next answer.
        if (pending_.kind != 'D') pending_.count = 0;
        next_ = 0;
    }
    t.id = pending_.node;
    t.length = 8;
    // Telegrams start after the eight header bytes: with next_ at 1, bytes 16 to 23 are copied.
    memcpy(t.data, pending_.data + 8 + 8 * next_, 8);
    ++next_;
    return true;
}

UdpLine* LineOf(const S_DRIVERSLOT& c) { return dynamic_cast<UdpLine*>(c.Line); }

S_ETHERSLOT& Context(int slot) {
    if (auto* line = dynamic_cast<UdpLine*>(drvx::CurrentDriver().Tables(slot).line.get())) return line->Context();
    // One object shared by every slot whose line is not a UdpLine, so a change made through it
    // shows up for the others too.
    static S_ETHERSLOT none;
    return none;
}

} // namespace eth
