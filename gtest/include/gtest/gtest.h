/*
 * Supplies the macros tests are written with, layered over helpers from the front headers. A check
 * does its work in the condition of an if: a pass takes an empty branch, while a failure builds a
 * Message from the streamed text and assigns it to an AssertHelper holding the kind, file and
 * line. The EXPECT_ and ASSERT_ forms of a check differ in the failure macro they hand down, the
 * fatal one beginning with return. Test definitions declare a class and, except for TYPED_TEST_P,
 * a static whose initialiser registers it as the program starts; TYPED_TEST_P waits for its
 * register and instantiate macros.
 */
#pragma once

// The GoogleTest interface over verdict's run: tests written for GoogleTest build and run here
// unchanged. Tests are registered where they are written (TEST, TEST_F), checked with the
// EXPECT_ (the test goes on) and ASSERT_ (the current function returns) families, and run by
// RUN_ALL_TESTS() after testing::InitGoogleTest(&argc, argv), or by the main of
// verdict::gtest_main.

#if __cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L)
#error "verdict's GoogleTest front needs C++20"
#endif

#include "gtest/front/assertion_result.h"
#include "gtest/front/comparisons.h"
#include "gtest/front/death_test.h"
#include "gtest/front/message.h"
#include "gtest/front/param_test.h"
#include "gtest/front/printers.h"
#include "gtest/front/test.h"
#include "gtest/front/typed_test.h"
#include "gtest/gtest_prod.h"

// What suites written for GoogleTest find through its header without including it themselves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// An `if` that an `else` written after the macro cannot attach to.
#define GTEST_FRONT_UNAMBIGUOUS_                                                                   \
    switch (0)                                                                                     \
    case 0:                                                                                        \
    default:

// Works by operator precedence: << binds tighter than =, so everything the test streams is
// gathered in the Message before the assignment hands it to the AssertHelper. FAIL() << "n=" << 3
// becomes return AssertHelper(...) = Message() << "n=" << 3. The expansion must therefore end at
// Message(), with no semicolon or closing parenthesis after it, or the streamed text could not
// attach. The type argument is a bare enumerator name, qualified here.
#define GTEST_FRONT_PART_(type, file, line, text)                                                  \
    ::testing::internal::AssertHelper(::testing::TestPartResult::type, file, line, text) =         \
        ::testing::Message()

// An expression without a return, so control goes on after the check. __FILE__ and __LINE__ expand
// to the place where the outermost macro is written, which is why a failure names the test's own
// line and not one of this header.
#define GTEST_NONFATAL_FAILURE_(text) GTEST_FRONT_PART_(kNonFatalFailure, __FILE__, __LINE__, text)
// Returns from the current function, which therefore returns void.
#define GTEST_FATAL_FAILURE_(text) return GTEST_FRONT_PART_(kFatalFailure, __FILE__, __LINE__, text)

// A check whose AssertionResult holds the failure's text; the test's `<<` text is built only
// when it fails.
#define GTEST_FRONT_CHECK_(result_expression, on_failure)                                          \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (const ::testing::AssertionResult gtest_ar = (result_expression))                           \
        ;                                                                                          \
    else                                                                                           \
        on_failure(gtest_ar.failure_message())

