/*
 * Keeps registry hives as text files in the .reg export form and reads, edits and rewrites them.
 * Each query parses the hive file into a list of lines and looks only at that list, so no parsed
 * state outlives a call. Changes run through ModifyFile, which locks the file, loads it, lets a
 * callback edit the lines and writes the result if the callback reports a change. Lines that
 * cannot be parsed stay in the list as raw text, so a rewrite carries them along unless their key
 * is deleted. Failures leave a message for the calling thread, which LastError returns.
 */
#include "platform/settings.h"

#include "platform/byteorder.h"
#include "platform/debug.h"
#include "platform/encoding.h"
#include "platform/file_util.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace tdx {

namespace {

// Success does not clear this, so the text means something only right after a failed call. A
// malformed line sets it too, even when the read as a whole succeeds.
thread_local std::string t_settingsError;

// A hive file is a few keys of our own: anything larger is refused whole
// (every read parses the file).
constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

void SettingsFail(const std::string& text) {
    t_settingsError = text;
    DebugString("settings: " + text);
}

// The malformed lines of a file are reported once per version of the file
// (its content), not on every read.
std::mutex g_reportedMutex;
// Maps a path to the hash of the last malformed content reported for it. Only the latest is kept:
// malformed texts A, B and A again are reported three times, while a clean version in between
// changes nothing here.
std::map<std::string, size_t> g_reportedVersion;

void ReportMalformed(const std::string& path, const std::string& text, const std::vector<std::string>& complaints) {
    if (complaints.empty()) return;
    // Set before the check for repeats, so the calling thread gets the message even when the debug
    // output is suppressed.
    t_settingsError = complaints.back();
    size_t version = std::hash<std::string>{}(text);
    {
        std::lock_guard lock(g_reportedMutex);
        auto [it, fresh] = g_reportedVersion.try_emplace(path, version);
        if (!fresh && it->second == version) return;
        it->second = version;
    }
    for (const std::string& c : complaints) DebugString("settings: " + c);
}

// Carriage returns count as blanks here, so a line from a CRLF file trims like one from an LF
// file. Text of blanks alone gives an empty string.
std::string TrimmedCopy(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// Key paths compare without case, with either separator and without outer separators.
std::string CanonicalKey(std::string_view key) {
    // Repeated separators collapse because one is skipped whenever the output is empty or already
    // ends in one: "/Software//Foo/" becomes "software\foo". Only ASCII letters are lowered, so
    // keys that differ in the case of other letters stay distinct.
    std::string out;
    for (char c : key) {
        char d = (c == '/') ? '\\' : c;
        if (d == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += (d >= 'A' && d <= 'Z') ? char(d - 'A' + 'a') : d;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One logical line of a hive file: a section header, a value or anything else (kept as it is).
struct HiveLine {
    // Rendering writes this text and ignores the parsed fields, so whoever changes value or key
    // must rebuild raw as well.
    std::string raw; // the text as read (continuations joined with their line breaks)
    enum Kind { Other, Section, BrokenSection, Value } kind = Other;
    std::string key;         // canonical key of a section header
    std::string keySpelling; // as written
    RegValue value;          // for Value lines
};

// Expects pos on the opening quote and leaves it just past the closing one, so the caller can look
// at what follows. The text is appended to out, which is not cleared, and a failure may leave part
// of it there. A backslash before any character other than n, r or 0 gives that character itself.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        if (c == '\\') {
            if (pos >= s.size()) return false;
            char n = s[pos++];
            if (n == 'n') out += '\n';
            else if (n == 'r') out += '\r';
            else if (n == '0') out += '\0';
            else out += n;
        } else {
            out += c;
        }
    }
    return false;
}

// Counterpart of ParseQuoted. Line breaks must be escaped because ParseDocument splits the file at
// them before it looks at quotes.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    out += '"';
    return out;
}

// Bytes are pairs of hex digits with separators between them: "0a,ff" gives 10 and 255. An empty
// list succeeds with no bytes, and bytes parsed before an error remain in out.
bool ParseHexList(std::string_view s, std::vector<uint8_t>& out) {
    size_t pos = 0;
    while (pos < s.size()) {
        char c = s[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '\\') {
            ++pos;
            continue;
        }
        if (pos + 1 >= s.size()) return false;
        int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi * 16 + lo));
        pos += 2;
        // A third digit in a row means the bytes are not separated: "abc" is refused instead of
        // being read as ab and a stray c.
        if (pos < s.size() && HexDigit(s[pos]) >= 0) return false;
    }
    return true;
}

