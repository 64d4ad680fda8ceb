#include "runner/run/time_limit_watch.hpp"

#include "runner/case/process_end.hpp"
#include "runner/run/execution_plan.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace verdict {

namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
    Clock::time_point deadline;
    std::shared_ptr<CaseContext> context;
    Duration limit;
};

// Never destroyed: a case may still be watched while the process ends.
struct Watches {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uint64_t, Watched> watched; // by ticket
    std::uint64_t next_ticket = 0;
    bool watching = false; // the thread is there
};

Watches& watches() {
    static auto* const made = new Watches;
    return *made;
}

void watch_deadlines() {
    auto& all = watches();
    std::unique_lock held(all.lock);
    for (;;) {
        if (all.watched.empty()) {
            all.changed.wait(held);
            continue;
        }
        auto first = all.watched.begin();
        for (auto each = all.watched.begin(); each != all.watched.end(); ++each) {
            if (each->second.deadline < first->second.deadline) {
                first = each;
            }
        }
        // A copy: the entry may be erased while the wait has the lock let go.
        Clock::time_point const deadline = first->second.deadline;
        if (Clock::now() < deadline) {
            all.changed.wait_until(held, deadline);
            continue;
        }
        // Made here and kept to the end: the end of the run holds on to the words.
        auto const* const cause = new std::string(time_limit_text(first->second.limit));
        std::shared_ptr<CaseContext> const context = first->second.context;
        held.unlock();
        end_run_past_time_limit(context.get(), *cause);
    }
}

} // namespace

TimeLimitWatch::TimeLimitWatch(std::shared_ptr<CaseContext> context, Duration limit) {
    auto& all = watches();
    std::lock_guard const guard(all.lock);
    if (!all.watching) {
        try {
            std::thread(watch_deadlines).detach();
            all.watching = true;
        } catch (const std::system_error&) {
            // No thread to spare: the case runs unwatched, as it would without a limit.
        }
    }
    ticket_ = all.next_ticket++;
    all.watched[ticket_] = {Clock::now() + std::chrono::duration_cast<Clock::duration>(limit),
                            std::move(context), limit};
    all.changed.notify_one();
}

TimeLimitWatch::~TimeLimitWatch() {
    auto& all = watches();
    std::lock_guard const guard(all.lock);
    all.watched.erase(ticket_);
    all.changed.notify_one();
}

} // namespace verdict
