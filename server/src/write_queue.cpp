// The write queue: a client's write waits in its slot's WriteList, in the
// order the writes were made, until a telegram carries it. Per address and
// list one telegram goes out, made when the list is built: what the module
// holds there, with the bits of the oldest write waiting and of the later
// ones of the same telegram laid over it in their order, so the last write of
// a bit wins. A byte of the word that neither the module is known to hold
// nor a carried write sets is read first, never guessed. Every write the
// telegram carries takes its outcome, also when the point heading it left
// meanwhile; the others wait for a later list, in their order.
#include <algorithm>
#include <cstring>

#include "server_core.h"

namespace tlm {

namespace {

// Addresses of a mode whose bytes are not laid out lie this far apart: no
// two of them share a byte.
constexpr uint64_t kApart = uint64_t(1) << 16;

// Whether the image's bytes are of the slot's set-up and of the device's
// module as it is known now.
bool Current(const SlotRecord* s, const DeviceRecord* d, const AddressImage& image) {
    return image.setUps == s->setUps && image.epoch == d->epoch;
}

// Bytes of an earlier set-up or module are no longer known.
void Refresh(const SlotRecord* s, const DeviceRecord* d, AddressImage& image) {
    if (Current(s, d, image)) return;
    std::fill(image.known.begin(), image.known.end(), BYTE(0));
    image.setUps = s->setUps;
    image.epoch = d->epoch;
}

// Calls f with every address image of the device lying over the bytes
// [first, first + n) of mode's.
template <typename F>
void EachOver(DeviceRecord* d, BYTE mode, uint64_t first, uint64_t n, F f) {
    const uint64_t from = first > d->widest ? first - d->widest : 0;
    for (auto it = d->places.lower_bound({mode, from});
         it != d->places.end() && it->first.first == mode && it->first.second < first + n; ++it)
        if (it->second->first + it->second->image.bytes.size() > first) f(*it->second);
}

// The bytes [first, first + n) of the module's bytes of `mode`: every image
// lying over them takes them from `bytes`, or forgets them (null).
void Lay(const SlotRecord* s, DeviceRecord* d, BYTE mode, uint64_t first, const BYTE* bytes, size_t n) {
    EachOver(d, mode, first, n, [&](AddressRecord& a) {
        const uint64_t from = std::max(first, a.first);
        const uint64_t to = std::min(first + n, a.first + a.image.bytes.size());
        if (from >= to) return;
        Refresh(s, d, a.image);
        for (uint64_t i = from; i < to; ++i) {
            a.image.bytes[i - a.first] = bytes ? bytes[i - first] : 0;
            a.image.known[i - a.first] = bytes ? 1 : 0;
        }
    });
}

// The image of the point's address, when its bytes are current; else null.
const AddressImage* CurrentImage(const S_DATAPOINT* p) {
    const AddressRecord* a = Rec(p)->address;
    if (!a) return nullptr;
    const auto* s = static_cast<const SlotRecord*>(p->Device->Slot);
    const auto* d = static_cast<const DeviceRecord*>(p->Device);
    return Current(s, d, a->image) ? &a->image : nullptr;
}

// Whether q's write rides in the telegram `head` heads: one of the same kind
// and length, so that it reaches the module exactly when head's does.
bool Fits(const S_DATAPOINT* head, const S_DATAPOINT* q) {
    return q->TargetDataType == head->TargetDataType && EntryValueBytes(q) == EntryValueBytes(head) &&
           (q->Access & ACCESS_WR_CONFIRMED) == (head->Access & ACCESS_WR_CONFIRMED);
}

// The write of head's address with the smallest order above `after` among
// those `take` accepts; null when there is none.
template <typename Take>
S_DATAPOINT* NextInOrder(S_DATAPOINT* head, uint64_t after, Take take) {
    S_DATAPOINT* next = nullptr;
    for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress) {
        const DataPointRecord* r = Rec(q);
        if (!r->inWriteList || r->pending.order <= after || !take(q)) continue;
        if (!next || r->pending.order < Rec(next)->pending.order) next = q;
    }
    return next;
}

// The next write of head's address after `after` that no telegram carries yet.
S_DATAPOINT* NextWaiting(S_DATAPOINT* head, uint64_t after) {
    return NextInOrder(head, after,
                       [](S_DATAPOINT* q) { return !Rec(q)->pending.carrier && q->FlagWrite == FLAGWRITE_PENDING; });
}

// The next write after `after` that head's telegram carries.
S_DATAPOINT* NextCarried(S_DATAPOINT* head, uint64_t after) {
    return NextInOrder(head, after, [head](S_DATAPOINT* q) { return Rec(q)->pending.carrier == head; });
}

// Lays the bits a write sets over a word.
void Overlay(BYTE* word, size_t size, const PendingWrite& w) {
    const size_t n = std::min({size, w.bits.size(), w.mask.size()});
    for (size_t i = 0; i < n; ++i) word[i] = BYTE((word[i] & ~w.mask[i]) | (w.bits[i] & w.mask[i]));
}

// A transfer's address (a download, a recorder's archive, the direct link's
// files) is never read for a write: its word is the write's own.
bool Transfer(const S_DATAPOINT* p) {
    switch (p->AddressMode) {
    case ADRESSMODE_OFFLINE_SCHREIBER:
    case ADRESSMODE_GESAMT_SCHREIBER:
    case ADRESSMODE_C_DOWNLOAD:
    case ADRESSMODE_SCRIVORA_DIRECT: return true;
    default: return false;
    }
}

// Whether the telegram head heads must wait for a read of its address: a
// byte of it is neither known nor set whole by a write it carries (its value
// would be a guess), or a write it carries reads its word first.
bool NeedsRead(S_DATAPOINT* head) {
    if (Transfer(head)) return false;
    const AddressImage* image = CurrentImage(head);
    const size_t n = EntryValueBytes(head);
    for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
        if (Rec(q)->pending.carrier == head && Rec(q)->pending.readFirst) return true;
    for (size_t i = 0; i < n; ++i) {
        if (image && i < image->known.size() && image->known[i]) continue;
        BYTE set = 0;
        for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
            if (Rec(q)->pending.carrier == head && i < Rec(q)->pending.mask.size()) set |= Rec(q)->pending.mask[i];
        if (set != 0xFF) return true;
    }
    return false;
}

} // namespace

