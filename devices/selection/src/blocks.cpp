/*
 * Holds small helpers for the selection dialogs: filters for typed characters, wildcard matching
 * and rectangle placement. The character filters judge one code at a time and leave inserting it
 * to the caller. A wildcard pattern is upper-cased and translated once when the matcher is built,
 * and each entry is folded by the same function before the search. The two rectangle functions
 * only calculate, in the coordinates of the rectangles passed in.
 */
#include "selection/blocks.h"

#include <cstring>

namespace sel {

// Returns the code to insert or -1 to refuse it. From 17 characters on only codes up to 13 get
// past the first test, and of these the last test still refuses 13. In mode 0 "a" comes back as
// "A".
int SondertelegrammChar(int length, unsigned c, int mode) {
    if (length >= 17 && c > 13) return -1;
    if (mode == 0 && c >= 'a' && c <= 'z') c -= 32;
    static const char kToUnderscore[] = "!\" `\xB4\xA7$%&/()=?*+~'#-:.;,><|^\xB0";
    // The test below 256 is needed because memchr looks only at the low byte, so a larger code
    // could match by chance.
    if (c != 0 && c < 256 && std::memchr(kToUnderscore, int(c), sizeof kToUnderscore - 1)) c = '_';
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c < 13;
    return ok ? int(c) : -1;
}

bool SondertelegrammTextAllowed(std::string_view text) { return text.empty() || !(text[0] >= '0' && text[0] <= '9'); }

// strchr also finds the terminating zero, so code 0 is let through before the search.
bool KommentarAccepts(unsigned c) { return !(c != 0 && c < 128 && std::strchr("()[]|><=", int(c))); }

std::string UpperCp1252(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        const auto c = uint8_t(ch);
        // 0xF7 is the division sign, which has no upper case; minus 32 would make it the
        // multiplication sign.
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = char(c - 32);
        else if (c == 0x9A || c == 0x9C || c == 0x9E) ch = char(c - 0x10); // š œ ž
        else if (c == 0xFF) ch = char(0x9F);                               // ÿ
    }
    return out;
}

// For example "a*.b" becomes "A(.*)[.]B": special characters stand in a set of their own so that
// they match literally.
std::string WildcardToRegExp(std::string_view pattern) {
    std::string out;
    for (char c : UpperCp1252(pattern)) {
        switch (c) {
        case '*': out += "(.*)"; break;
        case '?': out += '.'; break;
        case '(':
        case ')':
        case '.':
        case '[':
        case '\\':
        case ']':
        case '|':
        case '+':
        case '$':
        case '{':
        case '}':
            out += '[';
            out += c;
            out += ']';
            break;
        case '^': out += "\\^"; break; // first in a set it would negate the set
        default: out += c;
        }
    }
    return out;
}

WildcardMatcher::WildcardMatcher(std::string_view pattern) { re_.Compile(WildcardToRegExp(pattern)); }

bool WildcardMatcher::Matches(std::string_view entry) {
    upper_ = UpperCp1252(entry);
    return re_.Find(upper_) >= 0;
}

Rect PlaceBesideOwner(const Rect& owner, const Rect& dialog, const Rect& work) {
    const int w = dialog.Width(), h = dialog.Height();
    Rect r;
    r.left = owner.left + (owner.Width() - w) / 2;
    r.right = r.left + w;
    const int above = owner.top - work.top;
    const int below = work.bottom - owner.bottom;
    // The larger gap wins, below on a tie. With the owner at 100..300, a work area of 0..1000 and
    // a height of 200, the top is 300 + (700 - 200) / 2 = 550.
    if (above <= below) {
        r.top = h <= below ? owner.bottom + (below - h) / 2 : work.bottom - h;
    } else {
        r.top = h <= above ? work.top + (above - h) / 2 : work.top;
    }
    r.bottom = r.top + h;
    return r;
}

} // namespace sel

namespace sel {

Rect FitBitmap(int w, int h, const Rect& frame) {
    const int W = frame.Width(), H = frame.Height();
    if (w <= 0 || h <= 0) return {frame.left, frame.top, frame.left, frame.top};
    if (w < W && h < H) {
        const int l = frame.left + (W - w) / 2, t = frame.top + (H - h) / 2;
        return {l, t, l + w, t + h};
    }
    // The smaller scale decides. A 200x100 bitmap in a 100x100 frame fills the width, gets height
    // 50 and starts 25 below the top.
    if (double(H) / h >= double(W) / w) {
        const int nh = int(int64_t(W) * h / w);
        const int t = frame.top + (H - nh) / 2;
        return {frame.left, t, frame.left + W, t + nh};
    }
    const int nw = int(int64_t(H) * w / h);
    const int l = frame.left + (W - nw) / 2;
    return {l, frame.top, l + nw, frame.top + H};
}

} // namespace sel
