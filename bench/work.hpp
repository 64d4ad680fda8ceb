// The work each measured case does, the same in every program compared (many_cases,
// bare_threads, fixed_pool, gtest_cases): MANY_CASES_WORK_US microseconds (default 0) of
// MANY_CASES_WORK_KIND work (default clock):
// - clock: the thread polls its own processor-time clock until that much has passed, so the
//   work follows the clock, and a slow clock call makes it longer in calls, not in time;
// - compute: a chain of integer arithmetic, as many steps as that many microseconds took on this
//   machine when the program started (calibrated once, before any case), so every program does
//   the same amount of computation however the processors are shared while the cases run.
#pragma once

#include "runner/platform/environment.hpp"
#include "runner/platform/threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

inline unsigned long long setting(std::string_view name, unsigned long long fallback) {
    auto const value = verdict::platform::env_text(name);
    return value.is_set() ? std::stoull(value.value) : fallback;
}

// Each step depends on the one before, so the compiler can neither fold nor vectorise the loop.
inline std::uint64_t mix_steps(std::uint64_t state, std::uint64_t steps) {
    for (std::uint64_t i = 0; i < steps; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        state ^= state >> 29;
    }
    return state;
}

// Where results go so that the steps making them are not optimised away.
inline std::atomic<std::uint64_t> kept_result{0};

// Steps per microsecond: the fastest of several short timed runs (about 1 ms in all), so that a
// run slowed by other work on the machine does not lower it.
inline double calibrate_steps_per_us() {
    constexpr std::uint64_t steps = std::uint64_t{1} << 16;
    double best = 0;
    std::uint64_t state = 1;
    for (int run = 0; run < 12; ++run) {
        auto const start = std::chrono::steady_clock::now();
        state = mix_steps(state, steps);
        std::chrono::duration<double, std::micro> const took =
            std::chrono::steady_clock::now() - start;
        if (took.count() > 0) {
            best = std::max(best, static_cast<double>(steps) / took.count());
        }
    }
    kept_result.store(state, std::memory_order_relaxed);
    return best;
}

enum class WorkKind { clock, compute };

struct Work {
    WorkKind kind = WorkKind::clock;
    std::chrono::microseconds duration{0};
    std::uint64_t steps = 0; // compute: the calibrated steps for `duration`

    // From the settings; calibrates when there is computation to do. A kind other than clock or
    // compute stops the program, so that a mistyped setting measures nothing.
    static Work from_settings() {
        Work work;
        work.duration = std::chrono::microseconds(setting("MANY_CASES_WORK_US", 0));
        auto const kind = verdict::platform::env_text("MANY_CASES_WORK_KIND");
        if (kind.is_set() && kind.value == "compute") {
            work.kind = WorkKind::compute;
        } else if (kind.is_set() && kind.value != "clock") {
            std::fprintf(stderr, "MANY_CASES_WORK_KIND must be clock or compute, not \"%s\"\n",
                         kind.value.c_str());
            std::exit(2);
        }
        if (work.kind == WorkKind::compute && work.duration.count() > 0) {
            work.steps = static_cast<std::uint64_t>(static_cast<double>(work.duration.count()) *
                                                    calibrate_steps_per_us());
        }
        return work;
    }

    void run() const {
        if (kind == WorkKind::compute) {
            if (steps > 0) {
                kept_result.store(mix_steps(steps, steps), std::memory_order_relaxed);
            }
            return;
        }
        if (duration.count() == 0) {
            return;
        }
        auto const start = verdict::platform::thread_cpu_time();
        while (verdict::platform::thread_cpu_time() - start < duration) {
        }
    }
};

} // namespace bench
