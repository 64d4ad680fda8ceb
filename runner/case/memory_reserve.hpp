#pragma once

// Address space the run holds back for its own work once memory runs short (a limit on the
// address space, say, spent to the last page): taken as the first case starts, let go the first
// time a case or a report of the run runs out.

#include <new>

namespace verdict {

void hold_memory_reserve() noexcept;
// Lets the reserve go; false when there was none left.
bool release_memory_reserve() noexcept;

// Runs `work`, and once more after the reserve is let go when it runs out of memory. For work
// that leaves nothing behind when it runs out partway (a report piece built, then written).
template <class Work>
auto with_memory_reserve(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        if (!release_memory_reserve()) {
            throw;
        }
    }
    return work();
}

} // namespace verdict
