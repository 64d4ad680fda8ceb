#pragma once

// What a value must be, said in words, for VERDICT_ASSERT_THAT and VERDICT_CHECK_THAT:
//
//     VERDICT_ASSERT_THAT(name, verdict::starts_with("tmp"));
//     VERDICT_CHECK_THAT(rows, verdict::all_of(verdict::has_size(3), verdict::contains(7)));
//     VERDICT_ASSERT_THAT(ids, verdict::each(verdict::predicate(is_even, "is even")));
//
// A failed one reports the value and what was expected:
//
//     `rows` does not match
//        value: {1, 2}
//     expected: has size 3 and contains 7
//
// Where a matcher takes an element or a part (contains, each, elements_are, ...), a plain value
// stands for "equals that value". A matcher of your own derives from verdict::MatcherBase and has
// `bool matches(const T&) const` and `std::string describe() const`.

// Said before anything else: below C++20 the headers would fail deep inside, in the words of
// the first construct the compiler does not know. MSVC keeps __cplusplus at 199711L unless told
// otherwise, and gives the language in _MSVC_LANG.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "verdict needs C++20: compile with -std=c++20 (/std:c++20), as linking verdict::main does"
#endif

#include "verdict/detail/compare.hpp"
#include "verdict/show.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace verdict {

// What every matcher derives from, so that a plain value passed where a matcher may stand is
// told apart from one.
struct MatcherBase {};

namespace detail {

template <class M>
concept IsMatcher = std::is_base_of_v<MatcherBase, std::decay_t<M>>;

template <class T>
concept Sized = requires(const T& value) {
    std::size(value);
};

// Whether the text holds `part` at its start, its end, or anywhere; and whether all of it
// matches the regular expression (an invalid expression fails the check with its error).
bool text_contains(std::string_view text, std::string_view part);
bool text_starts_with(std::string_view text, std::string_view part);
bool text_ends_with(std::string_view text, std::string_view part);
bool text_matches(std::string_view text, const std::string& expression);
// Why the expression is not a valid regular expression, or "" when it is one.
std::string expression_error(const std::string& expression);
// Whether every row (an element) can be given a column (a matcher) that fits it, no column twice.
bool complete_matching(const std::vector<std::vector<bool>>& fits);

// A plain value where a matcher may stand: it matches what equals it.
template <class Expected>
struct Equals : MatcherBase {
    Expected expected;
    template <class T>
    bool matches(const T& value) const {
        return holds<Relation::Eq>(value, expected);
    }
    std::string describe() const { return concat("equals ", show(expected)); }
};

template <class M>
inline constexpr bool is_equals = false;
template <class Expected>
inline constexpr bool is_equals<Equals<Expected>> = true;

template <class M>
auto as_matcher(M&& value) {
    if constexpr (IsMatcher<M>) {
        return std::decay_t<M>(std::forward<M>(value));
    } else if constexpr (TextLike<std::decay_t<M>>) {
        return Equals<std::string>{{}, std::string(std::string_view(value))};
    } else {
        return Equals<std::decay_t<M>>{{}, std::forward<M>(value)};
    }
}

// The matcher a value passed as M stands for.
template <class M>
using MatcherFor = decltype(as_matcher(std::declval<M>()));

// How an element or part stands in a description: a plain value as shown, a matcher in words.
template <class M>
std::string element_text(const M& matcher) {
    if constexpr (is_equals<M>) {
        return show(matcher.expected);
    } else {
        return concat("(", matcher.describe(), ")");
    }
}

template <class Part>
struct Contains : MatcherBase {
    Part part; // a text for a text, else an element's matcher
    template <class T>
    bool matches(const T& value) const {
        if constexpr (TextLike<T> && std::is_same_v<Part, Equals<std::string>>) {
            return text_contains(std::string_view(value), part.expected);
        } else {
            for (auto const& element : value) {
                if (part.matches(element)) {
                    return true;
                }
            }
            return false;
        }
    }
    std::string describe() const {
        if constexpr (is_equals<Part>) {
            return concat("contains ", element_text(part));
        } else {
            return concat("contains an element that ", part.describe());
        }
    }
};

struct TextEnd : MatcherBase {
    bool at_start;
    std::string part;
    template <class T>
    bool matches(const T& value) const {
        static_assert(TextLike<T>, "starts_with and ends_with match text");
        return at_start ? text_starts_with(std::string_view(value), part)
                        : text_ends_with(std::string_view(value), part);
    }
    std::string describe() const { return (at_start ? "starts with " : "ends with ") + show(part); }
};

struct MatchesExpression : MatcherBase {
    std::string expression;
    std::string error; // an invalid expression matches nothing, and its description says why
    template <class T>
    bool matches(const T& value) const {
        static_assert(TextLike<T>, "matches matches text");
        return error.empty() && text_matches(std::string_view(value), expression);
    }
    std::string describe() const {
        std::string text = concat("matches the regular expression ", show(expression));
        if (!error.empty()) {
            text.append(" (not a valid one: ").append(error).append(")");
        }
        return text;
    }
};

template <class T>
std::size_t size_of(const T& value) {
    if constexpr (TextLike<T>) {
        return std::string_view(value).size();
    } else if constexpr (Sized<T>) {
        return static_cast<std::size_t>(std::size(value));
    } else {
        return static_cast<std::size_t>(std::distance(std::begin(value), std::end(value)));
    }
}

struct IsEmpty : MatcherBase {
    template <class T>
    bool matches(const T& value) const {
        return size_of(value) == 0;
    }
    std::string describe() const { return "is empty"; }
};

struct HasSize : MatcherBase {
    std::size_t size;
    template <class T>
    bool matches(const T& value) const {
        return size_of(value) == size;
    }
    std::string describe() const { return concat("has size ", std::to_string(size)); }
};

template <class Element>
struct Each : MatcherBase {
    Element element;
    template <class T>
    bool matches(const T& value) const {
        for (auto const& item : value) {
            if (!element.matches(item)) {
                return false;
            }
        }
        return true;
    }
    std::string describe() const {
        if constexpr (is_equals<Element>) {
            return concat("has every element equal to ", show(element.expected));
        } else {
            return concat("has every element such that it ", element.describe());
        }
    }
};

template <bool InOrder, class... Elements>
struct ElementsAre : MatcherBase {
    std::tuple<Elements...> elements;

