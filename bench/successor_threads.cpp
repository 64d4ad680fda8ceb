// The floor for a thread per case made where the last one ends: MANY_CASES_COUNT threads (default
// 1000), each named like a case of many_cases, with the runner's worker stack size, each doing one
// case's work (bench/work.hpp); the first few (the runner's worker count) are made at once, and
// every thread that has done its work makes the next case's thread itself while cases remain, so
// that at most that many run and none waits for another thread to make it. The main thread only
// joins them, off their path.
#include "bench/work.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/platform/threads.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace {

struct Run {
    bench::Work work;
    unsigned long long count = 0;
    std::size_t stack_size = 0;
    std::atomic<unsigned long long> next{0};
    // Every thread made, for the main thread to join; a thread is handed over as it is made.
    std::mutex lock;
    std::condition_variable made;
    std::deque<verdict::platform::Thread> to_join;
    unsigned long long handed = 0;
    bool failed = false;
};

void start_case(Run& run, unsigned long long number);

void case_body(Run& run) {
    run.work.run();
    if (auto const number = run.next.fetch_add(1); number < run.count) {
        start_case(run, number);
    }
}

void start_case(Run& run, unsigned long long number) {
    char name[32];
    std::snprintf(name, sizeof name, "case_%06llu", number);
    auto started =
        verdict::platform::Thread::start([&run] { case_body(run); }, run.stack_size, name);
    {
        std::lock_guard const guard(run.lock);
        if (started) {
            run.to_join.push_back(std::move(started).value());
        } else {
            std::fprintf(stderr, "successor_threads: %s\n", started.error().describe().c_str());
            run.failed = true;
        }
        ++run.handed;
    }
    run.made.notify_one();
}

} // namespace

int main() {
    Run run;
    run.work = bench::Work::from_settings();
    run.count = bench::setting("MANY_CASES_COUNT", 1000);
    run.stack_size = verdict::worker_stack_size();
    auto const in_flight =
        static_cast<unsigned long long>(verdict::default_worker_count(verdict::process_settings()));
    for (unsigned long long i = 0; i < in_flight; ++i) {
        if (auto const number = run.next.fetch_add(1); number < run.count) {
            start_case(run, number);
        }
    }
    for (unsigned long long joined = 0; joined < run.count;) {
        std::unique_lock guard(run.lock);
        run.made.wait(guard, [&] { return !run.to_join.empty() || run.failed; });
        if (run.to_join.empty()) {
            break;
        }
        auto thread = std::move(run.to_join.front());
        run.to_join.pop_front();
        guard.unlock();
        thread.join();
        ++joined;
    }
    // A refused start ended its chain; the others end on their own.
    std::unique_lock guard(run.lock);
    while (!run.to_join.empty()) {
        auto thread = std::move(run.to_join.front());
        run.to_join.pop_front();
        guard.unlock();
        thread.join();
        guard.lock();
    }
    return run.failed ? 1 : 0;
}
