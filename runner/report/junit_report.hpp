#pragma once

// The JUnit XML reports: the document of --format junit, and the record a build engine keeps.

#include "runner/report/reporter.hpp"
#include "runner/report/spooled_text.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict {

// The class name a unit case with a one-part name gets: the top level of its build unit.
inline constexpr std::string_view top_level_class_name = "top";

// What a case running when an interruption ended the run failed with.
std::string interrupted_text(const std::string& cause);

// The class name and the test name a case is reported under.
std::pair<std::string, std::string> split_case_name(const CaseDescriptor& descriptor);

// One JUnit XML document on one line: the declaration when the run starts, the rest when it
// ends (each case's element set aside as its result arrives).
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
    // The document completed, each running case failed by the interruption.
    Result<void> run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                 const std::vector<const CaseDescriptor*>& not_run,
                                 const std::string& cause, const RunCounters& counters) override;
    // It keeps what its document shows itself.
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    bool shows_passing_output(bool show_output) const override { return show_output; }

private:
    Sink sink_;
    SpooledText cases_; // each case's element, written as its result arrives
};

// The document a build system keeps of a run (XML_OUTPUT_FILE): one suite named after the suite's
// executable, with its time, start and host; every selected case in the order started, with its
// real time; a failure with its first line as the message and its whole report inside; an ignored
// case as skipped with its reason; each case's captured output; a benchmark's figures in its
// output. Each case is set aside once it and those started before it have finished; the document
// is written when the run ends.
class JunitRecordReporter : public Reporter {
public:
    JunitRecordReporter(JunitReporter::Sink sink, std::string suite_name, std::string host_name);

    Result<void> listing_start() override { return {}; }
    Result<void> case_listed(const CaseDescriptor&, bool) override { return {}; }
    Result<void> listing_end(const ListingCounts&) override { return {}; }

    Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Result<void> case_start(const CaseDescriptor& descriptor) override;
    Result<void> case_timeout(const CaseDescriptor&) override { return {}; }
    Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                             std::optional<Duration> exec_time, const CapturedOutput& output,
                             const RunCounters& counters) override;
    Result<bool> run_end(const RunCounters& counters) override;
    // Skipped, each saying why.
    Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                               const std::string& reason) override;
    // The document completed: each running case failed by the interruption, the others skipped.
    Result<void> run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                 const std::vector<const CaseDescriptor*>& not_run,
                                 const std::string& cause, const RunCounters& counters) override;
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    bool shows_failure_reports() const override { return true; }
    bool shows_passing_output(bool) const override { return true; }

private:
    struct Entry {
        CaseDescriptor descriptor;
        std::optional<CaseOutcome> outcome;
        std::optional<std::string> not_run; // why it never started
        std::chrono::steady_clock::time_point started;
        Duration time{};
        CapturedOutput output;
    };
    // The finished cases at the front of those pending, in the order started, set aside; at the
    // end those never finished are passed over.
    Result<void> write_finished(bool at_end);
    // Counted as it is made.
    std::string case_element(const Entry& entry);

    JunitReporter::Sink sink_;
    std::string suite_name_;
    std::string host_name_;
    std::chrono::system_clock::time_point wall_start_;
    std::chrono::steady_clock::time_point start_;
    // From the first case not yet set aside, in the order started; the numbers count from the
    // run's first case.
    std::deque<Entry> pending_;
    std::uint64_t first_pending_ = 0;
    std::map<std::string, std::uint64_t> by_name_;
    SpooledText cases_;
    std::uint64_t tests_ = 0;
    std::uint64_t failures_ = 0;
    std::uint64_t skipped_ = 0;
    // Listed as the suite's properties, ahead of the cases.
    std::vector<CaseDescriptor> tagged_;
};

// "2026-12-20T10:30:00Z": the time in UTC, to the second.
std::string iso_8601(std::chrono::system_clock::time_point time);

} // namespace verdict
