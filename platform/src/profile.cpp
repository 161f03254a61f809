/*
 * Reads and writes INI files in the manner of the Windows profile functions, leaving comments,
 * blank lines and line breaks it does not touch as they were. A file is decoded and split into the
 * lines of a Document; look-ups walk these lines, and a write alters them, joins them again and
 * replaces the file. Changes go through Modify, which holds the file's lock from load to save.
 * ProfileSnapshot parses once for many reads, while ProfileFile and the C-style functions read the
 * file at each call. Errors are left in a text of the calling thread.
 */
#include "platform/profile.h"

#include "platform/debug.h"
#include "platform/encoding.h"
#include "platform/file_util.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tdx {

namespace {

namespace fs = std::filesystem;

// Lasts until the next file operation of this thread clears it. It can be set after a successful
// call too, by skipped lines or a missing file.
thread_local std::string t_lastError;

void ClearError() { t_lastError.clear(); }

void Fail(const std::string& text) {
    t_lastError = text;
    DebugString("profile: " + text);
}

// The line feed is absent because lines are already cut at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of a profile file. `text` is the decoded line without its line
// break, `eol` the break as it was ("\r\n", "\n" or nothing at the end).
struct Line {
    // A malformed line is kept and written back like the others, but look-ups pass over it.
    enum Kind { Blank, Comment, Section, Entry, Malformed } kind = Blank;
    // Save writes text and eol only; name and value serve the look-ups, so a change to them alone
    // would not reach the file.
    std::string text;
    std::string eol;
    std::string name;  // section name or key, trimmed
    std::string value; // trimmed value of an entry
};

// Case folding of the characters Windows-1252 holds (names may be German).
char32_t Fold(char32_t c) {
    // 0xC4 becomes 0xE4, for instance. 0xD7 is the multiplication sign, which stands among the
    // capitals but has no small form.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    // Capitals whose small letter is not 0x20 further on.
    switch (c) {
    case 0x160: return 0x161;
    case 0x152: return 0x153;
    case 0x17D: return 0x17E;
    case 0x178: return 0xFF;
    default: return c;
    }
}

bool SameName(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (Fold(NextCodePoint(a, i)) != Fold(NextCodePoint(b, j))) return false;
    // Both names must be used up, or "Port" would match "Port2".
    return i == a.size() && j == b.size();
}

// The defaults are those of a new file: Windows-1252 without a byte order mark and with CR LF
// breaks.
struct Document {
    std::vector<Line> lines;
    FileEncoding encoding = FileEncoding::Cp1252;
    bool bom = false;
    bool exists = false;
    std::string eol = "\r\n"; // for new lines
};

// What a line of a profile file holds: its kind, and the name and value of a
// section or entry as trimmed parts of the line; `why` names the fault of a
// malformed line.
struct LineParts {
    Line::Kind kind = Line::Blank;
    std::string_view name;
    std::string_view value;
    const char* why = nullptr;
};

// The parts are views into `text`, which must outlive them. The order of the tests counts: a
// comment may hold a NUL, and a header is recognised before the test for keys outside a section.
LineParts SplitLine(std::string_view text, bool inSection) {
    LineParts parts;
    std::string_view t = Trim(text);
    auto malformed = [&](const char* why) {
        parts.kind = Line::Malformed;
        parts.why = why;
    };
    if (t.empty()) {
        parts.kind = Line::Blank;
    } else if (t.front() == ';') {
        parts.kind = Line::Comment;
    } else if (text.find('\0') != std::string_view::npos) {
        malformed("NUL character in line");
    } else if (t.front() == '[') {
        // The first ']' ends the name and the rest of the line is ignored: "[ a ] b" is the
        // section "a".
        size_t close = t.find(']');
        if (close == std::string_view::npos) {
            malformed("section header without ']'");
        } else {
            parts.kind = Line::Section;
            parts.name = Trim(t.substr(1, close - 1));
        }
    } else if (!inSection) {
        malformed("key outside any section");
    } else {
        // The first '=' divides the line, so "a = b=c" has the name "a" and the value "b=c".
        // Without '=' the whole line is a key with an empty value.
        size_t eq = t.find('=');
        std::string_view name = Trim(t.substr(0, eq));
        if (name.empty()) {
            malformed("key without a name");
        } else {
            parts.kind = Line::Entry;
            parts.name = name;
            if (eq != std::string_view::npos) parts.value = Trim(t.substr(eq + 1));
        }
    }
    return parts;
}

// Every skipped line of the file is named, one after the other.
void ReportSkipped(const std::string& where, const char* why) {
    // Fail replaces the error text, so the earlier reports are put in front of the new one.
    Fail((t_lastError.empty() ? "" : t_lastError + "; ") + where + ": " + why + ", line skipped");
}

Line ParseLine(std::string text, std::string eol, bool inSection, const std::string& where, bool report) {
    Line line;
    line.text = std::move(text);
    line.eol = std::move(eol);
    // Split after the move, because the parts must point into the line's own text.
    const LineParts parts = SplitLine(line.text, inSection);
    line.kind = parts.kind;
    line.name = std::string(parts.name);
    line.value = std::string(parts.value);
    if (parts.why && report) ReportSkipped(where, parts.why);
    return line;
}

// Calls `visit(text, eol)` for each line of a text, `eol` the break as it was.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    size_t pos = 0;
    // "a\r\nb" gives "a" with "\r\n", then "b" with no break. A break at the end of the text does
    // not yield a further empty line.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            visit(text.substr(pos), std::string_view());
            pos = text.size();
        } else {
            size_t end = nl;
            // One CR before the LF belongs to the break; further ones stay in the line.
            if (end > pos && text[end - 1] == '\r') --end;
            visit(text.substr(pos, end - pos), text.substr(end, nl + 1 - end));
            pos = nl + 1;
        }
    }
}

