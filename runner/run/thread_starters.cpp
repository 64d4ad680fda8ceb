/*
 * Makes case threads away from the run loop and delivers each through its slot. start() queues a
 * request, a starter in serve() pops it, make() creates the thread, and place() fills the slot
 * that take() waits on. A request refused at the thread limit is kept for run_refused(), and the
 * first other error for failure(). One mutex guards the queue, the refusals, the error and the
 * slots.
 */
#include "runner/run/thread_starters.hpp"

#include "runner/case/fatal_stop.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/platform/system.hpp"

#include <algorithm>
#include <utility>

namespace verdict {

ThreadStarters::ThreadStarters(std::size_t count, std::shared_ptr<CompletionQueue> results)
    : results_(std::move(results)) {
    for (std::size_t i = 0; i < count; ++i) {
        auto started = platform::Thread::start([this] { serve(); }, 0, "case starter");
        if (!started) {
            break;
        }
        starters_.push_back(std::move(started).value());
    }
}

ThreadStarters::~ThreadStarters() {
    {
        std::lock_guard const guard(lock_);
        stopping_ = true;
        // A starter already inside make() finishes that request before its join returns.
        queue_.clear();
    }
    wanted_.notify_all();
    for (auto& starter : starters_) {
        starter.join();
    }
}

void ThreadStarters::start(Request request, bool at_once) {
    if (at_once || starters_.empty()) {
        make(request, true);
        return;
    }
    {
        std::lock_guard const guard(lock_);
        queue_.push_back(std::move(request));
    }
    wanted_.notify_one();
}

std::optional<platform::Thread> ThreadStarters::take(Slot& slot) {
    std::unique_lock guard(lock_);
    // A refused request is placed only by run_refused(), so a thread that must call that itself
    // would block here forever if it came first.
    placed_.wait(guard, [&] { return slot.placed; });
    return std::move(slot.thread);
}

void ThreadStarters::run_refused() {
    std::vector<Request> refused;
    {
        std::lock_guard const guard(lock_);
        // Swapped out so the cases run unlocked; place() takes the same mutex and would deadlock
        // otherwise.
        refused.swap(refused_);
    }
    for (auto& request : refused) {
        request.here();
        place(*request.slot, std::nullopt);
    }
}

std::optional<IoError> ThreadStarters::failure() {
    std::lock_guard const guard(lock_);
    return failure_;
}

void ThreadStarters::serve() {
    for (;;) {
        Request request;
        {
            std::unique_lock guard(lock_);
            wanted_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        make(request, false);
    }
}

void ThreadStarters::make(Request& request, bool here_at_once) {
    // Only the body and name are used up here; `here` and `slot` stay usable for the fallback
    // below.
    auto started =
        platform::Thread::start(std::move(request.on_thread), worker_stack_size(), request.name);
    if (started) {
        place(*request.slot, std::move(started).value());
        return;
    }
    if (started.error().kind == IoErrorKind::WouldBlock) {
        if (here_at_once) {
            request.here();
            place(*request.slot, std::nullopt);
            return;
        }
        std::lock_guard const guard(lock_);
        refused_.push_back(std::move(request));
    } else {
        std::lock_guard const guard(lock_);
        if (!failure_) {
            failure_ = started.error();
        }
    }
    // No slot was filled on this path, so the queue is woken to let its waiter look for refusals
    // or a failure.
    results_->wake();
}

void ThreadStarters::place(Slot& slot, std::optional<platform::Thread> thread) {
    {
        std::lock_guard const guard(lock_);
        slot.thread = std::move(thread);
        slot.placed = true;
    }
    // Slots share one condition variable, so all waiters wake and each checks its own slot.
    placed_.notify_all();
}

void stop_at_a_failed_start(ThreadStarters& starters) {
    if (auto const failure = starters.failure()) {
        fatal_stop("failed to spawn thread to run test: " + failure->describe(),
                   SourceHere::current());
    }
}

// A few make threads fastest (measured: 3 for 15 processors, against 1, 2, 4 and 8; more contend
// in the kernel); a short run needs none.
std::uint64_t starter_count(std::uint64_t workers, std::size_t cases) {
    constexpr std::size_t short_run = 16;
    if (cases < short_run) {
        return 0;
    }
    // 15 processors give 3, 4 give 0 raised to 1, and 40 give 8 cut to 4; two workers never get
    // more than 2.
    return std::min<std::uint64_t>(
        workers, std::clamp<std::uint64_t>(platform::available_processors() / 5, 1, 4));
}

} // namespace verdict
