#pragma once
// The road of the end-to-end tests with the test driver NONE: a runtime
// folder with settings and an install tree of its own, the rack model's
// file, and the server tellmar of the stage, started over a rack model.
#include "devsim/terminal_rack.h"
#include "platform/settings.h"
#include "sel_test_util.h"
#include "tellmar/tellmar.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Settings in `dir` that point both hives' "Path" at an install tree below
// it: the staged programs, the driver NONE and the staged device libraries,
// with a DEVICE folder of its own so that what the libraries write there
// (their settings files) stays out of the stage.
inline bool UseNoneInstallTree(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path root = dir / "install";
    fs::create_directories(root / "DRIVER");
    fs::create_directories(root / "DEVICE");
    fs::create_directory_symlink(TANDRIX_TEST_STAGE_DIR "/Bin", root / "Bin");
    fs::create_symlink(NONE_TESTROOT "/DRIVER/NONE.so", root / "DRIVER" / "NONE.so");
    for (const auto& e : fs::directory_iterator(TANDRIX_TEST_STAGE_DIR "/DEVICE"))
        if (e.path().extension() == ".so") fs::create_symlink(e.path(), root / "DEVICE" / e.path().filename());
    return tellmar::testing::UseTestSettings(dir, root.string()) &&
           tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                                tdx::RegValue::String("Path", root.string()));
}

class NoneRoad : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // 10 s of the dialog's clock pass in 2.5 s.
        setenv("TANDRIX_TIME_SCALE", "4", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        setenv("NONE_RACK_FILE", RackFile().c_str(), 1);
        ASSERT_TRUE(UseNoneInstallTree(rt_.Dir()));
    }
    void TearDown() override {
        Tellmar_DeInit();
        server_.reset();
        tellmar::testing::DropTestSettings();
        unsetenv("NONE_RACK_FILE");
    }

    std::filesystem::path RackFile() const { return rt_.Dir() / "rack.txt"; }
    std::filesystem::path Device() const { return rt_.Dir() / "Anlage" / "DEV01"; }

    void StartServer(const devsim::TerminalRack& rack) {
        ASSERT_TRUE(rack.Save(RackFile()));
        server_ =
            tellmar::testing::StartTellmar(TANDRIX_TEST_STAGE_DIR "/Bin/", rt_.Socket(), rt_.Dir() / "tellmar.err");
        ASSERT_TRUE(server_->Running()) << server_->Err();
    }
    devsim::TerminalRack FinalRack() const {
        devsim::TerminalRack rack;
        rack.Load(RackFile());
        return rack;
    }

    tellmar::testing::RuntimeFolder rt_;
    std::unique_ptr<tellmar::testing::ChildProcess> server_;
};
