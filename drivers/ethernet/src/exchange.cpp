// This driver's rules in the frame's slot cycle: the server's data list into
// "D:" batches and module information requests, the answers back into the
// list, the module cache, and the block transfers of module memory.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <driverx/answer_stage.h>
#include <driverx/drvlog.h>
#include <driverx/progress.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <tellmar/device_api.h>

#include "download.h"
#include "ether.h"

namespace eth {

namespace {

// The slot's module cache (none for a context of no slot).
drvx::ModuleCache* Modules(const S_ETHERSLOT& ctx) { return ctx.Tables ? &ctx.Tables->modules : nullptr; }

const char* NodeNameOf(const S_DATAPOINT* dp) { return dp->Node ? reinterpret_cast<const char*>(dp->Node) : ""; }

bool IsN(const S_DATAPOINT* dp) { return NodeNameOf(dp)[0] == 'N'; }

// An answer arrived: time stamp and read count.
void Stamp(S_DATAPOINT* dp) {
    dp->Timestamp = tdx::TickCount();
    ++dp->CountOfRead;
}

void Decrement(WORD& w) {
    if (w) --w;
}

// Takes 4 answer bytes as word `word` of the point's read, staged until its
// last outstanding word: then the whole answer goes into the read buffer and
// counts once; an answer cut short (a word missing) leaves the point unanswered.
void TakeWord(drvx::AnswerStage& stage, S_DATAPOINT* dp, DWORD word, const BYTE* bytes) {
    const DWORD w = drvx::EntryValueSize(dp);
    auto value = stage.Piece(dp, w, (w + 3) / 4, word);
    const DWORD offset = word * 4;
    if ((dp->Access & ACCESS_RD) && offset < value.size())
        memcpy(value.data() + offset, bytes, std::min<size_t>(4, value.size() - offset));
    Decrement(dp->Receive);
    if (dp->Receive != 0) return;
    if (stage.Commit(dp)) Stamp(dp);
    else dp->Receive = 1;
}

// Bytes of the write buffer from `offset` that lie within the first `limit`.
DWORD WriteBytes(const S_DATAPOINT* dp, DWORD offset, DWORD limit) {
    if (!dp->DataBufferWrite) return 0;
    return offset < limit ? limit - offset : 0;
}

// A memory point's address with its mode's base (nothing past 0xFFFFFFFF).
std::optional<DWORD> StartAddress(DWORD firmwareBase, DWORD userwareBase, const S_DATAPOINT* dp) {
    DWORD base = 0;
    if (dp->AddressMode == ADRESSMODE_FIRMWARE) base = firmwareBase;
    if (dp->AddressMode == ADRESSMODE_USERWARE) base = userwareBase;
    return drvx::MemoryPointAddress(dp->Address, base);
}

// Whether the batch's telegrams name every byte of a memory point as itself.
bool MemoryNamed(DWORD firmwareBase, DWORD userwareBase, const S_DATAPOINT* dp) {
    const auto start = StartAddress(firmwareBase, userwareBase, dp);
    return start && drvx::MemoryRangeNamed(*start, drvx::EntryValueSize(dp));
}

bool MemoryMode(BYTE mode) {
    return mode == ADRESSMODE_C_VARIABLE || mode == ADRESSMODE_SCRIVORA_VARIABLE || mode == ADRESSMODE_USERWARE ||
           mode == ADRESSMODE_FIRMWARE;
}

// The userware offset of system variable `number` (1..5).
std::optional<DWORD> SystemVariableOffset(DWORD number) {
    static const DWORD offsets[] = {0, 576, 584, 580, 592, 593};
    if (number < 1 || number > 5) return std::nullopt;
    return offsets[number];
}

void SetCurrentNode(S_ETHERSLOT& ctx, const char* slotName, const S_DATAPOINT* dp) {
    ctx.SlotName = slotName;
    ctx.NodeName = NodeNameOf(dp);
    DWORD n = 0;
    ctx.NodeNumber = NodeNumber(ctx.NodeName, n) ? n : 0;
}

// The written path of a handle data point, within its buffer.
std::string WrittenPath(const S_DATAPOINT* dp) {
    const char* p = reinterpret_cast<const char*>(dp->DataBufferWrite);
    return std::string(p, strnlen(p, size_t(std::max<LONG>(dp->SizeDataBuffer, 0))));
}

// After a download: the module must answer again within 20000 ms of real time, else it leaves the cache.
void AwaitRestart(S_DRIVERSLOT* c, S_ETHERSLOT& ctx, DWORD node) {
    const S_DATAPOINT* dp = c->Entry;
    if (Ethernet_GetModulInformation(ctx, node, dp)) return;
    const int slot = ctx.SlotIndex;
    const DWORD ended = tdx::TickCount(), limit = tdx::AnswerLimit(20000);
    const char* text = Text(10109, "Warte bis Zielsystem neu gestartet wurde!");
    Progress_Start(slot, nullptr, nullptr, "Download", text, "PROGRESS_AVI");
    bool answered = false;
    for (DWORD elapsed = 0; elapsed < limit && !answered; elapsed = tdx::TickCount() - ended) {
        Progress_SetPos(slot, LONG(uint64_t(elapsed) * 100 / limit), text);
        answered = Ethernet_GetModulInformation(ctx, node, dp);
        if (!answered) tdx::SleepMs(500);
    }
    Progress_SetPos(slot, 100, "");
    if (!answered) {
        if (Ethernet_IsModulKnown(ctx, node)) ctx.FirmwareVersion = 0;
        L7_Drv_ForgetModul(c, ctx.SlotName, ctx.NodeName);
        ctx.UserwareBase = 0;
    }
}

} // namespace

bool Ethernet_IsModulKnown(S_ETHERSLOT& ctx, DWORD node) {
    auto* modules = Modules(ctx);
    return modules && modules->Contains(node);
}

size_t CachedModules(int slot) { return drvx::CurrentDriver().Tables(slot).modules.Size(); }

bool Ethernet_LoadModulInfo(S_ETHERSLOT& ctx, const S_DATAPOINT* dp) {
    if (!IsN(dp)) return true;
    ctx.NodeName = NodeNameOf(dp);
    DWORD n = 0;
    if (!NodeNumber(ctx.NodeName, n)) return false;
    ctx.NodeNumber = n;
    ctx.AnswerTimeout = kAnswerTimeout;
    auto* modules = Modules(ctx);
    if (!modules) return false;
    const auto known = modules->Find(n);
    if (!known) return false;
    const S_MODULINFO& m = *known;
    ctx.ProcessorType = m.ProcessorType;
    ctx.FirmwareVersion = m.FirmwareVersion;
    ctx.FirmwareBase = m.FirmwareBase;
    ctx.UserwareBase = m.UserwareBase;
    ctx.ModuleAddress = m.LineAddress;
    return true;
}

void Ethernet_StoreModulInfo(S_ETHERSLOT& ctx, DWORD node, const BYTE* answer, size_t length, uint32_t sender) {
    auto* modules = Modules(ctx);
    if (!modules || modules->Contains(node)) return;
    Ethernet_ParseModuleAnswer(ctx, answer, length, sender);
    S_MODULINFO m{};
    m.ProcessorType = ctx.ProcessorType;
    m.FirmwareVersion = ctx.FirmwareVersion;
    m.FirmwareBase = ctx.FirmwareBase;
    m.UserwareBase = ctx.UserwareBase;
    m.LineAddress = ctx.ModuleAddress;
    snprintf(m.Description, sizeof m.Description, "%s", ctx.Field4);
    modules->Set(node, m);
}

bool Ethernet_MapSystemVariable(S_ETHERSLOT& ctx, S_DATAPOINT* dp) {
    if (ctx.UserwareBase == 0) {
        Drv_ShowMessageAsync(Text(10078,
                                  "In dem angesprochenen Modul läuft keine Userware bzw. ist diese angehalten\n"
                                  "==> Neu einschalten und ggf. Userware neu laden"));
        return false;
    }
    const auto offset = SystemVariableOffset(dp->Address);
    const auto address = offset ? drvx::MemoryPointAddress(ctx.UserwareBase, *offset) : std::nullopt;
    if (!address) return false;
    dp->AddressMode = ADRESSMODE_C_VARIABLE;
    dp->Address = *address;
    return true;
}

bool ModulePlace(const S_DATAPOINT* dp, DWORD number, const S_MODULINFO* module, S_DATAPOINTPLACE* place) {
    if (dp->AddressMode != ADRESSMODE_SCRIVORA_VARIABLE) return drvx::FrameModulePlace(dp, number, module, place);
    // A system variable is the userware's memory at its offset.
    const auto offset = SystemVariableOffset(dp->Address);
    if (!offset || !module || module->UserwareBase == 0) return false;
    const auto address = drvx::MemoryPointAddress(module->UserwareBase, *offset);
    const DWORD bytes = drvx::EntryValueSize(dp);
    if (!address || bytes == 0) return false;
    *place = {number, drvx::kSpaceMemory, *address, bytes, bytes};
    return true;
}

bool ModuleCarried(const S_DATAPOINT* dp, const S_MODULINFO* module) {
    DWORD node = 0;
    if (!NodeNumber(NodeNameOf(dp), node)) return false; // a node the line cannot name
    const DWORD w = drvx::EntryValueSize(dp);
    if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE) {
        // A number the driver maps onto no address is taken as it always was: the
        // direct link registers the module's system variables on every driver.
        const auto offset = SystemVariableOffset(dp->Address);
        if (!offset || !module) return true;
        const auto address = drvx::MemoryPointAddress(module->UserwareBase, *offset);
        return module->UserwareBase != 0 && address && drvx::MemoryRangeNamed(*address, w);
    }
    if (!MemoryMode(dp->AddressMode)) return true;
    // A base not known yet only adds to the address.
    if (!module && dp->AddressMode != ADRESSMODE_C_VARIABLE)
        return drvx::MemoryNamedIn(drvx::MemoryFormat::Older, dp->Address, w, 0);
    return MemoryNamed(module ? module->FirmwareBase : 0, module ? module->UserwareBase : 0, dp);
}

