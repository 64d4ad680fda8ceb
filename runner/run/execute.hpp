#pragma once

// Running one case: starting it as the run's rules say, its worker's body, and judging how it
// ended.

#include "runner/report/outcome.hpp"
#include "runner/run/completion_queue.hpp"
#include "runner/run/thread_starters.hpp"
#include "runner/front/run_rules.hpp"
#include "verdict/case.hpp"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace verdict {

// A selected case as the run holds it: the table's case, with the marks the run gives it when
// they differ from the table's (the ignored mode cleared a mark, or a benchmark is measured).
struct RunCase {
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

// How a case's entry ended: success, or a failure with its payload (a text, or something else).
// A case that skipped itself ended without failing, its payload the CaseSkipped.
struct CaseEnding {
    bool failed = false;
    std::any payload;
};

// The outcome a case's ending and time give it.
CaseOutcome judge_outcome(const CaseDescriptor& descriptor, const CaseEnding& ending,
                          const std::optional<TimeOptions>& time_options,
                          std::optional<Duration> exec_time);

// A passing outcome becomes TimeLimitExceeded when the case reached its critical time while
// the run fails on excess.
void apply_critical_time(CaseOutcome& outcome, const CaseDescriptor& descriptor,
                         const std::optional<TimeOptions>& time_options,
                         std::optional<Duration> exec_time);

// Runs an ordinary case to its end on the calling thread, in this process.
CompletedCase run_case_here(const ExecutionPlan& plan, const RunCase& running);

// Registers work to run when the calling case's worker thread ends, after its result was sent.
// A failure raised there fails a case that had passed ("panicked after reporting success").
void on_thread_exit(std::function<void()> work);

// What the run loop learns of a worker once it has ended.
struct WorkerFate {
    std::atomic<bool> failed_after_sending{false};
};

// A started case: where its thread arrives, if it needs one, and what the loop learns of it.
struct RunningCase {
    std::shared_ptr<ThreadStarters::Slot> slot; // none for a case that needs no thread
    std::shared_ptr<WorkerFate> fate;
};

// Starts one case as the run loop's rules say, its thread made by `starters`; its CompletedCase
// arrives in `results`. The worker shares the case with the run's table (a worker that outlives
// an early stop keeps the table alive) rather than copying it.
RunningCase execute_case(const std::shared_ptr<const ExecutionPlan>& plan, bool force_ignore,
                         std::shared_ptr<const RunCase> shared,
                         const std::shared_ptr<CompletionQueue>& results, ThreadStarters& starters);

// Waits for the case's thread, if it has one, to end.
void join_case(const RunningCase& started, ThreadStarters& starters);

// The joining rule: a thread that failed after it sent a passing result fails its case.
void apply_joining_rule(CompletedCase& completed, const WorkerFate& fate);

} // namespace verdict
