/*
 * Loads two copies of one plug-in into the test process and checks that they share no state. Each
 * copy must name a settings file after its own path and hold its own application object. The test
 * reaches them through C functions looked up by name in each handle.
 */
#include "classlib/winapp.h"

#include "store_fixture.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

using IniFn = void (*)(char*, unsigned);
using AppFn = void* (*)();

class Module : public StoreTest {};

// Two copies of one plug-in in one process: each sees its own file and
// its own application object.
TEST_F(Module, EachPluginHasItsOwnFileAndApplicationObject) {
    // The application object's constructor reads this one-byte value and shows a message box
    // without it, so it is written before Probe_App runs.
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "SOFTWARE\\tandrix\\Tellmar",
                                                     tdx::RegValue::Binary("Language", {1})));
    fs::path built = fs::path(TANDRIX_TEST_BIN_DIR) / "classlib_module_probe.so";
    fs::create_directories(dir_ / "DRIVER");
    // Two files are needed: opening the same file twice would give the same loaded module, with
    // one shared state.
    fs::copy_file(built, dir_ / "DRIVER" / "CAN_A.so");
    fs::copy_file(built, dir_ / "DRIVER" / "CAN_B.so");
    void* a = ::dlopen((dir_ / "DRIVER" / "CAN_A.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* b = ::dlopen((dir_ / "DRIVER" / "CAN_B.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(a, nullptr) << ::dlerror();
    ASSERT_NE(b, nullptr) << ::dlerror();
    // Nothing of the house classes is exported.
    EXPECT_EQ(::dlsym(a, "_Z12CTModulePathv"), nullptr);

    auto iniA = reinterpret_cast<IniFn>(::dlsym(a, "Probe_DefaultIni"));
    auto iniB = reinterpret_cast<IniFn>(::dlsym(b, "Probe_DefaultIni"));
    auto appA = reinterpret_cast<AppFn>(::dlsym(a, "Probe_App"));
    auto appB = reinterpret_cast<AppFn>(::dlsym(b, "Probe_App"));
    ASSERT_TRUE(iniA && iniB && appA && appB);
    char name[512];
    iniA(name, sizeof name);
    EXPECT_EQ(fs::path(name), fs::canonical(dir_ / "DRIVER") / "CAN_A.SET");
    iniB(name, sizeof name);
    EXPECT_EQ(fs::path(name), fs::canonical(dir_ / "DRIVER") / "CAN_B.SET");
    void* first = appA();
    EXPECT_NE(first, nullptr);
    // A second call must give the same object, not make a new one.
    EXPECT_EQ(appA(), first);
    EXPECT_NE(appB(), first);
    // The test program's own module has none.
    EXPECT_EQ(CTWinApp::GetApp(), nullptr);
    ::dlclose(b);
    ::dlclose(a);
}

} // namespace
