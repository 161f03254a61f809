/*
 * Checks the way from a stored Windows path to a file on a file system that tells case apart:
 * slashes and drive letters are normalised, then each part is matched without regard to case. The
 * last test joins these steps by storing a Windows spelling of a temporary tree in the settings
 * and asking for the install folders. It resets the shared settings store at both ends, so that no
 * other test sees its values.
 */
#include "platform/paths.h"
#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

using namespace tdx;
using namespace tdx::test;

namespace {

// The drive letter is dropped and runs of separators shrink to one slash, so a server path loses
// its double start. Relative paths stay relative and the case is kept.
TEST(Paths, WindowsPathsAreNormalised) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Programme\\tandrix\\DRIVER", "/Programme/tandrix/DRIVER"},
        {"c:/x//y\\\\z", "/x/y/z"},
        {"DRIVER\\CAN_VQB3.set", "DRIVER/CAN_VQB3.set"},
        {"\\\\server\\share", "/server/share"},
        {"/already/linux", "/already/linux"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseWindowsPath(c.in), c.out) << c.in;
}

// The folder part goes first, then only the last extension: "wrex_QZ1.so.1" keeps its ".so". A
// leading dot does not start an extension, and "dir/" or ".." leaves nothing.
TEST(Paths, PlainNamesFromOutside) {
    struct {
        const char* in;
        const char* base;
    } cases[] = {
        {"CAN_VQB3", "CAN_VQB3"},
        {"C:\\tandrix\\DRIVER\\CAN_VQB3.dll", "CAN_VQB3"},
        {"../../lib/evil.so", "evil"},
        {"wrex_QZ1.so.1", "wrex_QZ1.so"},
        {".hidden", ".hidden"},
        {"dir/", ""},
        {"..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainBaseName(c.in), c.base) << c.in;
    EXPECT_FALSE(IsPlainFileName(".."));
    // A backslash is legal in a Linux file name but still counts as a separator here.
    EXPECT_FALSE(IsPlainFileName("a\\b"));
    EXPECT_TRUE(IsPlainFileName("a b.c"));
}

TEST(Paths, LookupWithoutCase) {
    TempDir tmp;
    fs::create_directories(tmp / "Driver" / "Sub");
    WriteBytes(tmp / "Driver" / "CAN_VQB3.so", "");
    WriteBytes(tmp / "Driver" / "can_vqb3.SO.bak", "");
    // A folder with a plugin's name, which the lookup must pass over, as it must the ".bak" file.
    fs::create_directories(tmp / "Driver" / "dir.so");

    EXPECT_EQ(FindNoCase(tmp.path(), "DRIVER"), tmp / "Driver");
    EXPECT_FALSE(FindNoCase(tmp.path(), "nothing"));
    // Parts that exist take their spelling from the disk; the missing last part keeps the
    // caller's.
    EXPECT_EQ(ResolveNoCase(tmp / "DRIVER" / "sub" / "new.txt"), tmp / "Driver" / "Sub" / "new.txt");
    EXPECT_EQ(ResolveNoCase(tmp / "driver" / ".." / "x"), tmp / "Driver" / ".." / "x");

    struct {
        const char* name;
        bool found;
    } plugins[] = {
        {"can_vqb3", true}, {"CAN_VQB3.so", true}, {"Can_Vqb3.SO", true}, {"../Driver/CAN_VQB3", false},
        {"dir", false},     {"missing", false},    {"", false},
    };
    // The extension may be left out. "../Driver/CAN_VQB3" would lead to the real file, but a name
    // with a folder in it is refused.
    for (const auto& p : plugins) {
        auto found = FindPluginFile(tmp / "Driver", p.name);
        EXPECT_EQ(found.has_value(), p.found) << p.name;
        if (found) {
            EXPECT_EQ(*found, tmp / "Driver" / "CAN_VQB3.so");
        }
    }
}

TEST(Paths, InstallRootFromTheSettings) {
    TempDir tmp;
    ScopedEnv env("TANDRIX_REGISTRY_DIR", tmp.path().string());
    SettingsStore::ResetInstance();
    EXPECT_EQ(InstallRoot(), DefaultInstallRoot());
    fs::create_directories(tmp / "Tandrix" / "driver");
    // Drive letter, backslashes and upper case together, so the root is found only if both
    // normalising and matching work.
    std::string windows = "C:" + (tmp / "TANDRIX").string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    SettingsStore::Instance().Write(Hive::LocalMachine, "SOFTWARE\\Tandrix", RegValue::String("Path", windows));
    EXPECT_EQ(InstallRoot(), tmp / "Tandrix");
    EXPECT_EQ(DriverDir(), tmp / "Tandrix" / "driver");
    EXPECT_EQ(DeviceDir(), tmp / "Tandrix" / "DEVICE"); // missing: the usual spelling
    EXPECT_EQ(UsableInstallRoot(), tmp / "Tandrix");
    // A trailing separator does not change the root.
    SettingsStore::Instance().Write(Hive::CurrentUser, "SOFTWARE\\Tandrix", RegValue::String("Path", windows + "\\"));
    EXPECT_EQ(InstallRoot(), tmp / "Tandrix");
    // A stored root that is not there is no usable root.
    SettingsStore::Instance().Write(Hive::CurrentUser, "SOFTWARE\\Tandrix", RegValue::String("Path", "/no/such/tree"));
    // The user's value goes before the machine's, and a missing folder there does not fall back to
    // the machine's valid one.
    EXPECT_EQ(UsableInstallRoot(), std::nullopt);
    SettingsStore::ResetInstance();
}

} // namespace
