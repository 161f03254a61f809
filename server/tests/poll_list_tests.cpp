// The slot's poll lists with their index keep exactly the order of the plain
// sorted insert: random joins, leaves and poll-time changes are replayed on a
// reference model that walks the list for every insert, and both lists must
// agree after every step. A second test drives the same through the data
// point services and checks the lists, the write list and the device lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace tlm::test {
namespace {

// The order rule as a walk: a timed point goes after every point that is
// read-once or not longer; a read-once point goes to the end.
struct ReferenceLists {
    std::vector<S_DATAPOINT*> realTime, nonRealTime;
    S_DATAPOINT* cursor = nullptr;

    void Join(S_DATAPOINT* p) {
        const DWORD key = Abs(p->PollTime);
        if (p->PollTime >= 0) {
            auto at = realTime.begin();
            if (p->PollTime == 0) at = realTime.end();
            while (at != realTime.end() && ((*at)->PollTime == 0 || Abs((*at)->PollTime) <= key)) ++at;
            realTime.insert(at, p);
        } else {
            auto at = nonRealTime.begin();
            while (at != nonRealTime.end() && Abs((*at)->PollTime) <= key) ++at;
            nonRealTime.insert(at, p);
        }
    }
    void Leave(S_DATAPOINT* p) {
        auto rt = std::find(realTime.begin(), realTime.end(), p);
        if (rt != realTime.end()) realTime.erase(rt);
        auto nrt = std::find(nonRealTime.begin(), nonRealTime.end(), p);
        if (nrt == nonRealTime.end()) return;
        if (cursor == p) cursor = std::next(nrt) == nonRealTime.end() ? nullptr : *std::next(nrt);
        nonRealTime.erase(nrt);
    }
};

std::vector<S_DATAPOINT*> Walk(S_DATAPOINT* head, S_DATAPOINT* S_DATAPOINT::*next) {
    std::vector<S_DATAPOINT*> out;
    for (S_DATAPOINT* p = head; p; p = p->*next) out.push_back(p);
    return out;
}

struct PollMix {
    const char* name;
    std::vector<LONG> pollTimes;
    int points;
    int steps;
};

void PrintTo(const PollMix& mix, std::ostream* os) { *os << mix.name; }

std::vector<LONG> ManyPollTimes() {
    std::vector<LONG> out;
    for (LONG t = 200; out.size() < 60; t += 100)
        if (kDayMs % DWORD(t) == 0) {
            out.push_back(t);
            out.push_back(-t);
        }
    out.push_back(0);
    return out;
}

class PollListOrder : public ::testing::TestWithParam<PollMix> {};

TEST_P(PollListOrder, IndexKeepsTheOrderOfTheWalk) {
    const PollMix& mix = GetParam();
    auto slot = std::make_unique<SlotRecord>();
    std::vector<std::unique_ptr<DataPointRecord>> points;
    for (int i = 0; i < mix.points; ++i) {
        points.push_back(std::make_unique<DataPointRecord>());
        points.back()->Self = points.back().get();
    }
    ReferenceLists model;
    std::mt19937 rng(uint32_t(mix.points * 31 + mix.steps));
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto pollTime = [&] { return mix.pollTimes[pick(mix.pollTimes.size())]; };
    for (auto& p : points) p->PollTime = pollTime();

    for (int step = 0; step < mix.steps; ++step) {
        DataPointRecord* p = points[pick(points.size())].get();
        const bool listed = p->poll.list != 0;
        switch (pick(4)) {
        case 0: // join, or leave when listed
        case 1:
            if (listed) {
                slot->pollLists.Leave(slot.get(), p);
                model.Leave(p);
            } else {
                p->ExistData = 1;
                slot->pollLists.Join(slot.get(), p);
                model.Join(p);
                if (p->PollTime == 0) {
                    EXPECT_EQ(p->ExistData, 0) << "read-once data count as old";
                }
            }
            break;
        case 2: // a new poll time: a listed point leaves and joins again
            if (listed) {
                slot->pollLists.Leave(slot.get(), p);
                model.Leave(p);
            }
            p->PollTime = pollTime();
            if (listed) {
                slot->pollLists.Join(slot.get(), p);
                model.Join(p);
            }
            break;
        default: // the slot thread's walk stops somewhere in the non-real-time list
            model.cursor = model.nonRealTime.empty() ? nullptr : model.nonRealTime[pick(model.nonRealTime.size())];
            slot->NonRealTimeCursor = model.cursor;
            break;
        }
        ASSERT_EQ(Walk(slot->RealTimeList, &S_DATAPOINT::NextRealTime), model.realTime) << "step " << step;
        ASSERT_EQ(Walk(slot->NonRealTimeList, &S_DATAPOINT::NextNonRealTime), model.nonRealTime) << "step " << step;
        ASSERT_EQ(slot->NonRealTimeCursor, model.cursor) << "step " << step;
        ASSERT_EQ(slot->DP_RealTime_activated, model.realTime.size());
        ASSERT_EQ(slot->DP_NonRealTime_activated, model.nonRealTime.size());
    }
    // Leaving a list clears the point's link in it.
    for (auto& p : points) {
        slot->pollLists.Leave(slot.get(), p.get());
        EXPECT_EQ(p->NextRealTime, nullptr);
        EXPECT_EQ(p->NextNonRealTime, nullptr);
    }
    EXPECT_EQ(slot->RealTimeList, nullptr);
    EXPECT_EQ(slot->NonRealTimeList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, PollListOrder,
    ::testing::Values(PollMix{"OnePollTime", {1000}, 40, 3000}, PollMix{"ReadOnceOnly", {0}, 40, 2000},
                      PollMix{"ReadOnceAmongTimed", {0, 200, 1000, 0, 5000}, 60, 5000},
                      PollMix{"NonRealTimeOnly", {-200, -1000, -5000}, 60, 5000},
                      PollMix{"EveryKind", {0, 200, 500, 1000, -200, -1000, 60000, -60000}, 120, 20000},
                      PollMix{"ManyPollTimes", ManyPollTimes(), 300, 30000},
                      PollMix{"TwoPoints", {0, 200, -200}, 2, 500}),
    [](const ::testing::TestParamInfo<PollMix>& info) { return std::string(info.param.name); });

// The services keep every list whole: random registrations, activations,
// poll times, writes and clears on points of one or two elements that share
// addresses.
class ServiceLists : public ServerFixture {};

TEST_F(ServiceLists, RandomServicesKeepListsConsistent) {
    Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    S_SLOT* slot = Core().FindSlot(Core().FirstDriver(), "CAN_0");
    ASSERT_NE(slot, nullptr);
    const LONG pollTimes[] = {0, 200, 1000, -200, -1000};
    const char* nodes[] = {"M1", "M2"};
    std::mt19937 rng(7);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::vector<uint32_t> live;       // handles in registration order
    std::vector<uint32_t> writeOrder; // model of WriteList
    for (int step = 0; step < 3000; ++step) {
        const size_t op = live.empty() ? 0 : pick(6);
        if (op == 0 || live.size() < 4) {
            char address[32];
            std::snprintf(address, sizeof address, "0|%X|8|7", unsigned(0x100 + pick(12)));
            uint32_t h = Register(address, ACCESS_RD | ACCESS_WR_CONFIRMED, nodes[pick(2)], 0, LONG(1 + pick(2)));
            ASSERT_NE(h, 0u);
            live.push_back(h);
            continue;
        }
        const size_t at = pick(live.size());
        const uint32_t h = live[at];
        S_DATAPOINT* p = Core().Server_IsValidDataPoint(h);
        switch (op) {
        case 1: Core().Server_ActivateDataPoint(kClient, h, 1); break;
        case 2:
            if (p->Activated) Core().Server_ActivateDataPoint(kClient, h, 0);
            break;
        case 3: Core().Server_SetPollTime(kClient, h, pollTimes[pick(5)]); break;
        case 4: {
            BYTE value[4] = {1, 2, 3, 4};
            ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
            std::erase(writeOrder, h);
            writeOrder.push_back(h);
            break;
        }
        default:
            ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
            live.erase(live.begin() + std::ptrdiff_t(at));
            std::erase(writeOrder, h);
            break;
        }

        // Poll lists: exactly the activated chain heads and the activated
        // members larger than every listed member before them, each list in order.
        std::vector<S_DATAPOINT*> heads;
        for (uint32_t l : live) {
            S_DATAPOINT* q = Core().Server_IsValidDataPoint(l);
            if (q->PrevSameAddress) continue;
            LONG largest = -1;
            for (; q && q->Activated; q = q->NextSameAddress)
                if (q->SizeDataBuffer > largest) {
                    heads.push_back(q);
                    largest = q->SizeDataBuffer;
                }
        }
        auto rt = Walk(slot->RealTimeList, &S_DATAPOINT::NextRealTime);
        auto nrt = Walk(slot->NonRealTimeList, &S_DATAPOINT::NextNonRealTime);
        ASSERT_EQ(rt.size() + nrt.size(), heads.size()) << "step " << step;
        for (S_DATAPOINT* q : heads) {
            auto& list = q->PollTime >= 0 ? rt : nrt;
            ASSERT_NE(std::find(list.begin(), list.end(), q), list.end()) << "step " << step;
        }
        DWORD last = 0;
        for (S_DATAPOINT* q : rt)
            if (q->PollTime != 0) {
                ASSERT_LE(last, Abs(q->PollTime)) << "step " << step;
                last = Abs(q->PollTime);
            }
        last = 0;
        for (S_DATAPOINT* q : nrt) {
            ASSERT_LE(last, Abs(q->PollTime)) << "step " << step;
            last = Abs(q->PollTime);
        }
        ASSERT_EQ(slot->DP_RealTime_activated, rt.size());
        ASSERT_EQ(slot->DP_NonRealTime_activated, nrt.size());

        // Write list in the order of each point's latest write; device lists in registration order.
        std::vector<S_DATAPOINT*> writes;
        for (uint32_t w : writeOrder) writes.push_back(Core().Server_IsValidDataPoint(w));
        ASSERT_EQ(Walk(slot->WriteList, &S_DATAPOINT::NextWrite), writes) << "step " << step;
        for (S_DEVICE* dev = slot->FirstDevice; dev; dev = dev->Next) {
            std::vector<S_DATAPOINT*> expected;
            for (uint32_t l : live)
                if (S_DATAPOINT* q = Core().Server_IsValidDataPoint(l); q->Device == dev) expected.push_back(q);
            ASSERT_EQ(Walk(dev->FirstDataPoint, &S_DATAPOINT::NextInDevice), expected) << "step " << step;
        }
    }
}

} // namespace
} // namespace tlm::test
