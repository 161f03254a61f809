// A file or folder a benchmark writes for itself, removed when the process ends.
#pragma once

#include <filesystem>
#include <system_error>

namespace tdx_bench {

struct RemovedAtExit {
    std::filesystem::path path;
    ~RemovedAtExit() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace tdx_bench