void ParseText(const std::string& file, std::string_view text, Document& doc, bool report) {
    bool eolChosen = false;
    bool inSection = false;
    int lineNo = 0;
    ForEachLine(text, [&](std::string_view lineView, std::string_view eolView) {
        std::string lineText(lineView), eol(eolView);
        // The first break in the file sets the one for new lines; in a file with mixed breaks the
        // existing lines keep their own.
        if (!eol.empty() && !eolChosen) {
            doc.eol = eol;
            eolChosen = true;
        }
        ++lineNo;
        Line line =
            ParseLine(std::move(lineText), std::move(eol), inSection, file + ":" + std::to_string(lineNo), report);
        // Set by well-formed headers only. After a broken header such as "[abc", entries still
        // count to the section before it.
        if (line.kind == Line::Section) inSection = true;
        doc.lines.push_back(std::move(line));
    });
}

// Windows paths, names without regard to case, symlinks followed to their target.
fs::path ResolveFile(std::string_view file) {
    fs::path path = ResolveNoCase(fs::path(NormaliseWindowsPath(file)));
    std::error_code ec;
    // A write then replaces the target and leaves the link in place, and both names lead to the
    // same lock.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path target = fs::weakly_canonical(path, ec);
        if (!ec) path = target;
    }
    return path;
}

// The decoded text of a file (read into `bytes`), its encoding and whether it
// exists in `doc`; false when the file exists but cannot be read.
bool ReadText(const fs::path& file, Document& doc, std::string& bytes, std::string& text, bool report) {
    std::string error;
    errno = 0;
    auto read = ReadRegularFile(file, &error);
    if (read) bytes = std::move(*read);
    struct stat st {};
    if (!read) {
        // The file counts as missing only when lstat finds nothing at the path. Anything that is
        // there but cannot be read is an error; otherwise a write would put a new file in its
        // place.
        if (::lstat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            Fail(error);
            return false;
        }
        // Missing is a success with an empty document, which lets a write create the file.
        doc.exists = false;
        if (report) t_lastError = file.string() + ": file does not exist";
        return true;
    }
    doc.exists = true;
    std::string_view view = bytes;
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.bom = true;
        view.remove_prefix(3);
    }
    if (doc.bom) {
        // The mark settles the encoding; without it the decoder chooses one and stores it for
        // Save.
        doc.encoding = FileEncoding::Utf8;
        text = std::string(view);
    } else {
        text = DecodeFileBytes(file, view, &doc.encoding);
    }
    return true;
}

// false when the file exists but cannot be read (nothing may replace it then).
bool Load(const fs::path& file, Document& doc, bool report = true) {
    std::string bytes, text;
    if (!ReadText(file, doc, bytes, text, report)) return false;
    if (doc.exists) ParseText(file.string(), text, doc, report);
    return true;
}

