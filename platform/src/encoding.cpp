/*
 * Converts text between Windows-1252 and UTF-8 and tells which of the two a file's bytes are in.
 * NextCodePoint is the one UTF-8 decoder: validation, conversion, counting and cutting all step
 * through the text with it, so they agree on what counts as one character, broken bytes included.
 */
#include "platform/encoding.h"

#include <algorithm>

namespace tdx {

namespace {

// Code points of the bytes 0x80..0x9F; 0 where Windows-1252 defines none.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

// The five undefined bytes map to the C1 controls of the same number (as
// Windows converts them), so that every byte survives a round trip.
char32_t Cp1252ToCodePoint(uint8_t byte) {
    if (byte < 0x80 || byte >= 0xA0) return byte;
    char16_t cp = kHigh[byte - 0x80];
    return cp ? cp : byte;
}

std::optional<uint8_t> CodePointToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return uint8_t(cp);
    // Sends the C1 controls of the undefined bytes back, such as U+0081 to 0x81. U+0080 finds no
    // match, since byte 0x80 stands for U+20AC.
    if (cp < 0xA0 && kHigh[cp - 0x80] == 0) return uint8_t(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] && kHigh[i] == cp) return uint8_t(0x80 + i);
    return std::nullopt;
}

// Needs pos < s.size() and always moves pos forward. A broken sequence gives U+FFFD and a step of
// one byte, so decoding resumes at the next one: E2 82 41 yields U+FFFD twice, then 'A'.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return uint8_t(s[i]); };
    uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach. Surrogates are no characters of their own in UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

bool IsValidUtf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t before = pos;
        char32_t cp = NextCodePoint(s, pos);
        if (cp == 0xFFFD && pos == before + 1 && uint8_t(s[before]) >= 0x80) {
            // A literal U+FFFD is three bytes; a one-byte step means a broken sequence.
            return false;
        }
    }
    return true;
}

// Does not check cp; the caller must pass a valid code point, at most 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) AppendUtf8(out, Cp1252ToCodePoint(uint8_t(c)));
    return out;
}

// Each character without a Windows-1252 byte becomes one '?' and clears `lossless`, which may be
// null. Broken UTF-8 arrives as U+FFFD and so costs one '?' per rejected byte.
std::string Utf8ToCp1252(std::string_view utf8, bool* lossless) {
    std::string out;
    out.reserve(utf8.size());
    bool ok = true;
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = NextCodePoint(utf8, pos);
        auto b = CodePointToCp1252(cp);
        if (b) {
            out += char(*b);
        } else {
            out += '?';
            ok = false;
        }
    }
    if (lossless) *lossless = ok;
    return out;
}

FileEncoding DetectFileEncoding(std::string_view bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
    // Pure ASCII, and so an empty file, counts as Windows-1252, as its bytes are the same in both.
    return !ascii && IsValidUtf8(bytes) ? FileEncoding::Utf8 : FileEncoding::Cp1252;
}

size_t CharCount(std::string_view utf8) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        NextCodePoint(utf8, pos);
        ++count;
    }
    return count;
}

// Cuts between code points, so no valid sequence is split; a text with fewer than maxChars comes
// back whole.
std::string CutChars(std::string_view utf8, size_t maxChars) {
    size_t pos = 0;
    size_t count = 0;
    while (pos < utf8.size() && count < maxChars) {
        NextCodePoint(utf8, pos);
        ++count;
    }
    return std::string(utf8.substr(0, pos));
}

} // namespace tdx
