// The run loop: the selected cases started on their workers, each result reported as it
// arrives, the benchmarks measured after them, and the counts at the end.
#include "runner/run/run.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/memory_reserve.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/front/selection.hpp"
#include "runner/platform/files.hpp"
#include "runner/report/log_file.hpp"
#include "runner/run/completion_queue.hpp"
#include "runner/run/crash_report.hpp"
#include "runner/run/execute.hpp"
#include "runner/run/start_order.hpp"
#include "runner/run/thread_starters.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

namespace verdict {

namespace {

std::atomic<bool> left_running{false};

// The end of a process in which a thread may have stopped holding a lock waits for it only this
// long.
constexpr std::chrono::milliseconds lock_patience{500};

// Counts the result; the output stays only where the run's end shows it.
void count_result(RunCounters& counters, CompletedCase&& completed,
                  const Reporter::EndOutputs& kept, OutputSpool& spool) {
    bool const passed = std::holds_alternative<Passed>(completed.outcome);
    if (passed ? !kept.successes : !kept.failures) {
        recycle_capture_memory(std::move(completed.output));
        completed.output.clear();
    } else if (auto const* with_message = std::get_if<FailedWithMessage>(&completed.outcome)) {
        completed.output += "note: " + with_message->message;
    }
    KeptOutput output;
    if (completed.set_aside && passed) {
        output = std::move(*completed.set_aside);
        recycle_capture_memory(std::move(completed.output));
    } else {
        output = spool.keep(std::move(completed.output));
    }
    CaseWithOutput entry{std::move(completed.descriptor), std::move(output)};
    std::visit(
        [&](auto& outcome) {
            using Kind = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Kind, Passed>) {
                ++counters.passed;
                // Passing cases are the usual many: listed only where the end shows them.
                if (kept.successes) {
                    counters.successes.push_back(std::move(entry));
                }
            } else if constexpr (std::is_same_v<Kind, Failed>) {
                ++counters.failed;
                counters.failures.push_back(std::move(entry));
            } else if constexpr (std::is_same_v<Kind, FailedWithMessage>) {
                ++counters.failed;
                counters.failures.push_back(std::move(entry));
            } else if constexpr (std::is_same_v<Kind, Ignored>) {
                ++counters.ignored;
                counters.ignores.push_back(std::move(entry));
            } else if constexpr (std::is_same_v<Kind, BenchmarkResult>) {
                ++counters.measured;
                auto const& summary = outcome.measurement.summary;
                counters.metrics[entry.descriptor.name] = {summary.median,
                                                           summary.max - summary.min};
            } else {
                ++counters.failed;
                counters.time_failures.push_back(std::move(entry));
            }
        },
        completed.outcome);
}

// The selected cases as the run holds them: the ordinary cases in selected order, and apart from
// them the benchmarks measured afterwards. Workers share the tables with the run (a worker that
// outlives an early stop keeps them alive).
struct RunTable {
    std::shared_ptr<std::vector<ScheduledCase>> ordinary =
        std::make_shared<std::vector<ScheduledCase>>();
    std::shared_ptr<std::vector<ScheduledCase>> benchmarks =
        std::make_shared<std::vector<ScheduledCase>>();
    std::size_t selected = 0;
};

// The selection, with ids in selected order and the marks the run gives each case.
RunTable prepare_table(const RunnerOptions& options, const std::vector<Case>& cases) {
    std::vector<SelectedCase> const selected = select_case_entries(options, cases);
    RunTable table;
    table.selected = selected.size();
    table.ordinary->reserve(selected.size());
    std::uint64_t next_id = 0;
    for (auto const& entry : selected) {
        bool const measured = entry.test->is_benchmark() && options.run_benchmarks;
        ScheduledCase scheduled{next_id++, entry.test, nullptr};
        // The table's own descriptor serves unless the run changes a mark: no copy per case.
        if (measured || entry.ignore != entry.test->descriptor.ignore) {
            auto adjusted = std::make_unique<CaseDescriptor>(entry.test->descriptor);
            adjusted->name_padded = measured;
            adjusted->ignore = entry.ignore;
            scheduled.adjusted = std::move(adjusted);
        }
        (measured ? *table.benchmarks : *table.ordinary).push_back(std::move(scheduled));
    }
    return table;
}

// The run's side of every report: the reporter, the log file and the counters. Each operation is
// made under the crash report's lock, which the end of the process may take for good, and after
// what cases printed uncaptured has left.
class RunReport final : private CrashReport::Run {
public:
    RunReport(Reporter& reporter, const RunnerOptions& options, std::optional<ReportFile> log,
              std::chrono::steady_clock::time_point start,
              const std::shared_ptr<CompletionQueue>& results, std::shared_ptr<OutputSpool> spool)
        : reporter_(reporter), flush_first_(options.no_capture), log_(std::move(log)),
          kept_(reporter.outputs_at_end(options.show_output)), spool_(std::move(spool)),
          start_(start), crash_(*this, results), ending_scope_(crash_) {
        counters_.show_output = options.show_output;
    }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Events FilteredOut and RunStart.
    Result<void> run_start(const RunTable& table, std::size_t table_size,
                           std::optional<std::uint64_t> seed) {
        counters_.filtered_out = table_size - table.selected;
        counters_.total = table.selected;
        if (kept_.successes) {
            counters_.successes.reserve(table.ordinary->size());
        }
        return locked([&] { return reporter_.run_start(counters_.total, seed); });
    }

