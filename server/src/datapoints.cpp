// Data point services: registration, activation, read, write, clear, poll times.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <platform/clock.h>

#include "server_core.h"

namespace tlm {

namespace {

inline uint64_t ChainKey(BYTE mode, DWORD address) { return (uint64_t(mode) << 32) | address; }

// Slack behind a value handed to a conversion routine: a routine may write up
// to this many bytes from the address it is given.
constexpr size_t kConvertSlack = DEVICE_CONVERT_MAX_VALUE_BYTES;

// A data point buffer keeps its capacity in front of the bytes that records
// and drivers see, so that every copy can be checked against it.
constexpr size_t kBufferHeader = 16;

BYTE* AllocBufferBytes(size_t capacity) {
    auto* raw = static_cast<BYTE*>(std::calloc(1, kBufferHeader + capacity));
    if (!raw) return nullptr;
    std::memcpy(raw, &capacity, sizeof capacity);
    return raw + kBufferHeader;
}
BYTE* AllocBuffer(LONG size) { return AllocBufferBytes(RoundedSize(size)); }
void FreeBuffer(BYTE* b) {
    if (b) std::free(b - kBufferHeader);
}

} // namespace

size_t BufferCapacity(const BYTE* b) {
    size_t capacity = 0;
    if (b) std::memcpy(&capacity, b - kBufferHeader, sizeof capacity);
    return capacity;
}

namespace {

struct KovstreamFlag {
    S_SLOT* slot;
    DWORD bit;
    KovstreamFlag(S_SLOT* s, DWORD b) : slot(s), bit(b) { slot->FlagsKovstream.fetch_or(bit); }
    ~KovstreamFlag() { slot->FlagsKovstream.fetch_and(~bit); }
};

bool IsPackedSource(LONG type) { return type == DATATYPE_STRING || (type & DATATYPE_N_BYTES) != 0; }

// Clamps v to [fromMin, fromMax] and maps that range onto [toMin, toMax].
// Nothing happens when the source range is empty; no mapping when the target range is.
template <typename T>
T Rescale(T v, T fromMin, T fromMax, T toMin, T toMax) {
    if (fromMin == fromMax) return v;
    v = std::clamp(v, std::min(fromMin, fromMax), std::max(fromMin, fromMax));
    if (toMin == toMax) return v;
    if constexpr (std::is_floating_point_v<T>) {
        float f = float(toMax - toMin) / float(fromMax - fromMin);
        return T((v - fromMin) * f + toMin);
    } else {
        float f = float(double(toMax) - double(toMin)) / float(double(fromMax) - double(fromMin));
        return T(int64_t(float(double(v) - double(fromMin)) * f) + int64_t(toMin));
    }
}

// Scaling of one element. Read: clamp to Sig, map Sig -> Var. Write: clamp to Var, map Var -> Sig.
template <typename T>
void ScaleElement(BYTE* element, const BYTE* sigMinRaw, const BYTE* sigMaxRaw, const BYTE* varMinRaw,
                  const BYTE* varMaxRaw, bool write) {
    T v, sMin, sMax, vMin, vMax;
    std::memcpy(&v, element, sizeof v);
    std::memcpy(&sMin, sigMinRaw, sizeof sMin);
    std::memcpy(&sMax, sigMaxRaw, sizeof sMax);
    std::memcpy(&vMin, varMinRaw, sizeof vMin);
    std::memcpy(&vMax, varMaxRaw, sizeof vMax);
    v = write ? Rescale(v, vMin, vMax, sMin, sMax) : Rescale(v, sMin, sMax, vMin, vMax);
    std::memcpy(element, &v, sizeof v);
}

void ScaleValue(S_DATAPOINT* p, BYTE* value, bool write) {
    if (p->Count <= 0) return;
    const size_t elem = size_t(p->SizeDataBuffer) / size_t(p->Count);
    auto each = [&](auto tag, size_t width) {
        using T = decltype(tag);
        if (elem < width) return;
        for (LONG i = 0; i < p->Count; ++i)
            ScaleElement<T>(value + size_t(i) * elem, p->SigMin, p->SigMax, p->VarMin, p->VarMax, write);
    };
    switch (p->OnlineDataType) {
    case DATATYPE_SHORT: each(int16_t{}, 2); break;
    case DATATYPE_USHORT: each(uint16_t{}, 2); break;
    case DATATYPE_LONG: each(int32_t{}, 4); break;
    case DATATYPE_ULONG: each(uint32_t{}, 4); break;
    case DATATYPE_FLOAT: each(float{}, 4); break;
    default: break;
    }
}

// Parts per 32-bit word and part width of packed elements; 0 when not packed.
int PackedParts(LONG online, int* bits) {
    switch (online) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR: *bits = 8; return 4;
    case DATATYPE_BIT: *bits = 1; return 32;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: *bits = 16; return 2;
    default: return 0;
    }
}

} // namespace

int CServerCore::TypeSize(LONG type) { return DataTypeSize(type); }

S_DATAPOINT* CServerCore::Server_IsValidDataPoint(uint32_t handle) const {
    if (handle == 0 || handle == 0xFFFFFFFFu) return nullptr;
    S_DATAPOINT* p = handles_.Find(handle);
    return (p && p->Self == p) ? p : nullptr;
}

namespace {
uint32_t SessionOf(const std::array<uint32_t, kMaxClients>& sessions, int index) {
    return index >= 0 && index < int(kMaxClients) ? sessions[size_t(index)] : 0;
}
} // namespace

S_DATAPOINT* CServerCore::ClientDataPoint(int index, uint32_t handle) const {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p || index < 0 || p->Instance != index || Rec(p)->session != SessionOf(sessions_, index)) return nullptr;
    return p;
}

void CServerCore::NewClientSession(int index) {
    if (index >= 0 && index < int(kMaxClients)) ++sessions_[size_t(index)];
}

uint32_t CServerCore::HandleOf(const S_DATAPOINT* point) const {
    // Only a registered record has a handle; a slot's restart entry or the direct link's own entry has none.
    if (!point || point->Self != point) return 0;
    return handles_.HandleOf(point);
}

// --- chains and lists

S_DATAPOINT* CServerCore::ChainHead(S_DATAPOINT* p) {
    while (p->PrevSameAddress) p = p->PrevSameAddress;
    return p;
}

S_DATAPOINT* CServerCore::ReorderChain(S_DATAPOINT* point) {
    S_DATAPOINT* head = ChainHead(point);
    if (!head->NextSameAddress) return head;
    std::vector<S_DATAPOINT*> members;
    for (S_DATAPOINT* q = head; q; q = q->NextSameAddress) members.push_back(q);
    std::stable_sort(members.begin(), members.end(), [](S_DATAPOINT* a, S_DATAPOINT* b) {
        bool aAct = a->Activated != 0, bAct = b->Activated != 0;
        if (aAct != bAct) return aAct;
        if (aAct) {
            if (Abs(a->PollTime) != Abs(b->PollTime)) return Abs(a->PollTime) < Abs(b->PollTime);
            bool aRt = a->PollTime >= 0, bRt = b->PollTime >= 0;
            if (aRt != bRt) return aRt;
            if (a->SizeDataBuffer != b->SizeDataBuffer) return a->SizeDataBuffer > b->SizeDataBuffer;
        }
        return Rec(a)->sequence < Rec(b)->sequence;
    });
    for (size_t i = 0; i < members.size(); ++i) {
        members[i]->PrevSameAddress = i ? members[i - 1] : nullptr;
        members[i]->NextSameAddress = i + 1 < members.size() ? members[i + 1] : nullptr;
    }
    return members.front();
}