// Fills value from one trimmed logical line, or sets why and returns false; value may then be half
// filled, and the caller must not use it. The sign @ stands for the key's default value, which is
// held under an empty name.
bool ParseValueLine(std::string_view text, RegValue& value, std::string& why) {
    size_t pos = 0;
    std::string name;
    if (!text.empty() && text[0] == '@') {
        pos = 1;
    } else if (!ParseQuoted(text, pos, name)) {
        why = "value name is not quoted";
        return false;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] != '=') {
        why = "'=' missing";
        return false;
    }
    ++pos;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    std::string_view rest = text.substr(pos);
    value.name = name;
    value.data.clear();
    if (!rest.empty() && rest[0] == '"') {
        std::string s;
        size_t p = 0;
        // Only blanks may follow the closing quote, so a comment behind the text makes the whole
        // line fail.
        if (!ParseQuoted(rest, p, s) || !TrimmedCopy(rest.substr(p)).empty()) {
            why = "unterminated text";
            return false;
        }
        value.type = REG_SZ;
        value.data.assign(s.begin(), s.end());
        // The file form has no terminator, but the stored bytes do: "ab" becomes 61 62 00.
        // FormatValueLine relies on that NUL to choose the text form again.
        value.data.push_back(0);
        return true;
    }
    if (rest.substr(0, 6) == "dword:") {
        std::string digits = TrimmedCopy(rest.substr(6));
        // Eight digits are the most that fit in 32 bits, so the loop below cannot overflow. For
        // "dword:1f" it computes 1 * 16 + 15 = 31, stored as 1f 00 00 00.
        if (digits.empty() || digits.size() > 8) {
            why = "bad dword";
            return false;
        }
        uint32_t v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) {
                why = "bad dword";
                return false;
            }
            v = v * 16 + uint32_t(d);
        }
        value.type = REG_DWORD;
        value.data.resize(4);
        PutLe32(value.data.data(), v);
        return true;
    }
    if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
        uint32_t type = REG_BINARY;
        // With "hex:" the colon is at 3 and the type stays binary. With "hex(7):" the closing
        // bracket is at 5 and the colon must follow at 6; a bracket at 4 would mean an empty type.
        // The digits between are hexadecimal, at most eight of them.
        size_t colon = rest.find(':');
        if (rest[3] == '(') {
            size_t close = rest.find(')');
            if (close == std::string_view::npos || close + 1 != colon || close == 4) {
                why = "bad hex type";
                return false;
            }
            type = 0;
            for (size_t i = 4; i < close; ++i) {
                int d = HexDigit(rest[i]);
                if (d < 0 || i - 4 >= 8) {
                    why = "bad hex type";
                    return false;
                }
                type = type * 16 + uint32_t(d);
            }
        }
        value.type = type;
        if (!ParseHexList(rest.substr(colon + 1), value.data)) {
            why = "bad hex bytes";
            return false;
        }
        return true;
    }
    why = "unknown value form";
    return false;
}

// Picks the readable form only when ParseValueLine would restore the same type and bytes from it.
// A string without a final NUL, with a NUL inside or with invalid UTF-8 therefore falls through to
// the hex form, as does a dword that is not four bytes long.
std::string FormatValueLine(const RegValue& value) {
    std::string out = value.name.empty() ? "@" : Quote(value.name);
    out += '=';
    // The longest results, "dword:" with eight digits and "hex(ffffffff):", take 14 characters
    // plus the terminator, so 16 bytes are enough.
    char buf[16];
    if (value.type == REG_SZ && !value.data.empty() && value.data.back() == 0) {
        // Only a plain text with one final NUL can take the text form.
        std::string s(value.data.begin(), value.data.end() - 1);
        if (s.find('\0') == std::string::npos && IsValidUtf8(s)) return out + Quote(s);
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const uint32_t v = GetLe32(value.data.data());
        snprintf(buf, sizeof buf, "dword:%08x", v);
        return out + buf;
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        snprintf(buf, sizeof buf, "hex(%x):", value.type);
        out += buf;
    }
    for (size_t i = 0; i < value.data.size(); ++i) {
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", value.data[i]);
        out += buf;
    }
    return out;
}

