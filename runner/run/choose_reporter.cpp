/*
 * Maps the requested format to a newly made report writer, with the pretty form as the shared
 * fallback for cases that break out of the switch.
 */
#include "runner/run/choose_reporter.hpp"

#include "runner/report/console_report.hpp"
#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"

namespace verdict {

std::unique_ptr<Reporter> choose_reporter(const RunnerOptions& options,
                                          const std::optional<RunLayout>& run) {
    // The defaults stand in for a listing, so the constructors below read layout without testing
    // run again.
    RunLayout const layout = run.value_or(RunLayout{});
    switch (options.format) {
    case ReportFormat::Json:
        return std::make_unique<JsonReporter>();
    case ReportFormat::Junit:
        if (run) {
            return std::make_unique<JunitReporter>();
        }
        break;
    case ReportFormat::Terse:
        return std::make_unique<TerseReporter>(layout.use_colour, layout.max_name_width,
                                               layout.several_workers);
    case ReportFormat::Pretty:
        break;
    }
    // A listing gets no time options, even when the options carry some.
    return std::make_unique<PrettyReporter>(layout.use_colour, layout.max_name_width,
                                            layout.several_workers,
                                            run ? options.time_options : std::nullopt);
}

} // namespace verdict
