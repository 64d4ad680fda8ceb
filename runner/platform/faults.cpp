/*
 * Keeps one slot per fault point behind a mutex, with an atomic flag in front. Arming fills a slot
 * and raises the flag; a check takes the lock only once the flag is up.
 */
#include "runner/platform/faults.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace verdict::platform::faults {

namespace {

struct Armed {
    bool on = false;
    IoError error;
    std::uint64_t passing = 0;
};

// A flag read without the lock, so that unarmed calls cost one load.
std::atomic<bool> any_armed{false};
std::mutex lock;
// Indexed by the value of Point: a new enumerator needs a larger array.
std::array<Armed, 5> armed;

} // namespace

void arm(Point point, IoError error, std::uint64_t passing) {
    std::lock_guard const guard(lock);
    armed[static_cast<std::size_t>(point)] = {true, std::move(error), passing};
    any_armed = true;
}

void disarm_all() {
    std::lock_guard const guard(lock);
    armed = {};
    any_armed = false;
}

std::optional<IoError> check(Point point) {
    if (!any_armed.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock);
    auto& slot = armed[static_cast<std::size_t>(point)];
    if (!slot.on) {
        return std::nullopt;
    }
    // With passing at 2, two checks count down and succeed; the third and later ones report the
    // error until disarmed.
    if (slot.passing > 0) {
        --slot.passing;
        return std::nullopt;
    }
    return slot.error;
}

} // namespace verdict::platform::faults
