/*
 * Checks typed reads from two hives, the user's and the machine's. A read by key and name takes
 * the user's value if its type and data can serve the request, and otherwise the machine's; a read
 * that names a root stays in that root. The fixture points the environment at a temporary folder
 * and drops the process-wide store around each test, so reads see the hive text or store writes of
 * that test alone.
 */
#include "platform/regenum.h"
#include "platform/registry_value.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tdx;
using namespace tdx::test;

namespace {

// Two hive files in a temporary folder, read through the process-wide store.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override { SettingsStore::ResetInstance(); }
    void TearDown() override { SettingsStore::ResetInstance(); }
    TempDir tmp_;
    // Declared after tmp_ because its initialiser uses the path, and members are built in order of
    // declaration. Both exist before SetUp runs, so the variable already names the folder when the
    // store is reset.
    ScopedEnv env_{"TANDRIX_REGISTRY_DIR", tmp_.path().string()};
};

// One character longer than the 'm' name below, and written ahead of "After", to show what such a
// name does to the values behind it.
const std::string kLongName(256, 'n');

class RegEnumTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // "Empty" and "Short" have the types that a binary and a DWORD read ask for, but hold no
        // bytes and two bytes, so they test the length rule and not the type rule.
        WriteBytes(tmp_ / "user.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[Software\\tandrix\\Tellmar]\r\n"
                   "\"sLanguage\"=\"EN\"\r\n"
                   "\"Language\"=\"7\"\r\n"
                   "\"Both\"=dword:00000001\r\n"
                   "\"LongText\"=\"abcdefgh\"\r\n"
                   "\"Umlaut\"=\"äöü\"\r\n"
                   "\"Empty\"=hex:\r\n"
                   "\"Short\"=hex(4):01,02\r\n"
                   "\r\n[Software\\tandrix\\Long]\r\n\"" +
                       kLongName +
                       "\"=dword:00000001\r\n\"After\"=dword:00000002\r\n"
                       "\"" +
                       std::string(255, 'm') + "\"=dword:00000003\r\n");
        WriteBytes(tmp_ / "system.reg",
                   "[SOFTWARE\\TANDRIX\\TELLMAR]\r\n"
                   "\"sLanguage\"=\"DE\"\r\n"
                   "\"language\"=hex:09,00\r\n"
                   "\"Both\"=dword:00000002\r\n"
                   "\"MachineOnly\"=dword:00000010\r\n"
                   "\"Empty\"=hex:05\r\n"
                   "\"Short\"=dword:00000007\r\n");
    }
};

