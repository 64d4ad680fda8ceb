// The floor the runner is measured against: only what running cases on threads costs, with none
// of the runner. It starts MANY_CASES_COUNT threads (default 1000), each named like a case of
// many_cases and given the runner's worker stack size, at most the runner's worker count at once,
// and each spends MANY_CASES_WORK_US microseconds of its own processor time (default 0). The
// settings are the ones many_cases and the runner read, so one environment configures both.
#include "runner/platform/platform.hpp"
#include "runner/run_rules.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

unsigned long long setting(std::string_view name, unsigned long long fallback) {
    auto const value = verdict::platform::env_text(name);
    return value.is_set() ? std::stoull(value.value) : fallback;
}

} // namespace

int main() {
    auto const count = setting("MANY_CASES_COUNT", 1000);
    auto const work = std::chrono::microseconds(setting("MANY_CASES_WORK_US", 0));
    std::size_t const stack_size = verdict::worker_stack_size();
    auto const in_flight = static_cast<std::size_t>(verdict::default_worker_count());

    // A ring of the threads in flight: the oldest is joined to make room for the next, which
    // keeps the count in flight at the limit without any queue or lock of our own.
    std::vector<std::optional<verdict::platform::Thread>> ring(in_flight);
    for (unsigned long long i = 0; i < count; ++i) {
        auto& slot = ring[i % in_flight];
        if (slot) {
            slot->join();
        }
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        auto started = verdict::platform::Thread::start(
            [work] {
                auto const start = verdict::platform::thread_cpu_time();
                while (verdict::platform::thread_cpu_time() - start < work) {
                }
            },
            stack_size, name);
        if (!started) {
            std::fprintf(stderr, "bare_threads: %s\n", started.error().describe().c_str());
            return 1;
        }
        slot.emplace(std::move(started).value());
    }
    for (auto& thread : ring) {
        if (thread) {
            thread->join();
        }
    }
    return 0;
}
