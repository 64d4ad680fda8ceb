#pragma once

// The console in GoogleTest's form: the run's head, each suite's head and foot, each test's block
// whole as it ends (its [ RUN      ] line, what it printed, its ending line), and the summary.

#include "gtest/model/plan.hpp"

#include <string>

namespace verdict::gtest {

struct ConsoleStyle {
    bool colour = false;
    bool brief = false;
    bool print_time = true;
};

// How a test ended, as the console and the document judge it.
enum class Verdict { Passed, Failed, Skipped };
Verdict verdict_of(const PlannedTest& test);

std::string console_run_head(const Plan& plan, const ConsoleStyle& style, bool sets_up);
// The test's block, with its suite's head before it when it is the suite's first, the lines of
// the disabled tests that follow it, and the suite's foot after it when it is the suite's last.
std::string console_test_block(const Plan& plan, const PlannedTest& test, const std::string& output,
                               const ConsoleStyle& style);
// The line before the environments' tear-downs, then the summary after them.
std::string console_tear_down_line(const ConsoleStyle& style);
std::string console_summary(const Plan& plan, std::uint64_t elapsed_ms, const ConsoleStyle& style);

} // namespace verdict::gtest
