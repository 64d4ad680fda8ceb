#pragma once

#include "reporter.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict {

// The class name a unit case with a one-part name gets: the top level of its build unit.
inline constexpr std::string_view top_level_class_name = "top";

// The class name and the test name a case is reported under.
std::pair<std::string, std::string> split_case_name(const CaseDescriptor& descriptor);

// Text for a double-quoted attribute: "&", "<", the double quote and the line feed as
// references. Characters XML 1.0 does not allow (control characters other than tab, line feed
// and carriage return, U+FFFE, U+FFFF) become U+FFFD, so the document always parses.
std::string escape_xml_attribute(std::string_view text);

// Captured bytes as character data: decoded lossily, the same characters replaced, and split
// into CDATA sections joined by "&#xA;" so that no "]]>" ends a section early and no raw line
// feed remains.
std::string wrap_cdata(std::string_view bytes);

// One JUnit XML document on one line: the declaration when the run starts, the rest when it
// ends.
class JunitReporter : public Reporter {
public:
    using Sink = std::function<Result<void>(std::string_view)>;
    // Writes to standard output, or to the sink given.
    JunitReporter();
    explicit JunitReporter(Sink sink);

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
    // It keeps what its document shows itself.
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }

private:
    struct Finished {
        CaseDescriptor descriptor;
        CaseOutcome outcome;
        Duration duration;
        CapturedOutput output;
    };
    Sink sink_;
    std::vector<Finished> finished_;
};

// Hands every run event to a first writer, whose verdict is the run's, and then to a second.
class TeeReporter : public Reporter {
public:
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
    EndOutputs outputs_at_end(bool show_output) const override;

private:
    std::unique_ptr<Reporter> first_;
    std::unique_ptr<Reporter> second_;
};

} // namespace verdict
