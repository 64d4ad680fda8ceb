#pragma once

// Running one case: starting it as the run's rules say, and its worker's body.

#include "runner/case/running_cases.hpp"
#include "runner/report/outcome.hpp"
#include "runner/run/completion_queue.hpp"
#include "runner/run/execution_plan.hpp"
#include "runner/run/thread_starters.hpp"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace verdict {

// Runs an ordinary case to its end on the calling thread, in this process. What the threads it
// started report once it has ended goes to `late` (with none, to the end of the run).
CompletedCase run_case_here(const ExecutionPlan& plan, const ScheduledCase& scheduled,
                            std::shared_ptr<LateFailures> late);

// Registers work to run when the calling case's worker thread ends, after its result was sent.
// A failure raised there fails a case that had passed ("panicked after reporting success").
void on_thread_exit(std::function<void()> work);

// What the run loop learns of a worker once it has ended.
struct WorkerFate {
    WorkerFate(std::string case_name, bool captured) : late(std::move(case_name), captured) {}
    std::atomic<bool> failed_after_sending{false};
    // What its thread reported after the result was sent, also as the thread ended, and the
    // threads the case started once it had ended.
    LateFailures late;
    // The case's, in the run's table: for a result that holds only its id.
    const CaseDescriptor* descriptor = nullptr;
};

// A started case: where its thread arrives, if it needs one, and what the loop learns of it.
struct StartedCase {
    std::shared_ptr<ThreadStarters::Slot> slot; // none for a case that needs no thread
    std::shared_ptr<WorkerFate> fate;
};

// Starts one case as the run loop's rules say, its thread made by `starters`; its CompletedCase
// arrives in `results`. The worker shares the case with the run's table (a worker that outlives
// an early stop keeps the table alive) rather than copying it.
StartedCase execute_case(const std::shared_ptr<const ExecutionPlan>& plan, bool force_ignore,
                         std::shared_ptr<const ScheduledCase> shared,
                         const std::shared_ptr<CompletionQueue>& results, ThreadStarters& starters);

// Waits for the case's thread, if it has one, to end.
void join_case(const StartedCase& started, ThreadStarters& starters);

// The joining rule: a thread that failed after it sent a passing result fails its case; what it
// reported then goes with the case's output. From now on the case's late failures are the run's,
// failures after its result.
void apply_joining_rule(CompletedCase& completed, WorkerFate& fate);

// A result whose worker ran out of memory made the failure of its case, as an allocation failure
// in the case is.
void out_of_memory_failure(CompletedCase& completed, const CaseDescriptor& descriptor);

} // namespace verdict
