#pragma once
// The tellmar program as a real process with the test plug-ins, asked through
// the client library and raw connections. Environment variables set with
// Env() reach the server (and its test driver) started after them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <driverx/files/att_layout.h>
#include <tellmar/records.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace tlm::test {

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Env("QT_QPA_PLATFORM", "offscreen");
        Env("TANDRIX_CLIENT_TIMEOUT_MS", "20000");
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
    }
    void TearDown() override {
        Tellmar_DeInit();
        server_.reset();
        for (const std::string& name : env_) unsetenv(name.c_str());
        tellmar::testing::DropTestSettings();
    }
    void Env(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        env_.push_back(name);
    }
    // The server, serving once a connection is taken.
    void StartServer() {
        server_ = std::make_unique<tellmar::testing::ChildProcess>(
            std::vector<std::string>{TANDRIX_TEST_STAGE_DIR "/Bin/tellmar"}, rt_.Dir() / "server.out",
            rt_.Dir() / "server.err");
        ASSERT_TRUE(tellmar::testing::WaitFor(
            [&] { return tellmar::testing::RawClient(Socket()).Connected() || !server_->Running(); }));
        ASSERT_TRUE(server_->Running()) << server_->Err();
    }
    // A project of the direct link whose program has segment M (Cnt 100, Size 8
    // at 0x4000), its attribute file handed out by the test driver on node M3;
    // the project file's path.
    std::string LinkProject() {
        drvx::files::AttHeader h;
        h.fileName = "DEMO.ATT";
        h.processorName = "80167";
        h.comment = 0x7000;
        h.addressingMode = 4;
        const std::vector<drvx::files::AttSignalEntry> segments = {{"M", 0x4000, 0, 100, 8, 0}};
        const auto att = drvx::files::BuildAttFile(h, {}, segments, false);
        std::ofstream(File("fixture.att"), std::ios::binary)
            .write(reinterpret_cast<const char*>(att.data()), std::streamsize(att.size()));
        const std::filesystem::path projects = File("Projekte");
        std::filesystem::create_directories(projects / "Demo");
        std::filesystem::create_directories(projects / "Temp");
        const std::string project = (projects / "Demo" / "Demo.prj").string();
        std::ofstream(project) << "[dir]\ntemp=..\\Temp\n[target]\nAtt=Demo.att\n[Tellmar]\nDriver=TestDrv.dll\n"
                                  "Device=TestDev.dll\n[TestDrv]\nSlot=CAN_0\nNode=M3\nDevicePara=map.map;proj\n"
                                  "Parameter=param\n";
        Env("TESTDRV_ATT", File("fixture.att").string());
        return project;
    }
    std::filesystem::path Socket() const { return rt_.Socket(); }
    std::filesystem::path File(const char* name) const { return rt_.Dir() / name; }

    tellmar::testing::RuntimeFolder rt_;
    std::unique_ptr<tellmar::testing::ChildProcess> server_;
    std::vector<std::string> env_;
};

} // namespace tlm::test
