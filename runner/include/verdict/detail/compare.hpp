#pragma once

// What the check macros expand to: the comparison, and the failure it raises or reports.
//
// A check is one expression, `compare(...) ? void() : report_kept_failure(...)`. The comparison
// is a function shared by every check of the same types; when the relation does not hold, what
// it returns keeps the failure's text on the calling thread until the end of the check, so that
// the check's message is evaluated only then and reported with it. No check makes a lambda or a
// template of its own.

#include "verdict/failure.hpp"
#include "verdict/show.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace verdict::detail {

enum class Severity { Fatal, NonFatal };

// Integers compare by value whatever their signedness, as the reader of the check means.
template <class T>
concept PlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

enum class Relation { Eq, Ne, Lt, Le, Gt, Ge };

// A C string: a pointer to (or an array of) char. Two of them compare as the texts they point
// to, not by address; a null pointer equals only another.
template <class T>
concept CString = std::is_pointer_v<std::decay_t<T>> &&
                  std::is_same_v < std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>,
char > ;

bool text_holds(Relation relation, const char* a, const char* b);

template <Relation R, class A, class B>
bool holds(const A& a, const B& b) {
    if constexpr (CString<A> && CString<B>) {
        return text_holds(R, a, b);
    } else if constexpr (PlainInteger<A> && PlainInteger<B>) {
        if constexpr (R == Relation::Eq) {
            return std::cmp_equal(a, b);
        } else if constexpr (R == Relation::Ne) {
            return std::cmp_not_equal(a, b);
        } else if constexpr (R == Relation::Lt) {
            return std::cmp_less(a, b);
        } else if constexpr (R == Relation::Le) {
            return std::cmp_less_equal(a, b);
        } else if constexpr (R == Relation::Gt) {
            return std::cmp_greater(a, b);
        } else {
            return std::cmp_greater_equal(a, b);
        }
    } else if constexpr (R == Relation::Eq) {
        return a == b;
    } else if constexpr (R == Relation::Ne) {
        return a != b;
    } else if constexpr (R == Relation::Lt) {
        return a < b;
    } else if constexpr (R == Relation::Le) {
        return a <= b;
    } else if constexpr (R == Relation::Gt) {
        return a > b;
    } else {
        return a >= b;
    }
}

// A failed check: a fatal one raises, a non-fatal one reports and counts against its case.
void check_failed(Severity severity, std::string message, SourcePosition where);
void check_failed(Severity severity, const char* message, SourcePosition where);

// The optional message argument of a check, evaluated only when the check fails: text as it is
// handed over, anything else made into a std::string.
inline const char* message_text(const char* message) noexcept {
    return message;
}
inline std::string message_text(std::string message) noexcept {
    return message;
}
template <class Message>
std::string message_text(Message&& message) {
    return std::string(std::forward<Message>(message));
}

// What a comparison returns: whether the relation held, and when it did not, its failure's text,
// kept on the calling thread (innermost last) while the check lasts.
class [[nodiscard]] Comparison {
public:
    Comparison() noexcept = default;
    // A failed comparison, whose text report_kept_failure takes.
    explicit Comparison(std::string failure_text);
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;
    ~Comparison() {
        if (failure_text_ != nullptr) {
            forget();
        }
    }

    explicit operator bool() const noexcept { return failure_text_ == nullptr; }

private:
    void forget() noexcept;
    friend std::string take_kept_failure();

    Comparison* outer_ = nullptr;
    std::string* failure_text_ = nullptr;
};

// "`a == b` does not hold\n  left: ...\n right: ..."
std::string comparison_text(const char* left_text, Relation relation, const char* right_text,
                            std::string left_value, std::string right_value);
// "`a` is not within `tolerance` of `b`\n  left: ...\n right: ...\n  diff: ... > ..."
std::string near_text(const char* left_text, const char* right_text, const char* tolerance_text,
                      std::string left_value, std::string right_value, std::string difference,
                      std::string tolerance);

// Reports the innermost kept failure, after the check's message when it has one.
void report_kept_failure(Severity severity, SourcePosition where);
void report_kept_failure(Severity severity, SourcePosition where, const char* message);
void report_kept_failure(Severity severity, SourcePosition where, std::string message);

template <Relation R, class A, class B>
Comparison compare(const char* left_text, const char* right_text, const A& a, const B& b) {
    if (holds<R>(a, b)) {
        return Comparison();
    }
    return Comparison(comparison_text(left_text, R, right_text, show(a), show(b)));
}

// Arithmetic operands meet in their common type, spelled out, so that a check on mixed types
// makes no conversion warning in the suite; other types compare as they are.
template <class A, class B>
decltype(auto) in_common(const A& value) {
    if constexpr (std::is_arithmetic_v<A> && std::is_arithmetic_v<B>) {
        return static_cast<std::common_type_t<A, B>>(value);
    } else {
        return (value);
    }
}

