/*
 * Maps 32-bit keys to untyped pointers by chaining nodes from an array of buckets. Nodes come from
 * blocks and go round through a free list, so a block is released with the whole table and not
 * node by node. The bucket array is made by the first insertion if it is not there yet, and taking
 * out the last entry gives back buckets and blocks while the bucket count and block size stay for
 * later use. The values belong to the caller: the table does not free them.
 */
#include "classlib/hashtable.h"

#include <memory>
#include <new>

// One allocation of blockSize nodes; their addresses stay fixed until the block goes, which the
// chains, the free list and the walk positions rely on.
struct S_HASHBLOCK {
    S_HASHBLOCK* next = nullptr;
    std::unique_ptr<S_HASHNODE[]> nodes;
};

namespace {

// The start marker: never a node address.
HASHPOSITION const kBeforeStart = reinterpret_cast<HASHPOSITION>(static_cast<uintptr_t>(-1));

// The low four bits are dropped, so keys 0x10 to 0x1F share a bucket; with 17 buckets 0x120 gives
// 18 % 17 = 1, the bucket of 0x10 too. The bucket count must not be 0.
uint32_t BucketOf(const S_HASHTABLE* table, uint32_t key) { return (key >> 4) % table->bucketCount; }

S_HASHNODE* TakeNode(S_HASHTABLE* table) {
    if (!table->freeList) {
        if (table->blockSize == 0) return nullptr;
        auto* block = new (std::nothrow) S_HASHBLOCK;
        if (!block) return nullptr;
        block->nodes.reset(new (std::nothrow) S_HASHNODE[table->blockSize]);
        if (!block->nodes) {
            delete block;
            return nullptr;
        }
        block->next = table->blocks;
        table->blocks = block;
        // Pushed from the last to the first, so that the first node is taken first.
        for (uint32_t i = table->blockSize; i-- > 0;) {
            block->nodes[i].next = table->freeList;
            table->freeList = &block->nodes[i];
        }
    }
    S_HASHNODE* node = table->freeList;
    table->freeList = node->next;
    ++table->count;
    node->next = nullptr;
    node->key = 0;
    node->value = nullptr;
    return node;
}

// The caller must have unlinked the node from its chain first. Returning the last one frees the
// buckets and every block, this node included, so no node or link pointer may be used afterwards.
void ReturnNode(S_HASHTABLE* table, S_HASHNODE* node) {
    node->next = table->freeList;
    table->freeList = node;
    --table->count;
    if (table->count == 0) Hash_RemoveAll(table);
}

S_HASHNODE* FirstFrom(const S_HASHTABLE* table, uint32_t bucket) {
    if (!table->buckets) return nullptr;
    for (; bucket < table->bucketCount; ++bucket)
        if (table->buckets[bucket]) return table->buckets[bucket];
    return nullptr;
}

} // namespace

S_HASHTABLE::~S_HASHTABLE() { Hash_RemoveAll(this); }

void Hash_Init(S_HASHTABLE* table, uint32_t blockSize) {
    if (!table || blockSize == 0) return;
    Hash_RemoveAll(table);
    table->bucketCount = 17;
    table->blockSize = blockSize;
}

void Hash_InitBuckets(S_HASHTABLE* table, uint32_t bucketCount, bool allocate) {
    // Another bucket count would send existing keys to other buckets, hence the refusal while
    // entries exist.
    if (!table || table->count != 0 || bucketCount == 0) return;
    delete[] table->buckets;
    table->buckets = nullptr;
    if (allocate) table->buckets = new S_HASHNODE*[bucketCount]();
    table->bucketCount = bucketCount;
}

void Hash_RemoveAll(S_HASHTABLE* table) {
    if (!table) return;
    delete[] table->buckets;
    table->buckets = nullptr;
    while (S_HASHBLOCK* block = table->blocks) {
        table->blocks = block->next;
        delete block;
    }
    table->count = 0;
    table->freeList = nullptr;
}

bool Hash_IsEmpty(const S_HASHTABLE* table) { return table && table->count == 0; }

uint32_t Hash_GetBucketCount(const S_HASHTABLE* table) { return table ? table->bucketCount : 0; }

uint32_t Hash_GetCount(const S_HASHTABLE* table) { return table ? table->count : 0; }

bool Hash_Lookup(const S_HASHTABLE* table, uint32_t key, void** value) {
    if (!table || !table->buckets) return false;
    for (S_HASHNODE* n = table->buckets[BucketOf(table, key)]; n; n = n->next)
        if (n->key == key) {
            if (value) *value = n->value;
            return true;
        }
    return false;
}

bool Hash_SetAt(S_HASHTABLE* table, uint32_t key, void* value) {
    if (!table) return false;
    if (!table->buckets) {
        table->buckets = new (std::nothrow) S_HASHNODE*[table->bucketCount]();
        if (!table->buckets) return false;
    }
    uint32_t bucket = BucketOf(table, key);
    S_HASHNODE* node = table->buckets[bucket];
    while (node && node->key != key) node = node->next;
    if (!node) {
        node = TakeNode(table);
        if (!node) return false;
        node->key = key;
        node->next = table->buckets[bucket];
        table->buckets[bucket] = node;
    }
    node->value = value;
    return true;
}

bool Hash_RemoveKey(S_HASHTABLE* table, uint32_t key) {
    if (!table || !table->buckets) return false;
    S_HASHNODE** link = &table->buckets[BucketOf(table, key)];
    for (; *link; link = &(*link)->next)
        if ((*link)->key == key) {
            S_HASHNODE* node = *link;
            *link = node->next;
            ReturnNode(table, node);
            return true;
        }
    return false;
}

HASHPOSITION Hash_GetStartPosition(const S_HASHTABLE* table) {
    return Hash_GetCount(table) == 0 ? nullptr : kBeforeStart;
}

// The position names the node to deliver next, so the entry just delivered can be removed without
// breaking the walk; removing the one still to come leaves the position on a node that is no
// longer in the table. After the last entry the position is null.
void Hash_GetNextAssoc(const S_HASHTABLE* table, HASHPOSITION* position, uint32_t* key, void** value) {
    if (!table || !position || !*position) return;
    S_HASHNODE* node = *position == kBeforeStart ? FirstFrom(table, 0) : static_cast<S_HASHNODE*>(*position);
    if (!node) {
        *position = nullptr;
        return;
    }
    if (key) *key = node->key;
    if (value) *value = node->value;
    S_HASHNODE* next = node->next ? node->next : FirstFrom(table, BucketOf(table, node->key) + 1);
    *position = next;
}
