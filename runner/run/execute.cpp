#include "runner/run/execute.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/memory_reserve.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/case/sections.hpp"
#include "runner/report/numbers.hpp"
#include "runner/run/isolated_case.hpp"
#include "runner/run/judge.hpp"
#include "runner/run/time_limit_watch.hpp"
#include "runner/util/text.hpp"
#include "verdict/skip.hpp"

#include <atomic>
#include <new>
#include <string>
#include <variant>
#include <vector>

namespace verdict {

namespace {

constexpr std::string_view out_of_memory_text = "out of memory while running the case";

// Work a case registered to run when its worker thread ends; null off worker threads.
thread_local std::vector<std::function<void()>>* thread_exit_work = nullptr;

// Calls the entry and turns every way it can end into a CaseEnding.
CaseEnding call_entry_reporting(const CaseDescriptor& descriptor, const CaseEntry& entry) {
    try {
        EntryOutcome returned;
        if (auto const* plain = std::get_if<PlainEntry>(&entry)) {
            returned = run_each_section(*plain);
        } else {
            // A benchmark run as an ordinary case: its operation runs once, unmeasured.
            Bencher bencher(Bencher::Mode::Single);
            returned = std::get<BenchEntry>(entry)(bencher);
        }
        if (returned) {
            // No check raised it, so nothing reported it yet: report it at the case, so that
            // every report shows why the case failed.
            std::any payload(std::move(*returned));
            report_failure(FailureReport{payload, declared_position(descriptor)});
            return {true, std::move(payload)};
        }
        return {};
    } catch (const AssertionFailure& failure) {
        return {true, failure.payload()};
    } catch (const CaseSkipped& skipped) {
        return {false, skipped};
    } catch (const std::bad_alloc&) {
        std::any payload{std::string(out_of_memory_text)};
        report_failure(FailureReport{payload, declared_position(descriptor)});
        return {true, std::move(payload)};
    } catch (const std::exception& error) {
        // Not raised through the runner, so not reported yet: report it at the case.
        std::any payload(std::string(error.what()));
        report_failure(FailureReport{payload, declared_position(descriptor)});
        return {true, std::move(payload)};
    } catch (...) {
        std::any payload(NonTextPayload{current_exception_type_name()});
        report_failure(FailureReport{payload, declared_position(descriptor)});
        return {true, std::move(payload)};
    }
}

// As call_entry_reporting; when even the report of how the case ended runs out of memory, the case
// fails without one.
CaseEnding call_entry(const CaseDescriptor& descriptor, const CaseEntry& entry) {
    try {
        return call_entry_reporting(descriptor, entry);
    } catch (const std::bad_alloc&) {
        return {true, std::any(out_of_memory_text.data())};
    }
}

// The captured bytes, handed over; when even that runs out of memory, a note says so.
CapturedOutput take_output(const CaptureTarget& target) {
    if (!target) {
        return {};
    }
    try {
        return target->take();
    } catch (const std::bad_alloc&) {
        return "note: the case's output was lost: out of memory\n";
    }
}

// A case that skipped itself is reported as a case marked ignored with that reason is: no time,
// no output.
CompletedCase skipped_at_run_time(std::uint64_t id, const CaseDescriptor& descriptor,
                                  const CaseSkipped& skipped) {
    CompletedCase completed{id, descriptor, Ignored{}, std::nullopt, {}};
    completed.descriptor.ignore = true;
    completed.descriptor.ignore_message =
        skipped.has_reason() ? std::optional<std::string>(skipped.reason()) : std::nullopt;
    return completed;
}

} // namespace

CompletedCase run_case_here(const ExecutionPlan& plan, const ScheduledCase& scheduled,
                            std::shared_ptr<LateFailures> late) {
    auto const& descriptor = scheduled.descriptor();
    CaptureTarget const target = plan.no_capture ? nullptr : std::make_shared<CaptureBuffer>();
    auto const context = std::make_shared<CaseContext>(scheduled.id, descriptor, target);
    if (plan.keep_failure_reports) {
        context->keep_reports();
    }
    std::optional<Duration> exec_time;
    CaseEnding ending;
    {
        std::optional<TimeLimitWatch> watched;
        if (auto const limit = time_limit_of(plan, descriptor)) {
            if (target) {
                // Read by the end of the run at the limit while the case may still write: every
                // write takes the buffer's lock.
                target->share();
            }
            watched.emplace(context, *limit);
        }
        CaptureScope const scope(target);
        CaseContextScope const in_case(context);
        EnteredCase entered(context);
        auto const start = std::chrono::steady_clock::now();
        ending = call_entry(descriptor, scheduled.test->entry);
        if (plan.time_options) {
            exec_time = std::chrono::steady_clock::now() - start;
        }
        entered.leave();
        context->end(std::move(late));
        if (target) {
            // Failures on threads of no case that came while it ran, shown with its output.
            for (auto const& report : context->take_foreign_reports()) {
                target->append(report);
            }
        } else {
            // Uncaptured, the case's printing leaves when it ends at the latest.
            flush_standard_streams();
        }
        if (!ending.failed) {
            // A helper thread whose failure the case never joined to learn of still fails it.
            if (auto helper_failure = context->take_untold_failure()) {
                ending = {true, std::move(*helper_failure)};
            }
        }
        if (!ending.failed && context->failed_checks() > 0) {
            // The checks that let the case go on have each been reported; it fails now.
            std::uint64_t const count = context->failed_checks();
            std::any payload{std::to_string(count) + (count == 1 ? " check" : " checks") +
                             " failed"};
            report_failure(FailureReport{payload, declared_position(descriptor)});
            ending = {true, std::move(payload)};
        }
    }
    if (auto const* skipped = std::any_cast<CaseSkipped>(&ending.payload);
        skipped && !ending.failed) {
        return skipped_at_run_time(scheduled.id, descriptor, *skipped);
    }
    CaseOutcome outcome = judge_outcome(descriptor, ending, plan.time_options, exec_time);
    if (std::holds_alternative<Passed>(outcome) && context->foreign_failures() > 0) {
        outcome = FailedWithMessage{"a check failed on a thread that belongs to no case while this "
                                    "case ran"};
    }
    if (auto* failed = std::get_if<Failed>(&outcome); failed && plan.keep_failure_reports) {
        failed->reports = context->take_reports();
    }
    // A passing case's output that no report shows is dropped here, never joined.
    bool const shown = !std::holds_alternative<Passed>(outcome) || plan.keep_passing_output;
    return {scheduled.id, descriptor, std::move(outcome), exec_time,
            shown ? take_output(target) : CapturedOutput{}};
}

namespace {

// Measures a benchmark on the calling thread, capturing what it prints.
CompletedCase measure_here(const ExecutionPlan& plan, const ScheduledCase& scheduled) {
    auto const& descriptor = scheduled.descriptor();
    CaptureTarget const target = plan.no_capture ? nullptr : std::make_shared<CaptureBuffer>();
    auto const context = std::make_shared<CaseContext>(scheduled.id, descriptor, target);
    std::optional<BenchMeasurement> measured;
    {
        CaptureScope const scope(target);
        CaseContextScope const in_case(context);
        measured = measure_benchmark(std::get<BenchEntry>(scheduled.test->entry));
        context->end(nullptr);
        // A helper thread whose failure it never joined to learn of fails it, as it fails a case.
        if (context->take_untold_failure()) {
            measured.reset();
        }
    }
    CaseOutcome outcome = measured ? CaseOutcome(BenchmarkResult{*measured}) : Failed{};
    return {scheduled.id, descriptor, std::move(outcome), std::nullopt, take_output(target)};
}

// The case run, isolated or here, and its result made; when the runner's own part of that runs
// out of memory, a result that says so and holds only the case's id.
CompletedCase run_case(const ExecutionPlan& plan, const ScheduledCase& scheduled,
                       std::shared_ptr<LateFailures> late) {
    try {
        CompletedCase completed = runs_isolated(plan, scheduled.descriptor())
                                      ? run_isolated_case(plan, scheduled)
                                      : run_case_here(plan, scheduled, std::move(late));
        if (plan.passing_output_spool && std::holds_alternative<Passed>(completed.outcome)) {
            completed.set_aside = plan.passing_output_spool->set_aside(completed.output);
        }
        return completed;
    } catch (const std::bad_alloc&) {
        CompletedCase bare;
        bare.id = scheduled.id;
        bare.out_of_memory = true;
        return bare;
    }
}

// `own_thread`: the case's worker thread, made for it, rather than the run loop's thread.
void worker_body(const ExecutionPlan& plan, const ScheduledCase& scheduled,
                 CompletionQueue& results, const std::shared_ptr<WorkerFate>& shared_fate,
                 bool own_thread) {
    WorkerFate& fate = *shared_fate;
    if (own_thread) {
        keep_late_failures(std::shared_ptr<LateFailures>(shared_fate, &fate.late));
    }
    std::vector<std::function<void()>> exit_work;
    thread_exit_work = &exit_work;
    results.send(run_case(plan, scheduled, std::shared_ptr<LateFailures>(shared_fate, &fate.late)));
    try {
        for (auto& work : exit_work) {
            work();
        }
    } catch (...) {
        fate.failed_after_sending = true;
    }
    thread_exit_work = nullptr;
}

} // namespace

void on_thread_exit(std::function<void()> work) {
    if (thread_exit_work != nullptr) {
        thread_exit_work->push_back(std::move(work));
    }
}

StartedCase execute_case(const std::shared_ptr<const ExecutionPlan>& plan, bool force_ignore,
                         std::shared_ptr<const ScheduledCase> shared,
                         const std::shared_ptr<CompletionQueue>& results,
                         ThreadStarters& starters) {
    // Let go when the run loop learns that a case ran out of memory, so that it can still report
    // it: by then the address space may be spent to the last page.
    hold_memory_reserve();
    ScheduledCase const& scheduled = *shared;
    auto const& descriptor = scheduled.descriptor();
    auto fate = std::make_shared<WorkerFate>(descriptor.name, !plan->no_capture);
    fate->descriptor = &descriptor;
    if (force_ignore || descriptor.ignore) {
        results->send({scheduled.id, descriptor, Ignored{}, std::nullopt, {}});
        return {nullptr, fate};
    }
    if (scheduled.test->is_benchmark() && plan->run_benchmarks) {
        results->send(measure_here(*plan, scheduled));
        return {nullptr, fate};
    }
    auto slot = std::make_shared<ThreadStarters::Slot>();
    starters.start(
        {[plan, shared, results, fate] {
             set_current_thread_name(shared->descriptor().name);
             worker_body(*plan, *shared, *results, fate, true);
         },
         // At the system's thread limit: run it on the run loop's thread, to its end.
         [plan, shared, results, fate] { worker_body(*plan, *shared, *results, fate, false); },
         descriptor.name, slot},
        // A result waiting to be reported is the loop's better use of the time.
        !results->has_waiting());
    stop_at_a_failed_start(starters);
    return {std::move(slot), std::move(fate)};
}

void join_case(const StartedCase& started, ThreadStarters& starters) {
    if (started.slot) {
        if (auto thread = starters.take(*started.slot)) {
            thread->join();
        }
    }
}

void out_of_memory_failure(CompletedCase& completed, const CaseDescriptor& descriptor) {
    (void)release_memory_reserve();
    completed.descriptor = descriptor;
    completed.outcome = FailedWithMessage{std::string(out_of_memory_text)};
    completed.out_of_memory = false;
}

void apply_joining_rule(CompletedCase& completed, WorkerFate& fate) {
    auto const late = fate.late.hand_on(nullptr);
    if (completed.out_of_memory) {
        out_of_memory_failure(completed, *fate.descriptor);
        return;
    }
    if (fate.late.captured()) {
        // Uncaptured, they went to standard error as they came.
        completed.output += late.reports;
    }
    bool const failed = fate.failed_after_sending || late.count > 0;
    if (failed && std::holds_alternative<Passed>(completed.outcome)) {
        // The message is part of the format.
        completed.outcome = FailedWithMessage{"panicked after reporting success"};
    }
}

} // namespace verdict
