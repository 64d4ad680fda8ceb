// The checks' failure texts, and the comparisons that need no template.
#include "gtest/front/comparisons.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <limits>
#include <sstream>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace testing {

AssertionResult AssertionSuccess() {
    return AssertionResult(true);
}

AssertionResult AssertionFailure() {
    return AssertionResult(false);
}

// Every failure starts from the empty result above, and the text is streamed in afterwards, so a
// caller can go on adding to what comes back.
AssertionResult AssertionFailure(const Message& message) {
    return AssertionFailure() << message;
}

namespace internal {

namespace {

// A floating-point value with every digit that tells it apart from its neighbours.
template <class T>
std::string precise(T value) {
    // The precision is 17 significant digits for a double and 8 for a float. At 17 digits 0.1
    // shows as 0.10000000000000001, while 0.5 stays 0.5, since the default format drops trailing
    // zeros.
    std::ostringstream text;
    text << std::setprecision(std::numeric_limits<T>::digits10 + 2) << value;
    return text.str();
}

// Two values at most 4 units in the last place apart; a NaN is near nothing.
template <class T, class Bits>
bool almost_equal(T lhs, T rhs) {
    // NaN has to be turned away before the bits are read: as integers, two NaNs with the same
    // pattern would be 0 apart and count as equal.
    if (std::isnan(lhs) || std::isnan(rhs)) {
        return false;
    }
    static_assert(sizeof(T) == sizeof(Bits));
    // Maps the bits so that neighbouring values differ by 1, also across zero. For a float, +0.0
    // (0x00000000) and -0.0 (0x80000000) both become 0x80000000, so they are equal; the smallest
    // positive value becomes 0x80000001 and the smallest negative one 0x7FFFFFFF.
    auto const biased = [](T value) {
        Bits bits;
        // Copying the bytes reads the representation without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&bits, &value, sizeof bits);
        constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
        // Sign and magnitude made one ordered scale: the negatives below the positives.
        return (bits & sign) != 0 ? ~bits + 1 : sign | bits;
    };
    Bits const a = biased(lhs);
    Bits const b = biased(rhs);
    // Bits is unsigned, so the smaller is taken from the larger; the other way round the
    // difference would wrap to a huge number. From 1.0f (0x3F800000), the value at 0x3F800004 is
    // still equal and the one at 0x3F800005 is not.
    return (a >= b ? a - b : b - a) <= 4;
}

// Both pointers must be non-null; same_text_ignoring_case sees to that before calling. The result
// is 0 for a match, otherwise the difference of the first lowered characters that differ.
int compare_ignoring_case(const char* lhs, const char* rhs) {
    for (;; ++lhs, ++rhs) {
        // std::tolower is defined only for EOF and values an unsigned char can hold, so a plain
        // char that is negative must be converted first.
        int const a = std::tolower(static_cast<unsigned char>(*lhs));
        int const b = std::tolower(static_cast<unsigned char>(*rhs));
        // A shorter text stops the loop at its terminator, because 0 differs from the other's
        // character: "ab" against "abc" returns 0 - 'c'. Neither text is read past its end.
        if (a != b || a == 0) {
            return a - b;
        }
    }
}

// A null pointer equals only another null pointer, not the empty text. The test also keeps null
// away from strcmp, which may not be given it.
bool same_text(const char* lhs, const char* rhs) {
    if (lhs == nullptr || rhs == nullptr) {
        return lhs == rhs;
    }
    return std::strcmp(lhs, rhs) == 0;
}

bool same_text_ignoring_case(const char* lhs, const char* rhs) {
    if (lhs == nullptr || rhs == nullptr) {
        return lhs == rhs;
    }
    return compare_ignoring_case(lhs, rhs) == 0;
}

bool same_wide_text(const wchar_t* lhs, const wchar_t* rhs) {
    if (lhs == nullptr || rhs == nullptr) {
        return lhs == rhs;
    }
    return std::wcscmp(lhs, rhs) == 0;
}

// Chooses the unsigned integer as wide as T. The choice must be made with if constexpr: an
// ordinary if would also instantiate the branch of the wrong width, and the static_assert in
// almost_equal would stop the build.
template <class T>
AssertionResult floating_eq(const char* lhs_text, const char* rhs_text, T lhs, T rhs) {
    bool equal = false;
    if constexpr (sizeof(T) == 4) {
        equal = almost_equal<T, std::uint32_t>(lhs, rhs);
    } else {
        equal = almost_equal<T, std::uint64_t>(lhs, rhs);
    }
    if (equal) {
        return AssertionSuccess();
    }
    // The values go through precise because ordinary stream output, with 6 digits, could show two
    // unequal numbers as the same text.
    return equality_failure(lhs_text, rhs_text, precise(lhs), precise(rhs), false);
}

} // namespace

// The values arrive already printed. A failed comparison of x, holding 4, with the literal 5 lists
// x, then "Which is: 4", then 5 alone.
AssertionResult equality_failure(const char* lhs_text, const char* rhs_text,
                                 const std::string& lhs_value, const std::string& rhs_value,
                                 bool ignoring_case) {
    Message message;
    message << "Expected equality of these values:";
    message << "\n  " << lhs_text;
    // Compares contents, not pointers: an operand whose printed value is its own source text, such
    // as a literal number, gets no second line.
    if (lhs_value != lhs_text) {
        message << "\n    Which is: " << lhs_value;
    }
    message << "\n  " << rhs_text;
    if (rhs_value != rhs_text) {
        message << "\n    Which is: " << rhs_value;
    }
    if (ignoring_case) {
        message << "\nIgnoring case";
    }
    return AssertionFailure() << message;
}

AssertionResult relation_failure(const char* lhs_text, const char* rhs_text, const char* relation,
                                 const std::string& lhs_value, const std::string& rhs_value) {
    return AssertionFailure() << "Expected: (" << lhs_text << ") " << relation << " (" << rhs_text
                              << "), actual: " << lhs_value << " vs " << rhs_value;
}

AssertionResult CmpHelperSTREQ(const char* lhs_text, const char* rhs_text, const char* lhs,
                               const char* rhs) {
    if (same_text(lhs, rhs)) {
        return AssertionSuccess();
    }
    // PrintToString runs only on this failing path, so a passing check never formats its operands.
    // It receives the pointers as they are, null included.
    return equality_failure(lhs_text, rhs_text, PrintToString(lhs), PrintToString(rhs), false);
}

AssertionResult CmpHelperSTRNE(const char* lhs_text, const char* rhs_text, const char* lhs,
                               const char* rhs) {
    if (!same_text(lhs, rhs)) {
        return AssertionSuccess();
    }
    return relation_failure(lhs_text, rhs_text, "!=", PrintToString(lhs), PrintToString(rhs));
}

AssertionResult CmpHelperSTRCASEEQ(const char* lhs_text, const char* rhs_text, const char* lhs,
                                   const char* rhs) {
    if (same_text_ignoring_case(lhs, rhs)) {
        return AssertionSuccess();
    }
    return equality_failure(lhs_text, rhs_text, PrintToString(lhs), PrintToString(rhs), true);
}

AssertionResult CmpHelperSTRCASENE(const char* lhs_text, const char* rhs_text, const char* lhs,
                                   const char* rhs) {
    if (!same_text_ignoring_case(lhs, rhs)) {
        return AssertionSuccess();
    }
    // Built here rather than by relation_failure, which has no place for "(ignoring case)" between
    // the expressions and the values.
    return AssertionFailure() << "Expected: (" << lhs_text << ") != (" << rhs_text
                              << ") (ignoring case), actual: " << PrintToString(lhs) << " vs "
                              << PrintToString(rhs);
}

AssertionResult CmpHelperSTREQ(const char* lhs_text, const char* rhs_text, const wchar_t* lhs,
                               const wchar_t* rhs) {
    if (same_wide_text(lhs, rhs)) {
        return AssertionSuccess();
    }
    return equality_failure(lhs_text, rhs_text, PrintToString(lhs), PrintToString(rhs), false);
}

AssertionResult CmpHelperSTRNE(const char* lhs_text, const char* rhs_text, const wchar_t* lhs,
                               const wchar_t* rhs) {
    if (!same_wide_text(lhs, rhs)) {
        return AssertionSuccess();
    }
    return relation_failure(lhs_text, rhs_text, "!=", PrintToString(lhs), PrintToString(rhs));
}

AssertionResult CmpHelperFloatingPointEQ(const char* lhs_text, const char* rhs_text, float lhs,
                                         float rhs) {
    return floating_eq(lhs_text, rhs_text, lhs, rhs);
}

AssertionResult CmpHelperFloatingPointEQ(const char* lhs_text, const char* rhs_text, double lhs,
                                         double rhs) {
    return floating_eq(lhs_text, rhs_text, lhs, rhs);
}

AssertionResult DoubleNearPredFormat(const char* lhs_text, const char* rhs_text,
                                     const char* abs_error_text, double lhs, double rhs,
                                     double abs_error) {
    // With a NaN operand the difference is NaN too, and the comparison below is then false, so the
    // check fails whatever the tolerance.
    double const difference = std::fabs(lhs - rhs);
    if (difference <= abs_error) {
        return AssertionSuccess();
    }
    // The distance from the larger magnitude to the next double up: a tolerance below it can
    // only be met by equal values.
    double const magnitude = std::fmax(std::fabs(lhs), std::fabs(rhs));
    // For 1e16 the spacing is 2. Comparing 1e16 with 1e16 + 2 under a tolerance of 0.5 therefore
    // fails with the longer text below, as no tolerance under 2 could let two different doubles of
    // that size pass.
    double const spacing =
        std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    // The NaN tests are needed on their own, since fmax ignores a single NaN and the spacing would
    // look normal. The finite test drops infinite operands, whose spacing is NaN, and the largest
    // double, whose next step up is infinity. A tolerance of zero or less gets the plain text.
    if (!std::isnan(lhs) && !std::isnan(rhs) && std::isfinite(spacing) && abs_error > 0 &&
        abs_error < spacing) {
        return AssertionFailure()
               << "The difference between " << lhs_text << " and " << rhs_text << " is "
               << precise(difference) << ", where\n"
               << lhs_text << " evaluates to " << precise(lhs) << ",\n"
               << rhs_text << " evaluates to " << precise(rhs) << ".\nThe abs_error parameter "
               << abs_error_text << " evaluates to " << precise(abs_error)
               << " which is smaller than the minimum distance between doubles for numbers of "
                  "this magnitude which is "
               << precise(spacing)
               << ", thus making this EXPECT_NEAR check equivalent to EXPECT_EQUAL. Consider "
                  "using EXPECT_DOUBLE_EQ instead.";
    }
    return AssertionFailure() << "The difference between " << lhs_text << " and " << rhs_text
                              << " is " << precise(difference) << ", which exceeds "
                              << abs_error_text << ", where\n"
                              << lhs_text << " evaluates to " << precise(lhs) << ",\n"
                              << rhs_text << " evaluates to " << precise(rhs) << ", and\n"
                              << abs_error_text << " evaluates to " << precise(abs_error) << ".";
}

std::string boolean_failure_text(const AssertionResult& result, const char* expression_text,
                                 const char* actual, const char* expected) {
    std::string text = std::string("Value of: ") + expression_text + "\n  Actual: " + actual;
    // The result's own message is added in brackets only when there is one, as in "Actual: false
    // (reason)".
    if (result.message()[0] != '\0') {
        text += std::string(" (") + result.message() + ")";
    }
    text += std::string("\nExpected: ") + expected;
    return text;
}

std::string exception_description(const std::exception& error) {
    // typeid on a reference to a polymorphic class names the object's dynamic type, so a
    // std::runtime_error caught as std::exception is shown as what it is.
    const char* name = typeid(error).name();
    std::string readable = name;
#if __has_include(<cxxabi.h>)
    int status = 0;
    // Returns null when the name cannot be demangled, and readable then keeps the raw name set
    // above.
    if (char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status)) {
        readable = demangled;
        // Given no buffer, __cxa_demangle allocates one with malloc, so it must be released with
        // free, after the copy is made.
        std::free(demangled);
    }
#endif
    return readable + " with description \"" + error.what() + "\"";
}

} // namespace internal

} // namespace testing