uint64_t FirstByteOf(BYTE mode, DWORD address) {
    switch (mode) {
    case ADRESSMODE_DIRECT: return uint64_t(address) * 4; // a parameter's units follow one another
    case ADRESSMODE_C_VARIABLE:
    case ADRESSMODE_USERWARE:
    case ADRESSMODE_FIRMWARE: return address;
    default: return uint64_t(address) * kApart;
    }
}

void TakeIntoImage(const SlotRecord* s, S_DATAPOINT* e, const BYTE* bytes) {
    auto* d = static_cast<DeviceRecord*>(e->Device);
    if (!d) return;
    Lay(s, d, e->AddressMode, FirstByteOf(e->AddressMode, e->Address), bytes, EntryValueBytes(e));
}

void FillImage(const SlotRecord* s, DeviceRecord* d, AddressRecord* a) {
    Refresh(s, d, a->image);
    EachOver(d, a->mode, a->first, a->image.bytes.size(), [&](AddressRecord& b) {
        if (&b == a || !Current(s, d, b.image)) return;
        const uint64_t from = std::max(a->first, b.first);
        const uint64_t to = std::min(a->first + a->image.bytes.size(), b.first + b.image.bytes.size());
        for (uint64_t i = from; i < to; ++i) {
            if (!b.image.known[i - b.first]) continue;
            a->image.bytes[i - a->first] = b.image.bytes[i - b.first];
            a->image.known[i - a->first] = 1;
        }
    });
}

std::vector<BYTE> CServerCore::WriteBase(const S_DATAPOINT* p) const {
    std::vector<BYTE> word(RoundedSize(p->SizeDataBuffer), 0);
    if (p->DataBufferWrite)
        std::memcpy(word.data(), p->DataBufferWrite, std::min(word.size(), BufferCapacity(p->DataBufferWrite)));
    if (const AddressImage* image = CurrentImage(p))
        for (size_t i = 0; i < word.size() && i < image->bytes.size(); ++i)
            if (image->known[i]) word[i] = image->bytes[i];
    return word;
}