namespace {

// The match of one answer telegram with an entry whose node's module information is loaded.
bool MatchLoaded(S_ETHERSLOT& ctx, drvx::AnswerStage& stage, S_DATAPOINT* dp, const BYTE* t) {
    if ((!dp->Send && !dp->Receive) || !IsN(dp)) return false;
    DWORD w = drvx::EntryValueSize(dp);
    DWORD n = (w + 3) / 4;
    if (dp->AddressMode == ADRESSMODE_DIRECT) {
        // The answer names the code and index of one of the point's units, as they were sent.
        const auto unit = drvx::ParameterAnswerUnit(dp->Address, n, t[2], t[3]);
        if (t[0] != 0 || !unit) return false;
        if (t[3] & 0x80) {
            if (!dp->Receive) return false;
            TakeWord(stage, dp, *unit, t + 4);
        } else {
            // A write's answer never completes a read.
            if (!dp->Send) return false;
            Decrement(dp->Send);
        }
        return true;
    }
    if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE && !Ethernet_MapSystemVariable(ctx, dp)) return false;
    if (!MemoryMode(dp->AddressMode)) return false;
    const DWORD address = drvx::MemoryAddressOf(tdx::GetBe32(t));
    if (!MemoryNamed(ctx.FirmwareBase, ctx.UserwareBase, dp)) return false;
    const DWORD start = *StartAddress(ctx.FirmwareBase, ctx.UserwareBase, dp);
    if (address < start || address - start >= w) return false;
    // The answer of a read (kind 4) only for a read, of a write only for a write.
    const bool readAnswer = (t[0] >> 5) == 4;
    if (readAnswer ? !dp->Receive : !dp->Send) return false;
    if (!readAnswer) {
        Decrement(dp->Send);
        return true;
    }
    TakeWord(stage, dp, (address - start) / 4, t + 4);
    return true;
}

} // namespace

