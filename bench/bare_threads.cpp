// The floor the runner is measured against: only what running cases on threads costs, with none
// of the runner. It starts MANY_CASES_COUNT threads (default 1000), each named like a case of
// many_cases and given the runner's worker stack size, at most the runner's worker count at once,
// and each does the work of one case of many_cases (bench/work.hpp). The settings are the ones
// many_cases and the runner read, so one environment configures both.
#include "bench/work.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/platform/threads.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The slots whose thread has done its work. A slot is refilled as soon as its thread is done,
// as the runner refills one, so that the count in flight stays at the limit.
struct Finished {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::size_t> slots;
};

} // namespace

int main() {
    auto const count = bench::setting("MANY_CASES_COUNT", 1000);
    auto const work = bench::Work::from_settings();
    std::size_t const stack_size = verdict::worker_stack_size();
    auto const in_flight =
        static_cast<std::size_t>(verdict::default_worker_count(verdict::process_settings()));

    std::vector<std::optional<verdict::platform::Thread>> threads(in_flight);
    std::vector<std::size_t> free_slots;
    for (std::size_t slot = in_flight; slot > 0; --slot) {
        free_slots.push_back(slot - 1);
    }
    Finished finished;
    std::vector<std::size_t> done;
    for (unsigned long long i = 0; i < count; ++i) {
        if (free_slots.empty()) {
            {
                std::unique_lock guard(finished.lock);
                finished.arrived.wait(guard, [&] { return !finished.slots.empty(); });
                done.swap(finished.slots);
            }
            for (std::size_t const slot : done) {
                threads[slot]->join();
                threads[slot].reset();
                free_slots.push_back(slot);
            }
            done.clear();
        }
        std::size_t const slot = free_slots.back();
        free_slots.pop_back();
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        auto started = verdict::platform::Thread::start(
            [&work, slot, &finished] {
                work.run();
                {
                    std::lock_guard const guard(finished.lock);
                    finished.slots.push_back(slot);
                }
                finished.arrived.notify_one();
            },
            stack_size, name);
        if (!started) {
            std::fprintf(stderr, "bare_threads: %s\n", started.error().describe().c_str());
            return 1;
        }
        threads[slot].emplace(std::move(started).value());
    }
    for (auto& thread : threads) {
        if (thread) {
            thread->join();
        }
    }
    return 0;
}
