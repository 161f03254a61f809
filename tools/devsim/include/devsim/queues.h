#pragma once
// The simulator's queue front-end: it plays the outside simulation program
// of the CAN drivers. For each of its modules it creates the module's send
// and receive queues ("CAN_VQB_SEND_QUEUE_n", "CAN_VQB_REVEIVE_QUEUE_n"),
// serves what arrives in the module's receive queue and in the driver's PC
// send queue, and puts the module's answers into its send queue. The PC
// queue is opened only for the moment of one drain, so that the driver's
// re-creation at each initialisation succeeds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <driverx/sim_queue.h>

#include "devsim/simulator.h"

namespace devsim {

struct QueueStats {
    uint64_t taken = 0;   // records taken from the queues
    uint64_t answers = 0; // answers put into send queues
    uint64_t dropped = 0; // answers a full send queue refused
};

class QueueFrontEnd {
public:
    // One simulator per module number: a frame reaches every module queue, and
    // only the module it addresses answers.
    explicit QueueFrontEnd(std::map<uint32_t, Simulator*> modules);
    ~QueueFrontEnd();
    QueueFrontEnd(const QueueFrontEnd&) = delete;
    QueueFrontEnd& operator=(const QueueFrontEnd&) = delete;

    // Answers also go into the driver's PC receive queue "CAN_VQB_PC_RECEIVE_QUEUE" (opened
    // only for the moment of one put), where a driver whose slot runs in simulation takes them.
    void SetPcAnswers(bool on) { pcAnswers_ = on; }
    bool Open(std::string* error = nullptr);
    void Close();
    // Serves what waits, then sleeps at most `waitMs` on the clock service.
    void RunOnce(int waitMs);
    const QueueStats& Stats() const { return stats_; }

private:
    struct Module {
        Simulator* sim;
        drvx::SimQueue* send = nullptr;
        drvx::SimQueue* receive = nullptr;
    };
    void Serve(Module& m, const drvx::SimRecord& r);
    void Answer(Module& m);
    std::map<uint32_t, Module> modules_;
    QueueStats stats_;
    bool pcAnswers_ = false;
};

} // namespace devsim