void CServerCore::QueueWrite(SlotRecord* s, S_DATAPOINT* p, std::vector<BYTE> bits, std::vector<BYTE> mask) {
    // Bytes past the value are never sent.
    for (size_t i = EntryValueBytes(p); i < mask.size(); ++i) bits[i] = mask[i] = 0;
    PendingWrite& w = Rec(p)->pending;
    w.bits = std::move(bits);
    w.mask = std::move(mask);
    w.order = ++s->writeCount;
    w.readFirst = (p->Access & ACCESS_RD_BEFORE_WR) != 0;
    // A point written again goes where its latest write belongs; a telegram
    // already out keeps the bytes it was built with.
    WriteListRemove(s, p);
    WriteListAppend(s, p);
    ++s->RequestCountWriteCycles;
    if (p->CountWrite < 0xFFFF) ++p->CountWrite;
    p->FlagWrite = FLAGWRITE_PENDING;
}

void CServerCore::ForgetModule(S_SLOT* slot, const char* node) {
    if (auto* d = static_cast<DeviceRecord*>(slot ? FindDevice(slot, node) : nullptr)) ++d->epoch;
}

StandIn* CServerCore::NewStandIn(SlotRecord* s, const S_DATAPOINT* p, uint8_t kind) {
    // Those of lists before the last one have served (a record a driver was
    // handed stays valid for the call after the one that took its answer).
    const uint32_t list = s->listCount;
    s->standIns.remove_if([s, list](const StandIn& x) {
        const S_DATAPOINT* e = &x.entry;
        const S_DATAPOINT* const* end = s->DataList + s->CountDataPointTrans;
        return list - x.list > 1 && std::find(static_cast<const S_DATAPOINT* const*>(s->DataList), end, e) == end;
    });
    StandIn& x = s->standIns.emplace_back();
    x.list = list;
    // The point's address, types and device, as a driver sends them.
    DataPointRecord& e = x.entry;
    e.Self = &e;
    e.standIn = kind;
    e.AddressMode = p->AddressMode;
    e.Address = p->Address;
    e.Count = p->Count;
    e.OnlineDataType = p->OnlineDataType;
    e.TargetDataType = p->TargetDataType;
    e.SizeDataBuffer = p->SizeDataBuffer;
    e.Access = p->Access;
    e.Node = p->Node;
    e.Device = p->Device;
    e.Instance = p->Instance;
    e.chainKey = Rec(p)->chainKey;
    return &x;
}

S_DATAPOINT* CServerCore::ChainOf(S_DATAPOINT* e) const {
    if (!Rec(e)->standIn) return ChainHead(e);
    auto* d = static_cast<DeviceRecord*>(e->Device);
    auto it = d->chains.find(Rec(e)->chainKey);
    return it == d->chains.end() ? nullptr : ChainHead(it->second.member);
}

