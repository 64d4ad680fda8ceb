#pragma once

// Cases' tags, which a run never looks at: refused where CTest could not take them as labels.

#include "verdict/case.hpp"

#include <vector>

namespace verdict {

// A tag that is empty or holds a ";" (which would split a CTest label list) is a fatal stop
// that names its case.
void check_tags(const std::vector<Case>& cases);

} // namespace verdict