    template <class T>
    bool matches(const T& value) const {
        std::vector<const std::remove_reference_t<decltype(*std::begin(value))>*> items;
        for (auto const& item : value) {
            items.push_back(&item);
        }
        if (items.size() != sizeof...(Elements)) {
            return false;
        }
        if constexpr (InOrder) {
            return std::apply(
                [&](const auto&... matcher) {
                    std::size_t i = 0;
                    return (matcher.matches(*items[i++]) && ...);
                },
                elements);
        } else {
            // Each element is paired with a matcher of its own: a matching between the two,
            // found by augmenting paths (the counts are small).
            constexpr std::size_t n = sizeof...(Elements);
            std::vector<std::vector<bool>> fits(n, std::vector<bool>(n));
            std::apply(
                [&](const auto&... matcher) {
                    std::size_t m = 0;
                    (
                        [&] {
                            for (std::size_t i = 0; i < n; ++i) {
                                fits[i][m] = matcher.matches(*items[i]);
                            }
                            ++m;
                        }(),
                        ...);
                },
                elements);
            return complete_matching(fits);
        }
    }

    std::string describe() const {
        std::vector<std::string> parts;
        std::apply([&](const auto&... matcher) { (parts.push_back(element_text(matcher)), ...); },
                   elements);
        return concat("has the elements {", joined_text(parts.data(), parts.size(), ", "), "}",
                      InOrder ? "" : " in any order");
    }
};

template <bool All, class... Matchers>
struct Combined;

template <class M, bool All>
inline constexpr bool is_combined = false;
template <bool All, class... Matchers>
inline constexpr bool is_combined<Combined<All, Matchers...>, All> = true;

template <bool All, class... Matchers>
struct Combined : MatcherBase {
    std::tuple<Matchers...> matchers;
    template <class T>
    bool matches(const T& value) const {
        return std::apply(
            [&](const auto&... matcher) {
                if constexpr (All) {
                    return (matcher.matches(value) && ...);
                } else {
                    return (matcher.matches(value) || ...);
                }
            },
            matchers);
    }
    std::string describe() const {
        std::vector<std::string> parts;
        std::apply([&](const auto&... matcher) { (parts.push_back(part_text(matcher)), ...); },
                   matchers);
        return joined_text(parts.data(), parts.size(), All ? " and " : " or ");
    }

private:
    // An "or" inside an "and", or the other way round, in parentheses.
    template <class M>
    static std::string part_text(const M& matcher) {
        if constexpr (is_combined<M, !All>) {
            return concat("(", matcher.describe(), ")");
        } else {
            return matcher.describe();
        }
    }
};

template <class Inner>
struct IsNot : MatcherBase {
    Inner inner;
    template <class T>
    bool matches(const T& value) const {
        return !inner.matches(value);
    }
    std::string describe() const { return concat("not (", inner.describe(), ")"); }
};

template <class Target, class Tolerance>
struct Near : MatcherBase {
    Target target;
    Tolerance tolerance;
    template <class T>
    bool matches(const T& value) const {
        return distance_within(distance(value, target), tolerance);
    }
    std::string describe() const {
        return concat("is within ", show(tolerance), " of ", show(target));
    }
};

template <class Function>
struct Predicate : MatcherBase {
    Function function;
    std::string description;
    template <class T>
    bool matches(const T& value) const {
        return static_cast<bool>(function(value));
    }
    std::string describe() const { return description; }
};

// "`VALUE` does not match\n   value: ...\nexpected: ..."
std::string match_failure_text(const char* value_text, std::string value, std::string expected);

// Whether the value matches, as compare() says it of two values.
template <class T, class M>
Comparison match(const char* value_text, const T& value, const M& matcher) {
    if (matcher.matches(value)) {
        return Comparison();
    }
    return Comparison(match_failure_text(value_text, show(value), matcher.describe()));
}

} // namespace detail

