#pragma once

// What a benchmark's body is handed: VERDICT_BENCH("sum_1k") { bencher.iter([&] { ... }); }

#include "verdict/case.hpp"

#include <cstdint>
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
        if constexpr (std::is_function_v<std::remove_reference_t<Operation>>) {
            auto* const function = &operation;
            iter(function);
        } else {
            run_batches(&run_iterations<std::remove_reference_t<Operation>>, &operation);
        }
    }

    // Bytes one iteration processes; 0 unless the body sets it.
    std::uint64_t bytes = 0;

    // The figures of the last measurement, none in mode Single.
    std::optional<BenchSummary> summary() const;

private:
    template <class Operation>
    static void run_iterations(const void* operation, std::uint64_t iterations) {
        // Cast back to what it was: const only when the operation itself is.
        auto& run = *static_cast<Operation*>(const_cast<void*>(operation));
        for (std::uint64_t i = 0; i < iterations; ++i) {
            if constexpr (std::is_void_v<std::invoke_result_t<Operation&>>) {
                run();
            } else {
                black_box(run());
            }
        }
    }

    // Runs `run_batch(operation, iterations)` in batches as the mode asks.
    void run_batches(void (*run_batch)(const void* operation, std::uint64_t iterations),
                     const void* operation);

    Mode mode_;
    // Kept without a std::optional here, whose making would be paid by every suite's source.
    bool measured_ = false;
    BenchSummary summary_;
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

} // namespace verdict
