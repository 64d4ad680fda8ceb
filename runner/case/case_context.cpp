/*
 * Collects what a case's threads report under one lock and tracks which case the calling thread is
 * running. Helpers register through add_helper, and end marks the case over and moves their late
 * failures into its record. Reports build up in two lists, the case's own and foreign ones, which
 * the take methods empty. CaseContextScope sets the thread's current case and the crash context
 * together.
 */
#include "runner/case/case_context.hpp"

#include "runner/platform/process_end.hpp"
#include "runner/util/locks.hpp"

namespace verdict {

namespace {

thread_local CaseContext* current_case = nullptr;

} // namespace

std::shared_ptr<CaseContext::HelperFate> CaseContext::add_helper() {
    auto fate = std::make_shared<HelperFate>(descriptor_.name, capture_ != nullptr);
    std::lock_guard const guard(lock_);
    // Relaxed is enough: end sets ended_ under this same lock, so a helper is either in the list
    // end copies or sees ended_ here.
    if (ended_.load(std::memory_order_relaxed)) {
        // Started by a thread the case left running: late from its start.
        (void)fate->late.hand_on(late_);
    }
    helpers_.push_back(fate);
    return fate;
}

// Marks the failure as told, so with two failed helpers successive calls give the first, the
// second, then nothing. Takes lock_ before a fate's lock.
std::optional<std::any> CaseContext::take_untold_failure() {
    std::lock_guard const guard(lock_);
    for (auto const& fate : helpers_) {
        std::lock_guard const held(fate->lock);
        if (fate->failure && !fate->told) {
            fate->told = true;
            return fate->failure;
        }
    }
    return std::nullopt;
}

void CaseContext::take_helper_late_failures(HelperFate& fate, LateFailures::Kept kept) {
    if (kept.count == 0) {
        return;
    }
    // Must come before the move below, which gives the reports away.
    if (capture_) {
        // Uncaptured, they went to standard error as they came.
        capture_->append(kept.reports);
    }
    note_report(std::move(kept.reports));
    std::lock_guard const held(fate.lock);
    // An earlier failure of the helper is kept over a late one.
    if (!fate.failure) {
        fate.failure = std::move(kept.first);
    }
}

void CaseContext::end(std::shared_ptr<LateFailures> late) {
    std::vector<std::shared_ptr<HelperFate>> helpers;
    {
        std::lock_guard const guard(lock_);
        ended_.store(true, std::memory_order_release);
        late_ = late;
        helpers = helpers_;
    }
    // Runs on a copy with lock_ released, because note_report takes lock_ again.
    for (auto const& fate : helpers) {
        take_helper_late_failures(*fate, fate->late.hand_on(late));
    }
}

void CaseContext::note_report(std::string_view head, std::string_view message,
                              std::string_view tail) {
    if (!keeps_reports_) {
        return;
    }
    std::string report;
    report.reserve(head.size() + message.size() + tail.size());
    report.append(head).append(message).append(tail);
    std::lock_guard const guard(lock_);
    reports_.push_back(std::move(report));
}

void CaseContext::note_report(std::string report) {
    if (!keeps_reports_) {
        return;
    }
    std::lock_guard const guard(lock_);
    reports_.push_back(std::move(report));
}

std::vector<std::string> CaseContext::take_reports() {
    std::lock_guard const guard(lock_);
    return std::move(reports_);
}

void CaseContext::take_foreign_report(std::string report, bool as_own) {
    std::lock_guard const guard(lock_);
    foreign_reports_.push_back(std::move(report));
    // The report is listed either way, but only one counter rises: three reports, one as own, make
    // foreign_failures two.
    if (as_own) {
        ++failed_checks_;
    } else {
        ++foreign_failures_;
    }
}

std::uint64_t CaseContext::foreign_failures() {
    std::lock_guard const guard(lock_);
    return foreign_failures_;
}

std::vector<std::string> CaseContext::take_foreign_reports() {
    std::lock_guard const guard(lock_);
    return std::move(foreign_reports_);
}

std::optional<std::vector<std::string>>
CaseContext::foreign_reports_within(std::chrono::milliseconds patience) {
    if (!lock_within(lock_, patience)) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock_, std::adopt_lock);
    // Copied rather than moved, so take_foreign_reports still finds them.
    return foreign_reports_;
}

std::shared_ptr<CaseContext> current_case_context() {
    return current_case ? current_case->shared_from_this() : nullptr;
}

CaseContextScope::CaseContextScope(std::shared_ptr<CaseContext> context)
    : context_(std::move(context)), previous_(current_case) {
    current_case = context_.get();
    platform::set_crash_context(current_case);
}

CaseContextScope::~CaseContextScope() {
    // Scopes on a thread must end in reverse order, or a stale case becomes current.
    current_case = previous_;
    platform::set_crash_context(current_case);
}

} // namespace verdict