void CServerCore::BuildWrites(SlotRecord* s, LONG limit) {
    const uint32_t list = ++s->listCount ? s->listCount : ++s->listCount;
    auto append = [s](S_DATAPOINT* p) { s->DataList[s->CountDataPointTrans++] = p; };
    // The module's bytes the list's write telegrams set: a telegram over
    // bytes of another one waits for the next list, its word then made with them.
    struct Span {
        BYTE mode;
        uint64_t from, to;
    };
    std::vector<Span> spans;
    auto overlaps = [&spans](const Span& x) {
        return std::any_of(spans.begin(), spans.end(),
                           [&x](const Span& y) { return y.mode == x.mode && x.from < y.to && y.from < x.to; });
    };
    // Every telegram of the list before ended with its evaluation; one that
    // left no trace (a list dropped without it) carries nothing any more.
    for (S_DATAPOINT* q = s->WriteList; q; q = q->NextWrite) Rec(q)->pending.carrier = nullptr;
    S_DATAPOINT* p = s->WriteList;
    while (p && s->CountDataPointTrans < limit) {
        S_DATAPOINT* next = p->NextWrite;
        if (!SelfOk(p)) {
            WriteListRemove(s, p);
            break;
        }
        DataPointRecord* r = Rec(p);
        AddressRecord* a = r->address;
        if (p->FlagWrite != FLAGWRITE_PENDING) {
            // Its outcome was taken when the queue could not be changed.
            WriteListRemove(s, p);
        } else if (p->Device->IsInErrorMode == DEVICE_STATE_ERROR || !p->DataBufferWrite) {
            // A failed device's writes fail at once; so does one without a buffer to send from.
            p->FlagWrite = FLAGWRITE_FAILED;
            WriteListRemove(s, p);
        } else if (const Span span{p->AddressMode, FirstByteOf(p->AddressMode, p->Address),
                                   FirstByteOf(p->AddressMode, p->Address) + EntryValueBytes(p)};
                   !r->pending.carrier && a->telegramList != list && !overlaps(span)) {
            // The oldest write of its address: it heads the address's
            // telegram, and the later writes that fit ride along in order
            // up to the first that does not (it and those after it wait).
            for (S_DATAPOINT* q = p; q; q = NextWaiting(p, Rec(q)->pending.order)) {
                if (q != p && !Fits(p, q)) break;
                PendingWrite& w = Rec(q)->pending;
                w.carrier = p;
                w.carried = q->CountWrite;
                w.carriedOrder = w.order;
            }
            a->telegramList = list;
            if (NeedsRead(p)) {
                // Bytes of the word the module's are not known of: the
                // address is read first, in the writes' share of the list,
                // and its writes wait for the answer.
                for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress) {
                    if (Rec(q)->pending.carrier != p) continue;
                    Rec(q)->pending.carrier = nullptr;
                    // No telegram reads them: they fail rather than send a guess.
                    if (a->readDeclined) q->FlagWrite = FLAGWRITE_FAILED;
                }
                if (a->readDeclined) {
                    WriteListRemove(s, p);
                } else {
                    append(ReadForWrites(s, p));
                    s->CountRequest += DWORD(p->SizeDataBuffer);
                }
            } else {
                // The word: what the module holds (for a transfer the point's
                // own last telegram), each write's bits over it in the order written.
                const size_t size = std::min(RoundedSize(p->SizeDataBuffer), BufferCapacity(p->DataBufferWrite));
                std::memcpy(p->DataBufferWrite, WriteBase(p).data(), size);
                for (S_DATAPOINT* q = p; q; q = NextCarried(p, Rec(q)->pending.order))
                    Overlay(p->DataBufferWrite, size, Rec(q)->pending);
                p->Send = 1;
                p->AccessWrite = 1;
                append(p);
                spans.push_back(span);
                s->CountRequest += DWORD(p->SizeDataBuffer);
            }
        }
        p = next;
    }
}

S_DATAPOINT* CServerCore::ReadForWrites(SlotRecord* s, S_DATAPOINT* p) {
    StandIn* x = NewStandIn(s, p, kStandInRead);
    DataPointRecord& e = x->entry;
    e.Access = WORD(ACCESS_RD | (p->Access & ACCESS_OLD_RAM_ADDRESSING));
    x->read.assign(RoundedSize(p->SizeDataBuffer), 0);
    e.DataBufferRead = x->read.data();
    e.Receive = 1;
    e.AccessRead = 1;
    // The writes made so far are read before by its answer.
    e.pending.order = s->writeCount;
    return &e;
}

void CServerCore::EvaluateReadForWrites(SlotRecord*, S_DATAPOINT* e, bool declined) {
    auto* d = static_cast<DeviceRecord*>(e->Device);
    auto it = d->chains.find(Rec(e)->chainKey);
    if (it == d->chains.end()) return;
    if (declined) {
        it->second.readDeclined = true;
        return;
    }
    if (e->ExistData)
        for (S_DATAPOINT* q = ChainHead(it->second.member); q; q = q->NextSameAddress)
            if (Rec(q)->pending.order <= Rec(e)->pending.order) Rec(q)->pending.readFirst = false;
}

