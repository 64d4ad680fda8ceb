#pragma once

#include "runner/options.hpp"
#include "runner/outcome.hpp"
#include "runner/reporter.hpp"
#include "verdict/case.hpp"

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// The runner's entry: parses the arguments (the program's name first), then shows the help,
// lists or runs the cases, and gives the process's exit status: 0, or 101 for a bad command
// line, a failed case or an input/output error.
int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases,
                const Settings& settings);

// The suite entry: reads the settings, takes the process's arguments as texts (an argument that
// is not valid text is a fatal stop), names the thread "main", and hands its own copy of the
// table, with the registered cases, to runner_main. A fatal stop anywhere on this thread ends it
// with status 101.
int suite_entry(int argc, char** argv, std::vector<Case> table);

// How a case's entry ended: success, or a failure with its payload (a text, or something else).
struct CaseEnding {
    bool failed = false;
    std::any payload;
};

// The outcome a case's ending and time give it.
CaseOutcome judge_outcome(const CaseDescriptor& descriptor, const CaseEnding& ending,
                          const std::optional<TimeOptions>& time_options,
                          std::optional<Duration> exec_time);

// Where finished cases are sent: many senders, one receiver, never full.
class CompletionQueue {
public:
    void send(CompletedCase completed);
    CompletedCase receive();
    // Nothing when the deadline, if any, passes first or when woken.
    std::optional<CompletedCase>
    receive_or_wake(std::optional<std::chrono::steady_clock::time_point> deadline);
    // For the receiver: whether a result is there to be received.
    bool has_waiting();
    // Makes the receiver's next wait for a result return at once, empty-handed.
    void wake();

private:
    // The receiver takes everything waiting in one hand-over and then works through it without
    // the lock; both vectors keep their storage, so a steady run allocates nothing here.
    void take_waiting();

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<CompletedCase> waiting_;
    std::vector<CompletedCase> taken_; // the receiver's alone
    std::size_t taken_next_ = 0;
    bool woken_ = false;
};

// Registers work to run when the calling case's worker thread ends, after its result was sent.
// A failure raised there fails a case that had passed ("panicked after reporting success").
void on_thread_exit(std::function<void()> work);

// What a run may be given besides its options, for tests.
struct RunSettings {
    // How long a case runs before the run warns that it is still running.
    Duration long_running_after = std::chrono::seconds(60);
};

// Runs the selected cases and reports them; the final verdict, or the input/output error that
// ended the run.
Result<bool> run_cases(const RunnerOptions& options, const std::vector<Case>& cases,
                       const Settings& settings);

// The run with its report writer given: steps after the writer is made.
Result<bool> run_with_reporter(const RunnerOptions& options, const std::vector<Case>& cases,
                               Reporter& reporter, std::uint64_t worker_count,
                               const RunSettings& settings);

// Whether a run ended early with cases still running on their threads; the process should then
// end without waiting for them.
bool workers_left_running();

} // namespace verdict
