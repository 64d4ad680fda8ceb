#include "runner/run/crash_report.hpp"

#include "runner/capture.hpp"
#include "runner/case_context.hpp"
#include "runner/util/locks.hpp"

#include <chrono>
#include <vector>

namespace verdict {

namespace {

CapturedOutput captured_now(const CaptureTarget& target) {
    if (!target) {
        return {};
    }
    return target->contents_within(std::chrono::milliseconds(500))
        .value_or("note: the case's output could not be taken: its buffer stayed locked\n");
}

} // namespace

void CrashReport::hold_reports() noexcept {
    held_ = lock_within(reporting, std::chrono::seconds(5));
}

void CrashReport::report_end(const platform::ProcessEnd& end) noexcept {
    try {
        if (held_ && !end.interrupted) {
            report_crash(end);
        }
    } catch (...) {
        // The process ends with the crash's status whatever could be reported.
    }
    flush_standard_streams();
}

void CrashReport::report_crash(const platform::ProcessEnd& end) {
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

} // namespace verdict
