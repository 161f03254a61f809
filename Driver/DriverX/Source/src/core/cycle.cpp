// The slot transmit and receive cycle: data list entries become telegrams,
// answers go back into the server's records.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <tellmar/host_api.h>

#include "driverx/answer_stage.h"
#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"
#include "driverx/offline.h"
#include "driverx/sim_queue.h"
#include "driverx/radio.h"
#include "frame_state.h"

namespace drvx {
bool ParameterUnitsAddressable(DWORD address, DWORD units) {
    return units > 0 && (address >> 16) <= 0x7F && (address & 0xFFFF) + uint64_t(units) - 1 <= 0xFF;
}
BYTE ParameterIndex(DWORD address) { return BYTE(address); }
BYTE ParameterCode(DWORD address) { return BYTE(address >> 16); }
std::optional<DWORD> ParameterAnswerUnit(DWORD address, DWORD units, BYTE index, BYTE code) {
    if (!ParameterUnitsAddressable(address, units)) return std::nullopt;
    const BYTE first = ParameterIndex(address);
    if ((code & 0x7F) != ParameterCode(address) || index < first || DWORD(index - first) >= units) return std::nullopt;
    return DWORD(index - first);
}
namespace {
bool IndexedType(BYTE processorType) { return processorType == 0 || processorType == 3 || processorType == 4; }
} // namespace
bool MemoryReadAtOnce(const S_DATAPOINT* dp, BYTE processorType, DWORD size) {
    return dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE || size > 4 || IndexedType(processorType);
}
WORD MemoryReadFlags(const S_DATAPOINT* dp, BYTE processorType, DWORD size) {
    if (!MemoryReadAtOnce(dp, processorType, size)) return dp->Access;
    return IndexedType(processorType) ? 0x13 : 0x03;
}
WORD MemoryWriteFlags(const S_DATAPOINT* dp, BYTE processorType) {
    return IndexedType(processorType) ? WORD(dp->Access | ACCESS_OLD_RAM_ADDRESSING) : dp->Access;
}
// The server shuts down, or a clear of the point waits for the slot.
bool DialogueEnds(const S_DATAPOINT* dp) { return tellmar::host::ShuttingDown() || dp->SemaClearDataPoint; }
} // namespace drvx

namespace {

// Set by the scan start and cleared by the scan thread at its end, both
// while the slot's call guard is free or held by the start.
bool ScanRuns(S_DRIVERSLOT& c) { return std::atomic_ref<BYTE>(c.ScanRunning).load(std::memory_order_acquire) != 0; }

using drvx::IdleState;

// The transmit call's list, for answers that arrive during a dialogue.
struct CycleScope {
    CycleScope(drvx::CycleList& cycle, S_DATAPOINT** list, LONG count) : cycle_(cycle) {
        cycle_.list = list;
        cycle_.count = count;
        cycle_.switched = false;
    }
    ~CycleScope() { cycle_ = {}; }
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;
    drvx::CycleList& cycle_;
};

const char* NodeOf(const S_DATAPOINT* dp) { return dp->Node ? dp->Node->Node : ""; }

// The context of a slot's call: -1 for a name the driver does not serve,
// and for one whose context another name holds (they never touch it).
int SlotNumberOf(drvx::Driver& driver, const S_SLOT* slot) {
    const char* name = slot ? slot->Name : nullptr;
    const int n = drvx::SlotIndex(name);
    return n >= 0 && drvx::SlotOpenTo(driver, n, name) ? n : -1;
}

// A node of the driver's modules (by the first letter of its name).
bool ModuleNode(const char* node) { return node[0] == drvx::Description().transmit.moduleLetter; }
bool RadioNode(const char* node) {
    return drvx::Description().transmit.radio && (drvx::IsRadio1Node(node) || drvx::IsRadio2Node(node));
}

bool WaitAfterSendType(BYTE t) { return t == 0 || t == 3 || t == 4 || t == 8 || t == 12; }

void Complete(S_DATAPOINT* dp) {
    dp->Receive = 0;
    dp->Timestamp = tdx::TickCount();
    ++dp->CountOfRead;
}

DWORD ValueSize(const S_DATAPOINT* dp) { return drvx::EntryValueSize(dp); }

std::span<BYTE> ReadBuffer(S_DATAPOINT* dp) {
    if (!dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferRead, size_t(dp->SizeDataBuffer)};
}
std::span<const BYTE> WriteBuffer(const S_DATAPOINT* dp) {
    if (!dp->DataBufferWrite || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferWrite, size_t(dp->SizeDataBuffer)};
}
// The write buffer's whole 4-byte units (the server's buffers hold them): a
// parameter's or a frame's telegram sends a narrow value in its unit as the
// buffer holds it.
std::span<const BYTE> WriteUnits(const S_DATAPOINT* dp) {
    if (!dp->DataBufferWrite || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferWrite, (size_t(dp->SizeDataBuffer) + 3) / 4 * 4};
}

// Unit u (4 bytes) of a buffer, in and out, cut at the buffer's end.
DWORD GetUnit(std::span<const BYTE> b, DWORD u) {
    BYTE w[4] = {};
    for (DWORD i = 0; i < 4 && 4 * u + i < b.size(); ++i) w[i] = b[4 * u + i];
    return tdx::GetLe32(w);
}
void PutUnit(std::span<BYTE> b, DWORD u, DWORD v) {
    for (DWORD i = 0; i < 4 && 4 * u + i < b.size(); ++i) b[4 * u + i] = BYTE(v >> (8 * i));
}

// Whether the slot's module telegrams go in 29-bit frames.
bool ExtendedIds(const S_DRIVERSLOT* c) { return c->Line && c->Line->Traits().extendedIds; }

DWORD CanIdTypeSize(LONG type) {
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT: return 1;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    case DATATYPE_LONG:
    case DATATYPE_ULONG:
    case DATATYPE_FLOAT: return 4;
    default: break;
    }
    if (type > LONG(DATATYPE_N_BYTES)) return std::min<DWORD>(DWORD(type - LONG(DATATYPE_N_BYTES)), 8);
    return 0;
}

// On a line behind a known gateway the module's services go routed, by the gateway's firmware.
void UseGatewayFirmware(S_DRIVERSLOT* c, int slotNo) {
    const drvx::SlotTables& tables = drvx::DriverOf(c).Tables(slotNo);
    if (drvx::Description().transmit.identCache && drvx::TraitsOf(c).gatewayRouting && c->Routing &&
        tables.directFirmware != 0)
        c->RoutedFirmwareVersion = tables.directFirmware;
}

void PrepareContext(S_DRIVERSLOT* c, int slotNo, const char* slotName, S_DATAPOINT* dp, bool* cached) {
    if (drvx::TraitsOf(c).canBus) c->Channel = BYTE(slotNo);
    const char* node = NodeOf(dp);
    LONG number = Drv_NodeNumber(node);
    c->Modul = number < 0 ? 0 : DWORD(number);
    c->SlotName = slotName;
    c->NodeName = node;
    c->Entry = dp;
    c->AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(c));
    *cached = true;
    if (ModuleNode(node)) {
        if (const auto module = drvx::DriverOf(c).Tables(slotNo).modules.Find(c->Modul)) {
            c->ProcessorType = module->ProcessorType;
            c->FirmwareVersion = module->FirmwareVersion;
            c->UserwareBase = module->UserwareBase;
            memcpy(c->Description, module->Description, sizeof(c->Description));
        } else {
            *cached = false;
        }
    }
    // Behind a gateway a known module's protocol follows the gateway's firmware
    // (a module not yet known is asked with the identification's own protocol).
    if (*cached) UseGatewayFirmware(c, slotNo);
    L7_Drv_SelectIdentifiers(c, dp->AddressMode, dp->Address, 0);
}