bool CServerCore::Serves(const S_DATAPOINT* from, const S_DATAPOINT* to) {
    return from->DataBufferRead && to->DataBufferRead == from->DataBufferRead &&
           EntryValueBytes(to) <= EntryValueBytes(from);
}

// --- the read buffer's one writer

void ReadRecord::Answered(const SlotRecord* s, S_DATAPOINT* e, bool changed) {
    const Vouch v{true, s->generation.load(std::memory_order_relaxed), s->LastSchedulerTime, EntryValueBytes(e)};
    for (S_DATAPOINT* q = CServerCore::ChainHead(e); q; q = q->NextSameAddress) {
        if (q == e || CServerCore::Serves(e, q)) Rec(q)->vouch = v;
        // A member reading more of the buffer holds bytes of two answers now,
        // unless they are the same the module was known to hold: none
        // vouches for its value until its own comes.
        else if (changed && q->DataBufferRead == e->DataBufferRead) Void(q);
    }
    e->ExistData = 1;
}

void ReadRecord::Took(S_DATAPOINT* member) { member->ExistData = 1; }

void ReadRecord::Void(S_DATAPOINT* p) {
    p->ExistData = 0;
    Rec(p)->vouch = {};
    Rec(p)->voids.fetch_add(1, std::memory_order_release);
}

void ReadRecord::VoidServed(S_DATAPOINT* p) {
    Void(p);
    for (S_DATAPOINT* q = p->NextSameAddress; q; q = q->NextSameAddress)
        if (CServerCore::Serves(p, q)) Void(q);
}

void ReadRecord::Preset(S_DATAPOINT* p, const BYTE* value, size_t size) {
    std::memcpy(p->DataBufferRead, value, std::min(size, BufferCapacity(p->DataBufferRead)));
    for (S_DATAPOINT* q = CServerCore::ChainHead(p); q; q = q->NextSameAddress)
        if (q->DataBufferRead == p->DataBufferRead) Void(q);
}

void ReadRecord::Copy(S_DATAPOINT* p) {
    BYTE* copy = p->DataBufferReadCopy;
    if (!copy) return;
    // The whole buffer: the members that share it read more of it than this one may.
    std::memcpy(copy, p->DataBufferRead, std::min(BufferCapacity(copy), BufferCapacity(p->DataBufferRead)));
    for (S_DATAPOINT* q = CServerCore::ChainHead(p); q; q = q->NextSameAddress)
        if (q->DataBufferReadCopy == copy && q->DataBufferRead == p->DataBufferRead)
            Rec(q)->copy = {Current(q), Rec(q)->voids.load(std::memory_order_relaxed)};
}

ValueState ReadRecord::Current(const S_DATAPOINT* p) {
    return {p->ExistData ? static_cast<const DataPointRecord*>(p)->vouch : Vouch{}, p->IsRealTimeError != 0};
}

ValueState ReadRecord::OfCopy(const S_DATAPOINT* p) {
    const auto* r = static_cast<const DataPointRecord*>(p);
    if (r->voids.load(std::memory_order_acquire) != r->copy.voids) return {};
    return r->copy.state;
}

namespace {
// Whether a value asked for at scheduler time `at` is past the deadline of
// the point's next answer at `now`: the deadline that answer set
// ((at + PreTime) / period + 2 periods), looked at across midnight.
bool PastDeadline(const S_DATAPOINT* p, uint32_t at, uint32_t now) {
    const uint64_t period = Abs(p->PollTime);
    const uint64_t deadline = ((uint64_t(at) + p->PreTime) / period + 2) * period;
    const uint64_t age = now >= at ? now - at : uint64_t(now) + kDayMs - at;
    return age > deadline - at;
}
} // namespace

ReadValidity CServerCore::Validity(const S_DATAPOINT* p, const ValueState& state) const {
    const Vouch& v = state.vouch;
    if (!v.some || v.bytes < EntryValueBytes(p)) return ReadValidity::NoData;
    const auto* s = static_cast<const SlotRecord*>(SlotOfPoint(p));
    if (s->IsInit != 1 || v.generation != s->generation.load(std::memory_order_relaxed) || state.realTimeError)
        return ReadValidity::Old;
    // Only a real-time point that is polled has a deadline (the slot thread
    // writes Activated of read-once points only).
    if (p->PollTime > 0 && p->Activated && PastDeadline(p, v.at, SchedulerTime())) return ReadValidity::Old;
    return ReadValidity::Valid;
}

void CServerCore::RelistChain(S_SLOT* s, S_DATAPOINT* member, bool dropReads) {
    // In chain order: an active member reads on its own unless a member
    // before it that does (one in a poll list by now) serves it.
    S_DATAPOINT* head = ChainHead(member);
    for (S_DATAPOINT* q = head; q; q = q->NextSameAddress) {
        // A point its driver declined reads nothing, and so serves no member.
        bool reads = q->Activated != 0 && !Rec(q)->declined;
        for (S_DATAPOINT* r = head; reads && r != q; r = r->NextSameAddress)
            reads = !(Rec(r)->poll.list && Serves(r, q));
        if (reads) {
            PollListJoin(s, q);
        } else if (Rec(q)->poll.list) {
            PollListLeave(s, q);
            if (dropReads) DataListRemove(s, q, true);
        }
    }
}

void CServerCore::RereadAddress(S_SLOT* s, S_DATAPOINT* written, uint32_t t0) {
    S_DATAPOINT* head = ChainHead(written);
    std::vector<S_DATAPOINT*> once;
    for (S_DATAPOINT* q = head; q; q = q->NextSameAddress) {
        if (!q->DataBufferRead) continue;
        if (Rec(q)->poll.list) {
            q->ReadDataImmediate = 1;
        } else if (q->Activated) {
            // Served by a listed member: it takes that member's answer asked
            // for at t0 (its deadline stays where a read due now puts it).
            if (q->PollTime != 0 && t0 > 0) q->NextPoll = std::min<DWORD>(q->NextPoll, (t0 - 1) / Abs(q->PollTime));
        } else if (q->PollTime == 0 && q->ExistData) {
            once.push_back(q);
        }
    }
    // A read-once point that was read: a listed member that serves it brings
    // the answer (which vouches for it); else it is read once more, keeping
    // its value until the answer.
    bool relist = false;
    for (S_DATAPOINT* q : once) {
        bool served = false;
        for (S_DATAPOINT* r = head; r && !served; r = r->NextSameAddress) served = Rec(r)->poll.list && Serves(r, q);
        if (served) continue;
        q->Activated = 1;
        q->ReadDataImmediate = 1;
        Rec(q)->rereading = 1;
        Rec(q)->armedByWrite = 1;
        relist = true;
    }
    if (relist) {
        head = ReorderChain(head);
        RelistChain(s, head, false);
        for (S_DATAPOINT* q : once) Rec(q)->rereading = 0;
    }
}

int CServerCore::ClientActivations(const S_DATAPOINT* p) {
    return int(p->Activated) - int(static_cast<const DataPointRecord*>(p)->armedByWrite);
}

void CServerCore::Disarm(S_DATAPOINT* p) {
    if (!Rec(p)->armedByWrite) return;
    Rec(p)->armedByWrite = 0;
    p->Activated = 0;
    S_SLOT* s = SlotOfPoint(p);
    DataListRemove(s, p, true);
    ReorderChain(p);
    RelistChain(s, p, true);
}

void CServerCore::PollListJoin(S_SLOT* s, S_DATAPOINT* p) { static_cast<SlotRecord*>(s)->pollLists.Join(s, Rec(p)); }

void CServerCore::PollListLeave(S_SLOT* s, S_DATAPOINT* p) {
    if (p == &s->RestartEntry) return;
    static_cast<SlotRecord*>(s)->pollLists.Leave(s, Rec(p));
}

