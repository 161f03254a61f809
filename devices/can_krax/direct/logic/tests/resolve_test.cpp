// The address strings of the pages resolve with the library's own resolution.
#include "krax_direct/entries.h"
#include "resolve.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace krax::direct;

TEST(PageAddresses, ResolveToModeAddressTypeAndAccess) {
    struct Case {
        std::string address;
        BYTE mode;
        DWORD adr;
        DWORD type;
        WORD access;
    };
    // Type 3 and number 7 are expected as one address, type in the upper 16 bits: 3 * 65536 + 7 =
    // 0x30007. The index 1 does not appear in it.
    const Telegram motor{"", "MOTOR", "Wort", 3, 7, 1, "Read"};
    const Telegram defined{"", DefinitionName("#define TEL_START 12"), "Doppelwort", 12, 0, 0, "Read/Write"};
    const Telegram bits{"", "B", "Bit", 60, 2, 31, "Write"};
    // Access is expected as bits, 1 for read, 2 for write and 3 for both. Memory addresses carry
    // no access field and resolve to 3. For CAN identifiers the index sits from bit 28 upwards:
    // index 3 with 0x1A gives 0x3000001A.
    const std::vector<Case> cases = {
        {TelegramAddress(motor), ADRESSMODE_DIRECT, (3u << 16) | 7, DATATYPE_SHORT, 1},
        {TelegramAddress(defined), ADRESSMODE_DIRECT, 12u << 16, DATATYPE_LONG, 3},
        {TelegramAddress(bits), ADRESSMODE_DIRECT, (60u << 16) | 2, DATATYPE_BIT, 2},
        {MemoryAddress(FormatMemoryEntry({"Sollwert", 0xFA00, "Wort", 4, 2}), nullptr)->first, ADRESSMODE_C_VARIABLE,
         0xFA00, DATATYPE_SHORT, 3},
        {MemoryAddress(FormatMemoryEntry({"", 0x1FE04, "Gleitkomma", 1, 0}), nullptr)->first, ADRESSMODE_C_VARIABLE,
         0x1FE04, DATATYPE_FLOAT, 3},
        {CanIdAddress(0, 11, "Wort", 0, "Read/Write"), ADRESSMODE_CAN_ID_DIRECT, 0, DATATYPE_SHORT, 3},
        {CanIdAddress(0x1A, 11, "Byte", 3, "Read"), ADRESSMODE_CAN_ID_DIRECT, 0x3000001A, DATATYPE_CHAR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string address = c.address;
        devcommon::DataPointInfo info;
        // Ends the test at the first address that does not resolve, because the fields compared
        // below would mean nothing then.
        ASSERT_TRUE(krax::ResolveAddress(address, "", true, info));
        EXPECT_EQ(info.AdressMode, c.mode);
        EXPECT_EQ(info.Adress, c.adr);
        EXPECT_EQ(info.DataType, c.type);
        EXPECT_EQ(info.Access, c.access);
    }
}

// The word list must hold only types that have ranges, since the result is dereferenced unchecked;
// "Bit" would not do.
TEST(PageAddresses, EveryCanIdentifierTheRangesOfThePageOfferResolves) {
    const char* const words[] = {"Byte",       "Byte pos.",  "Wort",       "Wort pos.",
                                 "Doppelwort", "Doppelw.p.", "Gleitkomma", "Void"};
    for (int width : {0, 1}) {
        const CanIdRange ids = CanIdRangeForWidth(width);
        for (const char* word : words) {
            // Type and width each limit the index, and the smaller limit counts.
            const int indexMax = std::min(CanTypeRanges(word)->indexMax, ids.indexMax);
            // Tries the ends of the range only: for 11 bits these are 0, 2046 and 2047.
            for (uint32_t id : {0u, ids.spinMax, ids.decimalMax})
                for (int index = 0; index <= indexMax; ++index) {
                    std::string address = CanIdAddress(id, width == 1 ? 29 : 11, word, index, "Read");
                    SCOPED_TRACE(address);
                    devcommon::DataPointInfo info;
                    EXPECT_TRUE(krax::ResolveAddress(address, "", true, info));
                }
        }
    }
    // One past the index a 29-bit identifier takes names another identifier.
    std::string beyond = CanIdAddress(0x18FEF100, 29, "Byte", CanIdRangeForWidth(1).indexMax + 1, "Read");
    devcommon::DataPointInfo info;
    EXPECT_FALSE(krax::ResolveAddress(beyond, "", true, info));
}

} // namespace
