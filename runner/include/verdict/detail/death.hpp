#pragma once

// What the death checks expand to: the statement, run in a child process that re-runs the case up
// to the check, and what the child's standard error must hold.

#include "verdict/detail/compare.hpp"
#include "verdict/source_position.hpp"

#include <string_view>
#include <type_traits>

namespace verdict::detail {

// What the child's standard error is matched with: a text it must contain, or a predicate.
struct ErrMatcher {
    std::string_view text; // when there is no predicate
    bool (*predicate)(const void* context, std::string_view err) = nullptr;
    const void* context = nullptr;
};

inline ErrMatcher err_matcher(std::string_view text) {
    return {text};
}

template <class Predicate>
bool run_err_predicate(const void* context, std::string_view err) {
    return (*static_cast<const Predicate*>(context))(err);
}

// A predicate, which lives until the check's end.
template <class Predicate>
requires(!std::is_convertible_v<const Predicate&, std::string_view> &&
         std::is_invocable_r_v<bool, const Predicate&, std::string_view>) ErrMatcher
    err_matcher(const Predicate& predicate) {
    return {{}, &run_err_predicate<Predicate>, &predicate};
}

// How the child must end: by a crash or an abnormal end (any end but exit status 0), or with an
// exit of that status.
struct DeathExpected {
    bool by_exit = false;
    int exit_status = 0;
};

void expect_death(Severity severity, const char* statement_text, DeathExpected expected,
                  Expression statement, ErrMatcher matcher, SourcePosition where);

} // namespace verdict::detail
