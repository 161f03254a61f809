#include "platform/paths.h"
#include "platform/settings.h"

#include "fuzz.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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

// A value over many continuation lines is read in linear time (a quadratic
// reader takes minutes here), whole and right.
TEST_F(SettingsTest, AValueOverManyContinuationLinesReadsBackWhole) {
    constexpr size_t kLines = 125000;
    std::string text = "[Software\\tandrix]\r\n\"Big\"=hex:";
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < kLines; ++i) {
        char piece[16];
        std::snprintf(piece, sizeof piece, "%02x,\\\r\n  ", unsigned(i & 0xFF));
        text += piece;
        expected.push_back(uint8_t(i & 0xFF));
    }
    text += "ff\r\n\"After\"=dword:00000007\r\n";
    expected.push_back(0xFF);
    ASSERT_LT(text.size(), size_t(1) << 20);
    std::ofstream(dir_ / "user.reg", std::ios::binary) << text;
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    auto big = store.Read(Hive::CurrentUser, "Software\\tandrix", "Big");
    ASSERT_TRUE(big) << SettingsStore::LastError();
    EXPECT_EQ(big->data, expected);
    EXPECT_EQ(store.Read(Hive::CurrentUser, "Software\\tandrix", "After")->data[0], 7);
    // A write keeps the continued lines as they were.
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Dword("New", 1)));
    EXPECT_EQ(ReadFile(dir_ / "user.reg").substr(0, text.size() - 26), text.substr(0, text.size() - 26));
}

// Only data continues a line that ends in a backslash: a key, a value, a
// comment or a blank line after it is a line of its own, so a value written
// after such a line reads back.
TEST_F(SettingsTest, OnlyDataContinuesALineThatEndsInABackslash) {
    std::ofstream(dir_ / "user.reg", std::ios::binary)
        << "[A]\n\"x\"=\"a\\\\\n\n[A\\B]\n\"y\"=hex:01,\\\n\"z\"=dword:00000002\n";
    SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
    EXPECT_EQ(store.Read(Hive::CurrentUser, "A\\B", "y")->data, (std::vector<uint8_t>{1}));
    EXPECT_EQ(store.Read(Hive::CurrentUser, "A\\B", "z")->data[0], 2);
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "A\\B", RegValue::Dword("w", 3)));
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "A\\C", RegValue::Dword("v", 4)));
    EXPECT_EQ(store.Read(Hive::CurrentUser, "A\\B", "w")->data[0], 3);
    EXPECT_EQ(store.Read(Hive::CurrentUser, "A\\C", "v")->data[0], 4);
}

// A value line that ends in a backslash goes on only in data: a key line, a
// comment or a default-value line right behind it is a line of its own, so
// the value before it reads back whole and what follows is filed where it
// stands, not under the key before it.
TEST_F(SettingsTest, ALineOfItsOwnEndsTheContinuationOfTheValueBefore) {
    struct Case {
        const char* name;
        const char* next; // the line right after "a"=hex:01,02,\ (and its value)
        const char* key;  // where the value "b" is filed
        const char* b;    // its name
        uint8_t value;
    };
    const Case cases[] = {
        {"key line", "[K\\Sub]\n\"b\"=dword:00000005", "K\\Sub", "b", 5},
        {"indented key line", "  [K\\Sub]\n\"b\"=dword:00000005", "K\\Sub", "b", 5},
        {"comment", "; note\n\"b\"=dword:00000006", "K", "b", 6},
        {"default value", "@=dword:00000007", "K", "", 7},
        {"value line", "\"b\"=dword:00000008", "K", "b", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "user.reg");
        std::ofstream(dir_ / "user.reg", std::ios::binary) << "[K]\r\n\"a\"=hex:01,02,\\\r\n"
                                                           << std::string(c.next) << "\r\n\"c\"=dword:00000009\r\n";
        SettingsStore store(dir_ / "user.reg", dir_ / "system.reg");
        auto a = store.Read(Hive::CurrentUser, "K", "a");
        ASSERT_TRUE(a) << SettingsStore::LastError();
        EXPECT_EQ(a->data, (std::vector<uint8_t>{1, 2}));
        auto b = store.Read(Hive::CurrentUser, c.key, c.b);
        ASSERT_TRUE(b) << SettingsStore::LastError();
        EXPECT_EQ(b->type, REG_DWORD);
        EXPECT_EQ(b->data[0], c.value);
        // The line after the continued one is read as written: "c" stays under
        // the key it follows, and a value under a new key is not also under K.
        EXPECT_EQ(store.Read(Hive::CurrentUser, c.key, "c")->data[0], 9);
        if (std::string(c.key) != "K") {
            EXPECT_FALSE(store.Read(Hive::CurrentUser, "K", c.b));
        }
    }
}

