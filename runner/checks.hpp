#pragma once

// Checks that say what they compared. VERDICT_ASSERT_* fail the case at once; VERDICT_CHECK_*
// report the failure and let the case go on, and the case fails when it ends. Each reports at
// the line and column where it is written (with g++, the column of the macro's name).
//
//     VERDICT_ASSERT_EQ(parse("12"), 12);
//     VERDICT_CHECK_LT(elapsed, limit, "too slow for " + name);
//     VERDICT_ASSERT_THROWS(parse(""), std::invalid_argument);
//     VERDICT_ASSERT_NEAR(mean, 2.5, 1e-9);
//     VERDICT_CONTEXT("row ", i); // shown by every failure report in this scope

#include "failure.hpp"

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace verdict {

namespace detail {

enum class Severity { Fatal, NonFatal };

std::string readable_type_name(const std::type_info& type);
std::string quoted_text(std::string_view text);
std::string shortest_decimal(double value);

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept Iterable = requires(const T& range) {
    std::begin(range);
    std::end(range);
};

// How a compared value is shown: text quoted, numbers as numbers, ranges element by element,
// anything with operator<< through it, and anything else by its type and size.
template <class T>
std::string show(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_same_v<T, char>) {
        std::string text = quoted_text(std::string_view(&value, 1));
        text.front() = text.back() = '\'';
        return text;
    } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return shortest_decimal(static_cast<double>(value));
    } else if constexpr (std::is_pointer_v<T> && TextLike<T>) {
        return value == nullptr ? "nullptr" : quoted_text(std::string_view(value));
    } else if constexpr (TextLike<T>) {
        return quoted_text(std::string_view(value));
    } else if constexpr (std::is_enum_v<T> && !Streamable<T>) {
        return readable_type_name(typeid(T)) + "(" +
               std::to_string(static_cast<std::underlying_type_t<T>>(value)) + ")";
    } else if constexpr (Streamable<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else if constexpr (Iterable<T>) {
        constexpr std::size_t shown = 32;
        std::string text = "{";
        std::size_t count = 0;
        for (auto const& element : value) {
            if (count == shown) {
                text += ", ...";
                break;
            }
            text += count++ == 0 ? "" : ", ";
            text += show(element);
        }
        return text + "}";
    } else {
        return "<" + readable_type_name(typeid(T)) + ", " + std::to_string(sizeof(T)) + " bytes>";
    }
}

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

template <class A, class B, class T, class Message>
void near(Severity severity, const char* left_text, const char* right_text,
          const char* tolerance_text, const A& a, const B& b, const T& tolerance,
          SourcePosition where, Message&& message) {
    auto const difference = a > b ? a - b : b - a;
    // Written so that a NaN anywhere fails the check.
    if (!(difference <= tolerance)) {
        std::string text = message();
        if (!text.empty()) {
            text += '\n';
        }
        text += "`" + std::string(left_text) + "` is not within `" + tolerance_text + "` of `" +
                right_text + "`\n  left: " + show(a) + "\n right: " + show(b) +
                "\n  diff: " + show(difference) + " > " + show(tolerance);
        check_failed(severity, std::move(text), where);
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

// One line of context, shown by every failure report made on this thread while it lives.
class ContextLine {
public:
    template <class... Parts>
    explicit ContextLine(const Parts&... parts) {
        std::string text;
        ((text += part_text(parts)), ...);
        push(std::move(text));
    }
    ContextLine(const ContextLine&) = delete;
    ContextLine& operator=(const ContextLine&) = delete;
    ~ContextLine();

private:
    template <class T>
    static std::string part_text(const T& part) {
        if constexpr (TextLike<T>) {
            return std::string(std::string_view(part));
        } else {
            return show(part);
        }
    }
    void push(std::string text);
    const ContextLine* outer_ = nullptr;
    std::string text_;
    friend std::string context_lines();
};

// The lines of the calling thread's context, outermost first, each "context: TEXT\n".
std::string context_lines();

} // namespace detail

} // namespace verdict

#define VERDICT_DETAIL_CAT2(a, b) a##b
#define VERDICT_DETAIL_CAT(a, b) VERDICT_DETAIL_CAT2(a, b)
#define VERDICT_DETAIL_UNIQUE(prefix)                                                              \
    VERDICT_DETAIL_CAT(VERDICT_DETAIL_CAT(prefix, __COUNTER__), __LINE__)

#define VERDICT_DETAIL_COMPARE(severity, relation, a, b, ...)                                      \
    ::verdict::detail::compare<::verdict::detail::Relation::relation>(                             \
        ::verdict::detail::Severity::severity, #a, #b, (a), (b), ::verdict::SourceHere::current(), \
        [&]() -> std::string { return ::verdict::detail::message_text(__VA_ARGS__); })

#define VERDICT_ASSERT_EQ(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Eq, a, __VA_ARGS__)
#define VERDICT_ASSERT_NE(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Ne, a, __VA_ARGS__)
#define VERDICT_ASSERT_LT(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Lt, a, __VA_ARGS__)
#define VERDICT_ASSERT_LE(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Le, a, __VA_ARGS__)
#define VERDICT_ASSERT_GT(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Gt, a, __VA_ARGS__)
#define VERDICT_ASSERT_GE(a, ...) VERDICT_DETAIL_COMPARE(Fatal, Ge, a, __VA_ARGS__)
#define VERDICT_CHECK_EQ(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Eq, a, __VA_ARGS__)
#define VERDICT_CHECK_NE(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Ne, a, __VA_ARGS__)
#define VERDICT_CHECK_LT(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Lt, a, __VA_ARGS__)
#define VERDICT_CHECK_LE(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Le, a, __VA_ARGS__)
#define VERDICT_CHECK_GT(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Gt, a, __VA_ARGS__)
#define VERDICT_CHECK_GE(a, ...) VERDICT_DETAIL_COMPARE(NonFatal, Ge, a, __VA_ARGS__)

// Checks that a condition holds; otherwise reports the message (built only then) and lets the
// case go on, which then fails when it ends.
#define VERDICT_CHECK(condition, message)                                                          \
    ((condition) ? void()                                                                          \
                 : ::verdict::detail::check_failed(::verdict::detail::Severity::NonFatal,          \
                                                   ::verdict::detail::message_text(message),       \
                                                   ::verdict::SourceHere::current()))

#define VERDICT_DETAIL_NEAR(severity, a, b, tolerance, ...)                                        \
    ::verdict::detail::near(::verdict::detail::Severity::severity, #a, #b, #tolerance, (a), (b),   \
                            (tolerance), ::verdict::SourceHere::current(), [&]() -> std::string {  \
                                return ::verdict::detail::message_text(__VA_ARGS__);               \
                            })
#define VERDICT_ASSERT_NEAR(a, b, ...) VERDICT_DETAIL_NEAR(Fatal, a, b, __VA_ARGS__)
#define VERDICT_CHECK_NEAR(a, b, ...) VERDICT_DETAIL_NEAR(NonFatal, a, b, __VA_ARGS__)

#define VERDICT_DETAIL_THROWS(severity, expression, Exception)                                     \
    ::verdict::detail::expect_throw<Exception>(                                                    \
        ::verdict::detail::Severity::severity, #expression, #Exception,                            \
        [&] { static_cast<void>(expression); }, ::verdict::SourceHere::current())
#define VERDICT_ASSERT_THROWS(expression, Exception)                                               \
    VERDICT_DETAIL_THROWS(Fatal, expression, Exception)
#define VERDICT_CHECK_THROWS(expression, Exception)                                                \
    VERDICT_DETAIL_THROWS(NonFatal, expression, Exception)

#define VERDICT_DETAIL_NO_THROW(severity, expression)                                              \
    ::verdict::detail::expect_no_throw(                                                            \
        ::verdict::detail::Severity::severity, #expression,                                        \
        [&] { static_cast<void>(expression); }, ::verdict::SourceHere::current())
#define VERDICT_ASSERT_NO_THROW(expression) VERDICT_DETAIL_NO_THROW(Fatal, expression)
#define VERDICT_CHECK_NO_THROW(expression) VERDICT_DETAIL_NO_THROW(NonFatal, expression)

// A line of context for every failure report in the enclosing scope: its parts are joined, text
// as it is and other values as a check shows them.
#define VERDICT_CONTEXT(...)                                                                       \
    ::verdict::detail::ContextLine const VERDICT_DETAIL_UNIQUE(verdict_context_)(__VA_ARGS__)
