// The client library's calls on their own thread while the windows' thread
// serves its events: what a held call lets through, and what comes back.
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "../../tests/fake_client.h"
#include "download/ui/dialogs.h"
#include "download/ui/served_calls.h"
#include "ui_test_util.h"

namespace {

using namespace dltest;

// A read held on the calls' thread until the windows' thread lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(ServedCalls, AHeldCallLeavesTheEventsServedAndAStepsTimerSkipped) {
    App();
    FakeClient fake;
    fake.CpuModuleAnswers();
    dlui::ServedCalls served(fake);
    EXPECT_EQ(dlui::ServedCalls::Current(), &served);
    const uint32_t h =
        served.RegisterPlainDataPoint("D", "S", "L", "M4", "", "0|Seriennummer       |112", 1, dl::DT_ULONG, 1);
    ASSERT_NE(h, 0u);
    Gate gate;
    std::atomic<bool> hold{true};
    fake.onRead = [&](const Point&) {
        if (hold.exchange(false)) gate.Wait();
    };
    // Served while the read waits: a posted event, a second call (it runs
    // after the first), and the program's fixed wait.
    bool busy = false, servedEvent = false;
    uint32_t secondHandle = 0;
    QTimer::singleShot(0, [&] {
        servedEvent = true;
        busy = dlui::ServedCalls::Busy();
        gate.Open();
        secondHandle =
            served.RegisterPlainDataPoint("D", "S", "L", "M4", "", "0|Modul-Derivat      |00", 1, dl::DT_STRING, 10);
        dl::DownloadState s;
        dlui::WindowUi(s).Pause(1);
    });
    uint8_t buf[dl::kReadBufferSize] = {};
    EXPECT_EQ(served.ReadDataPoint(h, buf), 1);
    EXPECT_TRUE(servedEvent);
    EXPECT_TRUE(busy);
    EXPECT_NE(secondHandle, 0u);
    EXPECT_FALSE(dlui::ServedCalls::Busy());
    uint32_t serial = 0;
    std::memcpy(&serial, buf, 4);
    EXPECT_EQ(serial, 12345u);
    EXPECT_EQ(served.GetLastError(), fake.GetLastError());
    EXPECT_EQ(served.ClearDataPoint(h), 1);
}

// The program's steps run from timers: a call made in one returns, and
// another window's timer, firing meanwhile, finds a call out.
TEST(ServedCalls, ACallFromATimersStepReturnsWhileOtherTimersFire) {
    App();
    FakeClient fake;
    fake.CpuModuleAnswers();
    dlui::ServedCalls served(fake);
    const uint32_t h =
        served.RegisterPlainDataPoint("D", "S", "L", "M4", "", "0|Seriennummer       |112", 1, dl::DT_ULONG, 1);
    Gate gate;
    fake.onRead = [&](const Point&) { gate.Wait(); };
    int otherDuringCall = 0;
    QTimer other;
    other.setInterval(1);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (dlui::ServedCalls::Busy() && ++otherDuringCall == 3) gate.Open();
    });
    int32_t read = -1;
    QTimer step;
    step.setSingleShot(true);
    step.setInterval(1);
    QObject::connect(&step, &QTimer::timeout, [&] {
        uint8_t buf[dl::kReadBufferSize] = {};
        read = served.ReadDataPoint(h, buf);
    });
    other.start();
    step.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read >= 0; }, 20000));
    other.stop();
    EXPECT_EQ(read, 1);
    EXPECT_GE(otherDuringCall, 3);
}

} // namespace
