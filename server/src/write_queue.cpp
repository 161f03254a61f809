// The write queue: a client's write waits in its slot's WriteList, in the
// order the writes were made, until a telegram carries it. Per address and
// list one telegram goes out, made when the list is built: what the module
// holds there, with the bits of the oldest write waiting and of the later
// ones of the same telegram laid over it in their order, so the last write of
// a bit wins. Every write it carries takes its outcome; the others wait for
// a later list, in their order.
#include <algorithm>
#include <cstring>

#include "server_core.h"

namespace tlm {

namespace {

// The image of the point's address, when its bytes are of the slot's set-up
// and of the device since its last failure; else null.
const AddressImage* CurrentImage(const S_DATAPOINT* p) {
    const AddressRecord* a = Rec(p)->address;
    if (!a) return nullptr;
    const auto* s = static_cast<const SlotRecord*>(p->Device->Slot);
    const auto* d = static_cast<const DeviceRecord*>(p->Device);
    if (a->image.generation != s->generation.load(std::memory_order_relaxed) || a->image.failures != d->failures)
        return nullptr;
    return &a->image;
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

// Whether a byte of the telegram head heads is neither known nor set whole
// by a write it carries: its value would be a guess.
bool GuessesAByte(S_DATAPOINT* head) {
    const AddressImage* image = CurrentImage(head);
    const size_t n = EntryValueBytes(head);
    for (size_t i = 0; i < n; ++i) {
        if (image && i < image->known.size() && image->known[i]) continue;
        BYTE set = 0;
        for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
            if (Rec(q)->pending.carrier == head && i < Rec(q)->pending.mask.size()) set |= Rec(q)->pending.mask[i];
        if (set != 0xFF) return true;
    }
    return false;
}

// A point of head's address whose read brings every byte head's telegram
// carries, to learn what the module holds there; null when none can. A
// transfer's address (a download, a recorder's archive) is never read for it.
S_DATAPOINT* ReaderFor(S_DATAPOINT* head) {
    switch (head->AddressMode) {
    case ADRESSMODE_OFFLINE_SCHREIBER:
    case ADRESSMODE_GESAMT_SCHREIBER:
    case ADRESSMODE_C_DOWNLOAD:
    case ADRESSMODE_SCRIVORA_DIRECT: return nullptr;
    default: break;
    }
    for (S_DATAPOINT* q = CServerCore::ChainHead(head); q; q = q->NextSameAddress)
        if ((q->Access & ACCESS_RD) && q->DataBufferRead && !Rec(q)->declined &&
            EntryValueBytes(q) >= EntryValueBytes(head))
            return q;
    return nullptr;
}

} // namespace

void TakeIntoImage(const SlotRecord* s, S_DATAPOINT* e, const BYTE* bytes) {
    AddressRecord* a = Rec(e)->address;
    if (!a || !bytes) return;
    AddressImage& image = a->image;
    const uint32_t generation = s->generation.load(std::memory_order_relaxed);
    const uint32_t failures = static_cast<const DeviceRecord*>(e->Device)->failures;
    if (image.generation != generation || image.failures != failures) {
        std::fill(image.known.begin(), image.known.end(), BYTE(0));
        image.generation = generation;
        image.failures = failures;
    }
    const size_t n = std::min<size_t>(EntryValueBytes(e), image.bytes.size());
    std::memcpy(image.bytes.data(), bytes, n);
    std::fill_n(image.known.begin(), n, BYTE(1));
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
    // A point written again goes where its latest write belongs; a telegram
    // already out keeps the bytes it was built with.
    WriteListRemove(s, p);
    WriteListAppend(s, p);
    ++s->RequestCountWriteCycles;
    if (p->CountWrite < 0xFFFF) ++p->CountWrite;
    p->FlagWrite = FLAGWRITE_PENDING;
}

void CServerCore::BuildWrites(SlotRecord* s, LONG limit) {
    const uint32_t list = ++s->listCount ? s->listCount : ++s->listCount;
    // A telegram of a list that was never answered (nothing sent, a new
    // set-up) carries nothing: its writes go again.
    for (S_DATAPOINT* p = s->WriteList; p; p = p->NextWrite) Rec(p)->pending.carrier = nullptr;
    auto append = [s](S_DATAPOINT* p) { s->DataList[s->CountDataPointTrans++] = p; };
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
        } else if (!r->pending.carrier && a->telegramList != list) {
            // The oldest write of its address: it heads the address's
            // telegram, and the later writes that fit ride along in order
            // up to the first that does not (it and those after it wait).
            r->pending.carrier = p;
            r->pending.carried = p->CountWrite;
            for (S_DATAPOINT* q = NextWaiting(p, r->pending.order); q && Fits(p, q);
                 q = NextWaiting(p, Rec(q)->pending.order)) {
                Rec(q)->pending.carrier = p;
                Rec(q)->pending.carried = q->CountWrite;
            }
            a->telegramList = list;
            if (GuessesAByte(p) && ReaderFor(p)) {
                // A part of a word the module's other bytes are not known of:
                // the address is read first, its writes wait for the answer.
                for (S_DATAPOINT* q = ChainHead(p); q; q = q->NextSameAddress)
                    if (Rec(q)->pending.carrier == p) Rec(q)->pending.carrier = nullptr;
                a->readList = list;
            } else {
                // The word: what the module holds (the point's own last
                // telegram where that is not known), each write's bits over
                // it in the order written.
                const size_t size = std::min(RoundedSize(p->SizeDataBuffer), BufferCapacity(p->DataBufferWrite));
                std::memcpy(p->DataBufferWrite, WriteBase(p).data(), size);
                for (S_DATAPOINT* q = p; q; q = NextCarried(p, Rec(q)->pending.order))
                    Overlay(p->DataBufferWrite, size, Rec(q)->pending);
                p->Send = 1;
                p->AccessWrite = 1;
                append(p);
                s->CountRequest += DWORD(p->SizeDataBuffer);
            }
        }
        p = next;
    }
    s->writeEntries = s->CountDataPointTrans;
}

