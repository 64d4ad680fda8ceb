#pragma once

// Checks that say what they compared. VERDICT_ASSERT_* fail the case at once; VERDICT_CHECK_*
// report the failure and let the case go on, and the case fails when it ends. Each reports at
// the line and column where it is written (with g++, the column of the macro's name).
//
//     VERDICT_ASSERT(parse("12") == 12); // shows both sides when it fails
//     VERDICT_ASSERT_EQ(parse("12"), 12);
//     VERDICT_CHECK_LT(elapsed, limit, "too slow for " + name);
//     VERDICT_ASSERT_THROWS(parse(""), std::invalid_argument, "empty");
//     VERDICT_ASSERT_NEAR(mean, 2.5, 1e-9);
//     VERDICT_CONTEXT("row ", i); // shown by every failure report in this scope
//     VERDICT_ASSERT_DIES(parse(nullptr), "null input");
//     VERDICT_ASSERT_EXITS(std::exit(3), 3, "");
//
// Values are shown as verdict::show shows them (verdict/show.hpp).

#include "verdict/detail/compare.hpp"
#include "verdict/detail/context.hpp"
#include "verdict/detail/death.hpp"
#include "verdict/detail/decompose.hpp"
#include "verdict/detail/unique.hpp"
#include "verdict/failure.hpp"
#include "verdict/source_position.hpp"

// A statement, so that the warning about the grouping the decomposition relies on
// (`Decomposer() <= a == b`) is silenced for it alone.
#define VERDICT_DETAIL_EXPRESSION(severity, ...)                                                   \
    do {                                                                                           \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wparentheses\"")(        \
            ::verdict::detail::evaluate(#__VA_ARGS__,                                              \
                                        ::verdict::detail::Decomposer() <= __VA_ARGS__)            \
                ? void()                                                                           \
                : ::verdict::detail::report_kept_failure(::verdict::detail::Severity::severity,    \
                                                         ::verdict::SourceHere::current()));       \
        _Pragma("GCC diagnostic pop")                                                              \
    } while (false)
#define VERDICT_DETAIL_ASSERT_1(condition) VERDICT_DETAIL_EXPRESSION(Fatal, condition)
#define VERDICT_DETAIL_ASSERT_2(condition, message)                                                \
    ((condition) ? void() : ::verdict::raise_failure((message), ::verdict::SourceHere::current()))
#define VERDICT_DETAIL_CHECK_1(condition) VERDICT_DETAIL_EXPRESSION(NonFatal, condition)
#define VERDICT_DETAIL_CHECK_2(condition, message)                                                 \
    ((condition) ? void()                                                                          \
                 : ::verdict::detail::check_failed(::verdict::detail::Severity::NonFatal,          \
                                                   ::verdict::detail::message_text(message),       \
                                                   ::verdict::SourceHere::current()))
#define VERDICT_DETAIL_ONE_OR_TWO(_1, _2, name, ...) name

// VERDICT_ASSERT(EXPR): EXPR must hold; a comparison at its top (==, !=, <, <=, >, >=) is
// reported with both sides' values, anything else as "`EXPR` does not hold". An expression with
// a comma outside parentheses goes in parentheses.
// VERDICT_ASSERT(CONDITION, MESSAGE): otherwise fails with the message, which is evaluated only
// then. These are macros so that a failure's position is where the check is written.
#define VERDICT_ASSERT(...)                                                                        \
    VERDICT_DETAIL_ONE_OR_TWO(__VA_ARGS__, VERDICT_DETAIL_ASSERT_2, VERDICT_DETAIL_ASSERT_1, )     \
    (__VA_ARGS__)

