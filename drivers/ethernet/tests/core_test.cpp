// The pure functions of the driver (addresses, keys, frame headers, answer
// parsing) and the receive path fed through the slot's ring.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <platform/byteorder.h>

#include <driverx/att_check.h>

#include "dialogs.h"
#include "download.h"
#include "ether.h"
#include "fixture.h"

namespace {

using ethtest::Ip;

// The driver's windows carry its title, whoever asks for it.
TEST(Description, TitleOfTheWindows) {
    // The description is shared state that outlives the test, so the last line sets it back to
    // null.
    drvx::SetDescription(&eth::Description());
    EXPECT_EQ(drvx::DriverTitle(), "ETHERNET.DLL V2.80.0");
    EXPECT_EQ(drvx::AttProgressTitle({}), "ETHERNET.DLL V2.80.0");
    drvx::SetDescription(nullptr);
}

TEST(Addresses, SlotKeysOfNamesAndAddresses) {
    const uint32_t local = Ip("127.0.0.1");
    EXPECT_EQ(eth::SlotKey("LocalHost", local), "<100007F>");
    EXPECT_EQ(eth::SlotKey("lOCALhOST", local), "<100007F>");
    // Other names are cut to ten characters, so two names that differ only after the tenth share a
    // key.
    EXPECT_EQ(eth::SlotKey("ABCDEFGHIJKL", local), "ABCDEFGHIJ");
    EXPECT_EQ(eth::AddressKey(Ip("192.168.1.2")), "<201A8C0>");
    std::string slot, parameter;
    eth::ChosenToSlot("192.168.1.2", slot, parameter);
    EXPECT_EQ(slot, "<201A8C0>");
    EXPECT_EQ(parameter, "192.168.1.2");
    // LocalHost stays a name instead of becoming an address key, and the parameter left by the
    // call before has to be emptied.
    eth::ChosenToSlot("LocalHost", slot, parameter);
    EXPECT_EQ(slot, "LocalHost");
    EXPECT_EQ(parameter, "");
    // The brackets come off a LocalHost key and its parameter is ignored; for an address key the
    // readable address comes from the parameter.
    EXPECT_EQ(eth::PresetText("<LocalHost>", "x"), "LocalHost");
    EXPECT_EQ(eth::PresetText("<201A8C0>", "192.168.1.2"), "192.168.1.2");
}

// A dotted address is four numbers of at most three digits up to 255 and
// nothing else; any other text is refused, never read as another address.
TEST(Addresses, DottedAddressesAreReadWholeOrRefused) {
    struct Case {
        const char* text;
        const char* read; // nullptr: refused
    } cases[] = {
        {"192.168.1.255", "192.168.1.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"010.001.1.1", "10.1.1.1"},
        {"192.168.1.256", nullptr},
        {"256.168.1.1", nullptr},
        {"192.168.1.2555", nullptr},
        {"192.168.1", nullptr},
        {"192.168.1.1.1", nullptr},
        {"192.168.1.1 ", nullptr},
        {"192.168..1", nullptr},
        {"192.168.1.-1", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A starting value that none of the accepted texts produces, so a refused text that had
        // already stored part of its result would show.
        uint32_t a = 0x5A5A5A5A;
        EXPECT_EQ(eth::ParseDotted(c.text, a), c.read != nullptr) << c.text;
        if (c.read) {
            EXPECT_EQ(a, Ip(c.read)) << c.text;
        } else {
            EXPECT_EQ(a, 0x5A5A5A5Au) << c.text << ": untouched";
        }
    }
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj;192.168.1.256"), 0u);
}

TEST(Addresses, ClassesBroadcastsDispatchAndTargets) {
    struct Case {
        const char* address;
        char cls;
        bool broadcast;
    } cases[] = {
        {"10.1.2.3", 'A', false},       {"10.255.255.255", 'A', true}, {"127.255.255.255", 'A', true},
        {"172.16.255.255", 'B', true},  {"172.16.5.255", 'B', false},  {"192.168.5.255", 'C', true},
        {"192.168.5.7", 'C', false},    {"224.0.0.1", 'D', false},     {"240.0.0.1", 'E', false},
        {"255.255.255.255", 'E', true},
    };
    for (const auto& c : cases) {
        uint32_t a = Ip(c.address);
        // The class follows from the first number alone, which is the first byte in memory because
        // of the network byte order.
        EXPECT_EQ(eth::UDPsock_AddressClass(reinterpret_cast<uint8_t*>(&a)[0]), c.cls) << c.address;
        EXPECT_EQ(eth::UDPsock_IsBroadcast(a), c.broadcast) << c.address;
    }
    const uint32_t locals[] = {Ip("192.168.6.20"), Ip("192.168.5.20"), Ip("10.9.9.9"), Ip("10.1.1.1")};
    EXPECT_EQ(eth::DispatchSlot(Ip("192.168.5.7"), locals), 1);
    EXPECT_EQ(eth::DispatchSlot(Ip("10.1.2.3"), locals), 2);
    EXPECT_EQ(eth::DispatchSlot(Ip("172.16.0.1"), locals), -1);

    const eth::AddressRow table[] = {{Ip("10.0.0.5"), Ip("255.255.255.0")}};
    EXPECT_EQ(eth::BroadcastFromTable(Ip("10.0.0.5"), {}), Ip("10.255.255.255"));
    EXPECT_EQ(eth::BroadcastFromTable(Ip("10.0.0.5"), table), Ip("10.0.0.255"));
    EXPECT_EQ(eth::BroadcastFromTable(Ip("172.16.3.4"), {}), Ip("172.16.255.255"));
    EXPECT_EQ(eth::BroadcastFromTable(Ip("192.168.3.4"), {}), Ip("192.168.3.255"));

    // The address is the third part between semicolons; 0 stands for a missing, unreadable or
    // all-ones one.
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj;192.168.1.20"), Ip("192.168.1.20"));
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj"), 0u);
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj;station"), 0u);
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj;255.255.255.255"), 0u);
    EXPECT_EQ(eth::AddressFromDevicePara("a.map;proj;1.2.3.400"), 0u);
}

TEST(Frames, TelegramHeadersAndCoverage) {
    // A telegram is a big-endian word, with the kind in its top bits and the address below, then
    // four value bytes. The top byte is A0, C0 or E0 for writing 1, 2 or 4 bytes and 80 for a
    // read. The return value is the number of bytes covered, which is the step to the next
    // address.
    BYTE t[8];
    const BYTE value[4] = {1, 2, 3, 9};
    // A 3-byte write: 2 bytes at the address, then 1 byte at address + 2.
    EXPECT_EQ(eth::Ethernet_BuildFrameHeader(t, 0x1000, false, 3, value, 3), 2u);
    EXPECT_EQ(tdx::GetBe32(t), 0xC0001000u);
    EXPECT_EQ(eth::Ethernet_BuildFrameHeader(t, 0x1002, false, 1, value + 2, 1), 1u);
    EXPECT_EQ(tdx::GetBe32(t), 0xA0001002u);
    // Only the value's own bytes; the rest of the word is 0.
    EXPECT_EQ(t[4], 3);
    // The source byte after the one written is 9, so a copy that ran past the length would show
    // here.
    EXPECT_EQ(t[5], 0);
    // Nine bytes remain, but one telegram covers at most four.
    EXPECT_EQ(eth::Ethernet_BuildFrameHeader(t, 0x1000, false, 9, value, 4), 4u);
    EXPECT_EQ(tdx::GetBe32(t), 0xE0001000u);
    // With nothing left to write, the word holds the bare address and the step is 0.
    EXPECT_EQ(eth::Ethernet_BuildFrameHeader(t, 0x1000, false, 0, value, 4), 0u);
    EXPECT_EQ(tdx::GetBe32(t), 0x00001000u);
    // A read carries the marker DD CC BB AA; a write without value CD CC CB CA.
    EXPECT_EQ(eth::Ethernet_BuildFrameHeader(t, 0x2000, true, 6, nullptr, 0), 4u);
    EXPECT_EQ(tdx::GetBe32(t), 0x80002000u);
    EXPECT_EQ(std::vector<BYTE>(t + 4, t + 8), (std::vector<BYTE>{0xDD, 0xCC, 0xBB, 0xAA}));
    eth::Ethernet_BuildFrameHeader(t, 0x2000, false, 4, nullptr, 0);
    EXPECT_EQ(std::vector<BYTE>(t + 4, t + 8), (std::vector<BYTE>{0xCD, 0xCC, 0xCB, 0xCA}));
}

TEST(Frames, ModuleAnswerFieldsAndBounds) {
    // The same slot takes three answers in a row, so a later parse also has to clear what an
    // earlier one stored: the second expects field 3 empty and the processor type 0 where the
    // first left values.
    eth::S_ETHERSLOT ctx;
    std::string a =
        "B=N002--N005,MODULTEXT,10.0.0.9,wrex-QZ1,FW2.03-10,FWB00080000,FV0017,UWB00040000,nine,ten,"
        "SAB80C167,twelve,";
    ASSERT_TRUE(
        eth::Ethernet_ParseModuleAnswer(ctx, reinterpret_cast<const BYTE*>(a.data()), a.size(), Ip("127.0.0.9")));
    EXPECT_STREQ(ctx.Field1, "N005");
    EXPECT_STREQ(ctx.Field2, "MODULTEXT");
    EXPECT_STREQ(ctx.Field3, "10.0.0.9");
    EXPECT_EQ(ctx.ModuleAddress, Ip("127.0.0.9")); // the real sender
    // FW2.03-10 packs into one number as major, minor and build: 0x020000 + 0x0300 + 0x0A =
    // 0x02030A, so versions compare as integers.
    EXPECT_EQ(ctx.FirmwareVersion, (2u << 16) + (3u << 8) + 10u);
    EXPECT_EQ(ctx.FirmwareBase, 0x80000u);
    // The digits after FV are decimal, 0017 giving 17, while those of the two base addresses are
    // hex.
    EXPECT_EQ(ctx.Field7, 17u);
    EXPECT_EQ(ctx.UserwareBase, 0x40000u);
    EXPECT_STREQ(ctx.ProcessorText, "SAB80C167");
    EXPECT_EQ(ctx.ProcessorType, 2);
    EXPECT_STREQ(ctx.Field12, "twelve");

    // Oversized fields are cut to their width, a number above 255 leaves field 3 empty,
    // a field without a following comma is not taken.
    std::string b = "B=N002--N0055555," + std::string(300, 'x') + ",1.2.3.999,abc";
    eth::Ethernet_ParseModuleAnswer(ctx, reinterpret_cast<const BYTE*>(b.data()), b.size(), Ip("127.0.0.9"));
    // Field 1 keeps five characters and a zero: N0055555 becomes N0055.
    EXPECT_STREQ(ctx.Field1, "N0055");
    EXPECT_EQ(strlen(ctx.Field2), sizeof ctx.Field2 - 1);
    EXPECT_STREQ(ctx.Field3, "");
    EXPECT_STREQ(ctx.Field4, "");
    EXPECT_EQ(ctx.ProcessorType, 0);

    // Node 0's made-up answer, parsed where its fields fall.
    std::string f = eth::FabricatedAnswer(Ip("127.0.0.1"));
    EXPECT_EQ(f.substr(0, 8), "B=N001--");
    eth::Ethernet_ParseModuleAnswer(ctx, reinterpret_cast<const BYTE*>(f.data()), f.size(), Ip("127.0.0.1"));
    EXPECT_STREQ(ctx.Field1, "WREX_");
    // The made-up answer has its firmware text in fourth place, where a module's answer has it in
    // fifth, so it lands in field 4.
    EXPECT_STREQ(ctx.Field4, "FW1.41.1");
    EXPECT_EQ(ctx.UserwareBase, 0u); // field 8 has no comma after it
}

TEST(Frames, NodeNumbers) {
    DWORD n = 0;
    EXPECT_TRUE(eth::NodeNumber("N5", n));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(eth::NodeNumber("N999", n));
    EXPECT_FALSE(eth::NodeNumber("N1000", n)); // does not fit "N%03d": not served
    EXPECT_FALSE(eth::NodeNumber("N", n));
}

// The firmware image's header is filled only when block 0 carries all three
// key words, each with its zero byte; any other image goes as it is.
TEST(FirmwareHeader, OnlyAnImageWithAllThreeKeyWordsIsRewritten) {
    // The explicit lengths take the closing zero into the strings; built from the bare literal
    // they would end before it.
    const std::string checksum("Checksum\0", 9), length("Length\0", 7), host("Host\0", 5);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> words;
        bool filled;
    } cases[] = {
        {"all three", {{0x1030, checksum}, {0x1040, length}, {0x1050, host}}, true},
        {"without Host", {{0x1030, checksum}, {0x1040, length}}, false},
        {"without Length", {{0x1030, checksum}, {0x1050, host}}, false},
        {"without Checksum", {{0x1040, length}, {0x1050, host}}, false},
        {"Host alone", {{0x1050, host}}, false},
        {"Checksum without its zero byte", {{0x1030, "ChecksumX"}, {0x1040, length}, {0x1050, host}}, false},
        {"Length without its zero byte", {{0x1030, checksum}, {0x1040, "LengthX"}, {0x1050, host}}, false},
        {"Host without its zero byte", {{0x1030, checksum}, {0x1040, length}, {0x1050, "HostX"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drvx::files::HexImage image(eth::kImageBlocks);
        std::vector<uint8_t> bytes(0x18000);
        // Since 13 is odd, the pattern runs through all 256 byte values before it repeats, so a
        // stray write is unlikely to match what was there.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
        image.Put(0, bytes.data(), bytes.size());
        for (const auto& [at, word] : c.words)
            image.Put(at, reinterpret_cast<const uint8_t*>(word.data()), word.size());
        // Taken after the key words are in place, so it is exactly what the function gets to see.
        const std::vector<uint8_t> before(image.Block(0), image.Block(0) + 0x18000);
        EXPECT_EQ(eth::FillFirmwareHeader(image, "pc-name"), c.filled);
        std::vector<uint8_t> after(image.Block(0), image.Block(0) + 0x18000);
        if (!c.filled) {
            EXPECT_EQ(after, before);
            continue;
        }
        // The sum is computed again over the filled image, so it has to come out the same with its
        // own four bytes already stored.
        EXPECT_EQ(tdx::GetLe32(after.data() + 0x1038), eth::FirmwareSum(image));
        EXPECT_EQ(tdx::GetLe32(after.data() + 0x1048), 0x18000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 0x1055)), "pc-name");
        // Nothing else changes.
        for (size_t at : {0x1038, 0x1048}) std::fill_n(after.begin() + long(at), 4, 0);
        std::fill_n(after.begin() + 0x1055, 11, 0);
        // The fields for sum, length and host name are zeroed in both copies, 4, 4 and 11 bytes,
        // so the comparison covers the rest of the block.
        std::vector<uint8_t> expected = before;
        for (size_t at : {0x1038, 0x1048}) std::fill_n(expected.begin() + long(at), 4, 0);
        std::fill_n(expected.begin() + 0x1055, 11, 0);
        EXPECT_EQ(after, expected);
    }
}

// The host name goes into its 11 bytes at 0x1055 as at most ten characters
// and a zero, however long it is; no name gives "unknown". The bytes around
// the field stay.
TEST(FirmwareHeader, TheHostNameIsCutToItsFieldWithItsZero) {
    // One run of 37 bytes puts the key words at their offsets when copied to 0x1030: Checksum
    // fills 16 bytes up to 0x1040, Length 16 up to 0x1050, then Host with its zero ends at 0x1054.
    const std::string keys("Checksum\0\0\0\0\0\0\0\0Length\0\0\0\0\0\0\0\0\0\0Host\0", 37);
    struct Case {
        const char* name;
        std::string field; // all 11 bytes
    } cases[] = {
        {"0123456789", std::string("0123456789\0", 11)},
        {"0123456789A", std::string("0123456789\0", 11)},
        {"a-host-name-of-forty-characters-long-xyz", std::string("a-host-nam\0", 11)},
        {"pc", std::string("pc\0\0\0\0\0\0\0\0\0", 11)},
        {"", std::string("unknown\0\0\0\0", 11)},
        {nullptr, std::string("unknown\0\0\0\0", 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        drvx::files::HexImage image(eth::kImageBlocks);
        // The filler is not zero, so the zeros expected behind a short name must have been
        // written: "pc" needs nine of them to fill the 11 bytes.
        std::vector<uint8_t> bytes(0x18000, 0xA5);
        std::copy(keys.begin(), keys.end(), bytes.begin() + 0x1030);
        image.Put(0, bytes.data(), bytes.size());
        ASSERT_TRUE(eth::FillFirmwareHeader(image, c.name));
        const uint8_t* b0 = image.Block(0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b0 + 0x1055), 11), c.field);
        EXPECT_EQ(b0[0x1054], 0) << "the key word's zero";
        // 0x1055 + 11 = 0x1060 is the first byte a name that is not cut would overwrite.
        EXPECT_EQ(b0[0x1060], 0xA5) << "the byte after the field";
    }
}

} // namespace