// Userware mailbox bytes, from the userware base.
constexpr DWORD kMailboxBusy = 0x1068;
constexpr DWORD kMailboxToModule = 0x864;
constexpr DWORD kMailboxToPc = 0x866;
constexpr int kMailboxTries = 5;

// Block transfers of the mailbox dialogue; answers for the entries before
// the mailbox entry that arrive meanwhile still reach them.
struct MailboxLine {
    S_DRIVERSLOT* c;
    S_DATAPOINT** list;
    LONG position;
    WORD flags;

    bool Read(DWORD address, std::span<BYTE> buffer) const {
        for (int i = 0; i < kMailboxTries; ++i)
            if (L7_MemoryTransfer(1, c, address, flags, DATATYPE_UCHAR, DWORD(buffer.size()), buffer, {}, list,
                                  position))
                return true;
        return false;
    }
    bool Write(DWORD address, std::span<const BYTE> data) const {
        for (int i = 0; i < kMailboxTries; ++i)
            if (L7_MemoryTransfer(0, c, address, flags, DATATYPE_UCHAR, DWORD(data.size()), {}, data, list, position))
                return true;
        return false;
    }
    bool ReadByte(DWORD address, BYTE* value) const {
        BYTE b[1] = {};
        if (!Read(address, b)) return false;
        *value = b[0];
        return true;
    }
    bool WriteByte(DWORD address, BYTE value) const {
        const BYTE b[1] = {value};
        return Write(address, b);
    }
};

// Reads a mailbox byte every 10 ms until `wanted` holds or `limitMs` (real
// time) has passed; a failed read ends the wait.
template <typename Pred>
bool PollMailboxByte(const MailboxLine& line, DWORD address, DWORD limitMs, Pred wanted, BYTE* value) {
    const DWORD start = tdx::TickCount();
    limitMs = tdx::AnswerLimit(limitMs); // the userware's time, real on a faster clock
    for (;;) {
        if (!line.ReadByte(address, value)) return false;
        if (wanted(*value)) return true;
        if (tdx::TickCount() - start >= limitMs) return false;
        tdx::SleepMs(10);
    }
}

// The userware mailbox: a message of L bytes goes to or comes from the
// userware at `Address` + userware base; the first 16 bits of the point's
// buffers hold L.
void ServeMailbox(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG position) {
    S_DATAPOINT* dp = list[position];
    DWORD base = L7_Drv_GetUserwareBase(c);
    if (base == 0) return;
    DWORD a = dp->Address + base;
    MailboxLine line{c, list, position, dp->Access};
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_MAILBOX, a, 0);
    BYTE v = 0;
    if (dp->Send) {
        auto wb = WriteBuffer(dp);
        if (wb.size() < 2) return;
        DWORD length = DWORD(wb[0]) | DWORD(wb[1]) << 8;
        // The userware learns the length from one byte.
        if (length > wb.size() - 2 || length > 0xFF) {
            Drv_DebugPrint("Mailbox: message of %lu bytes does not fit\n", (unsigned long)length);
            return;
        }
        if (!PollMailboxByte(
                line, base + kMailboxBusy, 2000, [](BYTE b) { return b == 0; }, &v))
            return;
        line.WriteByte(base + kMailboxToPc, 0);
        if (length && !line.Write(a, wb.subspan(2, length))) return;
        if (!line.WriteByte(base + kMailboxToModule, BYTE(length))) return;
        if (PollMailboxByte(
                line, base + kMailboxToModule, 5000, [](BYTE b) { return b == 0; }, &v)) {
            dp->Send = 0;
            dp->Receive = 0;
        }
    } else if (dp->Receive) {
        auto rb = ReadBuffer(dp);
        if (rb.size() < 2) return;
        if (!PollMailboxByte(
                line, base + kMailboxToPc, 10000, [](BYTE b) { return b != 0; }, &v))
            return;
        if (v > rb.size() - 2) { // the module's length byte is never trusted beyond the buffer
            ++c->CountOutOfBounds;
            return;
        }
        drvx::StagedAnswer message(rb.first(2 + size_t(v)), 1);
        auto value = message.Piece(0);
        if (!line.Read(a, value.subspan(2))) return;
        value[0] = v;
        value[1] = 0;
        message.CommitTo(rb);
        Complete(dp);
    }
}

// A module below firmware 1.01 is asked once more; still below, it is not ready.
DWORD FirmwareOnceMore(S_DRIVERSLOT* c, DWORD fw) {
    if (fw > 100) return fw;
    c->FirmwareVersion = 0;
    if (!L7_Drv_GetFirmwareVersion(c, &fw, nullptr)) fw = 0;
    if (fw <= 100) {
        const char* text = "Modul noch nicht betriebsbereit, wiederholen Sie die Anmeldung";
        Drv_LogPrint("%s", text);
        Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.notReady, text));
    }
    return fw;
}

// Deletes the file a client named, when it is a regular file.
void DeleteRegularFile(const S_DATAPOINT* dp) {
    if (!dp->DataBufferRead || dp->SizeDataBuffer <= 0) return;
    std::string path(reinterpret_cast<const char*>(dp->DataBufferRead),
                     strnlen(reinterpret_cast<const char*>(dp->DataBufferRead), size_t(dp->SizeDataBuffer)));
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

// Whether a single-telegram service entry goes once, its answer left to the receive call.
bool SingleServiceOnce(const drvx::TransmitRules& rules, const S_DRIVERSLOT* c) {
    if (rules.singleServicesByProtocol) return c->Protocol >= 20 && c->IntermMaster == 0;
    return !rules.confirmedServices;
}

// Sends a radio protocol-1 telegram on the request identifier.
bool SendRadio1(S_DRIVERSLOT* c, const BYTE* t) {
    c->SendId = RADIO1_REQUEST_ID;
    c->ReceiveId = RADIO1_ANSWER_ID;
    c->SendLength = c->ReceiveLength = 8;
    return L7_SendUnConfirmed(c, t) != 0;
}

bool ModeIn(const S_DATAPOINT* dp, std::initializer_list<BYTE> modes) {
    for (BYTE m : modes)
        if (dp->AddressMode == m) return true;
    return false;
}

const char* const kNoReadBuffer = "Ungültiger Zugriff auf DataBufferRead (NULL Handle)";
const char* const kNoWriteBuffer = "Ungültiger Zugriff auf DataBufferWrite (NULL Handle)";

// Radio services that run a dialogue at once.
void RadioDialoguePass(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        const char* node = NodeOf(dp);
        c->RadioKindE = drvx::IsRadio2Node(node) ? 1 : 0;
        if (drvx::IsRadio1Node(node)) {
            if (node[0] == 'R' && dp->Receive && dp->AddressMode == ADRESSMODE_C_VARIABLE) {
                if (!dp->DataBufferRead) {
                    Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.noReadBuffer, kNoReadBuffer));
                    return;
                }
                if (CanId_ReadDataPointBlocks(c, dp)) Complete(dp);
            }
            if (dp->Send && dp->AddressMode == ADRESSMODE_C_VARIABLE) {
                if (!dp->DataBufferWrite) {
                    Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.noWriteBuffer, kNoWriteBuffer));
                    return;
                }
                if (CanId_WriteDataPointBlocks(c, dp)) {
                    dp->Send = 0;
                    dp->Timestamp = tdx::TickCount();
                    ++dp->CountOfRead;
                }
            }
        } else if (c->RadioKindE && (dp->Send || dp->Receive) &&
                   ModeIn(dp, {ADRESSMODE_DIRECT, ADRESSMODE_C_VARIABLE, ADRESSMODE_BROADCAST})) {
            // A point written and read in one cycle is written first, then read.
            if (dp->Send) {
                if (CanId_AccessModuleMemory(0, 1, dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType,
                                             dp->OnlineDataType, dp->Access, node, WriteBuffer(dp), {}, c))
                    dp->Send = 0;
            }
            if (dp->Receive && dp->Count > 4) {
                if (CanId_AccessModuleMemory(1, 1, dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType,
                                             dp->OnlineDataType, dp->Access, node, {}, ReadBuffer(dp), c))
                    Complete(dp);
            }
        }
        if (dp->AddressMode == ADRESSMODE_OFFLINE_SCHREIBER) {
            if (node[0] == 'R' && dp->Receive) {
                if (Offline_ReadNysk500(c, slot, dp)) Complete(dp);
            } else if (c->RadioKindE && (dp->Receive || dp->Send)) {
                if (Offline_ReadNysk530(c, slot, dp)) Complete(dp);
            }
        }
    }
}

