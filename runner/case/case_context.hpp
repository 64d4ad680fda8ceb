#pragma once

// Which case a thread serves: the case's own thread, and the helper threads it starts, share
// one context with the case's capture target, the fates of its helpers and its failed checks.

#include "runner/case/capture.hpp"
#include "runner/case/late_failures.hpp"
#include "verdict/case.hpp"
#include "verdict/threads.hpp"

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace verdict {

namespace detail {
struct HelperFate {
    HelperFate(std::string case_name, bool captured) : late(std::move(case_name), captured) {}
    std::mutex lock;
    std::optional<std::any> failure; // the payload of its failure, until the case is told of it
    bool told = false;
    // What its thread reports once its body has returned (the destructors of its thread_local
    // objects), or once the case has ended.
    LateFailures late;
};
} // namespace detail

// What the threads of one running case share: the case, its capture target, and the fates of the
// helper threads it started, whose failures fail it.
class CaseContext : public std::enable_shared_from_this<CaseContext> {
public:
    // Made on the case's own thread.
    CaseContext(std::uint64_t id, const CaseDescriptor& descriptor, CaptureTarget capture)
        : id_(id), descriptor_(descriptor), capture_(std::move(capture)),
          own_thread_(std::this_thread::get_id()) {}

    std::uint64_t id() const noexcept { return id_; }
    const CaseDescriptor& descriptor() const noexcept { return descriptor_; }
    const CaptureTarget& capture() const noexcept { return capture_; }

    using HelperFate = detail::HelperFate;
    std::shared_ptr<HelperFate> add_helper();
    // The first helper failure the case was not told of yet, now told.
    std::optional<std::any> take_untold_failure();
    // What a helper's thread reported after its body returned, now the case's: the reports go
    // with its output, and the first failure is the helper's unless it had one.
    void take_helper_late_failures(HelperFate& fate, LateFailures::Kept kept);

    // The case's entry has ended: from now on a failure on a thread it started is no longer its
    // own but a late one, handed to `late` (with none, to the end of the run). What each helper
    // reported as its thread ended is taken first.
    void end(std::shared_ptr<LateFailures> late);
    // Whether a failure reported on the calling thread is the case's own: on the case's own thread
    // always, on another until the case has ended.
    bool takes_reports_here() const noexcept {
        return !ended_.load(std::memory_order_acquire) || std::this_thread::get_id() == own_thread_;
    }

    // The failure reports written on the case's threads, kept only when asked for (a report for
    // a build system shows them apart from the output).
    void keep_reports() noexcept { keeps_reports_ = true; }
    void note_report(std::string_view head, std::string_view message, std::string_view tail);
    void note_report(std::string report);
    std::vector<std::string> take_reports();

    // Non-fatal checks that failed in the case, on any of its threads.
    void count_failed_check() noexcept { ++failed_checks_; }
    std::uint64_t failed_checks() const noexcept { return failed_checks_; }

    // A failure reported on a thread that belongs to no case while this case ran: `as_own` when
    // it was the only case running, which then counts it as a failed check of its own; otherwise
    // it fails the case all the same. The report goes with the case's output.
    void take_foreign_report(std::string report, bool as_own);
    // Failures on threads of no case that were not counted as the case's own.
    std::uint64_t foreign_failures();
    std::vector<std::string> take_foreign_reports();
    // A copy, or nothing when the lock stays held that long (for the end of a process).
    std::optional<std::vector<std::string>>
    foreign_reports_within(std::chrono::milliseconds patience);

    // The death checks the case has made so far, which number them (death_check.hpp).
    std::atomic<std::uint64_t> death_checks{0};
    // Where the case stands among the running cases, kept by them (running_cases.hpp).
    std::size_t running_place = 0;

private:
    std::uint64_t id_;
    const CaseDescriptor& descriptor_;
    CaptureTarget capture_;
    std::thread::id own_thread_;
    std::atomic<bool> ended_{false};
    std::mutex lock_;
    std::shared_ptr<LateFailures> late_; // once ended
    std::vector<std::shared_ptr<HelperFate>> helpers_;
    std::atomic<std::uint64_t> failed_checks_{0};
    bool keeps_reports_ = false;
    std::vector<std::string> reports_;
    std::vector<std::string> foreign_reports_;
    std::uint64_t foreign_failures_ = 0;
};

// The calling thread's case, or null.
std::shared_ptr<CaseContext> current_case_context();

// Makes `context` the calling thread's case for the scope's life, then puts back the one before.
class CaseContextScope {
public:
    explicit CaseContextScope(std::shared_ptr<CaseContext> context);
    CaseContextScope(const CaseContextScope&) = delete;
    CaseContextScope& operator=(const CaseContextScope&) = delete;
    ~CaseContextScope();

private:
    std::shared_ptr<CaseContext> context_;
    CaseContext* previous_;
};

} // namespace verdict