void CServerCore::WriteListAppend(S_SLOT* s, S_DATAPOINT* p) {
    auto* slot = static_cast<SlotRecord*>(s);
    DataPointRecord* r = Rec(p);
    if (r->inWriteList) return;
    r->NextWrite = nullptr;
    r->prevWrite = slot->writeTail;
    if (slot->writeTail) slot->writeTail->NextWrite = p;
    else s->WriteList = p;
    slot->writeTail = p;
    r->inWriteList = 1;
}

void CServerCore::WriteListRemove(S_SLOT* s, S_DATAPOINT* p) {
    if (p == &s->RestartEntry || !Rec(p)->inWriteList) return;
    auto* slot = static_cast<SlotRecord*>(s);
    DataPointRecord* r = Rec(p);
    if (r->prevWrite) r->prevWrite->NextWrite = p->NextWrite;
    else s->WriteList = p->NextWrite;
    if (p->NextWrite) Rec(p->NextWrite)->prevWrite = r->prevWrite;
    else slot->writeTail = r->prevWrite;
    p->NextWrite = nullptr;
    r->prevWrite = nullptr;
    r->inWriteList = 0;
}

void CServerCore::DataListRemove(S_SLOT* s, S_DATAPOINT* p, bool readEntryOnly) {
    auto* slot = static_cast<SlotRecord*>(s);
    S_DATAPOINT** end = s->DataList + s->CountDataPointTrans;
    S_DATAPOINT** at = std::find(s->DataList, end, p);
    if (at != end && p != &s->RestartEntry && !Rec(p)->standIn && p->AccessRead) {
        // Its read is out: a stand-in takes its answer in its place, so that
        // the entries after it keep theirs. A point whose write telegram is
        // out too keeps the write's place, the first (writes come first);
        // listed once for both, it stays where it is without its read.
        S_DATAPOINT** readAt = p->AccessWrite ? std::find(at + 1, end, p) : at;
        if (readAt != end) {
            StandIn* x = NewStandIn(slot, p, kStandInPlace);
            DataPointRecord& e = x->entry;
            x->read.assign(RoundedSize(p->SizeDataBuffer), 0);
            e.DataBufferRead = x->read.data();
            e.CountOfRead = p->CountOfRead;
            e.Receive = p->Receive;
            e.readOut = p->Receive != 0;
            e.AccessRead = 1;
            std::replace(readAt, end, p, static_cast<S_DATAPOINT*>(&e));
        }
        p->AccessRead = 0;
        p->Receive = 0;
        if (readEntryOnly || !p->AccessWrite) return;
    }
    LONG n = s->CountDataPointTrans;
    if (readEntryOnly) {
        if (!p->AccessRead) return;
        for (LONG i = n - 1; i >= 0; --i)
            if (s->DataList[i] == p) {
                std::memmove(&s->DataList[i], &s->DataList[i + 1], size_t(n - i - 1) * sizeof(S_DATAPOINT*));
                --n;
                break;
            }
        p->AccessRead = 0;
        p->Receive = 0;
    } else {
        LONG out = 0;
        for (LONG i = 0; i < n; ++i)
            if (s->DataList[i] != p) s->DataList[out++] = s->DataList[i];
        n = out;
    }
    for (LONG i = n; i < s->CountDataPointTrans; ++i) s->DataList[i] = nullptr;
    s->CountDataPointTrans = n;
}

void CServerCore::JoinChain(S_DATAPOINT* point, BYTE mode, DWORD address, WORD* unionAccess) {
    DataPointRecord* p = Rec(point);
    auto* dev = static_cast<DeviceRecord*>(p->Device);
    p->AddressMode = mode;
    p->Address = address;
    p->chainKey = ChainKey(mode, address);
    *unionAccess = 0;
    auto it = dev->chains.find(p->chainKey);
    if (it == dev->chains.end()) {
        p->address = &dev->chains.emplace(p->chainKey, AddressRecord{p, 0, false}).first->second;
        return;
    }
    p->address = &it->second;
    // A new member: the driver is asked again for a read its writes wait for.
    p->address->unreadable = false;
    S_DATAPOINT* last = nullptr;
    for (S_DATAPOINT* q = ChainHead(it->second.member); q; q = q->NextSameAddress) {
        *unionAccess |= q->Access;
        last = q;
    }
    last->NextSameAddress = p;
    p->PrevSameAddress = last;
}

void CServerCore::LeaveChain(S_SLOT* s, S_DATAPOINT* p) {
    auto* dev = static_cast<DeviceRecord*>(p->Device);
    S_DATAPOINT* prev = p->PrevSameAddress;
    S_DATAPOINT* next = p->NextSameAddress;
    if (prev) prev->NextSameAddress = next;
    if (next) next->PrevSameAddress = prev;
    p->PrevSameAddress = p->NextSameAddress = nullptr;
    S_DATAPOINT* member = prev ? ChainHead(prev) : next;
    // Members the point served read on their own now.
    if (member) RelistChain(s, member, true);

    // Free the buffers no other chain member uses.
    auto used = [&](BYTE* b) {
        for (S_DATAPOINT* q = member; q; q = q->NextSameAddress)
            if (q->DataBufferRead == b || q->DataBufferReadCopy == b || q->DataBufferWrite == b) return true;
        return false;
    };
    BYTE* buffers[3] = {p->DataBufferRead, p->DataBufferReadCopy, p->DataBufferWrite};
    for (int i = 0; i < 3; ++i) {
        BYTE* b = buffers[i];
        if (!b || used(b)) continue;
        bool dup = false;
        for (int j = 0; j < i; ++j) dup |= buffers[j] == b;
        if (!dup) FreeBuffer(b);
    }
    p->DataBufferRead = p->DataBufferReadCopy = p->DataBufferWrite = nullptr;

    auto it = dev->chains.find(Rec(p)->chainKey);
    if (it != dev->chains.end()) {
        if (!member) {
            dev->chains.erase(it);
        } else if (it->second.member == p) it->second.member = member;
    }
    Rec(p)->address = nullptr;
}

// --- registration

S_DATAPOINT* CServerCore::NewDataPoint(int index, S_DEVICE* device, BYTE mode, DWORD address, WORD access,
                                       WORD* unionAccess) {
    auto* dev = static_cast<DeviceRecord*>(device);
    auto* p = pointPool_.New();
    if (!p) {
        errors_.Record(index, ERR_NO_MEMORY);
        return nullptr;
    }
    p->sequence = nextSequence_++;
    p->session = SessionOf(sessions_, index);
    p->Node = device;
    p->Device = device;
    JoinChain(p, mode, address, unionAccess);
    (void)access;
    if (dev->lastPoint) dev->lastPoint->NextInDevice = p;
    else dev->FirstDataPoint = p;
    p->prevInDevice = dev->lastPoint;
    dev->lastPoint = p;
    p->handle = handles_.Add(p);
    p->Self = p;
    return p;
}

