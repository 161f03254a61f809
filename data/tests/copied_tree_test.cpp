// A copy of the staged tree elsewhere is an install of its own: the settings
// the build wrote into the tree name the tree the programs stand in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

const fs::path kStage = fs::path(TANDRIX_TEST_STAGE_DIR).lexically_normal();

bool IsElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && head[0] == 0x7f && std::string_view(head + 1, 3) == "ELF";
}

// The staged tree at `to`: programs and libraries as second names of the
// stage's files (they are only read), every other file copied, no logs.
void CopyTree(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(e.path(), from);
        if (e.is_directory()) {
            fs::create_directories(target);
        } else if (e.is_regular_file() && e.path().extension() != ".Log") {
            std::error_code ec;
            if (IsElf(e.path())) fs::create_hard_link(e.path(), target, ec);
            if (!IsElf(e.path()) || ec) fs::copy_file(e.path(), target);
        }
    }
}

// The files a process has mapped.
std::vector<std::string> MappedFiles(pid_t pid) {
    std::vector<std::string> files;
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(lines, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

class CopiedTree : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_TIME_SCALE", "4", 1); // the driver's start-up waits pass faster
        CopyTree(kStage, copy_);
    }
    void TearDown() override {
        unsetenv("TANDRIX_TIME_SCALE");
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("XDG_CONFIG_HOME");
    }
    fs::path File(const std::string& name) const { return rt_.Dir() / name; }

    tellmar::testing::RuntimeFolder rt_;
    const fs::path copy_ = rt_.Dir() / "copy";
};

// The copy's server and a client of the copy read a module's value with the
// copy's programs, plug-ins and libraries alone, whether the settings are the
// person's copy of the tree's settings or the tree's own.
TEST_F(CopiedTree, ItsServerAndClientUseOnlyTheCopysFiles) {
    const fs::path bin = copy_ / "Bin", bus = File("devsim.sock");
    ChildProcess sim({(bin / "devsim").string(), "--socket", bus.string(), "--nodes", "M3", "--param", "3:0x15:5=500"},
                     fs::path(), File("devsim.err"));
    sim.EndAtExit();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(bus) || !sim.Running(); }, 30s)) << sim.Err();
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the copy's own settings" : "the person's copy of the tree's settings");
        fs::path userHive;
        if (own) {
            if (fs::exists("/etc/tandrix/system.reg")) GTEST_SKIP() << "this machine has an installed suite";
            unsetenv("TANDRIX_REGISTRY_DIR");
            setenv("XDG_CONFIG_HOME", File("config").c_str(), 1);
            fs::create_directories(File("config") / "tandrix");
            userHive = File("config") / "tandrix" / "user.reg";
            fs::copy_file(copy_ / "settings" / "user.reg", userHive);
        } else {
            // As the README suggests: the tree's settings copied as a start.
            fs::create_directories(File("settings"));
            for (const char* hive : {"system.reg", "user.reg"})
                fs::copy_file(copy_ / "settings" / hive, File("settings") / hive);
            setenv("TANDRIX_REGISTRY_DIR", File("settings").c_str(), 1);
            userHive = File("settings") / "user.reg";
        }
        tdx::SettingsStore settings(userHive, File("unused.reg"));
        ASSERT_TRUE(settings.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                                   tdx::RegValue::String("Channel0", "unix:" + bus.string())));

        const std::string tag = own ? "own" : "person";
        ChildProcess server({(bin / "tellmar").string()}, fs::path(), File(tag + ".server.err"));
        server.EndAtExit();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(rt_.Socket()) || !server.Running(); }, 30s));
        ASSERT_TRUE(server.Running()) << server.Err();
        ChildProcess client(
            {(bin / "tellmar_read").string(), "CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", "CAN_KRAX",
             "M3", "", "0|Modulmerker Long   |05@32", "-n", "1000", "-t", "1000", "-p", "200"},
            File(tag + ".client.out"), File(tag + ".client.err"));
        client.EndAtExit();
        ASSERT_TRUE(
            WaitFor([&] { return client.Out().find("|05 = 500") != std::string::npos || !client.Running(); }, 60s))
            << client.Out() << client.Err() << server.Err();
        ASSERT_TRUE(client.Running()) << client.Err();

        const std::vector<std::string> served = MappedFiles(server.Pid()), read = MappedFiles(client.Pid());
        for (const fs::path& want : {copy_ / "Bin" / "libtandrix_platform.so", copy_ / "DRIVER" / "CAN_VQB3.so",
                                     copy_ / "DEVICE" / "CAN_KRAX.so"})
            EXPECT_NE(std::find(served.begin(), served.end(), want.string()), served.end()) << want;
        EXPECT_NE(std::find(read.begin(), read.end(), (copy_ / "Bin" / "libtellmar.so").string()), read.end());
        for (const auto* files : {&served, &read})
            for (const std::string& file : *files)
                EXPECT_NE(file.rfind(kStage.string() + "/", 0), 0u)
                    << "a file of the tree it was copied from: " << file;

        client.Stop();
        server.Stop();
        fs::remove(rt_.Socket());
    }
}

} // namespace
