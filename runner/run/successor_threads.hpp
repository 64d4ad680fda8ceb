#pragma once

// Case threads made ahead by the case threads themselves: while the recent cases are long, a case
// thread, as it begins, makes a fresh thread that waits until the run loop gives it a later case.

#include "runner/platform/threads.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace verdict {

class SuccessorThreads : public std::enable_shared_from_this<SuccessorThreads> {
public:
    // Below this average of the processor time cases use, a case's thread is made as fast by
    // the starters, with no thread left waiting (measured: 1,000 cases of 1 ms and 10,000 empty
    // ones on 15 processors). A case that mostly waits counts as short.
    static constexpr std::chrono::microseconds long_case{200};

    explicit SuccessorThreads(std::size_t stack_size) : stack_size_(stack_size) {}
    SuccessorThreads(const SuccessorThreads&) = delete;
    SuccessorThreads& operator=(const SuccessorThreads&) = delete;

    bool cases_are_long() const noexcept;
    // `body` timed for the average, and run after making a successor while cases are long. Not
    // every case needs timing while they are short: a sample shows when they grow long.
    std::function<void()> timed(std::function<void()> body);
    // A waiting thread, given `body` (taken from it), named `name` first; none when none waits.
    std::optional<platform::Thread> hand_over(std::function<void()>& body, const std::string& name);
    void cases_left(std::size_t count) noexcept;
    // No thread waits any longer, and none is made: each waiting one is told and joined.
    void stop();

private:
    struct Mailbox {
        std::condition_variable given;
        std::optional<std::function<void()>> body;
        std::string name;
        bool stop = false;
    };
    struct Waiting {
        platform::Thread thread;
        std::shared_ptr<Mailbox> mailbox;
    };

    void run_timed(const std::function<void()>& body);
    void make_one_if_wanted();
    void wait_for_case(const std::shared_ptr<Mailbox>& mailbox);

    std::size_t stack_size_;
    // Of the recent cases timed, weighted to the latest. Threads that race lose a sample at most.
    std::atomic<std::int64_t> average_ns_{0};
    std::atomic<std::size_t> cases_left_{0};
    std::atomic<std::size_t> waiting_count_{0}; // lets the loop skip the lock when none waits
    std::mutex lock_;
    std::condition_variable made_;
    std::deque<Waiting> waiting_;
    std::size_t making_ = 0;
    bool stopping_ = false;
};

} // namespace verdict
