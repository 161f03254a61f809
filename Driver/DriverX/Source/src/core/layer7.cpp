// Layer-7 telegrams and services over the slot's line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"
#include "driverx/radio.h"

namespace {

// The identifier a CAN-identifier point names on the context's line; one
// that names none gets the one no line gives a frame.
DWORD CanIdOfPoint(const S_DRIVERSLOT* c, DWORD address) {
    // With no line on the context, the point is judged as if the line carried 11-bit identifiers.
    const bool extended = c->Line && c->Line->Traits().extendedIds;
    return drvx::CanIdPointIdentifier(address, extended).value_or(0xFFFFFFFFu);
}

// These address modes read and write memory telegrams, so L7_Drv_SelectIdentifiers treats them
// apart from the service modes. A mode missing here would get the service identifiers.
bool IsMemoryMode(BYTE mode) {
    switch (mode) {
    case ADRESSMODE_FIRMWARE:
    case ADRESSMODE_USERWARE:
    case ADRESSMODE_C_VARIABLE:
    case ADRESSMODE_SCRIVORA_VARIABLE:
    case ADRESSMODE_C_DOWNLOAD:
    case ADRESSMODE_MAILBOX: return true;
    default: return false;
    }
}

// The type alone does not settle the telegram format: the 29-bit word format also needs firmware
// 124 or later. A type 1 module with firmware 123 still gets the older telegrams.
bool NewerType(BYTE t) { return t == 1 || t == 2 || t == 5 || t == 8 || t == 12 || t == 13; }
// This is not the opposite of NewerType: type 6, for one, is in neither set. Members are read 4
// bytes at a time below firmware 120 and get other access flags in L7_MemoryReadVerified.
bool OldByteOrderType(BYTE t) { return t == 0 || t == 3 || t == 4; }

// With a master count M, each node owns 2 * M identifiers: the lower M for answers to it, the
// upper M for requests to it. With M = 64, module 5 and PC 2, requests go out on base + 706 (640 +
// 64 + 2) and answers come on base + 261 (256 + 5). L7_Drv_ModulFromPlan20 undoes this sum, so the
// two must change together.
void Plan20(S_DRIVERSLOT* c) {
    DWORD M = c->IntermMaster, n = c->Modul, P = c->PcModul;
    if (M > 0) {
        c->SendId = c->IntermId + 2 * M * n + M + P;
        c->ReceiveId = c->IntermId + 2 * M * P + n;
    } else {
        c->SendId = c->IntermId + n;
        c->ReceiveId = c->IntermId + P;
    }
    c->SendLength = c->ReceiveLength = 8;
}

// Six-byte frames leave no room for the two prefix bytes, and L7_PrefixLength gives 0 for them.
void Plan10(S_DRIVERSLOT* c) {
    c->SendId = c->SendBaseId + c->Modul;
    c->ReceiveId = c->ReceiveBaseId + c->Modul;
    c->SendLength = c->ReceiveLength = 6;
}

using tdx::GetBe32;
using tdx::GetLe32;
using tdx::PutBe32;
using tdx::PutLe32;

using drvx::MemoryAddressOf;
using drvx::MemoryAddressWord;

// Sends a memory telegram again every 5 ms until the line takes it (bounded, so a dead line cannot hang the slot).
bool SendRepeated(S_DRIVERSLOT* c, const BYTE* t) {
    // 200 tries 5 ms apart give up after about one second. Each refused try is counted in
    // CountSent as well.
    for (int i = 0; i < 200; ++i) {
        if (L7_SendUnConfirmed(c, t)) return true;
        tdx::SleepMs(5);
    }
    return false;
}

// The firmware version decides the memory format, so the memory senders and receivers call this
// first and return 0 when it fails. A version of 0 means unknown, even when the request itself
// succeeded.
bool EnsureFirmware(S_DRIVERSLOT* c, int textId, const char* text) {
    if (c->FirmwareVersion != 0) return true;
    DWORD fw = 0;
    if (L7_Drv_GetFirmwareVersion(c, &fw, nullptr) && fw != 0) return true;
    std::string log = text;
    // The log gets the text without the blank before the colon, while the message box shows it
    // unchanged.
    size_t pos = log.find(" :");
    if (pos != std::string::npos) log.erase(pos, 1);
    Drv_LogPrint("%s", log.c_str());
    Drv_ShowMessageAsync(Drv_LocalString(textId, text));
    return false;
}

// Copies the answer's bytes of one unit into the block, never past its end.
void StoreUnit(std::span<BYTE> buffer, DWORD length, DWORD offset, const BYTE* bytes) {
    // The smaller of block length and buffer size is the bound. For a block of 6 bytes the unit at
    // offset 4 stores two bytes and drops the other two.
    DWORD limit = std::min<DWORD>(length, DWORD(buffer.size()));
    for (DWORD i = 0; i < 4 && offset + i < limit; ++i) buffer[offset + i] = bytes[i];
}

} // namespace

