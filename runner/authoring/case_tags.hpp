#pragma once

// Cases' tags, which a run never looks at: refused where CTest could not take them as labels,
// and written, when a listing is asked to, for the build's test discovery.

#include "runner/front/options.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"
#include "verdict/result.hpp"

#include <vector>

namespace verdict {

// A tag that is empty or holds a ";" (which would split a CTest label list) is a fatal stop
// that names its case.
void check_tags(const std::vector<Case>& cases);

// With the tags-file setting: the listed cases, in the listing's order, one JSON line each,
// `{ "name": NAME, "tags": "TAG;TAG" }`.
Result<void> write_listed_tags(const RunnerOptions& options, const std::vector<Case>& cases,
                               const Settings& settings);

} // namespace verdict
