// The cyclic exchange: the server's data list into "D:" batches and module
// information requests, the answers back into the list, the module cache,
// and the block transfers of module memory.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <driverx/drvlog.h>
#include <driverx/progress.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <tellmar/device_api.h>

#include "download.h"
#include "ether.h"

namespace eth {

namespace {

// Runs the cyclic data exchange of a slot over UDP. The transmit call turns open list entries into
// telegrams and sets their Send or Receive counter to the number of answers due; the receive call
// drains the ring, matches answers to entries and counts down until nothing is open or the cycle
// time is over. Both rest on a module cache per slot: a node's data goes out only after its module
// information has been stored. Downloads and memory checks use the blocking transfers at the end,
// which read the same ring and take node and module address from the slot context.
struct Cache {
    std::mutex lock;
    std::unordered_map<DWORD, S_ETHERMODUL> modules;
    // Where each node's module information request went (slot thread only).
    std::unordered_map<DWORD, uint32_t> asked;
};

// The slot number is used as an index without a check, so it must already lie within 0 to
// kMaxSlots - 1.
Cache& C(int slot) {
    static Cache caches[kMaxSlots];
    return caches[slot];
}

const char* NodeNameOf(const S_DATAPOINT* dp) { return dp->Node ? reinterpret_cast<const char*>(dp->Node) : ""; }

bool IsN(const S_DATAPOINT* dp) { return NodeNameOf(dp)[0] == 'N'; }

// An answer arrived: time stamp and read count.
void Stamp(S_DATAPOINT* dp) {
    dp->Timestamp = tdx::TickCount();
    ++dp->CountOfRead;
}

// The slot's frames, unless a scan owns the slot.
bool GetReceiveQueue(int slot, sockaddr_in& from, BYTE* data, size_t& length) {
    if (ScanSlot() == slot) return false;
    return Ethernet_RingGet(slot, from, data, length);
}

// Stores 4 answer bytes as word `word` of the read buffer, never past w or the buffer.
void StoreWord(S_DATAPOINT* dp, DWORD word, const BYTE* bytes) {
    if (!dp->DataBufferRead || !(dp->Access & ACCESS_RD)) return;
    // The smaller of entry size and buffer size sets the limit, a negative buffer size counting as
    // 0. With 6 bytes in both, word 0 copies 4 bytes, word 1 copies the last 2 and word 2 is
    // dropped.
    DWORD limit = std::min<DWORD>(EntrySize(dp), DWORD(std::max<LONG>(dp->SizeDataBuffer, 0)));
    DWORD offset = word * 4;
    if (offset >= limit) return;
    memcpy(dp->DataBufferRead + offset, bytes, std::min<DWORD>(4, limit - offset));
}

// Bytes of the write buffer from `offset` that lie within w and the buffer.
DWORD WriteBytes(const S_DATAPOINT* dp, DWORD offset) {
    if (!dp->DataBufferWrite) return 0;
    DWORD limit = std::min<DWORD>(EntrySize(dp), DWORD(std::max<LONG>(dp->SizeDataBuffer, 0)));
    return offset < limit ? limit - offset : 0;
}

// Firmware and userware addresses are relative to bases that differ from module to module, so the
// context must hold the values of this entry's node before the call. Other modes pass the address
// through unchanged.
DWORD StartAddress(const S_ETHERSLOT& ctx, const S_DATAPOINT* dp) {
    if (dp->AddressMode == ADRESSMODE_FIRMWARE) return dp->Address + ctx.FirmwareBase;
    if (dp->AddressMode == ADRESSMODE_USERWARE) return dp->Address + ctx.UserwareBase;
    return dp->Address;
}

// The modes whose telegrams carry a memory address. ADRESSMODE_DIRECT is not among them, because
// its telegrams are matched by a 15-bit key instead.
bool MemoryMode(BYTE mode) {
    return mode == ADRESSMODE_C_VARIABLE || mode == ADRESSMODE_SCRIVORA_VARIABLE || mode == ADRESSMODE_USERWARE ||
           mode == ADRESSMODE_FIRMWARE;
}

// A name that NodeNumber rejects ends up as node 0, which is also a valid number. Code that must
// tell the two apart has to call NodeNumber again, as pass 2 of the transmit call does.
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

// After a download: the module must answer again within 20000 ms, else it leaves the cache.
void AwaitRestart(S_ETHERSLOT& ctx, DWORD node) {
    // A module that answers at once needs no progress display.
    if (Ethernet_GetModulInformation(ctx, node)) return;
    const int slot = ctx.SlotIndex;
    const DWORD ended = tdx::TickCount();
    const char* text = Text(10109, "Warte bis Zielsystem neu gestartet wurde!");
    Progress_Start(slot, nullptr, nullptr, "Download", text, "PROGRESS_AVI");
    bool answered = false;
    // The position is elapsed time divided by 200, so 5000 ms shows 25 and 20000 ms would be 100.
    // One failed try can take about 1000 ms of waiting plus the 500 ms pause, which leaves room
    // for some 14 tries.
    for (DWORD elapsed = 0; elapsed < 20000 && !answered; elapsed = tdx::TickCount() - ended) {
        Progress_SetPos(slot, LONG(elapsed / 200), text);
        answered = Ethernet_GetModulInformation(ctx, node);
        if (!answered) tdx::SleepMs(500);
    }
    Progress_SetPos(slot, 100, "");
    if (!answered) {
        // With the entry gone, pass 3 sends this node no data until a new module information
        // answer has been stored.
        L7_Drv_ForgetModul(ctx, node);
        ctx.UserwareBase = 0;
    }
}

// Stops at 0, because a repeated answer would otherwise wrap the unsigned counter to 65535 and
// leave the entry open.
void Decrement(WORD& w) {
    if (w) --w;
}

} // namespace

// Size of an entry's value in bytes, from which the telegram count, address range and buffer
// limits are derived. Bits are packed but take at least one target value: 20 bits need (20 + 7) /
// 8 = 3 bytes, or 4 if the target type has 4. Fewer than two elements count as one target value,
// while longer arrays go by the online type. A size of zero or less becomes 0.
DWORD EntrySize(const S_DATAPOINT* dp) {
    LONG online = dp->OnlineDataType, target = dp->TargetDataType, count = dp->Count;
    LONG w;
    if (online == DATATYPE_STRING && target != DATATYPE_STRING) w = DataTypeSize(target);
    else if (online == DATATYPE_BIT) w = std::max<LONG>((count + 7) / 8, DataTypeSize(target));
    else if (count < 2) w = DataTypeSize(target);
    else w = count * DataTypeSize(online);
    return w > 0 ? DWORD(w) : 0;
}

// Takes the cache lock itself. The mutex is not recursive, so calling this with the lock held
// would block for good; Ethernet_StoreModulInfo therefore asks first and locks afterwards.
bool Ethernet_IsModulKnown(S_ETHERSLOT& ctx, DWORD node) {
    Cache& c = C(ctx.SlotIndex);
    std::lock_guard<std::mutex> lock(c.lock);
    return c.modules.count(node) != 0;
}

size_t CachedModules(int slot) {
    std::lock_guard<std::mutex> lock(C(slot).lock);
    return C(slot).modules.size();
}

// Copies a node's cached values into the slot context, which the address calculation and the
// matching then read. A node name without a leading N returns true and leaves the context alone.
// On a cache miss the result is false, with name, number and timeout already set to the new node
// but the module values still those held before.
bool Ethernet_LoadModulInfo(S_ETHERSLOT& ctx, const S_DATAPOINT* dp) {
    if (!IsN(dp)) return true;
    ctx.NodeName = NodeNameOf(dp);
    DWORD n = 0;
    if (!NodeNumber(ctx.NodeName, n)) return false;
    ctx.NodeNumber = n;
    ctx.AnswerTimeout = kAnswerTimeout;
    Cache& c = C(ctx.SlotIndex);
    std::lock_guard<std::mutex> lock(c.lock);
    auto it = c.modules.find(n);
    if (it == c.modules.end()) return false;
    const S_ETHERMODUL& m = it->second;
    ctx.ProcessorType = m.ProcessorType;
    ctx.FirmwareVersion = m.FirmwareVersion;
    ctx.FirmwareBase = m.FirmwareBase;
    ctx.Field7 = m.Field7;
    ctx.UserwareBase = m.UserwareBase;
    ctx.ModuleAddress = m.ModuleAddress;
    memcpy(ctx.Field1, m.Field1, sizeof m.Field1);
    ctx.Field1[4] = 0;
    return true;
}

// The first answer wins: a known node returns before parsing, so a repeated answer changes neither
// the cache nor the context. To take in new values, for instance after a download, the node has to
// be forgotten first.
void Ethernet_StoreModulInfo(S_ETHERSLOT& ctx, DWORD node, const BYTE* answer, size_t length, uint32_t sender) {
    if (Ethernet_IsModulKnown(ctx, node)) return;
    Ethernet_ParseModuleAnswer(ctx, answer, length, sender);
    S_ETHERMODUL m;
    m.ProcessorType = ctx.ProcessorType;
    m.FirmwareVersion = ctx.FirmwareVersion;
    m.FirmwareBase = ctx.FirmwareBase;
    m.Field7 = ctx.Field7;
    m.UserwareBase = ctx.UserwareBase;
    m.ModuleAddress = ctx.ModuleAddress;
    memcpy(m.Field1, ctx.Field1, 4);
    Cache& c = C(ctx.SlotIndex);
    std::lock_guard<std::mutex> lock(c.lock);
    c.modules.emplace(node, m);
}

// The firmware version in the context is cleared only if the node really was cached; for an
// unknown node nothing changes.
void L7_Drv_ForgetModul(S_ETHERSLOT& ctx, DWORD node) {
    Cache& c = C(ctx.SlotIndex);
    std::lock_guard<std::mutex> lock(c.lock);
    if (c.modules.erase(node)) ctx.FirmwareVersion = 0;
}

// The map of asked addresses is read and written elsewhere without the lock, so this call belongs
// on the slot's own thread.
void L7_Drv_FreeModulCache(S_ETHERSLOT& ctx) {
    Cache& c = C(ctx.SlotIndex);
    std::lock_guard<std::mutex> lock(c.lock);
    c.modules.clear();
    c.asked.clear();
}

// Turns a system variable number into a memory address and writes it back into the data point:
// number 3 becomes the userware base plus 580. Since the mode changes to ADRESSMODE_C_VARIABLE as
// well, later calls see an ordinary variable and do not map it a second time. Without userware
// there is no base to add, so the point stays as it is and the user gets a message.
bool Ethernet_MapSystemVariable(S_ETHERSLOT& ctx, S_DATAPOINT* dp) {
    if (ctx.UserwareBase == 0) {
        Drv_ShowMessageAsync(Text(10078,
                                  "In dem angesprochenen Modul läuft keine Userware bzw. ist diese angehalten\n"
                                  "==> Neu einschalten und ggf. Userware neu laden"));
        return false;
    }
    // Indexed by the variable number; entry 0 only fills the place, as numbers outside 1 to 5 are
    // refused before the lookup.
    static const DWORD offsets[] = {0, 576, 584, 580, 592, 593};
    if (dp->Address < 1 || dp->Address > 5) return false;
    dp->AddressMode = ADRESSMODE_C_VARIABLE;
    dp->Address = ctx.UserwareBase + offsets[dp->Address];
    return true;
}

namespace {

// The match of one answer telegram with an entry whose node's module information is loaded.
bool MatchLoaded(S_ETHERSLOT& ctx, S_DATAPOINT* dp, const BYTE* t) {
    if ((!dp->Send && !dp->Receive) || !IsN(dp)) return false;
    DWORD w = EntrySize(dp);
    DWORD n = (w + 3) / 4;
    if (dp->AddressMode == ADRESSMODE_DIRECT) {
        if (t[0] != 0) return false;
        // The key is made of address bits 0 to 7 and 16 to 23; bits 8 to 15 take no part. Address
        // 0x00020010 gives 0x0210, and a 10-byte entry needs 3 words, so it accepts keys 0x0210 to
        // 0x0212. In the telegram the top bit of byte 3 marks a read and is masked off the key.
        // The transmit call must build its keys the same way.
        DWORD key0 = (dp->Address & 0xFF) | ((dp->Address >> 16) & 0xFF) << 8;
        DWORD key = t[2] | DWORD(t[3] & 0x7F) << 8;
        if (key < key0 || key >= key0 + n) return false;
        if (t[3] & 0x80) {
            if (!dp->Receive) return false;
            Decrement(dp->Receive);
            Stamp(dp);
            StoreWord(dp, key - key0, t + 4);
        } else {
            // A write's answer never completes a read.
            if (!dp->Send) return false;
            Decrement(dp->Send);
            if (dp->Receive) {
                Decrement(dp->Receive);
                Stamp(dp);
            }
        }
        return true;
    }
    if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE && !Ethernet_MapSystemVariable(ctx, dp)) return false;
    if (!MemoryMode(dp->AddressMode)) return false;
    // The top three bits of the first byte hold the telegram kind and the other 29 bits the
    // address. A first word of 0x80001000 is thus kind 4, a read answer, for address 0x1000.
    DWORD address = tdx::GetBe32(t) & 0x1FFFFFFFu;
    DWORD start = StartAddress(ctx, dp);
    if (address < start || address >= start + w) return false;
    // The answer of a read (kind 4) only for a read, of a write only for a write.
    const bool readAnswer = (t[0] >> 5) == 4;
    // An entry with a write open takes no read answers, and one without takes nothing else, so a
    // late answer of the other kind cannot count it down.
    if (dp->Send ? readAnswer : !readAnswer) return false;
    Decrement(dp->Send);
    if (dp->Receive) {
        Decrement(dp->Receive);
        Stamp(dp);
    }
    // The word index follows from the address in the telegram and not from the order of arrival,
    // so answers may come in any order.
    StoreWord(dp, (address - start) / 4, t + 4);
    return true;
}

} // namespace

