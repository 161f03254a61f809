#pragma once
// What the modules of a slot hold, as far as the server knows it: one record
// per module and byte space, in the terms the driver sends its telegrams in
// (Driver_PlaceDataPoint: the module by the number the line addresses it by,
// the first byte with any base added, every byte a telegram reads or
// writes). Points whose telegrams reach overlapping bytes share one run of
// them, so every answer and every telegram the module took reaches every
// point over those bytes at once, whatever name, mode or width reached them.
// A point the driver cannot place keeps its bytes to itself. What a module
// held is forgotten as a whole (its epoch): at a set-up of the slot, when a
// telegram of a device of it goes unanswered, when the device fails or
// comes back, and when a program went into the module.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <tellmar/records.h>

namespace tlm {

struct ModuleRecord;
class BytePlace;

// A run of a module's bytes that some telegrams reach: what it is known to
// hold there, per byte, as of its module's epoch (its places know the module).
struct ModuleRun {
    BytePlace* users; // the places on the run
    uint64_t first;
    DWORD space;
    uint32_t epoch;
    uint32_t size; // bytes of the run
    bool own;      // a place's own bytes, found by no other point
    // Its bytes, then per byte 1 where it is known, in the run's own block:
    // an answer laid into it touches one place in memory.
    BYTE* Bytes() { return reinterpret_cast<BYTE*>(this + 1); }
    BYTE* Known() { return Bytes() + size; }
};

struct ModuleRecord {
    std::atomic<uint32_t> epoch{0};
    // Times the module may have come back otherwise (its bases with it): a
    // place of an earlier one is asked of the driver again.
    std::atomic<uint32_t> placing{0};
    std::map<std::pair<DWORD, uint64_t>, ModuleRun*> runs; // by space and first byte
};

// Where the telegrams of a point (or of a list entry standing in for one)
// reach what its module holds: the bytes [0, WriteBytes) of its write buffer
// go to the run from `offset` on; an answer brings the first ReadBytes of them.
class BytePlace {
public:
    BytePlace() = default;
    BytePlace(const BytePlace&) = delete;
    BytePlace& operator=(const BytePlace&) = delete;
    ~BytePlace() { Release(); }

    bool Placed() const { return run_ != nullptr; }
    // The driver could not say where its telegrams go: no other point shares its bytes.
    bool Own() const { return run_ && own_; }
    DWORD WriteBytes() const { return writeBytes_; }
    DWORD ReadBytes() const { return readBytes_; }
    // Whether the driver should be asked again: the place is the point's own
    // while the driver could place it later, or its module was forgotten
    // since (a base may have changed with it).
    bool Stale() const {
        if (!run_) return driverPlaces_;
        if (own_ && driverPlaces_) return true;
        return placedEpoch_ != module_->placing.load(std::memory_order_relaxed);
    }
    // Whether a telegram at `other` reaches some of the same bytes (WriteBytes of each).
    bool Overlaps(const BytePlace& other) const;
    // Whether an answer at this place brings every byte a write telegram at `other` sends.
    bool Covers(const BytePlace& other) const {
        return run_ && run_ == other.run_ && offset_ <= other.offset_ &&
               offset_ + readBytes_ >= other.offset_ + other.writeBytes_;
    }
    // The known byte i of the telegram's bytes, or false.
    bool Known(size_t i, BYTE* value) {
        if (!run_ || i >= std::max(writeBytes_, readBytes_)) return false;
        Settle();
        Refresh();
        if (!run_->Known()[offset_ + i]) return false;
        *value = run_->Bytes()[offset_ + i];
        return true;
    }
    // The telegram's bytes [0, n) are `bytes` now; null: not known any more.
    void Lay(const BYTE* bytes, size_t n) {
        if (!run_) return;
        // Alone on its run, the place keeps short bytes to itself (no other
        // place looks at the run before they are settled there).
        if (alone_ && bytes && n <= sizeof held_ && n >= heldBytes_ && n <= std::max(writeBytes_, readBytes_)) {
            for (size_t i = 0; i < n; ++i) held_[i] = bytes[i];
            heldBytes_ = uint8_t(n);
            heldEpoch_ = module_->epoch.load(std::memory_order_relaxed);
            return;
        }
        Settle();
        n = std::min<size_t>(n, run_->size - offset_);
        Refresh();
        if (bytes) std::memcpy(run_->Bytes() + offset_, bytes, n);
        std::memset(run_->Known() + offset_, bytes ? 1 : 0, n);
    }
    // The same place as `other` (a stand-in of a point).
    void Share(const BytePlace& other);
    void Release();

private:
    friend class ModuleBytes;
    void Link(ModuleRun* run, ModuleRecord* module, uint32_t offset, DWORD writeBytes, DWORD readBytes);
    // The bytes held back go into the run, unless the module was forgotten since.
    void Settle() {
        if (!heldBytes_) return;
        const size_t n = std::exchange(heldBytes_, 0);
        if (heldEpoch_ != module_->epoch.load(std::memory_order_relaxed)) return;
        Refresh();
        std::memcpy(run_->Bytes() + offset_, held_, n);
        std::memset(run_->Known() + offset_, 1, n);
    }
    // Bytes of an earlier epoch of the module are not known.
    void Refresh() {
        const uint32_t epoch = module_->epoch.load(std::memory_order_relaxed);
        if (run_->epoch == epoch) return;
        std::memset(run_->Known(), 0, run_->size);
        run_->epoch = epoch;
    }

    ModuleRun* run_ = nullptr;
    ModuleRecord* module_ = nullptr; // the module of the run
    BytePlace* next_ = nullptr;      // the next place on the run
    uint32_t offset_ = 0;
    DWORD writeBytes_ = 0, readBytes_ = 0;
    uint32_t placedEpoch_ = 0; // the module's epoch when it was placed
    uint32_t heldEpoch_ = 0;   // the module's epoch when held_ was laid
    BYTE held_[8];             // bytes [0, heldBytes_) laid, not yet in the run
    uint8_t heldBytes_ = 0;
    bool driverPlaces_ : 1 = false; // the driver has Driver_PlaceDataPoint
    bool standIn_ : 1 = false;      // a list entry standing in for a point
    bool own_ : 1 = false;          // its run's `own`
    bool alone_ : 1 = false;        // no other place is on the run
};

// The modules of one slot (SlotLock held for every change but Forget).
class ModuleBytes {
public:
    ModuleBytes() = default;
    ModuleBytes(const ModuleBytes&) = delete;
    ModuleBytes& operator=(const ModuleBytes&) = delete;
    ~ModuleBytes();

    // Places `at` where the driver says (`where`), or as the point's own
    // bytes (`where` null: `ownBytes` read and written) in the device's own record.
    void Place(BytePlace& at, std::vector<ModuleRecord*>& deviceModules, ModuleRecord& own,
               const S_DATAPOINTPLACE* where, DWORD ownBytes, bool driverPlaces);
    // Everything the modules of the slot held is not known now (a set-up).
    void ForgetAll();
    // Everything these modules held is not known now (also from the core loop
    // while the slot's cycle is held: only the epochs change); `placing`: the
    // module may have come back otherwise (a restart, a program loaded).
    static void Forget(const std::vector<ModuleRecord*>& modules, bool placing);

private:
    std::map<DWORD, ModuleRecord> modules_;
};

} // namespace tlm
