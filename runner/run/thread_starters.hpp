#pragma once

// The thread starters: the threads that make case threads for the run loop.

#include "runner/platform/threads.hpp"
#include "runner/run/completion_queue.hpp"
#include "verdict/io_error.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// Makes case threads for the run loop on threads of their own, so that the loop reports one
// case while the next one's thread is being made, and several are made side by side: making a
// thread is the dearest part of a short case. Without starters (none asked for, or none could be
// made) each thread is made at once on the caller's thread.
class ThreadStarters {
public:
    // Where a case's thread arrives once it has been made.
    struct Slot {
        std::optional<platform::Thread> thread;
        bool placed = false;
    };
    struct Request {
        std::function<void()> on_thread; // the case's thread's body
        std::function<void()> here;      // the case run on the run loop's thread instead
        std::string name;
        std::shared_ptr<Slot> slot;
    };

    ThreadStarters(std::size_t count, std::shared_ptr<CompletionQueue> results);
    ThreadStarters(const ThreadStarters&) = delete;
    ThreadStarters& operator=(const ThreadStarters&) = delete;
    // Requests not yet served are dropped: their cases stay unreported, like those running.
    ~ThreadStarters();

    // `at_once`: made on the calling thread, when it has nothing better to do meanwhile.
    void start(Request request, bool at_once);
    // The case's thread, once it has been made; none when it ran on the run loop's thread.
    std::optional<platform::Thread> take(Slot& slot);
    // Runs the cases refused a thread at the system's thread limit on the calling thread.
    void run_refused();
    // The first refusal of another kind than the thread limit.
    std::optional<IoError> failure();

private:
    void serve();
    // `here_at_once`: on the run loop's thread, where a case refused a thread runs at once.
    void make(Request& request, bool here_at_once);
    void place(Slot& slot, std::optional<platform::Thread> thread);

    std::shared_ptr<CompletionQueue> results_;
    std::mutex lock_;
    std::condition_variable wanted_;
    std::condition_variable placed_;
    bool stopping_ = false;
    std::deque<Request> queue_;
    std::vector<Request> refused_;
    std::optional<IoError> failure_;
    std::vector<platform::Thread> starters_;
};

// Any refusal of a thread other than at the system's thread limit stops the runner.
void stop_at_a_failed_start(ThreadStarters& starters);

// How many threads make case threads for a run of `cases` on `workers` workers.
std::uint64_t starter_count(std::uint64_t workers, std::size_t cases);

} // namespace verdict
