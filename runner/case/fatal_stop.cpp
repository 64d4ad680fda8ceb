#include "runner/case/fatal_stop.hpp"

#include "verdict/failure.hpp"

#include <utility>

namespace verdict {

// Raised as a case's failure is, so that the report takes the same form and the suite entry's
// catch ends the process.
void fatal_stop(std::string message, SourcePosition where) {
    raise_failure(std::move(message), where);
}

} // namespace verdict
