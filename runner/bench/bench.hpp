#pragma once

// Measuring benchmarks and writing their results.

#include "verdict/bencher.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// The p-th percentile (0 <= p <= 100), interpolating linearly between neighbouring samples.
double percentile(std::vector<double> samples, double p);

// The sum of the samples as if added without rounding, rounded once at the end.
double exact_sum(const std::vector<double>& samples);

struct BenchMeasurement {
    BenchSummary summary;
    std::uint64_t throughput = 0; // MB/s (10^6 bytes), 0 when no bytes were declared
};

std::uint64_t throughput_of(const BenchSummary& summary, std::uint64_t bytes_per_iteration);

// "1,234,567.89": thousands separated by commas, always two decimals.
std::string group_thousands(double nanoseconds);

// "      1,234.50 ns/iter (+/- 12.00) = 42 MB/s"
std::string format_bench_result(const BenchMeasurement& measurement);

// How the measuring routine spends its time.
struct BenchPlan {
    // A sample is taken from a batch of iterations lasting at least this long, so that the
    // clock's resolution and the cost of reading it do not matter.
    std::chrono::nanoseconds sample_time = std::chrono::milliseconds(1);
    // Running the operation at least this long before sampling lets caches and branch
    // predictors settle.
    std::chrono::nanoseconds warm_up_time = std::chrono::milliseconds(50);
    std::size_t sample_count = 50;
    // Once the operation has run this long in all, warm-up included, no further sample is
    // taken, so a slow operation yields fewer samples rather than a long wait.
    std::chrono::nanoseconds time_budget = std::chrono::seconds(2);
    // Batch sizes double up to this; an operation too fast to register on the clock stops here.
    std::uint64_t max_iterations = std::uint64_t{1} << 40;
};

// Runs the operation the given number of times and says how long that took.
using TimedBatch = std::function<std::chrono::nanoseconds(std::uint64_t iterations)>;

// The per-iteration nanoseconds of each sample (at least one, at most plan.sample_count).
std::vector<double> take_samples(const TimedBatch& timed_batch, const BenchPlan& plan = {});

// What a measured benchmark yields: the measurement, or nothing when the body returned an error
// text or raised. A body that measured nothing yields the summary of the single sample 0.
std::optional<BenchMeasurement> measure_benchmark(const BenchEntry& body);

} // namespace verdict