    // The selected cases in the order they run, for the end of the process.
    void run_order(const RunTable& table) {
        std::vector<std::pair<std::uint64_t, const CaseDescriptor*>> in_order;
        in_order.reserve(table.selected);
        for (auto const* part : {table.ordinary.get(), table.benchmarks.get()}) {
            for (auto const& scheduled : *part) {
                in_order.emplace_back(scheduled.id, &scheduled.descriptor());
            }
        }
        std::lock_guard const guard(crash_.reporting);
        crash_.select(std::move(in_order));
    }

    Result<void> case_start(const ScheduledCase& starting) {
        return locked([&] {
            crash_.started(starting.id, starting.descriptor());
            return reporter_.case_start(starting.descriptor());
        });
    }

    Result<void> case_timeout(const CaseDescriptor& descriptor) {
        return locked([&] { return reporter_.case_timeout(descriptor); });
    }

    Result<void> case_result(CompletedCase&& completed) {
        return locked([&] {
            crash_.in_flight.erase(completed.id);
            return result_unlocked(std::move(completed));
        });
    }

    // The run's time, then run end: the final verdict.
    Result<bool> end_run() {
        return locked([&] {
            auto finished = finish_unlocked();
            if (finished) {
                crash_.reports_completed();
            }
            return finished;
        });
    }

    // Once the run has ended: the cases whose threads failed after their results, as reported.
    const std::vector<FailedAfterResult>& failed_after_result() const {
        return counters_.failed_after_result;
    }

private:
    template <class Operation>
    auto locked(Operation&& operation) -> decltype(operation()) {
        std::lock_guard const guard(crash_.reporting);
        if (flush_first_) {
            // What cases printed leaves before the report goes on.
            flush_standard_streams();
        }
        return operation();
    }

    Result<void> report(CompletedCase&& completed) override {
        return result_unlocked(std::move(completed));
    }
    Result<void> not_run(const std::vector<const CaseDescriptor*>& cases,
                         const std::string& reason) override {
        return reporter_.cases_not_run(cases, reason);
    }
    Result<void> interrupted(const std::vector<const CaseDescriptor*>& running,
                             const std::vector<const CaseDescriptor*>& not_run,
                             const std::string& cause) override {
        counters_.exec_time = std::chrono::steady_clock::now() - start_;
        counters_.failed_after_result = after_results_.take(lock_patience);
        return reporter_.run_interrupted(running, not_run, cause, counters_);
    }
    Result<bool> finish() override { return finish_unlocked(); }

    Result<void> result_unlocked(CompletedCase&& completed) {
        if (log_) {
            if (auto logged = log_->write(run_log_line(completed)); !logged) {
                return logged;
            }
        }
        if (auto reported = with_memory_reserve([&] {
                return reporter_.case_result(completed.descriptor, completed.outcome,
                                             completed.exec_time, completed.output, counters_);
            });
            !reported) {
            return reported;
        }
        count_result(counters_, std::move(completed), kept_, *spool_);
        return {};
    }

    Result<bool> finish_unlocked() {
        counters_.exec_time = std::chrono::steady_clock::now() - start_;
        counters_.failed_after_result = after_results_.take(lock_patience);
        return with_memory_reserve([&] { return reporter_.run_end(counters_); });
    }

    Reporter& reporter_;
    bool flush_first_;
    std::optional<ReportFile> log_;
    Reporter::EndOutputs kept_;
    std::shared_ptr<OutputSpool> spool_;
    std::chrono::steady_clock::time_point start_;
    RunCounters counters_;
    // Opened before any case starts.
    FailuresAfterResultsScope after_results_;
    CrashReport crash_;
    RunEndingScope const ending_scope_;
};

// The steps every loop takes with a case: start it, and report it once its result has arrived.
class CaseSteps {
public:
    CaseSteps(std::shared_ptr<const ExecutionPlan> plan, std::shared_ptr<CompletionQueue> results,
              RunReport& report)
        : plan_(std::move(plan)), results_(std::move(results)), report_(report) {}