bool Ethernet_MatchAnswer(S_ETHERSLOT& ctx, S_DATAPOINT* dp, const BYTE* t) {
    Ethernet_LoadModulInfo(ctx, dp);
    return MatchLoaded(ctx, drvx::SlotStage(drvx::CurrentDriver(), ctx.SlotIndex), dp, t);
}

void DeviceFileEntry(S_DRIVERSLOT* c, const char* slotName, S_DATAPOINT* dp) {
    UdpLine* line = LineOf(*c);
    if (!line) return;
    S_ETHERSLOT& ctx = line->Context();
    SetCurrentNode(ctx, slotName, dp);
    if (dp->Address == 0 && dp->Receive) {
        ctx.AttributeCheck = Att_CheckFileMemory(ctx, dp);
        dp->Receive = 0;
    } else if (dp->Address == 1 && dp->Send && dp->DataBufferWrite &&
               DownloadRoutine(ctx, slotName, ctx.NodeName, WrittenPath(dp).c_str(), 7, dp)) {
        dp->Send = 0;
    }
}

DWORD RunDownload(S_DRIVERSLOT* c, const char* slotName, const char*, const char* file, DWORD flags) {
    UdpLine* line = LineOf(*c);
    if (!line || !c->Entry) return 0;
    S_ETHERSLOT& ctx = line->Context();
    SetCurrentNode(ctx, slotName, c->Entry);
    return DownloadRoutine(ctx, slotName, ctx.NodeName, file, flags, c->Entry);
}