void CServerCore::BuildReadsForWrites(SlotRecord* s, LONG full) {
    const uint32_t list = s->listCount;
    for (S_DATAPOINT* p = s->WriteList; p && s->CountDataPointTrans < full; p = p->NextWrite) {
        AddressRecord* a = Rec(p)->address;
        if (!SelfOk(p) || !a || a->readList != list) continue;
        a->readList = 0;
        S_DATAPOINT* reader = ReaderFor(p);
        if (!reader) continue;
        // A read of the address in this list already brings the bytes.
        bool listed = false;
        for (LONG i = s->writeEntries; i < s->CountDataPointTrans && !listed; ++i) {
            const S_DATAPOINT* e = s->DataList[i];
            listed = e == reader ||
                     (e != &s->RestartEntry && Rec(e)->address == a && EntryValueBytes(e) >= EntryValueBytes(p));
        }
        if (listed) continue;
        reader->Receive = 1;
        reader->AccessRead = 1;
        Rec(reader)->readForWrite = 1;
        s->DataList[s->CountDataPointTrans++] = reader;
        s->CountRequest += DWORD(reader->SizeDataBuffer);
    }
}

void CServerCore::EvaluateWrite(SlotRecord* s, S_DATAPOINT* e, uint32_t t0) {
    e->AccessWrite = 0;
    S_DEVICE* dev = e->Device;
    const bool confirmed = e->Send != 1;
    if (!confirmed) {
        e->Send = 0;
        ++s->CountRealTimeError;
        // A point no telegram carries fails alone; the device is not to blame.
        if (dev->ErrorCycle != 2 && DriverCarries(s, e)) dev->ErrorCycle = 1;
    } else {
        TakeIntoImage(s, e, e->DataBufferWrite);
        s->CountGet += DWORD(e->SizeDataBuffer);
        dev->ErrorCycle = 2;
    }
    // Leaving WriteList needs the list-busy flag; a write whose outcome is
    // taken without it leaves when the next list is built.
    ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs);
    for (S_DATAPOINT* q = ChainHead(e); q; q = q->NextSameAddress) {
        PendingWrite& w = Rec(q)->pending;
        if (w.carrier != e) continue;
        w.carrier = nullptr;
        const WORD took = std::min(w.carried, q->CountWrite);
        if (q->CountWrite > took) {
            // Written again since the telegram was built: its latest bits wait.
            q->CountWrite = WORD(q->CountWrite - took);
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
    if (confirmed && busy) RereadAddress(s, e, t0);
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
