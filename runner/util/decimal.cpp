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

std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
    std::size_t const point = text.find('.');
    std::string_view const whole = text.substr(0, point);
    std::string_view const fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto const digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    constexpr std::uint64_t century = 100ull * 365 * 24 * 3600;
    auto const seconds = parse_unsigned_decimal(whole);
    if (!seconds || seconds.value() > century) {
        return std::nullopt;
    }
    std::int64_t nanoseconds = static_cast<std::int64_t>(seconds.value()) * 1'000'000'000;
    std::int64_t scale = 100'000'000;
    // Digits past the nanosecond are dropped.
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        nanoseconds += (fraction[i] - '0') * scale;
    }
    if (nanoseconds == 0) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(nanoseconds);
}

} // namespace verdict
