// rs232.so in a process without QApplication and without display: the
// parameter sheet cannot be shown, so the export answers 0 and leaves the
// caller's texts as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

#include <tellmar/driver_api.h>

TEST(Rs232Headless, TheSheetAnswersNotConfirmedWithTheBuffersUnchanged) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/rs232.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto sheet = reinterpret_cast<PFN_Driver_WindowDriverParameter>(dlsym(lib, "Driver_WindowDriverParameter"));
    ASSERT_NE(sheet, nullptr);
    char slot[20] = "COM_2";
    char parameter[50] = "9600Baud,8Bits,1Bits,keine,0|0|M0";
    EXPECT_EQ(sheet(nullptr, 0, slot, sizeof(slot), parameter, sizeof(parameter)), 0);
    EXPECT_STREQ(slot, "COM_2");
    EXPECT_STREQ(parameter, "9600Baud,8Bits,1Bits,keine,0|0|M0");
    dlclose(lib);
}
