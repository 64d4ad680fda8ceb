// The unsigned decimal form against a reference that compares digit strings instead of doing
// arithmetic; the first problem met from the left decides the reason.

#include "runner/util/decimal.hpp"
#include "support.hpp"

#include <algorithm>

namespace {

using verdict::DecimalError;

struct Expected {
    std::optional<DecimalError> error;
    std::uint64_t value = 0;
};

constexpr std::string_view most = "18446744073709551615"; // 2^64 - 1

// Whether the digits, leading zeros aside, name a number above 2^64 - 1.
bool beyond_most(std::string_view digits) {
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return digits.size() > most.size() || (digits.size() == most.size() && digits > most);
}

Expected reference(std::string_view text) {
    if (text.empty()) {
        return {DecimalError::Empty};
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return {DecimalError::InvalidDigit};
    }
    std::size_t const first_bad = std::min(text.find_first_not_of("0123456789"), text.size());
    // A value grows with each digit, so the run of digits before the first non-digit overflows
    // exactly when some digit of it is met with the value already too large.
    if (beyond_most(text.substr(0, first_bad))) {
        return {DecimalError::TooLarge};
    }
    if (first_bad < text.size()) {
        return {DecimalError::InvalidDigit};
    }
    std::uint64_t value = 0;
    for (char const c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return {std::nullopt, value};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view const text = fuzz::bytes_of(data, size);
    auto const parsed = verdict::parse_unsigned_decimal(text);
    Expected const expected = reference(text);
    if (expected.error) {
        FUZZ_CHECK(!parsed);
        FUZZ_CHECK(parsed.error() == *expected.error);
        std::string_view const reason = verdict::reason_text(parsed.error());
        switch (parsed.error()) {
        case DecimalError::Empty:
            FUZZ_CHECK(reason == "cannot parse integer from empty string");
            break;
        case DecimalError::InvalidDigit:
            FUZZ_CHECK(reason == "invalid digit found in string");
            break;
        case DecimalError::TooLarge:
            FUZZ_CHECK(reason == "number too large to fit in target type");
            break;
        }
    } else {
        FUZZ_CHECK(parsed);
        FUZZ_CHECK(parsed.value() == expected.value);
    }
    return 0;
}
