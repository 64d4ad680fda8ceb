#pragma once

#include "case.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace verdict {

// Figures of a benchmark's samples (per-iteration times in nanoseconds, at least one).
struct BenchSummary {
    double sum = 0; // exact: no sample's contribution is lost to rounding
    double min = 0;
    double max = 0;
    double median = 0;

    static BenchSummary of(const std::vector<double>& samples);
};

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

namespace detail {
void escape(const void* address);
}

// Keeps the compiler from discarding a value a benchmark computes.
template <class T>
void black_box(T&& value) {
#if defined(__GNUC__) || defined(__clang__)
    // The value's address goes to code the compiler cannot see into, which may read memory.
    asm volatile("" : : "r"(&value) : "memory");
#else
    detail::escape(&value);
#endif
}

// The measuring context handed to a benchmark body.
class Bencher {
public:
    enum class Mode { Auto, Single };

    explicit Bencher(Mode mode) : mode_(mode) {}

    Mode mode() const noexcept { return mode_; }

    // Times `operation` (mode Auto: repeatedly, storing the summary; mode Single: once, no
    // summary).
    template <class Operation>
    void iter(Operation&& operation) {
        run_batches([&operation](std::uint64_t iterations) {
            for (std::uint64_t i = 0; i < iterations; ++i) {
                if constexpr (std::is_void_v<std::invoke_result_t<Operation&>>) {
                    operation();
                } else {
                    black_box(operation());
                }
            }
        });
    }

    // Bytes one iteration processes; 0 unless the body sets it.
    std::uint64_t bytes = 0;

    const std::optional<BenchSummary>& summary() const noexcept { return summary_; }

private:
    void run_batches(const std::function<void(std::uint64_t iterations)>& run_batch);

    Mode mode_;
    std::optional<BenchSummary> summary_;
};

namespace detail {
// A benchmark body that returns nothing, or an outcome.
template <class Body>
BenchEntry bench_entry(Body body) {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, Bencher&>>) {
        return [body = std::move(body)](Bencher& bencher) mutable -> EntryOutcome {
            body(bencher);
            return std::nullopt;
        };
    } else {
        return BenchEntry(std::move(body));
    }
}
} // namespace detail

// A benchmark; its body takes the measuring context and returns nothing or an EntryOutcome.
template <class Body>
CaseDeclaration bench(std::string name, Body body, SourcePosition where = SourceHere::current()) {
    return CaseDeclaration(std::move(name), detail::bench_entry(std::move(body)), where);
}

// What a measured benchmark yields: the measurement, or nothing when the body returned an error
// text or raised. A body that measured nothing yields the summary of the single sample 0.
std::optional<BenchMeasurement> measure_benchmark(const BenchEntry& body);

} // namespace verdict
