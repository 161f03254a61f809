/*
 * Reads and range-checks unsigned decimal numbers held as text, without overflow whatever their
 * length.
 */
#include "selection/numtext.h"

namespace sel {

bool WithinDecimalMaximum(std::string_view text, std::string_view maximum) {
    // A longer text fails even if its extra digits are leading zeros.
    if (text.size() > maximum.size()) return false;
    const size_t pad = maximum.size() - text.size();
    for (size_t i = 0; i < maximum.size(); ++i) {
        const char c = i < pad ? '0' : text[i - pad];
        if (c != maximum[i]) return c < maximum[i];
    }
    return true;
}

bool ReadDecimalSaturated(std::string_view text, uint64_t limit, uint64_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned d = unsigned(text[i] - '0');
        // With limit 2147483647, v 214748364 and digit 8 exceed (limit - 8) / 10 = 214748363, so v
        // becomes the limit and stays there.
        v = (v > (limit - d) / 10) ? limit : v * 10 + d;
    }
    *value = v;
    return true;
}

int32_t ReadLong32(std::string_view text) {
    uint64_t v = 0;
    return ReadDecimalSaturated(text, 0x7FFFFFFF, &v) ? int32_t(v) : 0;
}

} // namespace sel
