/*
 * Checks the registry classes from the single value up to the two hives. CTRegistryValue is tested
 * alone in memory; CTRegistry is tied to one hive and reads, writes, deletes, counts and walks
 * keys there; the static CTRegistryKov calls try the user's hive first and the machine's second.
 * The tests on the Registry fixture start with an empty store, so each writes the keys it needs,
 * partly through Store() directly to set up a hive or to look behind the class under test.
 */
#include "classlib/registry.h"

#include "store_fixture.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace tdx;

const char* const kKey = "SOFTWARE\\tandrix\\Tellmar";

TEST(RegistryValue, GettersAcceptOnlyTheirTypes) {
    struct Case {
        uint32_t type;
        bool dword, text, pointer, binary, list;
    } cases[] = {
        {REG_SZ, false, true, true, false, false},
        {REG_EXPAND_SZ, false, true, true, false, false},
        {REG_BINARY, false, false, false, true, false},
        {REG_DWORD, true, false, false, false, false},
        {REG_DWORD_BIG_ENDIAN, true, false, false, false, false},
        {REG_LINK, false, true, true, false, false},
        {REG_MULTI_SZ, false, false, true, false, true},
        {REG_RESOURCE_LIST, false, false, false, true, false},
        {REG_FULL_RESOURCE_DESCRIPTOR, false, false, false, true, false},
        {REG_NONE, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        CTRegistryValue v;
        // The other three bytes have to be zero: only then do the same four bytes hold both the
        // text "a" with its terminator and the little-endian number 0x61.
        uint8_t* p = v.Allocate(4);
        p[0] = 'a'; // "a" as a text, 0x00000061 as a number
        // Only the type changes from row to row, so a getter's answer cannot come from the size or
        // the content.
        v.SetType(c.type);
        uint32_t d = 0;
        std::string s;
        std::vector<std::string> list;
        std::array<uint8_t, 4> buf{};
        EXPECT_EQ(v.GetDword(&d), c.dword) << c.type;
        EXPECT_EQ(v.GetString(s), c.text) << c.type;
        // The pointer getter also takes REG_MULTI_SZ, unlike GetString: such a list begins with an
        // ordinary terminated text.
        EXPECT_EQ(v.GetStringPointer() != nullptr, c.pointer) << c.type;
        EXPECT_EQ(v.GetBinary(buf), c.binary) << c.type;
        EXPECT_EQ(v.GetStringArray(list), c.list) << c.type;
        if (c.dword) {
            EXPECT_EQ(d, 0x61u); // no byte swap for the big-endian type
        }
        if (c.text) {
            EXPECT_EQ(s, "a");
        }
    }
}

TEST(RegistryValue, SettersGiveSizeAndType) {
    CTRegistryValue v(0x12345678u);
    EXPECT_EQ(v.GetSize(), 4u);
    EXPECT_EQ(v.GetType(), REG_DWORD);
    v.SetString("abc", true);
    // The size counts the terminator: three letters and a NUL. The second argument true picks the
    // expandable type.
    EXPECT_EQ(v.GetSize(), 4u);
    EXPECT_EQ(v.GetType(), REG_EXPAND_SZ);
    v.SetStringArray({"x", "yz"});
    EXPECT_EQ(v.GetSize(), 6u); // x\0yz\0\0
    EXPECT_EQ(v.GetType(), REG_MULTI_SZ);
    // The old entry must be gone afterwards: GetStringArray replaces the list and does not append
    // to it.
    std::vector<std::string> list{"old"};
    ASSERT_TRUE(v.GetStringArray(list));
    EXPECT_EQ(list, (std::vector<std::string>{"x", "yz"}));
    v.SetMultiString(nullptr, 0);
    EXPECT_EQ(v.GetSize(), 2u); // an empty list: two terminators
    ASSERT_TRUE(v.GetStringArray(list));
    EXPECT_TRUE(list.empty());
    const uint8_t bytes[] = {1, 2, 3};
    v.SetBinary(bytes, 3);
    EXPECT_EQ(v.GetType(), REG_BINARY);
    std::array<uint8_t, 2> small{};
    std::array<uint8_t, 3> exact{};
    // The buffer must have exactly the length of the value; three bytes are not cut down to two.
    EXPECT_FALSE(v.GetBinary(small));
    ASSERT_TRUE(v.GetBinary(exact));
    EXPECT_EQ(exact[2], 3);
    // A number shorter than four bytes is not read past its end.
    v.Allocate(2);
    v.SetType(REG_DWORD);
    uint32_t d = 0;
    EXPECT_FALSE(v.GetDword(&d));
}

class Registry : public StoreTest {};

TEST_F(Registry, TypedReadsAndWritesKeepTheType) {
    CTRegistry reg(HKEY_CURRENT_USER);
    uint32_t seven = 7;
    ASSERT_TRUE(reg.WriteDword(kKey, "Count", &seven));
    ASSERT_TRUE(reg.WriteString(kKey, "Name", "Tür"));
    const uint8_t lang = 2;
    ASSERT_TRUE(reg.WriteBinary(kKey, "Language", &lang, 1));
    ASSERT_TRUE(reg.WriteStringList(kKey, "List", {"a", "b"}));
    ASSERT_TRUE(Store().Write(Hive::CurrentUser, kKey, RegValue::String("Expand", "%HOME%\\x", REG_EXPAND_SZ)));

    uint32_t d = 0;
    std::string s;
    std::array<uint8_t, 1> one{};
    std::array<uint8_t, 2> two{};
    std::vector<std::string> list;
    // Value names are found without regard to case, here "count" for "Count" and below "NAME" for
    // "Name".
    EXPECT_TRUE(reg.ReadDword(kKey, "count", &d));
    EXPECT_EQ(d, 7u);
    EXPECT_TRUE(reg.ReadString(kKey, "NAME", s));
    EXPECT_EQ(s, "Tür");
    EXPECT_TRUE(reg.ReadString(kKey, "Expand", s));
    EXPECT_EQ(s, "%HOME%\\x"); // not expanded
    EXPECT_TRUE(reg.ReadBinary(kKey, "Language", one));
    EXPECT_EQ(one[0], 2);
    EXPECT_FALSE(reg.ReadBinary(kKey, "Language", two)); // another length
    EXPECT_FALSE(reg.ReadDword(kKey, "Language", &d));   // binary is not a number
    EXPECT_FALSE(reg.ReadString(kKey, "Count", s));
    EXPECT_TRUE(reg.ReadStringList(kKey, "List", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(reg.ReadDword(kKey, "Missing", &d));
    EXPECT_FALSE(reg.ReadDword("SOFTWARE\\nowhere", "Count", &d));
    // The other hive is not looked at.
    CTRegistry machine(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(machine.ReadDword(kKey, "Count", &d));

    // Reading the file past the store shows that the value is on disk and not just in memory; a
    // number is written as eight hex digits, so 7 becomes 00000007.
    std::ifstream in(Store().File(Hive::CurrentUser));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"Count\"=dword:00000007"), std::string::npos) << text.str();
}

TEST_F(Registry, DeleteValueAndKeyWithThreeLevels) {
    CTRegistry reg(HKEY_CURRENT_USER);
    uint32_t one = 1;
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\A", "v", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\A\\B", "v", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\A\\B\\C", "v", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\A\\B\\C\\D", "v", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\AB", "keep", &one));
    EXPECT_TRUE(reg.Delete("SOFTWARE\\A", "v"));
    // The value is already gone, so a second delete reports failure.
    EXPECT_FALSE(reg.Delete("SOFTWARE\\A", "v"));
    // A null name deletes the key itself with everything below it, here three nested levels, where
    // a value name removes just that value.
    EXPECT_TRUE(reg.Delete("SOFTWARE\\A", nullptr));
    EXPECT_FALSE(Store().KeyExists(Hive::CurrentUser, "SOFTWARE\\A\\B\\C\\D"));
    EXPECT_FALSE(Store().KeyExists(Hive::CurrentUser, "SOFTWARE\\A"));
    uint32_t d = 0;
    EXPECT_TRUE(reg.ReadDword("SOFTWARE\\AB", "keep", &d)); // a sibling with a longer name stays
}

TEST_F(Registry, QueryInfoCountsKeysAndValues) {
    CTRegistry reg(HKEY_LOCAL_MACHINE);
    uint32_t one = 1, keys = 9, values = 9;
    // The counts are set to 0 even when the key is missing; starting them at 9 makes that visible.
    EXPECT_FALSE(reg.QueryInfo("SOFTWARE\\X", &keys, &values));
    EXPECT_EQ(keys, 0u);
    EXPECT_EQ(values, 0u);
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\X", "a", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\X", "b", &one));
    ASSERT_TRUE(reg.WriteDword("SOFTWARE\\X\\Sub", "c", &one));
    EXPECT_TRUE(reg.QueryInfo("SOFTWARE\\X", &keys, &values));
    // Only the level right below the key counts: Sub is one key, and its value c is not among the
    // two values.
    EXPECT_EQ(keys, 1u);
    EXPECT_EQ(values, 2u);
}