// Matches a single telegram on its own, loading the node's module values first. The receive call
// goes to MatchLoaded directly, because it loads them once for a whole answer.
bool Ethernet_MatchAnswer(S_ETHERSLOT& ctx, S_DATAPOINT* dp, const BYTE* t) {
    Ethernet_LoadModulInfo(ctx, dp);
    return MatchLoaded(ctx, dp, t);
}

// The passes build on one another: transfers come first because they block and can drop a node
// from the cache, then module information is requested, and data goes out last and only for cached
// nodes. An unknown slot, a running download or a point about to be cleared ends the call with 0.
BOOL L7_Drv_SlotTransmitData(const char* slotName, S_DATAPOINT** list, LONG count) {
    int slot = Drv_GetSlotNumber(slotName);
    if (slot < 0) return 0;
    S_ETHERSLOT& ctx = Context(slot);
    if (ctx.DownloadBusy) return 0;
    const uint32_t local = ctx.LocalAddress;
    Cache& cache = C(slot);

    // Pass 1: transfers.
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !IsN(dp)) continue;
        SetCurrentNode(ctx, slotName, dp);
        if (dp->SemaClearDataPoint) return 0;
        if (dp->AddressMode == ADRESSMODE_C_DOWNLOAD && dp->Send) {
            if (!dp->DataBufferWrite) break;
            const DWORD node = ctx.NodeNumber;
            // Send is cleared only after a successful download, so a failed one stays open in the
            // list.
            if (!DownloadRoutine(ctx, slotName, ctx.NodeName, WrittenPath(dp).c_str(), dp->Address, dp)) continue;
            AwaitRestart(ctx, node);
            Stamp(dp);
            dp->Send = 0;
        } else if (dp->AddressMode == ADRESSMODE_SCRIVORA_DIRECT) {
            // The address selects the service: 0 with a read runs the attribute file check, 1 with
            // a write downloads the written path, passing 7 where the branch above passes the
            // point's address.
            if (dp->Address == 0 && dp->Receive) {
                ctx.AttributeCheck = Att_CheckFileMemory(ctx, dp);
                dp->Receive = 0;
            } else if (dp->Address == 1 && dp->Send && dp->DataBufferWrite &&
                       DownloadRoutine(ctx, slotName, ctx.NodeName, WrittenPath(dp).c_str(), 7, dp)) {
                dp->Send = 0;
            }
        }
    }
    // Pass 2: module information of the nodes the server restarts.
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !IsN(dp)) continue;
        if (dp->SemaClearDataPoint) return 0;
        if (dp->OnlineDataType != DATATYPE_ERRORTELEGRAMM) continue;
        SetCurrentNode(ctx, slotName, dp);
        DWORD node = 0;
        if (!NodeNumber(ctx.NodeName, node)) {
            Drv_DebugPrint("ETHERNET: node %s is not served\n", ctx.NodeName);
            continue;
        }
        // A known node needs no request, so its point is completed on the spot. Node 0 is not
        // asked over the network at all: its answer is made up from the local address and stored
        // like a received one.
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
        uint32_t target = Ethernet_GetTargetAddress(dp, local);
        char request[64];
        int len = snprintf(request, sizeof request, "B:N%03u--IP=%s", unsigned(node), DottedAddress(local).c_str());
        // Noted before sending, because the receive call accepts module information only for nodes
        // listed here and checks the sender against this address.
        cache.asked[node] = target;
        Drv_DebugPrint("ETHERNET: %s to %s\n", request, DottedAddress(target).c_str());
        Ethernet_SendFrame(ctx, target, request, size_t(len));
    }
    // Pass 3: data of the cached nodes.
    bool named = false;
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (!dp || !IsN(dp)) continue;
        if (dp->SemaClearDataPoint) return 0;
        if (dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM) continue;
        SetCurrentNode(ctx, slotName, dp);
        named = true;
        // Entries of a node not yet cached send nothing and keep their counters, so they remain
        // open for a later cycle.
        if (!Ethernet_LoadModulInfo(ctx, dp)) continue;
        DWORD w = EntrySize(dp);
        // One telegram carries 4 bytes, so 10 bytes make 3 units. The count goes into Receive or
        // Send below, and each matching answer takes one off.
        WORD units = WORD((w + 3) / 4);
        // A read goes first: an entry with both counters set is sent as a read in this call.
        bool read = dp->Receive != 0;
        if (!read && !dp->Send) continue;
        BYTE t[8];
        if (dp->AddressMode == ADRESSMODE_DIRECT) {
            (read ? dp->Receive : dp->Send) = units;
            DWORD key0 = (dp->Address & 0xFF) | ((dp->Address >> 16) & 0xFF) << 8;
            for (DWORD k = 0; k < units; ++k) {
                DWORD key = key0 + k;
                t[0] = 0;
                t[1] = 0x20;
                t[2] = BYTE(key & 0xFF);
                t[3] = BYTE(((key >> 8) & 0x7F) | (read ? 0x80 : 0));
                memset(t + 4, 0, 4);
                if (!read) {
                    // Bytes beyond the entry or its buffer are sent as the zeros set above; a
                    // 6-byte value fills its second telegram with 2 bytes and 2 zeros.
                    DWORD avail = WriteBytes(dp, k * 4);
                    if (avail) memcpy(t + 4, dp->DataBufferWrite + k * 4, std::min<DWORD>(avail, 4));
                }
                Ethernet_AddToBatch(ctx, t);
            }
            continue;
        }
        if (dp->AddressMode == ADRESSMODE_SCRIVORA_VARIABLE && !Ethernet_MapSystemVariable(ctx, dp)) continue;
        if (!MemoryMode(dp->AddressMode)) continue;
        DWORD start = StartAddress(ctx, dp);
        (read ? dp->Receive : dp->Send) = units;
        for (DWORD offset = 0; offset < w;) {
            DWORD step;
            if (read) {
                step = Ethernet_BuildFrameHeader(t, start + offset, true, 4, nullptr, 0);
            } else {
                DWORD avail = WriteBytes(dp, offset);
                step = Ethernet_BuildFrameHeader(t, start + offset, false, w - offset,
                                                 avail ? dp->DataBufferWrite + offset : nullptr, avail);
            }
            Ethernet_AddToBatch(ctx, t);
            // A step of 0 would leave the offset where it is and repeat the loop without end.
            if (step == 0) break;
            offset += step;
        }
    }
    // An open batch is flushed even if this list had no data entries, since an earlier call that
    // returned at a point being cleared may have left telegrams in it.
    if (named || ctx.batch.open) Ethernet_FlushBatch(ctx);
    return 1;
}

