#pragma once

// Locks at the end of a process, which may wait only so long.

#include <chrono>
#include <functional>
#include <mutex>

namespace verdict {

// Whether a wait gives up a moment after a second interruption (hurry_lock_waits), or waits its
// whole patience still: for a lock held only for a step that always ends soon, whose work would
// otherwise be left undone.
enum class InHaste { GivesUp, Waits };

// Takes the lock unless it stays held for longer than `patience`: at the end of a process, a
// thread that stopped while holding a lock must not stop the rest. Gives up at once when
// `give_up` (checked as it waits) says the lock will never be let go.
bool lock_within(std::mutex& lock, std::chrono::milliseconds patience,
                 const std::function<bool()>& give_up = {}, InHaste in_haste = InHaste::GivesUp);

// From now on lock_within waits a moment at most, whatever its patience: for a second
// interruption, after which the process ends at once with what it could do without waiting.
// Safe in a signal handler.
void hurry_lock_waits() noexcept;

} // namespace verdict