// Radio requests whose answers come in the receive call.
void RadioRequestPass(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        const char* node = NodeOf(dp);
        c->RadioKindE = drvx::IsRadio2Node(node) ? 1 : 0;
        DWORD device = 0;
        if (node[0] == 'B' && dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM) {
            // "B" devices are only written: their restart completes at once,
            // and their writes are tried again after the restart time.
            if (dp->Receive) Complete(dp);
            dp->Send = 0;
            continue;
        }
        if (drvx::IsRadio1Node(node) && ModeIn(dp, {ADRESSMODE_DIRECT, ADRESSMODE_BROADCAST})) {
            // An address past the telegram's bits is never sent: the entry stays unanswered.
            if (!drvx::Radio1PointNamed(dp, dp->Receive != 0) || !drvx::RadioDeviceNumber(dp, true, &device)) continue;
            if (node[0] == 'R' && dp->Receive) {
                BYTE t[8];
                if (drvx::Radio1Telegram(device, dp->Address, dp->TargetDataType, true, {}, t) && SendRadio1(c, t) &&
                    drvx::Description().transmit.sendPauses)
                    drvx::RadioPause(c);
            }
            if (dp->Send) {
                if (!dp->DataBufferWrite) {
                    Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.noWriteBuffer, kNoWriteBuffer));
                    return;
                }
                BYTE t[8];
                if (!drvx::Radio1Telegram(device, dp->Address, dp->TargetDataType, false, WriteBuffer(dp), t)) continue;
                if (SendRadio1(c, t) && (dp->Access & ACCESS_WR_UNCONFIRMED)) {
                    dp->Send = 0;
                    dp->Timestamp = tdx::TickCount();
                    ++dp->CountOfRead;
                }
            }
        } else if (c->RadioKindE && dp->Receive && dp->Count <= 4 &&
                   ModeIn(dp, {ADRESSMODE_DIRECT, ADRESSMODE_C_VARIABLE, ADRESSMODE_BROADCAST})) {
            if (DWORD sent = CanId_AccessModuleMemory(1, 0, dp->AddressMode, dp->Address, dp->Count, dp->TargetDataType,
                                                      dp->OnlineDataType, dp->Access, node, {}, ReadBuffer(dp), c))
                dp->Receive = WORD(sent);
        }
    }
}

// The slot number of a context (0 for a context of no instance).
int ContextSlot(const S_DRIVERSLOT* c) { return std::max(drvx::DriverOf(c).IndexOf(c), 0); }

// An answer of module `modul` with the index and code of the oldest service
// telegram open there is taken; any other is spent on it (a module that
// answers another request than the one it got gives no value at all).
bool TakeServiceAnswer(S_DRIVERSLOT* c, int slotNo, DWORD modul, BYTE index, BYTE code) {
    auto& open = drvx::StateOf(c).openServices[slotNo];
    auto it = std::find_if(open.begin(), open.end(), [&](const drvx::OpenService& s) { return s.modul == modul; });
    if (it == open.end()) {
        ++c->CountUnmatched;
        return false;
    }
    const bool match = it->index == index && it->code == code;
    open.erase(it);
    if (!match) ++c->CountUnmatched;
    return match;
}

// A service telegram went out without its answer at hand. A try sent again
// counts once (the first was lost); another entry's telegram of the same
// index and code (two writes of one address in one list) waits for an
// answer of its own.
void NoteServiceSent(S_DRIVERSLOT* c, int slotNo, const BYTE* t, bool again) {
    auto& open = drvx::StateOf(c).openServices[slotNo];
    const int k = L7_PrefixLength(c);
    const drvx::OpenService s{c->Modul, t[k], t[k + 1]};
    if (again) {
        auto last = std::find_if(open.rbegin(), open.rend(), [&](const drvx::OpenService& o) {
            return o.modul == s.modul && o.index == s.index && o.code == s.code;
        });
        if (last != open.rend()) open.erase(std::next(last).base());
    }
    if (open.size() < 1024) open.push_back(s);
}

// A service telegram given up after its tries: no answer is waited for (an
// earlier entry's telegram of the same index and code still is).
void ForgetService(S_DRIVERSLOT* c, int slotNo, const BYTE* t) {
    auto& open = drvx::StateOf(c).openServices[slotNo];
    const int k = L7_PrefixLength(c);
    auto last = std::find_if(open.rbegin(), open.rend(), [&](const drvx::OpenService& o) {
        return o.modul == c->Modul && o.index == t[k] && o.code == t[k + 1];
    });
    if (last != open.rend()) open.erase(std::next(last).base());
}

// The memory telegrams an older module's entry at `position` sent, as their
// answers will name them.
void NoteMemorySent(S_DRIVERSLOT* c, int slotNo, LONG position, std::span<drvx::OpenMemory> asked) {
    auto& open = drvx::StateOf(c).openMemory[slotNo];
    for (drvx::OpenMemory& m : asked) {
        if (open.size() >= 1024) break;
        m.modul = c->Modul;
        m.position = position;
        open.push_back(m);
    }
}

bool AnswersOpenMemory(const drvx::OpenMemory& m, const BYTE* p) {
    if (p[0] != m.index) return false;
    return m.head ? p[1] == 0x2E || p[1] == 0xAF : p[1] == m.code;
}

// The open memory telegram of module `modul` an answer (index and code at
// `p`) names: the oldest that fits. The module answers in order, so the ones
// before it went unanswered.
std::deque<drvx::OpenMemory>::iterator OpenMemoryAnswered(std::deque<drvx::OpenMemory>& open, DWORD modul,
                                                          const BYTE* p) {
    return std::find_if(open.begin(), open.end(),
                        [&](const drvx::OpenMemory& m) { return m.modul == modul && AnswersOpenMemory(m, p); });
}

// Takes an answered telegram and the ones of its module left unanswered before it.
void CloseOpenMemory(std::deque<drvx::OpenMemory>& open, std::deque<drvx::OpenMemory>::iterator answered) {
    const DWORD modul = answered->modul;
    auto end = std::next(answered);
    open.erase(std::remove_if(open.begin(), end, [&](const drvx::OpenMemory& m) { return m.modul == modul; }), end);
}

