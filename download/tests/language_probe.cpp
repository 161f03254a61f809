// Preloaded into the program: at the login it asks the running program for
// its language export with dlsym, as a library would, writes the answer to
// the file $DLTEST_LANGUAGE_OUT, and lets the login fail.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int32_t Tellmar_Init() {
    using Query = int (*)();
    auto query = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, "__Kovlingo_GetCurrentLanguage"));
    const char* out = std::getenv("DLTEST_LANGUAGE_OUT");
    if (FILE* f = out ? std::fopen(out, "w") : nullptr) {
        std::fprintf(f, "%d", query ? query() : -1);
        std::fclose(f);
    }
    return 0;
}
