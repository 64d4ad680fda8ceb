/*
 * Checks the benchmark code at three levels, from plain arithmetic up to whole measurements.
 * Tables of inputs and expected results pin down the text formatting, percentiles, exact sums and
 * throughput. Sampling is driven by fake batches that return computed durations, so the budget,
 * warm-up and batch size rules are tested without depending on machine speed. Tests that time real
 * work through `Bencher::iter` and `measure_benchmark` assert only bounds and orderings, because
 * exact times vary. Limits are read from a default `BenchPlan` instead of being repeated here.
 */
#include "runner/bench/bench.hpp"

#include "runner/case/failure_report.hpp"
#include "verdict/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using verdict::Bencher;
using verdict::BenchMeasurement;
using verdict::BenchSummary;

constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

BenchSummary with_median(double median) {
    BenchSummary summary;
    summary.median = median;
    return summary;
}

// Puts a silent failure hook in place for one test, so expected failures print nothing.
class SilentFailures {
public:
    // `set_failure_hook` returns the hook it replaces, which the destructor puts back. Nested
    // instances must therefore end in reverse order, as locals do, and copying is deleted because
    // a copy would restore the hook a second time.
    SilentFailures() : previous_(verdict::set_failure_hook([](const verdict::FailureReport&) {})) {}
    SilentFailures(const SilentFailures&) = delete;
    SilentFailures& operator=(const SilentFailures&) = delete;
    ~SilentFailures() { verdict::set_failure_hook(previous_); }

private:
    verdict::FailureHook previous_;
};

TEST(BenchText, GroupThousands) {
    struct Case {
        double nanoseconds;
        const char* text;
    };
    // Each group of three digits is set apart by a comma and the fraction is rounded to two
    // places. In the last row 1999.999 splits into 1 and 999.999; the second part rounds to
    // 1000.00 on its own, giving "1,1000.00".
    for (auto const& [nanoseconds, text] : {
             Case{0, "0.00"},
             Case{0.25, "0.25"},
             Case{5, "5.00"},
             Case{999.5, "999.50"},
             Case{1000, "1,000.00"},
             Case{1234567.891, "1,234,567.89"},
             Case{1002003.04, "1,002,003.04"},
             Case{1000000005, "1,000,000,005.00"},
             Case{12345678901.2, "12,345,678,901.20"},
             // The last group's rounding is not carried into the group before.
             Case{999.999, "1000.00"},
             Case{1999.999, "1,1000.00"},
         }) {
        EXPECT_EQ(verdict::group_thousands(nanoseconds), text) << nanoseconds;
    }
}

TEST(BenchText, FormatBenchResult) {
    auto const measurement = [](double median, double min, double max, std::uint64_t throughput) {
        BenchMeasurement m;
        m.summary.median = median;
        m.summary.min = min;
        m.summary.max = max;
        m.throughput = throughput;
        return m;
    };
    struct Case {
        BenchMeasurement measurement;
        const char* text;
    };
    // The figure after +/- is max minus min, so 1012 and 1000 give 12.00, and the median plays no
    // part in it. The median is right-aligned in 14 characters: "1,234.50" has 8, so 6 spaces come
    // first. A throughput of 0 leaves out the "= ... MB/s" part altogether.
    for (auto const& [m, text] : {
             Case{measurement(1234.5, 1000, 1012, 42),
                  "      1,234.50 ns/iter (+/- 12.00) = 42 MB/s"},
             Case{measurement(0, 0, 0, 0), "          0.00 ns/iter (+/- 0.00)"},
             // A value wider than the field is not cut.
             Case{measurement(12345678901.2, 5, 1005, 0),
                  "12,345,678,901.20 ns/iter (+/- 1,000.00)"},
         }) {
        EXPECT_EQ(verdict::format_bench_result(m), text);
    }
}

TEST(BenchStatistics, Percentile) {
    struct Case {
        std::vector<double> samples;
        double p;
        double expected;
    };
    // Samples may come unsorted, and a percentile between two ranks is interpolated. For p = 90 of
    // five samples the rank is 0.9 x 4 = 3.6, which lies 0.6 of the way from 4 to 5 in sorted
    // order, hence 4.6.
    for (auto const& [samples, p, expected] : {
             Case{{7}, 0, 7},
             Case{{7}, 50, 7},
             Case{{3, 1, 2}, 100, 3},
             Case{{20, 10}, 50, 15},
             Case{{20, 10}, 0, 10},
             Case{{5, 1, 4, 2, 3}, 25, 2},
             Case{{5, 1, 4, 2, 3}, 90, 4.6},
         }) {
        EXPECT_DOUBLE_EQ(verdict::percentile(samples, p), expected)
            << "p=" << p << " of " << samples.size() << " samples";
    }
}

