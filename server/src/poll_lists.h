#pragma once
// A slot's two poll lists, RealTimeList and NonRealTimeList, with an index
// beside them. The lists stay the plain sorted singly linked lists that
// drivers, the slot thread and the monitor walk: by |PollTime| ascending, a
// point joins after the points of equal |PollTime|, a point with PollTime 0
// joins at the end of RealTimeList and is passed over by later joins. The
// index finds the place of a join and the predecessor of a leaving point in
// logarithmic time: per list a map from |PollTime| to the first and last point
// of that poll time (a run), a back link per point and the list's tail.
#include <cstdint>
#include <map>

#include <tellmar/records.h>

namespace tlm {

struct DataPointRecord;

// What the index keeps in a data point record.
struct PollLinks {
    S_DATAPOINT* prev = nullptr;        // previous point in its poll list
    DataPointRecord* runPrev = nullptr; // previous and next point of its run
    DataPointRecord* runNext = nullptr;
    DWORD key = 0;    // |PollTime| when it joined; 0 for a read-once point
    uint8_t list = 0; // 0 none, 1 RealTimeList, 2 NonRealTimeList
};

class PollLists {
public:
    // Joins the list matching the point's poll time (nothing when it is in one)
    // and counts it; a read-once point's data count as old from here on.
    void Join(S_SLOT* slot, DataPointRecord* point);
    // Leaves its list (nothing when it is in none); the non-real-time cursor
    // moves on past it.
    void Leave(S_SLOT* slot, DataPointRecord* point);

private:
    struct Run {
        DataPointRecord* first;
        DataPointRecord* last;
    };
    struct Index {
        std::map<DWORD, Run> runs; // |PollTime| > 0 -> its points in list order
        S_DATAPOINT* tail = nullptr;
    };
    static void Insert(Index& index, S_DATAPOINT** head, S_DATAPOINT* S_DATAPOINT::*next, DataPointRecord* point);
    static void Remove(Index& index, S_DATAPOINT** head, S_DATAPOINT* S_DATAPOINT::*next, DataPointRecord* point);

    Index realTime_, nonRealTime_;
};

} // namespace tlm
