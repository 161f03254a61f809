// An install tree for tests and benchmarks with real processes: the staged
// tree, plus the server tests' TestDrv and TestDev (and CAN_VQB3, CAN_KRAX).
#pragma once

#include <filesystem>
#include <string>

namespace tellmarp::testing {

inline std::filesystem::path MakeInstallTree(const std::filesystem::path& dir, const std::string& stage,
                                             const std::string& testRoot) {
    namespace fs = std::filesystem;
    const fs::path install = dir / "install";
    fs::create_directories(install / "DRIVER");
    fs::create_directories(install / "DEVICE");
    for (const auto& e : fs::directory_iterator(stage)) {
        const std::string name = e.path().filename().string();
        if (name != "DRIVER" && name != "DEVICE") fs::create_symlink(e.path(), install / name);
    }
    // The staged plug-ins the tests use, where they were built.
    for (const char* file : {"DRIVER/CAN_VQB3.so", "DEVICE/CAN_KRAX.so"})
        if (fs::exists(stage + "/" + file)) fs::create_symlink(stage + "/" + file, install / file);
    fs::create_symlink(testRoot + "/Driver/TestDrv.so", install / "DRIVER" / "TestDrv.so");
    fs::create_symlink(testRoot + "/device/TestDev.so", install / "DEVICE" / "TestDev.so");
    return install;
}

} // namespace tellmarp::testing
