#pragma once
// One install tree for the whole program (the driver's settings file lives in
// its DRIVER folder) and a fresh settings file and telephony setup per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <platform/settings.h>
#include <sheet_robot.h>

namespace rs232 {

class UiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sheet_robot::App("rs232_ui_tests");
        ASSERT_FALSE(Tree().Root().empty());
    }
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove(SettingsFile(), ec);
        tdx::SettingsStore::Instance().DeleteKey(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony");
    }
    static std::string SettingsFile() { return Tree().Root() + "/DRIVER/RS232.set"; }
    static void AddLine(int n, const std::string& device, const std::string& name = {}) {
        const std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(n);
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Device", device));
        if (!name.empty()) store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Name", name));
    }
    // One tree for the program's life: the driver copy loaded from it is never unloaded.
    static sheet_robot::InstallTree& Tree() {
        static sheet_robot::InstallTree tree("rs232.so");
        return tree;
    }
};

} // namespace rs232
