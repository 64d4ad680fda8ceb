#pragma once

// What the one-argument VERDICT_ASSERT(expr) and VERDICT_CHECK(expr) expand to. The expression is
// taken apart at its comparison, if it has one at the top: `Decomposer() <= a < b` groups as
// `(Decomposer() <= a) < b`, so both sides can be shown. `&&`, `||` and `?:` work on the left side
// as on a bool (explicitly converted), with their usual short-circuit, and leave a plain value.

#include "verdict/detail/compare.hpp"
#include "verdict/show.hpp"

#include <string>
#include <type_traits>

namespace verdict::detail {

template <Relation R, class A, class B>
struct Decomposed {
    static constexpr Relation relation = R;
    const A& left;
    const B& right;
    // For `&&`, `||` and `?:` after the comparison, which then stand as a plain value.
    explicit operator bool() const { return holds<R>(left, right); }
};

template <class A>
struct LeftSide {
    const A& value;

    template <class B>
    Decomposed<Relation::Eq, A, B> operator==(const B& right) const {
        return {value, right};
    }
    template <class B>
    Decomposed<Relation::Ne, A, B> operator!=(const B& right) const {
        return {value, right};
    }
    template <class B>
    Decomposed<Relation::Lt, A, B> operator<(const B& right) const {
        return {value, right};
    }
    template <class B>
    Decomposed<Relation::Le, A, B> operator<=(const B& right) const {
        return {value, right};
    }
    template <class B>
    Decomposed<Relation::Gt, A, B> operator>(const B& right) const {
        return {value, right};
    }
    template <class B>
    Decomposed<Relation::Ge, A, B> operator>=(const B& right) const {
        return {value, right};
    }
    // Both sides are evaluated either way: the plain result stands.
    template <class B>
    auto operator&(const B& right) const {
        return value & right;
    }
    template <class B>
    auto operator|(const B& right) const {
        return value | right;
    }
    template <class B>
    auto operator^(const B& right) const {
        return value ^ right;
    }
    explicit operator bool() const { return static_cast<bool>(value); }
};

struct Decomposer {
    template <class A>
    LeftSide<A> operator<=(const A& value) const {
        return {value};
    }
};

template <class T>
inline constexpr bool is_decomposed = false;
template <Relation R, class A, class B>
inline constexpr bool is_decomposed<Decomposed<R, A, B>> = true;

// "`EXPRESSION` does not hold\n  left: ...\n right: ..." and "`EXPRESSION` does not hold"
std::string expression_text(const char* expression, std::string left_value,
                            std::string right_value);
std::string does_not_hold_text(const char* expression);

// Whether the taken-apart expression holds, as compare() says it of two values.
template <class Result>
Comparison evaluate(const char* expression, const Result& result) {
    if constexpr (is_decomposed<Result>) {
        if (holds<Result::relation>(result.left, result.right)) {
            return Comparison();
        }
        return Comparison(expression_text(expression, show(result.left), show(result.right)));
    } else {
        if (static_cast<bool>(result)) {
            return Comparison();
        }
        return Comparison(does_not_hold_text(expression));
    }
}

} // namespace verdict::detail