TEST(BenchStatistics, ExactSumKeepsWhatNaiveAdditionLoses) {
    struct Case {
        std::vector<double> samples;
        double expected;
    };
    // Doubles near 1e16 are 2 apart, so adding 1.0 twice in turn rounds back to 1e16 each time,
    // while the true sum is 1e16 + 2. Adding 0.1 ten times in turn likewise ends just below 1.0.
    for (auto const& [samples, expected] : {
             Case{{1e100, 1.0, -1e100}, 1.0},
             Case{{1e16, 1.0, 1.0}, 1e16 + 2},
             Case{std::vector<double>(10, 0.1), 1.0},
             Case{{0.0}, 0.0},
         }) {
        // Compared exactly on purpose: a tolerance of a few units in the last place would accept
        // the very rounding errors this table is meant to catch.
        EXPECT_EQ(verdict::exact_sum(samples), expected);
    }
}

TEST(BenchStatistics, SummaryOfSamples) {
    auto const two = BenchSummary::of({20, 10});
    EXPECT_EQ(two.median, 15);
    EXPECT_EQ(two.max - two.min, 10);
    EXPECT_EQ(two.sum, 30);

    // Added in order without care, the small samples would round away.
    auto const mixed = BenchSummary::of({1e16, 1, 1, 4, 8});
    EXPECT_EQ(mixed.min, 1);
    EXPECT_EQ(mixed.max, 1e16);
    EXPECT_EQ(mixed.median, 4);
    // Plain left-to-right addition would lose both ones and end at 1e16 + 12.
    EXPECT_EQ(mixed.sum, 1e16 + 14);
}

TEST(BenchThroughput, Rules) {
    struct Case {
        double median;
        std::uint64_t bytes;
        std::uint64_t expected;
    };
    // Throughput is bytes x 1000 divided by the whole nanoseconds of the median, which is
    // megabytes per second. For 333.9 that is 1000000 / 333 = 3003, rounded down. The 1e30 median
    // is too large for a 64-bit integer, where a plain cast would be undefined behaviour, and must
    // still give 0.
    for (auto const& [median, bytes, expected] : {
             Case{1000, 0, 0},
             Case{0, 0, 0},
             Case{1000, 1024, 1024},
             Case{333.9, 1000, 3003}, // the median's fraction is dropped first
             Case{0.4, 5, 5000},      // below 1 ns the divisor is 1
             Case{-3, 5, 5000},
             Case{1e6, u64_max, u64_max / 1000000}, // bytes x 1000 saturates
             Case{1e30, 1000, 0},
         }) {
        EXPECT_EQ(verdict::throughput_of(with_median(median), bytes), expected)
            << "median " << median << ", bytes " << bytes;
    }
}

// A batch that takes `per_iteration` for each iteration, on no clock at all.
struct FakeOperation {
    std::chrono::nanoseconds per_iteration;
    std::uint64_t iterations_run = 0;
    std::uint64_t largest_batch = 0;
    std::chrono::nanoseconds time_run{0};

    // The returned function holds a pointer to this object, so the object must stay alive and in
    // place while batches run.
    verdict::TimedBatch batch() {
        return [this](std::uint64_t iterations) {
            iterations_run += iterations;
            largest_batch = std::max(largest_batch, iterations);
            // The cast keeps the duration's count signed; multiplying by an unsigned count would
            // make the result an unsigned duration.
            auto const elapsed = per_iteration * static_cast<std::int64_t>(iterations);
            time_run += elapsed;
            return elapsed;
        };
    }
};

TEST(BenchSampling, StaysWithinTheBudgetWhateverTheOperationCosts) {
    verdict::BenchPlan const plan;
    // At 0 ns no batch ever takes longer by growing, so elapsed time alone cannot stop the growth.
    // At the other end, a single iteration of 10 s must still yield a sample.
    for (auto const cost :
         {0ns, 1ns, std::chrono::nanoseconds(1us), std::chrono::nanoseconds(200ms),
          std::chrono::nanoseconds(1s), std::chrono::nanoseconds(10s)}) {
        SCOPED_TRACE(testing::Message() << cost.count() << " ns per iteration");
        FakeOperation operation{cost};
        auto const samples = verdict::take_samples(operation.batch(), plan);

        ASSERT_FALSE(samples.empty());
        EXPECT_LE(samples.size(), plan.sample_count);
        for (double const sample : samples) {
            EXPECT_TRUE(std::isfinite(sample));
            EXPECT_DOUBLE_EQ(sample, static_cast<double>(cost.count()));
        }
        EXPECT_LE(operation.largest_batch, plan.max_iterations);
        // The budget is checked between batches, so at most one batch runs past it.
        auto const one_batch = cost * static_cast<std::int64_t>(operation.largest_batch);
        EXPECT_LE(operation.time_run, plan.time_budget + one_batch) << operation.time_run.count();
    }
}

