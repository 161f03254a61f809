// Datagram formats: telegram headers, the "D:" batch, sending with the
// module's busy counter, and the module information answer.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <driverx/drvlog.h>
#include <driverx/frame.h>
#include <platform/byteorder.h>
#include <platform/clock.h>

#include "ether.h"

namespace eth {

namespace {

// The text shown for a failed send.
const char* SendErrorText(int error, char* buffer, size_t size) {
    // Only the default branch writes into `buffer`; the others return the result of Text. The
    // caller must therefore keep its buffer alive as long as it uses the returned pointer.
    switch (error) {
    case EACCES:
    case EADDRINUSE:
        return Text(10022,
                    "A process on the machine is already bound to the same fully-qualified address and the "
                    "socket has not been marked to allow address reuse with SO_REUSEADDR. For example, the IP "
                    "address and port are bound in the af_inet case). (See the SO_REUSEADDR socket option under "
                    "setsockopt.)");
    case EFAULT:
        return Text(10037,
                    "The name or namelen parameter is not a valid part of the user address space, the namelen "
                    "parameter is too small, the name parameter contains an incorrect address format for the "
                    "associated address family, or the first two bytes of the memory block specified by name "
                    "does not match the address family associated with the socket descriptor s!");
    case EINVAL: return Text(10067, "The socket is already bound to an address!");
    case ENOTSOCK:
    case EBADF: return Text(10080, "The descriptor is not a socket!");
    case EADDRNOTAVAIL: return Text(10116, "The remote address is not a valid address, for example, ADDR_ANY.");
    case ENETDOWN: return Text(10013, "The network subsystem has failed!");
    case ENOBUFS: return Text(10073, "Not enough buffers available, too many connections!");
    default: snprintf(buffer, size, Text(10087, "socket failed with error %d!"), error); return buffer;
    }
}

// Copies one answer field into `out` (width incl. the terminator); empty without a following ','.
const char* TakeField(const char* p, const char* end, char* out, size_t width, bool* taken) {
    // Emptied first, so a field that is missing ends as an empty string and not as what an earlier
    // answer left there.
    out[0] = 0;
    *taken = false;
    // The search is bounded by `end` because a datagram carries no terminating zero.
    const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
    // Returning `end` makes each later call find nothing as well, so one missing comma empties all
    // remaining fields.
    if (!comma) return end;
    // A longer field is cut but skipped whole: with a width of 8, ten characters leave seven in
    // `out`, and the next field still begins after the comma.
    size_t n = std::min(size_t(comma - p), width - 1);
    memcpy(out, p, n);
    out[n] = 0;
    *taken = true;
    return comma + 1;
}

// Skips a prefix of `from` characters and converts up to the first character that is no digit of
// the base: "FW1.41" with 2 and 10 gives 1. Text no longer than the prefix gives 0, so nothing is
// read behind its terminator.
DWORD Number(const char* text, size_t from, int base) {
    if (strlen(text) <= from) return 0;
    return DWORD(strtoul(text + from, nullptr, base));
}

} // namespace

// Fills the eight bytes of one telegram and returns how many memory bytes it covers. A read covers
// 4 whatever `length` says. A write of 3 bytes covers only 2, so the third needs a telegram of its
// own; a write of length 0 returns 0.
DWORD Ethernet_BuildFrameHeader(BYTE* t, DWORD address, bool read, DWORD length, const BYTE* value, DWORD valueBytes) {
    DWORD code = 0, covered = 0;
    if (read) {
        code = 0x80000000u;
        covered = 4;
    } else {
        length = std::min<DWORD>(length, 4);
        if (length == 1) code = 0xA0000000u, covered = 1;
        else if (length == 2 || length == 3) code = 0xC0000000u, covered = 2;
        else if (length == 4) code = 0xE0000000u, covered = 4;
    }
    // The access code lies in the top three bits. Since it is joined by OR, it stays intact only
    // while the address word leaves those bits clear.
    tdx::PutBe32(t, code | drvx::MemoryAddressWord(address));
    if (read) {
        tdx::PutLe32(t + 4, 0xAABBCCDDu);
    } else if (!value) {
        // A write without a value still fills the second word, with a pattern that differs from
        // the one of a read.
        tdx::PutLe32(t + 4, 0xCACBCCCDu);
    } else {
        // Only the bytes of the value that exist; the rest of the word is 0.
        memset(t + 4, 0, 4);
        // `valueBytes` bounds the read from the caller's memory, 4 the write into the telegram:
        // with 2 value bytes, bytes 6 and 7 of the telegram stay 0.
        memcpy(t + 4, value, std::min<DWORD>(valueBytes, 4));
    }
    return covered;
}

// Accepts one leading character of any kind and then digits: "N012" gives 12, since base 10
// ignores the leading zero. The check for a digit keeps out the blanks and signs that strtoul
// would take. On false `node` is unchanged.
bool NodeNumber(const char* nodeName, DWORD& node) {
    if (!nodeName || !nodeName[0] || nodeName[1] < '0' || nodeName[1] > '9') return false;
    unsigned long v = strtoul(nodeName + 1, nullptr, 10);
    // The batch header has room for three digits.
    if (v > 999) return false;
    node = DWORD(v);
    return true;
}

// Sends one datagram to `address` (network byte order) and waits first while the addressed module
// is busy. True means that the socket took the datagram, not that the module answered.
bool Ethernet_SendFrame(S_ETHERSLOT& ctx, uint32_t address, const void* data, size_t length) {
    ctx.Destination = sockaddr_in{};
    ctx.Destination.sin_family = AF_INET;
    ctx.Destination.sin_port = htons(Port());
    ctx.Destination.sin_addr.s_addr = address;
    // Refused before the busy counter is taken, so a refusal leaves no module busy.
    if (length > kMaxDatagram) {
        Drv_LogPrint("UDP ethernet frame too long");
        Drv_ShowMessageAsync(Text(10096, "UDP Ethernet Frame zu lang"));
        return false;
    }
    uint8_t last = LastByte(address);
    if (ctx.SlotIndex < kMaxSlots) {
        auto& busy = BusyCounter(ctx.SlotIndex, last);
        // An address ending in 255 neither waits for a busy counter nor takes one.
        if (last != 255) {
            // The wait is bounded: after 20 rounds the frame goes out even if the counter is still
            // above 0.
            for (int i = 0; i < 20 && busy.load() > 0; ++i) WaitRing(ctx.SlotIndex, 5);
            int32_t zero = 0;
            // Takes the counter only from 0 to 1. If it is still above 0 after the wait, its value
            // is kept and not overwritten.
            busy.compare_exchange_strong(zero, 1);
        }
    } else {
        // BusyCounter and WaitRing are used only with slots below kMaxSlots; other contexts get a
        // fixed pause between frames instead.
        tdx::SleepMs(100);
    }
    if (UDPsock_SendTo(data, length, ctx.Destination) < 0) {
        char buffer[96];
        // errno is read before the log and message calls, which could change it.
        const char* text = SendErrorText(errno, buffer, sizeof buffer);
        Drv_LogPrint("%s", text);
        Drv_ShowMessageAsync(text);
        return false;
    }
    return true;
}

// The batch is closed only after a successful send, so after a failure its telegrams remain for
// the next flush.
bool Ethernet_FlushBatch(S_ETHERSLOT& ctx) {
    Batch& b = ctx.batch;
    if (!b.open || b.count == 0) return false;
    // Eight header bytes and eight per telegram: three telegrams make 32 bytes.
    if (!Ethernet_SendFrame(ctx, b.address, b.data, 8 + 8 * size_t(b.count))) return false;
    b.open = false;
    b.count = 0;
    return true;
}

// Returns true when this telegram filled the batch and a flush was tried, whatever the flush
// returned. In all other cases the result is false, and a partly filled batch waits for
// Ethernet_FlushBatch.
bool Ethernet_AddToBatch(S_ETHERSLOT& ctx, const BYTE* telegram) {
    Batch& b = ctx.batch;
    // A batch goes to one node at one address: another node's telegram sends it first.
    if (b.open && (b.node != ctx.NodeNumber || b.address != ctx.ModuleAddress) && b.count > 0) Ethernet_FlushBatch(ctx);
    if (b.open && b.count >= kMaxBatch) return false; // a full batch that could not be sent
    if (!b.open || b.count == 0) {
        b.open = true;
        b.count = 0;
        b.node = ctx.NodeNumber;
        b.address = ctx.ModuleAddress;
        char head[8];
        // Node 7 gives "D:N007", six characters and a terminator. Only the six are copied, because
        // bytes 6 and 7 hold the count.
        snprintf(head, sizeof head, "D:N%03u", unsigned(b.node % 1000));
        memcpy(b.data, head, 6);
    }
    memcpy(b.data + 8 + 8 * b.count, telegram, 8);
    ++b.count;
    // The count is kept current after each telegram, low byte first, so the batch can be flushed
    // at any time without a finishing step.
    b.data[6] = BYTE(b.count & 0xFF);
    b.data[7] = BYTE(b.count >> 8);
    if (b.count < kMaxBatch) return false;
    Ethernet_FlushBatch(ctx);
    return true;
}

// Resets all answer fields, then reads them in the fixed order of the text; each TakeField goes on
// where the last one stopped, so the calls must not be reordered. A short answer still returns
// true and leaves the later fields empty or 0.
bool Ethernet_ParseModuleAnswer(S_ETHERSLOT& ctx, const BYTE* answer, size_t length, uint32_t sender) {
    ctx.Field1[0] = ctx.Field2[0] = ctx.Field3[0] = ctx.Field4[0] = 0;
    ctx.FirmwareText[0] = ctx.Field6[0] = ctx.Field7Text[0] = ctx.Field8[0] = 0;
    ctx.Field9[0] = ctx.Field10[0] = ctx.ProcessorText[0] = ctx.Field12[0] = 0;
    ctx.ModuleAddress = 0;
    ctx.FirmwareVersion = ctx.FirmwareBase = ctx.Field7 = ctx.UserwareBase = 0;
    ctx.ProcessorType = 0;
    const char* p = reinterpret_cast<const char*>(answer);
    const char* end = p + length;
    // The first eight bytes are a header such as "B=N007--". An answer with nothing behind it puts
    // `p` at `end`, and every field stays empty.
    p = length > 8 ? p + 8 : end;
    bool taken = false;
    p = TakeField(p, end, ctx.Field1, sizeof ctx.Field1, &taken);
    p = TakeField(p, end, ctx.Field2, sizeof ctx.Field2, &taken);
    p = TakeField(p, end, ctx.Field3, sizeof ctx.Field3, &taken);
    uint32_t parsed = 0;
    if (taken && !ParseDotted(ctx.Field3, parsed)) ctx.Field3[0] = 0; // a number above 255 leaves it empty
    // The address comes from the datagram's sender, not from the dotted text in the answer.
    ctx.ModuleAddress = sender;
    p = TakeField(p, end, ctx.Field4, sizeof ctx.Field4, &taken);
    p = TakeField(p, end, ctx.FirmwareText, sizeof ctx.FirmwareText, &taken);
    if (taken) {
        DWORD major = Number(ctx.FirmwareText, 2, 10);
        const char* dot = strchr(ctx.FirmwareText, '.');
        const char* dash = strchr(ctx.FirmwareText, '-');
        DWORD minor = dot ? DWORD(strtoul(dot + 1, nullptr, 10)) : 0;
        DWORD build = dash ? DWORD(strtoul(dash + 1, nullptr, 10)) : 0;
        // One byte each for minor and build, major above them: "FW1.41-5" gives 1, 41 and 5, thus
        // 0x00012905. The masks keep a large part from spilling into its neighbour.
        ctx.FirmwareVersion = (major << 16) + ((minor & 0xFF) << 8) + (build & 0xFF);
    }
    p = TakeField(p, end, ctx.Field6, sizeof ctx.Field6, &taken);
    // Hexadecimal digits behind a prefix of three characters; the decimal Field7 has a prefix of
    // two.
    if (taken) ctx.FirmwareBase = Number(ctx.Field6, 3, 16);
    p = TakeField(p, end, ctx.Field7Text, sizeof ctx.Field7Text, &taken);
    if (taken) ctx.Field7 = Number(ctx.Field7Text, 2, 10);
    p = TakeField(p, end, ctx.Field8, sizeof ctx.Field8, &taken);
    if (taken) ctx.UserwareBase = Number(ctx.Field8, 3, 16);
    p = TakeField(p, end, ctx.Field9, sizeof ctx.Field9, &taken);
    p = TakeField(p, end, ctx.Field10, sizeof ctx.Field10, &taken);
    p = TakeField(p, end, ctx.ProcessorText, sizeof ctx.ProcessorText, &taken);
    // Set whenever the field is present; its text is not examined.
    if (taken) ctx.ProcessorType = 2;
    TakeField(p, end, ctx.Field12, sizeof ctx.Field12, &taken);
    return true;
}

// Builds an answer in the module's layout from fixed texts; only the three digits vary, taken from
// the last byte of `local`.
std::string FabricatedAnswer(uint32_t local) {
    char text[200];
    snprintf(text, sizeof text, "B=N%03d--%s,%s,%s,%s,%s,%s,%s,%s", LastByte(local), "WREX_QZ1", "192.168.1.2",
             "wrex-QZ1", "FW1.41.1", "UW1.41.3", "Ap1.41.5", "ScrivoraV2.70", "SAB80167/LAN/CAN");
    return text;
}

} // namespace eth