bool CServerCore::AllocateBuffers(int index, S_DATAPOINT* p, WORD unionAccess, const BYTE* initial,
                                  size_t initialSize) {
    const bool shares = (p->Access & unionAccess) != 0;
    S_DATAPOINT* head = ChainHead(p);
    if (p->Access & ACCESS_RD) {
        if (shares && head != p && head->DataBufferRead) {
            p->DataBufferRead = head->DataBufferRead;
            p->DataBufferReadCopy = head->DataBufferReadCopy;
        } else {
            p->DataBufferRead = AllocBuffer(p->SizeDataBuffer);
            p->DataBufferReadCopy = AllocBuffer(p->SizeDataBuffer);
            if (!p->DataBufferRead || !p->DataBufferReadCopy) {
                errors_.Record(index, ERR_NO_MEMORY);
                return false;
            }
        }
    }
    // Every writer has a write buffer of its own, never shared along the chain:
    // a write goes out with the bytes its own client wrote, or not at all.
    if (p->Access & (ACCESS_WR_CONFIRMED | ACCESS_WR_UNCONFIRMED)) {
        p->DataBufferWrite = AllocBuffer(p->SizeDataBuffer);
        if (!p->DataBufferWrite) {
            errors_.Record(index, ERR_NO_MEMORY);
            return false;
        }
        if (initial)
            std::memcpy(p->DataBufferWrite, initial,
                        std::min(initialSize, size_t(std::max<LONG>(p->SizeDataBuffer, 0))));
    }
    // Shared buffers grow to the largest point that uses them.
    if (!FitChainBuffers(p)) {
        errors_.Record(index, ERR_NO_MEMORY);
        return false;
    }
    return true;
}

bool CServerCore::FitChainBuffers(S_DATAPOINT* member) {
    S_DATAPOINT* head = ChainHead(member);
    auto uses = [](const S_DATAPOINT* q, const BYTE* b) {
        return q->DataBufferRead == b || q->DataBufferReadCopy == b || q->DataBufferWrite == b;
    };
    for (S_DATAPOINT* q = head; q; q = q->NextSameAddress) {
        for (BYTE* old : {q->DataBufferRead, q->DataBufferReadCopy, q->DataBufferWrite}) {
            if (!old) continue;
            size_t need = 0;
            for (S_DATAPOINT* u = head; u; u = u->NextSameAddress)
                if (uses(u, old)) need = std::max(need, RoundedSize(u->SizeDataBuffer));
            if (BufferCapacity(old) >= need) continue;
            BYTE* fresh = AllocBufferBytes(need);
            if (!fresh) return false;
            std::memcpy(fresh, old, BufferCapacity(old));
            for (S_DATAPOINT* u = head; u; u = u->NextSameAddress) {
                if (u->DataBufferRead == old) u->DataBufferRead = fresh;
                if (u->DataBufferReadCopy == old) u->DataBufferReadCopy = fresh;
                if (u->DataBufferWrite == old) u->DataBufferWrite = fresh;
            }
            FreeBuffer(old);
        }
    }
    return true;
}

// A device created for a registration that failed goes again.
void CServerCore::DropEmptyDevice(int index, S_DEVICE* device) {
    S_SLOT* s = device->Slot;
    if (device->FirstDataPoint) return;
    if (SlotLockGuard lock = AcquireSlotLock(s, index)) FreeDevice(device);
}

uint32_t CServerCore::Server_RegisterDataPoint(int index, const char* driver, const char* slot, const char* deviceLib,
                                               const char* node, const char* devicePara, char* address, WORD access,
                                               const ScaleLimits& limits, LONG dataType, LONG count) {
    S_DEVICE* device = Server_CreateDevice(index, driver, slot, node, devicePara);
    if (!device) return 0;
    BYTE mode = 0;
    DWORD addr = 0;
    DWORD online = DWORD(dataType);
    DWORD target = 0;
    WORD allowed = 0;
    PFN_CONVERTREAD read = nullptr;
    PFN_CONVERTWRITE write = nullptr;
    BYTE ignoredLimits[4][4] = {};
    char unit[4] = {};
    BYTE defaultValue[4] = {};
    DWORD cnt = DWORD(count);
    char emptyAddress[1] = {0};
    S_DEVICELIB* lib = Server_LoadDeviceLibrary(index, deviceLib);
    if (!lib) {
        DropEmptyDevice(index, device);
        return 0;
    }
    if (!Server_CallDataPointInfo(index, driver, deviceLib, node, devicePara, address ? address : emptyAddress, &mode,
                                  &addr, &online, &target, &allowed, &read, &write, ignoredLimits[0], ignoredLimits[1],
                                  ignoredLimits[2], ignoredLimits[3], unit, sizeof unit, defaultValue, &cnt, 1)) {
        errors_.Record(index, ERR_DATAPOINT_UNKNOWN);
        DropEmptyDevice(index, device);
        return 0;
    }
    S_SLOT* s = device->Slot;
    SlotLockGuard lock = AcquireSlotLock(s, index);
    if (!lock) return 0;
    WORD unionAccess = 0;
    S_DATAPOINT* p = NewDataPoint(index, device, mode, addr, access, &unionAccess);
    if (!p) {
        errors_.Record(index, ERR_DATAPOINT_UNKNOWN);
        lock.Release();
        DropEmptyDevice(index, device);
        return 0;
    }
    auto* lr = static_cast<DeviceLibRecord*>(lib);
    p->GetConvertFunctions = lr->library.Bind<PFN_Device_GetConvertFunctions>("Device_GetConvertFunctions");
    p->ConvertIdRead = p->ConvertIdWrite = DEVICE_CONVERT_ID_NONE;
    if (auto ids = lr->library.Bind<PFN_Device_GetConvertFunctionIDs>("Device_GetConvertFunctionIDs")) {
        char driverCopy[DRIVER_NAME_SIZE] = {};
        if (driver) std::strncpy(driverCopy, driver, sizeof driverCopy - 1);
        BYTE r = DEVICE_CONVERT_ID_NONE, w = DEVICE_CONVERT_ID_NONE;
        try {
            if (ids(driverCopy, devicePara ? devicePara : "", address ? address : emptyAddress, &r, &w)) {
                p->ConvertIdRead = r;
                p->ConvertIdWrite = w;
            }
        } catch (...) {}
    }
    p->OnlineDataType = LONG(online);
    p->TargetDataType = LONG(target);
    p->Count = LONG(cnt);
    p->Instance = WORD(index);
    p->ConvertFunctionRead = read;
    p->ConvertFunctionWrite = write;
    std::memcpy(p->SigMin, limits.SigMin, 4);
    std::memcpy(p->SigMax, limits.SigMax, 4);
    std::memcpy(p->VarMin, limits.VarMin, 4);
    std::memcpy(p->VarMax, limits.VarMax, 4);
    if ((access & allowed) == 0) {
        FreeDataPoint(s, p);
        errors_.Record(index, ERR_ACCESS_VIOLATION);
        return 0;
    }
    p->Access = access;
    return FinishRegistration(index, std::move(lock), p, unionAccess, defaultValue);
}

uint32_t CServerCore::Server_RegisterDataPointDirect(int index, const char* driver, const char* slot,
                                                     const char* deviceLib, const char* node, const char* devicePara,
                                                     BYTE addressMode, DWORD address, WORD access, BYTE readId,
                                                     BYTE writeId, const ScaleLimits& limits, LONG targetType,
                                                     LONG onlineType, LONG count, const BYTE initial[4]) {
    S_DEVICE* device = Server_CreateDevice(index, driver, slot, node, devicePara);
    if (!device) return 0;
    S_DEVICELIB* lib = Server_LoadDeviceLibrary(index, deviceLib);
    if (!lib) {
        DropEmptyDevice(index, device);
        return 0;
    }
    auto* lr = static_cast<DeviceLibRecord*>(lib);
    PFN_CONVERTREAD read = nullptr;
    PFN_CONVERTWRITE write = nullptr;
    auto get = lr->library.Bind<PFN_Device_GetConvertFunctions>("Device_GetConvertFunctions");
    if (get) {
        try {
            get(readId, writeId, &read, &write);
        } catch (...) {
            read = nullptr;
            write = nullptr;
        }
    }
    SlotLockGuard lock = AcquireSlotLock(device->Slot, index);
    if (!lock) return 0;
    WORD unionAccess = 0;
    S_DATAPOINT* p = NewDataPoint(index, device, addressMode, address, access, &unionAccess);
    if (!p) {
        lock.Release();
        DropEmptyDevice(index, device);
        return 0;
    }
    p->GetConvertFunctions = get;
    p->ConvertIdRead = readId;
    p->ConvertIdWrite = writeId;
    p->ConvertFunctionRead = read;
    p->ConvertFunctionWrite = write;
    p->OnlineDataType = onlineType;
    p->TargetDataType = targetType;
    p->Count = count;
    p->Instance = WORD(index);
    p->Access = access;
    std::memcpy(p->SigMin, limits.SigMin, 4);
    std::memcpy(p->SigMax, limits.SigMax, 4);
    std::memcpy(p->VarMin, limits.VarMin, 4);
    std::memcpy(p->VarMax, limits.VarMax, 4);
    BYTE init[4] = {};
    if (initial) std::memcpy(init, initial, 4);
    return FinishRegistration(index, std::move(lock), p, unionAccess, init);
}

