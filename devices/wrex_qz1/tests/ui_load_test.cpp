// Loading the plug-in, which links Qt, does nothing with it: no thread, no
// application object; and a dlclose never unloads it (linked -z nodelete).
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(PluginLoad, StartsNoThreadMakesNoApplicationAndStaysLoaded) {
    const std::string path = std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/wrex_QZ1.so";
    ASSERT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
    const size_t before = Threads();
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    EXPECT_EQ(Threads(), before);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // Qt Widgets came in with the plug-in.
    void* widgets = ::dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(widgets, nullptr);
    if (widgets) ::dlclose(widgets);

    ASSERT_EQ(::dlclose(lib), 0);
    void* again = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr) << "unloaded by dlclose";
    if (again) ::dlclose(again);
}

} // namespace