struct HiveDocument {
    std::vector<HiveLine> lines;
    // These defaults are what a missing file starts with, since LoadDocument returns before it
    // sets encoding or line ends.
    FileEncoding encoding = FileEncoding::Cp1252;
    std::string eol = "\r\n";
    bool exists = false;
};

void ParseDocument(const std::string& path, const std::string& text, HiveDocument& doc) {
    std::vector<std::string> complaints;
    auto Complain = [&](std::string complaint) { complaints.push_back(std::move(complaint)); };
    // One CRLF anywhere, or no line break at all, selects CRLF. A file with mixed line ends is
    // thus written with CRLF throughout at its next change.
    doc.eol = (text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos) ? "\r\n" : "\n";
    size_t pos = 0;
    int lineNo = 0;
    bool inBrokenSection = false; // values under a malformed key line belong to no key
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = (end == std::string::npos) ? text.size() : end + 1;
        std::string raw = text.substr(pos, (end == std::string::npos ? text.size() : end) - pos);
        ++lineNo;
        // A value line ending in a backslash goes on in the next line; a
        // comment or key line ending in a backslash does not. The pieces are
        // appended in place, so a value over many lines is read in linear time.
        std::string logical = raw.substr(std::min(raw.find_first_not_of(" \t\r"), raw.size()));
        const bool valueLine = !logical.empty() && (logical[0] == '"' || logical[0] == '@');
        while (valueLine) {
            while (!logical.empty() && (logical.back() == ' ' || logical.back() == '\t' || logical.back() == '\r'))
                logical.pop_back();
            // A backslash with nothing to continue stays in the logical line. In a hex list that
            // does no harm, as ParseHexList skips backslashes.
            if (logical.empty() || logical.back() != '\\' || next >= text.size()) break;
            size_t e2 = text.find('\n', next);
            size_t n2 = (e2 == std::string::npos) ? text.size() : e2 + 1;
            const std::string_view more =
                std::string_view(text).substr(next, (e2 == std::string::npos ? text.size() : e2) - next);
            // Only data goes on: a blank line, a key, a value or a comment is a line of its own.
            const size_t first = more.find_first_not_of(" \t\r");
            if (first == std::string_view::npos || more[first] == '[' || more[first] == '"' || more[first] == '@' ||
                more[first] == ';')
                break;
            // The raw text keeps backslash and line break for rewriting, while the logical one
            // loses both for parsing: "hex:01,\" followed by "  02" is parsed as "hex:01,  02".
            raw += '\n';
            raw += more;
            logical.pop_back();
            logical += more;
            next = n2;
            // Keeps the count in step with the physical lines, so a complaint about a continued
            // value names its last line.
            ++lineNo;
        }
        // Splitting at the line feed leaves the carriage return of a CRLF behind; RenderDocument
        // adds the line end again, so it must go here.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        HiveLine line;
        line.raw = raw;
        std::string t = TrimmedCopy(logical);
        if (!t.empty() && t[0] == '[') {
            // The size check refuses "[]", which would name no key.
            if (t.back() == ']' && t.size() > 2) {
                line.kind = HiveLine::Section;
                line.keySpelling = t.substr(1, t.size() - 2);
                line.key = CanonicalKey(line.keySpelling);
                inBrokenSection = false;
            } else {
                line.kind = HiveLine::BrokenSection;
                inBrokenSection = true;
                Complain(path + ":" + std::to_string(lineNo) + ": malformed key line skipped with its values");
            }
        } else if (!t.empty() && t[0] != ';' && (t[0] == '"' || t[0] == '@')) {
            std::string why;
            if (inBrokenSection)
                Complain(path + ":" + std::to_string(lineNo) + ": value under a malformed key line skipped");
            else if (ParseValueLine(t, line.value, why)) line.kind = HiveLine::Value;
            else Complain(path + ":" + std::to_string(lineNo) + ": " + why + ", line skipped");
        } else if (!t.empty() && t[0] != ';' && t.rfind("Windows Registry Editor", 0) != 0 &&
                   t.rfind("REGEDIT", 0) != 0) {
            Complain(path + ":" + std::to_string(lineNo) + ": unknown line skipped");
        }
        doc.lines.push_back(std::move(line));
        pos = next;
    }
    ReportMalformed(path, text, complaints);
}

