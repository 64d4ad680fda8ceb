#include "runner/case/process_end.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/children.hpp"
#include "runner/platform/files.hpp"
#include "runner/util/locks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace verdict {

namespace detail {
struct ReleaseEntry {
    std::function<void()> release;
    bool done = false;
};
} // namespace detail

namespace {

using namespace std::chrono_literals;

// A crashing thread may have held a lock when it stopped: the end of the process waits for one
// only this long, and goes on without it.
constexpr std::chrono::milliseconds lock_patience = 5s;
// How long the end of the process waits for the run's reports, however the waits inside went
// (a wait on the allocator a crashed thread held has no bound of its own): then it says what it
// can without them, and the process ends. Within the time a crashing thread waits for it.
constexpr std::chrono::milliseconds report_patience = 10s;

// The status a run's own end of the process gives (after an exit, a case past its time limit, an
// exit by a case an early stop left running): 101 unless a front chose its own.
std::atomic<int> exit_status_after_exit{101};

// Never destroyed: the process may end while cases still enroll and withdraw.
struct Releases {
    std::mutex lock;
    bool released = false;
    std::vector<std::shared_ptr<detail::ReleaseEntry>> entries;
};

Releases& releases() {
    static auto* const made = new Releases;
    return *made;
}

std::mutex& run_ending_lock() {
    static auto* const lock = new std::mutex;
    return *lock;
}
RunEnding* current_run_ending = nullptr;

std::atomic<bool> cases_left_running{false};

// Set in a process that runs one case for the run in its parent: a crash there ends that case,
// not the run.
std::atomic<bool> runs_one_case{false};

// The end of the process is worked out on a thread kept for it from the start, so that the
// thread that asks for it (the one that watches for crashes, or one calling exit) waits for it
// only so long. Never destroyed.
struct EndWork {
    std::mutex lock;
    std::condition_variable asked;
    std::condition_variable done;
    bool standby = false; // the thread is there
    std::optional<RunEnd> end;
    bool finished = false;
};

EndWork& end_work() {
    static auto* const made = new EndWork;
    return *made;
}

std::atomic<bool> end_claimed{false};

// Set before the releases run at the end a crash makes.
std::atomic<std::uint64_t> crashed_thread{0};

// The line that says how the process ended, in pieces that need nothing made for them: it is
// also what is said when nothing else could be.
void write_ending_line(const RunEnd& end, std::string_view tail = {}) noexcept {
    using platform::StdStream;
    switch (end.kind) {
    case RunEnd::Kind::Interrupted:
        if (!tail.empty()) {
            (void)platform::write_all(StdStream::Err, "error: the run was interrupted");
            break;
        }
        return;
    case RunEnd::Kind::Crashed:
        (void)platform::write_all(StdStream::Err, runs_one_case
                                                      ? "error: the case's process crashed: "
                                                      : "error: the process crashed: ");
        (void)platform::write_all(StdStream::Err, end.cause);
        break;
    case RunEnd::Kind::Exited:
        (void)platform::write_all(StdStream::Err, "error: the process was ended by ");
        (void)platform::write_all(StdStream::Err, end.cause);
        (void)platform::write_all(StdStream::Err, " during the run");
        break;
    case RunEnd::Kind::PastTimeLimit:
        (void)platform::write_all(StdStream::Err, "error: the run was ended: a case ");
        (void)platform::write_all(StdStream::Err, end.cause);
        break;
    }
    (void)platform::write_all(StdStream::Err, tail);
    (void)platform::write_all(StdStream::Err, "\n");
}

void end_the_run_here(const RunEnd& end) noexcept {
    if (end.kind == RunEnd::Kind::Crashed) {
        crashed_thread = end.thread_id;
    }
    bool const locked = lock_within(run_ending_lock(), lock_patience);
    RunEnding* const ending = locked ? current_run_ending : nullptr;
    // Nothing more is reported while the cases' children and resources go: a case whose tool
    // was ended must not show as failed by it.
    if (ending != nullptr) {
        ending->hold_reports();
    }
    release_running_cases();
    if (ending != nullptr) {
        ending->report_end(end);
    } else {
        flush_standard_streams();
    }
    write_ending_line(end);
    // The lock stays held: the run must not go on reporting while the process ends.
}

void serve_the_end() {
    auto& work = end_work();
    std::unique_lock held(work.lock);
    work.asked.wait(held, [&] { return work.end.has_value(); });
    RunEnd const end = *work.end;
    held.unlock();
    end_the_run_here(end);
    held.lock();
    work.finished = true;
    work.done.notify_all();
}

// Ends the run's part in the process: once, whoever asks first; a later end waits for it.
void end_the_run(const RunEnd& end) noexcept {
    auto& work = end_work();
    std::unique_lock held(work.lock);
    if (end_claimed.exchange(true)) {
        // The end that came first decides how the process ends, and ends it once its reports
        // are done: this one waits for that.
        if (work.done.wait_for(held, report_patience, [&] { return work.finished; })) {
            work.done.wait_for(held, lock_patience, [] { return false; });
        }
        return;
    }
    if (!work.standby) {
        held.unlock();
        end_the_run_here(end);
        held.lock();
        work.finished = true;
        work.done.notify_all();
        return;
    }
    work.end = end;
    work.asked.notify_one();
    if (!work.done.wait_for(held, report_patience, [&] { return work.finished; })) {
        // The reports waited on something the end of a thread left held: the tools still go,
        // and the end is told without them.
        platform::end_all_children();
        write_ending_line(end, "; its reports could not be completed in time");
    }
}

void on_process_end(const platform::ProcessEnd& end) {
    end_the_run(RunEnd{end.interrupted ? RunEnd::Kind::Interrupted : RunEnd::Kind::Crashed,
                       end.cause, end.context, end.thread_id});
}

// An exit while a run goes on ends it as a crash would, with the run's failure status; one
// after the run, by a case an early stop left running, ends the process as the run does.
void on_exit_during_run(std::string_view cause) {
    if (cases_left_running) {
        std::_Exit(exit_status_after_exit.load());
    }
    bool in_run = false;
    if (lock_within(run_ending_lock(), lock_patience)) {
        in_run = current_run_ending != nullptr;
        run_ending_lock().unlock();
    }
    if (!in_run) {
        return;
    }
    end_the_run(RunEnd{RunEnd::Kind::Exited, cause, platform::crash_context()});
    std::_Exit(exit_status_after_exit.load());
}

void on_exit() {
    on_exit_during_run("exit()");
}

[[maybe_unused]] void on_quick_exit() {
    on_exit_during_run("quick_exit()");
}

[[noreturn]] void on_terminate() {
    std::string cause = "terminate called";
    if (std::exception_ptr const escaped = std::current_exception()) {
        try {
            std::rethrow_exception(escaped);
        } catch (const AssertionFailure& failure) {
            cause += " after a failed check escaped its thread: " + payload_text(failure.payload());
        } catch (const std::exception& error) {
            cause += " after an exception of type " + current_exception_type_name() +
                     " escaped: " + error.what();
        } catch (...) {
            cause += " after an exception of type " + current_exception_type_name() + " escaped";
        }
    }
    platform::crash(std::move(cause));
}

} // namespace