TEST(BenchSampling, FastOperationFillsEverySampleFromALongEnoughBatch) {
    verdict::BenchPlan const plan;
    std::vector<std::uint64_t> batches;
    auto const samples = verdict::take_samples(
        [&](std::uint64_t iterations) {
            batches.push_back(iterations);
            return std::chrono::nanoseconds(static_cast<std::int64_t>(iterations) * 3);
        },
        plan);
    ASSERT_EQ(samples.size(), plan.sample_count);
    // Strictly more batches than samples shows that some ran before sampling. It also keeps the
    // iterator arithmetic below inside the vector, so this must stop the test on failure.
    ASSERT_GT(batches.size(), samples.size());
    // The sampled batches are the last ones, all of the calibrated size.
    auto const sampled = batches.back();
    EXPECT_GE(std::chrono::nanoseconds(static_cast<std::int64_t>(sampled) * 3), plan.sample_time);
    EXPECT_TRUE(std::all_of(batches.end() - static_cast<std::ptrdiff_t>(samples.size()),
                            batches.end(), [&](std::uint64_t b) { return b == sampled; }));
    // Warm-up ran the operation for at least its time before sampling.
    auto const warm_up = std::accumulate(
        batches.begin(), batches.end() - static_cast<std::ptrdiff_t>(samples.size()),
        std::uint64_t{0});
    EXPECT_GE(std::chrono::nanoseconds(static_cast<std::int64_t>(warm_up) * 3), plan.warm_up_time);
}

TEST(Bencher, SingleModeRunsTheOperationOnceAndMakesNoSummary) {
    Bencher bencher(Bencher::Mode::Single);
    int runs = 0;
    bencher.iter([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(bencher.mode(), Bencher::Mode::Single);
    EXPECT_FALSE(bencher.summary().has_value());
}

TEST(Bencher, SlowOperationRunsOnlyAFewIterations) {
    Bencher bencher(Bencher::Mode::Auto);
    std::int64_t runs = 0;
    bencher.iter([&] {
        ++runs;
        std::this_thread::sleep_for(200ms);
    });
    ASSERT_TRUE(bencher.summary().has_value());
    // The quotient of two durations is a whole number, rounded down. The extra 2 leaves room for
    // the lost remainder and for a run that begins within the budget and ends past it.
    EXPECT_LE(runs, verdict::BenchPlan{}.time_budget / 200ms + 2);
    // `sleep_for` blocks for at least the time asked, so no sample can fall below 200 ms, or 200e6
    // ns.
    EXPECT_GE(bencher.summary()->min, 200e6);
}

TEST(MeasureBenchmark, BodyThatMeasuresNothingGivesZeroFigures) {
    auto const measured = verdict::measure_benchmark([](Bencher& bencher) -> verdict::EntryOutcome {
        bencher.bytes = 100; // declared, but nothing measured: still no throughput
        return std::nullopt;
    });
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(measured->summary.sum, 0);
    EXPECT_EQ(measured->summary.min, 0);
    EXPECT_EQ(measured->summary.max, 0);
    EXPECT_EQ(measured->summary.median, 0);
    EXPECT_EQ(measured->throughput, 0u);
    EXPECT_EQ(verdict::format_bench_result(*measured),
              std::string(10, ' ') + "0.00 ns/iter (+/- 0.00)");
}

TEST(MeasureBenchmark, FailingBodyGivesNothing) {
    SilentFailures silent;
    std::vector<std::pair<const char*, verdict::BenchEntry>> const bodies = {
        {"error text",
         [](Bencher&) -> verdict::EntryOutcome {
             return "broken";
         }},
        {"assertion",
         [](Bencher& bencher) -> verdict::EntryOutcome {
             // The body's own return value below means success, so an empty result here has to
             // come from the failed assertion inside the timed operation.
             bencher.iter([] { VERDICT_ASSERT(false, "x"); });
             return std::nullopt;
         }},
        {"exception",
         [](Bencher&) -> verdict::EntryOutcome {
             throw std::runtime_error("no");
         }},
    };
    for (auto const& [name, body] : bodies) {
        EXPECT_FALSE(verdict::measure_benchmark(body).has_value()) << name;
    }
}

TEST(MeasureBenchmark, RealWorkGivesConsistentFigures) {
    std::vector<std::uint32_t> const data(1000, 7);
    auto const measured =
        verdict::measure_benchmark([&](Bencher& bencher) -> verdict::EntryOutcome {
            bencher.bytes = data.size() * sizeof(std::uint32_t);
            bencher.iter(
                [&] { return std::accumulate(data.begin(), data.end(), std::uint64_t{0}); });
            return std::nullopt;
        });
    ASSERT_TRUE(measured.has_value());
    auto const& s = measured->summary;
    EXPECT_GT(s.min, 0);
    EXPECT_LE(s.min, s.median);
    EXPECT_LE(s.median, s.max);
    EXPECT_GE(s.sum, s.max);
    // 1000 elements of 4 bytes each make the 4000 bytes declared in the body.
    EXPECT_EQ(measured->throughput, verdict::throughput_of(s, 4000));
    // 4000 x 1000 / median stays at 1 or more as long as one pass takes no longer than 4 ms, which
    // leaves ample room for summing 1000 integers.
    EXPECT_NE(measured->throughput, 0u);
}

} // namespace

namespace {

// The billions are the leading group and take whatever is left, so 1e12 prints as 1000 billions
// with no comma inside. The value one below it is the largest whole number whose leading group
// still has three digits.
TEST(GroupThousands, NothingAboveTheBillionsIsGroupedFurther) {
    EXPECT_EQ(verdict::group_thousands(1e12), "1000,000,000,000.00");
    EXPECT_EQ(verdict::group_thousands(999999999999.0), "999,999,999,999.00");
}

} // namespace