    const std::shared_ptr<CompletionQueue>& results() const { return results_; }

    // Event CaseStart, then the case is started, its thread made by `starters`.
    Result<StartedCase> start(const std::shared_ptr<std::vector<ScheduledCase>>& table,
                              const ScheduledCase& starting, bool force_ignore,
                              ThreadStarters& starters) {
        if (auto started = report_.case_start(starting); !started) {
            return started.error();
        }
        return execute_case(plan_, force_ignore,
                            std::shared_ptr<const ScheduledCase>(table, &starting), results_,
                            starters);
    }

    // Once the case's thread has ended: the joining rule, then event CaseResult. Whether the
    // outcome is a failing one.
    Result<bool> complete(CompletedCase&& completed, const StartedCase& worker,
                          ThreadStarters& starters) {
        join_case(worker, starters);
        apply_joining_rule(completed, *worker.fate);
        bool const failing = is_failing(completed.outcome);
        if (auto reported = report_.case_result(std::move(completed)); !reported) {
            return reported.error();
        }
        return failing;
    }

    // The case from its start to its report, with no other case running.
    Result<bool> run_to_end(const std::shared_ptr<std::vector<ScheduledCase>>& table,
                            const ScheduledCase& scheduled, bool force_ignore,
                            ThreadStarters& starters) {
        auto worker = start(table, scheduled, force_ignore, starters);
        if (!worker) {
            return std::move(worker).error();
        }
        return complete(results_->receive(), worker.value(), starters);
    }

private:
    std::shared_ptr<const ExecutionPlan> plan_;
    std::shared_ptr<CompletionQueue> results_;
    RunReport& report_;
};

enum class LoopEnd { AllRun, StoppedEarly };

// One case at a time, each to its end before the next starts.
Result<LoopEnd> run_one_at_a_time(CaseSteps& steps,
                                  const std::shared_ptr<std::vector<ScheduledCase>>& table,
                                  bool force_ignore, bool fail_fast, ThreadStarters& made_here) {
    for (auto const& scheduled : *table) {
        auto failing = steps.run_to_end(table, scheduled, force_ignore, made_here);
        if (!failing) {
            return std::move(failing).error();
        }
        if (fail_fast && failing.value()) {
            return LoopEnd::StoppedEarly;
        }
    }
    return LoopEnd::AllRun;
}

// A started case's warning deadline: once it has passed, a case still running is warned about.
struct Warning {
    std::uint64_t id;
    const CaseDescriptor* descriptor; // in the run's table
    std::chrono::steady_clock::time_point deadline;
};

// The next result. While it is awaited, each case still running at its warning deadline is
// warned about, once; cases refused a thread at the system's limit run here meanwhile.
Result<CompletedCase> wait_for_result(CaseSteps& steps, RunReport& report, ThreadStarters& starters,
                                      std::deque<Warning>& warnings,
                                      const std::map<std::uint64_t, StartedCase>& running) {
    for (;;) {
        starters.run_refused();
        stop_at_a_failed_start(starters);
        std::optional<CompletedCase> completed = steps.results()->receive_or_wake(
            warnings.empty() ? std::nullopt : std::optional(warnings.front().deadline));
        auto const now = std::chrono::steady_clock::now();
        while (!warnings.empty() && warnings.front().deadline <= now) {
            Warning const due = std::move(warnings.front());
            warnings.pop_front();
            if (running.count(due.id) != 0) {
                if (auto warned = report.case_timeout(*due.descriptor); !warned) {
                    return warned.error();
                }
            }
        }
        if (completed) {
            return std::move(*completed);
        }
    }
}

// Up to `worker_count` cases at once, started in the start order (chains one case at a time), each
// result reported as it arrives.
Result<LoopEnd> run_side_by_side(CaseSteps& steps, RunReport& report,
                                 const std::shared_ptr<std::vector<ScheduledCase>>& table,
                                 std::uint64_t worker_count, bool force_ignore, bool fail_fast,
                                 Duration long_running_after) {
    std::map<std::uint64_t, StartedCase> running;
    // However the loop ends, cases it leaves running are the process's to end.
    struct LeftRunning {
        const std::map<std::uint64_t, StartedCase>& running;
        ~LeftRunning() {
            if (!running.empty()) {
                left_running = true;
                // They end silently: nothing of theirs may come after the run's last words.
                leave_cases_running();
            }
        }
    } const left{running};
    // Destroyed before `running` is looked at: no case thread is made after the loop.
    ThreadStarters starters(starter_count(worker_count, table->size()), steps.results());
    std::deque<Warning> warnings;
    StartOrder order(*table);
    while (!order.all_taken() || !running.empty()) {
        while (running.size() < worker_count) {
            auto const next = order.take();
            if (!next) {
                break;
            }
            ScheduledCase const& starting = (*table)[*next];
            auto const deadline = std::chrono::steady_clock::now() + long_running_after;
            auto worker = steps.start(table, starting, force_ignore, starters);
            if (!worker) {
                return std::move(worker).error();
            }
            running[starting.id] = std::move(worker).value();
            warnings.push_back({starting.id, &starting.descriptor(), deadline});
        }
        auto completed = wait_for_result(steps, report, starters, warnings, running);
        if (!completed) {
            return std::move(completed).error();
        }
        auto found = running.find(completed.value().id);
        StartedCase const worker = std::move(found->second);
        running.erase(found);
        order.ended(completed.value().id);
        auto failing = steps.complete(std::move(completed).value(), worker, starters);
        if (!failing) {
            return std::move(failing).error();
        }
        if (fail_fast && failing.value()) {
            // The cases still running are left to it; their results are never collected.
            return LoopEnd::StoppedEarly;
        }
    }
    return LoopEnd::AllRun;
}

// The benchmarks, one after another; fail-fast does not apply to them.
Result<void> run_benchmarks(CaseSteps& steps,
                            const std::shared_ptr<std::vector<ScheduledCase>>& table,
                            ThreadStarters& made_here) {
    for (auto const& measuring : *table) {
        if (auto measured = steps.run_to_end(table, measuring, false, made_here); !measured) {
            return std::move(measured).error();
        }
    }
    return {};
}

} // namespace

