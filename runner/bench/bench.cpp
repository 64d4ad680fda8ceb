#include "runner/bench/bench.hpp"

#include "runner/case/failure_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace verdict {

BenchSummary BenchSummary::of(const std::vector<double>& samples) {
    BenchSummary summary;
    if (samples.empty()) {
        return summary;
    }
    summary.sum = exact_sum(samples);
    summary.min = samples.front();
    summary.max = samples.front();
    for (double const sample : samples) {
        summary.min = std::min(summary.min, sample);
        summary.max = std::max(summary.max, sample);
    }
    summary.median = percentile(samples, 50);
    return summary;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    if (samples.size() == 1 || p >= 100) {
        return samples.back();
    }
    double const rank = p / 100 * static_cast<double>(samples.size() - 1);
    // Rounding can bring a p just under 100 to the last rank; the lower neighbour must still
    // have one above it.
    auto const lower =
        std::min(static_cast<std::size_t>(std::max(std::floor(rank), 0.0)), samples.size() - 2);
    double const low = samples[lower];
    return low + (samples[lower + 1] - low) * (rank - static_cast<double>(lower));
}

double exact_sum(const std::vector<double>& samples) {
    // Non-overlapping partial sums: each addition's rounding error is kept as a partial of its
    // own instead of being lost.
    std::vector<double> partials;
    for (double x : samples) {
        std::size_t kept = 0;
        for (double const y : partials) {
            double const a = std::fabs(y) > std::fabs(x) ? y : x;
            double const b = std::fabs(y) > std::fabs(x) ? x : y;
            double const hi = a + b;
            double const lo = b - (hi - a);
            if (lo != 0) {
                partials[kept++] = lo;
            }
            x = hi;
        }
        partials.resize(kept);
        partials.push_back(x);
    }
    double total = 0;
    for (double const partial : partials) {
        total += partial;
    }
    return total;
}

std::uint64_t throughput_of(const BenchSummary& summary, std::uint64_t bytes_per_iteration) {
    if (bytes_per_iteration == 0) {
        return 0;
    }
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // 2^64; a median at or above it would not convert.
    constexpr double beyond_u64 = 18446744073709551616.0;
    std::uint64_t ns_per_iteration = 0;
    if (summary.median >= beyond_u64) {
        ns_per_iteration = max;
    } else if (summary.median > 0) {
        ns_per_iteration = static_cast<std::uint64_t>(summary.median);
    }
    ns_per_iteration = std::max<std::uint64_t>(ns_per_iteration, 1);
    // Saturates rather than wrapping: an absurd byte count then shows as the largest rate, not
    // as a small one.
    std::uint64_t const scaled =
        bytes_per_iteration > max / 1000 ? max : bytes_per_iteration * 1000;
    return scaled / ns_per_iteration;
}

namespace {

std::string printed(const char* format, double value) {
    char buffer[400]; // room for the widest double in fixed notation
    int const length = std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The integer part of n / power, n's fraction dropped first.
std::string group_value(double n, double power) {
    constexpr double beyond_u64 = 18446744073709551616.0;
    if (n < beyond_u64) {
        auto const whole = static_cast<std::uint64_t>(n) / static_cast<std::uint64_t>(power);
        return std::to_string(whole);
    }
    return printed("%.0f", std::floor(std::trunc(n) / power));
}

} // namespace

std::string group_thousands(double nanoseconds) {
    double n = nanoseconds;
    if (!std::isfinite(n)) {
        return printed("%.2f", n);
    }
    std::string text;
    bool started = false;
    // Groups of thousands up to the billions; what is above them stays whole in the first group
    // (10^12 gives "1000,000,000,000.00"), as the result text has always been written.
    for (double const power : {1e9, 1e6, 1e3}) {
        if (started || n / power >= 1) {
            std::string group = group_value(n, power);
            if (started && group.size() < 3) {
                group.insert(0, 3 - group.size(), '0');
            }
            text += group;
            text += ',';
            started = true;
        }
        n = std::fmod(n, power);
    }
    // A remainder that rounds up to 1000 (999.999) is written "1000.00" in this place, with no
    // carry into the group before: the groups are taken in one pass.
    text += printed(started ? "%06.2f" : "%.2f", n);
    return text;
}

std::string format_bench_result(const BenchMeasurement& measurement) {
    std::string const median = group_thousands(measurement.summary.median);
    std::string text;
    if (median.size() < 14) {
        text.assign(14 - median.size(), ' ');
    }
    text += median;
    text += " ns/iter (+/- ";
    text += group_thousands(measurement.summary.max - measurement.summary.min);
    text += ')';
    if (measurement.throughput != 0) {
        text += " = " + std::to_string(measurement.throughput) + " MB/s";
    }
    return text;
}

std::vector<double> take_samples(const TimedBatch& timed_batch, const BenchPlan& plan) {
    using std::chrono::nanoseconds;
    nanoseconds spent{0};
    auto const timed = [&](std::uint64_t iterations) {
        nanoseconds const elapsed = std::max(timed_batch(iterations), nanoseconds{0});
        spent += elapsed;
        return elapsed;
    };

    // Warm-up, which also finds the batch size: double it until one batch lasts a sample's
    // time, then keep running batches of that size until the warm-up time is filled. A slow
    // operation passes both tests with its first batch.
    std::uint64_t iterations = 1;
    nanoseconds last_batch{0};
    for (;;) {
        last_batch = timed(iterations);
        bool const long_enough = last_batch >= plan.sample_time;
        if (spent >= plan.time_budget || (long_enough && spent >= plan.warm_up_time)) {
            break;
        }
        if (!long_enough) {
            if (iterations > plan.max_iterations / 2) {
                break;
            }
            iterations *= 2;
        }
    }

    auto const per_iteration = [&](nanoseconds elapsed) {
        return static_cast<double>(elapsed.count()) / static_cast<double>(iterations);
    };
    std::vector<double> samples;
    if (spent >= plan.time_budget) {
        // The warm-up alone used the budget: its last batch is the one sample there is time
        // for.
        samples.push_back(per_iteration(last_batch));
        return samples;
    }
    do {
        samples.push_back(per_iteration(timed(iterations)));
    } while (samples.size() < plan.sample_count && spent < plan.time_budget);
    return samples;
}

void Bencher::run_batches(void (*run_batch)(const void* operation, std::uint64_t iterations),
                          const void* operation) {
    if (mode_ == Mode::Single) {
        run_batch(operation, 1);
        return;
    }
    auto const timed_batch = [&](std::uint64_t iterations) {
        auto const start = std::chrono::steady_clock::now();
        run_batch(operation, iterations);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
    };
    summary_ = BenchSummary::of(take_samples(timed_batch));
    measured_ = true;
}

std::optional<BenchSummary> Bencher::summary() const {
    if (!measured_) {
        return std::nullopt;
    }
    return summary_;
}

namespace detail {
void escape(const void*) {}
} // namespace detail

std::optional<BenchMeasurement> measure_benchmark(const BenchEntry& body) {
    Bencher bencher(Bencher::Mode::Auto);
    try {
        if (body(bencher)) {
            return std::nullopt; // the error text is not shown for a benchmark
        }
    } catch (const AssertionFailure&) {
        return std::nullopt; // already reported where it was raised
    } catch (...) {
        return std::nullopt;
    }
    auto const summary = bencher.summary();
    if (!summary) {
        return BenchMeasurement{BenchSummary::of({0.0}), 0};
    }
    return BenchMeasurement{*summary, throughput_of(*summary, bencher.bytes)};
}

} // namespace verdict
