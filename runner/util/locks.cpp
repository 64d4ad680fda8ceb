#include "runner/util/locks.hpp"

#include <thread>

namespace verdict {

bool lock_within(std::mutex& lock, std::chrono::milliseconds patience) {
    // A loop rather than a timed lock, which the thread sanitizer of this compiler cannot follow;
    // it runs only while a process ends.
    auto const give_up = std::chrono::steady_clock::now() + patience;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace verdict
