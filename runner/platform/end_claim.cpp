/*
 * Two process-wide atomics settle, without a lock, which caller ends the process and whether an
 * interruption is a repeat.
 */
#include "runner/platform/end_claim.hpp"

#include <atomic>

namespace verdict::platform {

namespace {

std::atomic<int> end_claimed{0};
std::atomic<int> interruptions_seen{0};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler takes no lock");

} // namespace

bool claim_end(EndClaim claim) noexcept {
    int expected = 0;
    // Only the change from 0 succeeds, so no claim may have the value 0.
    return end_claimed.compare_exchange_strong(expected, static_cast<int>(claim));
}

bool interrupted_before() noexcept {
    return interruptions_seen.fetch_add(1) > 0;
}

} // namespace verdict::platform