// Sizes and allocates the buffers of a new record (count and types set) and places
// it in its chain; the slot lock goes with the return. The handle, or 0 with the
// record freed.
uint32_t CServerCore::FinishRegistration(int index, [[maybe_unused]] SlotLockGuard lock, S_DATAPOINT* p,
                                         WORD unionAccess, const BYTE initial[4]) {
    int64_t size =
        int64_t(std::max<LONG>(p->Count, 0)) * std::max(TypeSize(p->OnlineDataType), TypeSize(p->TargetDataType));
    if (size > MAX_SIZE_DATABUFFER) {
        size = MAX_SIZE_DATABUFFER;
        errors_.Record(index, ERR_READ_BUFFER_TOO_SMALL);
    }
    p->SizeDataBuffer = LONG(size);
    std::memcpy(Rec(p)->initialWrite, initial, sizeof Rec(p)->initialWrite);
    Place(p);
    if (!DriverCarries(SlotOfPoint(p), p) || !WritesReachTheModule(p, Rec(p)->place.WriteBytes())) {
        FreeDataPoint(SlotOfPoint(p), p);
        errors_.Record(index, ERR_DATAPOINT_UNKNOWN);
        return 0;
    }
    if (!AllocateBuffers(index, p, unionAccess, initial, 4)) {
        FreeDataPoint(SlotOfPoint(p), p);
        return 0;
    }
    if (p->Access & unionAccess) ReorderChain(p);
    return Rec(p)->handle;
}

bool CServerCore::DriverCarries(const S_SLOT* s, const S_DATAPOINT* p) const {
    const auto* drv = static_cast<const DriverRecord*>(s->Driver);
    if (!drv || !drv->CheckDataPoint) return true;
    try {
        return drv->CheckDataPoint(s, p) != 0;
    } catch (...) {
        return true; // the send decides, as without the export
    }
}

// --- activation

int CServerCore::Server_ActivateDataPoint(int index, uint32_t handle, int flag) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (!(p->Access & ACCESS_RD)) {
        errors_.Record(index, ERR_ACTIVATE_NOT_ALLOWED);
        return 0;
    }
    S_SLOT* s = SlotOfPoint(p);
    KovstreamFlag kf(s, KOVSTREAM_ACTIVATE);
    s->TriggerSlotThreadSleep = 1;
    SlotLockGuard lock = AcquireSlotLock(s, index);
    if (!lock || Server_IsValidDataPoint(handle) != p) return 0;
    // The slot thread changes Activated (a read-once point's read, a write's
    // arming): it is looked at with the lock only.
    if (flag && p->Activated >= MAX_ACTIVATED) {
        errors_.Record(index, ERR_ACTIVATE_NOT_ALLOWED);
        return 0;
    }
    if (!flag && ClientActivations(p) == 0) return 1;
    if (s->IsInit != 1) errors_.Record(index, ERR_SLOT_NOT_INIT);
    if (flag) {
        ListBusyGuard busy;
        if (ClientActivations(p) == 0 && !(busy = TakeListBusy(s, options_.listBusyTimeoutMs))) {
            errors_.Record(index, ERR_LIST_BLOCKED); // nothing changed: the point stays inactive
            return 0;
        }
        // Its client's own activation: a read a confirmed write armed for it
        // counts no more, so that its next value is one read after this.
        Disarm(p);
        ++p->Activated;
        if (p->Activated == 1) {
            // The driver may know more of the module now than when it declined the point.
            if (Rec(p)->declined && DriverCarries(s, p)) Rec(p)->declined = 0;
            // A read-once point reads anew, also where another member's answer serves it.
            if (p->PollTime == 0) ReadRecord::Void(p);
            ReorderChain(p);
            RelistChain(s, p, true);
            if (Rec(p)->poll.list) p->ReadDataImmediate = 1;
            if (p->PollTime > 0) {
                p->NextPoll = SchedulerTime() / DWORD(p->PollTime);
            } else if (p->PollTime < 0) {
                p->NextPoll = 0;
            } else {
                p->NextPoll = 0;
                for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress) q->ReadDataImmediate = 1;
            }
            busy.Release();
            p->IsRealTimeError = 0;
        }
    } else {
        --p->Activated;
        if (p->Activated == 0) {
            ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
            if (!busy) {
                ++p->Activated;
                errors_.Record(index, ERR_LIST_BLOCKED);
                return 0;
            }
            ReorderChain(p);
            RelistChain(s, p, true);
        }
    }
    return 1;
}

// --- reading

void CServerCore::ConvertAndScaleRead(S_DATAPOINT* p, BYTE* value) {
    const size_t size = size_t(p->SizeDataBuffer);
    if (p->ConvertFunctionRead && size > 0) {
        // Convert in a padded copy: a routine may write past one element.
        std::vector<BYTE> work(RoundedSize(p->SizeDataBuffer) + kConvertSlack, 0);
        std::memcpy(work.data(), value, size);
        int bits = 0;
        const int parts = PackedParts(p->OnlineDataType, &bits);
        if (IsPackedSource(p->OnlineDataType) || IsPackedSource(p->TargetDataType)) {
            p->ConvertFunctionRead(work.data());
        } else if (p->Count > 1 && p->OnlineDataType < p->TargetDataType) {
            if (parts && p->GetConvertFunctions) {
                const size_t words = std::min<size_t>((size_t(p->Count) + size_t(parts) - 1) / size_t(parts),
                                                      RoundedSize(p->SizeDataBuffer) / 4);
                std::vector<PFN_CONVERTREAD> routines(size_t(parts), nullptr);
                for (int k = 0; k < parts; ++k) {
                    PFN_CONVERTWRITE unused = nullptr;
                    p->GetConvertFunctions(BYTE(p->ConvertIdRead + k), BYTE(p->ConvertIdWrite + k),
                                           &routines[size_t(k)], &unused);
                }
                for (size_t w = 0; w < words; ++w) {
                    uint32_t word;
                    std::memcpy(&word, work.data() + w * 4, 4);
                    uint32_t result = 0;
                    for (int k = 0; k < parts; ++k) {
                        BYTE copy[kConvertSlack] = {};
                        std::memcpy(copy, &word, 4);
                        if (routines[size_t(k)]) routines[size_t(k)](copy);
                        uint32_t part;
                        std::memcpy(&part, copy, 4);
                        if (bits == 1) result |= (part & 0xFF) ? (1u << k) : 0;
                        else result |= (part & ((1u << bits) - 1)) << (bits * k);
                    }
                    std::memcpy(work.data() + w * 4, &result, 4);
                }
            }
        } else if (p->Count > 0) {
            const size_t elem = size / size_t(p->Count);
            for (LONG i = 0; i < p->Count && elem > 0; ++i) p->ConvertFunctionRead(work.data() + size_t(i) * elem);
        }
        std::memcpy(value, work.data(), size);
    }
    ScaleValue(p, value, false);
}

