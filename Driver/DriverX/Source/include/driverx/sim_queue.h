#pragma once
// Queues in named shared memory shared with an outside simulation or monitor
// program: ring buffers of fixed records at fixed offsets, little-endian.
// The ring code takes the layout as a parameter, so queues of another layout
// (the Ethernet driver's) use the same code. Indices read from a mapping are
// range-checked on every access.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <platform/named_objects.h>

#include "driverx/types.h"

namespace drvx {

struct QueueLayout {
    size_t size;        // bytes of the mapping
    size_t sizeField;   // offset of the 32-bit size word (npos: none)
    size_t writeIndex;  // offset of the 16-bit write index
    size_t readIndex;   // offset of the 16-bit read index
    size_t firstRecord; // offset of record 0
    size_t recordSize;
    size_t capacity;   // records in the ring (holds capacity - 1)
    const char* mutex; // named mutex held around each get and put; null: none
};

// The simulation and monitor queues of the CAN drivers ("CAN_VQB_...").
extern const QueueLayout kSimQueueLayout;
constexpr size_t kSimQueueSize = 9736;
constexpr size_t kSimRecordSize = 24;

// One record of the simulation queues.
struct SimRecord {
    DWORD id = 0;
    BYTE data[8] = {};
    DWORD time = 0;
    BYTE length = 0;
    BYTE kind = 0;
    BYTE classA = 0, classB = 0;
    BYTE tail[4] = {}; // module number (32 bits), or classification bytes C and D in the first two
};
void EncodeSimRecord(const SimRecord& r, BYTE* out);
SimRecord DecodeSimRecord(const BYTE* in);

// An open queue.
struct SimQueue {
    tdx::SharedMemory memory;
    const QueueLayout* layout = &kSimQueueLayout;
    std::string name;
};

// Whether a wait for the queue mutex may take (ms).
constexpr DWORD kQueueMutexWaitMs = 1000;

} // namespace drvx

// Creates the queue; null when any holder has the name already.
drvx::SimQueue* SimCreateSharedMemory(const char* name, const drvx::QueueLayout& layout = drvx::kSimQueueLayout);
void SimDestroySharedMemory(drvx::SimQueue* queue);
// Opens a queue a holder created; null when there is none or its file is too small. A size
// word that differs shows message 10185 once per name and the queue is used all the same.
drvx::SimQueue* SimMapSharedMemory(const char* name, const drvx::QueueLayout& layout = drvx::kSimQueueLayout);
void SimUnmapSharedMemory(drvx::SimQueue* queue);
// One record (layout.recordSize bytes) out of or into the ring; false when
// empty/full, when an index is out of range, or when the mutex is not had in time.
BOOL SimQueueGet(drvx::SimQueue* queue, BYTE* record);
BOOL SimQueuePut(drvx::SimQueue* queue, const BYTE* record);

struct S_DRIVERSLOT;

namespace drvx {

// Names of the queues shared with the outside simulator.
constexpr const char* kPcSendQueue = "CAN_VQB_PC_SEND_QUEUE";
constexpr const char* kPcReceiveQueue = "CAN_VQB_PC_RECEIVE_QUEUE";
std::string ModuleReceiveQueueName(int modul); // "CAN_VQB_REVEIVE_QUEUE_%d"
std::string ModuleSendQueueName(int modul);    // "CAN_VQB_SEND_QUEUE_%d"

// Classification of a sent frame by the context's identifier plan (bytes A, B and the tail).
void ClassifySentFrame(const S_DRIVERSLOT& ctx, DWORD id, SimRecord& record);

// The two PC queues of a channel that runs in simulation.
class PcQueues {
public:
    ~PcQueues() { Remove(); }
    // Empties the queues it holds, in place, and creates those it does not hold (a name
    // another holder has gives none).
    void Recreate();
    void Remove();
    bool HasSendQueue() const { return send_ != nullptr; }
    // Puts a sent frame into the PC send queue (a full queue drops it).
    void MirrorSent(const S_DRIVERSLOT& ctx, DWORD id, BYTE length, const BYTE* data, BYTE kind, const BYTE* mirror);
    // Takes the next record the outside simulator put into the PC receive queue; false when none.
    bool TakeReceived(SimRecord& record);

private:
    std::mutex lock_; // the adapter's two channels share its queues
    SimQueue* send_ = nullptr;
    SimQueue* receive_ = nullptr;
};

// Puts a received frame into every module receive queue that exists and into the PC receive queue.
void MirrorReceived(DWORD id, BYTE length, const BYTE* data);

// Slot 0 in simulation: every record of every simulator send queue goes on the slot's line.
void SendSimulatorFrames(S_DRIVERSLOT& ctx);

} // namespace drvx
