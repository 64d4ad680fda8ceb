#pragma once

// What the check macros expand to: the comparison, and the failure it raises or reports.

#include "verdict/failure.hpp"
#include "verdict/show.hpp"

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

template <Relation R, class A, class B>
bool holds(const A& a, const B& b) {
    if constexpr (PlainInteger<A> && PlainInteger<B>) {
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

std::string_view relation_text(Relation relation);

// A failed check: a fatal one raises, a non-fatal one reports and counts against its case.
void check_failed(Severity severity, std::string message, SourcePosition where);

// The optional message argument of a check, built only when the check fails.
inline std::string message_text() {
    return {};
}
template <class Message>
std::string message_text(Message&& message) {
    return std::string(std::forward<Message>(message));
}

std::string comparison_text(std::string message, std::string_view left_text,
                            std::string_view relation, std::string_view right_text,
                            std::string left_value, std::string right_value);

template <Relation R, class A, class B, class Message>
void compare(Severity severity, const char* left_text, const char* right_text, const A& a,
             const B& b, SourcePosition where, Message&& message) {
    if (!holds<R>(a, b)) {
        check_failed(
            severity,
            comparison_text(message(), left_text, relation_text(R), right_text, show(a), show(b)),
            where);
    }
}

std::string near_text(std::string message, std::string_view left_text, std::string_view right_text,
                      std::string_view tolerance_text, std::string left_value,
                      std::string right_value, std::string difference, std::string tolerance);

template <class A, class B, class T, class Message>
void near(Severity severity, const char* left_text, const char* right_text,
          const char* tolerance_text, const A& a, const B& b, const T& tolerance,
          SourcePosition where, Message&& message) {
    auto const difference = a > b ? a - b : b - a;
    // Written so that a NaN anywhere fails the check.
    if (!(difference <= tolerance)) {
        check_failed(severity,
                     near_text(message(), left_text, right_text, tolerance_text, show(a), show(b),
                               show(difference), show(tolerance)),
                     where);
    }
}

// The exception being handled, for the failure text: its type and what() when it has one.
std::string describe_current_exception();
void throws_failed(Severity severity, const char* expression, const char* expected,
                   const std::string& thrown, SourcePosition where);
void no_throw_failed(Severity severity, const char* expression, const std::string& thrown,
                     SourcePosition where);

// The expression runs; it must throw `Exception`. A failed check inside it is the case's own
// failure and goes on as such, unless that is what was expected.
template <class Exception, class Expression>
void expect_throw(Severity severity, const char* expression_text, const char* expected,
                  Expression&& expression, SourcePosition where) {
    std::string thrown;
    try {
        expression();
    } catch (const Exception&) {
        return;
    } catch (...) {
        if constexpr (!std::is_base_of_v<Exception, AssertionFailure>) {
            try {
                throw;
            } catch (const AssertionFailure&) {
                throw;
            } catch (...) {
            }
        }
        thrown = describe_current_exception();
    }
    throws_failed(severity, expression_text, expected, thrown, where);
}

template <class Expression>
void expect_no_throw(Severity severity, const char* expression_text, Expression&& expression,
                     SourcePosition where) {
    try {
        expression();
    } catch (const AssertionFailure&) {
        throw;
    } catch (...) {
        no_throw_failed(severity, expression_text, describe_current_exception(), where);
    }
}

} // namespace verdict::detail