// Index of the first section of that name, or npos.
size_t FindSection(const Document& doc, std::string_view section) {
    std::string_view wanted = Trim(section);
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == Line::Section && SameName(doc.lines[i].name, wanted)) return i;
    return std::string::npos;
}

// Gives the index of the next header, or the number of lines for the last section. A malformed
// header does not end a section.
size_t SectionEnd(const Document& doc, size_t header) {
    size_t i = header + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != Line::Section) ++i;
    return i;
}

// `header` must be an index from FindSection. The first of several equal keys wins.
size_t FindKey(const Document& doc, size_t header, std::string_view key) {
    std::string_view wanted = Trim(key);
    size_t end = SectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Entry && SameName(doc.lines[i].name, wanted)) return i;
    return std::string::npos;
}

// The value as Windows hands it out: one pair of matching quotes removed.
std::string Unquote(const std::string& value) {
    // The length test keeps a lone quote from being taken for a pair. Just the outer pair goes, so
    // quotes inside it stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Entries need inSection true, or the new line would be parsed as malformed and not be found.
Line NewLine(const Document& doc, std::string text, bool inSection) {
    return ParseLine(std::move(text), doc.eol, inSection, {}, false);
}

// Inserts lines at `at`, giving a last line without a break one first.
void InsertLines(Document& doc, size_t at, std::vector<Line> lines) {
    // Without this, adding "c=3" after a last line "b=2" would give "b=2c=3".
    if (at > 0 && doc.lines[at - 1].eol.empty()) doc.lines[at - 1].eol = doc.eol;
    doc.lines.insert(doc.lines.begin() + long(at), std::make_move_iterator(lines.begin()),
                     std::make_move_iterator(lines.end()));
}

// Where new entries of a section go: after its last line that is not blank.
size_t InsertPoint(const Document& doc, size_t header) {
    // With the lines "[A]", "x=1", a blank and "[B]", the end of A is 3 and the result 2, so the
    // new entry goes above the blank line. An empty section gives the place right after its
    // header.
    size_t at = SectionEnd(doc, header);
    while (at > header + 1 && doc.lines[at - 1].kind == Line::Blank) --at;
    return at;
}

// Appends a new section with its lines at the end of the file.
void AppendSection(Document& doc, std::string_view section, std::vector<Line> body) {
    std::vector<Line> lines;
    // Sets the new section off with a blank line unless the file is empty or already ends in one.
    if (!doc.lines.empty() && doc.lines.back().kind != Line::Blank) lines.push_back(NewLine(doc, "", false));
    lines.push_back(NewLine(doc, "[" + std::string(Trim(section)) + "]", false));
    for (Line& l : body) lines.push_back(std::move(l));
    InsertLines(doc, doc.lines.size(), std::move(lines));
}

bool Save(const fs::path& file, const Document& doc) {
    std::string text;
    // Lines no change has touched come out with the text and break they were read with.
    for (const Line& line : doc.lines) {
        text += line.text;
        text += line.eol;
    }
    // A text Windows-1252 cannot hold switches the file to UTF-8.
    FileEncoding encoding = doc.encoding;
    std::string error;
    // With a byte order mark the text is written as UTF-8 as it stands and the mark is put back;
    // otherwise it is converted to the file's encoding.
    if (!(doc.bom ? ReplaceFileAtomically(file, "\xEF\xBB\xBF" + text, 0644, &error)
                  : WriteFileText(file, text, encoding, 0644, &error))) {
        Fail(file.string() + ": " + error);
        return false;
    }
    return true;
}

// Runs a change under the file's lock on a fresh copy of the file and writes it back when it changed.
template <typename Change>
bool Modify(std::string_view path, Change change) {
    if (path.empty()) {
        Fail("no profile file given");
        return false;
    }
    fs::path file = ResolveFile(path);
    std::error_code ec;
    fs::path parent = file.parent_path();
    // Only the file may be new; a missing folder is not created.
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        Fail(file.string() + ": folder does not exist");
        return false;
    }
    // Taken before the load and held until the function returns. With a load outside the lock, a
    // change saved by another process in between would be lost.
    FileLock lock(file);
    if (!lock.Locked()) {
        Fail(file.string() + ": cannot lock: " + lock.Error());
        return false;
    }
    Document doc;
    // Skipped lines and a missing file are not reported for a write. An unreadable file stops it
    // here.
    if (!Load(file, doc, false)) return false;
    bool changed = false;
    if (!change(doc, changed)) return false;
    return !changed || Save(file, doc);
}

