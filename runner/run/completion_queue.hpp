#pragma once

// The completion queue: how workers hand finished cases to the run loop.

#include "runner/report/outcome.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace verdict {

// Where finished cases are sent: many senders, one receiver, never full.
class CompletionQueue {
public:
    // Room for `in_flight` results at once, the most that can wait: a worker short of memory still
    // sends its result without an allocation.
    explicit CompletionQueue(std::size_t in_flight = 0);
    void send(CompletedCase completed);
    CompletedCase receive();
    // Nothing when the deadline, if any, passes first or when woken.
    std::optional<CompletedCase>
    receive_or_wake(std::optional<std::chrono::steady_clock::time_point> deadline);
    // For the receiver: whether a result is there to be received.
    bool has_waiting();
    // Makes the receiver's next wait for a result return at once, empty-handed.
    void wake();
    // For the end of the process, on another thread than the receiver's: what was sent and not
    // handed to the receiver yet, or nothing when the lock stays held that long.
    std::optional<std::vector<CompletedCase>> take_sent_within(std::chrono::milliseconds patience);

private:
    // The receiver takes everything waiting in one hand-over and then works through it without
    // the lock; both vectors keep their storage, so a steady run allocates nothing here.
    void take_waiting();

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<CompletedCase> waiting_;
    std::vector<CompletedCase> taken_; // the receiver's alone
    std::size_t taken_next_ = 0;
    bool woken_ = false;
};

} // namespace verdict
