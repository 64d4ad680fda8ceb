#pragma once

// The one place a report writer is chosen and made, for a listing and for a run.

#include "runner/front/options.hpp"
#include "runner/report/reporter.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace verdict {

// What a run's report is told besides the options; a listing has none of it.
struct RunLayout {
    bool use_colour = false;
    std::size_t max_name_width = 0; // the width measured benchmarks' names are padded to
    bool several_workers = false;
};

// The report writer `format` names. A listing (no layout) uses no colour and lists JUnit as the
// pretty form does.
std::unique_ptr<Reporter> choose_reporter(const RunnerOptions& options,
                                          const std::optional<RunLayout>& run);

} // namespace verdict
