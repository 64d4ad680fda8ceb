#pragma once

// Child processes run to their end with their standard streams on pipes.

#include "runner/platform/child_command.hpp"
#include "verdict/result.hpp"

namespace verdict::platform {

// Starts the program with all three standard streams on pipes, writes the input while draining
// both outputs, and waits for the exit (and for the outputs' ends) within the time limit. Each
// child runs in a process group (POSIX) or job (Windows) of its own, so that all it started can
// be ended with it. An error means it never started.
Result<ChildOutput> run_child(const ChildCommand& command);

// For a child the runner started to run a case: what this process starts from now on belongs to
// its parent's tree too, so that the parent can end it with this process. On POSIX it is then
// marked under the mark this process was started with; on Windows its job is inside this one's.
void join_parents_tree();

} // namespace verdict::platform
