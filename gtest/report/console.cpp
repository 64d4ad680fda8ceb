/*
 * Builds the console text of a run as strings; nothing here writes, and the plan is only read.
 * Verdicts come from a test's record, so failures have to be recorded before a block or the
 * summary is built. console_test_block tells a suite's head and foot from its reported count,
 * which the caller raises before asking for the block. The style decides the rest: brief drops
 * most lines, colour wraps markers in escape sequences, print_time adds durations.
 */
#include "gtest/report/console.hpp"

namespace verdict::gtest {

namespace {

// Green marks progress and also skips, Red failures, Yellow disabled tests.
enum class Tint { Green, Red, Yellow };

// The reset goes straight after the text, so what the caller appends keeps the terminal's normal
// colour.
std::string marker(std::string_view text, Tint tint, const ConsoleStyle& style) {
    if (!style.colour) {
        return std::string(text);
    }
    char const* const code = tint == Tint::Green ? "\033[0;32m"
                             : tint == Tint::Red ? "\033[0;31m"
                                                 : "\033[0;33m";
    return code + std::string(text) + "\033[m";
}

// Exactly 1 stays singular: 0 gives "0 tests", 1 gives "1 test".
std::string counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string upper_counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "S");
}

// The disabled tests of the suite from `from` up to its next running test, as the console shows
// where each would have run.
std::string disabled_lines(const PlannedSuite& suite, std::size_t from, const ConsoleStyle& style) {
    // Stops at the first test that runs, whose own block continues from the place after it. With
    // D1, A, D2, B, where D1 and D2 are disabled, `from` 0 gives D1 and 2 gives D2.
    std::string text;
    for (std::size_t index = from; index < suite.tests.size() && !suite.tests[index]->runs;
         ++index) {
        if (!style.brief) {
            text += marker("[ DISABLED ]", Tint::Yellow, style) + " " +
                    suite.tests[index]->full_name + "\n";
        }
    }
    return text;
}

// A failed test as the console names it: a parameterised one with its value.
std::string failed_name(const PlannedTest& test) {
    // Either pointer is null when the test has no such parameter, so each is checked before it is
    // joined to the string.
    auto const* type = test.info->type_param();
    auto const* value = test.info->value_param();
    if (type != nullptr && value != nullptr) {
        return test.full_name + ", where TypeParam = " + type + " and GetParam() = " + value;
    }
    if (type != nullptr) {
        return test.full_name + ", where TypeParam = " + type;
    }
    if (value != nullptr) {
        return test.full_name + ", where GetParam() = " + value;
    }
    return test.full_name;
}

// Needs a suite with at least one test, as the type is read from the first. The line begins with a
// plain marker of 12 characters, which console_test_block cuts off to put a coloured one there, so
// the two have to change together.
std::string suite_head(const PlannedSuite& suite) {
    auto const* type = suite.tests.front()->info->type_param();
    return "[----------] " + counted(suite.run_count, "test") + " from " + suite.name +
           (type != nullptr ? std::string(", where TypeParam = ") + type : std::string()) + "\n";
}

} // namespace

// Failure is asked first, so a test that both skipped and failed counts as Failed. A record with
// neither flag gives Passed, even for a test that has not run.
Verdict verdict_of(const PlannedTest& test) {
    if (test.record.failed()) {
        return Verdict::Failed;
    }
    return test.record.skipped() ? Verdict::Skipped : Verdict::Passed;
}

std::string console_run_head(const Plan& plan, const ConsoleStyle& style, bool sets_up) {
    if (style.brief) {
        return {};
    }
    return marker("[==========]", Tint::Green, style) + " Running " +
           counted(plan.run_count(), "test") + " from " +
           counted(plan.run_suite_count(), "test suite") + ".\n" +
           (sets_up
                ? marker("[----------]", Tint::Green, style) + " Global test environment set-up.\n"
                : std::string());
}

