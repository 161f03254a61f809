// CAN_VQB3 in a process without QApplication and without display: it loads
// without a window or thread, its other exports work, the sheet answers 2.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

#include <platform/settings.h>
#include <tellmar/driver_api.h>

namespace fs = std::filesystem;

namespace {
// Counts the entries of /proc/self/task, which has one per live thread of this process, so a
// thread that the load leaves running shows as a higher number.
size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}
} // namespace

TEST(CanVqb3Headless, LoadsQuietlyAndRefusesTheSheet) {
    char dir[] = "/tmp/can_vqb3-headless-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Set before the store is reset, so that the store in use from then on can take the temporary
    // directory.
    setenv("TANDRIX_REGISTRY_DIR", dir, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    tdx::SettingsStore::ResetInstance();
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                         tdx::RegValue::Binary("Language", {0}));

    // Taken after the settings were written, so that the comparison covers only what dlopen adds.
    const size_t before = Threads();
    // RTLD_NOW resolves the plug-in's undefined functions here: a missing one fails the load with
    // dlerror's text instead of failing at a later call.
    void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/CAN_VQB3.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(Threads(), before);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    auto sheet = reinterpret_cast<PFN_Driver_WindowDriverParameter>(dlsym(lib, "Driver_WindowDriverParameter"));
    auto init = reinterpret_cast<PFN_Driver_InitDriverSlot>(dlsym(lib, "Driver_InitDriverSlot"));
    auto escape = reinterpret_cast<PFN_Driver_EscapeScan>(dlsym(lib, "Driver_EscapeScan"));
    auto progress = reinterpret_cast<PFN_Driver_ProgressScan>(dlsym(lib, "Driver_ProgressScan"));
    ASSERT_TRUE(sheet && init && escape && progress);

    // Both buffers are larger than their texts and writable, so the comparisons after the call
    // show that an answer of 2 leaves them as they were.
    char slot[20] = "CAN_1";
    char parameter[50] = "125KBAUD,1,PCI,0ms|1,11bit,,,";
    EXPECT_EQ(sheet(nullptr, 0, slot, sizeof(slot), parameter, sizeof(parameter)), 2);
    EXPECT_STREQ(slot, "CAN_1");
    EXPECT_STREQ(parameter, "125KBAUD,1,PCI,0ms|1,11bit,,,");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    // The slot name NONE sets up with an empty parameter. Without a scan having been started, the
    // escape still answers 1 and the progress text already reads as ended.
    EXPECT_EQ(init("NONE", ""), 1);
    EXPECT_EQ(escape(), 1);
    char text[32] = "";
    progress(text, sizeof(text));
    EXPECT_STREQ(text, "End of Scan");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    // The four function pointers point into the library and are void from here on, so this follows
    // the last call.
    dlclose(lib);
    fs::remove_all(dir);
    unsetenv("TANDRIX_REGISTRY_DIR");
    tdx::SettingsStore::ResetInstance();
}