// An integer's distance from zero.
template <class I>
std::uintmax_t magnitude(I value) noexcept {
    if constexpr (std::is_signed_v<I>) {
        if (value < 0) {
            return static_cast<std::uintmax_t>(-(value + 1)) + 1;
        }
    }
    return static_cast<std::uintmax_t>(value);
}

// How far apart two integers are, given by sign and magnitude; a distance beyond the widest
// unsigned type is that type's largest value, which no integer tolerance exceeds.
std::uintmax_t integer_distance(bool a_negative, std::uintmax_t a, bool b_negative,
                                std::uintmax_t b) noexcept;

// How far apart a and b are: integers by their values whatever their types, so that `-1` and
// `1u` are 2 apart; other arithmetic operands in their common type, spelled out, so that mixed
// types make no conversion warning in the suite; other types as they are.
template <class A, class B>
auto distance(const A& a, const B& b) {
    if constexpr (PlainInteger<A> && PlainInteger<B>) {
        return integer_distance(std::cmp_less(a, 0), magnitude(a), std::cmp_less(b, 0),
                                magnitude(b));
    } else {
        decltype(auto) left = in_common<A, B>(a);
        decltype(auto) right = in_common<B, A>(b);
        return left > right ? left - right : right - left;
    }
}

// Whether a distance is within the tolerance, written so that a NaN anywhere is not.
template <class D, class T>
bool distance_within(const D& difference, const T& tolerance) {
    if constexpr (PlainInteger<D> && PlainInteger<T>) {
        return std::cmp_less_equal(difference, tolerance);
    } else {
        return in_common<D, T>(difference) <= in_common<T, D>(tolerance);
    }
}

// Whether a and b are within tolerance of each other.
template <class A, class B, class T>
Comparison near(const char* left_text, const char* right_text, const char* tolerance_text,
                const A& a, const B& b, const T& tolerance) {
    auto const difference = distance(a, b);
    if (distance_within(difference, tolerance)) {
        return Comparison();
    }
    return Comparison(near_text(left_text, right_text, tolerance_text, show(a), show(b),
                                show(difference), show(tolerance)));
}

// Runs the checked expression: a function, and what it was handed.
struct Expression {
    void (*run)(void* context);
    void* context;
};

template <class Run>
void run_expression(void* context) {
    (*static_cast<Run*>(context))();
}

// The macro's lambda around the expression, which lives until the check's end.
template <class Run>
Expression expression_of(Run&& run) {
    return {&run_expression<std::remove_reference_t<Run>>, &run};
}

// Whether the exception being handled is an Exception.
template <class Exception>
bool current_exception_is() {
    try {
        throw;
    } catch (const Exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The what() of the exception being handled, which is an Exception.
template <class Exception>
std::string current_what() {
    static_assert(
        requires(const Exception& error) { std::string(error.what()); },
        "a throws check's third argument is for an exception type with what()");
    try {
        throw;
    } catch (const Exception& error) {
        return std::string(error.what());
    }
}

// What a throws check's third argument asks of what(): a text it contains, or a matcher it
// matches. It refers to the argument, which lives until the end of the check.
struct WhatCheck {
    bool (*matches)(const void* check, std::string_view text);
    std::string (*describe)(const void* check);
    const void* check;
};

template <class Matcher>
bool what_matches(const void* check, std::string_view text) {
    return static_cast<const Matcher*>(check)->matches(text);
}
template <class Matcher>
std::string what_describes(const void* check) {
    return static_cast<const Matcher*>(check)->describe();
}

WhatCheck what_check(const std::string_view& part);
template <class Matcher>
requires(!std::is_convertible_v<const Matcher&, std::string_view>) WhatCheck
    what_check(const Matcher& matcher) {
    return {&what_matches<Matcher>, &what_describes<Matcher>, &matcher};
}

// The expression runs; it must throw an exception that `is_expected` accepts. A failed check
// inside it is the case's own failure and goes on as such, unless that is what was expected.
void expect_throw(Severity severity, const char* expression_text, const char* expected,
                  Expression expression, bool (*is_expected)(), SourcePosition where);
// As above, and the exception's what() (as `what_of` gives it) must then pass `what`.
void expect_throw(Severity severity, const char* expression_text, const char* expected,
                  Expression expression, bool (*is_expected)(), std::string (*what_of)(),
                  WhatCheck what, SourcePosition where);
void expect_no_throw(Severity severity, const char* expression_text, Expression expression,
                     SourcePosition where);

} // namespace verdict::detail