// A hive file refused as a whole is said on stderr once per reason, whatever
// the debug setting: its settings are not used and it is never rewritten.
void WarnRefused(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        // The set lives as long as the process and is shared by its threads, hence the lock. A
        // different reason for the same file is told again.
        if (!told.insert(text).second) return;
    }
    std::fprintf(stderr, "settings: %s; its settings are not used\n", text.c_str());
}

// False means the file is refused and must not be rewritten. A missing file is a success with an
// empty document, so that queries find nothing in it and a change can create it.
bool LoadDocument(const std::filesystem::path& file, HiveDocument& doc) {
    std::string error;
    errno = 0;
    auto bytes = ReadRegularFile(file, &error, kMaxSettingsFileBytes);
    if (!bytes) {
        struct stat st {};
        // Because lstat does not follow links, a dangling symbolic link counts as present and is
        // refused, not taken for a missing file. ENOTDIR covers a path whose parent is no
        // directory.
        if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            doc.exists = false;
            return true;
        }
        SettingsFail(error);
        WarnRefused(error);
        return false;
    }
    doc.exists = true;
    std::string text = DecodeFileBytes(file, *bytes, &doc.encoding);
    ParseDocument(file.string(), text, doc);
    return true;
}

std::string RenderDocument(const HiveDocument& doc) {
    std::string out;
    for (const HiveLine& line : doc.lines) {
        std::string raw = line.raw;
        if (doc.eol == "\r\n") {
            // Continued lines keep their breaks in the file's style.
            std::string fixed;
            for (char c : raw) {
                // Adds a carriage return only where the break lacks one, so continuations read
                // from a CRLF file do not get a second.
                if (c == '\n' && (fixed.empty() || fixed.back() != '\r')) fixed += '\r';
                fixed += c;
            }
            raw = fixed;
        }
        out += raw + doc.eol;
    }
    return out;
}

// Indices of the section headers of a key (every occurrence), in file order.
std::vector<size_t> SectionsOf(const HiveDocument& doc, const std::string& key) {
    std::vector<size_t> result;
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == HiveLine::Section && doc.lines[i].key == key) result.push_back(i);
    return result;
}

// End (exclusive) of the section that starts at `header`.
size_t HiveSectionEnd(const HiveDocument& doc, size_t header) {
    // A malformed header ends the section too; otherwise the lines below it would be counted to
    // the key before it.
    size_t i = header + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != HiveLine::Section &&
           doc.lines[i].kind != HiveLine::BrokenSection)
        ++i;
    return i;
}

bool IsBelow(const std::string& key, const std::string& parent) {
    // Both keys must be canonical. The separator test keeps "ab" from counting as below "a", while
    // "a\b" does; a key is not below itself. Nothing canonical lies below the empty key, so
    // callers treat the root apart.
    return key.size() > parent.size() && key.compare(0, parent.size(), parent) == 0 && key[parent.size()] == '\\';
}

// Appends a key header at the end, after a blank line (a new file starts with the export line).
void AppendHiveSection(HiveDocument& doc, std::string_view spelling, const std::string& key) {
    if (doc.lines.empty()) {
        HiveLine head;
        head.raw = "Windows Registry Editor Version 5.00";
        doc.lines.push_back(head);
    }
    // An existing blank last line serves as the separator, so repeated appends do not pile up
    // blank lines.
    if (!TrimmedCopy(doc.lines.back().raw).empty()) doc.lines.push_back(HiveLine{});
    HiveLine header;
    header.kind = HiveLine::Section;
    header.keySpelling = std::string(spelling);
    header.key = key;
    header.raw = "[" + header.keySpelling + "]";
    doc.lines.push_back(header);
}

