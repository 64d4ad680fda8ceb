// The floor for a given number of workers: a fixed pool of verdict::default_worker_count()
// threads (the runner's default: the processors available), started once, each taking the next
// case number from one shared counter and doing that case's work (bench/work.hpp) until
// MANY_CASES_COUNT cases (default 1000) are done. No thread per case, no reports, no capture: what
// running the cases on that many workers costs at the least.
#include "bench/work.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/platform/threads.hpp"

#include <atomic>
#include <cstdio>
#include <vector>

int main() {
    auto const count = bench::setting("MANY_CASES_COUNT", 1000);
    auto const work = bench::Work::from_settings();
    auto const workers = verdict::default_worker_count(verdict::process_settings());
    std::atomic<unsigned long long> next{0};
    std::vector<verdict::platform::Thread> threads;
    threads.reserve(workers);
    for (std::uint64_t w = 0; w < workers; ++w) {
        char name[32];
        std::snprintf(name, sizeof name, "worker_%02llu", static_cast<unsigned long long>(w));
        auto started = verdict::platform::Thread::start(
            [&work, &next, count] {
                while (next.fetch_add(1, std::memory_order_relaxed) < count) {
                    work.run();
                }
            },
            verdict::worker_stack_size(), name);
        if (!started) {
            std::fprintf(stderr, "fixed_pool: %s\n", started.error().describe().c_str());
            return 1;
        }
        threads.push_back(std::move(started).value());
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return 0;
}
