#pragma once

// The listing of the selected cases, and the tags file the build's test discovery asks for.

#include "runner/front/options.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"
#include "verdict/result.hpp"

#include <vector>

namespace verdict {

// Writes the listing of the selected cases to standard output, and to the log file when one is
// asked for; the error is the write or file error that stopped it.
Result<void> list_cases(const RunnerOptions& options, const std::vector<Case>& cases);

// With the tags-file setting: the listed cases, in the listing's order, one JSON line each,
// `{ "name": NAME, "tags": "TAG;TAG" }`.
Result<void> write_listed_tags(const RunnerOptions& options, const std::vector<Case>& cases,
                               const Settings& settings);

} // namespace verdict
