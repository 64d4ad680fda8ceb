/*
 * Lets one run feed two reports by acting as a single writer that owns two others. The run loop
 * asks what it must keep before it sends any event, and a yes from either writer is enough. Both
 * then receive the same data, so a writer may be handed output or failure reports that only the
 * other asked for. Nothing is stored besides the two writers.
 */
#pragma once

// The fan-out reporter: every event to two report writers.

#include "runner/report/reporter.hpp"

#include <memory>
#include <utility>

namespace verdict {

// Hands every run event to a first writer, whose verdict is the run's, and then to a second.
class TeeReporter : public Reporter {
public:
    // Takes ownership of both writers. Neither may be null, since the methods call through them
    // without a check.
    TeeReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;
    Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Result<void> case_start(const CaseDescriptor& descriptor) override;
    Result<void> case_timeout(const CaseDescriptor& descriptor) override;
    Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                             std::optional<Duration> exec_time, const CapturedOutput& output,
                             const RunCounters& counters) override;
    Result<bool> run_end(const RunCounters& counters) override;
    Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                               const std::string& reason) override;
    Result<void> run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                 const std::vector<const CaseDescriptor*>& not_run,
                                 const std::string& cause, const RunCounters& counters) override;
    EndOutputs outputs_at_end(bool show_output) const override;
    bool shows_failure_reports() const override {
        return first_->shows_failure_reports() || second_->shows_failure_reports();
    }
    // A no lets the run drop a passing case's output at once, so it takes a no from both.
    bool shows_passing_output(bool show_output) const override {
        return first_->shows_passing_output(show_output) ||
               second_->shows_passing_output(show_output);
    }

private:
    std::unique_ptr<Reporter> first_;
    std::unique_ptr<Reporter> second_;
};

} // namespace verdict