LONG Dispatch(S_DRIVERSLOT* c, int slotNo, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* t, BYTE len) {
    auto& ids = drvx::DriverOf(c).Tables(slotNo).canIds;
    auto watched = ids.find(id);
    // Telegrams are 6 or 8 bytes; a watched CAN identifier takes frames of any length.
    if (len > 8 || (len != 6 && len != 8 && watched == ids.end())) {
        ++c->CountBadLength;
        return -1;
    }
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !(dp->Send || dp->Receive)) continue;
        const char* node = NodeOf(dp);
        if (RadioNode(node)) {
            int r = drvx::RadioDispatchEntry(c, drvx::StateOf(c).stages[slotNo], dp, id, t, len);
            if (r < 0) return -1;
            if (r > 0) return i;
            continue;
        }
        if (!ModuleNode(node)) continue;
        S_DRIVERSLOT w = *c; // the caller's working fields stay as they are
        bool cached;
        PrepareContext(&w, slotNo, c->SlotName, dp, &cached);
        if (L7_Drv_GetModulFromIdentifier(&w, id) != LONG(w.Modul) || id != w.ReceiveId || len != w.ReceiveLength)
            continue;
        int k = (len == 8 && w.Protocol >= 20) ? 2 : 0;
        if (dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM) {
            if (t[k] != 0 || t[k + 1] != 0xFF || !dp->Receive) continue;
            if (!cached) {
                // The userware base is asked of the module itself, through its gateway.
                UseGatewayFirmware(&w, slotNo);
                L7_Drv_InsertModulToHash(&w, c->SlotName, node, t + k + 2);
            }
            auto rb = ReadBuffer(dp);
            for (size_t b = 0; b < 4 && b < rb.size(); ++b) rb[b] = t[k + 2 + b];
            Complete(dp);
            return i;
        }
        if (!cached) continue;
        DWORD n = ValueSize(dp);
        switch (dp->AddressMode) {
        case ADRESSMODE_DIRECT: {
            // The answer names the code and index of one of the point's units, as they were sent.
            const auto unit = drvx::ParameterAnswerUnit(dp->Address, (n + 3) / 4, t[k], t[k + 1]);
            if (!unit) continue;
            const DWORD u = *unit;
            DWORD value = tdx::GetLe32(t + k + 2);
            if (((t[k + 1] & 0x80) && dp->Receive) || (!(t[k + 1] & 0x80) && dp->Send)) {
                if (!TakeServiceAnswer(c, slotNo, w.Modul, t[k], t[k + 1])) return -1;
            }
            if ((t[k + 1] & 0x80) && dp->Receive) {
                drvx::AnswerStage& stage = drvx::StateOf(c).stages[slotNo];
                auto staged = stage.Piece(dp, n, (n + 3) / 4, u);
                if (dp->Access & ACCESS_RD) PutUnit(staged, u, value);
                // The answer counts once, whole; units of one cut short never complete another's.
                if (--dp->Receive == 0) {
                    if (stage.Commit(dp)) Complete(dp);
                    else dp->Receive = 1;
                }
                return i;
            }
            // A write's answer never completes a read.
            if (!(t[k + 1] & 0x80) && dp->Send) {
                --dp->Send;
                return i;
            }
            continue;
        }
        case ADRESSMODE_FIRMWARE:
        case ADRESSMODE_USERWARE:
        case ADRESSMODE_C_VARIABLE: {
            DWORD base = 0;
            if (dp->AddressMode == ADRESSMODE_FIRMWARE) base = c->FirmwareBase ? c->FirmwareBase : 0x800000;
            if (dp->AddressMode == ADRESSMODE_USERWARE) {
                if (w.UserwareBase == 0) continue;
                base = w.UserwareBase;
            }
            const auto at = drvx::MemoryPointAddress(dp->Address, base);
            if (!at) continue;
            const DWORD address = *at;
            if (!L7_IsNewerModule(&w)) {
                // Only the telegram that asked takes the answer: one with no
                // address, only the index and code its request gave.
                auto& open = drvx::StateOf(c).openMemory[slotNo];
                const auto answered = OpenMemoryAnswered(open, w.Modul, t + k);
                if (answered == open.end() || answered->position != i) continue;
                const drvx::OpenMemory m = *answered;
                if ((m.head || m.code == 0x2F) ? !dp->Send : !dp->Receive) continue;
                CloseOpenMemory(open, answered);
                if (m.head) return i;
                if (m.code == 0x2F) {
                    BYTE scratch[8] = {};
                    if (L7_MemoryWriteToModulReceive(&w, address, dp->Access, dp->OnlineDataType, n, scratch, id, t,
                                                     len, nullptr, 1))
                        dp->Send = 0;
                } else if (L7_MemoryReadToModulReceive(&w, address, dp->Access, dp->OnlineDataType, n, ReadBuffer(dp),
                                                       id, t, len, BYTE(i), nullptr, 1)) {
                    Complete(dp);
                }
                return i;
            }
            if (dp->Send) {
                BYTE scratch[8] = {};
                if (L7_MemoryWriteToModulReceive(&w, address, dp->Access, dp->OnlineDataType, n, scratch, id, t, len,
                                                 nullptr, 1)) {
                    dp->Send = 0;
                    return i;
                }
            } else if (dp->Receive) {
                if (L7_MemoryReadToModulReceive(&w, address, dp->Access, dp->OnlineDataType, n, ReadBuffer(dp), id, t,
                                                len, BYTE(i), nullptr, 1)) {
                    Complete(dp);
                    return i;
                }
            }
            continue;
        }
        default: continue;
        }
    }
    if (watched != ids.end()) {
        ++watched->second.Count;
        watched->second.TickCount = tdx::TickCount();
        memset(watched->second.Data, 0, 8);
        memcpy(watched->second.Data, t, len);
        return -1;
    }
    ++c->CountUnmatched;
    return -1;
}

} // namespace

namespace drvx {
DWORD EntryValueSize(const S_DATAPOINT* dp) { return EntryValueBytes(dp); }

DWORD CanIdReadBytes(const S_DATAPOINT* dp) { return CanIdTypeSize(dp->TargetDataType); }

DWORD CanIdFrameBytes(const S_DATAPOINT* dp) {
    const DWORD size = CanIdTypeSize(dp->TargetDataType);
    return dp->TargetDataType != DATATYPE_N_BYTES && size == 0 ? 4 : size;
}

AnswerStage& SlotStage(Driver& driver, int slot) {
    return driver.State().stages[((slot % Driver::kContexts) + Driver::kContexts) % Driver::kContexts];
}
AnswerStage& SlotStage(const S_DRIVERSLOT* c) { return StateOf(c).stages[ContextSlot(c)]; }

DWORD TargetElementsSize(const S_DATAPOINT* dp) {
    const int64_t n =
        std::min<int64_t>(int64_t(dp->Count) * Drv_GetDataTypeSize(dp->TargetDataType), dp->SizeDataBuffer);
    return n > 0 ? DWORD(n) : 0;
}

LONG CycleTakesStray(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* t, BYTE len) {
    if (list) return Dispatch(c, ContextSlot(c), list, count, id, t, len);
    int slotNo = ContextSlot(c);
    const CycleList& cycle = StateOf(c).cycle[slotNo];
    if (!cycle.list) {
        ++c->CountUnmatched;
        return -1;
    }
    if (!cycle.switched) return Dispatch(c, slotNo, cycle.list, cycle.count, id, t, len);
    // The module entries' identifiers follow the slot's own protocol, not the radio dialogue's.
    S_DRIVERSLOT home = *c;
    home.Protocol = cycle.protocol;
    home.RoutingWord = cycle.routingWord;
    LONG r = Dispatch(&home, slotNo, cycle.list, cycle.count, id, t, len);
    c->CountBadLength = home.CountBadLength;
    c->CountUnmatched = home.CountUnmatched;
    c->CountOutOfBounds = home.CountOutOfBounds;
    return r;
}
} // namespace drvx

BOOL L7_Drv_PrepareListEntry(S_SLOT* slot, S_DATAPOINT** entry, S_DRIVERSLOT* c) {
    bool cached;
    // A copy of a context works on the tables of the slot named.
    int n = drvx::DriverOf(c).IndexOf(c);
    if (n < 0) n = std::max(drvx::SlotIndex(slot ? slot->Name : nullptr), 0);
    PrepareContext(c, n, slot ? slot->Name : nullptr, *entry, &cached);
    return cached;
}