// The formatter receives the source texts first and then the values: EXPECT_PRED_FORMAT1(f, x + 1)
// calls f("x + 1", x + 1). The argument is named twice but evaluated once, since # only turns it
// into text. The failure macro is passed by name without parentheses, so it stays unexpanded until
// GTEST_FRONT_CHECK_ writes an argument list after it.
#define EXPECT_PRED_FORMAT1(formatter, a)                                                          \
    GTEST_FRONT_CHECK_(formatter(#a, a), GTEST_NONFATAL_FAILURE_)
// The return sits in the failing branch alone, but it is compiled either way, so an ASSERT_ form
// cannot be written in a function that returns a value, nor in a constructor or destructor. Use
// the EXPECT_ form there, or move the checks into a void function.
#define ASSERT_PRED_FORMAT1(formatter, a) GTEST_FRONT_CHECK_(formatter(#a, a), GTEST_FATAL_FAILURE_)
// The number in the name counts the values, so the formatter takes twice as many parameters: here
// four texts followed by four values.
#define EXPECT_PRED_FORMAT4(formatter, a, b, c, d)                                                 \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, #d, a, b, c, d), GTEST_NONFATAL_FAILURE_)
#define ASSERT_PRED_FORMAT4(formatter, a, b, c, d)                                                 \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, #d, a, b, c, d), GTEST_FATAL_FAILURE_)
#define EXPECT_PRED_FORMAT5(formatter, a, b, c, d, e)                                              \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, #d, #e, a, b, c, d, e), GTEST_NONFATAL_FAILURE_)
#define ASSERT_PRED_FORMAT5(formatter, a, b, c, d, e)                                              \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, #d, #e, a, b, c, d, e), GTEST_FATAL_FAILURE_)

// Predicates of one to five arguments; the arguments' texts come as one parenthesised list.
#define GTEST_FRONT_TEXTS_(...)                                                                    \
    { __VA_ARGS__ }
// The texts travel as one parenthesised argument, so their commas do not split the macro call.
// Written straight after GTEST_FRONT_TEXTS_, the parentheses become that macro's argument list and
// come out as braces. EXPECT_PRED2(f, x, y) passes ("x", "y") and ends as predicate_result("f", {
// "x", "y" }, f, x, y). The variadic tail carries the values, so one macro serves every arity from
// one to five.
#define GTEST_FRONT_PRED_(on_failure, predicate, texts, ...)                                       \
    GTEST_FRONT_CHECK_(::testing::internal::predicate_result(#predicate, GTEST_FRONT_TEXTS_ texts, \
                                                             predicate, __VA_ARGS__),              \
                       on_failure)
// The # is applied at this first level, so an argument that is itself a macro keeps its written
// name in the text. A predicate with a comma outside parentheses, such as f<int, long>, must be
// wrapped as (f<int, long>), or the preprocessor counts it as two arguments.
#define EXPECT_PRED1(p, a) GTEST_FRONT_PRED_(GTEST_NONFATAL_FAILURE_, p, (#a), a)
#define ASSERT_PRED1(p, a) GTEST_FRONT_PRED_(GTEST_FATAL_FAILURE_, p, (#a), a)
#define EXPECT_PRED2(p, a, b) GTEST_FRONT_PRED_(GTEST_NONFATAL_FAILURE_, p, (#a, #b), a, b)
#define ASSERT_PRED2(p, a, b) GTEST_FRONT_PRED_(GTEST_FATAL_FAILURE_, p, (#a, #b), a, b)
// The list of texts and the list of values must stay in the same order and of the same length, as
// the texts are matched to the values by position only.
#define EXPECT_PRED3(p, a, b, c)                                                                   \
    GTEST_FRONT_PRED_(GTEST_NONFATAL_FAILURE_, p, (#a, #b, #c), a, b, c)
#define ASSERT_PRED3(p, a, b, c) GTEST_FRONT_PRED_(GTEST_FATAL_FAILURE_, p, (#a, #b, #c), a, b, c)
#define EXPECT_PRED4(p, a, b, c, d)                                                                \
    GTEST_FRONT_PRED_(GTEST_NONFATAL_FAILURE_, p, (#a, #b, #c, #d), a, b, c, d)
#define ASSERT_PRED4(p, a, b, c, d)                                                                \
    GTEST_FRONT_PRED_(GTEST_FATAL_FAILURE_, p, (#a, #b, #c, #d), a, b, c, d)
#define EXPECT_PRED5(p, a, b, c, d, e)                                                             \
    GTEST_FRONT_PRED_(GTEST_NONFATAL_FAILURE_, p, (#a, #b, #c, #d, #e), a, b, c, d, e)
#define ASSERT_PRED5(p, a, b, c, d, e)                                                             \
    GTEST_FRONT_PRED_(GTEST_FATAL_FAILURE_, p, (#a, #b, #c, #d, #e), a, b, c, d, e)

// The statement's new fatal failures, on the calling thread's test, fail the check.
#define GTEST_FRONT_NO_FATAL_(statement, on_failure)                                               \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (::testing::internal::FatalFailureCheck const gtest_check; (                                \
            [&]() {                                                                                \
                statement;                                                                         \
            }(),                                                                                   \
            !gtest_check.new_fatal()))                                                             \
        ;                                                                                          \
    else                                                                                           \
        on_failure("Expected: " #statement " doesn't generate new fatal failures in the current "  \
                   "thread.\n  Actual: it does.")
// The FatalFailureCheck is built in the if's init-statement, before the statement runs, so only
// failures made after that point count as new. The statement runs in a lambda: if it holds an
// ASSERT_ that fails, the return leaves the lambda and not the test, and the comma operator then
// goes on to ask new_fatal(). With a failure it answers true, the negation is false, and the else
// branch reports.
#define EXPECT_NO_FATAL_FAILURE(statement) GTEST_FRONT_NO_FATAL_(statement, GTEST_NONFATAL_FAILURE_)
// Use this form to stop a test when a helper function it calls has failed fatally. An ASSERT_
// inside the helper returns from the helper alone, and without this check the caller would carry
// on with its next line.
#define ASSERT_NO_FATAL_FAILURE(statement) GTEST_FRONT_NO_FATAL_(statement, GTEST_FATAL_FAILURE_)

// SCOPED_TRACE(MESSAGE): failures on this thread until the end of the scope name it.
#define GTEST_FRONT_JOIN_(a, b) GTEST_FRONT_JOIN_INNER_(a, b)
#define GTEST_FRONT_JOIN_INNER_(a, b) a##b
// Declares a named object, not a temporary, so the trace lasts until the enclosing block ends and
// not just to the semicolon. The line number in the name lets several traces share a block,
// provided each is written on its own line.
#define SCOPED_TRACE(message)                                                                      \
    const ::testing::ScopedTrace GTEST_FRONT_JOIN_(gtest_trace_, __LINE__)(__FILE__, __LINE__,     \
                                                                           (message))

// The two-value form carries the comparison and C string checks. The formatter's result has to own
// all the text it needs: temporaries in the arguments live only until gtest_ar is initialised and
// are gone when the else branch reads failure_message(). This is also why an argument such as
// name().c_str() can be used, as the string outlives the formatter's call.
#define EXPECT_PRED_FORMAT2(formatter, a, b)                                                       \
    GTEST_FRONT_CHECK_(formatter(#a, #b, a, b), GTEST_NONFATAL_FAILURE_)
#define ASSERT_PRED_FORMAT2(formatter, a, b)                                                       \
    GTEST_FRONT_CHECK_(formatter(#a, #b, a, b), GTEST_FATAL_FAILURE_)
// The third value is treated like the others, so for EXPECT_NEAR the formatter also receives the
// source text of the tolerance.
#define EXPECT_PRED_FORMAT3(formatter, a, b, c)                                                    \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, a, b, c), GTEST_NONFATAL_FAILURE_)
#define ASSERT_PRED_FORMAT3(formatter, a, b, c)                                                    \
    GTEST_FRONT_CHECK_(formatter(#a, #b, #c, a, b, c), GTEST_FATAL_FAILURE_)

// Comparisons.
#define EXPECT_EQ(val1, val2)                                                                      \
    EXPECT_PRED_FORMAT2(::testing::internal::EqHelper::Compare, val1, val2)
// The values pass through this macro before EXPECT_PRED_FORMAT2 turns them into text, so a macro
// argument is expanded first. With LIMIT defined as 8, EXPECT_NE(n, LIMIT) gives the helper the
// texts "n" and "8". EXPECT_TRUE makes its text at the first level and would keep LIMIT.
#define EXPECT_NE(val1, val2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperNE, val1, val2)
#define EXPECT_LT(val1, val2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperLT, val1, val2)
#define EXPECT_LE(val1, val2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperLE, val1, val2)
#define EXPECT_GT(val1, val2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperGT, val1, val2)
#define EXPECT_GE(val1, val2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperGE, val1, val2)
#define ASSERT_EQ(val1, val2)                                                                      \
    ASSERT_PRED_FORMAT2(::testing::internal::EqHelper::Compare, val1, val2)
// An ASSERT_ comparison suits conditions that the following lines rely on, for example that a size
// is not 0 before the first element is read. As it may return early, any cleanup after it has to
// sit in a destructor or in the fixture's tear-down.
#define ASSERT_NE(val1, val2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperNE, val1, val2)
#define ASSERT_LT(val1, val2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperLT, val1, val2)
#define ASSERT_LE(val1, val2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperLE, val1, val2)
#define ASSERT_GT(val1, val2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperGT, val1, val2)
#define ASSERT_GE(val1, val2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperGE, val1, val2)
// These forward to the short names and are expanded where they are used, so they follow whatever
// ASSERT_EQ and its fellows mean at that point. Undefining a short name takes the matching GTEST_
// name with it.
#define GTEST_ASSERT_EQ(val1, val2) ASSERT_EQ(val1, val2)
#define GTEST_ASSERT_NE(val1, val2) ASSERT_NE(val1, val2)
#define GTEST_ASSERT_LT(val1, val2) ASSERT_LT(val1, val2)
#define GTEST_ASSERT_LE(val1, val2) ASSERT_LE(val1, val2)
#define GTEST_ASSERT_GT(val1, val2) ASSERT_GT(val1, val2)
#define GTEST_ASSERT_GE(val1, val2) ASSERT_GE(val1, val2)

// Booleans: the condition converts to bool, or is an AssertionResult whose text is shown.
#define GTEST_FRONT_BOOLEAN_(condition, text, actual, expected, on_failure)                        \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (const ::testing::AssertionResult gtest_ar = ::testing::AssertionResult(condition))         \
        ;                                                                                          \
    else                                                                                           \
        on_failure(                                                                                \
            ::testing::internal::boolean_failure_text(gtest_ar, text, #actual, #expected).c_str())
// The text is made here, before the condition can be expanded, and the words false and true are
// the actual and expected values to print. EXPECT_TRUE(n > 3) with n = 2 gives a false
// AssertionResult, and boolean_failure_text receives "n > 3", "false" and "true".
#define EXPECT_TRUE(condition)                                                                     \
    GTEST_FRONT_BOOLEAN_(condition, #condition, false, true, GTEST_NONFATAL_FAILURE_)
// The parentheses make the negation cover the whole condition: for a || b, a bare ! would negate a
// alone. The text stays without the negation, and actual and expected swap places to match. With a
// true, EXPECT_FALSE(a || b) tests !(true), fails, and passes on "a || b", "true" and "false".
#define EXPECT_FALSE(condition)                                                                    \
    GTEST_FRONT_BOOLEAN_(!(condition), #condition, true, false, GTEST_NONFATAL_FAILURE_)
// The form to use before code that depends on the condition, such as ASSERT_TRUE(p != nullptr)
// ahead of *p: on failure the return keeps the dereference from being reached.
#define ASSERT_TRUE(condition)                                                                     \
    GTEST_FRONT_BOOLEAN_(condition, #condition, false, true, GTEST_FATAL_FAILURE_)
#define ASSERT_FALSE(condition)                                                                    \
    GTEST_FRONT_BOOLEAN_(!(condition), #condition, true, false, GTEST_FATAL_FAILURE_)

// C strings.
#define EXPECT_STREQ(s1, s2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperSTREQ, s1, s2)
#define EXPECT_STRNE(s1, s2) EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperSTRNE, s1, s2)
// The CASE forms have helpers of their own and compare without regard to letter case, so "Abc" and
// "aBC" count as equal here but not for EXPECT_STREQ.
#define EXPECT_STRCASEEQ(s1, s2)                                                                   \
    EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperSTRCASEEQ, s1, s2)
#define EXPECT_STRCASENE(s1, s2)                                                                   \
    EXPECT_PRED_FORMAT2(::testing::internal::CmpHelperSTRCASENE, s1, s2)
#define ASSERT_STREQ(s1, s2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperSTREQ, s1, s2)
#define ASSERT_STRNE(s1, s2) ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperSTRNE, s1, s2)
#define ASSERT_STRCASEEQ(s1, s2)                                                                   \
    ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperSTRCASEEQ, s1, s2)
#define ASSERT_STRCASENE(s1, s2)                                                                   \
    ASSERT_PRED_FORMAT2(::testing::internal::CmpHelperSTRCASENE, s1, s2)

// Floating point.
#define GTEST_FRONT_FLOATING_(Type, val1, val2, on_failure)                                        \
    GTEST_FRONT_CHECK_(::testing::internal::CmpHelperFloatingPointEQ(                              \
                           #val1, #val2, static_cast<Type>(val1), static_cast<Type>(val2)),        \
                       on_failure)
// Both values are cast to float before the helper sees them, so they arrive with one type and at
// float's precision. That lets a float x = 0.1f be checked against the double literal 0.1, which
// is rounded to the same float.
#define EXPECT_FLOAT_EQ(val1, val2)                                                                \
    GTEST_FRONT_FLOATING_(float, val1, val2, GTEST_NONFATAL_FAILURE_)
// Casting a float to double does not restore lost digits: 0.1f widens to a value about 1.5e-9 away
// from 0.1, which is far beyond double's rounding. Results computed in float therefore belong with
// EXPECT_FLOAT_EQ.
#define EXPECT_DOUBLE_EQ(val1, val2)                                                               \
    GTEST_FRONT_FLOATING_(double, val1, val2, GTEST_NONFATAL_FAILURE_)
#define ASSERT_FLOAT_EQ(val1, val2) GTEST_FRONT_FLOATING_(float, val1, val2, GTEST_FATAL_FAILURE_)
#define ASSERT_DOUBLE_EQ(val1, val2) GTEST_FRONT_FLOATING_(double, val1, val2, GTEST_FATAL_FAILURE_)
// The tolerance is absolute and does not scale with the values. 2.05 and 2.0 differ by 0.05 and
// pass with 0.1, but the same 0.1 would accept 0.01 against 0.05, so choose it to suit the size of
// the numbers compared.
#define EXPECT_NEAR(val1, val2, abs_error)                                                         \
    EXPECT_PRED_FORMAT3(::testing::internal::DoubleNearPredFormat, val1, val2, abs_error)
#define ASSERT_NEAR(val1, val2, abs_error)                                                         \
    ASSERT_PRED_FORMAT3(::testing::internal::DoubleNearPredFormat, val1, val2, abs_error)

// Exceptions: the statement runs where the check is written.
#define GTEST_FRONT_THROWS_(failure_text, on_failure)                                              \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (const ::std::string gtest_failure = (failure_text); gtest_failure.empty())                 \
        ;                                                                                          \
    else                                                                                           \
        on_failure(gtest_failure.c_str())
// Wraps the statement in a callable without running it; the failure function it is handed to does
// the call. Capture by reference lets the statement change the test's locals. A return inside the
// statement, including that of a failing ASSERT_, ends the lambda alone, and the test goes on
// after the check.
#define GTEST_FRONT_STATEMENT_(statement)                                                          \
    [&]() {                                                                                        \
        statement;                                                                                 \
    }
// The exception type becomes a template argument, and the failure function answers with a string
// that is empty on a pass. EXPECT_THROW(v.at(9), std::out_of_range) passes the lambda, "v.at(9)"
// and "std::out_of_range". A type with a comma in it needs an alias first, since a type used as a
// template argument cannot be put in parentheses to hide the comma.
#define EXPECT_THROW(statement, expected_exception)                                                \
    GTEST_FRONT_THROWS_(::testing::internal::throw_failure<expected_exception>(                    \
                            GTEST_FRONT_STATEMENT_(statement), #statement, #expected_exception),   \
                        GTEST_NONFATAL_FAILURE_)
// The failure is reported outside the statement's lambda, once the failure function has returned
// its text. That placement is what makes the fatal return leave the test's function; inside the
// lambda it would end only the statement.
#define ASSERT_THROW(statement, expected_exception)                                                \
    GTEST_FRONT_THROWS_(::testing::internal::throw_failure<expected_exception>(                    \
                            GTEST_FRONT_STATEMENT_(statement), #statement, #expected_exception),   \
                        GTEST_FATAL_FAILURE_)
// Takes no exception type, so the failure function gets just the callable and the statement's
// text.
#define EXPECT_ANY_THROW(statement)                                                                \
    GTEST_FRONT_THROWS_(                                                                           \
        ::testing::internal::any_throw_failure(GTEST_FRONT_STATEMENT_(statement), #statement),     \
        GTEST_NONFATAL_FAILURE_)
#define ASSERT_ANY_THROW(statement)                                                                \
    GTEST_FRONT_THROWS_(                                                                           \
        ::testing::internal::any_throw_failure(GTEST_FRONT_STATEMENT_(statement), #statement),     \
        GTEST_FATAL_FAILURE_)
// The text follows the same convention as for the throwing checks: empty means a pass. A statement
// with a comma outside parentheses would be split into two macro arguments, so put such code in a
// function or a named lambda and call that.
#define EXPECT_NO_THROW(statement)                                                                 \
    GTEST_FRONT_THROWS_(                                                                           \
        ::testing::internal::no_throw_failure(GTEST_FRONT_STATEMENT_(statement), #statement),      \
        GTEST_NONFATAL_FAILURE_)
#define ASSERT_NO_THROW(statement)                                                                 \
    GTEST_FRONT_THROWS_(                                                                           \
        ::testing::internal::no_throw_failure(GTEST_FRONT_STATEMENT_(statement), #statement),      \
        GTEST_FATAL_FAILURE_)

// Outcomes written out.
#define SUCCEED() GTEST_FRONT_PART_(kSuccess, __FILE__, __LINE__, "Succeeded")
#define GTEST_SUCCEED() SUCCEED()
// Always returns from the current function, so it belongs on a path that must not be reached and
// needs a void function around it. Text streamed after it is added to the word "Failed".
#define FAIL() GTEST_FATAL_FAILURE_("Failed")
#define GTEST_FAIL() FAIL()
// Does not return, so it also works in functions that return a value, such as the default case of
// a switch in a helper, which can go on to give its result.
#define ADD_FAILURE() GTEST_NONFATAL_FAILURE_("Failed")
// The caller supplies the position, which lets a shared helper report the line that called it in
// place of its own.
#define ADD_FAILURE_AT(file, line) GTEST_FRONT_PART_(kNonFatalFailure, file, line, "Failed")
// Ends the current function, and the test as skipped unless it failed.
#define GTEST_SKIP() return GTEST_FRONT_PART_(kSkip, __FILE__, __LINE__, "")

// The class a test is, named as FRIEND_TEST names it.
#define GTEST_TEST_CLASS_NAME_(suite_name, test_name) suite_name##_##test_name##_Test

// sizeof counts the closing null, so an empty name gives 1 and is refused, while "A" gives 2. The
// class name joins suite and test with underscores, so TEST(A, B_C) and TEST(A_B, C) both make
// A_B_C_Test and cannot share a scope. The hooks are named in a static member's initialiser, where
// the fixture's protected statics are accessible; Test's own SetUpTestCase goes along for
// comparison with the one found through the class. The expansion ends at the TestBody header, and
// the braces the user writes become its body.
#define GTEST_FRONT_TEST_(suite_name, test_name, parent, fixture_id)                               \
    static_assert(sizeof(#suite_name) > 1, "a test suite's name must not be empty");               \
    static_assert(sizeof(#test_name) > 1, "a test's name must not be empty");                      \
    class GTEST_TEST_CLASS_NAME_(suite_name, test_name) : public parent {                          \
    public:                                                                                        \
        GTEST_TEST_CLASS_NAME_(suite_name, test_name)() = default;                                 \
        GTEST_TEST_CLASS_NAME_(suite_name, test_name)                                              \
        (const GTEST_TEST_CLASS_NAME_(suite_name, test_name) &) = delete;                          \
        GTEST_TEST_CLASS_NAME_(suite_name, test_name) &                                            \
        operator=(const GTEST_TEST_CLASS_NAME_(suite_name, test_name) &) = delete;                 \
                                                                                                   \
    private:                                                                                       \
        void TestBody() override;                                                                  \
        static ::testing::TestInfo* const gtest_registered_;                                       \
    };                                                                                             \
    ::testing::TestInfo* const GTEST_TEST_CLASS_NAME_(suite_name, test_name)::gtest_registered_ =  \
        ::testing::internal::register_test(                                                        \
            #suite_name, #test_name, __FILE__, __LINE__, fixture_id,                               \
            ::testing::internal::suite_hook(                                                       \
                &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::SetUpTestCase,                     \
                &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::SetUpTestSuite,                    \
                &::testing::Test::SetUpTestCase),                                                  \
            ::testing::internal::suite_hook(                                                       \
                &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TearDownTestCase,                  \
                &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TearDownTestSuite,                 \
                &::testing::Test::TearDownTestCase),                                               \
            new ::testing::internal::TestFactoryImpl<GTEST_TEST_CLASS_NAME_(suite_name,            \
                                                                            test_name)>);          \
    void GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TestBody()

// TEST(SUITE, NAME) { BODY }: a test of no fixture of its own.
#define GTEST_TEST(suite_name, test_name)                                                          \
    GTEST_FRONT_TEST_(suite_name, test_name, ::testing::Test,                                      \
                      ::testing::internal::type_id<::testing::Test>())
// Only a second name for GTEST_TEST, which does not use TEST itself, so code that needs the short
// name can undefine it and keep the long one. Every TEST passes the id of testing::Test whatever
// its suite is called, whereas TEST_F passes the id of its fixture.
#define TEST(suite_name, test_name) GTEST_TEST(suite_name, test_name)

// TEST_F(FIXTURE, NAME) { BODY }: the body is a member of a class derived from FIXTURE.
#define TEST_F(fixture, test_name)                                                                 \
    GTEST_FRONT_TEST_(fixture, test_name, fixture, ::testing::internal::type_id<fixture>())
// Here the long name depends on the short one, the reverse of GTEST_TEST, so undefining TEST_F
// disables both. The fixture is pasted into the class name and also serves as the suite's name, so
// it must be a plain identifier; give a template instance or a qualified class an alias first.
#define GTEST_TEST_F(fixture, test_name) TEST_F(fixture, test_name)

// TEST_P(FIXTURE, NAME) { BODY }: a test run once for each value of each instantiation of
// FIXTURE, a class derived from testing::TestWithParam<T>; GetParam() gives the value.
#define TEST_P(suite_name, test_name)                                                              \
    class GTEST_TEST_CLASS_NAME_(suite_name, test_name) : public suite_name {                      \
    public:                                                                                        \
        GTEST_TEST_CLASS_NAME_(suite_name, test_name)() = default;                                 \
        void TestBody() override;                                                                  \
                                                                                                   \
    private:                                                                                       \
        static int gtest_registering_;                                                             \
    };                                                                                             \
    int GTEST_TEST_CLASS_NAME_(suite_name, test_name)::gtest_registering_ =                        \
        ::testing::internal::ParamSuite<suite_name>::get(#suite_name)                              \
            .add_pattern(                                                                          \
                #test_name, __FILE__, __LINE__,                                                    \
                []() -> ::testing::Test* {                                                         \
                    return new GTEST_TEST_CLASS_NAME_(suite_name, test_name);                      \
                },                                                                                 \
                ::testing::internal::suite_hook(                                                   \
                    &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::SetUpTestCase,                 \
                    &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::SetUpTestSuite,                \
                    &::testing::Test::SetUpTestCase),                                              \
                ::testing::internal::suite_hook(                                                   \
                    &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TearDownTestCase,              \
                    &GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TearDownTestSuite,             \
                    &::testing::Test::TearDownTestCase));                                          \
    void GTEST_TEST_CLASS_NAME_(suite_name, test_name)::TestBody()

// INSTANTIATE_TEST_SUITE_P(PREFIX, FIXTURE, GENERATOR[, NAME_GENERATOR]): the generator is
// evaluated when the run begins, not as the program starts.
#define INSTANTIATE_TEST_SUITE_P(prefix, suite_name, ...)                                          \
    [[maybe_unused]] static const int gtest_##prefix##_##suite_name##_instantiated_ =              \
        ::testing::internal::ParamSuite<suite_name>::get(#suite_name)                              \
            .add_instantiation(#prefix, __FILE__, __LINE__,                                        \
                               [] { return ::std::make_tuple(__VA_ARGS__); })
// The variadic part keeps an optional name generator with the value generator: Values(1, 2), namer
// becomes a tuple of two. They sit in a lambda without captures, so they can use globals and
// statics but no locals. The static's name holds prefix and suite, as in
// gtest_Small_Fix_instantiated_, so a prefix can be used once per suite in a scope.
#define INSTANTIATE_TEST_CASE_P(prefix, suite_name, ...)                                           \
    INSTANTIATE_TEST_SUITE_P(prefix, suite_name, __VA_ARGS__)

// The members every typed test's class has: its fixture and type, and its suite's hooks taken
// where the class is in scope.
#define GTEST_FRONT_TYPED_MEMBERS_(class_name, fixture)                                            \
public:                                                                                            \
    using TestFixture = fixture<gtest_TypeParam_>;                                                 \
    using TypeParam = gtest_TypeParam_;                                                            \
    static ::testing::internal::SuiteHook gtest_set_up_suite_() {                                  \
        return ::testing::internal::suite_hook(&class_name::SetUpTestCase,                         \
                                               &class_name::SetUpTestSuite,                        \
                                               &::testing::Test::SetUpTestCase);                   \
    }                                                                                              \
    static ::testing::internal::SuiteHook gtest_tear_down_suite_() {                               \
        return ::testing::internal::suite_hook(&class_name::TearDownTestCase,                      \
                                               &class_name::TearDownTestSuite,                     \
                                               &::testing::Test::TearDownTestCase);                \
    }                                                                                              \
    static const char* gtest_file_() {                                                             \
        return __FILE__;                                                                           \
    }                                                                                              \
    static constexpr int gtest_line_ = __LINE__;                                                   \
    void TestBody() override;

// TYPED_TEST_SUITE(FIXTURE, TYPES[, NAME_GENERATOR]): the types each TYPED_TEST of the class
// template FIXTURE runs with (TYPES a testing::Types<...>, named by a typedef when it has more
// than one).
#define TYPED_TEST_SUITE(fixture, types, ...)                                                      \
    using gtest_type_params_##fixture##_ = types;                                                  \
    using gtest_type_names_##fixture##_ =                                                          \
        ::testing::internal::NameGeneratorSelector<__VA_ARGS__>::type
// An alias without parameters: the name is replaced first, and the parentheses after it then call
// TYPED_TEST_SUITE, optional argument included. That macro leaves two aliases named after the
// fixture, which TYPED_TEST looks up, so it has to come before the tests. Without a name generator
// its argument list is empty and the selector falls back to DefaultTypeNames.
#define TYPED_TEST_CASE TYPED_TEST_SUITE

// With Types<int, char>, TYPED_TEST(Fix, Works) adds Fix_Works_Test<int> to suite Fix/0 and
// Fix_Works_Test<char> to Fix/1 before the next TYPED_TEST is registered. The base class depends
// on the type parameter, so the body must reach inherited members through this-> or TestFixture::,
// while TypeParam and TestFixture are the class's own and need no prefix. The types must be a
// Types<...> list, as TypedTest is defined for nothing else.
#define TYPED_TEST(fixture, test_name)                                                             \
    template <class gtest_TypeParam_>                                                              \
    class GTEST_TEST_CLASS_NAME_(fixture, test_name) : public fixture<gtest_TypeParam_> {          \
        GTEST_FRONT_TYPED_MEMBERS_(GTEST_TEST_CLASS_NAME_(fixture, test_name), fixture)            \
    };                                                                                             \
    [[maybe_unused]] static const int gtest_##fixture##_##test_name##_registered_ =                \
        ::testing::internal::TypedTest<GTEST_TEST_CLASS_NAME_(fixture, test_name),                 \
                                       gtest_type_params_##fixture##_,                             \
                                       gtest_type_names_##fixture##_>::add(#fixture, #test_name,   \
                                                                           __FILE__, __LINE__);    \
    template <class gtest_TypeParam_>                                                              \
    void GTEST_TEST_CLASS_NAME_(fixture, test_name)<gtest_TypeParam_>::TestBody()

// The tests of a type-parameterised suite live in a namespace of its own, where
// REGISTER_TYPED_TEST_SUITE_P names them.
#define TYPED_TEST_SUITE_P(fixture)                                                                \
    namespace gtest_suite_##fixture##_ {}                                                          \
    static_assert(true)
// The static_assert(true) in the macro behind this name only gives the user's semicolon something
// to end, since a namespace needs none.
#define TYPED_TEST_CASE_P TYPED_TEST_SUITE_P

// Registers nothing: it only defines a template that the later macros pick up. The class bears the
// bare test name, so the list given to REGISTER_TYPED_TEST_SUITE_P can name it directly, and the
// suite's namespace lets two suites each have a test called Empty. The namespace is closed before
// the TestBody header because the body's braces come from the user, after the macro has ended.
#define TYPED_TEST_P(fixture, test_name)                                                           \
    namespace gtest_suite_##fixture##_ {                                                           \
        template <class gtest_TypeParam_>                                                          \
        class test_name : public fixture<gtest_TypeParam_> {                                       \
            GTEST_FRONT_TYPED_MEMBERS_(test_name, fixture)                                         \
        };                                                                                         \
    }                                                                                              \
    template <class gtest_TypeParam_>                                                              \
    void gtest_suite_##fixture##_::test_name<gtest_TypeParam_>::TestBody()

// One list yields both the templates and their names, so position n in one matches position n in
// the other, which TypedTestSuite::add_type relies on. For A, B it makes Templates<A, B> and "A,
// B". It must follow the tests it lists and come before any instantiation, once per suite. A test
// left off the list compiles but is not registered. The function is inline so that a header
// holding the suite can be included in several source files.
#define REGISTER_TYPED_TEST_SUITE_P(fixture, ...)                                                  \
    namespace gtest_suite_##fixture##_ {                                                           \
        using gtest_all_tests_ = ::testing::internal::Templates<__VA_ARGS__>;                      \
        inline const char* gtest_all_names_() {                                                    \
            return #__VA_ARGS__;                                                                   \
        }                                                                                          \
    }                                                                                              \
    static_assert(true)
#define REGISTER_TYPED_TEST_CASE_P REGISTER_TYPED_TEST_SUITE_P

// Each type gets all the tests before the next type begins. With prefix My, fixture Fix, tests A
// and B and Types<int, char>, the order is My/Fix/0 with A and B, then My/Fix/1 with A and B. An
// empty prefix drops the leading part and its slash, giving Fix/0. The prefix is part of the
// static's name, so each instantiation of a suite in one scope needs a different one. A list of
// several types must come through an alias, because its commas would split the macro's arguments.
#define INSTANTIATE_TYPED_TEST_SUITE_P(prefix, fixture, types, ...)                                \
    [[maybe_unused]] static const int gtest_##prefix##_##fixture##_typed_registered_ =             \
        ::testing::internal::TypedTestSuite<                                                       \
            gtest_suite_##fixture##_::gtest_all_tests_, types,                                     \
            ::testing::internal::NameGeneratorSelector<__VA_ARGS__>::type>::                       \
            add(#prefix, #fixture, gtest_suite_##fixture##_::gtest_all_names_())
#define INSTANTIATE_TYPED_TEST_CASE_P INSTANTIATE_TYPED_TEST_SUITE_P
