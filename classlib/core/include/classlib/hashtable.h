#pragma once
// Hash map from 32-bit keys to pointers, C style. Nodes come from blocks of
// a fixed number of nodes and are recycled through a free list.
#include <cstdint>

struct S_HASHNODE {
    S_HASHNODE* next = nullptr;
    uint32_t key = 0;
    void* value = nullptr;
};

struct S_HASHBLOCK;

struct S_HASHTABLE {
    S_HASHNODE** buckets = nullptr; // null until the first insertion
    uint32_t bucketCount = 17;
    uint32_t count = 0;
    S_HASHNODE* freeList = nullptr;
    S_HASHBLOCK* blocks = nullptr;
    uint32_t blockSize = 0; // nodes per block; 0 until Hash_Init

    S_HASHTABLE() = default;
    ~S_HASHTABLE();
    S_HASHTABLE(const S_HASHTABLE&) = delete;
    S_HASHTABLE& operator=(const S_HASHTABLE&) = delete;
};

// Iteration position: null after the last entry.
using HASHPOSITION = void*;

void Hash_Init(S_HASHTABLE* table, uint32_t blockSize);
// Only on an empty table and for a nonzero count.
void Hash_InitBuckets(S_HASHTABLE* table, uint32_t bucketCount, bool allocate);
void Hash_RemoveAll(S_HASHTABLE* table);
bool Hash_IsEmpty(const S_HASHTABLE* table);
uint32_t Hash_GetBucketCount(const S_HASHTABLE* table);
uint32_t Hash_GetCount(const S_HASHTABLE* table);
bool Hash_Lookup(const S_HASHTABLE* table, uint32_t key, void** value);
bool Hash_SetAt(S_HASHTABLE* table, uint32_t key, void* value);
bool Hash_RemoveKey(S_HASHTABLE* table, uint32_t key);
// Entries come in bucket order and, within a bucket, newest first.
HASHPOSITION Hash_GetStartPosition(const S_HASHTABLE* table);
void Hash_GetNextAssoc(const S_HASHTABLE* table, HASHPOSITION* position, uint32_t* key, void** value);