int CServerCore::Server_ReadDataPoint(int index, uint32_t handle, BYTE* dest, size_t destSize, LONG* length) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (!(p->Access & ACCESS_RD) || !p->DataBufferRead) {
        errors_.Record(index, ERR_READ_ACCESS);
        return 0;
    }
    S_SLOT* s = SlotOfPoint(p);
    KovstreamFlag kf(s, KOVSTREAM_READ);
    const size_t size = size_t(p->SizeDataBuffer);
    // The value and its conversion, on the stack when small (most are).
    std::array<BYTE, 64> small{};
    std::vector<BYTE> large;
    const size_t rounded = RoundedSize(p->SizeDataBuffer);
    if (rounded > small.size()) large.assign(rounded, 0);
    const std::span<BYTE> value = large.empty() ? std::span<BYTE>(small.data(), rounded) : std::span<BYTE>(large);
    int result = 1;
    // One rule for the value with the lock and for the read copy without it.
    auto judge = [&](const ValueState& state) {
        switch (Validity(p, state)) {
        case ReadValidity::NoData: errors_.Record(index, ERR_READ_NO_DATA); return 0;
        case ReadValidity::Old: errors_.Record(index, ERR_READ_REALTIME); return 1;
        case ReadValidity::Valid: break;
        }
        return 1;
    };
    if (SlotLockGuard lock = ClientLock(s)) {
        if (p->Device->IsInErrorMode == DEVICE_STATE_ERROR) {
            errors_.Record(index, ERR_READ_DEVICE_FAILURE);
            result = 0;
        } else {
            result = judge(ReadRecord::Current(p));
        }
        std::memcpy(value.data(), p->DataBufferRead, std::min(size, BufferCapacity(p->DataBufferRead)));
        ReadRecord::Copy(p);
        ConvertAndScaleRead(p, value.data());
    } else {
        if (p->Device->IsInErrorMode == DEVICE_STATE_ERROR) {
            errors_.Record(index, ERR_READ_DEVICE_FAILURE);
            return 0;
        }
        if (!judge(ReadRecord::OfCopy(p))) return 0;
        if (p->DataBufferReadCopy)
            std::memcpy(value.data(), p->DataBufferReadCopy, std::min(size, BufferCapacity(p->DataBufferReadCopy)));
        ConvertAndScaleRead(p, value.data());
    }
    if (length) *length = p->SizeDataBuffer;
    if (dest) std::memcpy(dest, value.data(), std::min(destSize, size));
    return result;
}

ReadValidity CServerCore::PeekDataPoint(S_DATAPOINT* p, bool locked, std::vector<BYTE>* bytes) {
    const BYTE* from = locked ? p->DataBufferRead : p->DataBufferReadCopy;
    if (bytes) {
        bytes->assign(size_t(std::max<LONG>(p->SizeDataBuffer, 0)), 0);
        if (from) std::memcpy(bytes->data(), from, std::min(bytes->size(), BufferCapacity(from)));
    }
    if (p->Device->IsInErrorMode == DEVICE_STATE_ERROR) return ReadValidity::NoData;
    if (!locked) return Validity(p, ReadRecord::OfCopy(p));
    const ReadValidity v = Validity(p, ReadRecord::Current(p));
    if (p->DataBufferRead) ReadRecord::Copy(p);
    return v;
}

int CServerCore::Server_ReadDataPointTimestamp(int index, uint32_t handle, BYTE* dest, size_t destSize, LONG* length,
                                               DWORD* timestamp, LONG* countOfRead) {
    int result = Server_ReadDataPoint(index, handle, dest, destSize, length);
    if (S_DATAPOINT* p = Server_IsValidDataPoint(handle)) {
        if (SlotLockGuard lock = ClientLock(SlotOfPoint(p))) {
            if (timestamp) *timestamp = p->Timestamp;
            if (countOfRead) *countOfRead = p->CountOfRead;
        }
    }
    return result;
}

// --- writing

void CServerCore::ScaleWrite(S_DATAPOINT* p, BYTE* value) { ScaleValue(p, value, true); }

void CServerCore::ConvertWrite(S_DATAPOINT* p, BYTE* value, std::vector<BYTE> imageBytes) {
    if (!p->ConvertFunctionWrite || p->SizeDataBuffer <= 0) return;
    // A routine may write past the word it is given.
    imageBytes.resize(std::max(imageBytes.size(), RoundedSize(p->SizeDataBuffer)) + kConvertSlack, 0);
    BYTE* image = imageBytes.data();
    const size_t size = size_t(p->SizeDataBuffer);
    std::vector<BYTE> work(RoundedSize(p->SizeDataBuffer) + kConvertSlack, 0);
    std::memcpy(work.data(), value, size);
    int bits = 0;
    const int parts = PackedParts(p->OnlineDataType, &bits);
    if (IsPackedSource(p->OnlineDataType) || IsPackedSource(p->TargetDataType)) {
        p->ConvertFunctionWrite(work.data(), image);
    } else if (p->Count > 1 && p->OnlineDataType < p->TargetDataType) {
        if (parts && p->GetConvertFunctions) {
            const size_t words = std::min<size_t>((size_t(p->Count) + size_t(parts) - 1) / size_t(parts),
                                                  RoundedSize(p->SizeDataBuffer) / 4);
            std::vector<PFN_CONVERTWRITE> routines(size_t(parts), nullptr);
            for (int k = 0; k < parts; ++k) {
                PFN_CONVERTREAD unused = nullptr;
                p->GetConvertFunctions(BYTE(p->ConvertIdRead + k), BYTE(p->ConvertIdWrite + k), &unused,
                                       &routines[size_t(k)]);
            }
            for (size_t w = 0; w < words; ++w) {
                uint32_t callerWord;
                std::memcpy(&callerWord, work.data() + w * 4, 4);
                BYTE imageWord[kConvertSlack] = {};
                std::memcpy(imageWord, image + w * 4, 4);
                for (int k = 0; k < parts; ++k) {
                    uint32_t part =
                        bits == 1 ? ((callerWord >> k) & 1u) : (callerWord >> (bits * k)) & ((1u << bits) - 1);
                    BYTE partValue[kConvertSlack] = {};
                    std::memcpy(partValue, &part, 4);
                    if (routines[size_t(k)]) {
                        routines[size_t(k)](partValue, imageWord);
                        std::memcpy(imageWord, partValue, 4);
                    }
                }
                std::memcpy(image + w * 4, imageWord, 4);
                std::memcpy(work.data() + w * 4, imageWord, 4);
            }
        }
    } else if (p->Count > 0) {
        const size_t elem = size / size_t(p->Count);
        for (LONG i = 0; i < p->Count && elem > 0; ++i) p->ConvertFunctionWrite(work.data() + size_t(i) * elem, image);
    }
    std::memcpy(value, work.data(), size);
}

