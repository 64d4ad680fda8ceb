#include "runner/run/hosted_run.hpp"

#include "runner/case/case_context.hpp"
#include "runner/case/process_end.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/front/options.hpp"
#include "runner/run/isolated_child.hpp"
#include "runner/run/run.hpp"

#include <any>
#include <cstdlib>

namespace verdict {

Result<bool> run_hosted(const std::vector<Case>& cases, Reporter& reporter,
                        std::uint64_t worker_count, const Settings& settings) {
    if (started_as_child(settings)) {
        std::exit(serve_as_child(cases, settings));
    }
    // Nothing filtered or shuffled by the runner: the front has chosen and orders the cases. Each
    // case's time is measured for the front's reports, and judges nothing.
    RunnerOptions options;
    options.case_time_limit = read_case_time_limit(settings);
    options.time_options = TimeOptions{};
    return run_with_reporter(options, cases, reporter, worker_count, RunSettings{});
}

bool runs_as_child(const Settings& settings) {
    return started_as_child(settings);
}

void end_failed_runs_with(int status) noexcept {
    set_run_failure_status(status);
}

std::optional<std::uint64_t> current_case_id() {
    if (auto const context = current_case_context()) {
        return context->id();
    }
    return std::nullopt;
}

std::uint64_t current_case_failed_checks() {
    auto const context = current_case_context();
    return context ? context->failed_checks() : 0;
}

bool give_to_running_cases(const std::string& report) {
    return give_report_to_running_cases(report, std::any(report));
}

} // namespace verdict