bool ReadDoc(std::string_view path, Document& doc) {
    if (path.empty()) {
        Fail("no profile file given");
        return false;
    }
    return Load(ResolveFile(path), doc);
}

// Names and texts that would change the file's structure are refused.
bool CheckSection(std::string_view section) {
    std::string_view t = Trim(section);
    // A ']' would end the header early: "a]b" would be read back as "a".
    if (t.empty() || t.find_first_of("]\r\n") != std::string_view::npos || t.find('\0') != std::string_view::npos) {
        Fail("invalid section name '" + std::string(section) + "'");
        return false;
    }
    return true;
}

bool CheckKey(std::string_view key) {
    std::string_view t = Trim(key);
    // A leading '[' or ';' would turn the entry into a header or comment, and a '=' would move
    // part of the key into the value.
    if (t.empty() || t.front() == '[' || t.front() == ';' || t.find_first_of("=\r\n") != std::string_view::npos ||
        t.find('\0') != std::string_view::npos) {
        Fail("invalid key name '" + std::string(key) + "'");
        return false;
    }
    return true;
}

// '=' is allowed, since a line is divided at its first one, which follows the key.
bool CheckValue(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        Fail("a value cannot hold a line break");
        return false;
    }
    if (value.find('\0') != std::string_view::npos) {
        Fail("a value cannot hold a NUL character");
        return false;
    }
    return true;
}

// A line of a whole-section write: anything but a break, a header or nothing.
bool CheckSectionLine(std::string_view line) {
    // Comment lines pass, unlike in CheckKey, because a whole-section write may hold them.
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '[' || line.find_first_of("\r\n") != std::string_view::npos) {
        Fail("invalid section line '" + std::string(line) + "'");
        return false;
    }
    return true;
}

// Three cases: no such section appends one, a known key has its line rewritten, and a new key goes
// after the section's last line that is not blank.
bool WriteKey(std::string_view path, std::string_view section, std::string_view key, std::string_view value) {
    if (!CheckSection(section) || !CheckKey(key) || !CheckValue(value)) return false;
    return Modify(path, [&](Document& doc, bool& changed) {
        changed = true;
        size_t header = FindSection(doc, section);
        if (header == std::string::npos) {
            std::vector<Line> body;
            body.push_back(NewLine(doc, std::string(Trim(key)) + "=" + std::string(value), true));
            AppendSection(doc, section, std::move(body));
            return true;
        }
        size_t at = FindKey(doc, header, key);
        if (at != std::string::npos) {
            // The key keeps its spelling; the line its break.
            std::string text = doc.lines[at].name + "=" + std::string(value);
            // The whole line is compared, so writing "1" over "a = 1" counts as a change and
            // leaves "a=1".
            if (text == doc.lines[at].text) {
                changed = false;
                return true;
            }
            std::string eol = doc.lines[at].eol;
            doc.lines[at] = ParseLine(std::move(text), std::move(eol), true, {}, false);
            return true;
        }
        std::vector<Line> lines;
        lines.push_back(NewLine(doc, std::string(Trim(key)) + "=" + std::string(value), true));
        InsertLines(doc, InsertPoint(doc, header), std::move(lines));
        return true;
    });
}

// A missing section or key is a success and writes nothing. Duplicates of the key go too, or the
// next one would show up in its place.
bool RemoveKey(std::string_view path, std::string_view section, std::string_view key) {
    return Modify(path, [&](Document& doc, bool& changed) {
        size_t header = FindSection(doc, section);
        if (header == std::string::npos) return true;
        std::string_view wanted = Trim(key);
        size_t end = SectionEnd(doc, header);
        // Runs backwards so that an erase does not shift lines still to be tested. With header 1
        // and end 4 it tests 3, then 2.
        for (size_t i = end; i-- > header + 1;) {
            if (doc.lines[i].kind == Line::Entry && SameName(doc.lines[i].name, wanted)) {
                doc.lines.erase(doc.lines.begin() + long(i));
                changed = true;
            }
        }
        return true;
    });
}

