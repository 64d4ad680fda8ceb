#pragma once

// The runner's fatal stop: a failure raised on the main thread outside any case (a bad setting or
// case table, a refused worker thread, a clock before 1970). It is reported in the failure-report
// form, and the suite entry ends the process with status 101 without a summary.

#include "verdict/source_position.hpp"

#include <string>

namespace verdict {

[[noreturn]] void fatal_stop(std::string message, SourcePosition where);

} // namespace verdict
