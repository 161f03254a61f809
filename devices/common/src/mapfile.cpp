/*
 * Reads symbol names and addresses from linker map files and answers lookups by name. ReadMapFile
 * picks one of two line formats by the end of the path; the reader adds records to a MapTable and
 * calls Finish, which builds the two hash indexes the lookups need. MapCache keeps the last table
 * and loads again when the path, time or size changes, handing out shared pointers so that a table
 * in use outlives its replacement. The C functions at the end give out raw records instead, kept
 * alive by one global pointer.
 */
#include <devcommon/mapfile.h>

#include <devcommon/devlib.h>

#include <platform/file_util.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/table_file.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace devcommon {
namespace {

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Splits text into lines without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Stops at the first character that is no hex digit, so a fixed-width column with trailing blanks
// still parses; no digits at all give 0.
DWORD ParseHex(std::string_view s) {
    DWORD v = 0;
    for (char c : s) {
        if (!IsHex(c)) break;
        v = v * 16 + DWORD(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
    }
    return v;
}

bool ReadText(const std::string& path, std::string& text) {
    std::string bytes;
    if (!tdx::ReadWholeFile(fs::path(path), bytes)) return false;
    text = tdx::DecodeFileBytes(fs::path(path), bytes);
    return true;
}

// "  XROMDST<module>_name[.digits]: 0xHEX" (whole line).
bool ParseXromdst(std::string_view line, std::string& module, std::string& name, DWORD& value) {
    static constexpr std::string_view head = "  XROMDST<";
    // "  XROMDST<MOD>_abc.12: 0x1F" gives module "MOD", name "abc" and value 31. On failure module
    // and name may already be overwritten, but value is not.
    if (!line.starts_with(head)) return false;
    std::string_view rest = line.substr(head.size());
    size_t gt = rest.find('>');
    if (gt == std::string_view::npos) return false;
    module = std::string(rest.substr(0, gt));
    rest.remove_prefix(gt + 1);
    if (rest.empty() || rest[0] != '_') return false;
    rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && IsNameChar(rest[n])) ++n;
    name = std::string(rest.substr(0, n));
    rest.remove_prefix(n);
    while (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) rest.remove_prefix(1);
    if (rest.substr(0, 4) != ": 0x") return false;
    rest.remove_prefix(4);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), IsHex)) return false;
    if (name.empty()) return false;
    value = ParseHex(rest);
    return true;
}

// "Allocating common _name: SIZE at HEX" (whole line).
bool ParseCommon(std::string_view line, std::string& name, DWORD& value) {
    static constexpr std::string_view head = "Allocating common ";
    // "Allocating common _buf: 10 at A0" gives "buf" and 160; the size is skipped. As in
    // ParseXromdst, name may change even when the line is refused.
    if (!line.starts_with(head)) return false;
    std::string_view rest = line.substr(head.size());
    if (rest.empty() || rest[0] != '_') return false;
    rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && IsNameChar(rest[n])) ++n;
    name = std::string(rest.substr(0, n));
    rest.remove_prefix(n);
    if (rest.substr(0, 2) != ": ") return false;
    rest.remove_prefix(2);
    while (!rest.empty() && IsHex(rest[0])) rest.remove_prefix(1);
    if (rest.substr(0, 4) != " at ") return false;
    rest.remove_prefix(4);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), IsHex)) return false;
    if (name.empty()) return false;
    value = ParseHex(rest);
    return true;
}