// Empties the ring completely before looking at the clock or the counters, so answers already
// there still count when time is up. Returns 0 only for an unknown slot; whether a point was
// answered shows in its counters.
BOOL L7_Drv_SlotReceiveData(const char* slotName, S_DATAPOINT** list, LONG count) {
    int slot = Drv_GetSlotNumber(slotName);
    if (slot < 0) return 0;
    S_ETHERSLOT& ctx = Context(slot);
    DropCounts& drops = Drops(slot);
    Cache& cache = C(slot);
    const DWORD start = tdx::TickCount();
    static thread_local BYTE data[kRingData];
    static thread_local std::vector<int32_t> nodes; // node number of each entry (-1: none)
    for (;;) {
        sockaddr_in from{};
        size_t length = 0;
        while (GetReceiveQueue(slot, from, data, length)) {
            const uint32_t sender = from.sin_addr.s_addr;
            // The slot's own broadcasts can come back to it; they are skipped without being
            // counted as dropped.
            if (sender == ctx.LocalAddress) continue;
            if (length < 2 || data[1] != '=') {
                if (length >= 2 && data[1] == ':') ++drops.requests;
                else ++drops.malformed;
                continue;
            }
            if (length < 8 || data[2] != 'N') {
                ++drops.malformed;
                continue;
            }
            DWORD digits = 0;
            bool ok = true;
            for (int k = 3; k < 6; ++k) {
                if (data[k] < '0' || data[k] > '9') ok = false;
                digits = digits * 10 + DWORD(data[k] - '0');
            }
            if (!ok) {
                ++drops.malformed;
                continue;
            }
            if (data[0] == 'D') {
                // The telegram count is stored low byte first, and the telegrams of 8 bytes start
                // at byte 8. A frame of 32 bytes has room for (32 - 8) / 8 = 3, so a stated count
                // of 5 is cut to 3: the frame counts as malformed, but its three telegrams are
                // still used.
                DWORD n = DWORD(data[6] | data[7] << 8);
                DWORD room = DWORD((length - 8) / 8);
                if (n > room || n > DWORD(kMaxBatch)) {
                    ++drops.malformed;
                    n = std::min<DWORD>(std::min<DWORD>(n, room), kMaxBatch);
                }
                if (n == 0) continue;
                // Only the module the node's requests went to answers for it.
                uint32_t expected = 0;
                {
                    // Held for the lookup alone, because Ethernet_LoadModulInfo below takes the
                    // same lock. An uncached node leaves the expected address at 0, and its answer
                    // is dropped.
                    std::lock_guard<std::mutex> lock(cache.lock);
                    auto it = cache.modules.find(digits);
                    if (it != cache.modules.end()) expected = it->second.ModuleAddress;
                }
                if (expected != sender) {
                    Drv_DebugPrint("ETHERNET: answer for N%03u from %s dropped\n", unsigned(digits),
                                   DottedAddress(sender).c_str());
                    ++drops.wrongSender;
                    continue;
                }
                // The entries of the answering node, its module information loaded once per answer.
                nodes.resize(size_t(std::max<LONG>(count, 0)));
                LONG first = -1;
                for (LONG i = 0; i < count; ++i) {
                    DWORD node = 0;
                    // Names are turned into numbers once per answer, so the nested loop below
                    // compares integers only. An empty place in the list or an unusable name gets
                    // -1, which no three-digit node number can equal.
                    nodes[size_t(i)] = list[i] && NodeNumber(NodeNameOf(list[i]), node) ? int32_t(node) : -1;
                    if (first < 0 && nodes[size_t(i)] == int32_t(digits)) first = i;
                }
                if (first < 0) continue;
                Ethernet_LoadModulInfo(ctx, list[first]);
                // Each telegram is offered to all entries of the node, so entries covering the
                // same word are served by one answer.
                for (DWORD k = 0; k < n; ++k)
                    for (LONG i = first; i < count; ++i)
                        if (nodes[size_t(i)] == int32_t(digits)) MatchLoaded(ctx, list[i], data + 8 + 8 * k);
            } else if (data[0] == 'B') {
                // Here the first number is the asker, given as the last byte of its address, and
                // the answering node stands in bytes 9 to 11. Answers meant for another station
                // are passed over without being counted.
                if (digits != LastByte(ctx.LocalAddress) || length < 12) continue;
                DWORD node = 0;
                ok = true;
                for (int k = 9; k < 12; ++k) {
                    if (data[k] < '0' || data[k] > '9') ok = false;
                    node = node * 10 + DWORD(data[k] - '0');
                }
                if (!ok) {
                    ++drops.malformed;
                    continue;
                }
                auto asked = cache.asked.find(node);
                if (asked == cache.asked.end()) continue;
                // After a broadcast the module's address is not known yet, so a sender in the same
                // network will do; after a directed request it must be the very address asked.
                bool allowed = UDPsock_IsBroadcast(asked->second) ? SameNetwork(sender, ctx.LocalAddress)
                                                                  : asked->second == sender;
                if (!allowed) {
                    Drv_DebugPrint("ETHERNET: module information of N%03u from %s dropped\n", unsigned(node),
                                   DottedAddress(sender).c_str());
                    ++drops.wrongSender;
                    continue;
                }
                // All information points of the node are completed by the one answer. The first
                // stores it, and for the others the store returns at once because the node is then
                // known.
                for (LONG i = 0; i < count; ++i) {
                    S_DATAPOINT* dp = list[i];
                    DWORD n = 0;
                    if (!dp || dp->OnlineDataType != DATATYPE_ERRORTELEGRAMM || !IsN(dp) ||
                        !NodeNumber(NodeNameOf(dp), n) || n != node)
                        continue;
                    Ethernet_StoreModulInfo(ctx, node, data, length, sender);
                    dp->Send = dp->Receive = 0;
                    Stamp(dp);
                }
            } else {
                ++drops.malformed;
            }
        }
        DWORD now = tdx::TickCount();
        bool open = false;
        for (LONG i = 0; i < count && !open; ++i)
            if (list[i] && (list[i]->Send || list[i]->Receive)) open = true;
        // The tick counter can wrap to 0 during the wait; now is then smaller than start, and the
        // wait simply ends early.
        if (now < start || now - start > kSchedulerCycle || !open) {
            // The server reads 1 as "not answered": a point with telegrams still
            // outstanding is unanswered, however many of its words came.
            for (LONG i = 0; i < count; ++i)
                if (list[i]) {
                    list[i]->Send = std::min<WORD>(list[i]->Send, 1);
                    list[i]->Receive = std::min<WORD>(list[i]->Receive, 1);
                }
            return 1;
        }
        WaitRing(slot, 2);
    }
}