// Runs a change on a hive file under its lock and replaces the file atomically.
template <typename Change>
bool ModifyFile(const std::filesystem::path& file, Change change) {
    // Held until the function returns. Loading must happen under the lock, or a change made by
    // another holder between load and write would be lost.
    FileLock lock(file);
    if (!lock.Locked()) {
        SettingsFail(file.string() + ": cannot lock: " + lock.Error());
        return false;
    }
    HiveDocument doc;
    if (!LoadDocument(file, doc)) return false;
    // The callback returns false to give up, and sets changed to ask for a write. Leaving it false
    // ends in success with the file untouched.
    bool changed = false;
    if (!change(doc, changed)) return false;
    if (!changed) return true;
    // Texts Windows-1252 cannot hold switch the file to UTF-8.
    FileEncoding encoding = doc.encoding;
    const std::string rendered = RenderDocument(doc);
    // A file over the limit would be refused whole by the next load, taking all its settings with
    // it, so the change is dropped and the old file stays.
    if (rendered.size() > kMaxSettingsFileBytes) {
        SettingsFail(file.string() + ": the change would make it larger than " + std::to_string(kMaxSettingsFileBytes) +
                     " bytes");
        return false;
    }
    std::string error;
    if (!WriteFileText(file, rendered, encoding, 0600, &error)) {
        SettingsFail(file.string() + ": " + error);
        return false;
    }
    return true;
}

std::filesystem::path DefaultDir(bool user) {
    // The override names one directory for both hives; the file names user.reg and system.reg keep
    // them apart. An empty variable counts as unset, here and below.
    if (const char* dir = std::getenv("TANDRIX_REGISTRY_DIR"); dir && *dir) return dir;
    if (!user) {
        // A machine without an installed suite: the staged tree is the install,
        // its machine hive the one the build wrote into it.
        const std::filesystem::path machine = "/etc/tandrix";
        const std::filesystem::path staged = DefaultInstallRoot() / "settings";
        std::error_code ec;
        // With an empty install root the staged path would be the relative "settings", looked up
        // in the working directory, so that case is excluded. The calls take an error code so that
        // an unreadable path does not throw.
        if (!std::filesystem::exists(machine / "system.reg", ec) && !DefaultInstallRoot().empty() &&
            std::filesystem::is_regular_file(staged / "system.reg", ec))
            return staged;
        return machine;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tandrix";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "tandrix";
}

std::mutex g_instanceMutex;
std::unique_ptr<SettingsStore> g_instance;

} // namespace

