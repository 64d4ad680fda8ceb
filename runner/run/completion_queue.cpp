/*
 * Passes finished cases from worker threads to one receiver, in the order they were sent. Senders
 * append to waiting_ under lock_; once taken_ is used up, the receiver swaps the two vectors and
 * reads on from taken_next_ without locking. The condition variable arrived_ announces both new
 * results and wake-ups.
 */
#include "runner/run/completion_queue.hpp"

#include "runner/util/locks.hpp"

#include <utility>

namespace verdict {

CompletionQueue::CompletionQueue(std::size_t in_flight) {
    waiting_.reserve(in_flight);
    taken_.reserve(in_flight);
}

void CompletionQueue::send(CompletedCase completed) {
    {
        std::lock_guard const guard(lock_);
        waiting_.push_back(std::move(completed));
    }
    arrived_.notify_one();
}

void CompletionQueue::take_waiting() {
    // Needs lock_ held and every taken result already handed out, since clearing would drop the
    // rest.
    taken_.clear();
    taken_next_ = 0;
    std::swap(taken_, waiting_);
}

CompletedCase CompletionQueue::receive() {
    if (taken_next_ == taken_.size()) {
        std::unique_lock guard(lock_);
        arrived_.wait(guard, [&] { return !waiting_.empty(); });
        take_waiting();
    }
    return std::move(taken_[taken_next_++]);
}

std::optional<CompletedCase>
CompletionQueue::receive_or_wake(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (taken_next_ == taken_.size()) {
        std::unique_lock guard(lock_);
        auto const ready = [&] {
            return woken_ || !waiting_.empty();
        };
        if (deadline) {
            arrived_.wait_until(guard, *deadline, ready);
        } else {
            arrived_.wait(guard, ready);
        }
        // Cleared even when a result is there, so a wake that coincides with one is used up by it.
        woken_ = false;
        if (waiting_.empty()) {
            return std::nullopt;
        }
        take_waiting();
    }
    return std::move(taken_[taken_next_++]);
}

bool CompletionQueue::has_waiting() {
    if (taken_next_ < taken_.size()) {
        return true;
    }
    std::lock_guard const guard(lock_);
    return !waiting_.empty();
}

void CompletionQueue::wake() {
    {
        std::lock_guard const guard(lock_);
        woken_ = true;
    }
    arrived_.notify_one();
}

std::optional<std::vector<CompletedCase>>
CompletionQueue::take_sent_within(std::chrono::milliseconds patience) {
    if (!lock_within(lock_, patience)) {
        return std::nullopt;
    }
    // The mutex is already locked here, so the guard only takes over its release.
    std::lock_guard const guard(lock_, std::adopt_lock);
    return std::exchange(waiting_, {});
}

} // namespace verdict
