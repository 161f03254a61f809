// The offline recorder's read-outs on a slot: the engines of offline.cpp over
// the driver's memory services.
#include <algorithm>
#include <cstring>

#include <platform/paths.h>

#include "driverx/frame.h"
#include "driverx/offline.h"
#include "tellmar/device_api.h"
#include "tellmar/records.h"

using namespace drvx::offline;

namespace {

// Connects three read-out engines to the driver's ways of reaching module memory. Each entry point
// builds a Request with RequestOf, fills a Services with callbacks, runs its engine and lets
// Finish put the resulting file name into the entry. The callbacks capture locals by reference, so
// they are valid only during that call. The entry must not be null, as its address is read first.
// Slot numbers are folded into 0 to 3, negative ones too: -1 gives 3.
Request RequestOf(S_SLOT* slot, const char* node, const S_DATAPOINT* entry) {
    Request rq;
    if (auto root = tdx::UsableInstallRoot()) rq.installRoot = *root;
    LONG n = Drv_GetSlotNumber(slot ? slot->Name : nullptr);
    rq.slot = int(((n % 4) + 4) % 4);
    rq.node = node ? node : "";
    rq.address = entry->Address;
    return rq;
}

// An entry without a node yields an empty name, so callers can build a string from it without a
// check.
const char* NodeName(const S_DATAPOINT* entry) { return entry->Node ? entry->Node->Node : ""; }

// The file name into the read buffer, cut to its size and terminated (an
// empty name empties it): the answer of a read-out that served the entry.
// One that did not leaves the last answer.
int Finish(const Outcome& o, S_DATAPOINT* entry) {
    if (o.served && entry->DataBufferRead && entry->SizeDataBuffer > 0) {
        // One byte is kept for the terminator: a 10-byte buffer takes at most 9 characters. The
        // size check above keeps the subtraction from going below zero.
        size_t n = std::min(o.file.size(), size_t(entry->SizeDataBuffer - 1));
        memcpy(entry->DataBufferRead, o.file.data(), n);
        entry->DataBufferRead[n] = 0;
    }
    return o.served;
}

// The entry's fields the radio read borrows, given back on every way out.
class Borrowed {
public:
    // Takes its copies at construction, so it must be created before the first field is changed.
    explicit Borrowed(S_DATAPOINT* e)
        : e_(e),
          address_(e->Address),
          target_(e->TargetDataType),
          online_(e->OnlineDataType),
          count_(e->Count),
          buffer_(e->DataBufferRead),
          size_(e->SizeDataBuffer) {}
    ~Borrowed() {
        e_->Address = address_;
        e_->TargetDataType = target_;
        e_->OnlineDataType = online_;
        e_->Count = count_;
        e_->DataBufferRead = buffer_;
        e_->SizeDataBuffer = size_;
    }

private:
    S_DATAPOINT* e_;
    // The types are taken from S_DATAPOINT itself, so saving and restoring cannot narrow a value
    // if a field's type changes.
    decltype(S_DATAPOINT::Address) address_;
    decltype(S_DATAPOINT::TargetDataType) target_;
    decltype(S_DATAPOINT::OnlineDataType) online_;
    decltype(S_DATAPOINT::Count) count_;
    BYTE* buffer_;
    decltype(S_DATAPOINT::SizeDataBuffer) size_;
};

} // namespace

int Offline_ReadNysk500(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT* entry,
                        DWORD (*blocks)(S_DRIVERSLOT*, S_DATAPOINT*)) {
    // A caller may pass its own block reader; null selects the CAN one.
    if (!blocks) blocks = CanId_ReadDataPointBlocks;
    Request rq = RequestOf(slot, NodeName(entry), entry);
    Services s;
    s.cleared = [entry] { return entry->SemaClearDataPoint.load() != 0; };
    s.read = [&](uint32_t address, std::span<uint8_t> out) {
        // Restores the entry after each piece, not just at the end. Finish later writes through
        // DataBufferRead, which would otherwise still point to the engine's piece buffer.
        Borrowed keep(entry);
        entry->Address = address;
        entry->TargetDataType = DATATYPE_CHAR;
        entry->OnlineDataType = DATATYPE_CHAR;
        entry->Count = decltype(entry->Count)(out.size());
        entry->DataBufferRead = out.data();
        entry->SizeDataBuffer = decltype(entry->SizeDataBuffer)(out.size());
        // The result is computed before `keep` restores the fields, so the block reader sees the
        // borrowed values throughout.
        return blocks(ctx, entry) != 0;
    };
    return Finish(ReadNysk500(rq, s), entry);
}

int Offline_ReadNysk530(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT* entry) {
    const char* node = NodeName(entry);
    Request rq = RequestOf(slot, node, entry);
    Services s;
    s.read = [&](uint32_t address, std::span<uint8_t> out) {
        // The target buffer is passed directly, so the entry's fields stay untouched and nothing
        // has to be borrowed. The length goes in twice, as the count and added to
        // DATATYPE_N_BYTES: 64 bytes give DATATYPE_N_BYTES + 64.
        return CanId_AccessModuleMemory(1, 1, ADRESSMODE_DIRECT, address, LONG(out.size()),
                                        LONG(DATATYPE_N_BYTES) + LONG(out.size()), DATATYPE_CHAR, ACCESS_RD, node, {},
                                        out, ctx) != 0;
    };
    return Finish(ReadNysk530(rq, s), entry);
}

int OfflineAllRoutine(S_DRIVERSLOT* ctx, S_SLOT* slot, const char* node, S_DATAPOINT** list, long index,
                      S_DATAPOINT* entry) {
    (void)list;
    (void)index;
    Request rq = RequestOf(slot, node, entry);
    const char* slotName = slot ? slot->Name : "";
    Services s;
    // Shared by the three callbacks below; prepare sets it from the module type, so it has to run
    // before the first read or write.
    WORD flags = 0x03;
    // The results 1 and 2 select the message in the engine's PrepareModule, and 0 lets the
    // read-out go on.
    s.prepare = [&] {
        if (!L7_Drv_GetModulInformation(ctx, slotName, node)) return 1;
        DWORD fw = 0;
        BYTE type = 0;
        if (!L7_Drv_GetFirmwareVersion(ctx, &fw, &type)) return 2;
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, rq.address, 0);
        // Types 0, 3 and 4 get the additional flag bit 0x10; every other type keeps 0x03.
        flags = (type == 0 || type == 3 || type == 4) ? 0x13 : 0x03;
        return 0;
    };
    s.read = [&](uint32_t address, std::span<uint8_t> out) {
        return L7_MemoryReadRetry(ctx, address, flags, DATATYPE_CHAR, DWORD(out.size()), out, 1) != 0;
    };
    // The engine uses this to halt the archive and to start it again, one byte each time.
    s.write = [&](uint32_t address, std::span<const uint8_t> bytes) {
        return L7_MemoryWriteConfirmed(ctx, address, flags, DATATYPE_CHAR, DWORD(bytes.size()), bytes) != 0;
    };
    // The settings are a temporary that lives until the full expression ends, so the reference
    // held by the engine stays valid for the whole read-out.
    return Finish(ReadGraphArchive(rq, ReadProjectSettings(), s), entry);
}