void CServerCore::WriteBits(S_DATAPOINT* p, const std::vector<BYTE>& value, std::vector<BYTE>* bits,
                            std::vector<BYTE>* mask) {
    // A routine that merges a part into the word leaves the other bits as it
    // finds them: the bits that come out the same over a word of zeros and
    // one of ones are the write's own.
    const size_t rounded = RoundedSize(p->SizeDataBuffer);
    std::vector<BYTE> ones(value);
    *bits = value;
    bits->resize(rounded, 0);
    ones.resize(rounded, 0);
    ConvertWrite(p, bits->data(), std::vector<BYTE>(rounded, 0));
    ConvertWrite(p, ones.data(), std::vector<BYTE>(rounded, 0xFF));
    mask->assign(rounded, 0);
    for (size_t i = 0; i < rounded; ++i) (*mask)[i] = BYTE(~((*bits)[i] ^ ones[i]));
    // Bytes past the value that follow what the buffer holds there (no
    // converter, or one that reads them as the rest of a text) are no bits
    // the write sets: the same value with that rest turned over shows them.
    const size_t valueBytes = EntryValueBytes(p);
    if (valueBytes < rounded) {
        std::vector<BYTE> turned(value);
        turned.resize(rounded, 0);
        for (size_t i = valueBytes; i < rounded; ++i) turned[i] = BYTE(~turned[i]);
        ConvertWrite(p, turned.data(), std::vector<BYTE>(rounded, 0));
        for (size_t i = valueBytes; i < rounded; ++i) (*mask)[i] &= BYTE(~(turned[i] ^ (*bits)[i]));
    }
    for (size_t i = 0; i < rounded; ++i) (*bits)[i] &= (*mask)[i];
}

bool CServerCore::CarriesABitOrSetsNone(const S_DATAPOINT* p, const std::vector<BYTE>& mask, size_t carried) {
    // Without a converter the bits are the value's bytes, the first of them
    // carried; a point of no size has no value to convert.
    if (!p->ConvertFunctionWrite || p->SizeDataBuffer <= 0) return true;
    const auto set = [](BYTE b) { return b != 0; };
    carried = std::min(carried, mask.size());
    return std::none_of(mask.begin(), mask.end(), set) ||
           std::any_of(mask.begin(), mask.begin() + ptrdiff_t(carried), set);
}

bool CServerCore::WritesReachTheModule(S_DATAPOINT* p, size_t carried) {
    if (!(p->Access & (ACCESS_WR_CONFIRMED | ACCESS_WR_UNCONFIRMED)) || !p->ConvertFunctionWrite ||
        p->SizeDataBuffer <= 0)
        return true;
    // The bits a write of none and of every value bit sets.
    std::vector<BYTE> any(RoundedSize(p->SizeDataBuffer), 0);
    for (BYTE fill : {BYTE(0), BYTE(0xFF)}) {
        std::vector<BYTE> bits, mask;
        WriteBits(p, std::vector<BYTE>(any.size(), fill), &bits, &mask);
        for (size_t i = 0; i < any.size(); ++i) any[i] |= mask[i];
    }
    return CarriesABitOrSetsNone(p, any, carried);
}

int CServerCore::Server_WriteDataPoint(int index, uint32_t handle, BYTE* value, size_t valueSize) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (!(p->Access & (ACCESS_WR_CONFIRMED | ACCESS_WR_UNCONFIRMED))) {
        errors_.Record(index, ERR_WRITE_ACCESS);
        return 0;
    }
    S_SLOT* s = SlotOfPoint(p);
    const size_t rounded = RoundedSize(p->SizeDataBuffer);
    // The caller's value in a buffer of the point's full size.
    std::vector<BYTE> work(rounded, 0);
    if (value) std::memcpy(work.data(), value, std::min(valueSize, rounded));
    ScaleWrite(p, work.data());
    KovstreamFlag kf(s, KOVSTREAM_WRITE);
    SlotLockGuard lock = AcquireSlotLock(s, index);
    if (!lock) {
        if (value) std::memcpy(value, work.data(), std::min(valueSize, rounded));
        return 0;
    }
    if (!p->DataBufferWrite) {
        p->DataBufferWrite = AllocBuffer(p->SizeDataBuffer);
        if (!p->DataBufferWrite) {
            errors_.Record(index, ERR_NO_MEMORY);
            return 0;
        }
    }
    std::vector<BYTE> bits, mask;
    WriteBits(p, work, &bits, &mask);
    // The caller gets its value as it would go to the module now.
    ConvertWrite(p, work.data(), WriteBase(p));
    if (value) std::memcpy(value, work.data(), std::min(valueSize, rounded));
    if (!CarriesABitOrSetsNone(p, mask, PlaceOf(p).WriteBytes())) {
        // Every bit it sets lies past the bytes its telegram carries: sent, it
        // would change none of them and put the module's other bytes back as
        // written. A write of the point still waiting keeps its state.
        errors_.Record(index, ERR_WRITE_ACCESS);
        if (p->FlagWrite != FLAGWRITE_PENDING) p->FlagWrite = FLAGWRITE_FAILED;
        return 0;
    }
    ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
    if (!busy) {
        errors_.Record(index, ERR_LIST_BLOCKED);
        return 0;
    }
    QueueWrite(static_cast<SlotRecord*>(s), p, std::move(bits), std::move(mask));
    return 1;
}

// --- clearing

void CServerCore::FreeDataPoint(S_SLOT* s, S_DATAPOINT* p) {
    auto* dev = static_cast<DeviceRecord*>(p->Device);
    PollListLeave(s, p);
    HandTelegramOver(static_cast<SlotRecord*>(s), p);
    DataListRemove(s, p, false);
    DropTelegram(p);
    WriteListRemove(s, p);
    LeaveChain(s, p);
    S_DATAPOINT* before = Rec(p)->prevInDevice;
    if (before) before->NextInDevice = p->NextInDevice;
    else dev->FirstDataPoint = p->NextInDevice;
    if (p->NextInDevice) Rec(p->NextInDevice)->prevInDevice = before;
    else dev->lastPoint = before;
    handles_.Remove(Rec(p)->handle);
    p->Self = nullptr;
    pointPool_.Delete(Rec(p));
    if (!dev->FirstDataPoint) FreeDevice(dev);
}

int CServerCore::Server_ClearDataPoint(int index, uint32_t handle) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    S_SLOT* s = SlotOfPoint(p);
    KovstreamFlag kf(s, KOVSTREAM_CLEAR);
    p->SemaClearDataPoint = 1;
    SlotLockGuard lock = AcquireSlotLock(s, index);
    if (!lock) {
        p->SemaClearDataPoint = 0; // nothing was cleared; the point stays usable
        return 0;
    }
    ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
    if (!busy) {
        p->SemaClearDataPoint = 0;
        errors_.Record(index, ERR_LIST_BLOCKED);
        return 0;
    }
    if (Server_IsValidDataPoint(handle) == p) FreeDataPoint(s, p);
    return 1;
}

std::vector<uint32_t> CServerCore::ClientDataPoints(int index) const {
    std::vector<uint32_t> mine;
    for (S_DRIVER* d = drivers_; d; d = d->Next)
        for (S_SLOT* s = d->FirstSlot; s; s = s->Next)
            for (S_DEVICE* dev = s->FirstDevice; dev; dev = dev->Next)
                for (S_DATAPOINT* p = dev->FirstDataPoint; p; p = p->NextInDevice)
                    if (p->Instance == index) mine.push_back(Rec(p)->handle);
    return mine;
}

int CServerCore::ClearClientDataPoints(int index) {
    int cleared = 0;
    for (uint32_t h : ClientDataPoints(index)) cleared += Server_ClearDataPoint(kServerInstance, h);
    return cleared;
}

void CServerCore::CopySlotLoopCounts() {
    for (S_DRIVER* d = drivers_; d; d = d->Next)
        for (S_SLOT* s = d->FirstSlot; s; s = s->Next)
            if (ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs))
                s->CountSlotThreadsLoops_1.store(s->CountSlotThreadsLoops.load());
}

// --- poll time