// A file of the map reader that is there but no regular file (a FIFO, a
// folder, a device) is refused: said once in a box naming it, until it is a
// file again. True when refused.
bool Refused(const std::string& path, const char* what) {
    // Shared by all callers, so a path is reported once however many of them ask. Being a regular
    // file again removes it from the set, and a later relapse is reported anew.
    static std::mutex mutex;
    static std::set<std::string> told;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return false;
    std::lock_guard lock(mutex);
    if (tdx::IsRegularFile(path)) {
        told.erase(path);
        return false;
    }
    if (told.insert(path).second)
        tdx::MessageBoxAsync(std::string(what) + " '" + path + "' ist keine Datei und wird nicht gelesen!", "Map",
                             tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
    return true;
}

// Source files of the simulation product: "Device.Set" two folders above the map.
std::set<std::string> SourceFileSet(const std::string& mapPath) {
    std::set<std::string> files;
    fs::path p(mapPath);
    fs::path parent = p.parent_path();
    // Without two folder levels in the path there is nowhere to look: "out/x.map" gives an empty
    // set, while "/p/out/x.map" leads to "/p/Device.Set". ReadMap167 takes an empty set as no
    // filter.
    if (parent.empty() || !parent.has_parent_path() || parent.parent_path() == parent) return files;
    std::string devSet = FileInFolder(parent.parent_path().string(), "Device.Set");
    std::error_code ec;
    if (devSet.empty() || !fs::exists(devSet, ec) || Refused(devSet, "Die Datei")) return files;
    for (int i = 1;; ++i) {
        std::string key = "File" + std::to_string(i);
        std::string v = TrimBoth(ProfileString(devSet, "Mimrax Source-Files", key.c_str(), ""));
        // The numbering must have no gap: if File3 is missing or blank, File4 is not read.
        if (v.empty()) break;
        files.insert(Upper(v));
    }
    return files;
}

} // namespace

// The list ends with a zeroed record, whose empty Name[0] stops a walk over the raw records. Add
// overwrites that record and appends a new one.
MapTable::MapTable() { symbols_.push_back(S_MAPSYMBOL{}); }

void MapTable::Add(DWORD value, std::string_view name) {
    S_MAPSYMBOL s{};
    s.Value = value;
    size_t n = std::min<size_t>(name.size(), 24);
    // Names are padded with blanks to 24 characters and longer ones cut. Even an empty name
    // therefore starts with a blank and is not taken for the end record.
    std::memset(s.Name, ' ', 24);
    if (n) std::memcpy(s.Name, name.data(), n);
    s.Name[24] = '\0';
    symbols_.back() = s;
    symbols_.push_back(S_MAPSYMBOL{});
}

// The unused tail of Text stays zero, so keys can be hashed and compared over the full 24 bytes.
MapTable::Key MapTable::MakeKey(std::string_view upperName, uint32_t index) {
    Key k{};
    std::memcpy(k.Text, upperName.data(), std::min<size_t>(upperName.size(), 24));
    k.Index = index;
    return k;
}

// Call this after the last Add: the indexes are a snapshot, and without them the lookups find
// nothing. "Abc" is entered once as "ABC" with 21 blanks and once as "ABC" alone, each with its
// record number.
void MapTable::Finish() {
    // The end record is left out of the indexes.
    const size_t n = symbols_.size() - 1;
    std::vector<Key> padded, trimmed;
    padded.reserve(n);
    trimmed.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string_view name(symbols_[i].Name, 24);
        padded.push_back(MakeKey(Upper(name), uint32_t(i)));
        trimmed.push_back(MakeKey(Upper(TrimBoth(name)), uint32_t(i)));
    }
    byPadded_.Build(std::move(padded));
    byTrimmed_.Build(std::move(trimmed));
}

namespace {
uint64_t HashKey(const char text[24]) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (int i = 0; i < 24; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    // The slot is taken from the low bits, so higher bits are mixed into them here.
    return h ^ (h >> 29);
}
} // namespace

void MapTable::Index::Build(std::vector<Key> keys) {
    Keys = std::move(keys);
    size_t size = 16;
    while (size < Keys.size() * 2) size *= 2;
    Slots.assign(size, 0);
    for (size_t k = 0; k < Keys.size(); ++k) {
        for (size_t slot = HashKey(Keys[k].Text) & (size - 1);; slot = (slot + 1) & (size - 1)) {
            if (!Slots[slot]) {
                // Stored as k + 1, because 0 marks a free slot.
                Slots[slot] = uint32_t(k + 1);
                break;
            }
            if (std::memcmp(Keys[Slots[slot] - 1].Text, Keys[k].Text, 24) == 0) break; // the first record stays
        }
    }
}

