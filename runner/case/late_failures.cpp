/*
 * Routes failures that threads report after leaving their case. A LateFailures keeps them until
 * hand_on, then passes each to its successor; without one they reach a process-wide list. That
 * list accepts entries only from a FailuresAfterResultsScope's construction until its take or
 * destruction.
 */
#include "runner/case/late_failures.hpp"

#include "runner/util/locks.hpp"

#include <algorithm>
#include <utility>

namespace verdict {

namespace {

// Never destroyed: a thread a case left running may fail while the process ends.
struct AfterResults {
    std::mutex lock;
    bool open = false;
    std::vector<FailedAfterResult> cases;
};

AfterResults& after_results() {
    static auto* const made = new AfterResults;
    return *made;
}

// Kept for the end of the run while it is to come; the report is written to standard error
// either way.
void keep_after_result(const std::string& case_name, const std::string& report) {
    auto& all = after_results();
    std::lock_guard const guard(all.lock);
    if (!all.open) {
        return;
    }
    // Merged by name: failures of a, b, a give two entries, a then b, with both of a's reports in
    // the first.
    auto const found =
        std::find_if(all.cases.begin(), all.cases.end(),
                     [&](const FailedAfterResult& each) { return each.name == case_name; });
    if (found != all.cases.end()) {
        found->reports += report;
    } else {
        all.cases.push_back({case_name, report});
    }
}

} // namespace

bool LateFailures::take(const std::string& report, const std::any& payload) {
    std::unique_lock held(lock_);
    if (!handed_on_) {
        ++kept_.count;
        // Taking the kept failures clears this too, so the next one becomes first again.
        if (!kept_.first) {
            kept_.first = payload;
        }
        kept_.reports += report;
        return captured_;
    }
    // Copied so the lock can go before the call: no two of these locks are held at once.
    auto const next = next_;
    held.unlock();
    if (next) {
        return next->take(report, payload);
    }
    keep_after_result(case_name_, report);
    return false;
}

LateFailures::Kept LateFailures::take_kept() {
    std::lock_guard const guard(lock_);
    return std::exchange(kept_, Kept{});
}

LateFailures::Kept LateFailures::hand_on(std::shared_ptr<LateFailures> next) {
    std::lock_guard const guard(lock_);
    // Set under the lock that guards the exchange, so a concurrent failure is either returned here
    // or passed on, never both.
    handed_on_ = true;
    next_ = std::move(next);
    return std::exchange(kept_, Kept{});
}

FailuresAfterResultsScope::FailuresAfterResultsScope() {
    auto& all = after_results();
    std::lock_guard const guard(all.lock);
    all.open = true;
    all.cases.clear();
}

FailuresAfterResultsScope::~FailuresAfterResultsScope() {
    auto& all = after_results();
    std::lock_guard const guard(all.lock);
    all.open = false;
    all.cases.clear();
}

std::vector<FailedAfterResult> FailuresAfterResultsScope::take(std::chrono::milliseconds patience) {
    auto& all = after_results();
    if (!lock_within(all.lock, patience)) {
        return {};
    }
    std::lock_guard const guard(all.lock, std::adopt_lock);
    // Closed before the list is moved out, so later failures add nothing to it.
    all.open = false;
    return std::move(all.cases);
}

} // namespace verdict
