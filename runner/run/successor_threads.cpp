#include "runner/run/successor_threads.hpp"

#include <utility>

namespace verdict {

bool SuccessorThreads::cases_are_long() const noexcept {
    return average_ns_.load(std::memory_order_relaxed) >=
           std::chrono::nanoseconds(long_case).count();
}

std::function<void()> SuccessorThreads::timed(std::function<void()> body) {
    return [self = shared_from_this(), body = std::move(body)] {
        self->run_timed(body);
    };
}

void SuccessorThreads::run_timed(const std::function<void()>& body) {
    // The processor time the case used: a case its thread was taken off the processor in the
    // middle of, as a busy machine does, is not long for that.
    auto const start = platform::thread_cpu_time();
    body();
    auto const took = (platform::thread_cpu_time() - start).count();
    // A moving average: a change of length shows within a few cases.
    auto const average = average_ns_.load(std::memory_order_relaxed);
    average_ns_.store(average + (took - average) / 8, std::memory_order_relaxed);
    // Made as the case ends, on the processor it leaves, while the run loop takes its result:
    // the loop joins this thread before it starts the next case, so the successor is ready.
    make_one_if_wanted();
}

void SuccessorThreads::make_one_if_wanted() {
    if (!cases_are_long()) {
        return;
    }
    {
        std::lock_guard const guard(lock_);
        if (stopping_ || waiting_.size() + making_ >= cases_left_.load()) {
            return;
        }
        ++making_;
    }
    auto mailbox = std::make_shared<Mailbox>();
    auto started = platform::Thread::start(
        [self = shared_from_this(), mailbox] { self->wait_for_case(mailbox); }, stack_size_,
        "next case");
    {
        std::lock_guard const guard(lock_);
        --making_;
        if (started) {
            // Joined by the loop once handed a case, or when the starters stop.
            waiting_.push_back({std::move(started).value(), mailbox});
            ++waiting_count_;
        }
    }
    made_.notify_all();
    // A refusal leaves the next case to the starters, which handle it.
}

void SuccessorThreads::wait_for_case(const std::shared_ptr<Mailbox>& mailbox) {
    std::function<void()> body;
    std::string name;
    {
        std::unique_lock guard(lock_);
        mailbox->given.wait(guard, [&] { return mailbox->body || mailbox->stop; });
        if (!mailbox->body) {
            return;
        }
        body = std::move(*mailbox->body);
        name = std::move(mailbox->name);
    }
    platform::name_current_thread(name);
    run_timed(body);
}

std::optional<platform::Thread> SuccessorThreads::hand_over(std::function<void()>& body,
                                                            const std::string& name) {
    if (waiting_count_.load() == 0) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock_);
    if (waiting_.empty()) {
        return std::nullopt;
    }
    Waiting given = std::move(waiting_.front());
    waiting_.pop_front();
    --waiting_count_;
    given.mailbox->body = std::move(body);
    given.mailbox->name = name;
    given.mailbox->given.notify_one();
    return std::move(given.thread);
}

void SuccessorThreads::cases_left(std::size_t count) noexcept {
    cases_left_.store(count);
}

void SuccessorThreads::stop() {
    std::deque<Waiting> told;
    {
        std::unique_lock guard(lock_);
        stopping_ = true;
        // A thread being made joins the others first.
        made_.wait(guard, [&] { return making_ == 0; });
        told.swap(waiting_);
        waiting_count_ = 0;
        for (auto& waiting : told) {
            waiting.mailbox->stop = true;
            waiting.mailbox->given.notify_one();
        }
    }
    for (auto& waiting : told) {
        waiting.thread.join();
    }
}

} // namespace verdict
