/*
 * Gives each test an empty settings store in a temporary folder and removes the folder afterwards,
 * so that tests do not see each other's keys.
 */
#pragma once
// A private settings store for one test: TANDRIX_REGISTRY_DIR points to a
// fresh folder and the store is made again from it.
#include <gtest/gtest.h>

#include <platform/settings.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("classlib-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "reg");
        ::setenv("TANDRIX_REGISTRY_DIR", (dir_ / "reg").c_str(), 1);
        // Has to follow setenv, since the new store takes its folder from the variable.
        tdx::SettingsStore::ResetInstance();
    }
    void TearDown() override {
        ::unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
        std::error_code ec;
        // Restores the owner's rights first, as a test may have taken them away and the removal
        // would then fail; ec keeps both calls from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    tdx::SettingsStore& Store() { return tdx::SettingsStore::Instance(); }

    std::filesystem::path dir_;
};