namespace drvx {
// Folds an address into the 29 bits beside a telegram's command bits: bit 28 marks the region from
// 0xE0000000. So 0xE0001000 becomes 0x10001000, and MemoryAddressOf turns that back into
// 0xE0001000.
DWORD MemoryAddressWord(DWORD a) { return a >= 0xE0000000u ? (a | 0x10000000u) & 0x1FFFFFFFu : a & 0x1FFFFFFFu; }
DWORD MemoryAddressOf(DWORD word) {
    // Dropping the top three bits first lets callers pass a telegram's whole command word.
    word &= 0x1FFFFFFFu;
    return (word & 0x10000000u) ? (word & 0x0FFFFFFFu) | 0xE0000000u : word;
}
// Tells whether the 29-bit word can carry the whole range without changing an address. A length of
// 0 tests the address alone. The sum is taken in 64 bits, so a range past 0xFFFFFFFF is refused
// instead of wrapping to a low address.
bool MemoryRangeNamed(DWORD address, DWORD length) {
    const uint64_t last = uint64_t(address) + (length ? length - 1 : 0);
    if (last > 0xFFFFFFFFu) return false;
    // An address is named if it survives the way into the word and back. 0x10000000 does not: its
    // bit 28 reads as the region marker and it would come back as 0xE0000000.
    auto named = [](DWORD a) { return MemoryAddressOf(MemoryAddressWord(a)) == a; };
    // The two regions a word names are each one run of 2^28 addresses.
    return named(address) && named(DWORD(last)) && address >> 28 == DWORD(last) >> 28;
}
// Turns a point's address into the identifier to compare with received frames, or nothing if bits
// are set that its width cannot hold. In the 11-bit case 0x7FF is the highest identifier, and bits
// 11 to 27 must be clear.
std::optional<DWORD> CanIdPointIdentifier(DWORD address, bool lineExtended) {
    DWORD id;
    bool extended;
    if (address & kCanIdPoint29) {
        if (address & 0x60000000u) return std::nullopt;
        id = address & 0x1FFFFFFFu;
        extended = true;
    } else {
        if (address & 0x0FFFF800u) return std::nullopt;
        id = address & 0x7FFu; // the number beside it names no other identifier
        extended = false;
    }
    // The mark keeps equal numbers of different widths apart: a 29-bit 0x123 must not match an
    // 11-bit 0x123 on the line.
    return id | (extended != lineExtended ? kCanOtherWidth : 0);
}
} // namespace drvx

namespace drvx {
// L7_IsNewerModule repeats the condition for Word. Both must stay in step, since the range check
// goes by this one and the telegram layout by the other.
MemoryFormat MemoryFormatOf(BYTE processorType, DWORD firmware) {
    if (firmware == 0) return MemoryFormat::Unknown;
    return NewerType(processorType) && firmware >= 124 ? MemoryFormat::Word : MemoryFormat::Older;
}

// Checks that the format in use can express every address of the block. With
// ACCESS_OLD_RAM_ADDRESSING outside the Word format, 4 bytes at 0xFFFC end at 0xFFFF and pass,
// while 4 bytes at 0xFFFE end at 0x10001 and are refused.
bool MemoryNamedIn(MemoryFormat format, DWORD address, DWORD length, WORD flags) {
    const uint64_t last = uint64_t(address) + (length ? length - 1 : 0);
    // The indexed old format carries 16 address bits; before the firmware
    // tells the format, only what it names too.
    if ((flags & ACCESS_OLD_RAM_ADDRESSING) && format != MemoryFormat::Word && last > 0xFFFFu) return false;
    // Before the firmware tells the format, only what the 29-bit word names too.
    if (format != MemoryFormat::Older) return MemoryRangeNamed(address, length);
    // The older formats carry all 32 bits: only a block past the last address wraps.
    return last <= 0xFFFFFFFFu;
}

// Adds the base in 64 bits, so a sum past the 32-bit range gives no address rather than a wrapped
// one that points elsewhere. Address 0x100 on base 0x800000 gives 0x800100.
std::optional<DWORD> MemoryPointAddress(DWORD address, DWORD base) {
    const uint64_t a = uint64_t(address) + base;
    if (a > 0xFFFFFFFFu) return std::nullopt;
    return DWORD(a);
}

// Type 13 has no fixed base here, so callers must handle the empty result.
std::optional<DWORD> KnownFirmwareBase(BYTE processorType) {
    if (processorType == 13) return std::nullopt;
    return 0x800000;
}
} // namespace drvx

// The result can change once the firmware is known: until then a block must pass the stricter
// 29-bit test, even on a module that turns out to use the older format.
bool L7_MemoryNamed(const S_DRIVERSLOT* c, DWORD address, DWORD length, WORD flags) {
    return drvx::MemoryNamedIn(drvx::MemoryFormatOf(c->ProcessorType, c->FirmwareVersion), address, length, flags);
}

bool L7_IsNewerModule(const S_DRIVERSLOT* c) { return NewerType(c->ProcessorType) && c->FirmwareVersion >= 124; }

// The prefix is a zero byte and the PC's number. With it the telegram fills 8 bytes: 2 prefix,
// index, code and 4 value bytes; without it the same service takes 6.
int L7_PrefixLength(const S_DRIVERSLOT* c) { return (c->SendLength == 8 && c->Protocol >= 20) ? 2 : 0; }

bool L7_IsMemoryMode(BYTE mode) { return IsMemoryMode(mode); }
bool L7_IsNewerType(BYTE t) { return NewerType(t); }
void L7_Drv_PlanRow10(S_DRIVERSLOT* c) { Plan10(c); }
void L7_Drv_PlanRow20(S_DRIVERSLOT* c) { Plan20(c); }
// Module 5 is asked on 0x305 and answers on 0x345. L7_Drv_GetModulFromIdentifier accepts 0x340 to
// 0x37F for protocol 10, which covers modules 0 to 63.
void L7_Drv_PlanRowMemory(S_DRIVERSLOT* c) {
    c->SendId = 0x300 + c->Modul;
    c->ReceiveId = 0x340 + c->Modul;
    c->SendLength = c->ReceiveLength = 8;
}

