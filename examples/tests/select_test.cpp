// tellmar_select with the staged programs and plug-ins: the road through the
// client library to the plug-in's dialog export, on a machine without display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
        EXPECT_EQ(p.WaitExit(30s), c.exit);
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

} // namespace