void set_run_failure_status(int status) noexcept {
    exit_status_after_exit = status;
}

bool crashed_for_good(std::uint64_t thread_id) noexcept {
    return thread_id != 0 && thread_id == crashed_thread.load();
}

void end_run_past_time_limit(void* context, std::string_view cause) {
    end_the_run(RunEnd{RunEnd::Kind::PastTimeLimit, cause, context});
    std::_Exit(exit_status_after_exit.load());
}

EnrolledRelease::EnrolledRelease(EnrolledRelease&& other) noexcept
    : entry_(std::move(other.entry_)) {}

EnrolledRelease& EnrolledRelease::operator=(EnrolledRelease&& other) noexcept {
    if (this != &other) {
        withdraw();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

EnrolledRelease::~EnrolledRelease() {
    withdraw();
}

void EnrolledRelease::withdraw() noexcept {
    if (!entry_) {
        return;
    }
    auto& all = releases();
    // Waits while release_running_cases runs the releases; the entry is then done.
    std::lock_guard const guard(all.lock);
    std::erase(all.entries, entry_);
    entry_.reset();
}

Result<EnrolledRelease> enroll_release(std::function<void()> release) {
    auto entry = std::make_shared<detail::ReleaseEntry>();
    entry->release = std::move(release);
    auto& all = releases();
    std::lock_guard const guard(all.lock);
    if (all.released) {
        return custom_error(IoErrorKind::Interrupted, "the process is ending");
    }
    all.entries.push_back(entry);
    return EnrolledRelease(std::move(entry));
}

void release_running_cases() noexcept {
    // Children first: a release may need what they hold (files in a directory, say).
    platform::end_all_children();
    auto& all = releases();
    if (!lock_within(all.lock, lock_patience)) {
        return;
    }
    std::lock_guard const held(all.lock, std::adopt_lock);
    all.released = true;
    for (auto const& entry : all.entries) {
        if (!entry->done) {
            entry->done = true;
            try {
                entry->release();
            } catch (...) {
                // A release that fails leaves its resource; the others still run.
            }
        }
    }
}

void crashes_end_one_case() {
    runs_one_case = true;
}

void leave_cases_running() {
    cases_left_running = true;
    silence_other_threads();
}

RunEndingScope::RunEndingScope(RunEnding& ending) {
    std::lock_guard const guard(run_ending_lock());
    current_run_ending = &ending;
}

RunEndingScope::~RunEndingScope() {
    std::lock_guard const guard(run_ending_lock());
    current_run_ending = nullptr;
}

void watch_for_process_end() {
    static std::once_flag watching;
    std::call_once(watching, [] {
        try {
            std::thread(serve_the_end).detach();
            end_work().standby = true;
        } catch (const std::system_error&) {
            // Without it the end is worked out on the thread that asks for it.
        }
        platform::watch_process_end(on_process_end);
        std::set_terminate(on_terminate);
        std::atexit(on_exit);
#if VERDICT_QUICK_EXIT
        std::at_quick_exit(on_quick_exit);
#endif
    });
}

} // namespace verdict