// Sets the identifiers, frame lengths and protocol that later sends and receives on this context
// use, so it has to run before them whenever mode or module changes. A slot kind with its own
// selection replaces all the rules below.
void L7_Drv_SelectIdentifiers(S_DRIVERSLOT* c, BYTE mode, DWORD address, BOOL modulInfo) {
    if (const drvx::SlotKind* k = drvx::KindOf(c); k && k->selectIdentifiers) {
        k->selectIdentifiers(*c, mode, address, modulInfo);
        return;
    }
    // Starts from the configured protocol because the memory branch below may set 20. Without the
    // reset that value would stay in force for the next service request.
    c->Protocol = c->ConfiguredProtocol;
    if (mode == ADRESSMODE_CAN_ID_DIRECT) {
        // An address that names no identifier takes the one no frame has.
        c->SendId = c->ReceiveId = CanIdOfPoint(c, address);
        c->SendLength = c->ReceiveLength = 8;
        return;
    }
    if (!IsMemoryMode(mode)) {
        if (c->Protocol < 20) Plan10(c);
        else Plan20(c);
        return;
    }
    BYTE t = c->ProcessorType;
    // Older types take the 6-byte plan for memory whatever protocol is configured, so their memory
    // telegrams carry no prefix.
    if (!NewerType(t)) {
        Plan10(c);
    } else if ((t == 1 || t == 2 || t == 5 || t == 13) && (c->Protocol < 20 || c->FirmwareVersion < 124)) {
        // Reached, for example, by type 1 on protocol 10, or on protocol 20 with firmware 120.
        // Types 8 and 12 are newer types outside this list and take the plan below with any
        // firmware.
        L7_Drv_PlanRowMemory(c);
    } else {
        Plan20(c);
        // The protocol must follow the plan: the prefix length and the lookup of a module from an
        // identifier both go by it. Left at 10, answers on these identifiers would be searched for
        // in the protocol 10 ranges.
        c->Protocol = 20;
    }
}

// Returns -1 for an identifier that belongs to no module; L7_MemoryTransfer compares the result
// with its own module and skips the telegram if they differ.
LONG L7_Drv_GetModulFromIdentifier(const S_DRIVERSLOT* c, DWORD id) {
    if (const drvx::SlotKind* k = drvx::KindOf(c); k && k->modulFromIdentifier) return k->modulFromIdentifier(*c, id);
    if (c->Protocol == 10) {
        // The service range is tested before the memory range, so an identifier lying in both
        // counts as a service answer. MaxModul itself is outside the range.
        if (id >= c->ReceiveBaseId && id < c->ReceiveBaseId + c->MaxModul) return LONG(id - c->ReceiveBaseId);
        if (id >= 0x340 && id <= 0x37F) return LONG(id - 0x340);
        return -1;
    }
    return L7_Drv_ModulFromPlan20(c, id);
}

LONG L7_Drv_ModulFromPlan20(const S_DRIVERSLOT* c, DWORD id) {
    DWORD M = c->IntermMaster;
    // Without a master count the identifiers do not tell modules apart, so the context's own
    // module is assumed.
    if (M == 0) return LONG(c->Modul);
    if (id < c->IntermId) return -1;
    DWORD off = id - c->IntermId;
    // The quotient tells the direction. With M = 64, offset 261 gives 4, which is even: an answer
    // from module 261 % 64 = 5. Offset 325 gives 5, which is odd: a request to PC 2, and 325 - 256
    // - 64 names module 5 as its sender.
    DWORD q = off / M;
    if (q % 2 == 0) return LONG(off % M);
    return LONG(off - 2 * M * c->PcModul - M);
}

// Uses the same sum as Plan20's ReceiveId, with `second` in the place of the PC's number and
// `modul` as the answering node.
DWORD L7_Drv_MakeReceiveIdentifier(const S_DRIVERSLOT* c, DWORD modul, DWORD second, BYTE) {
    DWORD M = c->IntermMaster;
    if (c->Protocol >= 20) return M > 0 ? c->IntermId + 2 * M * second + modul : c->IntermId + second;
    return c->IntermId + c->PcModul; // protocol 1.x frames name no module
}

namespace {

// The calling context addresses the line for one call: a copy made for one
// module (the scan's, the module cache's) frames with that module's number.
class Addressed {
public:
    // The line must exist: both constructor and destructor call it, so users test c->Line first.
    // The line is kept in a member so that the one addressed is also the one released, on
    // whichever path the call returns.
    explicit Addressed(const S_DRIVERSLOT* c) : line_(c->Line) { line_->Address(c); }
    ~Addressed() { line_->Address(nullptr); }
    Addressed(const Addressed&) = delete;
    Addressed& operator=(const Addressed&) = delete;

private:
    drvx::SlotLine* line_;
};

} // namespace

BOOL L7_SendUnConfirmed(S_DRIVERSLOT* c, const BYTE* t) {
    // Counts attempts, not successes: a call without a line or one the line refuses is counted
    // too.
    ++c->CountSent;
    if (!c->Line) return 0;
    Addressed via(c);
    return c->Line->Send(c->SendId, c->SendLength, t);
}

BOOL L7_SendConfirmed(S_DRIVERSLOT* c, BYTE* t, DWORD settleMs) {
    if (!c->Line) return 0;
    // A line that answers in place sends nothing here and leaves `t` untouched. The caller must
    // fill in the answer, as L7_RequestService does through SimulateTelegram.
    if (c->Line->Traits().answersInPlace) return 1;
    ++c->CountSent;
    Addressed via(c);
    if (settleMs) return c->Line->RequestSettled(c->SendId, c->ReceiveId, c->SendLength, t, settleMs);
    return c->Line->Request(c->SendId, c->ReceiveId, c->SendLength, t);
}

// Takes one telegram from the line and returns 0 when it has none. `data` must have room for 8
// bytes, since the rest of a short frame is filled with zeros and no old bytes stay behind the
// payload.
BOOL L7_ReceiveTelegram(S_DRIVERSLOT* c, DWORD* time, DWORD* id, BYTE* length, BYTE* data) {
    if (!c->Line) return 0;
    Addressed via(c);
    drvx::LineTelegram r;
    for (;;) {
        if (!c->Line->Receive(r)) return 0;
        if (r.length <= 8) break;
        ++c->CountBadLength; // never trusted beyond the 8 data bytes of a frame
    }
    *id = r.id;
    memcpy(data, r.data, r.length);
    memset(data + r.length, 0, 8 - r.length);
    *length = r.length;
    *time = tdx::TickCount();
    // Telegrams with identifier 16 reach the caller like others but stay out of the count.
    if (*id != 16) ++c->CountReceived;
    return 1;
}

