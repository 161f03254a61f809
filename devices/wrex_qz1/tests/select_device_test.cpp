// Device_SelectDevice from outside: a client process asks libtellmar.so,
// which loads the library from an install tree of the test's own and runs its
// dialog; a robot in the client works the dialog.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a small install tree per test and points the client at it. The client is a separate
// process and learns the place only through the inherited TANDRIX_REGISTRY_DIR, whose store names
// kov as the install path; the library is found there under DEVICE.
class SelectDeviceExport : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("wrex-seldev-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "reg");
        fs::create_directories(root / "kov/DEVICE");
        // The library is linked in under the name the client asks for, and its settings file is
        // expected beside this link, not beside the built library.
        fs::create_symlink(WREX_PLUGIN, root / "kov/DEVICE/wrex_QZ1.so");
        ::setenv("TANDRIX_REGISTRY_DIR", (root / "reg").c_str(), 1);
        // Comes after the variable is set, so that the store made by the next Instance() call
        // belongs to the test's folder.
        tdx::SettingsStore::ResetInstance();
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                                         tdx::RegValue::String("Path", (root / "kov").string())));
    }
    void TearDown() override {
        ::unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs the client without a display and returns its standard output; stderr is dropped so that
    // Qt's messages cannot disturb the comparison. A client that crashes or exits with an error
    // fails the test here.
    std::string Host(const char* mode) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" +
                                    std::string(SELECT_DEVICE_HOST) + "' " + mode + " 2>/dev/null";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return out;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return out;
    }

    // A missing file reads as an empty string, which the cancel test relies on.
    std::string Settings() const {
        std::ifstream in(root / "kov/DEVICE/wrex_QZ1.set", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;
};

} // namespace

TEST_F(SelectDeviceExport, ConfirmedNodeAndDeviceParameterComeBack) {
    // The preset N012 is shown as 12; the robot types 7, and it comes back filled up to N007.
    EXPECT_EQ(Host("ok"),
              "opened=12\ncaption=wrex_QZ1.DLL V2.81.0\n"
              "answer=1\nnode=N007\npara=a.m66;proj;10.0.0.2\n");
    const std::string settings = Settings();
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(settings.find("Map File " + std::to_string(i) + "="), std::string::npos) << i;
        EXPECT_NE(settings.find("Project Path " + std::to_string(i) + "="), std::string::npos) << i;
    }
}

TEST_F(SelectDeviceExport, ADeviceParameterLongerThanTheCallersBufferKeepsTheDialogOpen) {
    EXPECT_EQ(Host("long"),
              "opened=12\ncaption=wrex_QZ1.DLL V2.81.0\n"
              "box=Moduldatei, Projekt-Gerätepfad und IP-Adresse sind zusammen 19 Zeichen lang; es "
              "sind höchstens 15 Zeichen möglich. Bitte kürzen Sie die Angaben.\n"
              "still_open=1\nanswer=0\nnode=N012\npara=a.m66;proj;10.0.0.2\n");
    EXPECT_EQ(Settings(), ""); // cancelled: nothing written
}
