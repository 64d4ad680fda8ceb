#pragma once

// The JSON event stream: one JSON object a line for every listing and run event.

#include "runner/report/reporter.hpp"

namespace verdict {

// One JSON object a line for every event, each line handed to standard output in one write.
class JsonReporter : public Reporter {
public:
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
    // A line for each, of an event no result has ("not_run"), so that readers tell it apart.
    Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                               const std::string& reason) override;
    // Each result line carries its output; the end shows none.
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    bool shows_passing_output(bool show_output) const override { return show_output; }
};

} // namespace verdict
