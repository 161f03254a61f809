/*
 * Carries CAN frames between shared-memory queues and the simulated modules. Open creates a send
 * and a receive queue per module, and Close destroys them. RunOnce is one turn of the pump: it
 * drains the receive queues and the PC's own queue through Serve, then Answer puts the frames that
 * have fallen due into the send queues. The simulators are borrowed pointers and must stay alive
 * while RunOnce is in use.
 */
#include "devsim/queues.h"

#include <cstring>

#include <platform/clock.h>

namespace devsim {

QueueFrontEnd::QueueFrontEnd(std::map<uint32_t, Simulator*> modules) {
    for (auto& [n, sim] : modules) modules_[n].sim = sim;
}

QueueFrontEnd::~QueueFrontEnd() { Close(); }

// All or nothing: if one queue can't be created, those already made are destroyed again before
// false is returned.
bool QueueFrontEnd::Open(std::string* error) {
    for (auto& [n, m] : modules_) {
        m.send = SimCreateSharedMemory(drvx::ModuleSendQueueName(int(n)).c_str());
        m.receive = SimCreateSharedMemory(drvx::ModuleReceiveQueueName(int(n)).c_str());
        if (!m.send || !m.receive) {
            if (error) *error = "the queues of module " + std::to_string(n) + " are held by another program";
            Close();
            return false;
        }
    }
    return true;
}

void QueueFrontEnd::Close() {
    for (auto& [n, m] : modules_) {
        SimDestroySharedMemory(m.send);
        SimDestroySharedMemory(m.receive);
        // RunOnce skips a module whose receive pointer is null.
        m.send = m.receive = nullptr;
    }
}

void QueueFrontEnd::Serve(Module& m, const drvx::SimRecord& r) {
    ++stats_.taken;
    // The record still counts as taken, but a length above 8 can't be a classic CAN frame and goes
    // no further.
    if (r.length > 8) return;
    CanFrame f;
    f.id = r.id & 0x1FFFFFFF;
    f.len = r.length;
    // The record has no flag for the frame format, so an identifier above 11 bits marks it as
    // extended: 0x7FF is standard, 0x800 extended.
    f.extended = r.id > 0x7FF;
    memcpy(f.data.data(), r.data, 8);
    m.sim->OnFrame(f, tdx::TickCount());
}

void QueueFrontEnd::Answer(Module& m) {
    std::vector<CanFrame> due;
    m.sim->TakeDue(tdx::TickCount(), due);
    if (due.empty()) return;
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> pc(
        pcAnswers_ ? SimMapSharedMemory(drvx::kPcReceiveQueue) : nullptr, SimUnmapSharedMemory);
    for (const CanFrame& f : due) {
        drvx::SimRecord r;
        r.id = f.id;
        r.length = f.len;
        memcpy(r.data, f.data.data(), 8);
        r.time = tdx::TickCount();
        r.kind = 1;
        BYTE bytes[drvx::kSimRecordSize];
        drvx::EncodeSimRecord(r, bytes);
        if (SimQueuePut(m.send, bytes)) ++stats_.answers;
        else ++stats_.dropped;
        if (pc && !SimQueuePut(pc.get(), bytes)) ++stats_.dropped;
    }
}

void QueueFrontEnd::RunOnce(int waitMs) {
    BYTE bytes[drvx::kSimRecordSize];
    bool any = false;
    for (auto& [n, m] : modules_)
        while (m.receive && SimQueueGet(m.receive, bytes)) {
            any = true;
            Serve(m, drvx::DecodeSimRecord(bytes));
        }
    // What the PC sent itself reaches every module; opened only for this drain.
    if (drvx::SimQueue* pc = SimMapSharedMemory(drvx::kPcSendQueue)) {
        while (SimQueueGet(pc, bytes)) {
            any = true;
            drvx::SimRecord r = drvx::DecodeSimRecord(bytes);
            for (auto& [n, m] : modules_) Serve(m, r);
        }
        SimUnmapSharedMemory(pc);
    }
    // Answering after both drains lets replies due at once leave in the same turn.
    for (auto& [n, m] : modules_) Answer(m);
    if (!any && waitMs > 0) tdx::SleepMs(uint32_t(waitMs));
}

} // namespace devsim
