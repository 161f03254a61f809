// The progress core without a window side and with a recording one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driverx/progress.h"

using namespace drvx::progress;

// The server's host call: whether it shuts down.
std::atomic<bool> g_hostShuttingDown{false};
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() {
    return g_hostShuttingDown.load() ? 1 : 0;
}

namespace {

struct RecordingWindow : Window {
    std::vector<int> posts;
    void Post(int instance) override { posts.push_back(instance); }
};

class ProgressCore : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindow(nullptr);
        Reset();
    }
    void TearDown() override {
        SetWindow(nullptr);
        Reset();
    }
};

} // namespace

TEST(ProgressPercent, ComputedIn64BitsRoundedTowardsZero) {
    struct Case {
        int32_t start, end, position;
        int percent;
    } cases[] = {
        {0, 100, 50, 50},
        {20, 220, 70, 25},
        {0, 100, 0, 0},
        {0, 3, 2, 66},
        {20, 220, 0, 0},                   // below the start shows 0
        {0, INT32_MAX, INT32_MAX - 1, 99}, // 32 bits would overflow
        {INT32_MIN, INT32_MAX, 0, 50},     // the span needs 64 bits
        {7, 7, 7, -1},                     // no percentage
    };
    for (const Case& c : cases)
        EXPECT_EQ(Percent(c.start, c.end, c.position), c.percent) << c.start << ".." << c.end << " @" << c.position;
}

TEST_F(ProgressCore, ResultsWithoutWindow) {
    EXPECT_EQ(Progress_Start(0, nullptr, nullptr, "T", "x", nullptr), 1);
    EXPECT_EQ(Result(0), kRunning);
    Progress_SetPos(0, 50, nullptr);
    EXPECT_EQ(Result(0), kRunning);
    Progress_SetPos(0, 100, nullptr);
    EXPECT_EQ(Result(0), kEnded);
    EXPECT_FALSE(Progress_IsCancelled(0));

    Progress_Start(1, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetRange(1, 20, 220);
    Progress_SetPos(1, 219, nullptr);
    EXPECT_EQ(Result(1), kRunning);
    Progress_SetPos(1, 220, nullptr);
    EXPECT_EQ(Result(1), kEnded);

    // Cancel applies only to the running start it was made for.
    Progress_Start(2, nullptr, nullptr, "T", "x", nullptr);
    Cancel(2, 99);
    EXPECT_EQ(Result(2), kRunning);
    Progress_Start(3, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetPos(3, 100, nullptr);
    Cancel(3, 1);
    EXPECT_EQ(Result(3), kEnded); // ended first: the late Cancel changes nothing
}

// Within a piece of work (a download) a Cancel that comes as its phase ends
// is not lost: the phase that started meanwhile, or the next to start, ends
// as cancelled. Outside one, and once the work has ended, it changes nothing.
TEST_F(ProgressCore, ACancelAsAPhaseOfAWorkEndsIsTakenByTheNextPhase) {
    struct Case {
        const char* name;
        bool work;
        bool nextStartedFirst; // the Cancel comes after the next phase's start
        bool cancelled;        // the next phase ends as cancelled
    };
    for (const Case& c : {Case{"between the phases", true, false, true}, Case{"in the next phase", true, true, true},
                          Case{"no work", false, false, false}, Case{"no work, next started", false, true, false}}) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.work) BeginWork(2);
        Progress_Start(2, nullptr, nullptr, "Lösche", "x", nullptr);
        const uint32_t erase = 1;
        Progress_SetPos(2, 100, nullptr); // the erase ends
        if (c.nextStartedFirst) Progress_Start(2, nullptr, nullptr, "Programmieren", "x", nullptr);
        Cancel(2, erase); // the person's close of "Lösche", on its way meanwhile
        if (!c.nextStartedFirst) Progress_Start(2, nullptr, nullptr, "Programmieren", "x", nullptr);
        EXPECT_EQ(Progress_IsCancelled(2) != 0, c.cancelled);
        if (c.work) EndWork(2);
    }
    // A Cancel after the work's end is not carried into the next work.
    Reset();
    BeginWork(2);
    Progress_Start(2, nullptr, nullptr, "Verify", "x", nullptr);
    Progress_SetPos(2, 100, nullptr);
    EndWork(2);
    Cancel(2, 1);
    BeginWork(2);
    Progress_Start(2, nullptr, nullptr, "Lösche", "x", nullptr);
    EXPECT_FALSE(Progress_IsCancelled(2));
    EndWork(2);
}

TEST_F(ProgressCore, InstancesOutsideTheRangeAreIgnored) {
    RecordingWindow window;
    SetWindow(&window);
    for (int instance : {-1, 4, 1000}) {
        EXPECT_EQ(Progress_Start(instance, nullptr, nullptr, "T", "x", "ANFANG_AVI"), 0);
        Progress_SetRange(instance, 0, 10);
        Progress_SetPos(instance, 5, "y");
        EXPECT_FALSE(Progress_IsCancelled(instance));
    }
    EXPECT_TRUE(window.posts.empty());
    EXPECT_EQ(Animation(), "PROGRESS_AVI");
}