// Returns 0 as soon as the line has nothing more to give, so a caller that wants to wait must do
// so itself. Telegrams with other identifiers are dropped on the way, not passed to ReportStray.
BOOL L7_ReceiveAnswer(S_DRIVERSLOT* c, BYTE* data) {
    DWORD time = 0, id = 0;
    BYTE length = 0, t[8] = {};
    const bool byModule = drvx::TraitsOf(c).framesByModule;
    while (L7_ReceiveTelegram(c, &time, &id, &length, t)) {
        if (byModule || id == c->ReceiveId) {
            memcpy(data, t, 8);
            return 1;
        }
    }
    return 0;
}

// Sends `*value` and replaces it with the answer. With `verify` 0 the first matching answer is
// enough; otherwise two successive accepted answers must agree, which takes at least two rounds.
// Answers 5, 7, 7 succeed in the third round, 5, 7, 5 fail. After a failure `*value` may still
// hold the last answer.
BOOL L7_RequestService(S_DRIVERSLOT* c, BYTE code, BYTE index, DWORD* value, int tries, int verify, DWORD settleMs) {
    int n = std::max(tries, verify);
    bool have = false;
    DWORD previous = 0;
    for (int i = 0; i < n; ++i) {
        BYTE t[8] = {};
        int k = L7_PrefixLength(c);
        if (k) {
            t[0] = 0;
            t[1] = BYTE(c->PcModul);
        }
        t[k] = index;
        t[k + 1] = code;
        // From the second accepted round on, the request carries the previous answer, because
        // `*value` was overwritten with it.
        PutLe32(t + k + 2, *value);
        // The simulation works on the bare six bytes of index, code and value, so the prefix is
        // cut off before and the result copied back behind it.
        if (drvx::AnswersInPlace(c)) {
            BYTE six[6];
            memcpy(six, t + k, 6);
            drvx::SimulateTelegram(drvx::DriverOf(c), six);
            memcpy(t + k, six, 6);
            if (settleMs) tdx::SleepMs(settleMs); // no line to settle it
        } else if (!L7_SendConfirmed(c, t, settleMs)) {
            continue;
        }
        // The module echoes index and code. An answer that differs in either belongs to another
        // request and uses up this round.
        if (t[k] != index || t[k + 1] != code) continue;
        DWORD answer = GetLe32(t + k + 2);
        *value = answer;
        if (verify == 0) return 1;
        // A lost or foreign answer leaves `previous` as it is, so the two equal answers may have a
        // failed round between them.
        if (have && answer == previous) return 1;
        have = true;
        previous = answer;
    }
    return 0;
}

// Requests a block in units of 4 bytes and returns how many telegrams the line took. The answers
// are matched later by L7_MemoryReadToModulReceive, which must get the same address, length, flags
// and first index.
DWORD L7_MemoryReadToModulSend(S_DRIVERSLOT* c, DWORD address, DWORD length, WORD flags, BYTE firstIndex) {
    if (!EnsureFirmware(c, drvx::Description().texts.noFirmwareReadSend,
                        "ACHTUNG L7_MemoryReadToModulSend : Konnte keine Firmware ermitteln"))
        return 0;
    if (!L7_MemoryNamed(c, address, length, flags)) return 0;
    // Rounds up, so 5 bytes take two requests.
    DWORD units = (length + 3) / 4;
    DWORD sent = 0;
    int k = (c->SendLength == 8 && c->Protocol >= 20) ? 2 : 0;
    if (L7_IsNewerModule(c)) {
        for (DWORD u = 0; u < units; ++u) {
            BYTE t[8] = {};
            // The top three bits 100 mark a read. The answer carries the same bits and the
            // address, which is how the receiver finds the unit without an index.
            PutBe32(t, 0x80000000u | MemoryAddressWord(address + 4 * u));
            // One try per unit, unlike the older formats below. L7_MemoryTransfer asks again for
            // units whose answer stays out.
            if (!L7_SendUnConfirmed(c, t)) {
                tdx::SleepMs(5);
                return sent;
            }
            ++sent;
        }
        return sent;
    }
    for (DWORD u = 0; u < units; ++u) {
        BYTE t[8] = {};
        BYTE* p = t + k;
        if (k) t[1] = BYTE(c->PcModul);
        DWORD a = address + 4 * u;
        if (flags & ACCESS_OLD_RAM_ADDRESSING) {
            if (c->FirmwareVersion >= 120) {
                p[0] = BYTE(firstIndex + u);
                p[1] = 0x2E;
                p[2] = 0;
                p[3] = 4;
                p[4] = BYTE(a >> 8);
                p[5] = BYTE(a);
            } else {
                // Below firmware 120 the 0xAF telegrams carry an index but no address. The start
                // address therefore goes out once before them and must be confirmed before the
                // first one follows.
                if (u == 0) {
                    BYTE s[8] = {};
                    if (k) s[1] = BYTE(c->PcModul);
                    s[k] = firstIndex;
                    s[k + 1] = 0x2E;
                    s[k + 3] = 4;
                    s[k + 4] = BYTE(address >> 8);
                    s[k + 5] = BYTE(address);
                    if (!L7_SendConfirmed(c, s)) return sent;
                }
                p[0] = BYTE(firstIndex + u);
                p[1] = 0xAF;
            }
        } else {
            p[0] = BYTE(u);
            p[1] = 0x2E;
            PutLe32(p + 2, a);
        }
        if (!SendRepeated(c, t)) return sent;
        ++sent;
    }
    return sent;
}

