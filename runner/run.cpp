#include "runner/run.hpp"

#include "runner/capture.hpp"
#include "runner/case_context.hpp"
#include "runner/console_report.hpp"
#include "runner/failure_report.hpp"
#include "runner/junit_report.hpp"
#include "runner/platform/platform.hpp"
#include "runner/process_end.hpp"
#include "runner/report/log_file.hpp"
#include "runner/report/make_reporter.hpp"
#include "runner/report/tee_reporter.hpp"
#include "runner/selection.hpp"
#include "runner/suite_table.hpp"
#include "runner/text.hpp"
#include "runner/util/locks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <variant>

namespace verdict {

namespace {

constexpr int failure_status = 101;
constexpr std::string_view out_of_memory_text = "out of memory while running the case";

std::atomic<bool> left_running{false};

// Work a case registered to run when its worker thread ends; null off worker threads.
thread_local std::vector<std::function<void()>>* thread_exit_work = nullptr;

Result<void> touch_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(),
                                         error);
        return error ? Result<void>(custom_error(IoErrorKind::Other, error.message()))
                     : Result<void>();
    }
    return platform::write_file(path, "");
}

int io_failure(const IoError& error) {
    flush_standard_streams();
    (void)platform::write_all(platform::StdStream::Err,
                              "error: io error when listing tests: " + error.describe() + "\n");
    return failure_status;
}

const std::string* payload_as_text(const std::any& payload, std::string& converted) {
    if (auto const* text = std::any_cast<std::string>(&payload)) {
        return text;
    }
    if (auto const* text = std::any_cast<const char*>(&payload)) {
        converted = *text;
        return &converted;
    }
    return nullptr;
}

