#pragma once
// The logic of the selection building blocks: the character filters of the
// special-telegram and comment edits, the wildcard translation and matcher,
// and the placement of a dialog beside its owner.
#include "classlib/regexp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sel {

// Special-telegram name edit: the character that reaches the control for a
// typed Windows-1252 code, or -1 when it is dropped. `length` is the text's
// length before the keystroke, `mode` 0 upper-cases letters.
int SondertelegrammChar(int length, unsigned c, int mode);
// A name never begins with a digit.
bool SondertelegrammTextAllowed(std::string_view text);
// Comment edit: false for the characters "()[]|><=".
bool KommentarAccepts(unsigned c);

// "*" to "(.*)", "?" to "."; every other character the expressions give a
// meaning (( ) . [ \ ] | + $ { }) to a one-character class, "^" escaped; the
// pattern upper-cased (Windows-1252 letters too). Not anchored.
std::string WildcardToRegExp(std::string_view pattern);
// Upper case of a Windows-1252 text.
std::string UpperCp1252(std::string_view text);

// A compiled wildcard that tests Windows-1252 entries without regard to case.
class WildcardMatcher {
public:
    explicit WildcardMatcher(std::string_view pattern);
    bool Matches(std::string_view entryCp1252);

private:
    CTRegExp re_;
    std::string upper_;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// The dialog's new rectangle: centred on the owner; then vertically into the
// band below the owner when the band above is not higher, else into the band
// above (centred in the band when it fits, else against the work area's edge).
Rect PlaceBesideOwner(const Rect& owner, const Rect& dialog, const Rect& workArea);

} // namespace sel

namespace sel {

// Where a bitmap of w × h goes in a frame: its own size centred when it is
// smaller both ways, else scaled to fit with its proportions kept.
Rect FitBitmap(int w, int h, const Rect& frame);

} // namespace sel
