#pragma once

// Locks at the end of a process, which may wait only so long.

#include <chrono>
#include <mutex>

namespace verdict {

// Takes the lock unless it stays held for longer than `patience`: at the end of a process, a
// thread that stopped while holding a lock must not stop the rest.
bool lock_within(std::mutex& lock, std::chrono::milliseconds patience);

} // namespace verdict
