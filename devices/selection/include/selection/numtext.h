#pragma once
// Decimal texts of the small controls: the digit-by-digit maximum test and
// reads that saturate instead of overflowing.
#include <cstdint>
#include <string_view>

namespace sel {

// True when `text` (digits only), padded with leading zeros to the length of
// `maximum`, is not greater than `maximum` compared digit by digit from the
// left. A text longer than the maximum counts as greater.
bool WithinDecimalMaximum(std::string_view text, std::string_view maximum);

// The leading decimal number of a text (blanks skipped, as "%lu" reads it),
// saturated at `limit`; false when the text holds no number.
bool ReadDecimalSaturated(std::string_view text, uint64_t limit, uint64_t* value);

// "%ld" into a 32-bit long: the number saturated to 0..2147483647 (no sign is
// typed into these controls), 0 when there is none.
int32_t ReadLong32(std::string_view text);

} // namespace sel
