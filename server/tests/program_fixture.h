#pragma once
// The tellmar program as a real process with the test plug-ins, asked through
// the client library and raw connections. Environment variables set with
// Env() reach the server (and its test driver) started after them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    std::filesystem::path Socket() const { return rt_.Socket(); }
    std::filesystem::path File(const char* name) const { return rt_.Dir() / name; }

    tellmar::testing::RuntimeFolder rt_;
    std::unique_ptr<tellmar::testing::ChildProcess> server_;
    std::vector<std::string> env_;
};

} // namespace tlm::test
