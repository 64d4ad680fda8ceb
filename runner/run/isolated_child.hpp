#pragma once

// The child's side of an isolated case: a suite started again by the runner runs the one case it
// is asked for and answers on the channel the runner gave it.

#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"

#include <vector>

namespace verdict {

// Whether the settings ask this process to be an isolated case's child.
bool started_as_child(const Settings& settings);

// Runs the requested case of the suite's cases as the child, writes the answer, and gives the
// process's exit status. A request this runner would not make ends with status 101.
int serve_as_child(const std::vector<Case>& cases, const Settings& settings);

} // namespace verdict