void AfterDownload(S_DRIVERSLOT* c, const char*, const char*) {
    if (UdpLine* line = LineOf(*c)) AwaitRestart(c, line->Context(), line->Context().NodeNumber);
}

bool ModulePasses(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count) {
    UdpLine* line = LineOf(*c);
    if (!line) return false;
    S_ETHERSLOT& ctx = line->Context();
    const char* slotName = slot ? slot->Name : "";
    const uint32_t local = ctx.LocalAddress;

    // Module information of the nodes the server restarts.
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !IsN(dp)) continue;
        if (dp->SemaClearDataPoint) return false;
        if (dp->OnlineDataType != DATATYPE_ERRORTELEGRAMM) continue;
        SetCurrentNode(ctx, slotName, dp);
        DWORD node = 0;
        if (!NodeNumber(ctx.NodeName, node)) {
            Drv_DebugPrint("ETHERNET: node %s is not served\n", ctx.NodeName);
            continue;
        }
        if (Ethernet_IsModulKnown(ctx, node) || node == 0) {
            if (node == 0 && !Ethernet_IsModulKnown(ctx, 0)) {
                std::string answer = FabricatedAnswer(local);
                Ethernet_StoreModulInfo(ctx, 0, reinterpret_cast<const BYTE*>(answer.data()), answer.size(), local);
            }
            dp->Send = dp->Receive = 0;
            Stamp(dp);
            continue;
        }
        ctx.FirmwareVersion = 0;
        line->AskModule(node, Ethernet_GetTargetAddress(dp, local));
    }
    // Data of the cached nodes, into the line's batches.
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !IsN(dp)) continue;
        if (dp->SemaClearDataPoint) return false;
        if (dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM) continue;
        SetCurrentNode(ctx, slotName, dp);
        if (!Ethernet_LoadModulInfo(ctx, dp)) continue;
        DWORD w = drvx::EntryValueSize(dp); // never more than the point's buffer holds
        WORD units = WORD((w + 3) / 4);
        // A point written and read in one cycle: its write's telegrams, then its read's,
        // each counting its own answers.
        const bool write = dp->Send != 0, read = dp->Receive != 0;
        if (!read && !write) continue;
        BYTE t[8];
        if (dp->AddressMode == ADRESSMODE_DIRECT) {
            // A point whose units cannot all be named sends nothing and stays unanswered.
            if (!drvx::ParameterUnitsAddressable(dp->Address, units)) continue;
            if (write) dp->Send = units;
            if (read) dp->Receive = units;
            for (bool reading : {false, true}) {
                if (!(reading ? read : write)) continue;
                for (DWORD k = 0; k < units; ++k) {
                    t[0] = 0;
                    t[1] = 0x20;
                    t[2] = BYTE(drvx::ParameterIndex(dp->Address) + k);
                    t[3] = BYTE(drvx::ParameterCode(dp->Address) | (reading ? 0x80 : 0));
                    memset(t + 4, 0, 4);
                    if (!reading) {
                        // A narrow value goes in its whole unit, as the buffer holds it.
                        DWORD avail = WriteBytes(dp, k * 4, units * 4u);
                        if (avail) memcpy(t + 4, dp->DataBufferWrite + k * 4, std::min<DWORD>(avail, 4));
                    }
                    line->Send(ctx.NodeNumber, 8, t);
                }
            }
            continue;
        }
        if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE && !Ethernet_MapSystemVariable(ctx, dp)) continue;
        if (!MemoryMode(dp->AddressMode)) continue;
        // A point whose bytes the telegrams cannot all name sends nothing and stays unanswered.
        if (!MemoryNamed(ctx.FirmwareBase, ctx.UserwareBase, dp)) continue;
        const DWORD start = *StartAddress(ctx.FirmwareBase, ctx.UserwareBase, dp);
        if (write) dp->Send = units;
        if (read) dp->Receive = units;
        for (bool reading : {false, true}) {
            if (!(reading ? read : write)) continue;
            for (DWORD offset = 0; offset < w;) {
                DWORD step;
                if (reading) {
                    step = Ethernet_BuildFrameHeader(t, start + offset, true, 4, nullptr, 0);
                } else {
                    DWORD avail = WriteBytes(dp, offset, w);
                    step = Ethernet_BuildFrameHeader(t, start + offset, false, w - offset,
                                                     avail ? dp->DataBufferWrite + offset : nullptr, avail);
                }
                line->Send(ctx.NodeNumber, 8, t);
                if (step == 0) break;
                offset += step;
            }
        }
    }
    return true; // the frame's cycle flushes the batch
}