LONG L7_Drv_DispatchReceivedTelegram(S_SLOT* slot, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* t, BYTE len) {
    return L7_Drv_DispatchReceivedTelegram(drvx::CurrentDriver(), slot, list, count, id, t, len);
}

LONG L7_Drv_DispatchReceivedTelegram(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count, DWORD id,
                                     const BYTE* t, BYTE len) {
    const int n = SlotNumberOf(driver, slot);
    if (n < 0) return -1;
    return Dispatch(&driver.Slot(n), n, list, count, id, t, len);
}

BOOL L7_Drv_WaitForListAnswer(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG n) {
    const DWORD cycle = tdx::AnswerLimit(Drv_GetSchedulerCycleByBaud(c));
    DWORD start = tdx::TickCount();
    (void)slot;
    const int slotNo = ContextSlot(c);
    for (;;) {
        DWORD time, id;
        BYTE len, t[8];
        while (L7_ReceiveTelegram(c, &time, &id, &len, t))
            if (Dispatch(c, slotNo, list, n + 1, id, t, len) == n) return 1;
        if (tdx::TickCount() - start >= cycle) return 0;
        if (c->Line) c->Line->WaitReceive(1);
        else tdx::SleepMs(1);
    }
}

BOOL L7_Drv_GetRestartTelegram(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check,
                               DWORD* checkFlag) {
    return L7_Drv_GetRestartTelegram(drvx::CurrentDriver(), slot, node, mode, address, check, checkFlag);
}

BOOL L7_Drv_GetRestartTelegram(drvx::Driver& driver, S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE*,
                               DWORD* checkFlag) {
    const char* name = node ? node->Node : "";
    // Without a slot (the form without one): slot 0.
    const int n = slot ? SlotNumberOf(driver, slot) : 0;
    // A driver with its own slot numbering refuses a name without a slot; the
    // others describe the telegram for any name (a context of no slot or of
    // another name forgets nothing).
    if (n < 0 && drvx::Description().slotNumber) return 0;
    if (ModuleNode(name)) {
        *mode = ADRESSMODE_DIRECT;
        *address = 0xFF0000;
        *checkFlag = 0;
        if (n >= 0) L7_Drv_ForgetModul(&driver.Slot(n), slot ? slot->Name : nullptr, name);
        return 1;
    }
    if (!drvx::Description().transmit.radio) return 1;
    switch (name[0]) {
    case 'R':
    case 'B':
        *mode = ADRESSMODE_DIRECT;
        *address = 0x806;
        *checkFlag = 0;
        break;
    case 'E':
    case 'C':
        *mode = ADRESSMODE_DIRECT;
        *address = 0xA006;
        *checkFlag = 0;
        break;
    default: break;
    }
    return 1;
}

BOOL L7_Drv_SlotReinit(S_DRIVERSLOT* c) {
    if (c->State != SLOTSTATE_OPEN) return 0;
    IdleState& idle = drvx::StateOf(c).idle[ContextSlot(c)];
    idle.lastUse = tdx::TickCount();
    if (idle.unloaded) {
        if (c->Line && !c->Line->Resume()) return 0;
        idle.unloaded = false;
        idle.lastUse = tdx::TickCount();
    }
    return 1;
}

void L7_Drv_SlotIdle(S_SLOT* slot, LONG flag) { L7_Drv_SlotIdle(drvx::CurrentDriver(), slot, flag); }

void L7_Drv_SlotIdle(drvx::Driver& driver, S_SLOT* slot, LONG) {
    const int n = SlotNumberOf(driver, slot);
    if (n < 0) return;
    std::lock_guard call(driver.State().calls[n].mutex);
    S_DRIVERSLOT& c = driver.Slot(n);
    // The scan thread owns the line meanwhile; its end counts as a use.
    if (ScanRuns(c)) return;
    IdleState& idle = driver.State().idle[n];
    DWORD now = tdx::TickCount();
    if (driver.Simulation() || idle.unloaded) return;
    if (now - idle.lastUse > 3000 || now < idle.lastUse) {
        if (c.Line) c.Line->Unload();
        idle.unloaded = true;
    }
}

LONG L7_Drv_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    return L7_Drv_SlotTransmitData(drvx::CurrentDriver(), slot, list, count);
}

namespace {

// The path a handle or program entry names in its write buffer.
std::string WrittenPath(const S_DATAPOINT* dp) {
    return std::string(reinterpret_cast<const char*>(dp->DataBufferWrite),
                       strnlen(reinterpret_cast<const char*>(dp->DataBufferWrite), size_t(dp->SizeDataBuffer)));
}

// The passes of one transmit call over its list. A pass returns false when
// the server clears a point of the list: nothing more goes out.
class TransmitPasses {
public:
    TransmitPasses(drvx::Driver& driver, int slotNo, S_SLOT* slot, S_DATAPOINT** list, LONG count)
        : driver_(driver),
          slotNo_(slotNo),
          slot_(slot),
          list_(list),
          count_(count),
          c_(&driver.Slot(slotNo)),
          slotName_(slot ? slot->Name : ""),
          none_(drvx::AnswersInPlace(c_)),
          rules_(drvx::Description().transmit),
          share_(Drv_GetSchedulerCycleByBaud(c_) / std::max<DWORD>(1, Drv_GetSizeDataListByBaud(c_))),
          filesWait_(rules_.deviceFilesWait && rules_.deviceFilesWait(*c_)) {}

    // Pass 1: downloads and graphical-program files.
    bool Files() {
        for (LONG i = 0; i < count_; ++i) {
            S_DATAPOINT* dp = list_[i];
            if (dp->SemaClearDataPoint) return false;
            if (!ModuleNode(NodeOf(dp)) || Waits(dp)) continue;
            if (dp->AddressMode != ADRESSMODE_C_DOWNLOAD && dp->AddressMode != ADRESSMODE_SCRIVORA_DIRECT) continue;
            PrepareContext(c_, slotNo_, slotName_, dp, &cached_);
            const bool writing = dp->Send != 0;
            if (dp->AddressMode == ADRESSMODE_C_DOWNLOAD && dp->Send) {
                if (!dp->DataBufferWrite) break;
                Download(dp);
            } else if (dp->AddressMode == ADRESSMODE_SCRIVORA_DIRECT && rules_.deviceFileEntry) {
                rules_.deviceFileEntry(c_, slotName_, dp);
            } else if (dp->AddressMode == ADRESSMODE_SCRIVORA_DIRECT && rules_.deviceFiles) {
                DeviceFile(dp);
            }
            if (writing && !dp->Send) transferred_ = true;
        }
        return true;
    }

    // Pass 2: CAN identifier points.
    bool CanIdPoints() {
        for (LONG i = 0; i < count_ && rules_.canIdPoints; ++i) {
            S_DATAPOINT* dp = list_[i];
            if (dp->SemaClearDataPoint) return false;
            if (dp->AddressMode != ADRESSMODE_CAN_ID_DIRECT) continue;
            PrepareContext(c_, slotNo_, slotName_, dp, &cached_);
            // An address that names no identifier in one width sends and takes nothing.
            const auto id = drvx::CanIdPointIdentifier(dp->Address, ExtendedIds(c_));
            if (!id) continue;
            if (dp->Send) {
                const DWORD size = drvx::CanIdFrameBytes(dp);
                BYTE t[8] = {};
                auto wb = WriteUnits(dp);
                for (DWORD b = 0; b < size && b < wb.size(); ++b) t[b] = wb[b];
                c_->SendLength = c_->ReceiveLength = BYTE(size);
                if (L7_SendUnConfirmed(c_, t)) dp->Send = 0;
                budget_ += share_;
            }
            if (dp->Receive) {
                const S_CANIDRECORD& record = driver_.Tables(slotNo_).canIds.try_emplace(*id).first->second;
                // A point not yet answered counts from the frames seen so far:
                // only a frame that comes after them answers it.
                if (dp->CountOfRead == 0) dp->CountOfRead = LONG(record.Count);
            }
        }
        return true;
    }

