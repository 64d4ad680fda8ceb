#pragma once

// What a run records of its cases: outcomes, captured output, completed cases, the counters.

#include "runner/bench/bench.hpp"
#include "runner/case/kept_output.hpp"
#include "runner/case/late_failures.hpp"
#include "runner/front/run_rules.hpp"
#include "verdict/case.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verdict {

// How one case ended, as judged.
struct Passed {};
struct Failed {
    // The case's own failure reports, in the order written (its output holds them when
    // captured); kept only for a report that shows them apart from the output.
    std::vector<std::string> reports;
};
struct FailedWithMessage {
    std::string message; // the runner's words for why
};
struct Ignored {};
struct BenchmarkResult {
    BenchMeasurement measurement;
};
struct TimeLimitExceeded {}; // it would have passed, but reached its critical time
using CaseOutcome =
    std::variant<Passed, Failed, FailedWithMessage, Ignored, BenchmarkResult, TimeLimitExceeded>;

inline bool is_failing(const CaseOutcome& outcome) {
    return std::holds_alternative<Failed>(outcome) ||
           std::holds_alternative<FailedWithMessage>(outcome) ||
           std::holds_alternative<TimeLimitExceeded>(outcome);
}

// Everything a case printed while captured, from both streams, in the order written; not
// necessarily valid UTF-8.
using CapturedOutput = std::string;

// What an execution hands back to the run loop.
struct CompletedCase {
    std::uint64_t id = 0;
    CaseDescriptor descriptor;
    CaseOutcome outcome;
    std::optional<Duration> exec_time; // only when timing and the case ran
    CapturedOutput output;
    // A passing case's output as its own thread set it aside for the run's end, when it did.
    std::optional<KeptOutput> set_aside = std::nullopt;
    // The runner's own part of the case (its capture, its context, a child's start, its result)
    // ran out of memory: nothing but the id is set, which takes no allocation, and whoever reports
    // it makes it the case's failure (out_of_memory_failure).
    bool out_of_memory = false;
};

struct CaseWithOutput {
    CaseDescriptor descriptor;
    KeptOutput output;
};

struct BenchMetric {
    double median = 0; // nanoseconds per iteration
    double spread = 0; // the largest minus the smallest per-iteration time
};

// Kept by the run from start to end, and what the reporters are told.
// The name is part of the reports' format, as are the counts' names: keep them.
struct RunCounters {
    std::uint64_t total = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0; // Failed, FailedWithMessage and TimeLimitExceeded
    std::uint64_t ignored = 0;
    std::uint64_t measured = 0;
    std::uint64_t filtered_out = 0;
    std::optional<Duration> exec_time; // the whole run's wall time, set before run end
    std::vector<CaseWithOutput> successes;
    std::vector<CaseWithOutput> failures; // a FailedWithMessage output ends with "note: " + message
    std::vector<CaseWithOutput> time_failures;
    std::vector<CaseWithOutput> ignores;
    std::map<std::string, BenchMetric> metrics;
    bool show_output = false; // the run's --show-output
    // Set before run end: cases counted with their results, whose threads failed afterwards.
    std::vector<FailedAfterResult> failed_after_result;

    std::uint64_t current_test_count() const { return passed + failed + ignored + measured; }
    // Whether the run fails: a case failed, or a case's thread after its result.
    bool run_failed() const { return failed != 0 || !failed_after_result.empty(); }
};

// What the reports say of a case whose thread failed after its result was reported.
inline constexpr std::string_view failed_after_result_text =
    "a check failed on a thread of the case after its result was reported";

} // namespace verdict
