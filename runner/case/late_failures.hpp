#pragma once

// What the threads of a case report after they have left it: the case's own worker once the case
// has left it, and a thread the case started with capturing_thread once its body has returned or
// the case has ended. They are that case's failures and no other's, kept for the case while it can
// still be failed by them, and for the end of the run once its result has been reported.

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace verdict {

// A case whose threads failed after its result had been reported, with the reports they made.
struct FailedAfterResult {
    std::string name;
    std::string reports;
};

// The failures reported on one thread, or on all of one case's threads, after they left the case,
// kept until they are taken. Once handed on, later ones go where they were handed: to the case's
// own late failures, or, with none, to the end of the run as failures after the case's result.
class LateFailures {
public:
    LateFailures(std::string case_name, bool captured)
        : case_name_(std::move(case_name)), captured_(captured) {}
    LateFailures(const LateFailures&) = delete;
    LateFailures& operator=(const LateFailures&) = delete;

    // The case's output is captured: the reports are shown with it.
    bool captured() const noexcept { return captured_; }

    // On the failing thread. Whether the report is to be shown with the case's output; otherwise
    // the caller writes it to standard error.
    bool take(const std::string& report, const std::any& payload);

    struct Kept {
        std::uint64_t count = 0;
        std::string reports;
        std::optional<std::any> first; // the first failure's payload
    };
    // What was kept so far, taken.
    Kept take_kept();
    // What was kept so far, taken; from now on each failure goes to `next`, or with none, to the
    // end of the run.
    Kept hand_on(std::shared_ptr<LateFailures> next);

private:
    std::mutex lock_;
    std::string case_name_;
    bool captured_;
    bool handed_on_ = false;
    std::shared_ptr<LateFailures> next_;
    Kept kept_;
};

// While it lives, a run goes on that reports the failures of cases whose results it has reported
// already: they are kept for its end.
class FailuresAfterResultsScope {
public:
    FailuresAfterResultsScope();
    FailuresAfterResultsScope(const FailuresAfterResultsScope&) = delete;
    FailuresAfterResultsScope& operator=(const FailuresAfterResultsScope&) = delete;
    ~FailuresAfterResultsScope();
    // The failures kept so far, each case once, in the order of its first; from now on none is
    // kept, the run's reports being written. Nothing when their lock stays held that long (for
    // the end of a process).
    std::vector<FailedAfterResult> take(std::chrono::milliseconds patience);
};

} // namespace verdict