    // Pass 3: restart entries, sent without waiting; their answers are awaited at the end.
    bool Restarts() {
        LONG pending[64];
        int pendingCount = 0;
        for (LONG i = 0; i < count_; ++i) {
            S_DATAPOINT* dp = list_[i];
            if (dp->SemaClearDataPoint) return false;
            if (!ModuleNode(NodeOf(dp)) || dp->OnlineDataType != DATATYPE_ERRORTELEGRAMM) continue;
            if (L7_Drv_PrepareListEntry(slot_, &list_[i], c_)) {
                dp->Receive = 0;
                dp->Send = 0;
                continue;
            }
            if (none_) {
                SimulatedRestart(dp);
                continue;
            }
            c_->FirmwareVersion = 0;
            c_->RoutedFirmwareVersion = 0;
            L7_Drv_SelectIdentifiers(c_, dp->AddressMode, dp->Address, 1);
            if (!dp->Receive && !dp->Send) break;
            if (pendingCount < 64) pending[pendingCount++] = i;
            SendRestart(dp);
        }
        for (int p = 0; p < pendingCount; ++p) L7_Drv_WaitForListAnswer(c_, slot_, list_, pending[p]);
        return true;
    }

    // Pass 4: module services of modules whose information is at hand.
    bool ModuleServices() {
        for (LONG i = 0; i < count_; ++i) {
            S_DATAPOINT* dp = list_[i];
            if (dp->SemaClearDataPoint) return false;
            if (!ModuleNode(NodeOf(dp)) || dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM || Waits(dp)) continue;
            if (!L7_Drv_PrepareListEntry(slot_, &list_[i], c_)) continue;
            switch (dp->AddressMode) {
            case ADRESSMODE_DIRECT: DirectService(i, dp); break;
            case ADRESSMODE_FIRMWARE:
            case ADRESSMODE_USERWARE:
            case ADRESSMODE_C_VARIABLE:
            case ADRESSMODE_SCRIVORA_VARIABLE:
                if (!MemoryService(i, dp)) i = count_; // pass 4 ends after this entry
                break;
            case ADRESSMODE_MAILBOX: ServeMailbox(c_, list_, i); break;
            case ADRESSMODE_GESAMT_SCHREIBER:
                if (dp->Receive && OfflineAllRoutine(c_, slot_, NodeOf(dp), list_, i, dp)) Complete(dp);
                break;
            default: break;
            }
        }
        return true;
    }

    // Passes 3 and 4 as the driver has them, when it has its own; false as a pass's.
    bool OwnModulePasses() { return rules_.modulePasses(c_, slot_, list_, count_); }
    bool OwnsModulePasses() const { return rules_.modulePasses != nullptr; }

    // Passes 5 and 6: radio devices; false as a driver's own pass gives it.
    bool Radio() {
        if (rules_.radioPass) return rules_.radioPass(c_, slot_, list_, count_);
        if (rules_.radio) {
            RadioDialoguePass(c_, slot_, list_, count_);
            RadioRequestPass(c_, list_, count_);
        }
        return true;
    }

    // 1, or the time budget of the sends whose answers come later, less 100 ms.
    LONG Result() const { return rules_.budgetResult && budget_ > 100 ? LONG(budget_ - 100) : 1; }
    // A call that stopped before its end (a point being cleared) counts as
    // unsent, unless a transfer of it ran to its end: that one went out, and
    // a list taken as unsent would have it made again.
    LONG Stopped() const { return transferred_ ? Result() : 0; }

private:
    // Entries that wait untouched: not a byte goes out for them.
    bool Waits(const S_DATAPOINT* dp) const {
        return filesWait_ && (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE ||
                              (dp->AddressMode == ADRESSMODE_SCRIVORA_DIRECT && dp->Address == 0 && dp->Receive));
    }

    void Download(S_DATAPOINT* dp) {
        if (!Drv_RunDownload(c_, slotName_, NodeOf(dp), WrittenPath(dp).c_str(), dp->Address)) return;
        if (auto after = drvx::Description().download.afterDownload) {
            after(c_, slotName_, NodeOf(dp));
        } else {
            L7_Drv_ForgetModul(c_, slotName_, NodeOf(dp));
            c_->UserwareBase = 0;
        }
        dp->Timestamp = tdx::TickCount();
        ++dp->CountOfRead;
        dp->Send = 0;
    }

