#pragma once

// The unsigned decimal form of every numeric option and setting.

#include "verdict/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace verdict {

// Why a text is not in the unsigned decimal form: an optional "+", then one or more ASCII
// digits, and a value that fits in 64 bits.
enum class DecimalError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view reason_text(DecimalError error);

Result<std::uint64_t, DecimalError> parse_unsigned_decimal(std::string_view text);

// Seconds above zero in plain decimal form, fractions allowed ("30", "2.5", ".125"), to the
// nanosecond, digits past it dropped; nothing for any other text. More than a century counts
// as a century.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text);

} // namespace verdict
