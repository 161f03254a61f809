// The poll lists of a slot and their index.
#include "poll_lists.h"

#include "server_core.h"

namespace tlm {

// Links the point into the list and, for a timed one, at the end of its run. With runs 100 and
// 500, a point of 200 goes before the first of 500, and another of 100 lands there too, behind its
// equals.
void PollLists::Insert(Index& index, S_DATAPOINT** head, S_DATAPOINT* S_DATAPOINT::*next, DataPointRecord* p) {
    PollLinks& links = p->poll;
    // A timed point goes before the first point of a longer poll time (read-once
    // points before that one stay in front of it), else at the end.
    S_DATAPOINT* before = nullptr;
    if (links.key != 0) {
        auto longer = index.runs.upper_bound(links.key);
        if (longer != index.runs.end()) before = longer->second.first;
        Run& run = index.runs.try_emplace(links.key, Run{nullptr, nullptr}).first->second;
        links.runPrev = run.last;
        links.runNext = nullptr;
        if (run.last) run.last->poll.runNext = p;
        else run.first = p;
        run.last = p;
    }
    // Without a longer run the point is appended at the tail, as is a read-once point, which has
    // key 0 and enters no run.
    S_DATAPOINT* prev = before ? static_cast<DataPointRecord*>(before)->poll.prev : index.tail;
    links.prev = prev;
    p->*next = before;
    if (prev) prev->*next = p;
    else *head = p;
    if (before) static_cast<DataPointRecord*>(before)->poll.prev = p;
    else index.tail = p;
}

void PollLists::Remove(Index& index, S_DATAPOINT** head, S_DATAPOINT* S_DATAPOINT::*next, DataPointRecord* p) {
    PollLinks& links = p->poll;
    S_DATAPOINT* after = p->*next;
    if (links.prev) links.prev->*next = after;
    else *head = after;
    if (after) static_cast<DataPointRecord*>(after)->poll.prev = links.prev;
    else index.tail = links.prev;
    if (links.key != 0) {
        auto it = index.runs.find(links.key);
        if (links.runPrev) links.runPrev->poll.runNext = links.runNext;
        if (links.runNext) links.runNext->poll.runPrev = links.runPrev;
        if (it != index.runs.end()) {
            // When the only point of a run leaves, first becomes null and the entry is erased; a
            // later Insert would otherwise take a null successor from it and append out of order.
            if (it->second.first == p) it->second.first = links.runNext;
            if (it->second.last == p) it->second.last = links.runPrev;
            if (!it->second.first) index.runs.erase(it);
        }
    }
    p->*next = nullptr;
    links.prev = nullptr;
    links.runPrev = links.runNext = nullptr;
}

void PollLists::Join(S_SLOT* s, DataPointRecord* p) {
    if (p->poll.list) return;
    // The key is fixed at the join, so Remove still finds the run if PollTime has changed since;
    // likewise Leave goes by the list number, not the sign.
    p->poll.key = Abs(p->PollTime);
    if (p->PollTime >= 0) {
        if (p->PollTime == 0 && !p->rereading) ReadRecord::Void(p);
        Insert(realTime_, &s->RealTimeList, &S_DATAPOINT::NextRealTime, p);
        p->poll.list = 1;
        ++s->DP_RealTime_activated;
    } else {
        Insert(nonRealTime_, &s->NonRealTimeList, &S_DATAPOINT::NextNonRealTime, p);
        p->poll.list = 2;
        ++s->DP_NonRealTime_activated;
    }
}

void PollLists::Leave(S_SLOT* s, DataPointRecord* p) {
    if (p->poll.list == 1) {
        Remove(realTime_, &s->RealTimeList, &S_DATAPOINT::NextRealTime, p);
        --s->DP_RealTime_activated;
    } else if (p->poll.list == 2) {
        // This must come before Remove, which clears the point's next pointer and would end the
        // cursor's walk early.
        if (s->NonRealTimeCursor == p) s->NonRealTimeCursor = p->NextNonRealTime;
        Remove(nonRealTime_, &s->NonRealTimeList, &S_DATAPOINT::NextNonRealTime, p);
        --s->DP_NonRealTime_activated;
    }
    p->poll.list = 0;
}

} // namespace tlm