void CServerCore::EvaluateWrite(SlotRecord* s, S_DATAPOINT* e, uint32_t t0) {
    e->AccessWrite = 0;
    S_DEVICE* dev = e->Device;
    const bool confirmed = e->Send != 1;
    e->Send = 0;
    if (!confirmed) {
        ++s->CountRealTimeError;
        // A point no telegram carries fails alone; the device is not to blame.
        if (dev->ErrorCycle != 2 && DriverCarries(s, e)) dev->ErrorCycle = 1;
        // The module may have taken it or not.
        TakeIntoImage(s, e, nullptr);
    } else {
        TakeIntoImage(s, e, e->DataBufferWrite);
        // A program downloaded or loaded into the module: what it held is gone.
        if (e->AddressMode == ADRESSMODE_C_DOWNLOAD || e->AddressMode == ADRESSMODE_SCRIVORA_DIRECT)
            ++static_cast<DeviceRecord*>(dev)->epoch;
        s->CountGet += DWORD(e->SizeDataBuffer);
        dev->ErrorCycle = 2;
    }
    // Leaving WriteList needs the list-busy flag; a write whose outcome is
    // taken without it leaves when the next list is built.
    ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
    S_DATAPOINT* head = ChainOf(e);
    for (S_DATAPOINT* q = head; q; q = q->NextSameAddress) {
        PendingWrite& w = Rec(q)->pending;
        if (w.carrier != e) continue;
        w.carrier = nullptr;
        if (w.order != w.carriedOrder) {
            // Written again since the telegram was built: its latest bits wait.
            q->CountWrite = WORD(std::max(1, q->CountWrite - std::min(w.carried, q->CountWrite)));
            continue;
        }
        if (confirmed) {
            q->CountWrite = 0;
            q->FlagWrite = FLAGWRITE_DONE;
        } else {
            q->FlagWrite = FLAGWRITE_FAILED;
        }
        if (busy) WriteListRemove(s, q);
    }
    // The module took the write: every point of the address reads it at once.
    if (confirmed && busy && head) RereadAddress(s, head, t0);
}

void CServerCore::EndUntakenWrites(SlotRecord* s) {
    for (LONG i = 0; i < s->CountDataPointTrans; ++i) {
        S_DATAPOINT* e = s->DataList[i];
        if (!e || e == &s->RestartEntry || !SelfOk(e) || !e->AccessWrite) continue;
        e->AccessWrite = 0;
        e->Send = 0;
        TakeIntoImage(s, e, nullptr);
        for (S_DATAPOINT* q = ChainOf(e); q; q = q->NextSameAddress)
            if (Rec(q)->pending.carrier == e) Rec(q)->pending.carrier = nullptr;
    }
}

void CServerCore::HandTelegramOver(SlotRecord* s, S_DATAPOINT* p) {
    S_DATAPOINT** end = s->DataList + s->CountDataPointTrans;
    S_DATAPOINT** at = std::find(s->DataList, end, p);
    if (!p->AccessWrite || !p->DataBufferWrite || at == end) return;
    StandIn* x = NewStandIn(s, p, kStandInTelegram);
    DataPointRecord& e = x->entry;
    e.CountOfRead = p->CountOfRead;
    x->write.assign(p->DataBufferWrite, p->DataBufferWrite + RoundedSize(p->SizeDataBuffer));
    e.DataBufferWrite = x->write.data();
    e.Send = p->Send;
    e.AccessWrite = 1;
    *at = &e;
    // The writes it carries take its outcome; the leaving point's own goes
    // where the point goes.
    for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress)
        if (q != p && Rec(q)->pending.carrier == p) Rec(q)->pending.carrier = &e;
    Rec(p)->pending.carrier = nullptr;
    p->AccessWrite = 0;
    p->Send = 0;
}

void CServerCore::DropTelegram(S_DATAPOINT* p) {
    PendingWrite& own = Rec(p)->pending;
    if (own.carrier != p) {
        own.carrier = nullptr;
        return;
    }
    for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress)
        if (Rec(q)->pending.carrier == p) Rec(q)->pending.carrier = nullptr;
}

} // namespace tlm
