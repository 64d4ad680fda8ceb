#pragma once

// The report writers' interface: the listing operations and the run operations.

#include "runner/report/outcome.hpp"
#include "verdict/case.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// Counted while listing.
struct ListingCounts {
    std::uint64_t tests = 0;      // listed ordinary cases
    std::uint64_t benchmarks = 0; // listed benchmarks
    std::uint64_t ignored = 0;    // listed cases whose ignore flag is set
};

// A report writer. The listing and the run loop call it, one operation at a time, from one
// thread; each operation yields the error of a failed write.
class Reporter {
public:
    virtual ~Reporter() = default;

    virtual Result<void> listing_start() = 0;
    virtual Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) = 0;
    virtual Result<void> listing_end(const ListingCounts& counts) = 0;

    virtual Result<void> run_start(std::uint64_t count,
                                   std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual Result<void> case_start(const CaseDescriptor& descriptor) = 0;
    // The long-running warning; its name is part of the format (the JSON event "timeout").
    virtual Result<void> case_timeout(const CaseDescriptor& descriptor) = 0;
    // The counters as they stand before this result is counted.
    virtual Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                     std::optional<Duration> exec_time,
                                     const CapturedOutput& output, const RunCounters& counters) = 0;
    // Called once, last; the final verdict is whether no case failed.
    virtual Result<bool> run_end(const RunCounters& counters) = 0;

    // When a crash or an exit ends the run, before run end: the selected cases that never
    // started, in the order they would have, and why ("the process crashed in NAME").
    virtual Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                       const std::string& reason) {
        (void)cases;
        (void)reason;
        return {};
    }
    // When an interruption ends the run, in place of run end: the cases started and not
    // finished, and those never started. A report that is one document completes it (each
    // running case failed by the interruption); a report of lines stays as it stands.
    virtual Result<void> run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                         const std::vector<const CaseDescriptor*>& not_run,
                                         const std::string& cause, const RunCounters& counters) {
        (void)running;
        (void)not_run;
        (void)cause;
        (void)counters;
        return {};
    }

    // Which captured outputs run end shows from the counters' lists; the run keeps no others.
    struct EndOutputs {
        bool successes = true;
        bool failures = true; // failures and time failures
    };
    virtual EndOutputs outputs_at_end(bool show_output) const {
        (void)show_output;
        return {};
    }
    // Whether a Failed outcome should carry the failure report that failed the case.
    virtual bool shows_failure_reports() const { return false; }
    // Whether case result or run end shows a passing case's output; otherwise the run drops it
    // as soon as the case passes.
    virtual bool shows_passing_output(bool show_output) const {
        (void)show_output;
        return true;
    }
};

} // namespace verdict
