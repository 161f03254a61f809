// A modem call dialled in the real server program: tellmar runs on an X
// display of the test's own with a system tray of the test's, where the test's
// Qt input-device plug-in double-clicks the modem's tray icon and dials from
// the modem dialog; the fake modem connects the call to devsim's line; a
// client reads over it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "display_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kNumber = "0304455";

#ifdef SELECT_ROBOT_PLUGINS
TEST(ModemOnTheServersDisplay, ACallDialledInTheModemDialogCarriesAClientsReads) {
    tellmar::testing::DeviceRoad road(kBin);
    tellmar::testing::VirtualDisplay display(road.Runtime().Dir());
    if (display.Name().empty()) GTEST_SKIP() << tellmar::testing::kXvfb << " is missing (scripts/setup installs it)";
    tellmar::testing::SystemTray tray(TRAY_HOST, display.Name(), road.Runtime().Dir());
    ASSERT_TRUE(tray.Ready()) << tray.Err();
    const fs::path root = road.InstallTree(TANDRIX_TEST_STAGE_DIR);
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(road.Configure(root));
    fs::create_directories(root / "RS232");
    setenv("TANDRIX_TIME_SCALE", "10", 1); // the modem engine's pauses
    const fs::path line = road.Runtime().Dir() / "ttyM3", modemLink = road.Runtime().Dir() / "modem";
    auto& store = tdx::SettingsStore::Instance();
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                            tdx::RegValue::String("Device", modemLink.string())));
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                            tdx::RegValue::String("Name", "Fake")));
    const std::string set = TANDRIX_TEST_STAGE_DIR "/DRIVER/RS232.set";
    for (auto [key, value] : {std::pair{"Automatisches Trennen (in Minuten)", "0"},
                              {"Modem Line ID", "-1"},
                              {"Tel No. Short", ""},
                              {"Build Canonical", "0"}})
        tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", key, value, set.c_str());

    ASSERT_TRUE(
        road.StartSimulatorOnLine(line, {"--nodes", "M3", "--param", "3:0x05:3=500", "--ident", "3:2,130,120,0"}))
        << road.Simulator().Err();
    const fs::path modemLog = road.Log("modem.log");
    ChildProcess modem({kBin + "fakemodem", "--link", modemLink.string(), "--book",
                        std::string(kNumber) + "=" + line.string(), "--log", modemLog.string()},
                       fs::path(), road.Log("fakemodem.err"));
    ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(modemLink) || !modem.Running(); })) << modem.Err();

    const fs::path script = road.Runtime().Dir() / "robot";
    // The tray icon is double-clicked the moment it shows, while the client's
    // set-up of the modem slot may still be under way: it opens the dialog.
    std::ofstream(script) << "tray\tModem Server (getrennt)\nmodem\t" << kNumber << "\n";
    {
        tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, script);
        ASSERT_TRUE(road.StartServer()) << road.Server().Err();
    }
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("RS232", "TAPI", ",0|0|M0|500"), 1) << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    const uint32_t h = Tellmar_RegisterDataPointDirect("RS232", "TAPI", "wrex_QZ1", "M3", "", 0, 0x050003, 3, 255, 255,
                                                       zero, zero, zero, zero, 32, 32, 1, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    EXPECT_TRUE(tellmar::testing::WaitForPoint(h, 500, 0, 60s))
        << ReadFile(script.string() + ".log") << road.Server().Err();

    const std::string worked = ReadFile(script.string() + ".log");
    EXPECT_NE(worked.find("tray Modem Server (getrennt)\nmodem Modem Einstellungen\n"), std::string::npos) << worked;
    // The server's own icon and the modem's were taken in by the tray.
    const std::string docked = tray.Docked();
    size_t icons = 0;
    for (size_t at = docked.find("docked "); at != std::string::npos; at = docked.find("docked ", at + 1)) ++icons;
    EXPECT_GE(icons, 2u) << docked;
    const std::string dialled = ReadFile(modemLog);
    EXPECT_NE(dialled.find(kNumber), std::string::npos) << dialled;
    Tellmar_DeInit();
    road.Stop();
    unsetenv("TANDRIX_TIME_SCALE");
}
#endif

} // namespace