bool RemoveSection(std::string_view path, std::string_view section) {
    return Modify(path, [&](Document& doc, bool& changed) {
        // Every section of that name goes, so that no later one comes to light.
        for (size_t header; (header = FindSection(doc, section)) != std::string::npos;) {
            // Takes the header and what follows up to the next one, comments and blank lines
            // included.
            doc.lines.erase(doc.lines.begin() + long(header), doc.lines.begin() + long(SectionEnd(doc, header)));
            changed = true;
        }
        return true;
    });
}

// Puts new lines in place of the section's old ones, comments among them, and keeps the header as
// spelled. An empty list leaves the bare header.
bool ReplaceSection(std::string_view path, std::string_view section, const std::vector<std::string>& texts) {
    if (!CheckSection(section)) return false;
    // Checked before the file is touched, so one bad line refuses the whole write.
    for (const std::string& t : texts)
        if (!CheckSectionLine(t)) return false;
    return Modify(path, [&](Document& doc, bool& changed) {
        changed = true;
        std::vector<Line> body;
        for (const std::string& t : texts) body.push_back(NewLine(doc, t, true));
        size_t header = FindSection(doc, section);
        if (header == std::string::npos) {
            AppendSection(doc, section, std::move(body));
            return true;
        }
        // The blank lines before the next section stay.
        size_t from = header + 1;
        size_t to = InsertPoint(doc, header);
        bool lastLine = to == doc.lines.size();
        // When the section's content ends the file, the last new line takes over the break of the
        // old last line, so a file without a final break stays that way.
        std::string lastEol = lastLine && to > from ? doc.lines[to - 1].eol : doc.eol;
        doc.lines.erase(doc.lines.begin() + long(from), doc.lines.begin() + long(to));
        if (lastLine && !body.empty()) body.back().eol = lastEol;
        InsertLines(doc, from, std::move(body));
        return true;
    });
}

// Copies a text into a caller's buffer the Windows way; see the header.
uint32_t CopyText(std::string_view text, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return 0;
    if (text.size() < size) {
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return uint32_t(text.size());
    }
    size_t pos = 0;
    // Cuts between characters, not inside one. With size 4, two ASCII letters followed by a
    // two-byte character keep the two letters; the rest is filled with NULs and 3 is still
    // returned.
    while (pos < text.size()) {
        size_t next = pos;
        NextCodePoint(text, next);
        if (next > size - 1) break;
        pos = next;
    }
    std::memcpy(buffer, text.data(), pos);
    std::memset(buffer + pos, 0, size - pos);
    return size - 1;
}

// Writes the strings one after the other, a NUL after each and one more at the end: "ab" and "c"
// take six bytes and return 5.
uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return 0;
    // The sizes below subtract 2, which would wrap round for a buffer of 1.
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    for (const std::string& item : items) {
        // Keeps one byte free for the NUL that ends the list.
        if (pos + item.size() + 1 <= size - 1) {
            std::memcpy(buffer + pos, item.data(), item.size());
            pos += item.size();
            buffer[pos++] = '\0';
            continue;
        }
        // The last string is cut and followed by two NULs.
        if (pos > size - 2) {
            // Only the final NUL is left: the list ends after the previous string.
            buffer[size - 1] = '\0';
            return size - 2;
        }
        // With size 8, "abc" fills four bytes and leaves room for 2, so "defg" is cut to "de" and
        // 6 is returned.
        size_t room = size - 2 - pos;
        size_t keep = 0;
        while (keep < item.size()) {
            size_t next = keep;
            NextCodePoint(item, next);
            if (next > room) break;
            keep = next;
        }
        std::memcpy(buffer + pos, item.data(), keep);
        std::memset(buffer + pos + keep, 0, size - pos - keep);
        return size - 2;
    }
    buffer[pos] = '\0';
    // An empty list needs both NULs written here; size is at least 2 at this point.
    if (pos == 0) buffer[1] = '\0';
    return uint32_t(pos);
}

// Names that differ only in case are listed once, in the spelling that comes first.
std::vector<std::string> SectionNamesOf(const Document& doc) {
    std::vector<std::string> names;
    for (const Line& line : doc.lines) {
        if (line.kind != Line::Section) continue;
        bool seen =
            std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, line.name); });
        if (!seen) names.push_back(line.name);
    }
    return names;
}

// Looks at the first section of that name, as the other look-ups do, and lists a repeated key
// once.
std::vector<std::string> KeysOf(const Document& doc, std::string_view section) {
    std::vector<std::string> keys;
    size_t header = FindSection(doc, section);
    if (header == std::string::npos) return keys;
    size_t end = SectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = doc.lines[i];
        if (line.kind != Line::Entry) continue;
        bool seen = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameName(k, line.name); });
        if (!seen) keys.push_back(line.name);
    }
    return keys;
}

