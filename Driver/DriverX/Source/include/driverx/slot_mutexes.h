#pragma once
// The four named mutexes "VQB2_SLOT0".."VQB2_SLOT3" the CAN drivers hold open
// while they are loaded (opened or created at their start, closed at their
// end, never waited on): the objects exist as long as either driver is loaded.
#include <mutex>

#include <platform/named_objects.h>

namespace drvx {

class SlotMutexes {
public:
    // Opens those not open yet.
    void Open();
    void Close();

private:
    std::mutex lock_;
    tdx::NamedMutex handles_[4];
};

} // namespace drvx
