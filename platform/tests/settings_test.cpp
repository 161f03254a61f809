#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tdx;
using tdx::test::ScopedEnv;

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

TEST_F(SettingsTest, TextsReadBackFromTheFile) {
    // "Ü…" in Windows-1252 is DC 85, which is valid UTF-8: it reads back all the same.
    for (const char* text : {"Ü…", "Größe"}) {
        fs::remove(dir_ / "user.reg");
        SettingsStore(dir_ / "user.reg", dir_ / "system.reg")
            .Write(Hive::CurrentUser, "Software\\tandrix", RegValue::String("T", text));
        auto v =
            SettingsStore(dir_ / "user.reg", dir_ / "system.reg").Read(Hive::CurrentUser, "Software\\tandrix", "T");
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->Text(), text);
    }
}

} // namespace

namespace {

const std::string kMalformed =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment that ends in a backslash \\\r\n"
    "[Software\\tandrix]\r\n"
    "\"Path\"=\"C:\\\\Programme\\\\tandrix\"\r\n"
    "\"Bad\"=dword:xyz\r\n"
    "junk without quotes\r\n"
    "\"Bytes\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "[Software\\tandrix\\Broken\r\n"
    "\"Lost\"=dword:00000001\r\n"
    "[Software\\tandrix\\Tellmar]\r\n"
    "\"Other\"=hex(2):41,00\r\n";

TEST_F(SettingsTest, MalformedLinesAreSkippedWithAnErrorAndKept) {
    std::ofstream(dir_ / "user.reg", std::ios::binary) << kMalformed;
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    auto values = store.Values(Hive::CurrentUser, "software\\TANDRIX");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Text(), "C:\\Programme\\tandrix");
    EXPECT_EQ(values[1].data, (std::vector<uint8_t>{1, 2, 3})); // continued hex line
    EXPECT_NE(SettingsStore::LastError().find("user.reg:11: value under a malformed key line"), std::string::npos)
        << SettingsStore::LastError();
    // The values under a broken key line belong to no key.
    EXPECT_TRUE(store.Values(Hive::CurrentUser, "Software\\tandrix\\Broken").empty());
    auto other = store.Read(Hive::CurrentUser, "Software\\tandrix\\Tellmar", "other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, REG_EXPAND_SZ);

    ASSERT_TRUE(store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Dword("New", 1)));
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "Software\\tandrix\\Tellmar", RegValue::String("Other", "B")));
    std::string expected = kMalformed;
    expected.insert(expected.find("[Software\\tandrix\\Broken"), "\"New\"=dword:00000001\r\n");
    expected.replace(expected.find("\"Other\"=hex(2):41,00"), 20, "\"Other\"=\"B\"");
    EXPECT_EQ(ReadFile(dir_ / "user.reg"), expected);
    EXPECT_EQ(store.Read(Hive::CurrentUser, "Software\\tandrix", "new")->data[0], 1);
}

TEST_F(SettingsTest, MalformedLinesAreReportedOncePerVersionOfTheFile) {
    ScopedEnv debug("TANDRIX_DEBUG", "1");
    std::ofstream(dir_ / "user.reg", std::ios::binary)
        << "[Software\\tandrix]\r\n\"Bad\"=dword:xyz\r\n\"Good\"=dword:1\r\n";
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    auto countReports = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("user.reg:2: bad dword"); at != std::string::npos;
             at = out.find("user.reg:2: bad dword", at + 1))
            ++n;
        return n;
    };
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(store.Read(Hive::CurrentUser, "Software\\tandrix", "Good"));
    EXPECT_EQ(countReports(::testing::internal::GetCapturedStderr()), 1u);
    // The caller still learns why a line was skipped on every read.
    EXPECT_NE(SettingsStore::LastError().find("user.reg:2: bad dword"), std::string::npos);

    // A new version of the file with the line still malformed is reported again, once.
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Dword("Good", 2)));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(store.Read(Hive::CurrentUser, "Software\\tandrix", "Good"));
    EXPECT_EQ(countReports(::testing::internal::GetCapturedStderr()), 1u);
}

TEST_F(SettingsTest, KeysValuesAndDeletion) {
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    ASSERT_TRUE(store.Write(Hive::LocalMachine, "Software\\tandrix\\Tellmar", RegValue::Dword("A", 1)));
    ASSERT_TRUE(store.Write(Hive::LocalMachine, "Software\\tandrix\\Driver\\CAN", RegValue::Dword("B", 2)));
    ASSERT_TRUE(store.CreateKey(Hive::LocalMachine, "Software\\tandrix\\Empty"));
    EXPECT_EQ(store.SubKeys(Hive::LocalMachine, "software\\tandrix"),
              (std::vector<std::string>{"Tellmar", "Driver", "Empty"}));
    EXPECT_TRUE(store.KeyExists(Hive::LocalMachine, "SOFTWARE\\TANDRIX\\driver"));
    EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, "Software\\tandrix"));
    EXPECT_FALSE(store.DeleteValue(Hive::LocalMachine, "Software\\tandrix\\Tellmar", "missing"));
    ASSERT_TRUE(store.DeleteValue(Hive::LocalMachine, "Software\\tandrix\\Tellmar", "a"));
    EXPECT_FALSE(store.Read(Hive::LocalMachine, "Software\\tandrix\\Tellmar", "A"));
    ASSERT_TRUE(store.DeleteKey(Hive::LocalMachine, "Software\\tandrix\\driver"));
    EXPECT_FALSE(store.KeyExists(Hive::LocalMachine, "Software\\tandrix\\Driver\\CAN"));
    EXPECT_TRUE(store.KeyExists(Hive::LocalMachine, "Software\\tandrix\\Tellmar"));
    EXPECT_FALSE(store.Write(Hive::LocalMachine, "", RegValue::Dword("X", 1)));

    // Texts round-trip through quoting, also where Windows-1252 cannot hold them.
    for (const char* text : {"a \"quoted\" \\ text", "Grüße Ω", ""}) {
        ASSERT_TRUE(store.Write(Hive::CurrentUser, "K", RegValue::String("T", text)));
        EXPECT_EQ(store.Read(Hive::CurrentUser, "k", "t")->Text(), text);
    }
}

TEST_F(SettingsTest, TypedReadsUserBeforeMachine) {
    ::setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
    SettingsStore::ResetInstance();
    SettingsStore& store = SettingsStore::Instance();
    store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::String("Path", "/user"));
    store.Write(Hive::LocalMachine, "Software\\tandrix", RegValue::String("Path", "/machine"));
    store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::String("Count", "7"));
    store.Write(Hive::LocalMachine, "Software\\tandrix", RegValue::Dword("Count", 8));
    EXPECT_EQ(ReadSettingString("SOFTWARE\\tandrix", "path"), "/user");
    EXPECT_EQ(ReadSettingDword("Software\\tandrix", "count"), 8u); // the user's text is another type
    EXPECT_FALSE(ReadSetting("Software\\tandrix", "Count", REG_BINARY));
    ::unsetenv("TANDRIX_REGISTRY_DIR");
    SettingsStore::ResetInstance();
}

} // namespace