// The terminator is added here, so text should come without one. A text that already ends in NUL
// gets two, and FormatValueLine then has to write it as hex.
RegValue RegValue::String(std::string_view name, std::string_view text, uint32_t type) {
    RegValue v;
    v.name = name;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

RegValue RegValue::Dword(std::string_view name, uint32_t value) {
    RegValue v;
    v.name = name;
    v.type = REG_DWORD;
    v.data.resize(4);
    PutLe32(v.data.data(), value);
    return v;
}

RegValue RegValue::Binary(std::string_view name, std::vector<uint8_t> bytes) {
    RegValue v;
    v.name = name;
    v.type = REG_BINARY;
    v.data = std::move(bytes);
    return v;
}

// Cuts at the first NUL, so bytes behind it are not returned; data without any NUL is taken whole.
std::string RegValue::Text() const {
    std::string s(data.begin(), data.end());
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

SettingsStore& SettingsStore::Instance() {
    std::lock_guard lock(g_instanceMutex);
    // The environment is consulted only when the store is created. Later changes to the variables
    // take effect after ResetInstance.
    if (!g_instance)
        g_instance = std::make_unique<SettingsStore>(DefaultDir(true) / "user.reg", DefaultDir(false) / "system.reg");
    return *g_instance;
}

void SettingsStore::ResetInstance() {
    std::lock_guard lock(g_instanceMutex);
    // References handed out by Instance dangle after this, so no caller may still be using one.
    g_instance.reset();
}

SettingsStore::SettingsStore(std::filesystem::path userFile, std::filesystem::path systemFile)
    : files_{std::move(userFile), std::move(systemFile)} {
    for (const auto& file : files_) RemoveStaleTemporaries(file);
}

const std::filesystem::path& SettingsStore::File(Hive hive) const { return files_[hive == Hive::CurrentUser ? 0 : 1]; }

// A file that cannot be loaded gives an empty list, just like a key that is absent. Several
// sections of one key are merged in file order.
std::vector<RegValue> SettingsStore::Values(Hive hive, std::string_view key) const {
    HiveDocument doc;
    std::vector<RegValue> values;
    if (!LoadDocument(File(hive), doc)) return values;
    std::string k = CanonicalKey(key);
    for (size_t header : SectionsOf(doc, k)) {
        size_t end = HiveSectionEnd(doc, header);
        for (size_t i = header + 1; i < end; ++i) {
            if (doc.lines[i].kind != HiveLine::Value) continue;
            const RegValue& v = doc.lines[i].value;
            bool replaced = false;
            // The later line wins but keeps the place of the first: a=1, b=2 and then a=3 give
            // a=3, b=2. Names in the result are therefore unique apart from case.
            for (RegValue& old : values)
                if (EqualNoCase(old.name, v.name)) {
                    old = v;
                    replaced = true;
                }
            if (!replaced) values.push_back(v);
        }
    }
    return values;
}

std::optional<RegValue> SettingsStore::Read(Hive hive, std::string_view key, std::string_view name) const {
    for (RegValue& v : Values(hive, key))
        if (EqualNoCase(v.name, name)) return std::move(v);
    return std::nullopt;
}

// A key also exists when only a deeper one has a header: "[a\b]" is enough for "a". The empty key
// stands for the hive itself and exists when its file does.
bool SettingsStore::KeyExists(Hive hive, std::string_view key) const {
    HiveDocument doc;
    if (!LoadDocument(File(hive), doc)) return false;
    std::string k = CanonicalKey(key);
    if (k.empty()) return doc.exists;
    for (const HiveLine& line : doc.lines)
        if (line.kind == HiveLine::Section && (line.key == k || IsBelow(line.key, k))) return true;
    return false;
}

std::vector<std::string> SettingsStore::SubKeys(Hive hive, std::string_view key) const {
    HiveDocument doc;
    std::vector<std::string> names;
    if (!LoadDocument(File(hive), doc)) return names;
    std::string k = CanonicalKey(key);
    for (const HiveLine& line : doc.lines) {
        if (line.kind != HiveLine::Section) continue;
        std::string spelling = line.keySpelling;
        std::string rest;
        if (k.empty()) {
            rest = line.key;
        } else if (IsBelow(line.key, k)) {
            rest = line.key.substr(k.size() + 1);
        } else {
            continue;
        }
        // Only the first component below the key is wanted. For key "Software" and header
        // "[Software\Foo\Bar]" the rest is "foo\bar" and len is 3.
        size_t len = rest.find('\\');
        if (len == std::string::npos) len = rest.size();
        // Take the child's spelling from the header itself.
        std::string canonicalSpelling = CanonicalKey(spelling);
        std::string childSpelling;
        {
            std::string trimmed;
            for (char c : spelling) {
                char d = (c == '/') ? '\\' : c;
                if (d == '\\' && (trimmed.empty() || trimmed.back() == '\\')) continue;
                trimmed += d;
            }
            // Canonical form changes letter case but not length, so its offsets also fit the
            // trimmed spelling. In the example above start is 9, and three characters from there
            // give "Foo".
            size_t start = k.empty() ? 0 : k.size() + 1;
            childSpelling = trimmed.substr(start, len);
        }
        bool seen = false;
        // Many headers can share a child, and the spelling met first is the one returned.
        for (const std::string& n : names)
            if (EqualNoCase(n, childSpelling)) seen = true;
        if (!seen && !childSpelling.empty()) names.push_back(childSpelling);
    }
    return names;
}

bool SettingsStore::CreateKey(Hive hive, std::string_view key) {
    std::string k = CanonicalKey(key);
    if (k.empty()) return true;
    return ModifyFile(File(hive), [&](HiveDocument& doc, bool& changed) {
        // Leaves changed false, so an existing header causes no rewrite. A key known only through
        // deeper ones does get a header of its own.
        if (!SectionsOf(doc, k).empty()) return true;
        AppendHiveSection(doc, key, k);
        changed = true;
        return true;
    });
}

namespace {

// Puts one value into the document: over the last line of that name, else at the end of the key's last section.
void PutValue(HiveDocument& doc, std::string_view key, const std::string& k, const RegValue& value) {
    HiveLine line;
    line.kind = HiveLine::Value;
    line.value = value;
    line.raw = FormatValueLine(value);
    auto sections = SectionsOf(doc, k);
    // Searched from the end because Values lets the last line win; a new value put over an earlier
    // line would stay hidden behind the later one.
    for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
        size_t end = HiveSectionEnd(doc, *s);
        // Visits end - 1 down to the line after the header, and stops before the header itself.
        for (size_t i = end; i-- > *s + 1;) {
            if (doc.lines[i].kind == HiveLine::Value && EqualNoCase(doc.lines[i].value.name, value.name)) {
                line.value.name = doc.lines[i].value.name; // keep the stored spelling
                line.raw = FormatValueLine(line.value);
                doc.lines[i] = line;
                return;
            }
        }
    }
    if (!sections.empty()) {
        size_t end = HiveSectionEnd(doc, sections.back());
        size_t at = end;
        // Steps back over blank lines, so the new value joins the others and the gap before the
        // next header is kept.
        while (at > sections.back() + 1 && TrimmedCopy(doc.lines[at - 1].raw).empty() &&
               doc.lines[at - 1].kind == HiveLine::Other)
            --at;
        doc.lines.insert(doc.lines.begin() + long(at), line);
        return;
    }
    // The new header is now the last line, so the value pushed next falls under it.
    AppendHiveSection(doc, key, k);
    doc.lines.push_back(line);
}

} // namespace

bool SettingsStore::Write(Hive hive, std::string_view key, const RegValue& value) {
    return WriteValues(hive, key, std::span<const RegValue>(&value, 1));
}

bool SettingsStore::WriteValues(Hive hive, std::string_view key, std::span<const RegValue> values) {
    std::string k = CanonicalKey(key);
    if (k.empty()) {
        SettingsFail("no key given for value '" + (values.empty() ? std::string() : values[0].name) + "'");
        return false;
    }
    // Checked before the file is opened, so an empty list does not create the key.
    if (values.empty()) return true;
    return ModifyFile(File(hive), [&](HiveDocument& doc, bool& changed) {
        // All values go in under one lock and one write, so a failure stores none of them. If a
        // name occurs twice, the later value replaces the earlier.
        for (const RegValue& value : values) PutValue(doc, key, k, value);
        changed = true;
        return true;
    });
}

bool SettingsStore::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
    std::string k = CanonicalKey(key);
    bool found = false;
    bool ok = ModifyFile(File(hive), [&](HiveDocument& doc, bool& changed) {
        std::vector<bool> drop(doc.lines.size(), false);
        // Each line of that name has to go, in every section of the key. Dropping just the last
        // would bring an older value back to light.
        for (size_t header : SectionsOf(doc, k)) {
            size_t end = HiveSectionEnd(doc, header);
            for (size_t i = header + 1; i < end; ++i)
                if (doc.lines[i].kind == HiveLine::Value && EqualNoCase(doc.lines[i].value.name, name))
                    drop[i] = found = true;
        }
        size_t i = 0;
        // The marks are matched by position, which needs one call per line from the front. The
        // counter lives outside the lambda so that copies of the predicate share it.
        std::erase_if(doc.lines, [&](const HiveLine&) { return drop[i++]; });
        changed = found;
        return true;
    });
    // When ModifyFile itself failed, its message is kept and not replaced by "not found".
    if (ok && !found) SettingsFail("value '" + std::string(name) + "' not found under '" + std::string(key) + "'");
    return ok && found;
}