bool MapTable::Index::Find(std::string_view upperName, uint32_t& record) const {
    // Before Build there are no slots, and the mask below would be meaningless.
    if (upperName.size() > 24 || Slots.empty()) return false;
    Key want = MakeKey(upperName, 0);
    const size_t mask = Slots.size() - 1;
    // Probes in the same order as Build. Nothing is ever removed from a built index, so a free
    // slot proves that the name is absent.
    for (size_t slot = HashKey(want.Text) & mask; Slots[slot]; slot = (slot + 1) & mask) {
        const Key& k = Keys[Slots[slot] - 1];
        if (std::memcmp(k.Text, want.Text, 24) == 0) {
            record = k.Index;
            return true;
        }
    }
    return false;
}

bool MapTable::FindPadded(std::string_view field, DWORD& value) const {
    uint32_t i = 0;
    // Blanks count here: the field must have at least 24 characters, and only the first 24 are
    // compared, in any letter case.
    if (field.size() < 24 || !byPadded_.Find(Upper(field.substr(0, 24)), i)) return false;
    value = symbols_[i].Value;
    return true;
}

// A trimmed name longer than 24 characters is not cut, so it is not found, whereas FindTrimmed
// would look for its first 24.
bool MapTable::Exists(std::string_view name) const {
    uint32_t i = 0;
    return byTrimmed_.Find(Upper(TrimBoth(name)), i);
}

bool MapTable::FindTrimmed(std::string_view name, DWORD& value) const {
    uint32_t i = 0;
    // The second trim is needed because the cut at 24 can leave a blank at the end; the stored
    // names were also trimmed after being cut.
    if (!byTrimmed_.Find(Upper(TrimBoth(TrimBoth(name).substr(0, 24))), i)) return false;
    value = symbols_[i].Value;
    return true;
}

std::shared_ptr<const MapTable> ReadM51(const std::string& path) {
    std::string text;
    if (!ReadText(path, text)) return nullptr;
    auto table = std::make_shared<MapTable>();
    bool inTable = false;
    for (std::string_view line : Lines(text)) {
        if (line.size() > 510) line = line.substr(0, 510);
        if (line.starts_with("SYMBOL TABLE OF MODULE:")) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.starts_with("X:")) {
            // The columns are fixed: four hex digits after the colon and the name from offset 30,
            // both two further right in the indented form. A line too short for a name still gives
            // a record with a blank one.
            table->Add(ParseHex(line.substr(2, 4)), line.size() > 30 ? line.substr(30) : std::string_view());
        } else if (line.starts_with("  X:")) {
            table->Add(ParseHex(line.substr(4, 4)), line.size() > 32 ? line.substr(32) : std::string_view());
        }
    }
    table->Finish();
    return table;
}

std::shared_ptr<const MapTable> ReadMap167(const std::string& path) {
    auto table = std::make_shared<MapTable>();
    std::string text;
    // An unreadable file gives an empty table here, where ReadM51 gives null, so MapCache::Get
    // reports it as Loaded.
    if (!ReadText(path, text)) return table;
    std::set<std::string> sources = SourceFileSet(path);
    std::string module, name;
    DWORD value = 0;
    for (std::string_view line : Lines(text)) {
        // The module filter applies to these lines only; common symbols carry no module and are
        // taken regardless.
        if (line.starts_with("  XROMDST<")) {
            if (ParseXromdst(line, module, name, value) && (sources.empty() || sources.count(Upper(module))))
                table->Add(value, name);
        } else if (line.starts_with("Allocating common")) {
            if (ParseCommon(line, name, value)) table->Add(value, name);
        }
    }
    table->Finish();
    return table;
}

std::shared_ptr<const MapTable> ReadMapFile(const std::string& path) {
    // Only the last three characters count, in any case; every other path is read in the second
    // format.
    if (path.size() >= 3 && tdx::EqualNoCase(std::string_view(path).substr(path.size() - 3), "m51"))
        return ReadM51(path);
    return ReadMap167(path);
}

