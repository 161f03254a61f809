#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tdx;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tdx-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

TEST_F(SettingsTest, WriteThenReadKeepsTypeAndSpelling) {
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "SOFTWARE\\tandrix\\Tellmar", RegValue::String("sLanguage", "DE")));
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "SOFTWARE\\tandrix\\Tellmar", RegValue::Binary("Language", {7})));
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "software\\TANDRIX\\tellmar", RegValue::Dword("Count", 10)));
    auto s = store.Read(Hive::CurrentUser, "Software\\Tandrix\\Tellmar", "SLANGUAGE");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "sLanguage");
    EXPECT_EQ(s->type, REG_SZ);
    EXPECT_EQ(s->Text(), "DE");
    auto values = store.Values(Hive::CurrentUser, "SOFTWARE\\tandrix\\Tellmar");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].type, REG_BINARY);
    EXPECT_EQ(values[2].type, REG_DWORD);
    std::string text = ReadFile(dir_ / "user.reg");
    EXPECT_NE(text.find("\"Count\"=dword:0000000a"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Language\"=hex:07"), std::string::npos) << text;
}

} // namespace
