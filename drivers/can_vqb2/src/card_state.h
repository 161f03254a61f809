#pragma once
// The card layer's state: per card slot and process-wide.
#include <atomic>
#include <cstdint>
#include <mutex>

#include <driverx/sim_queue.h>
#include <platform/named_objects.h>

#include "vqb2/card.h"
#include "vqb2/kovdev.h"
#include "vqb2/sim_card.h"

namespace vqb2::detail {

struct SlotState {
    kovdev::Handle handle = 0; // port-access device; 0 when none is open
    WORD portBase = 0;
    bool present = true; // card (true) or simulation
    BYTE version = 0;
    WORD ioAddress = kovdev::kDefaultIoAddress;
    WORD kbit = 123;
    BYTE txWrite = 0, txRead = 0, rxRead = 0, rxWrite = 0;
    BYTE copy[sim::kMemorySize] = {}; // where entries are assembled and received entries kept
    DWORD badLength = 0;
    bool openFailed = false; // the slot's line could not be opened: refused until the library is reloaded
};

struct CardLayer {
    std::atomic<bool> nt{false}; // the kernel-driver path (known from the first initialisation on)
    SlotState slots[kCardSlots];
    std::mutex pollLock;
    bool polled = false;
    uint32_t lastPoll = 0;
    drvx::PcQueues queues; // "CAN_VQB_PC_SEND_QUEUE" and "CAN_VQB_PC_RECEIVE_QUEUE" of slot 0
    Host host;
};

CardLayer& Layer();
SlotState& Slot(int slot);
// The card mutex, opened once for the library's life (recursive per thread).
tdx::NamedMutex& CardMutex();

// Semaphore n of a slot: requested and granted within kSemaphoreWaitMs (else released again: false).
bool RequestSemaphore(int slot, WORD number, DWORD waitMs = kSemaphoreWaitMs);
void ReleaseSemaphore(int slot, WORD number);

// The context of slot n for the mirror, and the mirror flag.
S_DRIVERSLOT* HostContext(int slot);
bool HostMirrorReceived();

} // namespace vqb2::detail