void CollectAnswers(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG count) {
    UdpLine* line = LineOf(*c);
    if (!line || count <= 0) return; // an empty list leaves the ring to the next one
    S_ETHERSLOT& ctx = line->Context();
    drvx::AnswerStage& stage = drvx::SlotStage(c);
    static thread_local std::vector<int32_t> nodes; // node number of each entry (-1: none)
    Answer a;
    while (line->NextAnswer(a)) {
        if (a.kind == 'D') {
            // The entries of the answering node, its module information loaded once per answer.
            nodes.resize(size_t(std::max<LONG>(count, 0)));
            LONG first = -1;
            for (LONG i = 0; i < count; ++i) {
                DWORD node = 0;
                nodes[size_t(i)] = list[i] && NodeNumber(NodeNameOf(list[i]), node) ? int32_t(node) : -1;
                if (first < 0 && nodes[size_t(i)] == int32_t(a.node)) first = i;
            }
            if (first < 0) continue;
            Ethernet_LoadModulInfo(ctx, list[first]);
            for (DWORD k = 0; k < a.count; ++k)
                for (LONG i = first; i < count; ++i)
                    if (nodes[size_t(i)] == int32_t(a.node)) MatchLoaded(ctx, stage, list[i], a.data + 8 + 8 * k);
        } else {
            for (LONG i = 0; i < count; ++i) {
                S_DATAPOINT* dp = list[i];
                DWORD n = 0;
                if (!dp || dp->OnlineDataType != DATATYPE_ERRORTELEGRAMM || !IsN(dp) ||
                    !NodeNumber(NodeNameOf(dp), n) || n != a.node)
                    continue;
                Ethernet_StoreModulInfo(ctx, a.node, a.data, a.length, a.sender);
                dp->Send = dp->Receive = 0;
                Stamp(dp);
            }
        }
    }
}