// An entry without a value gives an empty text, not nullopt; callers use a default for nullopt
// only.
std::optional<std::string> ValueOf(const Document& doc, std::string_view section, std::string_view key) {
    size_t header = FindSection(doc, section);
    if (header == std::string::npos) return std::nullopt;
    size_t at = FindKey(doc, header, key);
    if (at == std::string::npos) return std::nullopt;
    return Unquote(doc.lines[at].value);
}

// Unlike ValueOf this keeps quotes around values, and it lists repeated keys each time they occur.
std::optional<std::vector<std::pair<std::string, std::string>>> PairsOf(const Document& doc, std::string_view section) {
    size_t header = FindSection(doc, section);
    if (header == std::string::npos) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t end = SectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Entry) pairs.emplace_back(doc.lines[i].name, doc.lines[i].value);
    return pairs;
}

// A null file name becomes an empty path, which is then refused with an error text.
std::string_view OrEmpty(const char* s) { return s ? std::string_view(s) : std::string_view(""); }

} // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer,
                                 uint32_t size, const char* file) {
    ClearError();
    if (!buffer || size == 0) return 0;
    Document doc;
    bool loaded = ReadDoc(OrEmpty(file), doc);
    // A null section asks for the section names, a null key for the keys of the section. A file
    // that cannot be read gives an empty list.
    if (!section) return CopyList(loaded ? SectionNamesOf(doc) : std::vector<std::string>{}, buffer, size);
    if (!key) return CopyList(loaded ? KeysOf(doc, section) : std::vector<std::string>{}, buffer, size);
    if (loaded)
        if (auto value = ValueOf(doc, section, key)) return CopyText(*value, buffer, size);
    // Reached when the file, section or key is not there. Trailing spaces of the default are
    // dropped; an existing empty value has already been returned above.
    std::string_view fallback = OrEmpty(defaultText);
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    return CopyText(fallback, buffer, size);
}

// The default applies to a missing or empty value; a text that does not start with a number gives
// 0.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* file) {
    ClearError();
    Document doc;
    if (!section || !key || !ReadDoc(OrEmpty(file), doc)) return uint32_t(defaultValue);
    auto value = ValueOf(doc, section, key);
    if (!value || value->empty()) return uint32_t(defaultValue);
    // Leading decimal number, like the Windows reader (no hex, no error).
    const char* p = value->c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint32_t number = 0;
    while (*p >= '0' && *p <= '9') number = number * 10 + uint32_t(*p++ - '0');
    // "-5" is returned as 4294967291, the same bits as the signed -5. "12ab" gives 12 and "0x10"
    // gives 0; larger numbers wrap at 32 bits.
    return negative ? uint32_t(0) - number : number;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    ClearError();
    if (!section) {
        Fail("no section given");
        return false;
    }
    // The order of the tests matters: a null key removes the whole section whatever the value is,
    // and a null value removes the key.
    if (!key) return RemoveSection(OrEmpty(file), section);
    if (!value) return RemoveKey(OrEmpty(file), section, key);
    return WriteKey(OrEmpty(file), section, key, value);
}

// Hands out the entries alone, trimmed around the '=' but with their quotes. A missing section
// gives an empty list and 0.
uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file) {
    ClearError();
    std::vector<std::string> lines;
    Document doc;
    size_t header = std::string::npos;
    if (section && ReadDoc(OrEmpty(file), doc)) header = FindSection(doc, section);
    if (header != std::string::npos) {
        size_t end = SectionEnd(doc, header);
        for (size_t i = header + 1; i < end; ++i) {
            const Line& line = doc.lines[i];
            if (line.kind != Line::Entry) continue;
            // A key written without '=' is handed out without one too.
            bool hasValue = line.text.find('=') != std::string::npos;
            lines.push_back(hasValue ? line.name + "=" + line.value : line.name);
        }
    }
    return CopyList(lines, buffer, size);
}