    // The attribute file fetched (address 0) or the program loaded (address 1).
    void DeviceFile(S_DATAPOINT* dp) {
        DWORD fw = 0;
        if (!L7_Drv_GetFirmwareVersion(c_, &fw, nullptr) || fw == 0) {
            if (dp->Address == 0 && dp->Receive) DeleteRegularFile(dp);
            Drv_LogPrint("ACHTUNG Das angesprochene Modul ist nicht vorhanden");
            Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.moduleMissing,
                                                 "ACHTUNG Das angesprochene Modul ist nicht vorhanden"));
            return;
        }
        if (dp->Address == 0 && dp->Receive) {
            c_->AttReady = 0;
            if (fw <= 100) {
                FirmwareOnceMore(c_, fw);
                return; // such a request fetches nothing
            }
            bool ok = fw < 130 ? Drv_RunAttributeTransfer(c_, slotName_, NodeOf(dp), dp)
                               : Att_CheckFileMemory(c_, slotName_, NodeOf(dp), dp);
            if (ok) {
                c_->AttReady = 1;
                dp->Receive = 0;
            }
        } else if (dp->Address == 1 && dp->Send) {
            if (fw < 124) {
                // Only a load that worked shows the client success.
                if (Drv_RunProgramLoad(c_, slotName_, NodeOf(dp), dp)) dp->Send = 0;
            } else if (dp->DataBufferWrite) {
                if (Drv_RunDownload(c_, slotName_, NodeOf(dp), WrittenPath(dp).c_str(), 7)) dp->Send = 0;
            }
        }
    }

    // A slot without line: the simulated module's identification at once.
    void SimulatedRestart(S_DATAPOINT* dp) {
        static const BYTE ident[4] = {0x15, 0x7E, 0x78, 0x00};
        auto rb = ReadBuffer(dp);
        for (size_t b = 0; b < 4 && b < rb.size(); ++b) rb[b] = ident[b];
        L7_Drv_InsertModulToHash(c_, slotName_, NodeOf(dp), ident);
        dp->Receive = 0;
        dp->Send = 0;
    }

    void SendRestart(S_DATAPOINT* dp) {
        BYTE t[8] = {};
        int k = L7_PrefixLength(c_);
        if (k) t[1] = BYTE(c_->PcModul);
        t[k] = BYTE(dp->Address);
        t[k + 1] = BYTE((dp->Address >> 16) | (dp->Receive ? 0x80 : 0));
        if (!dp->Receive) {
            DWORD v = GetUnit(WriteBuffer(dp), 0);
            memcpy(t + k + 2, &v, 4);
        }
        if (L7_SendUnConfirmed(c_, t) && WaitAfterSendType(c_->ProcessorType) && rules_.sendPauses) tdx::SleepMs(1);
        budget_ += share_;
        if (dp->Receive) dp->Receive = 1;
        else dp->Send = 1;
    }

    // A parameter service entry: one service telegram per 4-byte unit. A point
    // written and read in one cycle sends its write's units, then its read's,
    // each counting its own answers.
    void DirectService(LONG i, S_DATAPOINT* dp) {
        DWORD units = (ValueSize(dp) + 3) / 4;
        if (units == 0 || !(dp->Send || dp->Receive)) return;
        // A point whose units cannot all be named sends nothing and stays unanswered.
        if (!drvx::ParameterUnitsAddressable(dp->Address, units)) return;
        const bool write = dp->Send != 0, read = dp->Receive != 0;
        if (write) dp->Send = WORD(units);
        if (read) dp->Receive = WORD(units);
        for (bool reading : {false, true}) {
            if (!(reading ? read : write)) continue;
            for (DWORD u = 0; u < units; ++u) {
                // The server's shutdown, or a clear that waits for the slot, ends the point at its
                // next unit: its units wait for their answers here.
                if ((!dp->Send && !dp->Receive) || drvx::DialogueEnds(dp)) break;
                BYTE t[8] = {};
                int k = L7_PrefixLength(c_);
                if (k) t[1] = BYTE(c_->PcModul);
                t[k] = BYTE(drvx::ParameterIndex(dp->Address) + u);
                t[k + 1] = drvx::ParameterCode(dp->Address);
                if (reading) {
                    t[k + 1] |= 0x80;
                } else {
                    DWORD v = GetUnit(WriteUnits(dp), u);
                    memcpy(t + k + 2, &v, 4);
                }
                if (none_) {
                    drvx::SimulateTelegram(drvx::DriverOf(c_), t + k);
                    if (reading) {
                        auto staged = Stage().Piece(dp, ValueSize(dp), units, u);
                        DWORD v;
                        memcpy(&v, t + k + 2, 4);
                        if (dp->Access & ACCESS_RD) PutUnit(staged, u, v);
                    }
                    continue; // the entry completes after its last unit
                }
                // A module that leaves a unit unanswered after its tries is not
                // asked for the point's other units in this cycle: the slot's
                // other points go on, and the point stays unanswered.
                if (!SendService(i, t, units)) break;
            }
        }
        if (none_) {
            if (read && Stage().Commit(dp)) Complete(dp);
            dp->Send = 0;
        }
    }

    // One service telegram: left to the receive call, or waited for here;
    // false when it was waited for and its tries stayed unanswered.
    bool SendService(LONG i, const BYTE* t, DWORD units) {
        if (rules_.confirmedServices && c_->ModemSlot) {
            // A modem's answers come with the next receive call.
            if (L7_SendUnConfirmed(c_, t)) NoteServiceSent(c_, slotNo_, t, false);
            budget_ += share_;
            return true;
        }
        if (units == 1 && SingleServiceOnce(rules_, c_)) {
            const bool sent = L7_SendUnConfirmed(c_, t);
            if (sent) NoteServiceSent(c_, slotNo_, t, false);
            if (sent && WaitAfterSendType(c_->ProcessorType) && rules_.sendPauses) tdx::SleepMs(1);
            budget_ += share_;
            return true;
        }
        bool answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (L7_SendUnConfirmed(c_, t)) NoteServiceSent(c_, slotNo_, t, attempt > 0);
            answered = L7_Drv_WaitForListAnswer(c_, slot_, list_, i);
            if (!answered && c_->Line) c_->Line->Resync();
        }
        if (!answered) ForgetService(c_, slotNo_, t);
        return answered;
    }

    // A memory entry (firmware, userware, C or graphical-program variable);
    // false when pass 4 ends after it (a write to a module below firmware 1.24).
    bool MemoryService(LONG i, S_DATAPOINT* dp) {
        const DWORD n = ValueSize(dp); // the entry's own size, before a variable turns into memory
        DWORD fw = 0;
        if (!L7_Drv_GetFirmwareVersion(c_, &fw, nullptr)) {
            Drv_LogPrint("ACHTUNG L7_Drv_SlotTransmitData: Konnte keine Firmware ermitteln");
            Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.noFirmwareInCycle,
                                                 "ACHTUNG L7_Drv_SlotTransmitData : Konnte keine Firmware ermitteln"));
            return true;
        }
        if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE) {
            if (fw == 0 || !rules_.deviceFiles) return true;
            fw = FirmwareOnceMore(c_, fw);
            // From 1.24 the variables lie in the userware information: served as memory from here on.
            if (fw < 124 || !Userware_GetInfoAddress(c_, slotName_, dp)) {
                Protocol2_AccessDataPoint(c_, dp);
                return true;
            }
        }
        DWORD base = 0;
        if (dp->AddressMode == ADRESSMODE_FIRMWARE) {
            base = L7_Drv_GetFirmwareBase(c_);
        } else if (dp->AddressMode == ADRESSMODE_USERWARE) {
            base = L7_Drv_GetUserwareBase(c_);
            if (base == 0) {
                NoUserwareMessage();
                return true;
            }
        }
        // An address past the last one with its base sends nothing.
        const auto at = drvx::MemoryPointAddress(dp->Address, base);
        if (none_ || !at) return true;
        const DWORD address = *at;
        L7_Drv_SelectIdentifiers(c_, dp->AddressMode, address, 0);
        const bool older = !L7_IsNewerModule(c_);
        if (dp->Send) {
            const WORD flags = drvx::MemoryWriteFlags(dp, c_->ProcessorType);
            const DWORD sent = L7_MemoryWriteToModulSend(c_, address, n, flags, WriteBuffer(dp));
            if (older && sent) {
                // The address telegram, then one per unit.
                std::vector<drvx::OpenMemory> asked{
                    {0, 0, BYTE((flags & ACCESS_OLD_RAM_ADDRESSING) ? 0 : n), 0x2E, true}};
                for (DWORD u = 0; u + 1 < sent; ++u) asked.push_back({0, 0, BYTE(u), 0x2F, false});
                NoteMemorySent(c_, slotNo_, i, asked);
            }
            budget_ += 2 * share_ * sent;
            // A write that went out to an older module ends pass 4; one that did not, nothing.
            return sent == 0 || fw >= 124;
        }
        if (dp->Receive) {
            const WORD flags = drvx::MemoryReadFlags(dp, c_->ProcessorType, n);
            if (!drvx::MemoryReadAtOnce(dp, c_->ProcessorType, n)) {
                DWORD sent = L7_MemoryReadToModulSend(c_, address, n, flags, BYTE(i));
                if (older) {
                    std::vector<drvx::OpenMemory> asked;
                    const BYTE code = c_->FirmwareVersion < 120 ? 0xAF : 0x2E;
                    for (DWORD u = 0; u < sent; ++u)
                        asked.push_back(
                            {0, 0, BYTE((flags & ACCESS_OLD_RAM_ADDRESSING) ? BYTE(i) + u : u), code, false});
                    NoteMemorySent(c_, slotNo_, i, asked);
                }
                if (rules_.readBudget) budget_ += 2 * share_ * sent;
            } else {
                drvx::StagedAnswer block(drvx::ReadBufferOf(dp, n), 1);
                if (L7_MemoryReadBlock(c_, address, flags, dp->OnlineDataType, n, block.Piece(0), list_, i)) {
                    block.CommitTo(ReadBuffer(dp));
                    Complete(dp);
                }
            }
        }
        return true;
    }

    drvx::AnswerStage& Stage() { return driver_.State().stages[slotNo_]; }

    // Userware variables without userware: the message at most every 10 s.
    void NoUserwareMessage() {
        IdleState& idle = driver_.State().idle[slotNo_];
        DWORD now = tdx::TickCount();
        if (idle.userwareMessageShown && now - idle.lastUserwareMessage < 10000) return;
        idle.userwareMessageShown = true;
        idle.lastUserwareMessage = now;
        Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.userwareVariable,
                                             "Die Userware-Variable konnte nicht ermittelt werden.\nBitte laden Sie "
                                             "eine Userware, die die "
                                             "Datei UWmodul.c enthält.(Gesamtbeschreibung Kapitel Mimrax)"));
    }

    drvx::Driver& driver_;
    const int slotNo_;
    S_SLOT* const slot_;
    S_DATAPOINT** const list_;
    const LONG count_;
    S_DRIVERSLOT* const c_;
    const char* const slotName_;
    const bool none_;
    const drvx::TransmitRules& rules_;
    // Time budget of the sends whose answers come later (one entry's share of the cycle each).
    const DWORD share_;
    DWORD budget_ = 0;
    const bool filesWait_;
    bool cached_ = false;
    bool transferred_ = false; // a transfer of the list ran to its end
};

