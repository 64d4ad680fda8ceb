#pragma once

// What a served child's tree leaves behind on POSIX systems (Linux): processes still in its group,
// and those that left the group or session, found by a mark in their environment once they came
// to this process as orphans.

#include <string>
#include <string_view>

#include <sys/types.h>

namespace verdict::platform {

// Every process a served child starts inherits this variable, with a value of its own for each
// child: what is left of a child's tree once it has exited is found by it, even where the process
// left its group or session.
constexpr std::string_view tree_mark_variable = "VERDICT_TREE_MARK";

// Orphans of the served children's trees come to this process rather than to the system's first
// process, so that they can still be found and ended.
void adopt_orphans();

// Ends what the child whose group this was left running: the rest of its group, and every
// process that carries its mark and came to this process as an orphan (one that left the group or
// its session, or a daemon whose parent has gone), with what they start meanwhile.
void end_leftovers(pid_t group, const std::string& mark);

// For end_all_children: every process that carries a mark of this process's children.
void end_every_marked_child();

} // namespace verdict::platform
