#pragma once

// How the run has its cases executed: each selected case as the run holds it, the plan made once
// when the run starts, and what the plan says of one case.

#include "runner/front/run_rules.hpp"
#include "runner/report/outcome.hpp"
#include "verdict/case.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace verdict {

// A selected case as the run holds it: the table's case, with the marks the run gives it when
// they differ from the table's (the ignored mode cleared a mark, or a benchmark is measured).
struct ScheduledCase {
    std::uint64_t id;
    const Case* test; // in the table, which outlives the run's workers
    std::unique_ptr<const CaseDescriptor> adjusted; // rare, so not held in place

    const CaseDescriptor& descriptor() const noexcept {
        return adjusted ? *adjusted : test->descriptor;
    }
};

// How the run has every case executed, decided once when it starts from its options and from what
// its report writers show; shared with the workers, which may outlive an early stop.
struct ExecutionPlan {
    bool no_capture = false;
    std::optional<TimeOptions> time_options; // the case's time is measured when present
    bool run_benchmarks = false;             // benchmarks are measured, not run once
    // A Failed outcome carries the failure report that failed the case (a report writer shows it
    // apart from the captured output).
    bool keep_failure_reports = false;
    // A passing case's output is kept (a report writer shows it).
    bool keep_passing_output = true;
    // Every ordinary case runs in a child process, as if marked isolated.
    bool isolate_all = false;
    // The time limit of a case that has none of its own.
    std::optional<Duration> case_time_limit;
    // Where a passing case's thread sets its large output aside, when the run's end shows it:
    // the threads of many cases then write side by side, not one after another on the loop's.
    std::shared_ptr<OutputSpool> passing_output_spool;
};

// Whether the case runs in a child process, and how long it may run.
bool runs_isolated(const ExecutionPlan& plan, const CaseDescriptor& descriptor);
std::optional<Duration> time_limit_of(const ExecutionPlan& plan, const CaseDescriptor& descriptor);

// The text of a failure at a time limit: "did not finish within 1.5 s".
std::string time_limit_text(Duration limit);

} // namespace verdict