bool SettingsStore::DeleteKey(Hive hive, std::string_view key) {
    std::string k = CanonicalKey(key);
    if (k.empty()) return false;
    bool found = false;
    bool ok = ModifyFile(File(hive), [&](HiveDocument& doc, bool& changed) {
        std::vector<HiveLine> kept;
        bool dropping = false;
        for (HiveLine& line : doc.lines) {
            // Each header decides anew, so deleting "a" takes "[a]" and "[a\b]" with the comments
            // and blank lines in them, while "[ab]" stays. A malformed header ends the dropping,
            // as it belongs to no key.
            if (line.kind == HiveLine::Section) dropping = (line.key == k || IsBelow(line.key, k));
            if (line.kind == HiveLine::BrokenSection) dropping = false;
            if (dropping) {
                found = true;
                continue;
            }
            kept.push_back(std::move(line));
        }
        doc.lines = std::move(kept);
        changed = found;
        return true;
    });
    if (ok && !found) SettingsFail("key '" + std::string(key) + "' not found");
    return ok && found;
}

namespace {

// The hive file is its owner's alone (or missing): narrowed when it is not.
bool MakePrivate(const std::filesystem::path& file) {
    struct stat st {};
    // A missing file passes, because ModifyFile asks for mode 0600 when it writes one. As lstat
    // does not follow links, a symbolic link fails the regular file test below.
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        SettingsFail(file.string() + ": not a file of this user, no place for a secret");
        return false;
    }
    if ((st.st_mode & 077) == 0) return true;
    // Removes the group and other bits and leaves the owner's alone: 0640 & 0700 gives 0600.
    if (::chmod(file.c_str(), st.st_mode & 0700) == 0) return true;
    SettingsFail(file.string() + ": cannot be made private: " + std::strerror(errno));
    return false;
}

} // namespace