// Checks one telegram against the block and stores its bytes if ACCESS_RD is set. Without
// `lastUnit` any fitting unit gives 1. With it only the block's last unit does, although earlier
// units are still stored and reported through `answerAddress`.
BOOL L7_MemoryReadToModulReceive(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG, DWORD length, std::span<BYTE> buffer,
                                 DWORD, const BYTE* t, BYTE tlen, BYTE firstIndex, DWORD* answerAddress,
                                 BOOL lastUnit) {
    if (!EnsureFirmware(c, drvx::Description().texts.noFirmwareReadRecv,
                        "ACHTUNG L7_MemoryReadToModulReceive : Konnte keine Firmware ermitteln"))
        return 0;
    DWORD units = (length + 3) / 4;
    if (units == 0 || !L7_MemoryNamed(c, address, length, flags)) return 0;
    DWORD unit;
    const BYTE* data;
    if (L7_IsNewerModule(c)) {
        if (tlen != 8) return 0;
        DWORD cmd = GetBe32(t);
        if ((cmd >> 29) != 4) return 0;
        DWORD a = MemoryAddressOf(cmd);
        // The lower bound comes first: for an address below the block the unsigned difference
        // would wrap to a huge number.
        if (a < address || a - address >= length) return 0;
        unit = (a - address) / 4;
        data = t + 4;
        if (flags & ACCESS_RD) StoreUnit(buffer, length, a - address, data);
        if (answerAddress) *answerAddress = a;
    } else {
        int k = (tlen == 8 && c->Protocol >= 20) ? 2 : 0;
        if (tlen < 6 + k) return 0;
        const BYTE* p = t + k;
        // Below firmware 120 data comes under 0xAF, so the confirmation of the 0x2E address
        // telegram is not taken for data.
        BYTE expected = c->FirmwareVersion < 120 ? 0xAF : 0x2E;
        if (p[1] != expected) return 0;
        // The difference is cut to a byte because the index wraps at 256: with first index 254, an
        // answer with index 1 is unit 3. An index just before the first gives 255 and fails the
        // range check in a small block.
        unit = (flags & ACCESS_OLD_RAM_ADDRESSING) ? DWORD(BYTE(p[0] - firstIndex)) : 0;
        if (unit >= units) return 0;
        data = p + 2;
        if (flags & ACCESS_RD) StoreUnit(buffer, length, 4 * unit, data);
        if (answerAddress) *answerAddress = address + 4 * unit;
    }
    return !lastUnit || unit == units - 1;
}

// Returns the number of telegrams the line took, including the older format's head telegram. A
// block broken off halfway therefore still gives a count above 0.
DWORD L7_MemoryWriteToModulSend(S_DRIVERSLOT* c, DWORD address, DWORD length, WORD flags, std::span<const BYTE> data) {
    if (!EnsureFirmware(c, drvx::Description().texts.noFirmwareWriteSend,
                        "ACHTUNG L7_MemoryWriteToModulSend : Konnte keine Firmware ermitteln"))
        return 0;
    if (!L7_MemoryNamed(c, address, length, flags)) return 0;
    // Bytes beyond the caller's data go out as 0, so a span shorter than `length` is never read
    // past its end.
    auto byteAt = [&](DWORD i) -> BYTE { return i < data.size() ? data[i] : 0; };
    DWORD sent = 0;
    if (L7_IsNewerModule(c)) {
        DWORD pos = 0;
        while (pos < length) {
            DWORD left = length - pos;
            // Splits the rest into the widest pieces that fit: 7 bytes go out as 4, 2 and 1. The
            // size stands in the command bits as 3, 2 or 1.
            DWORD n = left >= 4 ? 4 : left >= 2 ? 2 : 1;
            DWORD cmd = n == 4 ? 0xE0000000u : n == 2 ? 0xC0000000u : 0xA0000000u;
            BYTE t[8] = {};
            PutBe32(t, cmd | MemoryAddressWord(address + pos));
            for (DWORD i = 0; i < n; ++i) t[4 + i] = byteAt(pos + i);
            if (!SendRepeated(c, t)) return sent;
            ++sent;
            pos += n;
        }
        return sent;
    }
    int k = (c->SendLength == 8 && c->Protocol >= 20) ? 2 : 0;
    BYTE head[8] = {};
    if (k) head[1] = BYTE(c->PcModul);
    BYTE* h = head + k;
    if (flags & ACCESS_OLD_RAM_ADDRESSING) {
        h[0] = 0;
        h[1] = 0x2E;
        h[2] = 0;
        h[3] = BYTE(length);
        h[4] = BYTE(address >> 8);
        h[5] = BYTE(address);
    } else {
        h[0] = BYTE(length);
        h[1] = 0x2E;
        PutLe32(h + 2, address);
    }
    // The head telegram carries length and address and must precede the data, because the 0x2F
    // telegrams carry just a unit number.
    if (!SendRepeated(c, head)) return sent;
    ++sent;
    DWORD units = (length + 3) / 4;
    for (DWORD u = 0; u < units; ++u) {
        BYTE t[8] = {};
        if (k) t[1] = BYTE(c->PcModul);
        t[k] = BYTE(u);
        t[k + 1] = 0x2F;
        for (DWORD i = 0; i < 4; ++i) t[k + 2 + i] = byteAt(4 * u + i);
        if (!SendRepeated(c, t)) return sent;
        ++sent;
    }
    return sent;
}

