/*
 * Keeps a block of 1 << 20 bytes, allocated at most once, for one release to free.
 */
#include "runner/case/memory_reserve.hpp"

#include <atomic>
#include <cstddef>

namespace verdict {

namespace {

constexpr std::size_t reserve_bytes = std::size_t{1} << 20;
std::atomic<char*> reserve{nullptr};
std::atomic<bool> taken{false};

} // namespace

void hold_memory_reserve() noexcept {
    if (!taken.exchange(true)) {
        reserve = new (std::nothrow) char[reserve_bytes];
    }
}

bool release_memory_reserve() noexcept {
    // Of several callers only one gets the block; deleting null does nothing.
    char* const held = reserve.exchange(nullptr);
    delete[] held;
    return held != nullptr;
}

} // namespace verdict