int CServerCore::Server_SetPollTime(int index, uint32_t handle, LONG t) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (!(p->Access & ACCESS_RD)) {
        errors_.Record(index, ERR_READ_ACCESS);
        return 0;
    }
    if (t != 0) {
        if (kDayMs % Abs(t) != 0) {
            errors_.Record(index, ERR_POLLTIME);
            return 0;
        }
        if (Abs(t) < 200) t = t < 0 ? -200 : 200;
        t = t / 100 * 100;
    }
    if (t == p->PollTime) return 1;
    S_SLOT* s = SlotOfPoint(p);
    DWORD preTime = 0;
    if (t > 0) preTime = Server_GetPreTime(index, s->Driver, DWORD(t), DWORD(p->SizeDataBuffer));
    // The slot thread reads poll times of chain members: change them under its
    // lock. Whether the point is activated is known only with it: the slot
    // thread is asked to pause when the lock is not free at once.
    KovstreamFlag kf(s, KOVSTREAM_POLLTIME);
    SlotLockGuard lock = clientLockWaitOver_ ? SlotLockGuard() : TryLockSlot(s, 0);
    if (!lock) {
        s->TriggerSlotThreadSleep = 1;
        lock = AcquireSlotLock(s, index);
    }
    if (!lock) return 0;
    ListBusyGuard busy;
    if (p->Activated && !(busy = TakeListBusy(s, options_.listBusyTimeoutMs))) {
        errors_.Record(index, ERR_LIST_BLOCKED);
        return 0;
    }
    // A read a confirmed write armed is not its client's: a poll time ends it
    // as the client's activation does, and the value from before the write
    // counts no more.
    if (Rec(p)->armedByWrite) {
        Disarm(p);
        ReadRecord::Void(p);
    }
    const bool listed = p->Activated != 0;
    p->PollTime = t;
    if (t > 0) {
        p->PreTime = preTime;
        p->NextPoll = SchedulerTime() / DWORD(t);
    } else if (t < 0) {
        p->PreTime = 0;
        p->NextPoll = SchedulerTime() / Abs(t);
    } else {
        p->PreTime = 0;
    }
    if (t <= 0) p->IsRealTimeError = 0;
    if (listed) {
        // A listed point is placed again so that its list stays sorted.
        if (Rec(p)->poll.list) {
            PollListLeave(s, p);
            DataListRemove(s, p, true);
        }
        ReorderChain(p);
        RelistChain(s, p, true);
    }
    return 1;
}

LONG CServerCore::Server_GetPollTime(uint32_t handle) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    return p ? p->PollTime : 0;
}

// --- small queries

int CServerCore::Server_ModeWriteDataPoint(uint32_t handle) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    SlotLockGuard lock = ClientLock(SlotOfPoint(p));
    return p->FlagWrite;
}

LONG CServerCore::Server_GetDataPointSize(uint32_t handle) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    return p ? p->SizeDataBuffer : 0;
}

int CServerCore::Server_GetDataPointAddress(uint32_t handle, BYTE* mode, DWORD* address, LONG* count) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (mode) *mode = p->AddressMode;
    if (address) *address = p->Address;
    if (count) *count = p->Count;
    return 1;
}

int CServerCore::Server_SetDataPointAddress(int index, uint32_t handle, BYTE mode, DWORD address, LONG count) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    S_SLOT* s = SlotOfPoint(p);
    SlotLockGuard lock = AcquireSlotLock(s, index);
    if (!lock) return 0;
    if (ClientActivations(p)) {
        errors_.Record(index, ERR_ADDRESS_ACTIVE);
        return 0;
    }
    int64_t need =
        int64_t(std::max<LONG>(count, 0)) * std::max(TypeSize(p->OnlineDataType), TypeSize(p->TargetDataType));
    if (need > p->SizeDataBuffer) {
        errors_.Record(index, ERR_ADDRESS_BUFFER_TOO_SMALL);
        return 0;
    }
    // An address no telegram can carry is refused as at registration; the point stays as it was.
    {
        S_DATAPOINT candidate{};
        candidate.AddressMode = mode;
        candidate.Address = address;
        candidate.Count = count;
        candidate.Node = p->Node;
        candidate.Device = p->Device;
        candidate.OnlineDataType = p->OnlineDataType;
        candidate.TargetDataType = p->TargetDataType;
        candidate.Access = p->Access;
        candidate.SizeDataBuffer = p->SizeDataBuffer;
        candidate.ConvertFunctionWrite = p->ConvertFunctionWrite;
        candidate.GetConvertFunctions = p->GetConvertFunctions;
        candidate.ConvertIdRead = p->ConvertIdRead;
        candidate.ConvertIdWrite = p->ConvertIdWrite;
        if (!DriverCarries(s, &candidate) || !WritesReachTheModule(&candidate, TelegramWriteBytes(&candidate))) {
            errors_.Record(index, ERR_DATAPOINT_UNKNOWN);
            return 0;
        }
    }
    Rec(p)->declined = 0;
    if (ChainKey(mode, address) == Rec(p)->chainKey) {
        p->AddressMode = mode;
        p->Address = address;
        p->Count = count;
        Place(p);
        return 1;
    }
    ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
    if (!busy) {
        errors_.Record(index, ERR_LIST_BLOCKED);
        return 0;
    }
    // The point leaves its chain and joins the one of its new address, with
    // buffers of that chain, as if registered there: nothing read at the old
    // address stays valid. A write not yet confirmed goes to the new address,
    // its word made there from what the module holds there.
    Disarm(p);
    PollListLeave(s, p);
    HandTelegramOver(static_cast<SlotRecord*>(s), p);
    DataListRemove(s, p, false);
    DropTelegram(p);
    p->Send = p->Receive = 0;
    p->AccessRead = p->AccessWrite = 0;
    LeaveChain(s, p);
    p->Count = count;
    ReadRecord::Void(p);
    p->IsRealTimeError = 0;
    p->ReadDataImmediate = 0;
    WORD unionAccess = 0;
    JoinChain(p, mode, address, &unionAccess);
    bool ok = AllocateBuffers(index, p, unionAccess, Rec(p)->initialWrite, sizeof Rec(p)->initialWrite);
    Place(p);
    if (p->Access & unionAccess) ReorderChain(p);
    return ok ? 1 : 0;
}

int CServerCore::Server_SetReadData(int index, uint32_t handle, const BYTE* value, size_t valueSize) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p) return 0;
    if (!(p->Access & ACCESS_RD) || !p->DataBufferRead) {
        errors_.Record(index, ERR_READ_ACCESS);
        return 0;
    }
    SlotLockGuard lock = AcquireSlotLock(SlotOfPoint(p), index);
    if (!lock) return 0;
    // The read buffer may be shared along the chain: a preset never stands in
    // for data that a point reads as valid, nor for an answer a driver may
    // already have put there for a read not yet evaluated.
    for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress)
        if ((q->ExistData || q->AccessRead) && q->DataBufferRead == p->DataBufferRead) {
            errors_.Record(index, ERR_SETREAD_HAS_DATA);
            return 0;
        }
    if (value) ReadRecord::Preset(p, value, std::min(valueSize, size_t(std::max<LONG>(p->SizeDataBuffer, 0))));
    return 1;
}

int CServerCore::Server_GetDevicePara(uint32_t handle, char* buffer, size_t bufferSize) {
    S_DATAPOINT* p = Server_IsValidDataPoint(handle);
    if (!p || !buffer || bufferSize == 0) return 0;
    size_t n = std::min(bufferSize - 1, strnlen(p->Device->DevicePara, DEVICE_PARA_SIZE));
    std::memcpy(buffer, p->Device->DevicePara, n);
    buffer[n] = '\0';
    return 1;
}

} // namespace tlm
