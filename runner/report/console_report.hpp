#pragma once

// The console report: the pretty and terse forms, their colours and the writer they share.

#include "runner/front/options.hpp"
#include "runner/platform/terminal.hpp"
#include "runner/report/reporter.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verdict {

// Whether the console report uses colour: `--color always`, or `auto` with capture on, standard
// output a terminal and NO_COLOR unset or empty.
bool colour_wanted(const RunnerOptions& options, const Settings& settings);

// Standard output, through the colour terminal when colour is used and one can be opened.
class ConsoleWriter {
public:
    explicit ConsoleWriter(bool use_colour);
    Result<void> write(std::string_view text);
    // As write of the pieces joined, in one write, without joining them (a case's kept output
    // leaves as it is).
    Result<void> write_pieces(std::span<const std::string_view> pieces);
    Result<void> write_coloured(std::string_view text, platform::Colour colour);
    // Without colour, what is written from begin_line to end_line is held and leaves in one
    // write: a case's report line then costs one system call, and never interleaves.
    void begin_line();
    Result<void> end_line();

private:
    std::unique_ptr<platform::ColourTerminal> terminal_;
    std::string line_;
    bool holding_ = false;
};

// What both console reports share: the writer, the padding width and the worker count.
class ConsoleReporter : public Reporter {
public:
    ConsoleReporter(bool use_colour, std::size_t max_name_width, bool several_workers);

    Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Result<void> case_timeout(const CaseDescriptor& descriptor) override;
    Result<void> cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                               const std::string& reason) override;
    EndOutputs outputs_at_end(bool show_output) const override { return {show_output, true}; }
    bool shows_passing_output(bool show_output) const override { return show_output; }

protected:
    // "test NAME ... ", with the case's mode and the padding of a measured benchmark.
    Result<void> write_name_piece(const CaseDescriptor& descriptor);
    Result<void> write_result_section(std::string_view title,
                                      const std::vector<CaseWithOutput>& entries);
    Result<void> write_summary(const RunCounters& counters);
    Result<void> write_bench_result(const BenchmarkResult& result);

    ConsoleWriter out_;
    std::size_t max_name_width_;
    bool several_workers_;
    std::string piece_;   // reused by write_name_piece, which then allocates nothing
    std::string not_run_; // the line after the summary, when cases never started
};

// One line per case.
class PrettyReporter : public ConsoleReporter {
public:
    PrettyReporter(bool use_colour = false, std::size_t max_name_width = 0,
                   bool several_workers = false, std::optional<TimeOptions> time_options = {});

    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;

    Result<void> case_start(const CaseDescriptor& descriptor) override;
    Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                             std::optional<Duration> exec_time, const CapturedOutput& output,
                             const RunCounters& counters) override;
    Result<bool> run_end(const RunCounters& counters) override;

private:
    Result<void> write_case_line(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                 std::optional<Duration> exec_time);

    std::optional<TimeOptions> time_options_;
};

// One character per case; a listing shows only the case lines.
class TerseReporter : public ConsoleReporter {
public:
    TerseReporter(bool use_colour = false, std::size_t max_name_width = 0,
                  bool several_workers = false);

    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;

    Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Result<void> case_start(const CaseDescriptor& descriptor) override;
    Result<void> case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                             std::optional<Duration> exec_time, const CapturedOutput& output,
                             const RunCounters& counters) override;
    Result<bool> run_end(const RunCounters& counters) override;

private:
    Result<void> write_short_result(std::string_view mark, platform::Colour colour);
    Result<void> write_progress();

    std::uint64_t results_written_ = 0;
    std::uint64_t line_column_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace verdict