// Matches one answer to a write, with the same meaning of `lastUnit` as in
// L7_MemoryReadToModulReceive. The older format's echoed bytes are stored only if ACCESS_RD is
// set.
BOOL L7_MemoryWriteToModulReceive(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG, DWORD length,
                                  std::span<BYTE> buffer, DWORD, const BYTE* t, BYTE tlen, DWORD* answerAddress,
                                  BOOL lastUnit) {
    if (!EnsureFirmware(c, drvx::Description().texts.noFirmwareWriteRecv,
                        "ACHTUNG L7_MemoryWriteToModulReceive : Konnte keine Firmware ermitteln"))
        return 0;
    DWORD units = (length + 3) / 4;
    if (units == 0 || !L7_MemoryNamed(c, address, length, flags)) return 0;
    DWORD unit;
    if (L7_IsNewerModule(c)) {
        if (tlen != 8) return 0;
        DWORD cmd = GetBe32(t);
        // Write answers have a size code other than 0 in bits 29 and 30. A read answer has 0
        // there, so it cannot confirm a write.
        if (!(cmd & 0x80000000u) || ((cmd >> 29) & 3) == 0) return 0;
        DWORD a = MemoryAddressOf(cmd);
        if (a < address || a - address >= length) return 0;
        unit = (a - address) / 4;
        if (answerAddress) *answerAddress = a;
    } else {
        int k = (tlen == 8 && c->Protocol >= 20) ? 2 : 0;
        if (tlen < 6 + k) return 0;
        const BYTE* p = t + k;
        // The answer to the head telegram has code 0x2E and is refused here; only data telegrams
        // confirm units.
        if (p[1] != 0x2F) return 0;
        unit = p[0];
        if (unit >= units) return 0;
        if (flags & ACCESS_RD) StoreUnit(buffer, length, 4 * unit, p + 2);
        if (answerAddress) *answerAddress = address + 4 * unit;
    }
    return !lastUnit || unit == units - 1;
}

namespace {

// Bounds the whole write, all pieces together, not the wait for one of them.
constexpr DWORD kPieceWriteLimitMs = 100000;

// The wait for a confirmed write's answer: the context's, or, on a context no
// cycle has prepared yet (a download on a fresh slot), what a cycle would set.
DWORD WriteAnswerTimeout(const S_DRIVERSLOT* c) {
    return c->AnswerTimeout ? c->AnswerTimeout : 2 * Drv_GetSchedulerCycleByBaud(c);
}

// One piece after the other, one telegram waited for after each.
BOOL MemoryWritePieces(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length,
                       std::span<const BYTE> data) {
    const DWORD start = tdx::TickCount();
    bool confirmedAll = true;
    std::vector<BYTE> echo(4);
    for (DWORD offset = 0; offset < length; offset += 4) {
        const DWORD n = std::min<DWORD>(4, length - offset);
        // subspan must not start past the end of the data, so pieces beyond it get an empty span
        // and go out as zeros.
        const auto piece = data.size() > offset ? data.subspan(offset) : std::span<const BYTE>();
        if (L7_MemoryWriteToModulSend(c, address + offset, n, flags, piece) == 0) return 0;
        const DWORD sent = tdx::TickCount();
        bool confirmed = false;
        // The first telegram to arrive ends the wait for this piece, whether it fits or not. A
        // wrong one leaves the piece unconfirmed.
        for (;;) {
            DWORD time, id;
            BYTE len, t[8];
            if (L7_ReceiveTelegram(c, &time, &id, &len, t)) {
                if (len > sizeof t) Drv_ShowMessageAsync("L7_MemoryWriteConfirmed:: Received more byte then sent");
                else if (L7_MemoryWriteToModulReceive(c, address + offset, flags, type, n, echo, id, t, len, nullptr,
                                                      1))
                    confirmed = true;
                else Drv_ShowMessageAsync("L7_MemoryWriteConfirmed:: Received wrong telegram");
                break;
            }
            const DWORD now = tdx::TickCount();
            // The two limits act differently: passing the total limit ends the write at once,
            // while a missing answer just marks this piece and lets the next one go out.
            if (now - start > kPieceWriteLimitMs) return 0;
            if (now - sent > WriteAnswerTimeout(c)) break;
            c->Line->WaitReceive(2);
        }
        // The next piece goes out all the same; an unconfirmed one fails the write.
        confirmedAll = confirmedAll && confirmed;
    }
    return confirmedAll ? 1 : 0;
}

} // namespace

// Sends the block and waits for the module's answer, either piece by piece or as a whole, as the
// description's `pieceWrites` says. On a line that answers in place the write counts as confirmed
// once sent.
BOOL L7_MemoryWriteConfirmed(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length,
                             std::span<const BYTE> data) {
    if (length == 0 || length > L7_MAX_TRANSFER || !c->Line) return 0;
    if (!L7_MemoryNamed(c, address, length, flags)) return 0;
    if (drvx::Description().transmit.pieceWrites && !drvx::AnswersInPlace(c))
        return MemoryWritePieces(c, address, flags, type, length, data);
    if (L7_MemoryWriteToModulSend(c, address, length, flags, data) == 0) return 0;
    if (drvx::AnswersInPlace(c)) return 1;
    std::vector<BYTE> echo(length);
    const DWORD timeout = WriteAnswerTimeout(c);
    DWORD last = tdx::TickCount();
    for (;;) {
        DWORD time, id;
        BYTE len, t[8];
        bool any = false;
        while (L7_ReceiveTelegram(c, &time, &id, &len, t)) {
            // Only the module's own telegrams keep the wait alive: traffic of
            // other nodes would otherwise hold it forever on a busy bus.
            if (id != c->ReceiveId) continue;
            any = true;
            last = tdx::TickCount();
            // The answer for the last unit completes the write. Answers for earlier units return 0
            // here but have already renewed the wait above.
            if (L7_MemoryWriteToModulReceive(c, address, flags, type, length, echo, id, t, len, nullptr, 1)) return 1;
        }
        if (!any && tdx::TickCount() - last > timeout) return 0;
        c->Line->WaitReceive(2);
    }
}