#define VERDICT_DETAIL_COMPARE(severity, relation, a, b, ...)                                      \
    (::verdict::detail::compare<::verdict::detail::Relation::relation>(#a, #b, (a), (b))           \
         ? void()                                                                                  \
         : ::verdict::detail::report_kept_failure(                                                 \
               ::verdict::detail::Severity::severity,                                              \
               ::verdict::SourceHere::current()                                                    \
                   __VA_OPT__(, ::verdict::detail::message_text(__VA_ARGS__))))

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

// VERDICT_CHECK(EXPR) and VERDICT_CHECK(CONDITION, MESSAGE): as VERDICT_ASSERT, but the failure
// is reported and the case goes on; it then fails when it ends.
#define VERDICT_CHECK(...)                                                                         \
    VERDICT_DETAIL_ONE_OR_TWO(__VA_ARGS__, VERDICT_DETAIL_CHECK_2, VERDICT_DETAIL_CHECK_1, )       \
    (__VA_ARGS__)

#define VERDICT_DETAIL_NEAR(severity, a, b, tolerance, ...)                                        \
    (::verdict::detail::near(#a, #b, #tolerance, (a), (b), (tolerance))                            \
         ? void()                                                                                  \
         : ::verdict::detail::report_kept_failure(                                                 \
               ::verdict::detail::Severity::severity,                                              \
               ::verdict::SourceHere::current()                                                    \
                   __VA_OPT__(, ::verdict::detail::message_text(__VA_ARGS__))))
#define VERDICT_ASSERT_NEAR(a, b, ...) VERDICT_DETAIL_NEAR(Fatal, a, b, __VA_ARGS__)
#define VERDICT_CHECK_NEAR(a, b, ...) VERDICT_DETAIL_NEAR(NonFatal, a, b, __VA_ARGS__)

#define VERDICT_DETAIL_THROWS(severity, expression, Exception, ...)                                \
    ::verdict::detail::expect_throw(                                                               \
        ::verdict::detail::Severity::severity, #expression, #Exception,                            \
        ::verdict::detail::expression_of([&] { static_cast<void>(expression); }),                  \
        &::verdict::detail::current_exception_is<Exception>,                                       \
        __VA_OPT__(&::verdict::detail::current_what<Exception>,                                    \
                   ::verdict::detail::what_check(__VA_ARGS__), )::verdict::SourceHere::current())
// VERDICT_ASSERT_THROWS(EXPRESSION, TYPE [, WHAT]): the expression throws a TYPE, and with WHAT
// its what() contains that text or matches that matcher (verdict/matchers.hpp).
#define VERDICT_ASSERT_THROWS(expression, ...) VERDICT_DETAIL_THROWS(Fatal, expression, __VA_ARGS__)
#define VERDICT_CHECK_THROWS(expression, ...)                                                      \
    VERDICT_DETAIL_THROWS(NonFatal, expression, __VA_ARGS__)

#define VERDICT_DETAIL_NO_THROW(severity, expression)                                              \
    ::verdict::detail::expect_no_throw(                                                            \
        ::verdict::detail::Severity::severity, #expression,                                        \
        ::verdict::detail::expression_of([&] { static_cast<void>(expression); }),                  \
        ::verdict::SourceHere::current())
#define VERDICT_ASSERT_NO_THROW(expression) VERDICT_DETAIL_NO_THROW(Fatal, expression)
#define VERDICT_CHECK_NO_THROW(expression) VERDICT_DETAIL_NO_THROW(NonFatal, expression)

// Death checks: the statement runs in a child process (the case run again up to the check),
// which must end by a crash or an abnormal end (DIES), or exit with the status (EXITS), its
// standard error containing the text, or matching the matcher (verdict/matchers.hpp).
#define VERDICT_DETAIL_DEATH(severity, statement, expected, matcher)                               \
    ::verdict::detail::expect_death(::verdict::detail::Severity::severity, #statement, expected,   \
                                    ::verdict::detail::expression_of([&] { statement; }),          \
                                    ::verdict::detail::what_check(matcher),                        \
                                    ::verdict::SourceHere::current())
#define VERDICT_ASSERT_DIES(statement, matcher)                                                    \
    VERDICT_DETAIL_DEATH(Fatal, statement, ::verdict::detail::DeathExpected{}, matcher)
#define VERDICT_CHECK_DIES(statement, matcher)                                                     \
    VERDICT_DETAIL_DEATH(NonFatal, statement, ::verdict::detail::DeathExpected{}, matcher)
#define VERDICT_ASSERT_EXITS(statement, status, matcher)                                           \
    VERDICT_DETAIL_DEATH(Fatal, statement, (::verdict::detail::DeathExpected{true, (status)}),     \
                         matcher)
#define VERDICT_CHECK_EXITS(statement, status, matcher)                                            \
    VERDICT_DETAIL_DEATH(NonFatal, statement, (::verdict::detail::DeathExpected{true, (status)}),  \
                         matcher)

// A line of context for every failure report in the enclosing scope: its parts are joined, text
// as it is and other values as a check shows them.
#define VERDICT_CONTEXT(...)                                                                       \
    ::verdict::detail::ContextLine const VERDICT_DETAIL_UNIQUE(verdict_context_)(__VA_ARGS__)