std::string console_test_block(const Plan& plan, const PlannedTest& test, const std::string& output,
                               const ConsoleStyle& style) {
    PlannedSuite const& suite = plan.suites[test.suite];
    Verdict const verdict = verdict_of(test);
    std::string text;
    std::size_t position = 0;
    // The test is found by address, so `test` has to be the plan's own object and not a copy.
    while (suite.tests[position] != &test) {
        ++position;
    }
    // The count already includes this test, so 1 means it is the first of its suite to end,
    // whatever its position.
    bool const first = suite.reported == 1;
    if (first && !style.brief) {
        text += marker("[----------]", Tint::Green, style) + suite_head(suite).substr(12);
        // Disabled tests at the suite's start have no running test before them to carry their
        // lines, so they go out with the head.
        text += disabled_lines(suite, 0, style);
    }
    // Brief style keeps only failed tests, and shows them without their RUN line.
    bool const shown = !style.brief || verdict == Verdict::Failed;
    if (shown) {
        if (!style.brief) {
            text += marker("[ RUN      ]", Tint::Green, style) + " " + test.full_name + "\n";
        }
        text += output;
        // Output without a final newline gets one, so that the ending marker starts its own line.
        if (!output.empty() && output.back() != '\n') {
            text += '\n';
        }
        // Carries the line's newline with it, so the cases below add none.
        std::string const time =
            style.print_time ? " (" + std::to_string(test.elapsed_ms) + " ms)\n" : "\n";
        switch (verdict) {
        case Verdict::Passed:
            text += marker("[       OK ]", Tint::Green, style) + " " + test.full_name + time;
            break;
        case Verdict::Failed:
            text += marker("[  FAILED  ]", Tint::Red, style) + " " + failed_name(test) + time;
            break;
        case Verdict::Skipped:
            text += marker("[  SKIPPED ]", Tint::Green, style) + " " + test.full_name + time;
            break;
        }
    }
    text += disabled_lines(suite, position + 1, style);
    // The total is complete here because the caller adds this test's time before asking for the
    // block. With times off there is no foot.
    if (suite.reported == suite.run_count && !style.brief && style.print_time) {
        text += marker("[----------]", Tint::Green, style) + " " +
                counted(suite.run_count, "test") + " from " + suite.name + " (" +
                std::to_string(suite.elapsed_ms) + " ms total)\n\n";
    }
    return text;
}

std::string console_tear_down_line(const ConsoleStyle& style) {
    if (style.brief) {
        return {};
    }
    return marker("[----------]", Tint::Green, style) + " Global test environment tear-down\n";
}

std::string console_summary(const Plan& plan, std::uint64_t elapsed_ms, const ConsoleStyle& style) {
    std::vector<const PlannedTest*> skipped;
    std::vector<const PlannedTest*> failed;
    std::size_t passed = 0;
    for (auto const& test : plan.tests) {
        // verdict_of would call these passed, since nothing was recorded for them.
        if (!test.runs) {
            continue;
        }
        switch (verdict_of(test)) {
        case Verdict::Passed:
            ++passed;
            break;
        case Verdict::Failed:
            failed.push_back(&test);
            break;
        case Verdict::Skipped:
            skipped.push_back(&test);
            break;
        }
    }
    // Hook failures are kept apart from the tests' own: a suite can be listed here while its tests
    // count as passed.
    std::vector<const PlannedSuite*> failed_suites;
    for (auto const& suite : plan.suites) {
        if (suite.hooks.failed()) {
            failed_suites.push_back(&suite);
        }
    }
    std::string text =
        marker("[==========]", Tint::Green, style) + " " + counted(plan.run_count(), "test") +
        " from " + counted(plan.run_suite_count(), "test suite") + " ran." +
        (style.print_time ? " (" + std::to_string(elapsed_ms) + " ms total)" : "") + "\n";
    text += marker("[  PASSED  ]", Tint::Green, style) + " " + counted(passed, "test") + ".\n";
    if (style.brief) {
        return text;
    }
    if (!skipped.empty()) {
        text += marker("[  SKIPPED ]", Tint::Green, style) + " " + counted(skipped.size(), "test") +
                ", listed below:\n";
        for (auto const* test : skipped) {
            text += marker("[  SKIPPED ]", Tint::Green, style) + " " + test->full_name + "\n";
        }
    }
    if (!failed.empty()) {
        text += marker("[  FAILED  ]", Tint::Red, style) + " " + counted(failed.size(), "test") +
                ", listed below:\n";
        for (auto const* test : failed) {
            text += marker("[  FAILED  ]", Tint::Red, style) + " " + failed_name(*test) + "\n";
        }
        text += "\n " + upper_counted(failed.size(), "FAILED TEST") + "\n";
    }
    if (!failed_suites.empty()) {
        for (auto const* suite : failed_suites) {
            text += marker("[  FAILED  ]", Tint::Red, style) + " " + suite->name +
                    ": SetUpTestSuite or TearDownTestSuite\n";
        }
        text += "\n " + upper_counted(failed_suites.size(), "FAILED TEST SUITE") + "\n";
    }
    std::size_t const disabled = plan.disabled_count();
    if (disabled != 0) {
        // The failed lists end with a count line set off by a blank one; with neither list, this
        // newline parts the notice from the lines above.
        if (failed.empty() && failed_suites.empty()) {
            text += "\n";
        }
        // The whole notice is passed as the marker, so all of it takes the colour: 3 gives "  YOU
        // HAVE 3 DISABLED TESTS".
        text +=
            marker("  YOU HAVE " + upper_counted(disabled, "DISABLED TEST"), Tint::Yellow, style) +
            "\n\n";
    }
    return text;
}

} // namespace verdict::gtest
