/*
 * Checks how CTWinApp finds its install path, its driver and device folders and its language in
 * the settings store, and what it does when one is missing. Each test writes the values first and
 * makes the application object afterwards. A missing path falls back silently, while a missing
 * language gives 0 and one message box.
 */
#include "classlib/winapp.h"

#include "store_fixture.h"

#include <platform/msgbox.h>
#include <platform/paths.h>

namespace {

using namespace tdx;

const char* const kLanguageBox = "path 'SOFTWARE\\Tandrix\\Tellmar' in regedit is not valid !";

class WinApp : public StoreTest {
protected:
    void WritePath(Hive hive, const std::string& path) {
        // The assertion returns from this helper only; the calling test goes on, though it is
        // marked as failed.
        ASSERT_TRUE(Store().Write(hive, "SOFTWARE\\tandrix", RegValue::String("Path", path)));
    }
    void WriteLanguage(Hive hive, uint8_t language) {
        ASSERT_TRUE(Store().Write(hive, "SOFTWARE\\tandrix\\Tellmar", RegValue::Binary("Language", {language})));
    }
    MessageBoxRecorder boxes_;
};

TEST_F(WinApp, ReadsBothValuesFromTheMachineHive) {
    std::filesystem::create_directories(dir_ / "tree" / "Driver");
    std::filesystem::create_directories(dir_ / "tree" / "device");
    WritePath(Hive::LocalMachine, (dir_ / "tree").string());
    WriteLanguage(Hive::LocalMachine, 3);
    CTWinApp app;
    EXPECT_EQ(app.GetInstallPath(), (dir_ / "tree").string());
    // The folders are found without regard to case.
    EXPECT_EQ(app.GetDriverPath(), (dir_ / "tree" / "Driver").string());
    // Both folders exist here, so the results carry their spelling on disk, "Driver" and "device".
    EXPECT_EQ(app.GetDevicePath(), (dir_ / "tree" / "device").string());
    EXPECT_EQ(app.GetLanguage(), 3);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(WinApp, UserPathHidesMachinePathAndWindowsPathsAreMapped) {
    WritePath(Hive::LocalMachine, "/opt/machine");
    WritePath(Hive::CurrentUser, "C:\\Programme\\Tandrix\\");
    WriteLanguage(Hive::CurrentUser, 1);
    CTWinApp app;
    // The drive letter and the last separator are dropped and backslashes become slashes.
    EXPECT_EQ(app.GetInstallPath(), "/Programme/Tandrix");
    // A trailing separator gives no doubled one; missing folders keep their spelling.
    EXPECT_EQ(app.GetDriverPath(), "/Programme/Tandrix/DRIVER");
    EXPECT_EQ(app.GetDevicePath(), "/Programme/Tandrix/DEVICE");
}

TEST_F(WinApp, LanguageOfAnotherTypeOrLengthCountsAsMissing) {
    // A valid language is exactly one binary byte; the rows give a number, two bytes and a text.
    struct Case {
        RegValue value;
    } cases[] = {
        {RegValue::Dword("Language", 2)},
        {RegValue::Binary("Language", {1, 2})},
        {RegValue::String("Language", "2")},
    };
    WritePath(Hive::CurrentUser, (dir_ / "tree").string());
    for (const Case& c : cases) {
        ASSERT_TRUE(Store().Write(Hive::CurrentUser, "SOFTWARE\\tandrix\\Tellmar", c.value));
        // Emptied for each row, so that the single box counted below comes from this row's object.
        boxes_.Clear();
        CTWinApp app;
        EXPECT_EQ(app.GetLanguage(), 0);
        auto shown = boxes_.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, kLanguageBox);
        EXPECT_EQ(shown[0].type, MB_OK);
        EXPECT_EQ(app.GetInstallPath(), (dir_ / "tree").string()); // the other read is not affected
    }
}

TEST_F(WinApp, WithoutPathTheStagedTreeIsUsedWithoutABox) {
    WriteLanguage(Hive::LocalMachine, 7);
    CTWinApp app;
    EXPECT_EQ(app.GetInstallPath(), DefaultInstallRoot().string());
    EXPECT_EQ(app.GetDriverPath(), DriverDir().string());
    EXPECT_EQ(app.GetDevicePath(), DeviceDir().string());
    EXPECT_EQ(app.GetLanguage(), 7);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Counts the calls of InitInstance and then lets the base class do its work.
struct DriverApp : CTWinApp {
    int started = 0;
    bool InitInstance() override {
        ++started;
        return CTWinApp::InitInstance();
    }
};

TEST_F(WinApp, PluginReachesItsApplicationObject) {
    WriteLanguage(Hive::CurrentUser, 2);
    {
        CTWinApp plain;
        EXPECT_EQ(CTWinApp::GetApp(), &plain);
    }
    // GetApp follows the lifetime of the object: once plain is destroyed at the end of the block,
    // it gives null again.
    EXPECT_EQ(CTWinApp::GetApp(), nullptr);
    // The first call makes and initialises the object; the second returns the same one, so started
    // stays at 1. The language has to be in the store before this.
    DriverApp& app = CTWinAppInstance<DriverApp>();
    EXPECT_EQ(&CTWinAppInstance<DriverApp>(), &app);
    EXPECT_EQ(app.started, 1); // initialised once
    EXPECT_EQ(CTWinApp::GetApp(), &app);
    EXPECT_EQ(CTWinApp::GetApp()->GetLanguage(), 2);
}

} // namespace
