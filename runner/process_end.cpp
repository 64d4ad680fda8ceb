#include "runner/process_end.hpp"

#include "runner/capture.hpp"
#include "runner/case_context.hpp"
#include "runner/failure_report.hpp"
#include "runner/platform/child_process.hpp"
#include "runner/platform/files.hpp"
#include "runner/util/locks.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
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

// Never destroyed: the process may end while cases still enroll and withdraw.
struct Releases {
    std::mutex lock;
    bool abandoned = false;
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

void on_process_end(const platform::ProcessEnd& end) {
    bool const locked = lock_within(run_ending_lock(), lock_patience);
    RunEnding* const ending = locked ? current_run_ending : nullptr;
    // Nothing more is reported while the cases' children and resources go: a case whose tool
    // was ended must not show as failed by it.
    if (ending != nullptr) {
        ending->hold_reports();
    }
    abandon_running_cases();
    if (ending != nullptr) {
        ending->report_end(end);
    } else {
        flush_standard_streams();
    }
    if (!end.interrupted) {
        (void)platform::write_all(platform::StdStream::Err,
                                  "error: the process crashed: " + end.cause + "\n");
    }
    // The lock stays held: the run must not go on reporting while the process ends.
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

AbandonRelease::AbandonRelease(AbandonRelease&& other) noexcept : entry_(std::move(other.entry_)) {}

AbandonRelease& AbandonRelease::operator=(AbandonRelease&& other) noexcept {
    if (this != &other) {
        withdraw();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

AbandonRelease::~AbandonRelease() {
    withdraw();
}

void AbandonRelease::withdraw() noexcept {
    if (!entry_) {
        return;
    }
    auto& all = releases();
    // Waits while an abandonment runs the releases; the entry is then done.
    std::lock_guard const guard(all.lock);
    std::erase(all.entries, entry_);
    entry_.reset();
}

Result<AbandonRelease> enroll_release(std::function<void()> release) {
    auto entry = std::make_shared<detail::ReleaseEntry>();
    entry->release = std::move(release);
    auto& all = releases();
    std::lock_guard const guard(all.lock);
    if (all.abandoned) {
        return custom_error(IoErrorKind::Interrupted, "the process is ending");
    }
    all.entries.push_back(entry);
    return AbandonRelease(std::move(entry));
}

void abandon_running_cases() noexcept {
    // Children first: a release may need what they hold (files in a directory, say).
    platform::end_all_children();
    auto& all = releases();
    if (!lock_within(all.lock, lock_patience)) {
        return;
    }
    std::lock_guard const held(all.lock, std::adopt_lock);
    all.abandoned = true;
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

RunEndingScope::RunEndingScope(RunEnding& ending) {
    std::lock_guard const guard(run_ending_lock());
    current_run_ending = &ending;
}

RunEndingScope::~RunEndingScope() {
    std::lock_guard const guard(run_ending_lock());
    current_run_ending = nullptr;
}

void watch_for_process_end() {
    platform::watch_process_end(on_process_end);
    std::set_terminate(on_terminate);
}

} // namespace verdict
