/*
 * Combines a case's own marks with the run-wide plan, for both isolated and in-process runs.
 */
#include "runner/run/execution_plan.hpp"

#include "runner/report/numbers.hpp"

namespace verdict {

bool runs_isolated(const ExecutionPlan& plan, const CaseDescriptor& descriptor) {
    return descriptor.isolated || plan.isolate_all;
}

// The case's own limit wins even when longer than the plan's; empty when neither is set.
std::optional<Duration> time_limit_of(const ExecutionPlan& plan, const CaseDescriptor& descriptor) {
    return descriptor.time_limit ? descriptor.time_limit : plan.case_time_limit;
}

std::string time_limit_text(Duration limit) {
    return "did not finish within " + seconds_form(limit) + " s";
}

} // namespace verdict
