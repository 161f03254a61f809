// An install tree for tests and benchmarks with real processes: the staged
// tree, plus the server tests' TestDrv and TestDev (and CAN_VQB3).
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
    std::error_code ec; // CAN_VQB3 only where it was built
    if (fs::exists(stage + "/DRIVER/CAN_VQB3.so"))
        fs::create_symlink(stage + "/DRIVER/CAN_VQB3.so", install / "DRIVER" / "CAN_VQB3.so", ec);
    fs::create_symlink(testRoot + "/Driver/TestDrv.so", install / "DRIVER" / "TestDrv.so");
    fs::create_symlink(testRoot + "/device/TestDev.so", install / "DEVICE" / "TestDev.so");
    return install;
}

} // namespace tellmarp::testing
