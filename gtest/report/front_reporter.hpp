#pragma once

// The front's report writer, fed by verdict's run loop one case (one test) at a time: each test's
// console block as its result comes, the summary and the XML document at the run's end, also when
// a crash or an interruption ends it.

#include "runner/report/reporter.hpp"
#include "gtest/model/plan.hpp"
#include "gtest/report/console.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace verdict::gtest {

// Where one run of the tests stands among a repeated run's: whether it sets the environments up,
// tears them down and ends the program for the listeners.
struct Iteration {
    int index = 0;
    bool sets_up = true;
    bool tears_down = true;
    bool ends_program = true;
};

class FrontReporter final : public Reporter {
public:
    // `before_summary` runs at the run's end, after the tear-down line and before the summary,
    // unless a crash or an interruption ends the run.
    FrontReporter(Plan& plan, ConsoleStyle style, Iteration iteration,
                  std::optional<std::string> xml_path, std::function<void()> before_summary);

    Result<void> listing_start() override { return {}; }
    Result<void> case_listed(const CaseDescriptor&, bool) override { return {}; }
    Result<void> listing_end(const ListingCounts&) override { return {}; }

    Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    Result<void> case_start(const CaseDescriptor&) override { return {}; }
    Result<void> case_timeout(const CaseDescriptor&) override { return {}; }
    Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                             std::optional<Duration> exec_time, const CapturedOutput& output,
                             const RunCounters& counters) override;
    Result<bool> run_end(const RunCounters& counters) override;
    Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                               const std::string& reason) override;
    Result<void> run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                 const std::vector<const CaseDescriptor*>& not_run,
                                 const std::string& cause, const RunCounters& counters) override;

    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    bool shows_failure_reports() const override { return true; }
    bool shows_passing_output(bool) const override { return true; }

    // Whether a crash, an exit or an interruption ended the run.
    bool ended_early() const { return ended_early_; }

private:
    PlannedTest* test_named(const std::string& name);
    // The test failed by the runner, not by a check of its own: a crash, a time limit.
    void fail_by_runner(PlannedTest& test, const std::string& why);
    Result<void> finish(std::uint64_t elapsed_ms, bool whole_run);
    // The listeners told of one test's events, once it has ended.
    void tell_test(PlannedTest& test, PlannedSuite& suite);
    bool passed() const;
    // The case id listeners' checks are recorded under: none of a running test.
    static constexpr std::uint64_t listener_scope = static_cast<std::uint64_t>(-2);

    Plan& plan_;
    ConsoleStyle style_;
    Iteration iteration_;
    std::optional<std::string> xml_path_;
    std::function<void()> before_summary_;
    std::map<std::string, PlannedTest*, std::less<>> by_name_;
    std::chrono::system_clock::time_point started_{};
    std::chrono::steady_clock::time_point clock_start_{};
    bool finished_ = false;
    bool ended_early_ = false;
};

} // namespace verdict::gtest
