/*
 * Checks the hash table through its C-style functions, which take the table by pointer. The cases
 * store small numbers as pointers and read them back by lookup or by a full walk, whose order
 * shows which bucket a key went to. One case also looks straight at the table's members to see
 * that they are released with the last entry. Except for the calls with a null table, Hash_Init
 * comes before any other call.
 */
#include "classlib/hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Collects the entries in walk order. Hash_GetNextAssoc moves pos on and a null pos ends the loop,
// so an empty table gives an empty list.
std::vector<std::pair<uint32_t, void*>> Walk(const S_HASHTABLE& t) {
    std::vector<std::pair<uint32_t, void*>> out;
    HASHPOSITION pos = Hash_GetStartPosition(&t);
    while (pos) {
        uint32_t key = 0;
        void* value = nullptr;
        Hash_GetNextAssoc(&t, &pos, &key, &value);
        out.emplace_back(key, value);
    }
    return out;
}

TEST(HashTable, SetLookupReplaceRemove) {
    S_HASHTABLE t;
    Hash_Init(&t, 4);
    EXPECT_TRUE(Hash_IsEmpty(&t));
    EXPECT_EQ(Hash_GetBucketCount(&t), 17u);
    void* v = nullptr;
    EXPECT_FALSE(Hash_Lookup(&t, 5, &v));
    for (uint32_t k = 0; k < 10; ++k) ASSERT_TRUE(Hash_SetAt(&t, k * 7, P(k + 100)));
    EXPECT_EQ(Hash_GetCount(&t), 10u);
    // Key 63 is 9 * 7, so it was stored with 9 + 100 = 109.
    ASSERT_TRUE(Hash_Lookup(&t, 63, &v));
    EXPECT_EQ(v, P(109));
    // Replacing keeps the count.
    ASSERT_TRUE(Hash_SetAt(&t, 63, P(1)));
    EXPECT_EQ(Hash_GetCount(&t), 10u);
    ASSERT_TRUE(Hash_Lookup(&t, 63, &v));
    EXPECT_EQ(v, P(1));
    EXPECT_TRUE(Hash_RemoveKey(&t, 63));
    EXPECT_FALSE(Hash_RemoveKey(&t, 63));
    EXPECT_FALSE(Hash_Lookup(&t, 63, &v));
    EXPECT_EQ(Hash_GetCount(&t), 9u);
    // Freed nodes are used again: more entries than fit the blocks so far.
    for (uint32_t k = 1000; k < 1040; ++k) ASSERT_TRUE(Hash_SetAt(&t, k, P(k)));
    EXPECT_EQ(Hash_GetCount(&t), 49u);
    for (uint32_t k = 1000; k < 1040; ++k) {
        ASSERT_TRUE(Hash_Lookup(&t, k, &v));
        EXPECT_EQ(v, P(k));
    }
}

TEST(HashTable, BucketsFollowTheKeyShiftedByFour) {
    S_HASHTABLE t;
    Hash_Init(&t, 8);
    // 0..15 share bucket 0, 16 is in bucket 1, 17*16 is in bucket 0 again.
    ASSERT_TRUE(Hash_SetAt(&t, 16, P(3)));
    ASSERT_TRUE(Hash_SetAt(&t, 15, P(1)));
    ASSERT_TRUE(Hash_SetAt(&t, 17 * 16, P(2)));
    ASSERT_TRUE(Hash_SetAt(&t, 0, P(0)));
    // The bucket is (key >> 4) % 17: 272 >> 4 is 17, which gives 0. Key 16 went in first but comes
    // last, as bucket 1 follows bucket 0.
    auto entries = Walk(t);
    // Bucket order, newest first within a bucket.
    std::vector<std::pair<uint32_t, void*>> expected{{0, P(0)}, {17 * 16, P(2)}, {15, P(1)}, {16, P(3)}};
    EXPECT_EQ(entries, expected);
}

TEST(HashTable, RemovingTheLastEntryReleasesEverything) {
    S_HASHTABLE t;
    Hash_Init(&t, 2);
    ASSERT_TRUE(Hash_SetAt(&t, 1, P(1)));
    ASSERT_TRUE(Hash_SetAt(&t, 2, P(2)));
    // With a block size of 2 the third entry does not fit the first block, so the release below
    // covers more than one.
    ASSERT_TRUE(Hash_SetAt(&t, 3, P(3)));
    ASSERT_TRUE(Hash_RemoveKey(&t, 2));
    ASSERT_TRUE(Hash_RemoveKey(&t, 1));
    EXPECT_NE(t.buckets, nullptr);
    ASSERT_TRUE(Hash_RemoveKey(&t, 3));
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(t.blocks, nullptr);
    EXPECT_EQ(t.freeList, nullptr);
    EXPECT_EQ(Hash_GetStartPosition(&t), nullptr);
    // Works again without a new initialisation.
    ASSERT_TRUE(Hash_SetAt(&t, 9, P(9)));
    void* v = nullptr;
    ASSERT_TRUE(Hash_Lookup(&t, 9, &v));
    EXPECT_EQ(v, P(9));
    Hash_RemoveAll(&t);
    EXPECT_TRUE(Hash_IsEmpty(&t));
    EXPECT_TRUE(Walk(t).empty());
}

TEST(HashTable, NullTableAndUninitialisedTable) {
    EXPECT_FALSE(Hash_SetAt(nullptr, 1, P(1)));
    // A null table is not reported as empty, although its count is 0.
    EXPECT_FALSE(Hash_IsEmpty(nullptr));
    EXPECT_EQ(Hash_GetCount(nullptr), 0u);
    EXPECT_EQ(Hash_GetStartPosition(nullptr), nullptr);
    // Without a block size no node can be had.
    S_HASHTABLE t;
    Hash_Init(&t, 0);
    EXPECT_FALSE(Hash_SetAt(&t, 1, P(1)));
    EXPECT_EQ(Hash_GetCount(&t), 0u);
}

TEST(HashTable, OtherBucketCountOnlyWhileEmpty) {
    S_HASHTABLE t;
    Hash_Init(&t, 4);
    Hash_InitBuckets(&t, 5, true);
    EXPECT_EQ(Hash_GetBucketCount(&t), 5u);
    ASSERT_TRUE(Hash_SetAt(&t, 16 * 5, P(1))); // bucket 0 of 5
    ASSERT_TRUE(Hash_SetAt(&t, 16, P(2)));     // bucket 1
    Hash_InitBuckets(&t, 31, true);            // not empty: ignored
    EXPECT_EQ(Hash_GetBucketCount(&t), 5u);
    auto entries = Walk(t);
    ASSERT_EQ(entries.size(), 2u);
    // 80 >> 4 is 5, so key 80 comes first only with 5 buckets; with 17 it would sit in bucket 5,
    // behind key 16.
    EXPECT_EQ(entries[0].first, 80u);
}

} // namespace