// The list the passes walk. The server lists a point that is written and
// read in the same cycle twice, as the same record; it is served at its first
// place, so that its write goes out once. Its later places hold a record
// without node or flags, which no pass serves; the places keep their numbers
// (a read's answer names its entry's place).
class ServedList {
public:
    ServedList(S_DATAPOINT** list, LONG count) : entries_(list, list + std::max<LONG>(count, 0)) {
        blank_.Node = blank_.Device = &nobody_;
        for (size_t i = 1; i < entries_.size(); ++i)
            if (std::find(entries_.begin(), entries_.begin() + LONG(i), list[i]) != entries_.begin() + LONG(i))
                entries_[i] = &blank_;
    }
    S_DATAPOINT** Data() { return entries_.data(); }

private:
    S_DEVICE nobody_{};
    S_DATAPOINT blank_{};
    std::vector<S_DATAPOINT*> entries_;
};

// A routed line learns its gateway once (a gateway that does not answer ends the routing).
void LearnGateway(drvx::Driver& driver, S_DRIVERSLOT* c, int slotNo) {
    if (drvx::Description().transmit.identCache && drvx::TraitsOf(c).gatewayRouting && c->Routing &&
        driver.Tables(slotNo).directFirmware == 0 && !drvx::AnswersInPlace(c)) {
        DWORD fw = 0;
        c->AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(c));
        L7_Drv_GetFirmwareVersion(c, &fw, nullptr);
    }
}

} // namespace

LONG L7_Drv_SlotTransmitData(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    const int slotNo = SlotNumberOf(driver, slot);
    if (slotNo < 0) return 0;
    drvx::SlotCalls& calls = driver.State().calls[slotNo];
    std::lock_guard call(calls.mutex);
    S_DRIVERSLOT* c = &driver.Slot(slotNo);
    // The scan thread owns the context and the line meanwhile: the call is only counted.
    const bool scan = ScanRuns(*c);
    if (scan ? c->State != SLOTSTATE_OPEN : !L7_Drv_SlotReinit(c)) {
        Drv_DebugPrint("L7_Drv_SlotReinit() failed\n");
        return 0;
    }
    if (scan) {
        ++calls.transmitsInScan;
        return 0;
    }
    calls.FoldCounts(*c);
    ++c->CountTransmitCalls;
    LearnGateway(driver, c, slotNo);
    CycleScope scope(driver.State().cycle[slotNo], list, count);
    // The telegrams of earlier cycles are no longer waited for, nor their pieces kept.
    driver.State().openServices[slotNo].clear();
    driver.State().openMemory[slotNo].clear();
    driver.State().stages[slotNo].Clear();
    ServedList served(list, count);
    TransmitPasses passes(driver, slotNo, slot, served.Data(), count);
    if (!passes.Files() || !passes.CanIdPoints()) return passes.Stopped();
    if (passes.OwnsModulePasses() ? !passes.OwnModulePasses() : !passes.Restarts() || !passes.ModuleServices())
        return passes.Stopped();
    if (!passes.Radio()) return passes.Stopped();
    // What a line gathered goes out now.
    if (c->Line) c->Line->Flush();
    return passes.Result();
}

LONG L7_Drv_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    return L7_Drv_SlotReceiveData(drvx::CurrentDriver(), slot, list, count);
}

namespace {
// The server counts any value but 1 as answered: whatever ends a receive
// call, an entry still waiting for some of its answers stays unanswered.
struct ClampOutstanding {
    S_DATAPOINT** list;
    LONG count;
    ~ClampOutstanding() {
        for (LONG i = 0; list && i < count; ++i) {
            if (list[i]->Receive > 1) list[i]->Receive = 1;
            if (list[i]->Send > 1) list[i]->Send = 1;
        }
    }
};
} // namespace

LONG L7_Drv_SlotReceiveData(drvx::Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    const int slotNo = SlotNumberOf(driver, slot);
    if (slotNo < 0) return 0;
    ClampOutstanding clamp{list, count};
    drvx::SlotCalls& calls = driver.State().calls[slotNo];
    std::lock_guard call(calls.mutex);
    S_DRIVERSLOT* c = &driver.Slot(slotNo);
    if (c->State != SLOTSTATE_OPEN) return 0;
    if (ScanRuns(*c)) {
        ++calls.receivesInScan;
        return 0;
    }
    calls.FoldCounts(*c);
    ++c->CountReceiveCalls;
    // Pieces staged in the transmit call count only for entries still listed;
    // an answer not whole when the call ends starts anew with the next list.
    struct StageScope {
        drvx::AnswerStage& stage;
        ~StageScope() { stage.Clear(); }
    } stage{driver.State().stages[slotNo]};
    stage.stage.Keep(list, count);
    // The modules' answers: a cycle of real time, also on a faster clock.
    const DWORD cycle = tdx::AnswerLimit(Drv_GetSchedulerCycleByBaud(c));
    DWORD start = tdx::TickCount();
    LONG matched = 0;
    const auto collect = drvx::Description().transmit.collectAnswers;
    // A record listed twice takes each answer once, at its first place.
    ServedList served(list, count);
    for (;;) {
        if (ScanRuns(*c)) return 0;
        DWORD time, id;
        BYTE len, t[8];
        if (collect) {
            collect(c, served.Data(), count);
        } else {
            while (L7_ReceiveTelegram(c, &time, &id, &len, t))
                if (Dispatch(c, slotNo, served.Data(), count, id, t, len) >= 0) ++matched;
        }
        // A point being cleared still takes its own answers, but is not waited
        // for: its clear waits for the slot. A clear changes nothing another
        // entry's answer says, so the others are matched as always.
        bool outstanding = false;
        for (LONG i = 0; i < count && !outstanding; ++i)
            outstanding = list[i]->AddressMode != ADRESSMODE_CAN_ID_DIRECT && !list[i]->SemaClearDataPoint &&
                          (list[i]->Send || list[i]->Receive);
        // The window ends with the cycle, once as many telegrams matched as the
        // list has entries, or as soon as nothing is outstanding: the slot's
        // lock is held meanwhile, and an answer no entry waits for cannot come.
        DWORD now = tdx::TickCount();
        if (now - start >= cycle || now < start || matched >= count || !outstanding) break;
        if (c->Line) c->Line->WaitReceive(2);
        else tdx::SleepMs(2);
    }
    auto& ids = driver.Tables(slotNo).canIds;
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (dp->AddressMode != ADRESSMODE_CAN_ID_DIRECT || !dp->Receive) continue;
        const auto id = drvx::CanIdPointIdentifier(dp->Address, ExtendedIds(c));
        auto it = id ? ids.find(*id) : ids.end();
        // Only a frame that came since the point's last answer (its count) answers it.
        if (it == ids.end() || it->second.Count == DWORD(dp->CountOfRead)) continue;
        const DWORD size = drvx::CanIdReadBytes(dp);
        auto rb = ReadBuffer(dp);
        for (DWORD b = 0; b < size && b < rb.size(); ++b) rb[b] = it->second.Data[b];
        dp->Timestamp = it->second.TickCount;
        dp->CountOfRead = LONG(it->second.Count);
        dp->Receive = 0;
    }
    if (slotNo == 0 && driver.Simulation()) drvx::SendSimulatorFrames(*c);
    return 1;
}