// Moves one block of at most L7_MAX_TRANSFER bytes, tracking each 4-byte unit: send all units,
// collect answers in between, then repeat those still open. Success means that every unit was
// answered; a read that fails may leave part of the buffer filled.
BOOL L7_MemoryTransfer(BOOL read, S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length,
                       std::span<BYTE> rbuf, std::span<const BYTE> wdata, S_DATAPOINT** list, LONG listIndex) {
    if (length > L7_MAX_TRANSFER || length == 0) return 0;
    if (read && rbuf.size() < length) return 0;
    if (!c->Line || c->Line->Traits().answersInPlace) return 0; // memory is not simulated
    DWORD time, id;
    BYTE len, t[8];
    // Empty the receive queue; answers for earlier entries of the list still reach them.
    while (L7_ReceiveTelegram(c, &time, &id, &len, t)) {
        if (list && listIndex > 0) drvx::ReportStray(c, list, listIndex, id, t, len);
        tdx::SleepMs(1);
    }
    if (!L7_MemoryNamed(c, address, length, flags)) return 0;

    DWORD units = (length + 3) / 4;
    // The time T before a unit is repeated is the cycle's share of one list entry, times 4 for
    // newer types or 8 for others. The division comes first and drops the remainder: a cycle of
    // 100 with 30 entries gives 3, so T is 12 for a newer type. A result of 0 is raised to 1.
    DWORD listSize = Drv_GetSizeDataListByBaud(c);
    DWORD T = Drv_GetSchedulerCycleByBaud(c) / (listSize ? listSize : 1) * (NewerType(c->ProcessorType) ? 4 : 8);
    if (T == 0) T = 1;
    // A module on a serial line answers in its real time, also on a faster clock.
    if (c->Line->Traits().comPort) T = tdx::AnswerLimit(T);
    // Twice the time T for each unit: with T = 12 and 64 bytes, which are 16 units, the transfer
    // ends after 384 ms.
    DWORD limit = T * units * 2;
    // Per unit: 0 not sent yet, 1 sent and waiting, 2 answered. `answered` counts the units in
    // state 2.
    std::vector<BYTE> state(units, 0);
    std::vector<DWORD> sentAt(units, 0);
    std::vector<BYTE> scratch(length);
    DWORD answered = 0, nextUnsent = 0;
    DWORD start = tdx::TickCount(), lastActivity = start;
    // On such a line the next unit goes out without the 1 ms wait for an answer, until all have
    // been sent once.
    bool fast = c->Line->Traits().pipelined && NewerType(c->ProcessorType);
    // An indexed answer carries no address, only the request's index byte. Counting
    // the index from the block's word address keeps a late answer to an earlier
    // block from passing for a unit of this one.
    const BYTE firstIndex = (flags & ACCESS_OLD_RAM_ADDRESSING) ? BYTE(address / 4) : 0;

    auto sendUnit = [&](DWORD u) {
        DWORD a = address + 4 * u;
        DWORD n = std::min<DWORD>(4, length - 4 * u);
        bool ok = read
                      ? L7_MemoryReadToModulSend(c, a, n, flags, BYTE(firstIndex + u)) != 0
                      : L7_MemoryWriteToModulSend(
                            c, a, n, flags, wdata.size() > 4 * u ? wdata.subspan(4 * u) : std::span<const BYTE>()) != 0;
        // The unit counts as sent even if the line refused it, so the repeat after T covers that
        // case as well. A unit already answered keeps its state.
        if (state[u] == 0) state[u] = 1;
        sentAt[u] = lastActivity = tdx::TickCount();
        return ok;
    };

    for (;;) {
        DWORD now = tdx::TickCount();
        if (now - start > limit) return 0;
        // Each pass sends one new unit and then empties the receive queue. Repeats start only
        // after all units have had their first turn, and units already answered are skipped.
        if (nextUnsent < units) {
            while (nextUnsent < units && state[nextUnsent] == 2) ++nextUnsent;
            if (nextUnsent < units) sendUnit(nextUnsent++);
        } else {
            for (DWORD u = 0; u < units; ++u)
                if (state[u] == 1 && now - sentAt[u] > T) sendUnit(u);
        }
        bool got = false;
        while (L7_ReceiveTelegram(c, &time, &id, &len, t)) {
            got = true;
            lastActivity = tdx::TickCount();
            if (list) {
                // A request to clear the point ends the transfer as failed. It is noticed when a
                // telegram arrives.
                if (list[listIndex]->SemaClearDataPoint) return 0;
                if (listIndex > 0 && drvx::ReportStray(c, list, listIndex, id, t, len) >= 0) continue;
            }
            // Both tests are needed: where identifiers name no module, the lookup returns the
            // context's own module for any identifier.
            if (L7_Drv_GetModulFromIdentifier(c, id) != LONG(c->Modul) || id != c->ReceiveId) continue;
            DWORD a = 0;
            BOOL ok = read ? L7_MemoryReadToModulReceive(c, address, WORD(flags | ACCESS_RD), type, length, rbuf, id, t,
                                                         len, firstIndex, &a, 0)
                           : L7_MemoryWriteToModulReceive(c, address, flags, type, length, scratch, id, t, len, &a, 0);
            if (!ok) continue;
            DWORD u = (a - address) / 4;
            // A repeated request can bring two answers for one unit. Counting the second would end
            // the transfer while another unit is still missing.
            if (u < units && state[u] != 2) {
                state[u] = 2;
                if (++answered == units) return 1;
            }
        }
        // Nothing waiting: wait for an answer (at most 1 ms) rather than spin.
        if (!got && (!fast || nextUnsent >= units)) c->Line->WaitReceive(1);
    }
}

