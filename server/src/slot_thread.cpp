// Scheduler clock, slot threads and the slot cycle.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <platform/clock.h>
#include <platform/lang.h>
#include <platform/msgbox.h>

#include "server_core.h"

namespace tlm {

namespace {

// (n + 1) * period < t: the deadline of period n has passed.
inline bool DeadlinePassed(const S_DATAPOINT* p, uint32_t t) {
    return (uint64_t(p->NextPoll) + 1) * Abs(p->PollTime) < t;
}

struct PhaseFlag {
    S_SLOT* slot;
    DWORD bit;
    PhaseFlag(S_SLOT* s, DWORD b) : slot(s), bit(b) { slot->FlagsSlotThread.fetch_or(bit); }
    ~PhaseFlag() { slot->FlagsSlotThread.fetch_and(~bit); }
};

// The point and the members of its chain that its answers serve.
void SetChainRealTimeError(S_DATAPOINT* p, BYTE value) {
    p->IsRealTimeError = value;
    for (S_DATAPOINT* q = p->NextSameAddress; q; q = q->NextSameAddress)
        if (CServerCore::Serves(p, q)) q->IsRealTimeError = value;
}

// A read-once point's read is done: it is no longer activated, neither by
// its client nor by a confirmed write.
void EndReadOnce(S_DATAPOINT* p) {
    p->Activated = 0;
    Rec(p)->armedByWrite = 0;
}

// A member that takes an answer counts it. A CAN identifier's answer is the
// frame its count names: the member takes that count, so that it is not
// answered by the same frame again once it heads the chain.
void TakeCount(const S_DATAPOINT* answered, S_DATAPOINT* member) {
    if (answered->AddressMode == ADRESSMODE_CAN_ID_DIRECT) member->CountOfRead = answered->CountOfRead;
    else ++member->CountOfRead;
}

} // namespace

void CServerCore::ClockThreadMain() {
    tdx::Clock& clock = tdx::CurrentClock();
    uint32_t tick = clock.TickCount();
    uint32_t target = tick - tick % 1000 + 1000;
    while (int32_t(target - clock.TickCount()) > 0) {
        if (!Running()) return;
        clock.Sleep(std::min<uint32_t>(target - clock.TickCount(), 20));
    }
    uint32_t t = 0;
    if (!clock.ReadTimeOfDayMs(t)) {
        // Without the time of day no deadline means anything: the clock stops here.
        tdx::MessageBoxAsync(Lang_LocalString(10015,
                                              "Tellmar.exe => Scheduler : Es konnte keine Zeit ermittelt "
                                              "werden:\n ==> Starten Sie Ihren Rechner neu."),
                             "Tellmar", tdx::MB_OK);
        return;
    }
    t = t / 1000 * 1000;
    SetSchedulerTime(t);
    while (true) {
        target += 100;
        t += 100;
        if (t > kDayMs) t -= kDayMs; // 86400000 itself stands for one step
        uint32_t now = clock.TickCount();
        if (int32_t(now - target) > 100) {
            uint32_t newTarget = now - now % 100 + 100;
            t += newTarget - target;
            while (t > kDayMs) t -= kDayMs;
            target = newTarget;
            SetSchedulerTime(t);
            continue;
        }
        SetSchedulerTime(t);
        while (true) {
            if (!Running()) return;
            int32_t remaining = int32_t(target - clock.TickCount());
            if (remaining <= 0) break;
            clock.Sleep(remaining > 3 ? 2 : uint32_t(remaining));
        }
    }
}

void CServerCore::SlotThreadMain(SlotRecord* s) {
    tdx::Clock& clock = tdx::CurrentClock();
    uint32_t t0 = SchedulerTime();
    while (true) {
        {
            PhaseFlag f(s, SLOTTHREAD_RUNCHECK);
            if (!Running()) return;
        }
        {
            PhaseFlag f(s, SLOTTHREAD_WAITINIT);
            s->WaitingForInit = 1;
            while (s->IsInit != 1) {
                if (!Running()) return;
                clock.Sleep(s->cycleTime);
            }
        }
        // Granted only while still asked for: a request taken back meanwhile
        // would leave the thread waiting for a 0 nobody sets.
        if (WORD asked = 1; s->SemaWantSlotCycle.compare_exchange_strong(asked, 2)) {
            PhaseFlag f(s, SLOTTHREAD_HANDOVER);
            while (s->SemaWantSlotCycle != 0) {
                if (!Running()) return;
                clock.Sleep(20);
            }
        }
        {
            PhaseFlag f(s, SLOTTHREAD_TRIGGERPAUSE);
            clock.Sleep(5);
            while (s->TriggerSlotThreadSleep.exchange(0)) {
                if (!Running()) return;
                clock.Sleep(100);
            }
        }
        {
            PhaseFlag f(s, SLOTTHREAD_WAITCYCLE);
            const uint64_t next = Slot_NextStart(t0, s->cycleTime, s->lastTransmitResult);
            if (next <= kDayMs) {
                while (true) {
                    if (!Running()) return;
                    uint32_t slice = Slot_WaitSlice(next, SchedulerTime());
                    if (slice == 0) break;
                    clock.Sleep(slice);
                }
            }
        }
        s->WaitingForInit = 0;
        t0 = SchedulerTime();
        RunCycle(s, t0);
    }
}

uint64_t CServerCore::Slot_NextStart(uint32_t t0, uint32_t cycleTime, LONG lastTransmitResult) {
    uint64_t next = uint64_t(t0) + cycleTime;
    if (lastTransmitResult >= 2) next += uint64_t(lastTransmitResult);
    return next;
}

uint32_t CServerCore::Slot_WaitSlice(uint64_t next, uint32_t schedulerTime) {
    if (schedulerTime >= next) return 0;
    uint64_t slice = (next - schedulerTime - 1) / 10;
    return (slice >= 1 && slice <= 99) ? uint32_t(slice) : 0;
}

void CServerCore::Slot_RunCycle(S_SLOT* slot) { RunCycle(static_cast<SlotRecord*>(slot), SchedulerTime()); }

void CServerCore::RunCycle(SlotRecord* s, uint32_t t0) {
    // Requests parked on the slot are retried once the lock is given back.
    struct WakeParked {
        CServerCore& core;
        SlotRecord* s;
        ~WakeParked() {
            // After the release: a request that parks now either is seen here
            // or sees the lock free (it looks once more after parking). This
            // look and the parking's count are read-modify-writes of `parked`:
            // the later of the two reads the earlier, so either this look sees
            // the request or the parking's look comes after the release.
            if (s->parked.fetch_add(0, std::memory_order_acq_rel) > 0 && core.slotFreeHook_) core.slotFreeHook_(s);
        }
    } wake{*this, s};
    SlotLockGuard lock = LockSlot(s);
    // A slot being re-initialised does not cycle.
    if (s->IsInit != 1) return;
    {
        PhaseFlag f(s, SLOTTHREAD_EVALUATE);
        EvaluateList(s, t0);
    }
    s->CountDataPointTrans = 0;
    s->LastSchedulerTime = t0;
    BuildList(s, t0);
    {
        PhaseFlag f(s, SLOTTHREAD_RESTART);
        RestartRound(s);
    }
    {
        PhaseFlag f(s, SLOTTHREAD_TRANSMIT);
        Transmit(s);
    }
    {
        PhaseFlag f(s, SLOTTHREAD_ERRORCOUNT);
        CountDeviceErrors(s);
    }
    lock.Release();
    s->CountSlotThreadsLoops.fetch_add(1);
}

void CServerCore::EvaluateList(SlotRecord* s, uint32_t t0) {
    S_DRIVER* drv = s->Driver;
    if (s->CountDataPointTrans > 0) {
        if (s->lastTransmitResult != 0 && s->CountSlotThreadsLoops != 0) {
            if (drv->SlotReceiveData(s, s->DataList, s->CountDataPointTrans)) {
                for (LONG i = 0; i < s->CountDataPointTrans; ++i) EvaluateEntry(s, s->DataList[i], t0);
            }
        } else if (s->CountSlotThreadsLoops != 0 && scanSlot_.load() != s) {
            // The driver sent nothing (its line is gone, the slot is not set
            // up, ...): no read of the list was answered, so no value of it
            // stays fresh. Its writes go out again with the next list, and
            // count against their devices as its reads do. (The points of a
            // slot whose scan runs rest until it ends.)
            for (LONG i = 0; i < s->CountDataPointTrans; ++i) {
                S_DATAPOINT* e = s->DataList[i];
                // (Its writes go again with the next list: EndUntakenWrites.)
                if (e != &s->RestartEntry && e->AccessWrite) UnconfirmedWrite(s, e);
                if (e == &s->RestartEntry || !e->AccessRead) continue;
                const BYTE write = e->AccessWrite;
                e->AccessWrite = 0;
                e->Receive = 1;
                EvaluateEntry(s, e, t0);
                e->AccessWrite = write;
            }
        }
    } else if (*options_.communicationActive) {
        drv->SlotReceiveData(s, s->DataList, 0);
    }
    EndUntakenWrites(s);
}

void CServerCore::EvaluateEntry(SlotRecord* s, S_DATAPOINT* e, uint32_t t0) {
    if (e == &s->RestartEntry) {
        S_DEVICE* dev = nullptr;
        for (S_DEVICE* d = s->FirstDevice; d; d = d->Next)
            if (d == e->Device) dev = d;
        if (!dev) {
            ++s->DP_RealTime_nodata;
            return;
        }
        if (e->Receive == 1) {
            dev->NextErrorCheck = s->Driver->RestartTime / s->CycleTime;
            ++s->DP_RealTime_nodata;
        } else if (s->CheckRestartTelegram && std::memcmp(e->DataBufferRead, s->CheckData, 4) != 0) {
            ++s->DP_RealTime_nodata;
        } else {
            dev->IsInErrorMode = DEVICE_STATE_OK;
            dev->ErrorCount = 0;
            // It came back: what its module held before is not known.
            ForgetDevice(dev);
            ++s->DP_RealTime_confirmed;
        }
        e->Receive = 0;
        return;
    }
    if (!SelfOk(e)) {
        ++s->DP_RealTime_nodata;
        return;
    }
    if (Rec(e)->standIn == kStandInPlace) {
        // The read of a point that left: its answer is nobody's value, but
        // what the module holds.
        e->AccessRead = 0;
        if (Rec(e)->readOut && e->Receive == 0) TakeAnswer(s, e);
        else if (Rec(e)->readOut && e->AddressMode != ADRESSMODE_CAN_ID_DIRECT) Unanswered(e->Device);
        e->Receive = 0;
        return;
    }
    S_DEVICE* dev = e->Device;
    dev->IsDataChange = 1;
    const DWORD absPoll = Abs(e->PollTime);

    if (e->AccessRead && Rec(e)->standIn) {
        // A read for writes: its answer is what the module holds there.
        e->AccessRead = 0;
        EvaluateReadForWrites(s, e, TakeRead(s, e, true) == ReadOutcome::Declined);
    } else if (e->AccessRead) {
        e->AccessRead = 0;
        if (e->PollTime > 0) {
            if (DeadlinePassed(e, t0)) {
                if (!e->IsRealTimeError) ++s->CountRealTimeError;
                SetChainRealTimeError(e, 1);
            } else if (e->Receive == 0) {
                SetChainRealTimeError(e, 0);
            }
        }
        const ReadOutcome outcome = TakeRead(s, e);
        if (outcome != ReadOutcome::Answered) {
            if (outcome == ReadOutcome::Declined) {
                // The driver knows by now that no telegram carries the point:
                // it fails alone, and the members it served read on their own.
                Rec(e)->declined = 1;
                PollListLeave(s, e);
                RelistChain(s, e, false);
            }
            if (dev->IsInErrorMode == DEVICE_STATE_ERROR && e->PollTime == 0) {
                EndReadOnce(e);
                PollListLeave(s, e);
                // The members it served are polled on their own again.
                ReorderChain(e);
                RelistChain(s, e, false);
            }
            if (e->PollTime < 0) ++s->DP_NonRealTime_nodata;
            else ++s->DP_RealTime_nodata;
        } else {
            e->ReadDataImmediate = 0;
            const DWORD last = s->LastSchedulerTime;
            if (e->PollTime != 0) {
                e->NextPoll = (last + e->PreTime) / absPoll + 1;
                for (S_DATAPOINT* f = e->NextSameAddress; f; f = f->NextSameAddress) {
                    if (!f->Activated || !Serves(e, f)) continue;
                    DWORD fAbs = Abs(f->PollTime);
                    if (uint64_t(fAbs) * f->NextPoll < last) {
                        f->NextPoll = fAbs ? last / fAbs + 1 : 0;
                        ReadRecord::Took(f);
                        f->ReadDataImmediate = 0;
                        f->Timestamp = e->Timestamp;
                        TakeCount(e, f);
                    }
                }
            } else {
                EndReadOnce(e);
                e->IsRealTimeError = 0;
                for (S_DATAPOINT* f = e->NextSameAddress; f; f = f->NextSameAddress) {
                    if (!Serves(e, f)) continue;
                    ReadRecord::Took(f);
                    f->ReadDataImmediate = 0;
                    f->IsRealTimeError = 0;
                    f->Timestamp = e->Timestamp;
                    TakeCount(e, f);
                    if (f->PollTime == 0) EndReadOnce(f);
                }
                // The list under evaluation stays as it is.
                ReorderChain(e);
                RelistChain(s, e, false);
            }
            if (e->PollTime < 0) ++s->DP_NonRealTime_confirmed;
            else if (e->IsRealTimeError) ++s->DP_RealTime_time_error;
            else ++s->DP_RealTime_confirmed;
        }
    }

    if (e->AccessWrite) {
        // A set-up takes the list before its time: a telegram not confirmed
        // yet may still reach the module, so its writes go again after it
        // (EndUntakenWrites) instead of failing.
        if (s->settingUp && e->Send == 1) return;
        EvaluateWrite(s, e, t0);
    }
}

CServerCore::ReadOutcome CServerCore::TakeRead(SlotRecord* s, S_DATAPOINT* e, bool forWrites) {
    S_DEVICE* dev = e->Device;
    if (e->Receive == 1) {
        e->Receive = 0;
        if (!DriverCarries(s, e)) return ReadOutcome::Declined;
        // A CAN identifier whose frame did not come says nothing of the
        // device: its sender may send seldom, or be another node.
        if (e->AddressMode == ADRESSMODE_CAN_ID_DIRECT) return ReadOutcome::Unanswered;
        Unanswered(dev);
        // A read the server asked for its writes is not the device's failure.
        if (dev->ErrorCycle != 2 && !forWrites) dev->ErrorCycle = 1;
        return ReadOutcome::Unanswered;
    }
    ReadRecord::Answered(s, e, AnswerChanges(e));
    // The module holds these bytes now (a write's word is made of them).
    TakeAnswer(s, e);
    s->CountGet += DWORD(e->SizeDataBuffer);
    dev->ErrorCycle = 2;
    return ReadOutcome::Answered;
}

void CServerCore::BuildList(SlotRecord* s, uint32_t t0) {
    const LONG full = s->SizeDataList - 1;
    auto append = [s](S_DATAPOINT* p) { s->DataList[s->CountDataPointTrans++] = p; };

    // Writes, one telegram per address. While reads are polled on the slot
    // they keep half the list: a flood of writes never takes it from them.
    {
        PhaseFlag f(s, SLOTTHREAD_WRITES);
        const LONG writes = s->RealTimeList || s->NonRealTimeList ? std::max<LONG>(1, full / 2) : full;
        if (ListBusyGuard busy = TakeListBusy(s, options_.listBusyTimeoutMs)) BuildWrites(s, writes);
    }

    // Real-time reads.
    {
        PhaseFlag f(s, SLOTTHREAD_REALTIME);
        const LONG limit = s->NonRealTimeList ? s->SizeDataListRealTime : full;
        ListBusyGuard busy;
        if (s->CountDataPointTrans < limit && (busy = TakeListBusy(s, options_.listBusyTimeoutMs))) {
            for (S_DATAPOINT* p = s->RealTimeList; p; p = p->NextRealTime) {
                if (!SelfOk(p)) {
                    PollListLeave(s, p);
                    break;
                }
                const DWORD absPoll = Abs(p->PollTime);
                if (p->NextPoll > 2 && uint64_t(t0) < uint64_t(absPoll) * (p->NextPoll - 2)) p->NextPoll = 0;
                if (s->CountDataPointTrans < limit) {
                    if (!p->Activated) continue;
                    LONG state = p->Device->IsInErrorMode;
                    if (state == DEVICE_STATE_ERROR && p->PollTime != 0 && DeadlinePassed(p, t0)) {
                        if (p->ExistData) ++s->CountRealTimeError;
                        ReadRecord::VoidServed(p);
                    }
                    if (state != DEVICE_STATE_OK) continue;
                    // A point whose write waits is read as well: its read follows the write in
                    // the list, and only an answer puts a value into a read buffer.
                    const bool take = p->PollTime == 0 || uint64_t(absPoll) * p->NextPoll < uint64_t(t0) + p->PreTime ||
                                      p->ReadDataImmediate;
                    if (take) {
                        p->Receive = 1;
                        p->AccessRead = 1;
                        append(p);
                        s->CountRequest += DWORD(p->SizeDataBuffer);
                        ++s->DP_RealTime_request;
                    }
                } else if (p->Activated && p->PollTime != 0 && DeadlinePassed(p, t0)) {
                    if (p->ExistData) {
                        ++s->CountRealTimeError;
                        ++s->DP_RealTime_no_request;
                        SetChainRealTimeError(p, 1);
                    } else {
                        ReadRecord::VoidServed(p);
                    }
                }
            }
        }
    }

    // Non-real-time reads, continuing where the last cycle stopped.
    {
        PhaseFlag f(s, SLOTTHREAD_NONREALTIME);
        s->DP_NonRealTime_act_cycletime += s->CycleTime;
        ListBusyGuard busy;
        if (s->NonRealTimeList && s->CountDataPointTrans < full &&
            (busy = TakeListBusy(s, options_.listBusyTimeoutMs))) {
            if (!s->NonRealTimeCursor) {
                uint32_t tick = tdx::TickCount();
                s->NonRealTimeCursor = s->NonRealTimeList;
                s->DP_NonRealTime_last_cycletime = tick - s->DP_NonRealTime_LastTickCount;
                s->DP_NonRealTime_LastTickCount = tick;
                s->DP_NonRealTime_act_cycletime = 0;
            }
            while (s->NonRealTimeCursor && s->CountDataPointTrans < full) {
                S_DATAPOINT* p = s->NonRealTimeCursor;
                s->NonRealTimeCursor = p->NextNonRealTime;
                if (!SelfOk(p)) {
                    PollListLeave(s, p);
                    break;
                }
                const DWORD absPoll = Abs(p->PollTime);
                if (p->NextPoll > 2 && uint64_t(t0) < uint64_t(absPoll) * (p->NextPoll - 2)) p->NextPoll = 0;
                if (!p->Activated) continue;
                if (p->Device->IsInErrorMode == DEVICE_STATE_ERROR) {
                    // Points of a failed device are not read.
                    if (DeadlinePassed(p, t0)) ReadRecord::VoidServed(p);
                    continue;
                }
                if (uint64_t(absPoll) * p->NextPoll < t0 || p->ReadDataImmediate) {
                    p->Receive = 1;
                    p->AccessRead = 1;
                    append(p);
                    s->CountRequest += DWORD(p->SizeDataBuffer);
                    ++s->DP_NonRealTime_request;
                }
            }
        }
    }
}

void CServerCore::RestartRound(SlotRecord* s) {
    S_DEVICE* dev = s->RestartCursor ? s->RestartCursor : s->FirstDevice;
    if (!dev) return;
    if (dev->IsInErrorMode != DEVICE_STATE_OK && dev->NextErrorCheck == 0) {
        S_DRIVER* drv = s->Driver;
        if (!drv->GetRestartTelegram && !drv->GetRestartTelegramEx) {
            dev->IsInErrorMode = DEVICE_STATE_OK;
            dev->ErrorCount = 4;
            ForgetDevice(dev);
        } else {
            BYTE mode = 0;
            DWORD address = 0;
            DWORD check = 0;
            BOOL ok = drv->GetRestartTelegramEx
                          ? drv->GetRestartTelegramEx(s, dev, &mode, &address, s->CheckData, &check)
                          : drv->GetRestartTelegram(dev, &mode, &address, s->CheckData, &check);
            s->CheckRestartTelegram = check;
            if (!ok) {
                dev->IsInErrorMode = DEVICE_STATE_OK;
                dev->ErrorCount = 4;
                ForgetDevice(dev);
            } else {
                S_DATAPOINT& r = s->RestartEntry;
                r.AddressMode = mode;
                r.Address = address;
                r.Node = dev;
                r.Device = dev;
                r.OnlineDataType = r.TargetDataType = DATATYPE_ERRORTELEGRAMM;
                r.Count = 1;
                r.Access = ACCESS_RD;
                r.DataBufferWrite = nullptr;
                r.SizeDataBuffer = 4;
                r.Send = 0;
                r.Receive = 1;
                r.SemaClearDataPoint = 0;
                ListBusyGuard busy = TakeListBusy(s, 2);
                if (!busy) return; // the same device again next cycle
                s->DataList[s->CountDataPointTrans++] = &r;
                ++s->DP_RealTime_request;
                s->CountRequest += 4;
            }
        }
    }
    s->RestartCursor = dev->Next;
}

void CServerCore::Transmit(SlotRecord* s) {
    S_DRIVER* drv = s->Driver;
    if (s->CountDataPointTrans > 0)
        s->lastTransmitResult = drv->SlotTransmitData(s, s->DataList, s->CountDataPointTrans);
    else if (drv->SlotIdle) drv->SlotIdle(s, 1);
}

void CServerCore::CountDeviceErrors(SlotRecord* s) {
    for (S_DEVICE* d = s->FirstDevice; d; d = d->Next) {
        if (d->IsDataChange) {
            if (d->ErrorCycle == 1) {
                if (d->ErrorCount < 0xFFFF) ++d->ErrorCount;
                if (d->ErrorCount > 5) {
                    if (d->IsInErrorMode != DEVICE_STATE_ERROR) ForgetDevice(d);
                    d->IsInErrorMode = DEVICE_STATE_ERROR;
                    d->NextErrorCheck = s->Driver->RestartTime / s->CycleTime;
                }
            } else {
                d->ErrorCount = 0;
            }
            d->IsDataChange = 0;
            d->ErrorCycle = 0;
        }
        if (d->IsInErrorMode != DEVICE_STATE_OK && d->NextErrorCheck > 0) --d->NextErrorCheck;
    }
}

} // namespace tlm