// Writes each callback down as one text, "V path|name=number@depth" for a value and "K name@depth"
// for a key, so a whole walk can be compared in order.
struct Collector : CTRegistry {
    using CTRegistry::CTRegistry;
    std::vector<std::string> seen;
    // A negative number means no limit. Otherwise the callback that fills seen up to this count
    // answers false: with 2, the first item gives 1 < 2 and goes on, the second gives 2 < 2 and
    // stops, yet is recorded.
    int stopAfter = -1;
    bool OnEnumValue(const std::string& path, const std::string& name, const CTRegistryValue* value,
                     uint16_t depth) override {
        uint32_t d = 0;
        value->GetDword(&d);
        seen.push_back("V " + path + "|" + name + "=" + std::to_string(d) + "@" + std::to_string(depth));
        return stopAfter < 0 || static_cast<int>(seen.size()) < stopAfter;
    }
    bool OnEnumKey(const std::string& name, uint16_t depth) override {
        seen.push_back("K " + name + "@" + std::to_string(depth));
        return stopAfter < 0 || static_cast<int>(seen.size()) < stopAfter;
    }
};

TEST_F(Registry, EnumerateWalksEveryLevel) {
    CTRegistry writer(HKEY_CURRENT_USER);
    uint32_t one = 1, two = 2, three = 3;
    ASSERT_TRUE(writer.WriteDword("S\\Top", "a", &one));
    ASSERT_TRUE(writer.WriteDword("S\\Top\\Mid", "b", &two));
    ASSERT_TRUE(writer.WriteDword("S\\Top\\Mid\\Low", "c", &three));

    Collector all(HKEY_CURRENT_USER);
    EXPECT_TRUE(all.Enumerate("S\\Top", CTRegistry::ENUM_VALUES | CTRegistry::ENUM_KEYS));
    // The values of a key come before its sub-keys. A sub-key is announced at the depth of the key
    // that holds it, and its own values are one deeper: Mid at 0, b at 1.
    EXPECT_EQ(all.seen, (std::vector<std::string>{"V S\\Top|a=1@0", "K Mid@0", "V S\\Top\\Mid|b=2@1", "K Low@1",
                                                  "V S\\Top\\Mid\\Low|c=3@2"}));
    // Without the key flag the sub-keys are still entered.
    Collector values(HKEY_CURRENT_USER);
    EXPECT_TRUE(values.Enumerate("S\\Top", CTRegistry::ENUM_VALUES));
    EXPECT_EQ(values.seen.size(), 3u);
    // A callback answering false ends the walk with false.
    Collector stop(HKEY_CURRENT_USER);
    stop.stopAfter = 2;
    EXPECT_FALSE(stop.Enumerate("S\\Top", CTRegistry::ENUM_VALUES | CTRegistry::ENUM_KEYS));
    EXPECT_EQ(stop.seen.size(), 2u);
    // The base class stops at the first reported item.
    CTRegistry base(HKEY_CURRENT_USER);
    EXPECT_FALSE(base.Enumerate("S\\Top", CTRegistry::ENUM_KEYS));
    // A missing key gives false as well, so the result alone does not tell it from a walk that a
    // callback stopped.
    EXPECT_FALSE(base.Enumerate("S\\Nowhere", CTRegistry::ENUM_KEYS));
    // From the root: first-level paths are the bare key names.
    Collector root(HKEY_CURRENT_USER);
    EXPECT_TRUE(root.Enumerate("", CTRegistry::ENUM_VALUES));
    ASSERT_FALSE(root.seen.empty());
    // Depth counts from the start of the walk: the root is 0, S is 1 and Top is 2, while the same
    // value had depth 0 when the walk began at S\Top.
    EXPECT_EQ(root.seen[0], "V S\\Top|a=1@2");
}