// Asks for module information and waits up to 1000 ms for it. The result goes into the slot
// context only, not into the cache. Frames that do not fit are taken from the ring and lost to the
// cyclic exchange, so the two must not wait on one slot at the same time.
bool Ethernet_GetModulInformation(S_ETHERSLOT& ctx, DWORD node) {
    char request[64];
    int len = snprintf(request, sizeof request, "B:%s,IP=%s", "????", DottedAddress(ctx.LocalAddress).c_str());
    uint32_t target = Ethernet_GetBroadcastAddress(ctx.LocalAddress);
    {
        Cache& c = C(ctx.SlotIndex);
        std::lock_guard<std::mutex> lock(c.lock);
        // A cached module is asked at its own address; otherwise the request is broadcast and the
        // node number in the answer decides.
        if (auto it = c.modules.find(node); it != c.modules.end()) target = it->second.ModuleAddress;
    }
    if (!Ethernet_SendFrame(ctx, target, request, size_t(len))) return false;
    static thread_local BYTE data[kRingData];
    DWORD start = tdx::TickCount();
    while (tdx::TickCount() - start < 1000) {
        sockaddr_in from{};
        size_t length = 0;
        while (GetReceiveQueue(ctx.SlotIndex, from, data, length)) {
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

// Moves one block in a single batch and returns its length, or 0 on failure or timeout. Node
// number and module address must already be in the context, because the answer is checked against
// both.
DWORD Ethernet_MemoryBlock(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, bool read) {
    BYTE t[8];
    bool sent = false;
    for (DWORD offset = 0; offset < length;) {
        DWORD step = read ? Ethernet_BuildFrameHeader(t, address + offset, true, 4, nullptr, 0)
                          : Ethernet_BuildFrameHeader(t, address + offset, false, length - offset, buffer + offset,
                                                      length - offset);
        if (Ethernet_AddToBatch(ctx, t)) {
            // A batch that is no longer open after the add counts as sent and is not flushed again
            // below.
            sent = !ctx.batch.open;
            break;
        }
        if (step == 0) break;
        offset += step;
    }
    if (!sent && !Ethernet_FlushBatch(ctx)) return 0;
    static thread_local BYTE data[kRingData];
    DWORD timeout = ctx.AnswerTimeout ? ctx.AnswerTimeout : kAnswerTimeout;
    DWORD start = tdx::TickCount();
    while (tdx::TickCount() - start < timeout) {
        sockaddr_in from{};
        size_t got = 0;
        while (GetReceiveQueue(ctx.SlotIndex, from, data, got)) {
            if (from.sin_addr.s_addr != ctx.ModuleAddress || got < 16 || data[0] != 'D' || data[1] != '=') continue;
            char digits[4] = {char(data[3]), char(data[4]), char(data[5]), 0};
            if (DWORD(atoi(digits)) != ctx.NodeNumber) continue;
            // The first address identifies the block, so a late answer to another block is not
            // taken for this one.
            if ((tdx::GetBe32(data + 8) & 0x1FFFFFFFu) != (address & 0x1FFFFFFFu)) continue;
            if (!read) return length;
            DWORD n = std::min<DWORD>(DWORD(data[6] | data[7] << 8), DWORD((got - 8) / 8));
            // The words are placed by their position in the answer. The last one may be partial:
            // with a length of 10, word 2 copies only 2 bytes and stays within the caller's
            // buffer.
            for (DWORD k = 0; k < n && k * 4 < length; ++k)
                memcpy(buffer + k * 4, data + 8 + 8 * k + 4, std::min<DWORD>(4, length - k * 4));
            return length;
        }
        WaitRing(ctx.SlotIndex, 5);
    }
    return 0;
}

namespace {
// Splits a transfer into chunks of kChunkBytes. If one chunk fails, the next try starts again at
// offset 0, so a write can reach the module more than once. On false, part of the data may already
// have been moved. With no length or no tries it returns true without sending.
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
    // The cast is needed for the shared signature; with read set to false, Ethernet_MemoryBlock
    // returns before its copy into the buffer.
    return Transfer(ctx, address, const_cast<BYTE*>(buffer), length, tries, false);
}

} // namespace eth
