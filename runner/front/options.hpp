#pragma once

// The runner's command line: options, help text, and the settings they read.

#include "runner/front/run_rules.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/io_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace verdict {

// The build setting that makes an assertion failure abort the process at once.
inline constexpr std::string_view abort_build_setting = "VERDICT_ABORT";

// This process's share of the selected cases: every `total`-th, starting at `index`.
struct Shard {
    std::uint64_t index = 0;
    std::uint64_t total = 1;

    bool operator==(const Shard&) const = default;
};

enum class IgnoredMode { Exclude, Include, Only };
enum class ColorChoice { Auto, Always, Never };
enum class ReportFormat { Pretty, Terse, Json, Junit };

struct RunnerOptions {
    bool list = false;
    std::vector<std::string> filters; // the free arguments, in order
    bool exact = false;
    std::vector<std::string> skip;
    bool force_run_in_process = false;
    bool exclude_should_panic = false;
    IgnoredMode ignored_mode = IgnoredMode::Exclude;
    bool run_tests = true; // false exactly when --bench is given without --test
    bool run_benchmarks = false;
    std::optional<std::filesystem::path> logfile;
    bool no_capture = false;
    ColorChoice color = ColorChoice::Auto;
    ReportFormat format = ReportFormat::Pretty;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<std::uint64_t> test_threads; // never 0
    std::optional<TimeOptions> time_options;   // --report-time or --ensure-time
    bool fail_fast = false;
    bool show_output = false;
    std::optional<Shard> shard; // from the sharding settings, not the command line
    // From the build system's filter setting, when set and not empty: a case is selected only
    // when its name also matches this, by the command line's rule.
    std::optional<std::string> build_filter;
    // From the settings: every ordinary case runs isolated, and how long any case may run.
    bool isolate_all = false;
    std::optional<Duration> case_time_limit;

    bool operator==(const RunnerOptions&) const = default;
};

// The help text has been written to standard output.
struct HelpShown {};
// A bad command line: the text that follows "error: ".
struct CommandLineError {
    std::string message;
};

using ParsedOptions = std::variant<RunnerOptions, HelpShown, CommandLineError, IoError>;

// Turns the arguments (the program's name first) and the settings they call for into options.
// Writes nothing but the help text or the log-file warning; a bad setting value that the
// command line does not catch (the seed, a time threshold, the shards) is a fatal stop.
ParsedOptions parse_runner_options(const std::vector<std::string>& arguments,
                                   const Settings& settings);

std::string render_help(std::string_view program_name);

// The time limit of every case without one of its own, from the settings; a value that is not a
// positive number of seconds is a fatal stop.
std::optional<Duration> read_case_time_limit(const Settings& settings);

// The description lines of the help, wrapped to 54 columns.
std::vector<std::string> wrap_description(std::string_view description);

} // namespace verdict
