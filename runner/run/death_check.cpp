/*
 * Checks that a statement ends its process, by running it in a child and judging how that child
 * ended. In the parent, run_death_statement starts the child, reads its answer from the channel
 * and fills a DeathEnding, which expect_death passes to judge_death. In the child,
 * serve_death_check has to come before the case starts, because run_death_statement then uses the
 * stored number to pick the one statement to run. Both processes count checks per case, so the
 * case must reach them in the same order each time.
 */
#include "runner/run/death_check.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/run/isolated_case.hpp"
#include "runner/util/text.hpp"
#include "verdict/detail/death.hpp"

#include <cstdlib>

namespace verdict {

namespace {

// Set once, before the case starts, in a death check's child.
std::uint64_t served_check = 0;
std::intptr_t served_channel = platform::no_handle;

// In the child: the statement of the check served; an answer if it comes back.
[[noreturn]] void run_statement(detail::Expression statement) {
    ChildAnswer answer;
    try {
        statement.run(statement.context);
    } catch (...) {
        // Raising is coming back too: the process goes on.
        answer.statement_threw = true;
    }
    // std::_Exit need not flush buffered streams, so what the statement printed has to go out
    // first.
    flush_standard_streams();
    answer.statement_returned = true;
    (void)platform::write_to_handle(served_channel, answer_text(answer));
    std::_Exit(0);
}

// Why the child's end does not meet the check, or nothing.
std::optional<std::string> judge_death(const DeathEnding& ended, detail::DeathExpected expected,
                                       const detail::WhatCheck& err) {
    // Tested before the exit code: a child whose statement came back exits with 0, which would
    // otherwise meet a check expecting exit status 0.
    if (ended.statement_returned) {
        return std::string("the statement did not end the process");
    }
    if (ended.check_not_reached) {
        return std::string("the case did not reach this check when it ran again in a child");
    }
    std::string const how = platform::describe_exit(ended.exit_code);
    // Compared as text: with 3 expected, only the exact words "exit status 3" pass.
    if (expected.by_exit && how != "exit status " + std::to_string(expected.exit_status)) {
        return "the statement's process ended with " + how + ", not with exit status " +
               std::to_string(expected.exit_status);
    }
    if (!expected.by_exit && ended.exit_code == 0) {
        return std::string("the statement's process ended with exit status 0, not by a crash "
                           "or an abnormal end");
    }
    if (!err.matches(err.check, ended.err)) {
        return "the statement's process ended with " + how +
               ", but its standard error does not match\n  standard error: " +
               quoted_form(ended.err) + "\n        expected: " + err.describe(err.check);
    }
    return std::nullopt;
}

} // namespace

void serve_death_check(std::uint64_t check, std::intptr_t channel) {
    served_check = check;
    served_channel = channel;
}

DeathEnding run_death_statement(detail::Expression statement) {
    DeathEnding ended;
    auto const context = current_case_context();
    if (!context) {
        ended.start_error = "a death check runs only on a case's own threads";
        return ended;
    }
    std::uint64_t const number = ++context->death_checks;
    // Zero marks the parent, as numbers start at 1. With served_check at 3, checks 1 and 2 return
    // with ran still false, and check 3 runs its statement without returning.
    if (served_check != 0) {
        if (number == served_check) {
            run_statement(statement);
        }
        return ended;
    }
    auto const ran = run_request({{}, number, context->descriptor().name}, false, std::nullopt);
    if (!ran) {
        ended.start_error =
            "the death check's process could not be started: " + ran.error().describe();
        return ended;
    }
    auto const answer = read_answer(ran.value().channel);
    ended.ran = true;
    // No answer means the child ended before it could write one, as a statement that ends its
    // process does. An answer without statement_returned means the check was not reached.
    ended.statement_returned = answer && answer->statement_returned;
    ended.statement_threw = answer && answer->statement_threw;
    ended.check_not_reached = answer && !answer->statement_returned;
    ended.exit_code = ran.value().exit_code;
    ended.err = ran.value().err;
    return ended;
}

namespace detail {

void expect_death(Severity severity, const char* statement_text, DeathExpected expected,
                  Expression statement, WhatCheck err, SourcePosition where) {
    DeathEnding const ended = run_death_statement(statement);
    if (!ended.start_error.empty()) {
        check_failed(severity, ended.start_error, where);
        return;
    }
    if (!ended.ran) {
        return;
    }
    if (auto const failure = judge_death(ended, expected, err)) {
        check_failed(severity, *failure + "\n  statement: " + statement_text, where);
    }
}

} // namespace detail

} // namespace verdict
