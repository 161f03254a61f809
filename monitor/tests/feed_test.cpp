// The monitor's fill side fed by the real server code while slot threads run
// and a client registers and clears points (the ThreadSanitizer run). Qt is
// not instrumented, so the fills end in a test sink in place of the dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tellmar/tellmar.h>

#include "tellmar_app/server_app.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(MonitorFeed, FillsWhileSlotThreadsRunAndAClientRegistersAndClears) {
    tellmar::testing::RuntimeFolder rt;
    const fs::path install = rt.Dir() / "install", log = rt.Dir() / "fills.log";
    fs::create_directories(install / "Bin");
    fs::create_symlink(TELLVIEW_SINK, install / "Bin" / "libtellview.so");
    fs::create_directory_symlink(fs::path(TLM_TEST_ROOT) / "Driver", install / "Driver");
    fs::create_directory_symlink(fs::path(TLM_TEST_ROOT) / "device", install / "device");
    ASSERT_TRUE(tellmar::testing::UseTestSettings(rt.Dir(), install.string()));
    setenv("TELLVIEW_SINK_LOG", log.c_str(), 1);

    tellmar::app::ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "param"), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_1", "param"), 1);
    const DATABUFFER4 zero{};
    std::vector<uint32_t> kept;
    for (const char* a : {"0|10|32|1", "0|11|32|1", "0|12|32|1"}) {
        kept.push_back(
            Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "p", a, 1, zero, zero, zero, zero, 0, 1));
        ASSERT_NE(kept.back(), 0u);
        ASSERT_EQ(Tellmar_ActivateDataPoint(kept.back(), 1), 1);
    }

    // Refills one after the other while the client changes the records.
    std::atomic<bool> stop{false};
    std::thread monitor([&] {
        size_t seen = 0;
        while (!stop) {
            app.StartMonitor();
            tellmar::testing::WaitFor([&] { return Lines(log).size() > seen || stop; });
            seen = Lines(log).size();
        }
    });
    for (int round = 0; round < 40; ++round) {
        char address[32];
        std::snprintf(address, sizeof address, "0|%X|32|1", 0x100 + round % 7);
        const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", round % 2 ? "CAN_0" : "CAN_1", "TestDev", "M2", "p",
                                                     address, 1, zero, zero, zero, zero, 0, 1);
        ASSERT_NE(h, 0u) << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
        ASSERT_EQ(Tellmar_ClearDataPoint(h), 1);
    }
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Lines(log).size() >= 3; }));
    stop = true;
    monitor.join();

    // Every fill shows at least the points that stayed registered.
    for (const std::string& l : Lines(log)) {
        size_t items = 0;
        int points = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "fill %zu %d", &items, &points), 2) << l;
        EXPECT_GE(points, 3) << l;
        EXPECT_GT(items, 120u) << l; // the root, three tables of 40, lines, records
    }
    EXPECT_EQ(Tellmar_DeInit(), 1);
    app.RequestShutdown();
    app.Wait();
    unsetenv("TELLVIEW_SINK_LOG");
    tellmar::testing::DropTestSettings();
}

} // namespace
