#pragma once

// The children run_child is serving, so that a process that must end can end them with all they
// started and start no more (end_all_children). Each system says how a tree is ended.

#include "verdict/io_error.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace verdict::platform::child_registry {

// A served child as the system ends it: its process group (POSIX) or job (Windows), and the
// process itself.
struct Served {
    std::intptr_t tree;
    std::intptr_t process;
};

// Whether end_all_children has been called: no child may start.
bool ending();
// Adds the child unless end_all_children has been called; false then.
bool add(Served child);
// Takes out the child of that tree, if it is there.
void remove(std::intptr_t tree);
// From now on no child may start; `end` gets every child served now, the registry held until it
// returns. Should the registry stay held by another thread (one that crashed holding it), `end`
// gets the trees of the lock-free table instead, without their processes.
void end_all(const std::function<void(const std::vector<Served>&)>& end);

// For a crash handler that cannot take a lock or allocate: `end` gets every tree served now that
// a fixed table holds (all of them, unless more than it holds run at once).
void end_all_without_locks(void (*end)(std::intptr_t tree)) noexcept;

// The refusal of a child once the process is ending.
IoError process_ending();

} // namespace verdict::platform::child_registry