std::optional<RegValue> SettingsStore::ReadSecret(Hive hive, std::string_view key, std::string_view name) const {
    auto value = Read(hive, key, name);
    struct stat st {};
    // Wide permissions only cause a warning, told once per file and process; the value is returned
    // either way.
    if (value && ::stat(File(hive).c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        static std::mutex mutex;
        static std::set<std::string> told;
        std::lock_guard lock(mutex);
        if (told.insert(File(hive).string()).second)
            std::fprintf(stderr, "settings: %s holds a secret and others may read it (mode %04o); chmod 600 it\n",
                         File(hive).c_str(), unsigned(st.st_mode & 07777));
    }
    return value;
}

bool SettingsStore::WriteSecret(Hive hive, std::string_view key, const RegValue& value) {
    return WriteSecretValues(hive, key, std::span<const RegValue>(&value, 1));
}

bool SettingsStore::WriteSecretValues(Hive hive, std::string_view key, std::span<const RegValue> values) {
    const auto& file = File(hive);
    // The first check runs before the write, so no secret goes into a file others can read. The
    // second is needed because the write replaces the file. False from the second means the values
    // are already stored.
    return MakePrivate(file) && WriteValues(hive, key, values) && MakePrivate(file);
}

std::string SettingsStore::LastError() { return t_settingsError; }

std::optional<RegValue> ReadSetting(std::string_view key, std::string_view name, uint32_t type) {
    SettingsStore& store = SettingsStore::Instance();
    // The user's hive comes first, but a value of another type there does not hide the machine's:
    // with a user dword and a machine string of one name, asking for a string gives the machine's.
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        // Like the enumerating readers: the first value of that name and type.
        for (RegValue& v : store.Values(hive, key))
            if (v.type == type && EqualNoCase(v.name, name)) return std::move(v);
    }
    return std::nullopt;
}

std::optional<std::string> ReadSettingString(std::string_view key, std::string_view name) {
    auto v = ReadSetting(key, name, REG_SZ);
    if (!v) return std::nullopt;
    return v->Text();
}

std::optional<uint32_t> ReadSettingDword(std::string_view key, std::string_view name) {
    auto v = ReadSetting(key, name, REG_DWORD);
    // The hex form can give a dword type to any number of bytes, so the length is checked before
    // four are read. Further bytes are ignored.
    if (!v || v->data.size() < 4) return std::nullopt;
    return GetLe32(v->data.data());
}

} // namespace tdx
