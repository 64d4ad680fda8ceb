#include "runner/util/locks.hpp"

#include <atomic>
#include <thread>

namespace verdict {

namespace {

using namespace std::chrono_literals;

// Long enough for a lock taken for a moment by a thread that goes on; far shorter than what a
// user who interrupted twice waits for.
constexpr std::chrono::milliseconds hurried_patience = 50ms;

std::atomic<bool> hurried{false};

} // namespace

bool lock_within(std::mutex& lock, std::chrono::milliseconds patience,
                 const std::function<bool()>& give_up, InHaste in_haste) {
    // A loop rather than a timed lock, which the thread sanitizer of this compiler cannot follow;
    // it runs only while a process ends.
    auto const start = std::chrono::steady_clock::now();
    while (!lock.try_lock()) {
        auto const waited = std::chrono::steady_clock::now() - start;
        if (waited >= patience ||
            (in_haste == InHaste::GivesUp && hurried.load() && waited >= hurried_patience) ||
            (give_up && give_up())) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void hurry_lock_waits() noexcept {
    hurried.store(true);
}

} // namespace verdict