// A hive file that is not a regular file, or larger than a settings file may
// be, is refused whole with a message naming it: nothing is read from it,
// nothing written to it, and a FIFO never holds the reader.
TEST_F(SettingsTest, FilesThatAreNoSettingsFilesAreRefusedWhole) {
    const fs::path user = dir_ / "user.reg";
    const std::string big = "[Software\\tandrix]\r\n\"A\"=dword:00000001\r\n" + std::string((1 << 20) + 10, ';');
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"large", [&] { std::ofstream(user, std::ios::binary) << big; }, "bytes, more than the 1048576"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(user.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { fs::create_directories(user); }, "a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        fs::remove_all(user);
        c.make();
        SettingsStore store(user, dir_ / "system.reg");
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(store.Read(Hive::CurrentUser, "Software\\tandrix", "A")) << c.name;
        EXPECT_FALSE(store.Read(Hive::CurrentUser, "Software\\tandrix", "A")) << c.name;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(SettingsStore::LastError().find(user.string() + ": "), std::string::npos) << c.name;
        EXPECT_NE(SettingsStore::LastError().find(c.reason), std::string::npos) << SettingsStore::LastError();
        // Said on stderr once, whatever the debug setting.
        EXPECT_EQ(said.find("settings: " + user.string()), said.rfind("settings: " + user.string())) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.name << ": " << said;
        EXPECT_FALSE(store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Dword("B", 2))) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(user));
    // A write that would make a file too large is refused; the file stays.
    fs::remove_all(user);
    SettingsStore store(user, dir_ / "system.reg");
    ASSERT_TRUE(store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Binary("A", std::vector<uint8_t>(100))));
    const std::string before = ReadFile(user);
    EXPECT_FALSE(
        store.Write(Hive::CurrentUser, "Software\\tandrix", RegValue::Binary("B", std::vector<uint8_t>(400000))));
    EXPECT_EQ(ReadFile(user), before);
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

namespace {

// Mutated hive files: read without reading past their text, and a write
// changes its own value only: every other value reads back as before.
TEST_F(SettingsTest, MutatedHiveFilesReadSafelyAndWritesKeepTheRest) {
    const std::string seeds[] = {
        kMalformed,
        "Windows Registry Editor Version 5.00\r\n\r\n[Software\\tandrix\\Tellmar]\r\n\"Language\"=hex:07\r\n"
        "\"sLanguage\"=\"de\"\r\n\"Count\"=dword:0000000a\r\n[Software\\tandrix\\Tellmar\\ComPorts]\r\n"
        "\"COM1\"=\"/dev/ttyS0\"\r\n@=\"default\"\r\n\"Multi\"=hex(7):41,00,42,00,00\r\n",
        "[A]\n\"x\"=\"a\\\\\\\"b\\n\"\n[A\\B]\n\"y\"=hex:01,\\\n 02,\\\n 03\n",
    };
    tellmar::testing::Mutator m(
        41, {"[", "]", "\"", "=", "\\", "\r\n", "\n", "dword:", "hex:", "hex(2):", "@", ",", ";", "\xC3\xA4", "\xE4"});
    const char* keys[] = {"Software\\tandrix\\Tellmar",          "Software\\tandrix", "A", "A\\B", "",
                          "Software\\tandrix\\Tellmar\\ComPorts"};
    const fs::path file = dir_ / "user.reg";
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(800); i < n; ++i) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << m.Next(seeds);
        }
        SettingsStore store(file, dir_ / "system.reg");
        std::map<std::string, std::vector<RegValue>> before;
        for (const char* key : keys) {
            before[key] = store.Values(Hive::CurrentUser, key);
            (void)store.SubKeys(Hive::CurrentUser, key);
            (void)store.KeyExists(Hive::CurrentUser, key);
        }
        if (i % 4 != 0) continue;
        const char* key = keys[m.Below(std::size(keys) - 1)];
        if (!store.Write(Hive::CurrentUser, key, RegValue::Dword("Fuzz", uint32_t(i)))) continue;
        auto fuzz = store.Read(Hive::CurrentUser, key, "Fuzz");
        ASSERT_TRUE(fuzz) << key << "\n" << ReadFile(file);
        EXPECT_EQ(fuzz->data, RegValue::Dword("Fuzz", uint32_t(i)).data);
        for (const char* other : keys) {
            std::vector<RegValue> now = store.Values(Hive::CurrentUser, other);
            std::erase_if(now, [](const RegValue& v) { return EqualNoCase(v.name, "Fuzz"); });
            std::vector<RegValue> was = before[other];
            std::erase_if(was, [](const RegValue& v) { return EqualNoCase(v.name, "Fuzz"); });
            ASSERT_EQ(now.size(), was.size()) << other << "\n" << ReadFile(file);
            for (size_t k = 0; k < now.size(); ++k) {
                EXPECT_EQ(now[k].name, was[k].name);
                EXPECT_EQ(now[k].type, was[k].type);
                EXPECT_EQ(now[k].data, was[k].data);
            }
        }
    }
}

} // namespace
