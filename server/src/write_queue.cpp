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
#include <optional>

#include "server_core.h"

namespace tlm {

namespace {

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

// The order of the oldest write younger than head's that waits through
// another address over bytes of head's telegram; none: the largest.
uint64_t FirstWaitingBeside(const SlotRecord* s, const S_DATAPOINT* head) {
    const DataPointRecord* h = Rec(head);
    uint64_t first = UINT64_MAX;
    for (const S_DATAPOINT* q = s->WriteList; q; q = q->NextWrite) {
        const DataPointRecord* r = Rec(q);
        if (r->address == h->address || r->pending.order <= h->pending.order || r->pending.order >= first) continue;
        if (q->FlagWrite == FLAGWRITE_PENDING && !r->pending.carrier && r->place.Overlaps(h->place))
            first = r->pending.order;
    }
    return first;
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

// What the telegram head heads waits for: nothing, a read of its bytes (a
// byte of it is neither known nor set whole by a write it carries: its value
// would be a guess, or a write it carries reads its word first), or it fails
// (a write that must read first when nothing can be read).
enum class Wait { Nothing, Read, Fail };
Wait WaitOf(S_DATAPOINT* head, BytePlace& place) {
    if (Transfer(head)) return Wait::Nothing;
    // Nothing can be read where no telegram of the point reads (the driver
    // says so), or the driver declined the read for its writes.
    const bool readable = place.ReadBytes() > 0 && !Rec(head)->address->unreadable;
    for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
        if (Rec(q)->pending.carrier == head && Rec(q)->pending.readFirst) return readable ? Wait::Read : Wait::Fail;
    if (!readable) return Wait::Nothing;
    for (size_t i = 0; i < place.WriteBytes(); ++i) {
        BYTE value;
        if (place.Known(i, &value)) continue;
        BYTE set = 0;
        for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
            if (Rec(q)->pending.carrier == head && i < Rec(q)->pending.mask.size()) set |= Rec(q)->pending.mask[i];
        if (set != 0xFF) return Wait::Read;
    }
    return Wait::Nothing;
}

} // namespace

namespace {

// Where the slot's driver says the point's telegrams go, when it says a
// place the server can keep: within the point's buffers, an answer
// bringing no more than the value.
std::optional<S_DATAPOINTPLACE> DriverPlace(const S_SLOT* s, const S_DATAPOINT* e) {
    const auto* drv = static_cast<const DriverRecord*>(s->Driver);
    S_DATAPOINTPLACE where{};
    try {
        if (!drv || !drv->PlaceDataPoint || !drv->PlaceDataPoint(s, e, &where)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (where.WriteBytes > RoundedSize(e->SizeDataBuffer) || where.ReadBytes > EntryValueBytes(e)) return std::nullopt;
    return where;
}

} // namespace

void CServerCore::Place(S_DATAPOINT* e) {
    auto* s = static_cast<SlotRecord*>(SlotOfPoint(e));
    auto* d = static_cast<DeviceRecord*>(e->Device);
    const auto where = DriverPlace(s, e);
    const auto* drv = static_cast<const DriverRecord*>(s->Driver);
    s->moduleBytes.Place(Rec(e)->place, d->modules, d->own, where ? &*where : nullptr, EntryValueBytes(e),
                         drv && drv->PlaceDataPoint);
}

DWORD CServerCore::TelegramWriteBytes(const S_DATAPOINT* p) const {
    const auto where = DriverPlace(SlotOfPoint(p), p);
    return where ? where->WriteBytes : EntryValueBytes(p);
}

BytePlace& CServerCore::PlaceOf(S_DATAPOINT* e) {
    BytePlace& place = Rec(e)->place;
    if (place.Stale() && e->Device) Place(e);
    return place;
}

void CServerCore::TakeAnswer(SlotRecord* s, S_DATAPOINT* e) {
    BytePlace& place = PlaceOf(e);
    // Every buffer holds the rounded size of its entry's value, past the place's bytes.
    if (!e->DataBufferRead || !place.Placed()) return;
    place.Lay(e->DataBufferRead, place.ReadBytes());
    Rec(e)->answeredIn = s->evaluations;
}

bool CServerCore::AnswerChanges(S_DATAPOINT* e) {
    if (!e->DataBufferRead || (!e->PrevSameAddress && !e->NextSameAddress)) return false;
    // Only a member reading more of the same buffer can hold bytes of two answers.
    bool larger = false;
    for (S_DATAPOINT* q = ChainHead(e); q && !larger; q = q->NextSameAddress)
        larger = q != e && q->DataBufferRead == e->DataBufferRead && EntryValueBytes(q) > EntryValueBytes(e);
    if (!larger) return false;
    BytePlace& place = PlaceOf(e);
    BYTE value;
    for (DWORD i = 0; i < place.ReadBytes(); ++i)
        if (!place.Known(i, &value) || value != e->DataBufferRead[i]) return true;
    return place.ReadBytes() < EntryValueBytes(e);
}

void CServerCore::TakeWritten(SlotRecord* s, S_DATAPOINT* e, bool taken) {
    BytePlace& place = PlaceOf(e);
    // Where a telegram went that the driver could not place is not known:
    // nothing its device's modules held may be believed after it.
    if (!taken || place.Own()) {
        Unanswered(e->Device);
        return;
    }
    if (!e->DataBufferWrite || !place.Placed()) return;
    place.Lay(e->DataBufferWrite, place.WriteBytes());
    Rec(e)->takenIn = s->evaluations;
}

void CServerCore::ForgetDevice(S_DEVICE* device, bool placing) {
    if (device) ModuleBytes::Forget(static_cast<DeviceRecord*>(device)->modules, placing);
}

void CServerCore::Unanswered(S_DEVICE* device) {
    if (device) static_cast<SlotRecord*>(device->Slot)->unanswered.push_back(device);
}

void CServerCore::SettleForgetting(SlotRecord* s) {
    if (!s->unanswered.empty()) {
        std::sort(s->unanswered.begin(), s->unanswered.end());
        s->unanswered.erase(std::unique(s->unanswered.begin(), s->unanswered.end()), s->unanswered.end());
        for (S_DEVICE* d : s->unanswered) ForgetDevice(d, false);
        // The list's own answers and taken telegrams came after what is forgotten.
        for (LONG i = 0; i < s->CountDataPointTrans; ++i) {
            S_DATAPOINT* e = s->DataList[i];
            if (!e || e == &s->RestartEntry || !SelfOk(e)) continue;
            BytePlace& place = Rec(e)->place;
            if (Rec(e)->takenIn == s->evaluations && e->DataBufferWrite)
                place.Lay(e->DataBufferWrite, place.WriteBytes());
            if (Rec(e)->answeredIn == s->evaluations && e->DataBufferRead)
                place.Lay(e->DataBufferRead, place.ReadBytes());
        }
        s->unanswered.clear();
    }
    // Marks of this list count for no later one.
    if (++s->evaluations == 0) ++s->evaluations;
}

void CServerCore::ForgetSlot(SlotRecord* s) {
    s->moduleBytes.ForgetAll();
    for (S_DEVICE* d = s->FirstDevice; d; d = d->Next) ForgetDevice(d);
}

std::vector<BYTE> CServerCore::WriteBase(const S_DATAPOINT* p) const {
    std::vector<BYTE> word(RoundedSize(p->SizeDataBuffer), 0);
    if (p->DataBufferWrite)
        std::memcpy(word.data(), p->DataBufferWrite, std::min(word.size(), BufferCapacity(p->DataBufferWrite)));
    BytePlace& place = const_cast<DataPointRecord*>(Rec(p))->place;
    BYTE value;
    for (size_t i = 0; i < word.size() && i < place.WriteBytes(); ++i)
        if (place.Known(i, &value)) word[i] = value;
    return word;
}

void CServerCore::QueueWrite(SlotRecord* s, S_DATAPOINT* p, std::vector<BYTE> bits, std::vector<BYTE> mask) {
    // Bytes past the telegram's are never sent.
    for (size_t i = PlaceOf(p).WriteBytes(); i < mask.size(); ++i) bits[i] = mask[i] = 0;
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
    ForgetDevice(slot ? FindDevice(slot, node) : nullptr);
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
    e.place.Share(Rec(p)->place);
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
    s->listWrites = false;
    auto append = [s](S_DATAPOINT* p) { s->DataList[s->CountDataPointTrans++] = p; };
    // The module's bytes the list's write telegrams set, and those of older
    // writes that wait for a read: a telegram over them waits for a later
    // list, its word then made with them (no write overtakes an older one
    // over the same bytes, whatever address or name it came through).
    std::vector<const BytePlace*> spans;
    auto overlaps = [&spans](const BytePlace& x) {
        return std::any_of(spans.begin(), spans.end(), [&x](const BytePlace* y) { return y->Overlaps(x); });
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
        } else if (BytePlace& place = PlaceOf(p); !r->pending.carrier && a->telegramList != list && !overlaps(place)) {
            // The oldest write of its address: it heads the address's
            // telegram, and the later writes that fit ride along in order
            // up to the first that does not, or that is younger than a
            // write waiting through another address over the same bytes
            // (it and those after it wait).
            const uint64_t before = FirstWaitingBeside(s, p);
            for (S_DATAPOINT* q = p; q; q = NextWaiting(p, Rec(q)->pending.order)) {
                if (q != p && (!Fits(p, q) || Rec(q)->pending.order > before)) break;
                PendingWrite& w = Rec(q)->pending;
                w.carrier = p;
                w.carried = q->CountWrite;
                w.carriedOrder = w.order;
            }
            a->telegramList = list;
            if (const Wait wait = WaitOf(p, place); wait != Wait::Nothing) {
                // Bytes of the word the module's are not known of: the
                // address is read first, in the writes' share of the list,
                // and its writes wait for the answer. A write that must read
                // first where nothing can be read fails: nothing is sent.
                for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress) {
                    if (Rec(q)->pending.carrier != p) continue;
                    Rec(q)->pending.carrier = nullptr;
                    if (wait == Wait::Fail && Rec(q)->pending.readFirst) {
                        q->FlagWrite = FLAGWRITE_FAILED;
                        WriteListRemove(s, q);
                    }
                }
                if (wait == Wait::Read) {
                    append(ReadForWrites(s, p));
                    s->CountRequest += DWORD(p->SizeDataBuffer);
                    spans.push_back(&place);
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
                s->listWrites = true;
                append(p);
                spans.push_back(&place);
                s->CountRequest += DWORD(p->SizeDataBuffer);
            }
        } else if (!r->pending.carrier && a->telegramList != list) {
            // It waits behind an older telegram over its bytes: so do the younger ones over its own.
            spans.push_back(&r->place);
        }
        p = next;
    }
}

S_DATAPOINT* CServerCore::ReadForWrites(SlotRecord* s, S_DATAPOINT* p) {
    StandIn* x = NewStandIn(s, p, kStandInRead);
    DataPointRecord& e = x->entry;
    e.Access = WORD(ACCESS_RD | (p->Access & ACCESS_OLD_RAM_ADDRESSING));
    const BytePlace& head = Rec(p)->place;
    if (head.ReadBytes() < head.WriteBytes() && head.WriteBytes() % 4 == 0) {
        // An answer of the point brings fewer bytes than its telegram writes
        // (a narrow value in its unit): the whole units are read, where the
        // driver reads them there.
        e.OnlineDataType = e.TargetDataType = DATATYPE_LONG;
        e.Count = LONG(head.WriteBytes() / 4);
        e.SizeDataBuffer = LONG(head.WriteBytes());
        Place(&e);
        if (!e.place.Covers(head)) {
            // No read brings every byte of the telegram: what it cannot
            // bring is made as nothing can be read.
            Rec(p)->address->unreadable = true;
            e.OnlineDataType = p->OnlineDataType;
            e.TargetDataType = p->TargetDataType;
            e.Count = p->Count;
            e.SizeDataBuffer = p->SizeDataBuffer;
            e.place.Share(head);
        }
    }
    x->read.assign(RoundedSize(e.SizeDataBuffer), 0);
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
        // Nothing reads the address: its writes are made of what is known.
        it->second.unreadable = true;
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
        UnconfirmedWrite(s, e);
        // The module may have taken it or not.
        TakeWritten(s, e, false);
    } else {
        TakeWritten(s, e, true);
        // A program downloaded or loaded into the module: what it held is gone.
        if (e->AddressMode == ADRESSMODE_C_DOWNLOAD || e->AddressMode == ADRESSMODE_SCRIVORA_DIRECT) ForgetDevice(dev);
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

void CServerCore::UnconfirmedWrite(SlotRecord* s, S_DATAPOINT* e) {
    if (!SelfOk(e)) return;
    S_DEVICE* dev = e->Device;
    dev->IsDataChange = 1;
    // A point no telegram carries fails alone; the device is not to blame.
    if (dev->ErrorCycle != 2 && DriverCarries(s, e)) dev->ErrorCycle = 1;
}

void CServerCore::EndUntakenWrites(SlotRecord* s) {
    if (!s->listWrites) {
        SettleForgetting(s);
        return;
    }
    for (LONG i = 0; i < s->CountDataPointTrans; ++i) {
        S_DATAPOINT* e = s->DataList[i];
        if (!e || e == &s->RestartEntry || !SelfOk(e) || !e->AccessWrite) continue;
        e->AccessWrite = 0;
        e->Send = 0;
        TakeWritten(s, e, false);
        for (S_DATAPOINT* q = ChainOf(e); q; q = q->NextSameAddress)
            if (Rec(q)->pending.carrier == e) Rec(q)->pending.carrier = nullptr;
    }
    SettleForgetting(s);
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
