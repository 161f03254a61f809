// Linker map readers and the hardware table reader.
#pragma once

#include <tellmar/device_api.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One symbol of a map: address and name cut to 24 characters, filled up
// with blanks, terminated. A table ends with a record of value 0 and an
// empty name.
struct S_MAPSYMBOL {
    DWORD Value;
    char Name[28];
};
static_assert(sizeof(S_MAPSYMBOL) == 32);

namespace devcommon {

// A symbol table read from one map file; immutable once read, so it can be
// shared between threads.
class MapTable {
public:
    MapTable();
    void Add(DWORD value, std::string_view name);
    // Builds the lookup indexes; the readers call it once after the last Add.
    void Finish();
    size_t Count() const { return symbols_.size() - 1; }
    // The records followed by the end mark.
    const S_MAPSYMBOL* Records() const { return symbols_.data(); }

    // Address of the first record whose 24-character name equals the first
    // 24 characters of the field, without regard to case; false when the
    // field is shorter than 24 characters or no record has it.
    bool FindPadded(std::string_view field, DWORD& value) const;
    // Whether a record's name, blanks cut at both ends, equals the name, blanks
    // cut, without regard to case.
    bool Exists(std::string_view name) const;
    // Address of the first record whose name, blanks cut at both ends, equals
    // the name's first 24 characters, blanks cut, without regard to case.
    bool FindTrimmed(std::string_view name, DWORD& value) const;

private:
    // Names upper-cased in 24 bytes (blank-padded, or trimmed and zero-filled)
    // in an open-addressing hash index; the first record of a name wins.
    struct Key {
        char Text[24];
        uint32_t Index;
    };
    struct Index {
        std::vector<Key> Keys;
        std::vector<uint32_t> Slots; // 1 + position in Keys, 0 for an empty slot
        void Build(std::vector<Key> keys);
        bool Find(std::string_view upperName, uint32_t& record) const;
    };
    static Key MakeKey(std::string_view upperName, uint32_t index);

    std::vector<S_MAPSYMBOL> symbols_;
    Index byPadded_;
    Index byTrimmed_;
};

// Reads a map by its name: ".m51" in any case the symbol-table format,
// anything else the allocation-listing format. Null when the symbol-table
// format cannot be opened.
std::shared_ptr<const MapTable> ReadMapFile(const std::string& path);
std::shared_ptr<const MapTable> ReadM51(const std::string& path);
std::shared_ptr<const MapTable> ReadMap167(const std::string& path);

// The cached table of one user (the resolver, a selection page): reloaded
// when another file is named or the file changes, dropped when it is gone.
// Safe to use from several threads; a table handed out stays valid for as
// long as its holder keeps it.
class MapCache {
public:
    enum class Result { Loaded, NoFile, LoadFailed, ReloadFailed };
    // Table for `path` (a local path); null with NoFile when the file does not
    // exist; null with LoadFailed when it cannot be read and nothing was
    // cached, with ReloadFailed when it replaced a cached table.
    std::shared_ptr<const MapTable> Get(const std::string& path, Result* result = nullptr);
    // As Get, for a map file as a caller names it (Windows or local form; empty
    // for none): its local path is looked up once per text while the file is there.
    std::shared_ptr<const MapTable> GetNamed(const std::string& named, Result* result = nullptr);
    // The table of the last Get, without looking at the file.
    std::shared_ptr<const MapTable> Current() const;
    void Clear();
    int LoadCount() const;

private:
    mutable std::mutex mutex_;
    std::string path_;
    int64_t time_ = 0;
    uintmax_t size_ = 0;
    std::shared_ptr<const MapTable> table_;
    int loads_ = 0;
    std::mutex namedMutex_;
    std::string named_; // the text of the last GetNamed and its local path
    std::string namedLocal_;
};

} // namespace devcommon

extern "C" {
// The process-wide table of the selection pages: each read replaces the
// previous one; the pointer stays valid until the next read or free.
const S_MAPSYMBOL* variable_read_map(const char* path);
BOOL variable_free_map();
BOOL variable_find_symbol(const S_MAPSYMBOL* table, const char* name);

// Field n of an entry of the hardware table (see the reader for details).
BOOL HwTable_GetEntryText(const char* file, const char* section, WORD id, short field, char* buffer, int bufferSize);
}