bool WritePrivateProfileSection(const char* section, const char* data, const char* file) {
    ClearError();
    if (!section) {
        Fail("no section given");
        return false;
    }
    // Null removes the section, while an empty list keeps or creates its header.
    if (!data) return RemoveSection(OrEmpty(file), section);
    std::vector<std::string> lines;
    // Steps over each NUL until an empty string, so the data must end in two NULs: "a=1\0b=2\0\0"
    // gives two lines.
    for (const char* p = data; *p; p += std::strlen(p) + 1) lines.emplace_back(p);
    return ReplaceSection(OrEmpty(file), section, lines);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* file) {
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

// The value holds two hex digits per byte and a last byte with the sum of the others. The caller's
// data is written only after all tests have passed.
bool GetPrivateProfileStruct(const char* section, const char* key, void* data, uint32_t size, const char* file) {
    ClearError();
    Document doc;
    if (!section || !key || !data || !ReadDoc(OrEmpty(file), doc)) return false;
    auto value = ValueOf(doc, section, key);
    // The stored length must fit the caller's size exactly; 2 bytes need 6 digits.
    if (!value || value->size() != (size_t(size) + 1) * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = nibble((*value)[2 * i]), lo = nibble((*value)[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    // The sum is kept modulo 256: the bytes 01 and FF add up to 00, so they are stored as
    // "01FF00".
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = uint8_t(sum + bytes[i]);
    if (sum != bytes[size]) return false;
    std::memcpy(data, bytes.data(), size);
    return true;
}

bool WritePrivateProfileStruct(const char* section, const char* key, const void* data, uint32_t size,
                               const char* file) {
    // Null data removes the entry, as a null value does for texts.
    if (!data) return WritePrivateProfileString(section, key, nullptr, file);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve((size_t(size) + 1) * 2);
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        text += digits[b >> 4];
        text += digits[b & 15];
    };
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        sum = uint8_t(sum + b);
        put(b);
    }
    put(sum);
    return WritePrivateProfileString(section, key, text.c_str(), file);
}

// ---- ProfileSnapshot

// The file's text with its sections and entries as parts of it, in file order.
struct ProfileSnapshot::Doc {
    struct Item {
        bool section;
        std::string_view name;
        std::string_view value;
    };
    // The items point into this text, so it must not change once they are filled. The snapshot
    // holds the Doc by pointer, so moving the snapshot leaves the text in place.
    std::string text;
    std::vector<Item> items;
    bool loaded = false;

    // The entries of the first section of that name, up to the next section.
    template <typename Visit>
    bool ForEntries(std::string_view section, Visit visit) const {
        // The result tells whether the section was found, not whether `visit` ran; `visit` returns
        // false to stop early.
        if (!loaded) return false;
        const std::string_view wanted = Trim(section);
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const Item& i) { return i.section && SameName(i.name, wanted); });
        if (it == items.end()) return false;
        for (++it; it != items.end() && !it->section; ++it)
            if (!visit(it->name, it->value)) break;
        return true;
    }
};

ProfileSnapshot::ProfileSnapshot(std::string path) : path_(std::move(path)), doc_(std::make_unique<Doc>()) {
    ClearError();
    // An empty path reads as a missing file.
    if (path_.empty()) {
        doc_->loaded = true;
        return;
    }
    const fs::path file = ResolveFile(path_);
    Document meta;
    std::string bytes;
    // On failure loaded stays false and the reads find nothing; the reason is in the error text.
    if (!ReadText(file, meta, bytes, doc_->text, true)) return;
    doc_->loaded = true;
    const std::string_view text = doc_->text;
    // One item per line at most, so the vector does not grow while it is filled.
    doc_->items.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    bool inSection = false;
    int lineNo = 0;
    // Follows the same line rules as ParseText, but keeps views instead of copying the lines.
    ForEachLine(text, [&](std::string_view line, std::string_view) {
        ++lineNo;
        const LineParts parts = SplitLine(line, inSection);
        if (parts.why) ReportSkipped(file.string() + ":" + std::to_string(lineNo), parts.why);
        if (parts.kind == Line::Section) inSection = true;
        if (parts.kind == Line::Section || parts.kind == Line::Entry)
            doc_->items.push_back({parts.kind == Line::Section, parts.name, parts.value});
    });
}

// Defined here because destroying or moving the pointer needs the complete Doc.
ProfileSnapshot::~ProfileSnapshot() = default;
ProfileSnapshot::ProfileSnapshot(ProfileSnapshot&&) noexcept = default;
ProfileSnapshot& ProfileSnapshot::operator=(ProfileSnapshot&&) noexcept = default;