TEST_F(ProgressCore, TextsAnimationAndCoalescedUpdates) {
    RecordingWindow window;
    SetWindow(&window);
    std::string longTitle(300, 'T');
    Progress_Start(1, nullptr, nullptr, longTitle.c_str(), "first", "ANFANG_AVI");
    for (int pos = 1; pos <= 60; ++pos) Progress_SetPos(1, pos, pos == 30 ? "second" : nullptr);
    Progress_SetPos(1, 61, "");
    ASSERT_EQ(window.posts, std::vector<int>{1});
    EXPECT_EQ(PendingCount(), 1);

    Snapshot s;
    ASSERT_TRUE(Take(1, s));
    EXPECT_TRUE(s.started);
    EXPECT_FALSE(s.ended);
    EXPECT_EQ(s.title.size(), kMaxText);
    EXPECT_EQ(s.text, "second"); // null and empty texts keep the line
    EXPECT_EQ(s.position, 61);
    EXPECT_EQ(s.animation, "ANFANG_AVI");
    EXPECT_FALSE(Take(1, s));
    EXPECT_EQ(PendingCount(), 0);

    // A start without a name keeps the last one; -5 counts as 0.
    Progress_Start(1, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetPos(1, -5, nullptr);
    ASSERT_TRUE(Take(1, s));
    EXPECT_EQ(s.animation, "ANFANG_AVI");
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(s.generation, 2u);
}

TEST_F(ProgressCore, ClosingPositionBeforeTheWindowIsNeverLost) {
    // Made before any window side exists: installing one posts it.
    Progress_Start(0, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetPos(0, 100, nullptr);
    Progress_SetPos(0, 10, "ignored after the end");
    RecordingWindow window;
    SetWindow(&window);
    ASSERT_EQ(window.posts, std::vector<int>{0});
    Snapshot s;
    ASSERT_TRUE(Take(0, s));
    EXPECT_TRUE(s.started);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.text, "x");
    EXPECT_EQ(Result(0), kEnded);
}

TEST_F(ProgressCore, WorkersOnEveryInstanceKeepOnePendingUpdateEach) {
    RecordingWindow window;
    SetWindow(&window);
    for (int i = 0; i < kInstances; ++i) Progress_Start(i, nullptr, nullptr, "T", "x", nullptr);
    std::vector<std::thread> workers;
    for (int i = 0; i < kInstances; ++i)
        workers.emplace_back([i] {
            Progress_SetRange(i, 0, 100000);
            for (int pos = 0; pos < 100000; ++pos) Progress_SetPos(i, pos, nullptr);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(window.posts.size(), size_t(kInstances));
    EXPECT_EQ(PendingCount(), kInstances);
    for (int i = 0; i < kInstances; ++i) {
        Snapshot s;
        ASSERT_TRUE(Take(i, s));
        EXPECT_EQ(s.position, 99999);
        EXPECT_EQ(s.rangeEnd, 100000);
    }
}

TEST_F(ProgressCore, RecorderSeesEveryChangeAndCancels) {
    ProgressRecorder recorder;
    recorder.CancelAfter(2, 3);
    Progress_Start(2, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetPos(2, 10, nullptr);
    EXPECT_FALSE(Progress_IsCancelled(2));
    Progress_SetPos(2, 20, nullptr); // the third change
    EXPECT_TRUE(Progress_IsCancelled(2));
    Progress_SetPos(2, 100, nullptr); // after Cancel: nothing
    auto events = recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].state.position, 10);
    EXPECT_EQ(events[2].result, kRunning); // seen before the Cancel

    Progress_Start(1, nullptr, nullptr, "T", "x", nullptr);
    Progress_SetPos(1, 100, nullptr);
    EXPECT_TRUE(recorder.Events().back().state.ended);
}

TEST_F(ProgressCore, SaveFileNameNeverCut) {
    // Without a question installed: cancelled, buffer unchanged.
    char name[kSaveNameBuffer] = "unchanged";
    EXPECT_EQ(Drv_AskSaveFileName("/tmp", name, "Hex-Datei|*.HEX", "Titel"), 2);
    EXPECT_STREQ(name, "unchanged");

    ProgressRecorder recorder;
    struct Case {
        std::string answer;
        LONG result;
    } cases[] = {
        {"/tmp/a.hex", 1},
        {"/" + std::string(78, 'a'), 1}, // 79 characters fit with the NUL
        {"/" + std::string(79, 'a'), 2}, // 80 do not
        {"", 2},
    };
    for (const Case& c : cases) {
        recorder.saveAnswer = c.answer;
        strcpy(name, "unchanged");
        EXPECT_EQ(Drv_AskSaveFileName("/tmp", name, "Hex-Datei|*.HEX", "Titel"), c.result) << c.answer.size();
        EXPECT_STREQ(name, c.result == 1 ? c.answer.c_str() : "unchanged");
    }
}

// A server that shuts down ends every long operation at its next step: each
// one asks whether it was cancelled, started or not.
TEST_F(ProgressCore, AServerThatShutsDownCancelsEveryOperation) {
    Progress_Start(1, nullptr, nullptr, "T", "x", nullptr);
    EXPECT_FALSE(Progress_IsCancelled(1));
    g_hostShuttingDown = true;
    for (LONG instance = 0; instance < drvx::kProgressInstances; ++instance)
        EXPECT_TRUE(Progress_IsCancelled(instance)) << instance;
    g_hostShuttingDown = false;
    EXPECT_FALSE(Progress_IsCancelled(1));
}
