#pragma once

// What the death checks expand to: the statement, run in a child process that re-runs the case up
// to the check, and what the child's standard error must hold (a text, or a matcher).

#include "verdict/detail/compare.hpp"
#include "verdict/source_position.hpp"

namespace verdict::detail {

// How the child must end: by a crash or an abnormal end (any end but exit status 0), or with an
// exit of that status.
struct DeathExpected {
    bool by_exit = false;
    int exit_status = 0;
};

void expect_death(Severity severity, const char* statement_text, DeathExpected expected,
                  Expression statement, WhatCheck err, SourcePosition where);

} // namespace verdict::detail
