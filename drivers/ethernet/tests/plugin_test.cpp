// ethernet.so as the server loads it: its exports and their fixed answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/settings.h>
#include <tellmar/driver_api.h>

namespace {

namespace fs = std::filesystem;

// Linux lists one directory entry per thread of the process here, so threads started inside a
// library count too.
size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Without a display and without QApplication: loading starts nothing, the dialog answers 2.
TEST(Plugin, LoadsQuietlyAndRefusesTheDialogWithoutDisplay) {
    // A writable array, because mkdtemp puts the final name over the X's in place.
    char dir[] = "/tmp/ethernet-headless-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TANDRIX_REGISTRY_DIR", dir, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // Reset after the variable is set and before the write, so that the write does not go to an
    // instance left from earlier.
    tdx::SettingsStore::ResetInstance();
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                         tdx::RegValue::Binary("Language", {0}));
    // Counted right before the load, so that threads already running by then do not blur the
    // comparison.
    const size_t before = Threads();
    // RTLD_NOW resolves function symbols during the load: a missing one fails here with the
    // dlerror text, not at a later call.
    void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/ethernet.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    EXPECT_EQ(Threads(), before);
    auto window = reinterpret_cast<PFN_Driver_WindowDriverParameter>(dlsym(lib, DRIVER_EXPORT_WINDOWDRIVERPARAMETER));
    ASSERT_TRUE(window);
    // Both buffers are handed over writable with their sizes. The checks after the call show that
    // a refused dialog leaves their text as it was.
    char slot[20] = "<300007F>", parameter[50] = "127.0.0.3";
    EXPECT_EQ(window(nullptr, 0, slot, sizeof slot, parameter, sizeof parameter), 2);
    EXPECT_STREQ(slot, "<300007F>");
    EXPECT_STREQ(parameter, "127.0.0.3");
    dlclose(lib);
    fs::remove_all(dir);
    unsetenv("TANDRIX_REGISTRY_DIR");
    // Drops the instance used with the removed directory, so that later tests in this process do
    // not keep it.
    tdx::SettingsStore::ResetInstance();
}

// The names come from the API header's macros, so a renamed export fails here. The calls then fix
// the return values for these arguments without starting a slot first.
TEST(Plugin, ExportsFourteenFunctionsWithoutSlotIdle) {
    void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/ethernet.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    for (const char* name :
         {DRIVER_EXPORT_INITDRIVERSLOT, DRIVER_EXPORT_DEINITDRIVERSLOT, DRIVER_EXPORT_SLOTTRANSMITDATA,
          DRIVER_EXPORT_SLOTRECEIVEDATA, DRIVER_EXPORT_GETSCHEDULERCYCLE, DRIVER_EXPORT_SIZEDATALIST,
          DRIVER_EXPORT_GETPRETIME, DRIVER_EXPORT_GETRESTARTTIME, DRIVER_EXPORT_GETRESTARTTELEGRAMEX,
          DRIVER_EXPORT_GETRESTARTTELEGRAM, DRIVER_EXPORT_STARTSCAN, DRIVER_EXPORT_ESCAPESCAN,
          DRIVER_EXPORT_PROGRESSSCAN, DRIVER_EXPORT_WINDOWDRIVERPARAMETER})
        EXPECT_TRUE(dlsym(lib, name)) << name;
    // dlsym gives null for a name the library does not export, which is the expected result here.
    EXPECT_FALSE(dlsym(lib, DRIVER_EXPORT_SLOTIDLE));
    auto preTime = reinterpret_cast<PFN_Driver_GetPreTime>(dlsym(lib, DRIVER_EXPORT_GETPRETIME));
    EXPECT_EQ(preTime(1001, 77), 500u);
    EXPECT_EQ(reinterpret_cast<PFN_Driver_GetSchedulerCycle>(dlsym(lib, DRIVER_EXPORT_GETSCHEDULERCYCLE))(nullptr),
              100u);
    EXPECT_EQ(reinterpret_cast<PFN_Driver_SizeDataList>(dlsym(lib, DRIVER_EXPORT_SIZEDATALIST))(100, nullptr), 180u);
    EXPECT_EQ(reinterpret_cast<PFN_Driver_GetRestartTime>(dlsym(lib, DRIVER_EXPORT_GETRESTARTTIME))(), 3000u);
    // An unknown slot transmits nothing; an empty receive is done at once.
    auto transmit = reinterpret_cast<PFN_Driver_SlotTransmitData>(dlsym(lib, DRIVER_EXPORT_SLOTTRANSMITDATA));
    auto receive = reinterpret_cast<PFN_Driver_SlotReceiveData>(dlsym(lib, DRIVER_EXPORT_SLOTRECEIVEDATA));
    // The slot argument is plain characters cast to S_SLOT*, zero-filled after the name. This test
    // initialises no slot, so the name is unknown to the driver.
    char slot[32] = "NOSLOT";
    EXPECT_EQ(transmit(reinterpret_cast<S_SLOT*>(slot), nullptr, 0), 0);
    EXPECT_EQ(receive(reinterpret_cast<S_SLOT*>(slot), nullptr, 0), 1);
    // Comes last, since the function pointers above point into the library and must not be called
    // once it is unloaded.
    dlclose(lib);
}

} // namespace
