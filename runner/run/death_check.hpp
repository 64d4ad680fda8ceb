#pragma once

// Death checks: each runs its statement in a child process, the suite started again to run the
// case up to that check, which then runs the statement. The child's side is here too.

#include <cstdint>

namespace verdict {

// For the child the runner starts for a death check: the number of the check (counted from 1 in
// the case) whose statement it runs, and the channel it answers on. Checks before it pass at once:
// the parent runs them.
void serve_death_check(std::uint64_t check, std::intptr_t channel);

} // namespace verdict
