#pragma once

// The suite's table: the cases a run is handed.

#include "verdict/case.hpp"

#include <vector>

namespace verdict {

// The cases a run is handed: the suite's own table, which must be sorted by name without a
// name twice, and every registered case, sorted by name. A name given twice is a fatal stop that
// names it.
std::vector<Case> suite_table(std::vector<Case> table);

} // namespace verdict