bool workers_left_running() {
    return left_running;
}

Result<bool> run_with_reporter(const RunnerOptions& options, const std::vector<Case>& cases,
                               Reporter& reporter, std::uint64_t worker_count,
                               const RunSettings& settings) {
    auto const spool = std::make_shared<OutputSpool>();
    auto const plan = std::make_shared<const ExecutionPlan>(ExecutionPlan{
        options.no_capture, options.time_options, options.run_benchmarks,
        reporter.shows_failure_reports(), reporter.shows_passing_output(options.show_output),
        options.isolate_all, options.case_time_limit,
        reporter.outputs_at_end(options.show_output).successes ? spool : nullptr});
    auto log = open_log_file(options);
    if (!log) {
        return std::move(log).error();
    }
    auto const run_start = std::chrono::steady_clock::now();
    RunTable const table = prepare_table(options, cases);
    auto const seed = choose_shuffle_seed(options.shuffle_seed, options.shuffle);
    // At most a worker's worth of results at once, each case's while it is running.
    auto const results = std::make_shared<CompletionQueue>(
        std::min<std::uint64_t>(worker_count, table.ordinary->size() + table.benchmarks->size()));
    RunningCasesScope const running_cases;
    RunReport report(reporter, options, std::move(log).value(), run_start, results, spool);
    if (auto started = report.run_start(table, cases.size(), seed); !started) {
        return started.error();
    }
    if (seed) {
        shuffle_order(*seed, *table.ordinary, [](const ScheduledCase& scheduled) {
            return ShuffleKey{scheduled.descriptor().name, scheduled.descriptor().name_padded};
        });
    }
    report.run_order(table);

    CaptureRouting const routing;
    CaptureShownAtFailure const shown(!options.no_capture);
    CaseSteps steps(plan, results, report);
    bool const force_ignore = !options.run_tests;
    // Threads made at once on this thread: one worker, and the benchmarks.
    ThreadStarters made_here(0, steps.results());
    auto const ended =
        worker_count <= 1
            ? run_one_at_a_time(steps, table.ordinary, force_ignore, options.fail_fast, made_here)
            : run_side_by_side(steps, report, table.ordinary, worker_count, force_ignore,
                               options.fail_fast, settings.long_running_after);
    if (!ended) {
        return ended.error();
    }
    if (ended.value() == LoopEnd::AllRun && options.run_benchmarks) {
        if (auto measured = run_benchmarks(steps, table.benchmarks, made_here); !measured) {
            return measured.error();
        }
    }
    auto verdict = report.end_run();
    if (verdict) {
        for (auto const& failed : report.failed_after_result()) {
            // Its reports went to standard error as they came: the case had been reported.
            (void)platform::write_all(
                platform::StdStream::Err,
                "error: a check failed on a thread of " + failed.name +
                    " after the case had ended and its result was reported; the run "
                    "fails\n");
            verdict = false;
        }
    }
    if (verdict && running_cases.unclaimed() > 0) {
        // Reported on standard error where they came: no case ran to take them.
        (void)platform::write_all(platform::StdStream::Err,
                                  "error: a check failed on a thread that belongs to no case while "
                                  "no case ran; the run fails\n");
        return false;
    }
    return verdict;
}

} // namespace verdict
