#pragma once
// The staged plug-in, loaded once, and a map of 100,000 symbols in two copies
// (alternating between them makes the library read the file each time).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kraxbench {

constexpr int kSymbols = 100000;

inline void* Library() {
    static void* lib = [] {
        std::string path = std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/CAN_KRAX.so";
        return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return lib;
}

// The folder of the two copies (an empty project folder too).
inline const std::string& BenchFolder() {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("krax-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

inline std::string MapPath(int copy) {
    static const bool written = [] {
        for (const char* name : {"a.map", "b.map"}) {
            std::ofstream out(std::filesystem::path(BenchFolder()) / name, std::ios::binary);
            out << "Linker listing\r\n\r\n";
            char line[96];
            for (int i = 0; i < kSymbols; ++i) {
                std::snprintf(line, sizeof line, "Allocating common _g_symbol_%06d: 4 at %06X\r\n", i,
                              0x100000 + 4 * i);
                out << line;
            }
        }
        return true;
    }();
    (void)written;
    return BenchFolder() + (copy ? "/b.map" : "/a.map");
}

} // namespace kraxbench
