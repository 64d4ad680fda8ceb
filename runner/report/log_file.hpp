#pragma once

// The log file (--logfile) of a listing or a run, and the lines each writes to it.

#include "runner/front/options.hpp"
#include "runner/report/outcome.hpp"
#include "runner/report/report_file.hpp"

#include <optional>
#include <string>

namespace verdict {

// The log file the options ask for, created or truncated; none when they ask for none.
Result<std::optional<ReportFile>> open_log_file(const RunnerOptions& options);

// A listed case's line: "test NAME" or "benchmark NAME".
std::string listing_log_line(const CaseDescriptor& descriptor, bool is_benchmark);

// A completed case's line: the outcome's word, the name, and the time when the case has one, as
// in "ok NAME" or "failed: MESSAGE NAME <0.512s>".
std::string run_log_line(const CompletedCase& completed);

} // namespace verdict
