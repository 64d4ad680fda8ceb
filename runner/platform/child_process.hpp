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

} // namespace verdict::platform
