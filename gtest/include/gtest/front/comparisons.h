#pragma once

// What the checks compute: each gives an AssertionResult whose message is the failure's text.
// Comparisons use the operands' own operators, so integers compare by C++'s rules and two C
// strings by address; the _STR checks compare C strings' texts.

#include "gtest/front/assertion_result.h"
#include "gtest/front/printers.h"

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace testing {
namespace internal {

// The value as a comparison's failure shows it: a C string is compared, and so shown, as the
// pointer it is.
template <class T>
std::string shown(const T& value) {
    if constexpr (std::is_pointer_v<T> &&
                  (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char> ||
                   std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, wchar_t>)) {
        std::ostringstream text;
        print_pointer(value, text);
        return text.str();
    } else {
        return PrintToString(value);
    }
}

// "Expected equality of these values:" with both expressions and the values that differ from
// their text.
AssertionResult equality_failure(const char* lhs_text, const char* rhs_text,
                                 const std::string& lhs_value, const std::string& rhs_value,
                                 bool ignoring_case);
// "Expected: (a) OP (b), actual: 1 vs 2".
AssertionResult relation_failure(const char* lhs_text, const char* rhs_text, const char* relation,
                                 const std::string& lhs_value, const std::string& rhs_value);

#if defined(__GNUC__)
#pragma GCC diagnostic push
// The operands compare by C++'s rules, as they would in the test's own code.
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wfloat-equal"
#endif

template <class T1, class T2>
AssertionResult compare_eq(const char* lhs_text, const char* rhs_text, const T1& lhs,
                           const T2& rhs) {
    if (lhs == rhs) {
        return AssertionSuccess();
    }
    return equality_failure(lhs_text, rhs_text, shown(lhs), shown(rhs), false);
}

struct EqHelper {
    template <class T1, class T2>
    static AssertionResult Compare(const char* lhs_text, const char* rhs_text, const T1& lhs,
                                   const T2& rhs) {
        return compare_eq(lhs_text, rhs_text, lhs, rhs);
    }
    // A null pointer literal on the left is compared, and shown, as a pointer of the other's type.
    template <class T>
    static AssertionResult Compare(const char* lhs_text, const char* rhs_text, std::nullptr_t,
                                   T* rhs) {
        return compare_eq(lhs_text, rhs_text, static_cast<T*>(nullptr), rhs);
    }
};

#define GTEST_FRONT_RELATION(name, op)                                                             \
    template <class T1, class T2>                                                                  \
    AssertionResult CmpHelper##name(const char* lhs_text, const char* rhs_text, const T1& lhs,     \
                                    const T2& rhs) {                                               \
        if (lhs op rhs) {                                                                          \
            return AssertionSuccess();                                                             \
        }                                                                                          \
        return relation_failure(lhs_text, rhs_text, #op, shown(lhs), shown(rhs));                  \
    }
GTEST_FRONT_RELATION(NE, !=)
GTEST_FRONT_RELATION(LT, <)
GTEST_FRONT_RELATION(LE, <=)
GTEST_FRONT_RELATION(GT, >)
GTEST_FRONT_RELATION(GE, >=)
#undef GTEST_FRONT_RELATION

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The C-string checks.
AssertionResult CmpHelperSTREQ(const char* lhs_text, const char* rhs_text, const char* lhs,
                               const char* rhs);
AssertionResult CmpHelperSTRNE(const char* lhs_text, const char* rhs_text, const char* lhs,
                               const char* rhs);
AssertionResult CmpHelperSTRCASEEQ(const char* lhs_text, const char* rhs_text, const char* lhs,
                                   const char* rhs);
AssertionResult CmpHelperSTRCASENE(const char* lhs_text, const char* rhs_text, const char* lhs,
                                   const char* rhs);
AssertionResult CmpHelperSTREQ(const char* lhs_text, const char* rhs_text, const wchar_t* lhs,
                               const wchar_t* rhs);
AssertionResult CmpHelperSTRNE(const char* lhs_text, const char* rhs_text, const wchar_t* lhs,
                               const wchar_t* rhs);

// FLOAT_EQ and DOUBLE_EQ: within 4 units in the last place; a NaN equals nothing.
AssertionResult CmpHelperFloatingPointEQ(const char* lhs_text, const char* rhs_text, float lhs,
                                         float rhs);
AssertionResult CmpHelperFloatingPointEQ(const char* lhs_text, const char* rhs_text, double lhs,
                                         double rhs);
// NEAR: the two differ by at most abs_error.
AssertionResult DoubleNearPredFormat(const char* lhs_text, const char* rhs_text,
                                     const char* abs_error_text, double lhs, double rhs,
                                     double abs_error);

// PRED1 to PRED5: "PRED(A, B) evaluates to false, where" and each argument's value.
template <class Predicate, class... Ts>
AssertionResult predicate_result(const char* predicate_text,
                                 std::initializer_list<const char*> texts,
                                 const Predicate& predicate, const Ts&... values) {
    if (predicate(values...)) {
        return AssertionSuccess();
    }
    std::string const shown_values[] = {PrintToString(values)...};
    std::string message = std::string(predicate_text) + "(";
    std::size_t index = 0;
    for (auto const* text : texts) {
        message += (index++ == 0 ? "" : ", ") + std::string(text);
    }
    message += ") evaluates to false, where";
    index = 0;
    for (auto const* text : texts) {
        message += "\n" + std::string(text) + " evaluates to " + shown_values[index++];
    }
    return AssertionFailure() << message;
}

// TRUE and FALSE: "Value of: EXPR", what it was and what it was to be.
std::string boolean_failure_text(const AssertionResult& result, const char* expression_text,
                                 const char* actual, const char* expected);

// The exception being handled, for a failure's text: "std::logic_error with description \"x\"".
std::string exception_description(const std::exception& error);

// THROW: empty when the statement threw an E, else the failure's text.
template <class E, class Statement>
std::string throw_failure(Statement&& statement, const char* statement_text,
                          const char* type_text) {
    std::string const expected = std::string("Expected: ") + statement_text +
                                 " throws an exception of type " + type_text +
                                 ".\n  Actual: it throws ";
    try {
        statement();
    } catch (const E&) {
        return {};
    } catch (const std::exception& error) {
        return expected + exception_description(error) + ".";
    } catch (...) {
        return expected + "a different type.";
    }
    return expected + "nothing.";
}

// ANY_THROW: empty when the statement threw anything.
template <class Statement>
std::string any_throw_failure(Statement&& statement, const char* statement_text) {
    try {
        statement();
    } catch (...) {
        return {};
    }
    return std::string("Expected: ") + statement_text +
           " throws an exception.\n  Actual: it doesn't.";
}

// NO_THROW: empty when the statement threw nothing.
template <class Statement>
std::string no_throw_failure(Statement&& statement, const char* statement_text) {
    std::string const expected = std::string("Expected: ") + statement_text +
                                 " doesn't throw an exception.\n  Actual: it throws";
    try {
        statement();
    } catch (const std::exception& error) {
        return expected + " " + exception_description(error) + ".";
    } catch (...) {
        return expected + ".";
    }
    return {};
}

} // namespace internal

} // namespace testing