TEST_F(RegEnumTest, TypedReadsUserBeforeMachine) {
    const char* key = "Software\\tandrix\\Tellmar";
    // size counts the terminating zero. With 4 there is room for 3 bytes: "abcdefgh" gives "abc",
    // while in "äöü", at two bytes a letter in UTF-8, ä fills 2 and ö would need a fourth.
    struct {
        const char* name;
        uint32_t size;
        uint8_t found;
        std::string text;
    } strings[] = {
        {"SLANGUAGE", 16, 1, "EN"},   // user hive first
        {"LongText", 4, 1, "abc"},    // cut to length - 1
        {"Umlaut", 4, 1, "ä"},        // never half a character
        {"Both", 16, 0, "untouched"}, // a DWORD is not a string
        {"Missing", 16, 0, "untouched"},
    };
    for (const auto& c : strings) {
        // Prefilled, so that a failed read is seen to leave the caller's buffer as it was.
        char buffer[16] = "untouched";
        EXPECT_EQ(RegEnum_ReadString(key, c.name, buffer, c.size), c.found) << c.name;
        EXPECT_EQ(std::string(buffer), c.text) << c.name;
    }
    struct {
        const char* name;
        uint8_t found;
        uint8_t value;
    } bytes[] = {
        {"Language", 1, 9}, // the user's string of that name is passed over
        {"Empty", 1, 5},    // an empty value has no first byte: the machine's is taken
        {"Missing", 0, 0xEE},
    };
    for (const auto& c : bytes) {
        uint8_t value = 0xEE;
        EXPECT_EQ(RegEnum_ReadBinaryByte(key, c.name, &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // "Short" has only 2 of the 4 bytes in the user hive, so the machine's 7 is taken. "sLanguage"
    // is text in both hives, so 99 stays.
    struct {
        const char* name;
        uint8_t found;
        uint32_t value;
    } dwords[] = {{"Both", 1, 1}, {"MachineOnly", 1, 16}, {"Short", 1, 7}, {"sLanguage", 0, 99}};
    for (const auto& c : dwords) {
        uint32_t value = 99;
        EXPECT_EQ(RegEnum_ReadDword(key, c.name, &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    uint32_t value = 0;
    EXPECT_EQ(RegEnum_ReadDwordInRoot(Hive::LocalMachine, key, "Both", &value), 1);
    EXPECT_EQ(value, 2u);
    char buffer[4];
    EXPECT_EQ(RegEnum_ReadString(key, "sLanguage", buffer, 0), 0);
    EXPECT_EQ(RegEnum_ReadString(key, "sLanguage", nullptr, 4), 0);
}

TEST_F(RegEnumTest, ALongNameEndsTheEnumeration) {
    uint32_t value = 0;
    // "After" stands in the file, yet the lookup goes through the values in order and gives up at
    // the 256-character name.
    EXPECT_EQ(RegEnum_ReadDwordInRoot(Hive::CurrentUser, "Software\\tandrix\\Long", "After", &value), 0);
    EXPECT_EQ(RegEnum_ReadDwordInRoot(Hive::CurrentUser, "Software\\tandrix\\Long", kLongName.c_str(), &value), 0);
    EXPECT_EQ(value, 0u);
}

TEST_F(StoreFixture, RegistryValueHelper) {
    // Reading before Registry_Init initialises first: the machine root is reached.
    WriteBytes(tmp_ / "system.reg", "[SOFTWARE\\tandrix]\r\n\"Path\"=\"/opt/machine\"\r\n");
    std::string text;
    ASSERT_TRUE(Registry_ReadString("Software\\Tandrix", "path", text));
    EXPECT_EQ(text, "/opt/machine");

    SettingsStore& store = SettingsStore::Instance();
    const char* key = "SOFTWARE\\Tandrix\\Tellmar";
    store.Write(Hive::CurrentUser, key, RegValue::Binary("Language", {7, 0}));
    store.Write(Hive::LocalMachine, key, RegValue::Binary("Language", {9}));
    store.Write(Hive::CurrentUser, key, RegValue::String("Path", "/user", REG_EXPAND_SZ));
    store.Write(Hive::LocalMachine, key, RegValue::String("Path", "/machine"));
    store.Write(Hive::CurrentUser, key, RegValue::Dword("Count", 3));
    store.Write(Hive::LocalMachine, key, RegValue::Dword("Count", 4));
    RegValue resources = RegValue::Binary("Res", {1, 2, 3});
    // Registry_ReadBinary has to accept this type as well as REG_BINARY.
    resources.type = REG_RESOURCE_LIST;
    store.Write(Hive::LocalMachine, key, resources);

    uint8_t byte = 0;
    EXPECT_TRUE(Registry_ReadBinary(key, "Language", &byte, 1)); // the user's 2 bytes do not fit size 1
    EXPECT_EQ(byte, 9);
    uint8_t two[2] = {};
    // With room for 2 bytes the user's value fits and wins again.
    EXPECT_TRUE(Registry_ReadBinary(key, "Language", two, 2));
    EXPECT_EQ(two[0], 7);
    EXPECT_TRUE(Registry_ReadString(key, "Path", text));
    EXPECT_EQ(text, "/user");
    EXPECT_FALSE(Registry_ReadString(key, "Count", text)); // a DWORD is no string in either root
    uint8_t three[3] = {};
    EXPECT_TRUE(Registry_ReadBinary(key, "Res", three, 3));
    EXPECT_EQ(three[2], 3);
    EXPECT_FALSE(Registry_ReadBinary(key, "Missing", three, 3));

    CRegKeyReader machine;
    machine.SetRootKey(Hive::LocalMachine);
    CRegValueBuffer value;
    ASSERT_TRUE(machine.QueryValue(key, "count", value));
    EXPECT_EQ(value.Type(), REG_DWORD);
    EXPECT_EQ(value.Size(), 4u);
}

} // namespace
