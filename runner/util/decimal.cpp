/*
 * Parses unsigned integers and second counts by hand, accepting plain ASCII digits without regard
 * to locale. The integer parser reports why a text was refused, and reason_text words that reason.
 * The seconds parser gives only a value or nothing, and caps large values where the integer parser
 * refuses them.
 */
#include "runner/util/decimal.hpp"

#include <algorithm>

namespace verdict {

std::string_view reason_text(DecimalError error) {
    switch (error) {
    case DecimalError::Empty:
        return "cannot parse integer from empty string";
    case DecimalError::InvalidDigit:
        return "invalid digit found in string";
    case DecimalError::TooLarge:
        break;
    }
    return "number too large to fit in target type";
}

Result<std::uint64_t, DecimalError> parse_unsigned_decimal(std::string_view text) {
    if (text.empty()) {
        return DecimalError::Empty;
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
        // A lone "+" counts as an invalid digit, not as empty text.
        if (text.empty()) {
            return DecimalError::InvalidDigit;
        }
    }
    // Read left to right; the first problem met is the one reported.
    std::uint64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9') {
            return DecimalError::InvalidDigit;
        }
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With value
        // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes; digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return DecimalError::TooLarge;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
    std::size_t const point = text.find('.');
    std::string_view const whole = text.substr(0, point);
    std::string_view const fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto const digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Either side may be missing, but a point needs digits after it: ".5" passes, "5." and "." do
    // not.
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    // Past a century the limit is no limit worth telling apart.
    constexpr std::uint64_t most_seconds = 100ull * 365 * 24 * 3600;
    std::uint64_t seconds = 0;
    for (char const c : whole) {
        // Capping at every digit keeps the next product far below 64 bits, however long the text
        // is.
        seconds = std::min(most_seconds, seconds * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    std::uint64_t nanoseconds = 0;
    std::uint64_t scale = 100'000'000;
    for (char const c : fraction) {
        // ".125" adds 100000000, 20000000 and 5000000. After nine digits scale is 0, so later
        // digits add nothing.
        nanoseconds += static_cast<std::uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    auto const limit = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    // Also catches fractions that vanish below a nanosecond, such as "0.0000000001".
    if (limit <= std::chrono::nanoseconds(0)) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
}

} // namespace verdict