TEST_F(Registry, KovReadsUserBeforeMachine) {
    ASSERT_TRUE(Store().Write(Hive::LocalMachine, "SOFTWARE\\Tandrix", RegValue::String("Path", "/opt/machine")));
    ASSERT_TRUE(Store().Write(Hive::LocalMachine, kKey, RegValue::Dword("Cycle", 100)));
    std::string s;
    ASSERT_TRUE(CTRegistryKov::LoadKey("SOFTWARE\\Tandrix", "Path", s));
    EXPECT_EQ(s, "/opt/machine");
    ASSERT_TRUE(Store().Write(Hive::CurrentUser, "SOFTWARE\\Tandrix", RegValue::String("Path", "/home/user/t")));
    ASSERT_TRUE(CTRegistryKov::LoadKey("SOFTWARE\\Tandrix", "Path", s));
    EXPECT_EQ(s, "/home/user/t");
    // A value of another type in the user's hive does not hide the machine's.
    ASSERT_TRUE(Store().Write(Hive::CurrentUser, kKey, RegValue::String("Cycle", "fast")));
    uint32_t d = 0;
    // The number overload cannot use the user's text "fast", so it goes on to the machine's hive
    // and finds 100 there.
    ASSERT_TRUE(CTRegistryKov::LoadKey(kKey, "Cycle", &d));
    EXPECT_EQ(d, 100u);
    CTRegistryValue v;
    // This overload takes a value of whatever type, so the user's text is accepted at once and the
    // machine's number is not reached.
    ASSERT_TRUE(CTRegistryKov::LoadKey(kKey, "Cycle", v));
    EXPECT_EQ(v.GetType(), REG_SZ);
    std::array<uint8_t, 1> b{};
    EXPECT_FALSE(CTRegistryKov::LoadKey(kKey, "Missing", b));
    std::vector<std::string> list;
    EXPECT_FALSE(CTRegistryKov::LoadKey(kKey, "Missing", list));
}