// Calls the entry and turns every way it can end into a CaseEnding.
CaseEnding call_entry(const CaseDescriptor& descriptor, const CaseEntry& entry) {
    try {
        EntryOutcome returned;
        if (auto const* plain = std::get_if<PlainEntry>(&entry)) {
            returned = (*plain)();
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

// Runs an ordinary case to its end on the calling thread.
CompletedCase run_case_here(const RunnerOptions& options, const RunCase& running) {
    auto const& descriptor = running.descriptor();
    CaptureTarget const target = options.no_capture ? nullptr : std::make_shared<CaptureBuffer>();
    auto const context = std::make_shared<CaseContext>(running.id, descriptor, target);
    if (options.keep_failure_reports) {
        context->keep_reports();
    }
    std::optional<Duration> exec_time;
    CaseEnding ending;
    {
        CaptureScope const scope(target);
        CaseContextScope const in_case(context);
        auto const start = std::chrono::steady_clock::now();
        ending = call_entry(descriptor, running.test->entry);
        if (options.time_options) {
            exec_time = std::chrono::steady_clock::now() - start;
        }
        if (!target) {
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
    CaseOutcome outcome = judge_outcome(descriptor, ending, options.time_options, exec_time);
    if (auto* failed = std::get_if<Failed>(&outcome); failed && options.keep_failure_reports) {
        failed->report = context->last_report();
    }
    // A passing case's output that no report shows is dropped here, never joined.
    bool const shown = !std::holds_alternative<Passed>(outcome) || options.keep_passing_output;
    return {running.id, descriptor, std::move(outcome), exec_time,
            shown ? take_output(target) : CapturedOutput{}};
}

// Measures a benchmark on the calling thread, capturing what it prints.
CompletedCase measure_here(const RunnerOptions& options, const RunCase& running) {
    auto const& descriptor = running.descriptor();
    CaptureTarget const target = options.no_capture ? nullptr : std::make_shared<CaptureBuffer>();
    auto const context = std::make_shared<CaseContext>(running.id, descriptor, target);
    std::optional<BenchMeasurement> measured;
    {
        CaptureScope const scope(target);
        CaseContextScope const in_case(context);
        measured = measure_benchmark(std::get<BenchEntry>(running.test->entry));
    }
    CaseOutcome outcome = measured ? CaseOutcome(BenchmarkResult{*measured}) : Failed{};
    return {running.id, descriptor, std::move(outcome), std::nullopt, take_output(target)};
}

// What the run loop learns of a worker once it has ended.
struct WorkerFate {
    std::atomic<bool> failed_after_sending{false};
};

void worker_body(const std::shared_ptr<const RunnerOptions>& options, const RunCase& running,
                 CompletionQueue& results, WorkerFate& fate) {
    std::vector<std::function<void()>> exit_work;
    thread_exit_work = &exit_work;
    results.send(run_case_here(*options, running));
    try {
        for (auto& work : exit_work) {
            work();
        }
    } catch (...) {
        fate.failed_after_sending = true;
    }
    thread_exit_work = nullptr;
}

// Makes case threads for the run loop on threads of their own, so that the loop reports one
// case while the next one's thread is being made, and several are made side by side: making a
// thread is the dearest part of a short case. Without starters (none asked for, or none could be
// made) each thread is made at once on the caller's thread.
class ThreadStarters {
public:
    // Where a case's thread arrives once it has been made.
    struct Slot {
        std::optional<platform::Thread> thread;
        bool placed = false;
    };
    struct Request {
        std::function<void()> on_thread; // the case's thread's body
        std::function<void()> here;      // the case run on the run loop's thread instead
        std::string name;
        std::shared_ptr<Slot> slot;
    };

    ThreadStarters(std::size_t count, std::shared_ptr<CompletionQueue> results)
        : results_(std::move(results)) {
        for (std::size_t i = 0; i < count; ++i) {
            auto started = platform::Thread::start([this] { serve(); }, 0, "case starter");
            if (!started) {
                break;
            }
            starters_.push_back(std::move(started).value());
        }
    }

    ThreadStarters(const ThreadStarters&) = delete;
    ThreadStarters& operator=(const ThreadStarters&) = delete;

    // Requests not yet served are dropped: their cases stay unreported, like those running.
    ~ThreadStarters() {
        {
            std::lock_guard const guard(lock_);
            stopping_ = true;
            queue_.clear();
        }
        wanted_.notify_all();
        for (auto& starter : starters_) {
            starter.join();
        }
    }

    // `at_once`: made on the calling thread, when it has nothing better to do meanwhile.
    void start(Request request, bool at_once) {
        if (at_once || starters_.empty()) {
            make(request, true);
            return;
        }
        {
            std::lock_guard const guard(lock_);
            queue_.push_back(std::move(request));
        }
        wanted_.notify_one();
    }

    // The case's thread, once it has been made; none when it ran on the run loop's thread.
    std::optional<platform::Thread> take(Slot& slot) {
        std::unique_lock guard(lock_);
        placed_.wait(guard, [&] { return slot.placed; });
        return std::move(slot.thread);
    }

    // Runs the cases refused a thread at the system's thread limit on the calling thread.
    void run_refused() {
        std::vector<Request> refused;
        {
            std::lock_guard const guard(lock_);
            refused.swap(refused_);
        }
        for (auto& request : refused) {
            request.here();
            place(*request.slot, std::nullopt);
        }
    }

    // The first refusal of another kind than the thread limit.
    std::optional<IoError> failure() {
        std::lock_guard const guard(lock_);
        return failure_;
    }

private:
    void serve() {
        for (;;) {
            Request request;
            {
                std::unique_lock guard(lock_);
                wanted_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            make(request, false);
        }
    }

    // `here_at_once`: on the run loop's thread, where a case refused a thread runs at once.
    void make(Request& request, bool here_at_once) {
        auto started = platform::Thread::start(std::move(request.on_thread), worker_stack_size(),
                                               request.name);
        if (started) {
            place(*request.slot, std::move(started).value());
            return;
        }
        if (started.error().kind == IoErrorKind::WouldBlock) {
            if (here_at_once) {
                request.here();
                place(*request.slot, std::nullopt);
                return;
            }
            std::lock_guard const guard(lock_);
            refused_.push_back(std::move(request));
        } else {
            std::lock_guard const guard(lock_);
            if (!failure_) {
                failure_ = started.error();
            }
        }
        results_->wake();
    }

    void place(Slot& slot, std::optional<platform::Thread> thread) {
        {
            std::lock_guard const guard(lock_);
            slot.thread = std::move(thread);
            slot.placed = true;
        }
        placed_.notify_all();
    }

    std::shared_ptr<CompletionQueue> results_;
    std::mutex lock_;
    std::condition_variable wanted_;
    std::condition_variable placed_;
    bool stopping_ = false;
    std::deque<Request> queue_;
    std::vector<Request> refused_;
    std::optional<IoError> failure_;
    std::vector<platform::Thread> starters_;
};

// Any refusal of a thread other than at the system's thread limit stops the runner.
void stop_at_a_failed_start(ThreadStarters& starters) {
    if (auto const failure = starters.failure()) {
        raise_failure("failed to spawn thread to run test: " + failure->describe(),
                      SourceHere::current());
    }
}

// How many threads make case threads for a run of `cases` on `workers` workers. A few make
// threads fastest (measured: 3 for 15 processors, against 1, 2, 4 and 8; more contend in the
// kernel); a short run needs none.
std::uint64_t starter_count(std::uint64_t workers, std::size_t cases) {
    constexpr std::size_t short_run = 16;
    if (cases < short_run) {
        return 0;
    }
    return std::min<std::uint64_t>(
        workers, std::clamp<std::uint64_t>(platform::available_processors() / 5, 1, 4));
}

// A started case: where its thread arrives, if it needs one, and what the loop learns of it.
struct RunningCase {
    std::shared_ptr<ThreadStarters::Slot> slot; // none for a case that needs no thread
    std::shared_ptr<WorkerFate> fate;
};

// Starts one case as the run loop's rules say, its thread made by `starters`; its CompletedCase
// arrives in `results`. The worker shares the case with the run's table (a worker that outlives
// an early stop keeps the table alive) rather than copying it.
RunningCase execute_case(const std::shared_ptr<const RunnerOptions>& options, bool force_ignore,
                         std::shared_ptr<const RunCase> shared,
                         const std::shared_ptr<CompletionQueue>& results,
                         ThreadStarters& starters) {
    auto fate = std::make_shared<WorkerFate>();
    RunCase const& running = *shared;
    auto const& descriptor = running.descriptor();
    if (force_ignore || descriptor.ignore) {
        results->send({running.id, descriptor, Ignored{}, std::nullopt, {}});
        return {nullptr, fate};
    }
    if (running.test->is_benchmark() && options->run_benchmarks) {
        results->send(measure_here(*options, running));
        return {nullptr, fate};
    }
    auto slot = std::make_shared<ThreadStarters::Slot>();
    starters.start(
        {[options, shared, results, fate] {
             set_current_thread_name(shared->descriptor().name);
             worker_body(options, *shared, *results, *fate);
         },
         // At the system's thread limit: run it on the run loop's thread, to its end.
         [options, shared, results, fate] { worker_body(options, *shared, *results, *fate); },
         descriptor.name, slot},
        // A result waiting to be reported is the loop's better use of the time.
        !results->has_waiting());
    stop_at_a_failed_start(starters);
    return {std::move(slot), std::move(fate)};
}

// Waits for the case's thread, if it has one, to end.
void join_case(const RunningCase& started, ThreadStarters& starters) {
    if (started.slot) {
        if (auto thread = starters.take(*started.slot)) {
            thread->join();
        }
    }
}

// Counts the result; the output stays only where the run's end shows it.
void count_result(RunCounters& counters, CompletedCase&& completed,
                  const Reporter::EndOutputs& kept) {
    bool const passed = std::holds_alternative<Passed>(completed.outcome);
    if (passed ? !kept.successes : !kept.failures) {
        CapturedOutput().swap(completed.output);
    }
    CaseWithOutput entry{std::move(completed.descriptor), std::move(completed.output)};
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
                if (kept.failures) {
                    entry.output += "note: " + outcome.message;
                }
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

// The joining rule: a thread that failed after it sent a passing result fails its case.
void apply_joining_rule(CompletedCase& completed, const WorkerFate& fate) {
    if (fate.failed_after_sending && std::holds_alternative<Passed>(completed.outcome)) {
        completed.outcome = FailedWithMessage{"panicked after reporting success"};
    }
}

} // namespace

void CompletionQueue::send(CompletedCase completed) {
    {
        std::lock_guard const guard(lock_);
        waiting_.push_back(std::move(completed));
    }
    arrived_.notify_one();
}

void CompletionQueue::take_waiting() {
    taken_.clear();
    taken_next_ = 0;
    std::swap(taken_, waiting_);
}

CompletedCase CompletionQueue::receive() {
    if (taken_next_ == taken_.size()) {
        std::unique_lock guard(lock_);
        arrived_.wait(guard, [&] { return !waiting_.empty(); });
        take_waiting();
    }
    return std::move(taken_[taken_next_++]);
}

std::optional<CompletedCase>
CompletionQueue::receive_or_wake(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (taken_next_ == taken_.size()) {
        std::unique_lock guard(lock_);
        auto const ready = [&] {
            return woken_ || !waiting_.empty();
        };
        if (deadline) {
            arrived_.wait_until(guard, *deadline, ready);
        } else {
            arrived_.wait(guard, ready);
        }
        woken_ = false;
        if (waiting_.empty()) {
            return std::nullopt;
        }
        take_waiting();
    }
    return std::move(taken_[taken_next_++]);
}

bool CompletionQueue::has_waiting() {
    if (taken_next_ < taken_.size()) {
        return true;
    }
    std::lock_guard const guard(lock_);
    return !waiting_.empty();
}

void CompletionQueue::wake() {
    {
        std::lock_guard const guard(lock_);
        woken_ = true;
    }
    arrived_.notify_one();
}

void on_thread_exit(std::function<void()> work) {
    if (thread_exit_work != nullptr) {
        thread_exit_work->push_back(std::move(work));
    }
}

bool workers_left_running() {
    return left_running;
}

CaseOutcome judge_outcome(const CaseDescriptor& descriptor, const CaseEnding& ending,
                          const std::optional<TimeOptions>& time_options,
                          std::optional<Duration> exec_time) {
    auto const& expected = descriptor.expected_failure;
    CaseOutcome outcome = Passed{};
    if (expected.kind == ExpectedFailure::Kind::None) {
        if (ending.failed) {
            outcome = Failed{};
        }
    } else if (!ending.failed) {
        std::string message = "test did not panic as expected";
        if (!descriptor.source_path.empty()) {
            message += " at " + descriptor.source_path + ":" +
                       std::to_string(descriptor.start_line) + ":" +
                       std::to_string(descriptor.start_col);
        }
        outcome = FailedWithMessage{std::move(message)};
    } else if (expected.kind == ExpectedFailure::Kind::WithMessage) {
        std::string converted;
        if (std::string const* text = payload_as_text(ending.payload, converted)) {
            if (text->find(expected.expected_message) == std::string::npos) {
                outcome = FailedWithMessage{"panic did not contain expected string\n"
                                            "      panic message: " +
                                            quoted_form(*text) + "\n expected substring: " +
                                            quoted_form(expected.expected_message)};
            }
        } else {
            outcome = FailedWithMessage{
                "expected panic with string value,\n"
                " found non-string value: `" +
                payload_type_name(ending.payload) +
                "`\n     expected substring: " + quoted_form(expected.expected_message)};
        }
    }
    if (std::holds_alternative<Passed>(outcome) && time_options && exec_time &&
        time_options->fail_on_excess &&
        reaches(*exec_time, critical_time(*time_options, descriptor))) {
        outcome = TimeLimitExceeded{};
    }
    return outcome;
}

Result<bool> run_cases(const RunnerOptions& options, const std::vector<Case>& cases,
                       const Settings& settings) {
    // The width benchmark names are padded to: the longest benchmark name of the whole table
    // (a later case wins a tie, ordinary cases count as 0).
    std::size_t widest = 0;
    std::size_t widest_count = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::size_t const count = cases[i].is_benchmark() ? cases[i].descriptor.name.size() : 0;
        if (count >= widest_count) {
            widest_count = count;
            widest = i;
        }
    }
    std::size_t const max_name_width = cases.empty() ? 0 : cases[widest].descriptor.name.size();
    std::uint64_t const worker_count =
        options.test_threads ? *options.test_threads : default_worker_count(settings);
    std::unique_ptr<Reporter> reporter = make_reporter(
        options, RunLayout{colour_wanted(options, settings), max_name_width, worker_count > 1});
    if (auto const xml_file = settings.path(Setting::XmlOutputFile)) {
        // The build system's record of the run goes to that file.
        auto created = ReportFile::create(*xml_file);
        if (!created) {
            return std::move(created).error();
        }
        auto file = std::make_shared<ReportFile>(std::move(created).value());
        auto const executable = platform::current_executable();
        std::string suite_name = executable
                                     ? platform::utf8_from_native(executable->stem().native())
                                     : std::string("suite");
        reporter = std::make_unique<TeeReporter>(
            std::move(reporter), std::make_unique<JunitRecordReporter>(
                                     [file](std::string_view text) { return file->write(text); },
                                     std::move(suite_name), platform::host_name()));
    }
    return run_with_reporter(options, cases, *reporter, worker_count, RunSettings{});
}

namespace {

// What the run loop shares with the end of the process: an interruption or a crash stops the
// reports where they stand, and a crash completes them with the crashed case.
class RunInProgress final : public RunEnding {
public:
    using Report = std::function<Result<void>(CompletedCase&&)>;
    using Finish = std::function<Result<bool>()>;

    RunInProgress(Report report, Finish finish)
        : report_(std::move(report)), finish_(std::move(finish)) {}

    // Held by the run loop for each report operation and by the end of the process for good.
    std::mutex reporting;
    // The cases started and not yet reported, for a crash on a thread that belongs to no case.
    std::map<std::uint64_t, const CaseDescriptor*> in_flight;

    void hold_reports() noexcept override {
        held_ = lock_within(reporting, std::chrono::seconds(5));
    }

    void report_end(const platform::ProcessEnd& end) noexcept override {
        try {
            if (held_ && !end.interrupted) {
                report_crash(end);
            }
        } catch (...) {
            // The process ends with the crash's status whatever could be reported.
        }
        flush_standard_streams();
    }

private:
    void report_crash(const platform::ProcessEnd& end) {
        std::vector<CompletedCase> crashed;
        auto const* context = static_cast<const CaseContext*>(end.context);
        bool const named = context != nullptr && in_flight.count(context->id()) != 0;
        if (named) {
            crashed.push_back({context->id(), context->descriptor(),
                               FailedWithMessage{"the case crashed the process: " + end.cause},
                               std::nullopt, captured_now(context->capture())});
        }
        // Every other case still running goes down with the process unfinished: it did not
        // pass, and each report says so.
        for (auto const& [id, descriptor] : in_flight) {
            if (!named || id != context->id()) {
                crashed.push_back(
                    {id,
                     *descriptor,
                     FailedWithMessage{(named ? "the process crashed in another case while this "
                                                "one ran: "
                                              : "the process crashed while the case ran: ") +
                                       end.cause},
                     std::nullopt,
                     {}});
            }
        }
        for (auto& completed : crashed) {
            if (!report_(std::move(completed))) {
                return;
            }
        }
        (void)finish_();
    }

    static CapturedOutput captured_now(const CaptureTarget& target) {
        if (!target) {
            return {};
        }
        return target->contents_within(std::chrono::milliseconds(500))
            .value_or("note: the case's output could not be taken: its buffer stayed locked\n");
    }

    Report report_;
    Finish finish_;
    bool held_ = false;
};

} // namespace

Result<bool> run_with_reporter(const RunnerOptions& run_options, const std::vector<Case>& cases,
                               Reporter& reporter, std::uint64_t worker_count,
                               const RunSettings& settings) {
    // Workers share the options; one that outlives an early stop keeps them alive.
    auto const options = [&] {
        RunnerOptions made = run_options;
        made.keep_failure_reports = reporter.shows_failure_reports();
        made.keep_passing_output = reporter.shows_passing_output(run_options.show_output);
        return std::make_shared<const RunnerOptions>(std::move(made));
    }();
    RunCounters counters;
    counters.show_output = options->show_output;
    auto const kept_outputs = reporter.outputs_at_end(options->show_output);
    auto opened_log = open_log_file(*options);
    if (!opened_log) {
        return std::move(opened_log).error();
    }
    std::optional<ReportFile> log = std::move(opened_log).value();

    auto const run_start = std::chrono::steady_clock::now();
    std::vector<SelectedCase> selected = select_case_entries(*options, cases);
    auto const ordinary_table = std::make_shared<std::vector<RunCase>>();
    auto const benchmark_table = std::make_shared<std::vector<RunCase>>();
    std::vector<RunCase>& ordinary = *ordinary_table;
    std::vector<RunCase>& benchmarks = *benchmark_table;
    ordinary.reserve(selected.size());
    std::uint64_t next_id = 0;
    for (auto const& entry : selected) {
        bool const measured = entry.test->is_benchmark() && options->run_benchmarks;
        RunCase running{next_id++, entry.test, nullptr};
        // The table's own descriptor serves unless the run changes a mark: no copy per case.
        if (measured || entry.ignore != entry.test->descriptor.ignore) {
            auto adjusted = std::make_unique<CaseDescriptor>(entry.test->descriptor);
            adjusted->name_padded = measured;
            adjusted->ignore = entry.ignore;
            running.adjusted = std::move(adjusted);
        }
        (measured ? benchmarks : ordinary).push_back(std::move(running));
    }
    counters.filtered_out = cases.size() - selected.size();
    auto const seed = choose_shuffle_seed(options->shuffle_seed, options->shuffle);
    counters.total = selected.size();
    std::vector<SelectedCase>().swap(selected);
    if (kept_outputs.successes) {
        counters.successes.reserve(ordinary.size());
    }

    // Every report, and the log line before it, is written under `in_progress.reporting`.
    auto const report_unlocked = [&](CompletedCase&& completed) -> Result<void> {
        if (log) {
            if (auto logged = log->write(run_log_line(completed)); !logged) {
                return logged;
            }
        }
        if (auto reported = reporter.case_result(completed.descriptor, completed.outcome,
                                                 completed.exec_time, completed.output, counters);
            !reported) {
            return reported;
        }
        count_result(counters, std::move(completed), kept_outputs);
        return {};
    };
    auto const finish_unlocked = [&]() -> Result<bool> {
        counters.exec_time = std::chrono::steady_clock::now() - run_start;
        return reporter.run_end(counters);
    };
    RunInProgress in_progress(report_unlocked, finish_unlocked);
    RunEndingScope const ending_scope(in_progress);
    auto const locked = [&](auto&& operation) {
        std::lock_guard const guard(in_progress.reporting);
        if (options->no_capture) {
            // What cases printed leaves before the report goes on.
            flush_standard_streams();
        }
        return operation();
    };
    auto const report = [&](CompletedCase&& completed) -> Result<void> {
        return locked([&] {
            in_progress.in_flight.erase(completed.id);
            return report_unlocked(std::move(completed));
        });
    };
    auto const finish = [&]() -> Result<bool> {
        return locked(finish_unlocked);
    };
    auto const start_case = [&](const RunCase& starting) -> Result<void> {
        return locked([&] {
            in_progress.in_flight[starting.id] = &starting.descriptor();
            return reporter.case_start(starting.descriptor());
        });
    };

    if (auto started = locked([&] { return reporter.run_start(counters.total, seed); }); !started) {
        return started.error();
    }
    if (seed) {
        shuffle_order(*seed, ordinary, [](const RunCase& running) {
            return ShuffleKey{running.descriptor().name, running.descriptor().name_padded};
        });
    }

    CaptureRouting const routing(!options->no_capture);
    auto const results = std::make_shared<CompletionQueue>();
    bool const force_ignore = !options->run_tests;
    // Threads made at once on this thread: one worker, and the benchmarks.
    ThreadStarters made_here(0, results);

    if (worker_count <= 1) {
        for (auto const& running : ordinary) {
            if (auto started = start_case(running); !started) {
                return started.error();
            }
            RunningCase const worker = execute_case(
                options, force_ignore, std::shared_ptr<const RunCase>(ordinary_table, &running),
                results, made_here);
            CompletedCase completed = results->receive();
            join_case(worker, made_here);
            apply_joining_rule(completed, *worker.fate);
            bool const failing = is_failing(completed.outcome);
            if (auto reported = report(std::move(completed)); !reported) {
                return reported.error();
            }
            if (options->fail_fast && failing) {
                return finish();
            }
        }
    } else {
        struct Warning {
            std::uint64_t id;
            const CaseDescriptor* descriptor; // in the run's table
            std::chrono::steady_clock::time_point deadline;
        };
        std::map<std::uint64_t, RunningCase> running;
        // However the loop ends, cases it leaves running are the process's to end.
        struct LeftRunning {
            const std::map<std::uint64_t, RunningCase>& running;
            ~LeftRunning() { left_running = left_running || !running.empty(); }
        } const left{running};
        // Destroyed before `running` is looked at: no case thread is made after the loop.
        ThreadStarters starters(starter_count(worker_count, ordinary.size()), results);
        std::deque<Warning> warnings;
        std::size_t next = 0;
        while (next < ordinary.size() || !running.empty()) {
            while (running.size() < worker_count && next < ordinary.size()) {
                RunCase const& starting = ordinary[next++];
                auto const deadline =
                    std::chrono::steady_clock::now() + settings.long_running_after;
                if (auto started = start_case(starting); !started) {
                    return started.error();
                }
                running[starting.id] = execute_case(
                    options, force_ignore,
                    std::shared_ptr<const RunCase>(ordinary_table, &starting), results, starters);
                warnings.push_back({starting.id, &starting.descriptor(), deadline});
            }
            std::optional<CompletedCase> completed;
            while (!completed) {
                starters.run_refused();
                stop_at_a_failed_start(starters);
                completed = results->receive_or_wake(
                    warnings.empty() ? std::nullopt : std::optional(warnings.front().deadline));
                auto const now = std::chrono::steady_clock::now();
                while (!warnings.empty() && warnings.front().deadline <= now) {
                    Warning const due = std::move(warnings.front());
                    warnings.pop_front();
                    if (running.count(due.id) != 0) {
                        if (auto warned =
                                locked([&] { return reporter.case_timeout(*due.descriptor); });
                            !warned) {
                            return warned.error();
                        }
                    }
                }
            }
            auto found = running.find(completed->id);
            RunningCase const worker = std::move(found->second);
            running.erase(found);
            join_case(worker, starters);
            apply_joining_rule(*completed, *worker.fate);
            bool const failing = is_failing(completed->outcome);
            if (auto reported = report(std::move(*completed)); !reported) {
                return reported.error();
            }
            if (options->fail_fast && failing) {
                // The cases still running are left to it; their results are never collected.
                return finish();
            }
        }
    }

    if (options->run_benchmarks) {
        for (auto const& measuring : benchmarks) {
            if (auto started = start_case(measuring); !started) {
                return started.error();
            }
            RunningCase const worker = execute_case(
                options, false, std::shared_ptr<const RunCase>(benchmark_table, &measuring),
                results, made_here);
            CompletedCase completed = results->receive();
            join_case(worker, made_here);
            if (auto reported = report(std::move(completed)); !reported) {
                return reported.error();
            }
        }
    }
    return finish();
}

int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases,
                const Settings& settings) {
    auto parsed = parse_runner_options(arguments, settings);
    if (std::holds_alternative<HelpShown>(parsed)) {
        return 0;
    }
    if (auto const* error = std::get_if<CommandLineError>(&parsed)) {
        (void)platform::write_all(platform::StdStream::Err, "error: " + error->message + "\n");
        return failure_status;
    }
    if (auto const* error = std::get_if<IoError>(&parsed)) {
        return io_failure(*error);
    }
    auto const& options = std::get<RunnerOptions>(parsed);
    if (auto const status_file = settings.path(Setting::ShardStatusFile)) {
        // Tells the build system that this runner honours the sharding settings.
        if (auto const touched = touch_file(*status_file); !touched) {
            return io_failure(platform::with_path(touched.error(), *status_file));
        }
    }
    if (options.list) {
        auto const listed = list_cases(options, cases);
        return listed ? 0 : io_failure(listed.error());
    }
    auto const verdict = run_cases(options, cases, settings);
    if (!verdict) {
        return io_failure(verdict.error());
    }
    return verdict.value() ? 0 : failure_status;
}

int suite_entry(int argc, char** argv, std::vector<Case> table) {
    Settings const& settings = process_settings();
    set_current_thread_name("main");
    platform::name_current_thread("main");
    watch_for_process_end();
    std::optional<std::filesystem::path> const premature_exit_file =
        settings.path(Setting::PrematureExitFile);
    if (premature_exit_file) {
        // Made before anything else, so that any end but a normal one leaves it.
        if (auto const made = platform::write_file(*premature_exit_file, ""); !made) {
            return io_failure(platform::with_path(made.error(), *premature_exit_file));
        }
    }
    int status = failure_status;
    // Outside the block: cases an early stop leaves running still use it until the process ends.
    std::vector<Case> cases;
    try {
        std::vector<std::string> arguments;
        auto const native = platform::command_line(argc, argv);
        for (std::size_t i = 0; i < native.size(); ++i) {
            if (!platform::native_is_text(native[i])) {
                raise_failure("command-line argument " + std::to_string(i) +
                                  " is not valid text: " +
                                  verdict::quoted_form(platform::utf8_from_native(native[i])),
                              SourceHere::current());
            }
            arguments.push_back(platform::utf8_from_native(native[i]));
        }
        cases = suite_table(std::move(table));
        status = runner_main(arguments, cases, settings);
    } catch (const AssertionFailure&) {
        // A fatal stop, reported where it was raised.
        status = failure_status;
    }
    if (premature_exit_file) {
        // The process ends as it should, failed cases and fatal stops included: the build system
        // need not think it crashed.
        std::error_code ignored;
        std::filesystem::remove(*premature_exit_file, ignored);
    }
    if (workers_left_running()) {
        // Cases an early stop left running go with their tools and homes, and must not see the
        // process tear itself down.
        abandon_running_cases();
        flush_standard_streams();
        std::_Exit(status);
    }
    return status;
}

} // namespace verdict
