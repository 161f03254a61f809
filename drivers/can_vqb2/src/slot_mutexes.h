#pragma once
// The four named mutexes "VQB2_SLOT0".."VQB2_SLOT3" CAN_VQB2 holds open while
// it is loaded (opened or created at its start, never waited on).
#include <mutex>

#include <platform/named_objects.h>

namespace vqb2 {

class SlotMutexes {
public:
    // Opens those not open yet.
    void Open();
    void Close();

private:
    std::mutex lock_;
    tdx::NamedMutex handles_[4];
};

} // namespace vqb2
