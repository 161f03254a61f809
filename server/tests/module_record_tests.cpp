// What a place on a module's bytes knows: bytes laid by a place alone on its
// run reach every place that comes onto those bytes later, as long as the
// module was not forgotten in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tellmar/driver_api.h>

#include "module_record.h"

namespace {

using tlm::BytePlace;
using tlm::ModuleBytes;
using tlm::ModuleRecord;

class ModuleRecordTest : public ::testing::Test {
protected:
    void Put(BytePlace& at, uint64_t first, DWORD writeBytes, DWORD readBytes) {
        S_DATAPOINTPLACE where{1, 0, first, writeBytes, readBytes};
        bytes.Place(at, modules, own, &where, 0, true);
    }
    // Bytes [0, n) as the place knows them; nullopt for an unknown one.
    static std::vector<std::optional<BYTE>> Seen(BytePlace& at, size_t n) {
        std::vector<std::optional<BYTE>> seen;
        for (size_t i = 0; i < n; ++i) {
            BYTE value = 0;
            seen.push_back(at.Known(i, &value) ? std::optional<BYTE>(value) : std::nullopt);
        }
        return seen;
    }
    static std::vector<std::optional<BYTE>> Of(std::initializer_list<int> values) {
        std::vector<std::optional<BYTE>> seen;
        for (int v : values) seen.push_back(v < 0 ? std::nullopt : std::optional<BYTE>(BYTE(v)));
        return seen;
    }
    void Forget() { ModuleBytes::Forget(modules, false); }

    ModuleBytes bytes;
    ModuleRecord own;
    std::vector<ModuleRecord*> modules;
    const BYTE a[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    const BYTE b[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
};

TEST_F(ModuleRecordTest, BytesLaidAloneReachWhoComesOntoThem) {
    // The newcomer's bytes [0, 4) are the module's [0x12, 0x16).
    struct Case {
        const char* what;
        uint64_t first; // of the place laid alone
        DWORD bytes;
        bool beside; // another run at 0x15 the newcomer reaches too
        bool forget; // the module forgotten after the lay
        std::vector<std::optional<BYTE>> seen;
    };
    const Case cases[] = {
        {"the same bytes", 0x12, 4, false, false, Of({0x11, 0x12, 0x13, 0x14})},
        {"a run the newcomer lies inside", 0x10, 8, false, false, Of({0x13, 0x14, 0x15, 0x16})},
        {"a run the newcomer widens", 0x14, 2, false, false, Of({-1, -1, 0x11, 0x12})},
        {"a run joined to another one", 0x10, 4, true, false, Of({0x13, 0x14, -1, -1})},
        {"forgotten since", 0x12, 4, false, true, Of({-1, -1, -1, -1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BytePlace alone, beside, newcomer;
        Put(alone, c.first, c.bytes, c.bytes);
        if (c.beside) Put(beside, 0x15, 1, 1);
        alone.Lay(a, c.bytes);
        if (c.forget) Forget();
        Put(newcomer, 0x12, 4, 4);
        EXPECT_EQ(Seen(newcomer, 4), c.seen);
        // And the place that laid them still knows them.
        std::vector<std::optional<BYTE>> own(c.bytes);
        if (!c.forget) own.assign(a, a + c.bytes);
        EXPECT_EQ(Seen(alone, c.bytes), own);
    }
}

TEST_F(ModuleRecordTest, TheLatestLayOfAPlaceCounts) {
    struct Case {
        const char* what;
        DWORD first, second; // bytes of the two lays
        bool forgetBetween;
        std::vector<std::optional<BYTE>> seen;
    };
    const Case cases[] = {
        {"a wider lay over a narrow one", 2, 4, false, Of({0x21, 0x22, 0x23, 0x24})},
        {"a narrow lay over a wide one", 4, 2, false, Of({0x21, 0x22, 0x13, 0x14})},
        {"a narrow lay after forgetting", 4, 2, true, Of({0x21, 0x22, -1, -1})},
        {"a wide lay after forgetting", 2, 4, true, Of({0x21, 0x22, 0x23, 0x24})},
    };
    for (const Case& c : cases)
        for (const bool standInFirst : {false, true}) {
            SCOPED_TRACE(c.what + std::string(standInFirst ? ", asked by a stand-in first" : ""));
            BytePlace point, standIn;
            Put(point, 0x20, 4, 4);
            point.Lay(a, c.first);
            if (c.forgetBetween) Forget();
            point.Lay(b, c.second);
            if (standInFirst) {
                standIn.Share(point);
                EXPECT_EQ(Seen(standIn, 4), c.seen);
                standIn.Release();
            }
            EXPECT_EQ(Seen(point, 4), c.seen);
        }
}

TEST_F(ModuleRecordTest, BytesLaidAfterAStandInLeftReachTheNextOne) {
    BytePlace point, standIn, later;
    Put(point, 0x30, 4, 4);
    standIn.Share(point);
    point.Lay(a, 4);
    standIn.Release();
    point.Lay(b, 2);
    later.Share(point);
    EXPECT_EQ(Seen(later, 4), Of({0x21, 0x22, 0x13, 0x14}));
    // Laid again by the stand-in: the point knows it.
    later.Lay(a, 4);
    EXPECT_EQ(Seen(point, 4), Of({0x11, 0x12, 0x13, 0x14}));
    // A point leaving its run to a stand-in alone leaves nothing believed there.
    point.Release();
    EXPECT_EQ(Seen(later, 4), Of({-1, -1, -1, -1}));
}

} // namespace
