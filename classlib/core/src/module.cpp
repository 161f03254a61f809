#include "classlib/module.h"

#include <dlfcn.h>

std::filesystem::path CTModulePath() {
    // The house classes are linked into each module: an address of our own
    // names the module that holds it.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CTModulePath), &info) && info.dli_fname && *info.dli_fname) {
        std::error_code ec;
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        return ec ? std::filesystem::path(info.dli_fname) : path;
    }
    return {};
}