// Splits a read of any length into transfers, 150 bytes with a chunk of 64 into 64, 64 and 22. The
// whole range is checked before the first one, and the first failure ends the read with the
// earlier chunks already in the buffer. A length of 0 succeeds without a telegram.
BOOL L7_MemoryReadBlock(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length, std::span<BYTE> buffer,
                        S_DATAPOINT** list, LONG listIndex) {
    if (length > buffer.size() || !L7_MemoryNamed(c, address, length, flags)) return 0;
    DWORD chunk = 64;
    // An unknown firmware of 0 also falls under this limit, so these types start with single
    // units.
    if (OldByteOrderType(c->ProcessorType) && c->FirmwareVersion < 120) chunk = 4;
    else if (c->Line) chunk = c->Line->Traits().blockChunk;
    for (DWORD pos = 0; pos < length; pos += chunk) {
        DWORD n = std::min(chunk, length - pos);
        if (!L7_MemoryTransfer(1, c, address + pos, flags, type, n, buffer.subspan(pos), {}, list, listIndex)) return 0;
    }
    return 1;
}

// Repeats the whole block from its start after a failure, including parts the module may already
// have taken. With `tries` 0 nothing is sent and the result is 0.
BOOL L7_MemoryWriteConfirmedRetry(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length,
                                  std::span<const BYTE> data, int tries) {
    for (int i = 0; i < tries; ++i)
        if (L7_MemoryWriteConfirmed(c, address, flags, type, length, data)) return 1;
    return 0;
}

// Each try is one L7_MemoryTransfer, so the length is bound by L7_MAX_TRANSFER, unlike in
// L7_MemoryReadBlock.
BOOL L7_MemoryReadRetry(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length, std::span<BYTE> buffer,
                        int tries) {
    for (int i = 0; i < tries; ++i)
        if (L7_MemoryTransfer(1, c, address, flags, type, length, buffer, {}, nullptr, 0)) return 1;
    return 0;
}

BOOL L7_MemoryWriteRetry(S_DRIVERSLOT* c, DWORD address, WORD flags, LONG type, DWORD length,
                         std::span<const BYTE> data, int tries) {
    for (int i = 0; i < tries; ++i)
        if (L7_MemoryTransfer(0, c, address, flags, type, length, {}, data, nullptr, 0)) return 1;
    return 0;
}

// With `verify` set, two successive successful reads must be identical, which guards against
// values that change or arrive damaged. Failed reads in between are skipped. The buffer receives
// each successful read, so it may be filled even when the result is 0.
BOOL L7_MemoryReadVerified(S_DRIVERSLOT* c, DWORD address, std::span<BYTE> buffer, DWORD length, int tries,
                           int verify) {
    if (length > buffer.size() || length > L7_MAX_TRANSFER) return 0;
    WORD flags = OldByteOrderType(c->ProcessorType) ? 0x13 : 0x03;
    int n = std::max(tries, verify);
    std::vector<BYTE> previous, current(length);
    for (int i = 0; i < n; ++i) {
        if (!L7_MemoryReadBlock(c, address, flags, DATATYPE_UCHAR, length, current, nullptr, 0)) continue;
        std::copy(current.begin(), current.end(), buffer.begin());
        if (verify == 0) return 1;
        // An empty `previous` stands for no earlier read to compare with.
        if (!previous.empty() && previous == current) return 1;
        previous = current;
    }
    return 0;
}

// Sends the telegram as often as the larger of `count` and `minimum` says. Each sending has one
// scheduler cycle of its own for the line to take it; the first that runs out ends the call with
// 0.
BOOL L7_SendUnConfirmedRepeated(S_DRIVERSLOT* c, const BYTE* t, int count, int minimum) {
    DWORD cycle = Drv_GetSchedulerCycleByBaud(c);
    for (int i = 0; i < std::max(count, minimum); ++i) {
        DWORD start = tdx::TickCount();
        while (!L7_SendUnConfirmed(c, t)) {
            if (tdx::TickCount() - start >= cycle || !c->Line) return 0;
            tdx::SleepMs(1);
        }
    }
    return 1;
}

BOOL L7_RequestSymbolAnswer(S_DRIVERSLOT* c, BYTE* t, int tries, int minimum, DWORD index, DWORD address) {
    if (!c->Line) return 0;
    // The 1 in the maximum keeps the limit at one cycle or more when both counts are 0.
    const DWORD limit = tdx::AnswerLimit(Drv_GetSchedulerCycleByBaud(c) * DWORD(std::max({tries, minimum, 1})));
    DWORD start = tdx::TickCount();
    bool sent = false;
    for (;;) {
        // Tries again until the line takes the request, then never repeats it: from there on the
        // loop just waits for the answer.
        if (!sent) sent = L7_SendUnConfirmed(c, t) != 0;
        DWORD time, id;
        BYTE len, r[8];
        // The index is compared in its low 12 bits, spread over the first byte and the low half of
        // the second: index 0x5A3 arrives as 0xA3 and 0x5.
        while (L7_ReceiveTelegram(c, &time, &id, &len, r)) {
            // On a line that frames by module an answer is known by its address alone.
            const bool byModule = c->Line->Traits().framesByModule && len == 8;
            if (byModule ||
                (id == RADIO2_ANSWER_ID && len == 8 && DWORD(r[0] | (r[1] & 0x0F) << 8) == (index & 0xFFF))) {
                // This device's: the awaited answer, or a late one of an earlier request.
                DWORD a = GetBe32(r + 2);
                // The answer must lie within the 4 bytes from the requested address, and the
                // request must have gone out; before that a fitting answer can only belong to an
                // earlier request. The answer then overwrites the request in `t`.
                if (sent && a >= address && a - address < 4) {
                    memcpy(t, r, 8);
                    return 1;
                }
                continue;
            }
            // Telegrams from elsewhere are handed on, without a list to file them in, so that this
            // wait does not swallow them.
            drvx::ReportStray(c, nullptr, 0, id, r, len);
        }
        if (tdx::TickCount() - start >= limit) return 0;
        c->Line->WaitReceive(1);
    }
}
