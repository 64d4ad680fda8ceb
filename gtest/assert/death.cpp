/*
 * Judges whether a statement ended its process in the expected way. death_failure has
 * verdict::run_death_statement run the statement, then turns the outcome into a failure text,
 * which is empty when there is nothing to report. The exit code is first converted to a status by
 * exit_status_of, and the predicates and how_it_ended all read that encoding through the same
 * helpers. Outcomes without a death to judge are dealt with before the predicate and the pattern
 * are tried.
 */
#include "runner/run/death_check.hpp"
#include "gtest/gtest.h"

#include <cstdint>
#include <regex>
#include <string>

namespace testing {

namespace {

// The child's end as the status wait() gives on POSIX (the runner tells a signal as 128 and its
// number), as the exit code on Windows.
int exit_status_of(std::uint32_t exit_code) {
#ifdef _WIN32
    return static_cast<int>(exit_code);
#else
    // Codes 129 to 192 are signals: 134 becomes status 6.
    if (exit_code > 128 && exit_code < 128 + 65) {
        return static_cast<int>(exit_code - 128);
    }
    // An ordinary exit code sits in the second byte, leaving the low seven bits zero for exited to
    // test: 3 becomes 0x300.
    return static_cast<int>((exit_code & 0xff) << 8);
#endif
}

bool exited(int exit_status) {
#ifdef _WIN32
    (void)exit_status;
    return true;
#else
    return (exit_status & 0x7f) == 0;
#endif
}

int exit_code_of(int exit_status) {
#ifdef _WIN32
    return exit_status;
#else
    return (exit_status >> 8) & 0xff;
#endif
}

std::string how_it_ended(int exit_status) {
    if (exited(exit_status)) {
        return "Exited with exit status " + std::to_string(exit_code_of(exit_status));
    }
    return "Terminated by signal " + std::to_string(exit_status & 0x7f);
}

// Each line of the child's output under the mark GoogleTest gives it, and a last empty one.
std::string marked_lines(const std::string& output) {
    std::string text = "[  DEATH   ] ";
    for (char const c : output) {
        text += c;
        if (c == '\n') {
            text += "[  DEATH   ] ";
        }
    }
    return text;
}

} // namespace

ExitedWithCode::ExitedWithCode(int exit_code) : exit_code_(exit_code) {}

bool ExitedWithCode::operator()(int exit_status) const {
    // exited must be asked too: a child killed by signal 6 has status 6, whose exit code bits are
    // 0, and would otherwise match ExitedWithCode(0).
    return exited(exit_status) && exit_code_of(exit_status) == exit_code_;
}

#ifndef _WIN32
KilledBySignal::KilledBySignal(int signum) : signum_(signum) {}

bool KilledBySignal::operator()(int exit_status) const {
    return !exited(exit_status) && (exit_status & 0x7f) == signum_;
}
#endif

namespace internal {

bool ExitedUnsuccessfully(int exit_status) {
    return !(exited(exit_status) && exit_code_of(exit_status) == 0);
}

std::string death_failure(std::function<void()> statement, const char* statement_text,
                          std::function<bool(int)> predicate, const std::string& regex) {
    std::regex pattern;
    // The pattern is compiled first, so an invalid one is reported without running the statement.
    try {
        pattern = std::regex(regex, std::regex::extended);
    } catch (const std::regex_error& error) {
        return "Death test: " + std::string(statement_text) + "\n    Result: the regular " +
               "expression \"" + regex + "\" is not valid: " + error.what();
    }
    auto const ended = verdict::run_death_statement(verdict::detail::expression_of(statement));
    if (!ended.start_error.empty()) {
        return ended.start_error;
    }
    if (!ended.ran) {
        return {};
    }
    std::string const head = "Death test: " + std::string(statement_text) + "\n    Result: ";
    if (ended.statement_threw) {
        return head + "threw an exception.\n Error msg:\n" + marked_lines(ended.err);
    }
    if (ended.statement_returned) {
        return head + "failed to die.\n Error msg:\n" + marked_lines(ended.err);
    }
    // Must come before the status is judged, as the exit code here does not stem from the
    // statement.
    if (ended.check_not_reached) {
        return head + "the test did not reach this check when it ran again in a child.";
    }
    int const status = exit_status_of(ended.exit_code);
    if (!predicate(status)) {
        return head + "died but not with expected exit code:\n            " + how_it_ended(status) +
               "\nActual msg:\n" + marked_lines(ended.err);
    }
    // Searches rather than matches, so the pattern may occur anywhere in the child's output.
    if (!std::regex_search(ended.err, pattern)) {
        return head + "died but not with expected error.\n  Expected: contains regular " +
               "expression \"" + regex + "\"\nActual msg:\n" + marked_lines(ended.err);
    }
    return {};
}

} // namespace internal

} // namespace testing