std::shared_ptr<const MapTable> MapCache::Get(const std::string& path, Result* result) {
    // Called for its message alone; the S_ISREG test below is what turns such a path into NoFile.
    Refused(path, "Die Map-Datei");
    struct stat st {};
    bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Held during the load as well, so threads asking at the same time wait for one load instead
    // of each starting their own.
    std::lock_guard lock(mutex_);
    if (!exists) {
        path_.clear();
        table_.reset();
        if (result) *result = Result::NoFile;
        return nullptr;
    }
    // Time and size are taken before reading, so a later write normally shows as a difference on
    // the next call and causes another load.
    int64_t time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    uintmax_t size = uintmax_t(st.st_size);
    // Reload for another path, a file that changed, or a failed earlier load.
    bool replaced = false;
    if (path != path_ || !table_ || time != time_ || size != size_) {
        replaced = table_ != nullptr;
        path_ = path;
        table_ = ReadMapFile(path);
        time_ = time;
        size_ = size;
        ++loads_;
    }
    // ReloadFailed is given only by the call that lost a table it had. The next failing call finds
    // none to replace and gives LoadFailed.
    if (result) *result = table_ ? Result::Loaded : replaced ? Result::ReloadFailed : Result::LoadFailed;
    return table_;
}

// Remembers the resolved path as long as the name stays the same, which saves the disk lookup on
// repeated calls. namedMutex_ is released before Get takes mutex_, so the two are not held
// together.
std::shared_ptr<const MapTable> MapCache::GetNamed(const std::string& named, Result* result) {
    std::string local;
    {
        std::lock_guard lock(namedMutex_);
        if (named.empty() || named != named_) {
            named_ = named;
            namedLocal_ = named.empty() ? std::string() : LocalPath(named);
        }
        local = namedLocal_;
    }
    Result r = Result::NoFile;
    std::shared_ptr<const MapTable> table = Get(local, &r);
    if (r == Result::NoFile) {
        // Look the path up again next time: the file may come back in another case.
        std::lock_guard lock(namedMutex_);
        named_.clear();
    }
    if (result) *result = r;
    return table;
}

std::shared_ptr<const MapTable> MapCache::Current() const {
    std::lock_guard lock(mutex_);
    return table_;
}

// Tables already handed out stay valid. The load counter is kept, and the next Get reads the file
// again because table_ is null.
void MapCache::Clear() {
    std::lock_guard lock(mutex_);
    path_.clear();
    table_.reset();
}

int MapCache::LoadCount() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

} // namespace devcommon

namespace {
std::mutex g_pageTableMutex;
// Owns the records whose raw address variable_read_map returns. The next such call with a path, or
// variable_free_map, can make the earlier address invalid.
std::shared_ptr<const devcommon::MapTable> g_pageTable;
} // namespace

extern "C" const S_MAPSYMBOL* variable_read_map(const char* path) {
    if (!path) return nullptr;
    auto table = devcommon::ReadMapFile(devcommon::LocalPath(path));
    std::lock_guard lock(g_pageTableMutex);
    g_pageTable = table;
    // Null after a failed load, and by then the previous table has been let go too.
    return table ? table->Records() : nullptr;
}

extern "C" BOOL variable_free_map() {
    std::lock_guard lock(g_pageTableMutex);
    if (!g_pageTable) return FALSE;
    g_pageTable.reset();
    return TRUE;
}

extern "C" BOOL variable_find_symbol(const S_MAPSYMBOL* table, const char* name) {
    if (!table || !name) return FALSE;
    std::string want = devcommon::TrimBoth(name);
    // Walks to the record with an empty Name[0], so the table must end with one, as MapTable's
    // lists do. Blanks around either name and letter case are ignored.
    for (const S_MAPSYMBOL* s = table; s->Name[0]; ++s)
        if (tdx::EqualNoCase(devcommon::TrimBoth(std::string_view(s->Name, strnlen(s->Name, 24))), want)) return TRUE;
    return FALSE;
}

// On FALSE the buffer is left untouched; on TRUE the text may have been shortened to fit.
extern "C" BOOL HwTable_GetEntryText(const char* file, const char* section, WORD id, short field, char* buffer,
                                     int bufferSize) {
    if (!file || !section || !buffer || bufferSize <= 0) return FALSE;
    auto value = tdx::ReadTableField(file, section, id, field, {.stopAtNextSection = false});
    if (!value) return FALSE;
    devcommon::CopyToBuffer(buffer, size_t(bufferSize), *value);
    return TRUE;
}
