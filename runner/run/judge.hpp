#pragma once

// How a case is judged from the way its entry ended and the time it took.

#include "runner/front/run_rules.hpp"
#include "runner/report/outcome.hpp"
#include "verdict/case.hpp"

#include <any>
#include <optional>

namespace verdict {

// How a case's entry ended: success, or a failure with its payload (a text, or something else).
// A case that skipped itself ended without failing, its payload the CaseSkipped.
struct CaseEnding {
    bool failed = false;
    std::any payload;
};

// The outcome a case's ending and time give it.
CaseOutcome judge_outcome(const CaseDescriptor& descriptor, const CaseEnding& ending,
                          const std::optional<TimeOptions>& time_options,
                          std::optional<Duration> exec_time);

// A passing outcome becomes TimeLimitExceeded when the case reached its critical time while
// the run fails on excess.
void apply_critical_time(CaseOutcome& outcome, const CaseDescriptor& descriptor,
                         const std::optional<TimeOptions>& time_options,
                         std::optional<Duration> exec_time);

} // namespace verdict
