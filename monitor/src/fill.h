#pragma once
// The fill protocol: the dialog begins a fill, the server's feeding thread
// inserts its records one call at a time, the end of the fill hands the
// formatted texts over. Each insert reads a copy of its record (refused when
// the record is not readable) and keeps no pointer to it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <tellmar/monitor_api.h>

#include "staged_tree.h"

namespace tellview {

class MonitorFill {
public:
    // Empties the staged tree, inserts the root "Tellmar" and sets the fill
    // flag; returns the fill's number.
    uint64_t Begin();
    // Clears the fill flag; an insert in progress finishes first.
    void Stop();
    bool Filling() const { return filling_.load(std::memory_order_acquire); }

    LONG InsertDriver(const S_DRIVER* driver);
    LONG InsertSlot(const S_SLOT* slot);
    LONG InsertDevice(const S_DEVICE* device);
    LONG InsertPoint(const S_DATAPOINT* point);
    LONG InsertString(const char* text);
    LONG InsertData(const char* table, const DWORD* values);

    // Ends a running fill: clears the flag and gives its texts and number.
    // False when no fill runs.
    bool End(std::shared_ptr<StagedTree>* tree, uint64_t* number);

    // Runs `fn` with the fill lock held (the dialog's teardown).
    template <typename F>
    void Locked(F fn) {
        std::lock_guard lock(mutex_);
        fn();
    }

private:
    // "in filling of tellvidi.dll": inserts, the end of a fill and the
    // dialog's teardown, inside the one server process.
    std::mutex mutex_;
    std::atomic<bool> filling_{false};
    std::shared_ptr<StagedTree> tree_;
    int32_t root_ = -1, driver_ = -1, slot_ = -1, device_ = -1;
    // The record of the current device and its node name as read by its insert.
    const S_DEVICE* deviceRecord_ = nullptr;
    std::string deviceNode_;
    uint64_t number_ = 0;
    size_t lastItems_ = 0, lastTexts_ = 0; // sizes of the last fill, reserved for the next
};

// The process's one fill state (made on first use, never at load).
MonitorFill& Fill();

} // namespace tellview
