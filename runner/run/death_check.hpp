#pragma once

// Death checks: each runs its statement in a child process, the suite started again to run the
// case up to that check, which then runs the statement. The child's side is here too.

#include "verdict/detail/compare.hpp"

#include <cstdint>
#include <string>

namespace verdict {

// For the child the runner starts for a death check: the number of the check (counted from 1 in
// the case) whose statement it runs, and the channel it answers on. Checks before it pass at once:
// the parent runs them.
void serve_death_check(std::uint64_t check, std::intptr_t channel);

// How a death check's child ended, for a check that judges it by rules of its own.
struct DeathEnding {
    bool ran = false;        // a child ran; when not, with no start_error: the check
                             // passes at once (a child serving a later check)
    std::string start_error; // why no child ran
    bool statement_returned = false;
    bool statement_threw = false;   // it came back by an exception
    bool check_not_reached = false; // the case ran again did not come to this check
    std::uint32_t exit_code = 0;    // as platform::ChildOutput's
    std::string err;                // the child's standard error (and output, on one pipe)
};

// Counts the calling case's next death check and runs its statement in a child: in the child
// serving that check, runs it and does not come back.
DeathEnding run_death_statement(detail::Expression statement);

} // namespace verdict
