#pragma once

// When the process ends before its cases do (an early stop, an interruption, a crash, an exit),
// what the running cases hold must not outlive it: their child processes are ended with
// everything they started, and the resources they enrolled here (their temporary directories,
// say) released.

#include "runner/platform/process_end.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace verdict {

namespace detail {
struct ReleaseEntry;
} // namespace detail

// An enrolled release; dropping it withdraws the release (waiting while release_running_cases runs
// it).
class EnrolledRelease {
public:
    EnrolledRelease() = default;
    EnrolledRelease(EnrolledRelease&& other) noexcept;
    EnrolledRelease& operator=(EnrolledRelease&& other) noexcept;
    ~EnrolledRelease();

private:
    friend Result<EnrolledRelease> enroll_release(std::function<void()> release);
    explicit EnrolledRelease(std::shared_ptr<detail::ReleaseEntry> entry)
        : entry_(std::move(entry)) {}
    void withdraw() noexcept;
    std::shared_ptr<detail::ReleaseEntry> entry_;
};

// Enrolls `release`, to run once if the process ends with cases running before the release is
// withdrawn. An error when the process is already ending: the resource should then not be made at
// all.
Result<EnrolledRelease> enroll_release(std::function<void()> release);

// Ends every child process that is still served and runs every enrolled release; from then on
// nothing is enrolled and no child is started. Later calls do nothing.
void release_running_cases() noexcept;

// For a run that stops early while cases still run: from now on they end silently. What they
// print uncaptured is dropped, and an exit one of them makes ends the process as the run does
// (status 101), not with the exit's status.
void leave_cases_running();

// For a process that runs one case for the run in its parent (an isolated case, a death check's
// statement): from now on the line that tells of a crash says that the case's process crashed,
// since the run goes on in the parent.
void crashes_end_one_case();

// How a run ends before its cases do, as its reports tell it.
struct RunEnd {
    enum class Kind { Interrupted, Crashed, Exited, PastTimeLimit };
    Kind kind = Kind::Crashed;
    // "SIGINT", "SIGSEGV (invalid memory access)", "exit()": held where it was made, which lasts
    // until the process ends, so that nothing is made for it while the process ends.
    std::string_view cause;
    // For a crash or an exit: what the thread that made it had set with set_crash_context.
    void* context = nullptr;
    // For a crash: the system's id of the crashed thread (platform::current_thread_id).
    std::uint64_t thread_id = 0;
};

// The status the process ends with when the run ends it after an exit or a case past its time
// limit (101 unless set): for a front whose failed runs end with another.
void set_run_failure_status(int status) noexcept;

// Whether the thread of that system id (platform::current_thread_id) crashed, ending the process:
// it never goes on, so a lock it holds is never let go. For a release that would wait for one.
bool crashed_for_good(std::uint64_t thread_id) noexcept;

// How the run in progress takes part when the process ends by an interruption, a crash or an
// exit: first it stops reporting, then (once the cases' resources are released) it reports the
// end.
class RunEnding {
public:
    virtual ~RunEnding() = default;
    virtual void hold_reports() noexcept = 0;
    virtual void report_end(const RunEnd& end) noexcept = 0;
};
// While it lives, `ending` is the run's part.
class RunEndingScope {
public:
    explicit RunEndingScope(RunEnding& ending);
    RunEndingScope(const RunEndingScope&) = delete;
    RunEndingScope& operator=(const RunEndingScope&) = delete;
    ~RunEndingScope();
};

// For a case in this process past its time limit, which cannot be ended on its own: the run ends
// as at a crash, with that case failed by `cause` ("did not finish within 1 s"), and the process
// with the run's failure status. `context` is the case's CaseContext; `cause` must last.
[[noreturn]] void end_run_past_time_limit(void* context, std::string_view cause);

// For the process entry: from now on an interruption, a crash (a fatal signal, or
// std::terminate) or an exit during a run releases what the running cases hold and completes the
// run's reports before the process ends as the interruption or the crash asks, or with status 101
// after an exit.
void watch_for_process_end();

} // namespace verdict
