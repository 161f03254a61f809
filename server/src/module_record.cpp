#include "module_record.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tlm {

namespace {

ModuleRun* NewRun(const ModuleRecord* module, bool own, DWORD space, uint64_t first, size_t n) {
    // 16 bytes of slack: the size the allocator serves a unit's run in
    // (measured: registering 10,000 points took 1.18 times as long without).
    void* block = ::operator new(sizeof(ModuleRun) + 2 * n + 16);
    auto* run =
        new (block) ModuleRun{nullptr, first, space, module->epoch.load(std::memory_order_relaxed), uint32_t(n), own};
    std::memset(run->Bytes(), 0, 2 * n);
    return run;
}

void FreeRun(ModuleRun* run) {
    run->~ModuleRun();
    ::operator delete(run);
}

// Whether the run's bytes are of its module's epoch now.
bool Current(const ModuleRun* run, const ModuleRecord& module) {
    return run->epoch == module.epoch.load(std::memory_order_relaxed);
}

} // namespace

bool BytePlace::Overlaps(const BytePlace& other) const {
    return run_ && run_ == other.run_ && offset_ < other.offset_ + other.writeBytes_ &&
           other.offset_ < offset_ + writeBytes_;
}

void BytePlace::Link(ModuleRun* run, ModuleRecord* module, uint32_t offset, DWORD writeBytes, DWORD readBytes) {
    run_ = run;
    offset_ = offset;
    writeBytes_ = writeBytes;
    readBytes_ = readBytes;
    module_ = module;
    own_ = run->own;
    placedEpoch_ = module_->placing.load(std::memory_order_relaxed);
    // One that was alone there puts what it held back into the run now.
    alone_ = run->users == nullptr;
    if (BytePlace* other = run->users; other && other->alone_) {
        other->Settle();
        other->alone_ = false;
    }
    next_ = run->users;
    run->users = this;
}

void BytePlace::Share(const BytePlace& other) {
    Release();
    standIn_ = true;
    driverPlaces_ = other.driverPlaces_;
    if (!other.run_) return;
    Link(other.run_, other.module_, other.offset_, other.writeBytes_, other.readBytes_);
    placedEpoch_ = other.placedEpoch_;
}

void BytePlace::Release() {
    ModuleRun* run = std::exchange(run_, nullptr);
    if (!run) return;
    // What it held goes with it (alone, its run goes too).
    heldBytes_ = 0;
    alone_ = false;
    BytePlace** at = &run->users;
    while (*at != this) at = &(*at)->next_;
    *at = std::exchange(next_, nullptr);
    if (BytePlace* last = run->users; last && !last->next_) last->alone_ = true;
    // A run that only stand-ins of the list still reach is believed no more:
    // a point registered there anew reads first, as no point kept it in view.
    bool points = false;
    for (const BytePlace* p = run->users; p && !points; p = p->next_) points = !p->standIn_;
    if (run->users && !points) std::memset(run->Known(), 0, run->size);
    if (run->users) return;
    if (!run->own) module_->runs.erase({run->space, run->first});
    FreeRun(run);
}

ModuleBytes::~ModuleBytes() {
    // Places still on a run (stand-ins the slot frees after this) find it gone.
    for (auto& [number, module] : modules_)
        for (auto& [key, run] : module.runs) {
            for (BytePlace* p = run->users; p; p = p->next_) {
                p->run_ = nullptr;
                p->heldBytes_ = 0;
            }
            FreeRun(run);
        }
}

void ModuleBytes::Place(BytePlace& at, std::vector<ModuleRecord*>& deviceModules, ModuleRecord& own,
                        const S_DATAPOINTPLACE* where, DWORD ownBytes, bool driverPlaces) {
    // The same place as before: it stays, with what is known there.
    if (where && at.run_ && !at.run_->own && at.run_->space == where->Space &&
        at.run_->first + at.offset_ == where->First && at.writeBytes_ == where->WriteBytes &&
        at.readBytes_ == where->ReadBytes) {
        auto it = modules_.find(where->Module);
        if (it != modules_.end() && &it->second == at.module_) {
            at.placedEpoch_ = at.module_->placing.load(std::memory_order_relaxed);
            at.driverPlaces_ = driverPlaces;
            return;
        }
    }
    at.Release();
    at.driverPlaces_ = driverPlaces;
    auto remember = [&deviceModules](ModuleRecord* m) {
        if (std::find(deviceModules.begin(), deviceModules.end(), m) == deviceModules.end()) deviceModules.push_back(m);
    };
    remember(&own);
    if (!where) {
        if (ownBytes == 0) return;
        at.Link(NewRun(&own, true, 0, 0, ownBytes), &own, 0, ownBytes, ownBytes);
        return;
    }
    ModuleRecord& module = modules_[where->Module];
    remember(&module);
    const uint64_t first = where->First;
    const uint64_t last = first + std::max<uint64_t>({where->WriteBytes, where->ReadBytes, 1});
    // The runs over [first, last): at most one begins before it (runs never overlap).
    auto& runs = module.runs;
    auto it = runs.lower_bound({where->Space, first});
    if (it != runs.begin()) {
        auto before = std::prev(it);
        if (before->first.first == where->Space && before->second->first + before->second->size > first) it = before;
    }
    std::vector<ModuleRun*> over;
    for (; it != runs.end() && it->first.first == where->Space && it->second->first < last; ++it)
        over.push_back(it->second);
    ModuleRun* run;
    if (over.size() == 1 && over[0]->first <= first && over[0]->first + over[0]->size >= last) {
        run = over[0];
    } else {
        // One run over all of them: their places move onto it with what is known.
        uint64_t from = first, to = last;
        for (ModuleRun* r : over) {
            from = std::min(from, r->first);
            to = std::max<uint64_t>(to, r->first + r->size);
        }
        run = NewRun(&module, false, where->Space, from, size_t(to - from));
        for (ModuleRun* r : over) {
            const size_t shift = size_t(r->first - from);
            for (BytePlace* p = r->users; p; p = p->next_) p->Settle();
            if (Current(r, module)) {
                std::memcpy(run->Bytes() + shift, r->Bytes(), r->size);
                std::memcpy(run->Known() + shift, r->Known(), r->size);
            }
            while (BytePlace* p = r->users) {
                r->users = p->next_;
                const uint32_t offset = p->offset_ + uint32_t(shift);
                const uint32_t epoch = p->placedEpoch_;
                p->run_ = nullptr;
                p->Link(run, &module, offset, p->writeBytes_, p->readBytes_);
                p->placedEpoch_ = epoch;
            }
            runs.erase({r->space, r->first});
            FreeRun(r);
        }
        runs.emplace(std::pair{where->Space, from}, run);
    }
    at.Link(run, &module, uint32_t(first - run->first), where->WriteBytes, where->ReadBytes);
}

void ModuleBytes::ForgetAll() {
    for (auto& [number, module] : modules_) {
        module.epoch.fetch_add(1, std::memory_order_relaxed);
        module.placing.fetch_add(1, std::memory_order_relaxed);
    }
}

void ModuleBytes::Forget(const std::vector<ModuleRecord*>& modules, bool placing) {
    for (ModuleRecord* m : modules) {
        m->epoch.fetch_add(1, std::memory_order_relaxed);
        if (placing) m->placing.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace tlm
