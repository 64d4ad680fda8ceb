#pragma once

// The run rules: the shuffled order, the worker count, the time limits and the stack size.

#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict {

using Duration = std::chrono::nanoseconds;

struct TimeThreshold {
    Duration warn;
    Duration critical; // never shorter than warn

    bool operator==(const TimeThreshold&) const = default;
};

struct TimeOptions {
    bool fail_on_excess = false; // --ensure-time: a case that reaches its critical time fails
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    bool operator==(const TimeOptions&) const = default;
};

// The seed to shuffle with: the given one; else, when shuffling, the wall clock in nanoseconds
// since 1970 (kept to 64 bits); else none. A clock before 1970 is a fatal stop.
std::optional<std::uint64_t> choose_shuffle_seed(std::optional<std::uint64_t> shuffle_seed,
                                                 bool shuffle);

// What the shuffled order is a function of, besides the seed.
struct ShuffleKey {
    std::string_view name;
    bool padded; // a benchmark run as one, whose name the console report pads
};

// The order to put n items in: position i of the result holds the index of the item that goes
// there. The same seed and keys give the same order on every run and every system.
std::vector<std::size_t> shuffled_positions(std::uint64_t seed,
                                            const std::vector<ShuffleKey>& keys);

// Reorders the cases in place; `key_of` gives each one's ShuffleKey.
template <class Item, class KeyOf>
void shuffle_order(std::uint64_t seed, std::vector<Item>& items, KeyOf key_of) {
    std::vector<ShuffleKey> keys;
    keys.reserve(items.size());
    for (auto const& item : items) {
        keys.push_back(key_of(item));
    }
    std::vector<Item> ordered;
    ordered.reserve(items.size());
    for (std::size_t const index : shuffled_positions(seed, keys)) {
        ordered.push_back(std::move(items[index]));
    }
    items = std::move(ordered);
}

// The number of workers when --test-threads is not given: the thread-count setting, or the
// processors available, or 1. A setting that is not a positive integer is a fatal stop.
std::uint64_t default_worker_count(const Settings& settings);

// A time-threshold setting: "WARN,CRITICAL" in milliseconds, or the default when it is not set.
// A malformed value is a fatal stop.
TimeThreshold read_time_threshold(const Settings& settings, Setting which, TimeThreshold fallback);

Duration warn_time(const TimeOptions& options, const CaseDescriptor& descriptor);
Duration critical_time(const TimeOptions& options, const CaseDescriptor& descriptor);
inline bool reaches(Duration time, Duration threshold) {
    return time >= threshold;
}

// The least stack a worker thread is given, whatever the setting says: room for the runner's own
// frames under a case's.
inline constexpr std::size_t least_worker_stack = std::size_t{128} << 10;

// The stack size of every worker thread: the stack-size setting of the process when it is a
// number of bytes (raised to least_worker_stack), else 2 MiB.
std::size_t worker_stack_size();

} // namespace verdict
