#pragma once

#include "runner/reporter.hpp"

#include <string>
#include <string_view>

namespace verdict {

// The text's bytes with JSON escapes for the quote, the backslash, control bytes and 0x7F;
// everything else, non-ASCII bytes and the slash included, is copied as it is.
std::string escape_json_text(std::string_view text);

// A duration's seconds, or any other double, as the shortest decimal that reads back as the same
// number, never with an exponent or a trailing ".0": 2 seconds give "2", 1.5 ms "0.0015".
std::string seconds_form(double value);
std::string seconds_form(Duration duration);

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
    // Each result line carries its output; the end shows none.
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    bool shows_passing_output(bool show_output) const override { return show_output; }
};

} // namespace verdict
