// tellmar_select with the staged programs and plug-ins: the road through the
// client library to the plug-in's dialog export, on a machine without display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
const std::string kSelect = kStage + "/Bin/tellmar_select";

TEST(TellmarSelect, HeadlessAnswersCancelledAndKeepsTheTexts) {
    tellmar::testing::RuntimeFolder rt;
    ASSERT_TRUE(tellmar::testing::UseTestSettings(rt.Dir(), kStage));
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                         tdx::RegValue::Binary("Language", {0}));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("TANDRIX_DEBUG", "1", 1);
    // The leak checker's tracer reads a dynamic TLS block of a plug-in from a
    // stale range and dies before the child's output is flushed; the child's
    // leak check goes on without following __tls_get_addr.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":intercept_tls_get_addr=0").c_str(), 1);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* out;
        const char* why; // in the debug lines: which part refused
    } cases[] = {
        // The plug-in is reached; it has no display to show its sheet on.
        {{"driver", "CAN_VQB3", "CAN_1", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
         1,
         "answer 0\nslot CAN_1\nparameter 125KBAUD,1,PCI,0ms|1,11bit,,,\n",
         "CAN_VQB3 parameter sheet not shown"},
        {{"driver", "NO_SUCH", "CAN_1", "x"}, 1, "answer 0\nslot CAN_1\nparameter x\n", ""},
        {{"device", "NO_SUCH", "N005", "map.txt;proj"}, 1, "answer 0\nnode N005\ndevice parameter map.txt;proj\n", ""},
        {{"device", "wrex_QZ1", "N005", "map.txt;proj;10.0.0.2"},
         1,
         "answer 0\nnode N005\ndevice parameter map.txt;proj;10.0.0.2\n",
         "Device_SelectDevice not shown"},
        {{"point", "NO_SUCH", "M3", "", "0|1|2"}, 1, "answer 0\naddress 0|1|2\n", ""},
        {{"point"}, 2, "", ""},
        {{"pick", "--multi", "CAN_KRAX"}, 2, "", ""},
        {{"--help"}, 0, nullptr, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const fs::path out = rt.Dir() / ("out" + std::to_string(i)), err = rt.Dir() / ("err" + std::to_string(i));
        ++i;
        std::vector<std::string> argv{kSelect};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv, out, err);
        EXPECT_EQ(p.WaitExit(60s), c.exit);
        const std::string o = ReadFile(out), e = ReadFile(err);
        if (c.out) {
            EXPECT_EQ(o, c.out);
        } else {
            EXPECT_EQ(o.rfind("usage:", 0), 0u) << o;
        }
        if (*c.why) {
            EXPECT_NE(e.find(c.why), std::string::npos) << e;
        }
        if (c.exit == 2) {
            EXPECT_NE(e.find("usage:"), std::string::npos) << e;
        }
    }
    unsetenv("TANDRIX_DEBUG");
    tellmar::testing::DropTestSettings();
}

#ifdef SELECT_ROBOT_PLUGINS
// "pick" on an offscreen platform: the program has no application object, so
// each export makes one for its dialog and removes it after; a Qt input-device
// plug-in of the test's works the dialogs and notes each application object.
TEST(TellmarSelect, PickMakesAnApplicationForEachDialogAndRemovesIt) {
    tellmar::testing::RuntimeFolder rt;
    const fs::path root = rt.Dir() / "kov";
    fs::copy(fs::path(TANDRIX_FIXTURES_DIR) / "progenv", root, fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(fs::path(kStage) / "DEVICE"))
        if (e.path().extension() == ".so") fs::create_symlink(e.path(), root / "device" / e.path().filename());
    ASSERT_TRUE(tellmar::testing::UseTestSettings(rt.Dir(), root.string()));
    // The device libraries read the install path of the machine.
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                                     tdx::RegValue::String("Path", root.string())));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_PLUGIN_PATH", SELECT_ROBOT_PLUGINS, 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore + ":intercept_tls_get_addr=0").c_str(), 1);

    const std::string map = (root / "Projekte/Demo/DEV02/can_krax.map").string();
    const std::string project = (root / "Projekte/Demo/DEV02").string();
    const std::string caption = " CAN_KRAX.DLL V2.72.0\n";
    // The sheet makes every page as it opens: its global page names each of the
    // fixture's two entries outside its area.
    const std::string outside = "box Datenpunkt liegt außerhalb des gültigen Bereichs!\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string script;
        int exit;
        std::string out, log;
    } cases[] = {
        {"one point",
         {"pick", "CAN_KRAX", "M0", ""},
         "device\t3\t" + map + "\t" + project + "\npoint\tSollwert (W)\t3\n",
         0,
         "device 1\nnode M3\ndevice parameter " + map + ";" + project +
             "\nanswer 1\naddress 0|Sollwert (W)       |03\ntype 128\naccess 3\ncount 1\nunit °C\n",
         "made\ndevice" + caption + "removed\nmade\n" + outside + outside + "point" + caption + "removed\n"},
        {"several points",
         {"pick", "--multi", "CAN_KRAX", "M3", map + ";" + project},
         "device\t5\t" + map + "\t" + project + "\nmulti\tSollwert (W)\t2\t3\n",
         0,
         "device 1\nnode M5\ndevice parameter " + map + ";" + project +
             "\nanswer 1\ncount 2\naddress 0|Sollwert (W)       |02 value 1\naddress 0|Sollwert (W)       |03 value "
             "1\n",
         "made\ndevice" + caption + "removed\nmade\n" + outside + outside + "multi" + caption + "removed\n"},
        // A preset confirmed unchanged: the CAN identifier page gives back its
        // length as the count, as a catalogue row gives its own.
        {"a CAN identifier preset",
         {"point", "CAN_KRAX", "M3", "", "5|ID=1A|11|Byte|3|Read"},
         "accept\n",
         0,
         "answer 1\naddress 5|ID=1A|11|Byte|3|Read\ntype 1\naccess 1\ncount 1\nunit \n",
         "made\n" + outside + "accept" + caption + "removed\n"},
        {"device cancelled",
         {"pick", "CAN_KRAX", "M7", "x.map;proj"},
         "cancel\n",
         1,
         "device 0\nnode M7\ndevice parameter x.map;proj\n",
         "made\ncancel" + caption + "removed\n"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = rt.Dir() / ("pick" + std::to_string(i++));
        fs::create_directories(dir);
        std::ofstream(dir / "script", std::ios::binary) << c.script;
        setenv("QT_QPA_GENERIC_PLUGINS", ("selectrobot:" + (dir / "script").string()).c_str(), 1);
        std::vector<std::string> argv{kSelect};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv, dir / "out", dir / "err");
        EXPECT_EQ(p.WaitExit(60s), c.exit) << ReadFile(dir / "err");
        EXPECT_EQ(ReadFile(dir / "out"), c.out);
        EXPECT_EQ(ReadFile(dir / "script.log"), c.log);
    }
    unsetenv("QT_QPA_GENERIC_PLUGINS");
    unsetenv("QT_PLUGIN_PATH");
    unsetenv("QT_QPA_PLATFORM");
    setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    tellmar::testing::DropTestSettings();
}
#endif

} // namespace
