// The sub-keys a walk of the settings meets, from a hand-written settings
// file: each child once whatever the spelling of its sections, a child known
// only through its own sub-keys, and never a sibling whose name starts alike.
#include "classlib/registry.h"

#include "store_fixture.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// The names of the keys right below the walk's start.
struct ChildNames : CTRegistry {
    using CTRegistry::CTRegistry;
    std::vector<std::string> names;
    bool OnEnumKey(const std::string& name, uint16_t depth) override {
        if (depth == 0) names.push_back(name);
        return true;
    }
    bool OnEnumValue(const std::string&, const std::string&, const CTRegistryValue*, uint16_t) override { return true; }
};

class RegistrySubKeys : public StoreTest {};

TEST_F(RegistrySubKeys, EachChildOnceInTheSpellingOfItsFirstSection) {
    std::ofstream(Store().File(tdx::Hive::CurrentUser), std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[Software\\tandrix\\Tellmar]\r\n\"a\"=dword:00000001\r\n\r\n"
           "[Software\\tandrix\\Tellmar\\CAN_VQB3]\r\n\"Channel0\"=\"x\"\r\n\r\n"
           "[SOFTWARE\\TANDRIX\\TELLMAR\\can_vqb3]\r\n\"Channel1\"=\"y\"\r\n\r\n"
           "[Software\\tandrix\\Tellmar\\ComPorts\\Deep]\r\n\"COM1\"=\"z\"\r\n\r\n"
           "[Software\\tandrix\\TellmarBox]\r\n\"b\"=dword:00000002\r\n";
    struct Case {
        const char* key;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"Software\\tandrix\\Tellmar", {"CAN_VQB3", "ComPorts"}},
        {"software\\TANDRIX", {"Tellmar", "TellmarBox"}},
        {"Software\\tandrix\\Tellmar\\ComPorts", {"Deep"}},
        {"Software\\tandrix\\Tellmar\\Can_Vqb3", {}},
        {"Software\\tandrix\\TellmarBox", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ChildNames walk(HKEY_CURRENT_USER);
        EXPECT_TRUE(walk.Enumerate(c.key, CTRegistry::ENUM_KEYS));
        EXPECT_EQ(walk.names, c.children);
        uint32_t keys = 99;
        CTRegistry(HKEY_CURRENT_USER).QueryInfo(c.key, &keys, nullptr);
        EXPECT_EQ(keys, c.children.size());
    }
}

} // namespace
