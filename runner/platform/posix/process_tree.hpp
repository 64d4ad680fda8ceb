#pragma once

// What a served child's tree leaves behind on POSIX systems (Linux): processes still in its group,
// and those that left the group or session, found by a mark in their environment once they came
// to this process as orphans.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace verdict::platform {

// Every process a served child starts inherits this variable, with a value of its own for each
// child: what is left of a child's tree once it has exited is found by it, even where the process
// left its group or session.
constexpr std::string_view tree_mark_variable = "VERDICT_TREE_MARK";

// What the marks of this process's children begin with: "<this process's id>.", after the mark
// this process was started with and a '/' once it nests its marks in it.
std::string tree_mark_prefix();
// From now on the marks of this process's children are nested in the one it was started with, so
// that its parent finds what they leave as part of this process's tree.
void nest_tree_marks();

// Orphans of the served children's trees come to this process rather than to the system's first
// process, so that they can still be found and ended.
void adopt_orphans();

// Ends what the child whose group this was left running: the rest of its group, and every
// process that carries its mark or one nested in it and came to this process as an orphan (one
// that left the group or its session, or a daemon whose parent has gone), with the group it leads
// and what they start meanwhile.
void end_leftovers(pid_t group, const std::string& mark);

// For end_all_children: every process that carries a mark of this process's children, with the
// group it leads.
void end_every_marked_child();

// Waits a while for each of these children of this process to have ended (collected or not), so
// that what they started has come to this process.
void wait_until_ended(const std::vector<pid_t>& children);

} // namespace verdict::platform