TEST_F(Registry, KovSavesToUserElseMachine) {
    ASSERT_TRUE(CTRegistryKov::SaveKey(kKey, "Port", "COM1"));
    EXPECT_TRUE(Store().Read(Hive::CurrentUser, kKey, "Port"));
    EXPECT_FALSE(Store().Read(Hive::LocalMachine, kKey, "Port"));

    // The user's hive cannot be written: the machine's takes the value.
    std::filesystem::remove(Store().File(Hive::CurrentUser));
    // A folder in the place of the hive's file makes writing it fail. This works for root too,
    // whom file permissions would not stop.
    std::filesystem::create_directories(Store().File(Hive::CurrentUser));
    uint32_t d = 0x378;
    ASSERT_TRUE(CTRegistryKov::SaveKey(kKey, "Base", &d));
    auto stored = Store().Read(Hive::LocalMachine, kKey, "Base");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_DWORD);
    uint32_t back = 0;
    // Loading finds the value again, because a user's hive without it leads on to the machine's.
    ASSERT_TRUE(CTRegistryKov::LoadKey(kKey, "Base", &back));
    EXPECT_EQ(back, 0x378u);
    const uint8_t raw[] = {9, 8};
    EXPECT_TRUE(CTRegistryKov::SaveKey(kKey, "Raw", raw, 2));
    EXPECT_TRUE(CTRegistryKov::SaveKey(kKey, "Names", std::vector<std::string>{"a"}));
    EXPECT_TRUE(CTRegistryKov::SaveKey(kKey, "Value", CTRegistryValue(5u)));
}

TEST_F(Registry, WriteDwordNeedsAnExistingKey) {
    // Unlike CTRegistry::WriteDword, this function does not create the key: it fails and leaves
    // nothing behind.
    EXPECT_FALSE(Reg_WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\tandrix\\CAN_VQB2", "Port", 0x300));
    EXPECT_FALSE(Store().KeyExists(Hive::LocalMachine, "SOFTWARE\\tandrix\\CAN_VQB2"));
    ASSERT_TRUE(Store().CreateKey(Hive::LocalMachine, "SOFTWARE\\tandrix\\CAN_VQB2"));
    // Another spelling of the same key is enough, as key names are matched without regard to case.
    ASSERT_TRUE(Reg_WriteDword(HKEY_LOCAL_MACHINE, "software\\TANDRIX\\can_vqb2", "Port", 0x300));
    auto v = Store().Read(Hive::LocalMachine, "SOFTWARE\\tandrix\\CAN_VQB2", "Port");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, REG_DWORD);
    // The number is stored with its low byte first: 0x300 gives 00 03 00 00.
    EXPECT_EQ(v->data, (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x00}));
}

} // namespace
