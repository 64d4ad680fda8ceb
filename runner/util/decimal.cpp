#include "runner/util/decimal.hpp"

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
        if (value > (UINT64_MAX - digit) / 10) {
            return DecimalError::TooLarge;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace verdict
