/*
 * Builds a staged tree out of the records that the feeding thread passes in one by one between
 * Begin and End. Each MonitorFill method here takes the same mutex, and the inserts and End then
 * check the fill flag, so a call outside a fill fails and changes nothing. driver_, slot_ and
 * device_ hold the index of the latest node of their level and serve as parent for the next record
 * below, so records must arrive parent first.
 */
#include "fill.h"

#include <cstring>
#include <string>

#include "format.h"
#include "safe_read.h"

namespace tellview {

MonitorFill& Fill() {
    static MonitorFill* fill = new MonitorFill; // outlives every late caller at exit
    return *fill;
}

uint64_t MonitorFill::Begin() {
    std::lock_guard lock(mutex_);
    tree_ = std::make_shared<StagedTree>();
    // Reserves an eighth more than the last fill used, 900 items after a fill of 800, so that a
    // similar fill need not grow the buffers.
    tree_->items.reserve(lastItems_ + lastItems_ / 8);
    tree_->texts.reserve(lastTexts_ + lastTexts_ / 8);
    root_ = tree_->Add(-1, IMG_ROOT, IMG_ROOT, "Tellmar");
    driver_ = slot_ = device_ = -1;
    deviceRecord_ = nullptr;
    filling_.store(true, std::memory_order_release);
    return ++number_;
}

void MonitorFill::Stop() {
    std::lock_guard lock(mutex_);
    filling_.store(false, std::memory_order_release);
    tree_.reset();
}

bool MonitorFill::End(std::shared_ptr<StagedTree>* tree, uint64_t* number) {
    std::lock_guard lock(mutex_);
    if (!filling_.load(std::memory_order_relaxed)) return false;
    filling_.store(false, std::memory_order_release);
    // The sizes are taken before the move below empties tree_.
    lastItems_ = tree_->items.size();
    lastTexts_ = tree_->texts.size();
    *tree = std::move(tree_);
    *number = number_;
    return true;
}

LONG MonitorFill::InsertDriver(const S_DRIVER* driver) {
    std::lock_guard lock(mutex_);
    RecordCopy<S_DRIVER> d;
    if (!filling_.load(std::memory_order_relaxed) || !d.ReadFrom(driver)) return 0;
    // Parent -1 puts the driver at the top level, beside the root and not under it.
    driver_ = FormatDriver(*tree_, -1, *d, LoadedObjectName(d->hLib));
    slot_ = device_ = -1;
    return 1;
}

LONG MonitorFill::InsertSlot(const S_SLOT* slot) {
    std::lock_guard lock(mutex_);
    RecordCopy<S_SLOT> s;
    if (!filling_.load(std::memory_order_relaxed) || !s.ReadFrom(slot)) return 0;
    slot_ = FormatSlot(*tree_, driver_, *s);
    device_ = -1;
    return 1;
}

LONG MonitorFill::InsertDevice(const S_DEVICE* device) {
    std::lock_guard lock(mutex_);
    RecordCopy<S_DEVICE> d;
    if (!filling_.load(std::memory_order_relaxed) || !d.ReadFrom(device)) return 0;
    device_ = FormatDevice(*tree_, slot_, *d);
    deviceRecord_ = device;
    deviceNode_.assign(d->Node, strnlen(d->Node, sizeof d->Node));
    return 1;
}

LONG MonitorFill::InsertPoint(const S_DATAPOINT* point) {
    std::lock_guard lock(mutex_);
    RecordCopy<S_DATAPOINT> p;
    if (!filling_.load(std::memory_order_relaxed) || !p.ReadFrom(point)) return 0;
    // The node name of the device record behind the point, only up to its
    // field's size; the current device's was read by its own insert.
    if (p->Node && p->Node == deviceRecord_) {
        // The saved name spares a second kernel read; deviceRecord_ is compared, never
        // dereferenced.
        FormatPoint(*tree_, device_, *p, deviceNode_);
        return 1;
    }
    // Zeroed, so that a point with a null Node is still inserted, with an empty node name.
    char node[DEVICE_NODE_SIZE] = {};
    // Node is the first field of S_DEVICE.
    if (p->Node && !ReadOwn(reinterpret_cast<const char*>(p->Node), node, sizeof node)) return 0;
    FormatPoint(*tree_, device_, *p, std::string(node, strnlen(node, sizeof node)));
    return 1;
}

LONG MonitorFill::InsertString(const char* text) {
    std::lock_guard lock(mutex_);
    std::string line;
    if (!filling_.load(std::memory_order_relaxed) || !ReadOwnText(text, 1024, &line)) return 0;
    tree_->Add(root_, IMG_LINE, IMG_LINE, line);
    return 1;
}

LONG MonitorFill::InsertData(const char* table, const DWORD* values) {
    std::lock_guard lock(mutex_);
    std::string name;
    DWORD copy[MONI_TABLE_SIZE];
    if (!filling_.load(std::memory_order_relaxed) || !ReadOwnText(table, 64, &name) ||
        !ReadOwn(values, copy, sizeof copy))
        return 0;
    // An unknown but readable table name adds nothing and still returns 1.
    FormatTable(*tree_, root_, TableOf(name), copy);
    return 1;
}

} // namespace tellview