// Reads from memory and leaves the error text alone. A snapshot that was moved from has no Doc and
// gives nullopt.
std::optional<std::string> ProfileSnapshot::Read(std::string_view section, std::string_view key) const {
    if (!doc_) return std::nullopt;
    const std::string_view wanted = Trim(key);
    std::optional<std::string> value;
    doc_->ForEntries(section, [&](std::string_view name, std::string_view v) {
        if (SameName(name, wanted)) value = Unquote(std::string(v));
        // Stops at the first match, so the first of several equal keys wins here as well.
        return !value;
    });
    return value;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ProfileSnapshot::Section(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!doc_ || !doc_->ForEntries(section, [&](std::string_view name, std::string_view value) {
            pairs.emplace_back(name, value);
            return true;
        }))
        return std::nullopt;
    return pairs;
}

// The views handed to `visit` point into the snapshot's text and must not be kept longer than it
// lives. Returns false when the section is missing.
bool ProfileSnapshot::ForEachEntry(
    std::string_view section, const std::function<void(std::string_view key, std::string_view value)>& visit) const {
    return doc_ && doc_->ForEntries(section, [&](std::string_view name, std::string_view value) {
        visit(name, value);
        return true;
    });
}

// Stores the path only; whether the file exists shows at the first call that needs it.
ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

std::optional<std::string> ProfileFile::Read(std::string_view section, std::string_view key) const {
    ClearError();
    Document doc;
    if (!ReadDoc(path_, doc)) return std::nullopt;
    return ValueOf(doc, section, key);
}

std::vector<std::string> ProfileFile::SectionNames() const {
    ClearError();
    Document doc;
    if (!ReadDoc(path_, doc)) return {};
    return SectionNamesOf(doc);
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
    ClearError();
    Document doc;
    if (!ReadDoc(path_, doc)) return {};
    return KeysOf(doc, section);
}

std::optional<std::vector<std::pair<std::string, std::string>>> ProfileFile::Section(std::string_view section) const {
    ClearError();
    Document doc;
    if (!ReadDoc(path_, doc)) return std::nullopt;
    return PairsOf(doc, section);
}

// Gives the lines as they stand, with comments, blanks and malformed ones, but without their
// breaks.
std::optional<std::vector<std::string>> ProfileFile::SectionLines(std::string_view section) const {
    ClearError();
    Document doc;
    if (!ReadDoc(path_, doc)) return std::nullopt;
    size_t header = FindSection(doc, section);
    if (header == std::string::npos) return std::nullopt;
    std::vector<std::string> lines;
    for (size_t i = header + 1; i < doc.lines.size(); ++i) {
        // Stops at a header without ']' as well, where SectionEnd would go on.
        if (Trim(doc.lines[i].text).substr(0, 1) == "[") break;
        lines.push_back(doc.lines[i].text);
    }
    return lines;
}

bool ProfileFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    ClearError();
    return WriteKey(path_, section, key, value);
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    ClearError();
    return RemoveKey(path_, section, key);
}

bool ProfileFile::DeleteSection(std::string_view section) {
    ClearError();
    return RemoveSection(path_, section);
}

bool ProfileFile::WriteSection(std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& lines) {
    ClearError();
    std::vector<std::string> texts;
    for (const auto& [key, value] : lines) {
        // Tested here pair by pair, since a joined line no longer shows a '=' that was part of the
        // key.
        if (!CheckKey(key) || !CheckValue(value)) return false;
        texts.push_back(std::string(Trim(key)) + "=" + value);
    }
    return ReplaceSection(path_, section, texts);
}

std::optional<std::string> ProfileFile::Text() const {
    ClearError();
    // An empty path gives nullopt without an error text.
    if (path_.empty()) return std::nullopt;
    fs::path file = ResolveFile(path_);
    std::string error;
    const auto bytes = ReadRegularFile(file, &error);
    // A missing file is an error here, while the look-ups treat it as an empty one.
    if (!bytes) {
        Fail(error);
        return std::nullopt;
    }
    std::string_view view = *bytes;
    if (view.substr(0, 3) == "\xEF\xBB\xBF") return std::string(view.substr(3));
    return DecodeFileBytes(file, view);
}

// Must be asked on the thread that made the call.
std::string ProfileLastError() { return t_lastError; }

} // namespace tdx
