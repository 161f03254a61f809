/*
 * Checks the byte layout of a dragged module block by encoding, decoding and refusing broken
 * input, and the rule for which position takes which module.
 */
#include "selection/dragblock.h"

#include <gtest/gtest.h>

using namespace sel;

TEST(DragBlockTest, LayoutRoundTripAndRefusals) {
    const auto list = EncodeDragBlock(false, {7, 99, "AIO 4"});
    ASSERT_EQ(list.size(), 5u + 16);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(list[4], 0); // the list writes no handle
    EXPECT_EQ(list[8], 0);
    const auto tree = EncodeDragBlock(true, {63, 64, "AIO 4"});
    ASSERT_EQ(tree.size(), 5u + 17);
    EXPECT_EQ(tree[4], 64);
    auto back = DecodeDragBlock(tree);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, 63u);
    EXPECT_EQ(back->handle, 64u);
    EXPECT_EQ(back->name, "AIO 4");
    std::vector<uint8_t> shortBlock(12, 0);
    EXPECT_FALSE(DecodeDragBlock(shortBlock));
    // These 14 bytes are longer than the shortest valid block of 13, so the refusal comes from the
    // missing terminator.
    std::vector<uint8_t> noNul(12, 0);
    noNul.insert(noNul.end(), {'A', 'B'});
    EXPECT_FALSE(DecodeDragBlock(noNul));
    std::vector<uint8_t> empty(13, 0);
    ASSERT_TRUE(DecodeDragBlock(empty));
    EXPECT_EQ(DecodeDragBlock(empty)->name, "");
}

// The second argument marks a base module. 63 is the last position, so 64 and -1 are refused even
// for an ordinary module.
TEST(DragBlockTest, BaseModulesOnlyAtPositionZero) {
    EXPECT_TRUE(ModuleFitsPosition(0, true));
    EXPECT_FALSE(ModuleFitsPosition(0, false));
    EXPECT_FALSE(ModuleFitsPosition(5, true));
    EXPECT_TRUE(ModuleFitsPosition(63, false));
    EXPECT_FALSE(ModuleFitsPosition(64, false));
    EXPECT_FALSE(ModuleFitsPosition(-1, false));
}