// An element that matches (or equals) `part`; for a text, a part of it.
template <class Part>
auto contains(Part&& part) {
    using Inner = detail::MatcherFor<Part>;
    return detail::Contains<Inner>{{}, detail::as_matcher(std::forward<Part>(part))};
}
inline detail::TextEnd starts_with(std::string_view part) {
    return {{}, true, std::string(part)};
}
inline detail::TextEnd ends_with(std::string_view part) {
    return {{}, false, std::string(part)};
}
// The whole text matches the regular expression (ECMAScript grammar).
inline detail::MatchesExpression matches(std::string_view expression) {
    std::string text(expression);
    std::string error = detail::expression_error(text);
    return {{}, std::move(text), std::move(error)};
}
inline detail::IsEmpty is_empty() {
    return {};
}
inline detail::HasSize has_size(std::size_t size) {
    return {{}, size};
}
// Every element matches (or equals) `element`.
template <class Element>
auto each(Element&& element) {
    using Inner = detail::MatcherFor<Element>;
    return detail::Each<Inner>{{}, detail::as_matcher(std::forward<Element>(element))};
}
// Exactly these elements, each matching (or equal to) its own, in order.
template <class... Elements>
auto elements_are(Elements&&... elements) {
    return detail::ElementsAre<true, detail::MatcherFor<Elements>...>{
        {}, {detail::as_matcher(std::forward<Elements>(elements))...}};
}
// Exactly these elements in any order.
template <class... Elements>
auto unordered_elements_are(Elements&&... elements) {
    return detail::ElementsAre<false, detail::MatcherFor<Elements>...>{
        {}, {detail::as_matcher(std::forward<Elements>(elements))...}};
}
template <class... Matchers>
auto all_of(Matchers&&... matchers) {
    return detail::Combined<true, detail::MatcherFor<Matchers>...>{
        {}, {detail::as_matcher(std::forward<Matchers>(matchers))...}};
}
template <class... Matchers>
auto any_of(Matchers&&... matchers) {
    return detail::Combined<false, detail::MatcherFor<Matchers>...>{
        {}, {detail::as_matcher(std::forward<Matchers>(matchers))...}};
}
template <class Matcher>
auto is_not(Matcher&& matcher) {
    using Inner = detail::MatcherFor<Matcher>;
    return detail::IsNot<Inner>{{}, detail::as_matcher(std::forward<Matcher>(matcher))};
}
// A number within `tolerance` of `target`.
template <class Target, class Tolerance>
detail::Near<Target, Tolerance> near(Target target, Tolerance tolerance) {
    return {{}, target, tolerance};
}
// A value for which `function` gives true, described by `description` ("is even").
template <class Function>
detail::Predicate<std::decay_t<Function>> predicate(Function&& function, std::string description) {
    return {{}, std::forward<Function>(function), std::move(description)};
}

} // namespace verdict

#define VERDICT_DETAIL_THAT(severity, value, matcher, ...)                                         \
    (::verdict::detail::match(#value, (value), (matcher))                                          \
         ? void()                                                                                  \
         : ::verdict::detail::report_kept_failure(                                                 \
               ::verdict::detail::Severity::severity,                                              \
               ::verdict::SourceHere::current()                                                    \
                   __VA_OPT__(, ::verdict::detail::message_text(__VA_ARGS__))))

// The value must match the matcher: VERDICT_ASSERT_THAT(VALUE, MATCHER [, MESSAGE]).
#define VERDICT_ASSERT_THAT(value, ...) VERDICT_DETAIL_THAT(Fatal, value, __VA_ARGS__)
#define VERDICT_CHECK_THAT(value, ...) VERDICT_DETAIL_THAT(NonFatal, value, __VA_ARGS__)