bool Ethernet_GetModulInformation(S_ETHERSLOT& ctx, DWORD node, const S_DATAPOINT* dp) {
    char request[64];
    int len = snprintf(request, sizeof request, "B:%s,IP=%s", "????", DottedAddress(ctx.LocalAddress).c_str());
    if (!Ethernet_SendFrame(ctx, Ethernet_GetTargetAddress(dp, ctx.LocalAddress), request, size_t(len))) return false;
    static thread_local BYTE data[kRingData];
    const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(1000);
    while (tdx::TickCount() - start < limit) {
        sockaddr_in from{};
        size_t length = 0;
        while (Ethernet_RingGet(ctx.SlotIndex, from, data, length)) {
            if (from.sin_addr.s_addr == ctx.LocalAddress || length < 12 || data[0] != 'B' || data[1] != '=') continue;
            char digits[4] = {char(data[3]), char(data[4]), char(data[5]), 0};
            char asked[4] = {char(data[9]), char(data[10]), char(data[11]), 0};
            char want[8];
            snprintf(want, sizeof want, "%03u", unsigned(node));
            if (DWORD(atoi(digits)) != LastByte(ctx.LocalAddress) || strcmp(asked, want) != 0) continue;
            Ethernet_ParseModuleAnswer(ctx, data, length, from.sin_addr.s_addr);
            return true;
        }
        WaitRing(ctx.SlotIndex, 5);
    }
    Drv_LogPrint("Ethernet_GetModulInformation:: no valid datas protocol %d", 20);
    return false;
}

DWORD Ethernet_MemoryBlock(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, bool read) {
    if (length == 0 || !drvx::MemoryRangeNamed(address, length)) return 0;
    BYTE t[8];
    bool sent = false;
    for (DWORD offset = 0; offset < length;) {
        DWORD step = read ? Ethernet_BuildFrameHeader(t, address + offset, true, 4, nullptr, 0)
                          : Ethernet_BuildFrameHeader(t, address + offset, false, length - offset, buffer + offset,
                                                      length - offset);
        if (Ethernet_AddToBatch(ctx, t)) {
            sent = !ctx.batch.open;
            break;
        }
        if (step == 0) break;
        offset += step;
    }
    if (!sent && !Ethernet_FlushBatch(ctx)) return 0;
    static thread_local BYTE data[kRingData];
    const DWORD timeout = tdx::AnswerLimit(ctx.AnswerTimeout ? ctx.AnswerTimeout : kAnswerTimeout);
    const DWORD start = tdx::TickCount();
    while (tdx::TickCount() - start < timeout) {
        sockaddr_in from{};
        size_t got = 0;
        while (Ethernet_RingGet(ctx.SlotIndex, from, data, got)) {
            if (from.sin_addr.s_addr != ctx.ModuleAddress || got < 16 || data[0] != 'D' || data[1] != '=') continue;
            char digits[4] = {char(data[3]), char(data[4]), char(data[5]), 0};
            if (DWORD(atoi(digits)) != ctx.NodeNumber) continue;
            if (drvx::MemoryAddressOf(tdx::GetBe32(data + 8)) != address) continue;
            if (!read) return length;
            DWORD n = std::min<DWORD>(DWORD(data[6] | data[7] << 8), DWORD((got - 8) / 8));
            for (DWORD k = 0; k < n && k * 4 < length; ++k)
                memcpy(buffer + k * 4, data + 8 + 8 * k + 4, std::min<DWORD>(4, length - k * 4));
            return length;
        }
        WaitRing(ctx.SlotIndex, 5);
    }
    return 0;
}

namespace {
bool Transfer(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, int tries, bool read) {
    if (length == 0 || tries <= 0) return true;
    for (int t = 0; t < tries; ++t) {
        bool ok = true;
        for (DWORD offset = 0; offset < length && ok; offset += kChunkBytes) {
            DWORD n = std::min<DWORD>(kChunkBytes, length - offset);
            ok = Ethernet_MemoryBlock(ctx, address + offset, buffer + offset, n, read) == n;
        }
        if (ok) return true;
    }
    return false;
}
} // namespace

bool L7_MemoryReadRetry(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, int tries) {
    return Transfer(ctx, address, buffer, length, tries, true);
}

bool L7_MemoryWriteRetry(S_ETHERSLOT& ctx, DWORD address, const BYTE* buffer, DWORD length, int tries) {
    return Transfer(ctx, address, const_cast<BYTE*>(buffer), length, tries, false);
}

} // namespace eth
