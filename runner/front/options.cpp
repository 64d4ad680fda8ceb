/*
 * Turns the command line and the settings into RunnerOptions. A first pass matches the arguments
 * against one option table and records their uses in a Scan, without judging values; a second
 * pass, interpret, reads those uses together with the settings and stops at the first error. Help
 * is answered between the two, so it needs a command line that scans, but not one whose values
 * make sense. Mistakes on the command line come back as messages, while a malformed setting found
 * here goes to fatal_stop. The same table also produces the help text.
 */
#include "runner/front/options.hpp"

#include "runner/case/fatal_stop.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/util/decimal.hpp"

#include <array>
#include <optional>

namespace verdict {

namespace {

// Flag takes no value. Value and Repeatable both take one and are scanned alike; which option may
// be repeated is decided in scan_arguments by the row number Skip, not by this kind.
enum class OptionKind { Flag, Value, Repeatable };

struct OptionSpec {
    char short_name; // '\0' when the row has none
    std::string_view long_name;
    OptionKind kind;
    // Stands for the value in the help text, and is printed only for rows that take one.
    std::string_view hint;
    bool unstable;
    std::string description; // stored lines, separated by line feeds
};

// Row numbers, in table order; the hidden `nocapture` row is last.
enum Row : std::size_t {
    // Each number is an index into both option_table() and Scan::uses, so a new option needs its
    // name here and its table row at the same position. Nothing checks that the two orders agree,
    // and a table with too few rows still compiles, with empty rows at its end.
    IncludeIgnored,
    Ignored,
    ForceRunInProcess,
    ExcludeShouldPanic,
    Test,
    Bench,
    List,
    FailFast,
    Help,
    Logfile,
    NoCaptureRow,
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    Unstable,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    // render_help stops before this row, so an option placed after it would be missing from the
    // help as well.
    HiddenNocapture,
    RowCount
};

// Shared by the descriptions of --report-time and --ensure-time. It ends with a line feed so that
// the text after it begins a new stored line.
std::string time_settings_lines() {
    return "`" + std::string(setting_name(Setting::UnitTime)) + "`, `" +
           std::string(setting_name(Setting::IntegrationTime)) + "` and\n`" +
           std::string(setting_name(Setting::DocTime)) + "` environment variables.\n";
}

// Built on the first call, when some descriptions are joined from setting names, and kept until
// the program ends. References to its rows and views of their names therefore stay valid between
// calls.
const std::array<OptionSpec, RowCount>& option_table() {
    static const std::array<OptionSpec, RowCount> table = {{
        {'\0', "include-ignored", OptionKind::Flag, "", false, "Run ignored and not ignored tests"},
        {'\0', "ignored", OptionKind::Flag, "", false, "Run only ignored tests"},
        {'\0', "force-run-in-process", OptionKind::Flag, "", true,
         "Forces tests to run in-process when " + std::string(abort_build_setting)},
        {'\0', "exclude-should-panic", OptionKind::Flag, "", true,
         "Excludes tests marked as should_panic"},
        {'\0', "test", OptionKind::Flag, "", false, "Run tests and not benchmarks"},
        {'\0', "bench", OptionKind::Flag, "", false, "Run benchmarks instead of tests"},
        {'\0', "list", OptionKind::Flag, "", false, "List all tests and benchmarks"},
        {'\0', "fail-fast", OptionKind::Flag, "", true,
         "Don't start new tests after the first failure"},
        {'h', "help", OptionKind::Flag, "", false, "Display this message"},
        {'\0', "logfile", OptionKind::Value, "PATH", false,
         "Write logs to the specified file (deprecated)"},
        {'\0', "no-capture", OptionKind::Flag, "", false,
         "don't capture stdout/stderr of each task, allow printing directly"},
        {'\0', "test-threads", OptionKind::Value, "n_threads", false,
         "Number of threads used for running tests in parallel"},
        {'\0', "skip", OptionKind::Repeatable, "FILTER", false,
         "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
        {'q', "quiet", OptionKind::Flag, "", false,
         "Display one character per test instead of one line. Alias to --format=terse"},
        {'\0', "exact", OptionKind::Flag, "", false,
         "Exactly match filters rather than by substring"},
        {'\0', "color", OptionKind::Value, "auto|always|never", false,
         "Configure coloring of output:\n"
         "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
         "always = always colorize output;\n"
         "never  = never colorize output;\n"},
        {'\0', "format", OptionKind::Value, "pretty|terse|json|junit", false,
         "Configure formatting of output:\n"
         "pretty = Print verbose output;\n"
         "terse  = Display one character per test;\n"
         "json   = Output a json document;\n"
         "junit  = Output a JUnit document\n"},
        {'\0', "show-output", OptionKind::Flag, "", false,
         "Show captured stdout of successful tests"},
        {'Z', "", OptionKind::Value, "unstable-options", false,
         "Enable nightly-only flags:\n"
         "unstable-options = Allow use of experimental features"},
        {'\0', "report-time", OptionKind::Flag, "", true,
         "Show execution time of each test.\n"
         "Threshold values for colorized output can be configured via\n" +
             time_settings_lines() +
             "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
             "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
             "time\n"
             "is 0.5 seconds, and the critical time is 2 seconds.\n"
             "Not available for --format=terse"},
        {'\0', "ensure-time", OptionKind::Flag, "", true,
         "Treat excess of the test execution time limit as error.\n"
         "Threshold values for this option can be configured via\n" +
             time_settings_lines() +
             "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
             "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
        {'\0', "shuffle", OptionKind::Flag, "", true, "Run tests in random order"},
        {'\0', "shuffle-seed", OptionKind::Value, "SEED", true,
         "Run tests in random order; seed the random number generator with SEED"},
        {'\0', "nocapture", OptionKind::Flag, "", false, ""},
    }};
    return table;
}

// The last option row already ends with a line feed, so the two at the start here leave two blank
// lines before the text.
constexpr std::string_view explanation =
    "\n\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `VERDICT_TEST(NAME [, MARKS])`  - declares an ordinary case: its body is a\n"
    "                                      function that takes no arguments; so do\n"
    "                                      VERDICT_TEST_F, VERDICT_TEST_P,\n"
    "                                      VERDICT_TEST_T and, in a suite's table,\n"
    "                                      `verdict::test(NAME, BODY)`.\n"
    "    `VERDICT_BENCH(NAME [, MARKS])` - declares a benchmark: its body is a\n"
    "                                      function that takes one argument, the\n"
    "                                      measuring context (verdict::Bencher); in\n"
    "                                      a table, `verdict::bench(NAME, BODY)`.\n"
    "    `.should_fail(MESSAGE)`         - in MARKS, after `verdict::marks()`, or\n"
    "                                      after a table's `verdict::test`: the\n"
    "                                      case passes only if it raises an\n"
    "                                      assertion failure. MESSAGE may be left\n"
    "                                      out; when given, the failure's text must\n"
    "                                      contain it.\n"
    "    `.ignored(REASON)`              - in MARKS or a table the same way: the\n"
    "                                      case is left out of normal runs; the\n"
    "                                      REASON, which may be left out, says why.\n"
    "                                      Running with --ignored or --include-ignored will run "
    "these tests.\n";

// One recorded use of an option: its value, when it takes one.
using Occurrence = std::optional<std::string>;

// What the first pass found: for each row its uses in the order written, and the free arguments,
// which become the name filters.
struct Scan {
    std::array<std::vector<Occurrence>, RowCount> uses;
    std::vector<std::string> free;

    bool given(Row row) const { return !uses[row].empty(); }
    // Only for a row that was given and that takes a value: an unused row has no front(), and a
    // flag's occurrence holds no string.
    const std::string& value(Row row) const { return *uses[row].front(); }
};

// The bytes of the character that starts `text`: its first byte and the continuation bytes after
// it, which in valid UTF-8 make one Unicode scalar value.
std::size_t first_character_length(std::string_view text) {
    // Starting at 1 means that a caller eating its way through a group moves forward at each step,
    // even on a stray continuation byte. "qh" gives 1, and a letter encoded as the two bytes C3 A9
    // gives 2.
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

// A name of exactly one character is that short letter, whether written `-x` or `--x`, so both
// forms find the same row and an unknown character is reported whole either way.
std::optional<std::size_t> find_row(std::string_view name) {
    auto const& table = option_table();
    // A one-character name is compared with short letters alone, so a table row whose long name
    // had a single character would never be found.
    bool const one_character = !name.empty() && first_character_length(name) == name.size();
    for (std::size_t row = 0; row < RowCount; ++row) {
        auto const& option = table[row];
        // The test for an empty long name matters for `--=x`, whose name is empty: without it,
        // that would match the `Z` row, which has no long name.
        bool const matches = one_character ? option.short_name != '\0' &&
                                                 name == std::string_view(&option.short_name, 1)
                                           : !option.long_name.empty() && option.long_name == name;
        if (matches) {
            return row;
        }
    }
    return std::nullopt;
}

std::string unrecognized(std::string_view name) {
    return "Unrecognized option: '" + std::string(name) + "'";
}

// Records one option by the name it was written with; an error message when that fails.
std::optional<std::string> record(Scan& scan, std::string_view name,
                                  const std::optional<std::string>& attached,
                                  const std::vector<std::string>& arguments, std::size_t& next) {
    auto const row = find_row(name);
    if (!row) {
        return unrecognized(name);
    }
    auto const& option = option_table()[*row];
    if (option.kind == OptionKind::Flag) {
        // An attached value counts even when it is empty, so `--list=` is refused too.
        if (attached) {
            return "Option '" + std::string(name) + "' does not take an argument";
        }
        // The empty occurrence still lengthens the list, which is what given() and the search for
        // repeated options look at.
        scan.uses[*row].emplace_back(std::nullopt);
        return std::nullopt;
    }
    if (attached) {
        scan.uses[*row].emplace_back(*attached);
    } else if (next < arguments.size()) {
        // Moving `next` on keeps scan_arguments from reading the value again as an argument of its
        // own. The value is taken whatever it looks like: `--skip --exact` skips cases by the text
        // `--exact` and does not turn on exact matching.
        scan.uses[*row].emplace_back(arguments[next++]);
    } else {
        return "Argument to option '" + std::string(name) + "' missing";
    }
    return std::nullopt;
}

// Gives the Scan, or the message of the first error met. Index 0 holds the program name and is
// passed over; an empty argument list gives an empty Scan.
std::variant<Scan, std::string> scan_arguments(const std::vector<std::string>& arguments) {
    Scan scan;
    bool options_ended = false;
    std::size_t next = 1;
    while (next < arguments.size()) {
        std::string const& element = arguments[next++];
        // An empty argument and a lone `-` are free arguments as well. After `--` so is everything
        // else, which lets a filter begin with a dash.
        if (options_ended || element.size() <= 1 || element[0] != '-') {
            scan.free.push_back(element);
            continue;
        }
        if (element == "--") {
            options_ended = true;
            continue;
        }
        if (element[1] == '-') {
            std::string_view body = std::string_view(element).substr(2);
            std::optional<std::string> attached;
            // Only the first `=` splits the argument, so `--skip=a=b` has the value `a=b`. With
            // `--skip=` the value is present but empty, and the next argument is not used up.
            if (std::size_t const equals = body.find('='); equals != std::string_view::npos) {
                attached = std::string(body.substr(equals + 1));
                body = body.substr(0, equals);
            }
            if (auto error = record(scan, body, attached, arguments, next)) {
                return *error;
            }
            continue;
        }
        // A group of short letters, taken a character at a time; a letter that takes a value
        // takes the rest of the group as that value.
        std::string_view group = std::string_view(element).substr(1);
        // `-qh` gives `q` and then `h`. `-Zunstable-options` gives `Z` with the value
        // `unstable-options`. In `-Z unstable-options` nothing is left of the group after `Z`, so
        // record takes the next argument instead.
        while (!group.empty()) {
            std::string_view const name = group.substr(0, first_character_length(group));
            group.remove_prefix(name.size());
            // The row is looked up here as well as in record, because its kind decides whether the
            // rest of the group is a value or more letters. An unknown letter gets no value and is
            // refused by record.
            auto const row = find_row(name);
            std::optional<std::string> attached;
            if (row && option_table()[*row].kind != OptionKind::Flag && !group.empty()) {
                attached = std::string(group);
                group = {};
            }
            if (auto error = record(scan, name, attached, arguments, next)) {
                return *error;
            }
        }
    }
    auto const& table = option_table();
    // Runs once the scan is complete, so an unknown option anywhere is reported ahead of a
    // repeated one. `-q --quiet` is a repeat, since both forms share a row; `--no-capture
    // --nocapture` is not, since each has a row of its own.
    for (std::size_t row = 0; row < RowCount; ++row) {
        if (row != Skip && scan.uses[row].size() > 1) {
            // An option without a long name, such as `Z`, is named by its letter.
            std::string const name = table[row].long_name.empty()
                                         ? std::string(1, table[row].short_name)
                                         : std::string(table[row].long_name);
            return "Option '" + name + "' given more than once";
        }
    }
    return scan;
}

std::string nightly_only(std::string_view what, std::string_view name) {
    return "The \"" + std::string(name) + "\" " + std::string(what) +
           " is only accepted on the nightly compiler with -Z unstable-options";
}

// The sharding settings come in pairs; anything but two numbers with the index below the total is a
// fatal stop, since running some other share of the cases would go unnoticed.
std::optional<Shard> read_shard(const Settings& settings) {
    auto const& total = settings.text(Setting::TotalShards);
    auto const& index = settings.text(Setting::ShardIndex);
    // With neither setting present there is no sharding at all, which is different from a single
    // shard that holds all the cases.
    if (!total.is_set() && !index.is_set()) {
        return std::nullopt;
    }
    auto const name = [](Setting setting) {
        return std::string(setting_name(setting));
    };
    if (!total.is_set() || !index.is_set()) {
        // The setting that is absent is named first: with only the total set, the message says
        // that the index must be set.
        fatal_stop(name(total.is_set() ? Setting::ShardIndex : Setting::TotalShards) +
                       " must be set when " +
                       name(total.is_set() ? Setting::TotalShards : Setting::ShardIndex) +
                       " is set",
                   SourceHere::current());
    }
    // The value is read straight after the check, so this depends on fatal_stop not returning.
    auto const number = [&](Setting setting, const std::string& value) {
        auto const parsed = parse_unsigned_decimal(value);
        if (!parsed) {
            fatal_stop(name(setting) + " is `" + value + "`, should be a number (" +
                           std::string(reason_text(parsed.error())) + ").",
                       SourceHere::current());
        }
        return parsed.value();
    };
    Shard const shard{number(Setting::ShardIndex, index.value),
                      number(Setting::TotalShards, total.value)};
    // With a total of 4 the index may be 0, 1, 2 or 3. A total of 0 leaves no valid index.
    if (shard.total == 0 || shard.index >= shard.total) {
        fatal_stop(name(Setting::ShardIndex) + " is " + std::to_string(shard.index) +
                       ", should be less than " + name(Setting::TotalShards) + " (" +
                       std::to_string(shard.total) + ").",
                   SourceHere::current());
    }
    return shard;
}

} // namespace

// A value that is not a positive number of seconds is a fatal stop, since a limit silently not
// applied would let a hung run go on.
std::optional<Duration> read_case_time_limit(const Settings& settings) {
    auto const& limit = settings.text(Setting::CaseTimeLimit);
    // Only a limit that is not set means no limit; one that is set has to parse.
    if (!limit.is_set()) {
        return std::nullopt;
    }
    auto const seconds = parse_seconds(limit.value);
    if (!seconds) {
        fatal_stop(std::string(setting_name(Setting::CaseTimeLimit)) + " is `" + limit.value +
                       "`, should be a number of seconds above 0, such as 30 or 2.5.",
                   SourceHere::current());
    }
    return *seconds;
}

namespace {

// A command-line error's message, or nothing.
using Refusal = std::optional<std::string>;

// Whether unstable options are enabled; a refusal when `-Z` is not allowed, or when a flag that
// needs them is given without them.
std::variant<bool, std::string> unstable_options(const Scan& scan, const Settings& settings) {
    bool unstable = false;
    if (scan.given(Unstable)) {
        // The permission is checked before the value, so without the setting `-Z` is refused
        // whatever follows it.
        if (!settings.text(Setting::Unstable).is_set()) {
            return std::string("the option `Z` is only accepted on the nightly compiler");
        }
        if (scan.value(Unstable) != "unstable-options") {
            return std::string("Unrecognized option to `Z`");
        }
        unstable = true;
    }
    if (!unstable) {
        // The order of this list decides which flag is named when several are given. The shuffle
        // options and the json and junit formats need unstable options too, but are checked where
        // they are read, so their errors come later.
        for (Row const row :
             {ForceRunInProcess, ExcludeShouldPanic, FailFast, ReportTime, EnsureTime}) {
            if (scan.given(row)) {
                return nightly_only("flag", option_table()[row].long_name);
            }
        }
    }
    return unstable;
}

// --shuffle and --shuffle-seed, or their settings when unstable options are enabled.
Refusal read_shuffle(const Scan& scan, const Settings& settings, bool unstable,
                     RunnerOptions& options) {
    if (scan.given(Shuffle)) {
        if (!unstable) {
            return nightly_only("flag", "shuffle");
        }
        options.shuffle = true;
    } else {
        // Without unstable options the setting is ignored, whereas the flag is refused.
        options.shuffle = unstable && settings.other_than_zero(Setting::Shuffle);
    }

    // A seed given alone leaves options.shuffle as it was set above, so the two fields have to be
    // read together.
    if (scan.given(ShuffleSeed)) {
        if (!unstable) {
            return nightly_only("option", "shuffle-seed");
        }
        auto const seed = parse_unsigned_decimal(scan.value(ShuffleSeed));
        if (!seed) {
            return "argument for --shuffle-seed must be a number (error: " +
                   std::string(reason_text(seed.error())) + ")";
        }
        options.shuffle_seed = seed.value();
    } else if (unstable) {
        // The setting is consulted only when the option is absent, so a malformed one cannot stop
        // a run that names its own seed.
        auto const& setting = settings.text(Setting::ShuffleSeed);
        if (setting.is_set()) {
            auto const seed = parse_unsigned_decimal(setting.value);
            if (!seed) {
                fatal_stop(std::string(setting_name(Setting::ShuffleSeed)) + " is `" +
                               setting.value + "`, should be a number.",
                           SourceHere::current());
            }
            options.shuffle_seed = seed.value();
        }
    }
    return std::nullopt;
}

Refusal read_test_threads(const Scan& scan, RunnerOptions& options) {
    // Without the option, options.test_threads keeps its initial value, which then means that no
    // count was asked for.
    if (!scan.given(TestThreads)) {
        return std::nullopt;
    }
    auto const count = parse_unsigned_decimal(scan.value(TestThreads));
    if (!count) {
        return "argument for --test-threads must be a number > 0 (error: " +
               std::string(reason_text(count.error())) + ")";
    }
    // Zero parses as a number, so it needs a refusal of its own.
    if (count.value() == 0) {
        return std::string("argument for --test-threads must not be 0");
    }
    options.test_threads = count.value();
    return std::nullopt;
}

Refusal read_color(const Scan& scan, RunnerOptions& options) {
    if (!scan.given(Color)) {
        return std::nullopt;
    }
    std::string const& value = scan.value(Color);
    // The comparison is exact, case included: `Always` is refused. Without the option,
    // options.color keeps its initial value.
    if (value == "auto") {
        options.color = ColorChoice::Auto;
    } else if (value == "always") {
        options.color = ColorChoice::Always;
    } else if (value == "never") {
        options.color = ColorChoice::Never;
    } else {
        return "argument for --color must be auto, always, or never (was " + value + ")";
    }
    return std::nullopt;
}

Refusal read_format(const Scan& scan, bool unstable, RunnerOptions& options) {
    if (!scan.given(Format)) {
        // The only place where --quiet has an effect. An explicit format wins over it, so `--quiet
        // --format=pretty` gives the pretty format.
        options.format = scan.given(Quiet) ? ReportFormat::Terse : ReportFormat::Pretty;
        return std::nullopt;
    }
    std::string const& value = scan.value(Format);
    if (value == "pretty") {
        options.format = ReportFormat::Pretty;
    } else if (value == "terse") {
        options.format = ReportFormat::Terse;
    } else if (value == "json" || value == "junit") {
        // The name is recognized before the permission is checked. An unknown format therefore
        // gets the list of choices, while `json` without unstable options is told what it needs.
        if (!unstable) {
            return nightly_only("format", value);
        }
        options.format = value == "json" ? ReportFormat::Json : ReportFormat::Junit;
    } else {
        return "argument for --format must be pretty, terse, json or junit (was " + value + ")";
    }
    return std::nullopt;
}

// The options from the scanned command line and the settings it calls for, step by step in the
// order that decides which of several errors is reported.
std::variant<RunnerOptions, std::string> interpret(const Scan& scan, const Settings& settings) {
    RunnerOptions options;
    auto const gate = unstable_options(scan, settings);
    if (auto const* refused = std::get_if<std::string>(&gate)) {
        return *refused;
    }
    bool const unstable = std::get<bool>(gate);
    // Plain copies are enough for these three, because unstable_options has already refused them
    // when unstable options are off.
    options.force_run_in_process = scan.given(ForceRunInProcess);
    options.exclude_should_panic = scan.given(ExcludeShouldPanic);
    options.fail_fast = scan.given(FailFast);

    // Either flag asks for times, but only --ensure-time makes an excess count as a failure. With
    // neither, time_options is left alone and the three threshold settings are not read.
    if (scan.given(ReportTime) || scan.given(EnsureTime)) {
        TimeOptions time;
        time.fail_on_excess = scan.given(EnsureTime);
        time.unit = read_time_threshold(settings, Setting::UnitTime, time.unit);
        time.integration =
            read_time_threshold(settings, Setting::IntegrationTime, time.integration);
        time.doc = read_time_threshold(settings, Setting::DocTime, time.doc);
        options.time_options = time;
    }
    if (auto refused = read_shuffle(scan, settings, unstable, options)) {
        return std::move(*refused);
    }

    options.exact = scan.given(Exact);
    options.list = scan.given(List);
    for (auto const& use : scan.uses[Skip]) {
        // The skip option takes a value, so record has stored a string in each of its occurrences
        // and none is empty here.
        options.skip.push_back(*use);
    }
    options.run_benchmarks = scan.given(Bench);
    // Neither flag selects tests alone, --bench selects benchmarks alone, and both together select
    // both. Giving --test by itself changes nothing.
    options.run_tests = !scan.given(Bench) || scan.given(Test);
    if (scan.given(Logfile)) {
        options.logfile = std::filesystem::path(platform::native_from_utf8(scan.value(Logfile)));
    }
    // Because this comes after read_shuffle, a malformed shuffle seed is reported ahead of this
    // conflict.
    if (scan.given(IncludeIgnored) && scan.given(Ignored)) {
        return std::string("the options --include-ignored and --ignored are mutually exclusive");
    }
    options.ignored_mode = scan.given(IncludeIgnored) ? IgnoredMode::Include
                           : scan.given(Ignored)      ? IgnoredMode::Only
                                                      : IgnoredMode::Exclude;
    options.filters = scan.free;
    // Either spelling settles the matter, and the setting is read only when both are absent. The
    // command line can thus turn capturing off, but cannot turn it back on against the setting.
    options.no_capture = scan.given(HiddenNocapture) || scan.given(NoCaptureRow)
                             ? true
                             : settings.other_than_zero(Setting::NoCapture);

    if (auto refused = read_test_threads(scan, options)) {
        return std::move(*refused);
    }
    if (auto refused = read_color(scan, options)) {
        return std::move(*refused);
    }
    if (auto refused = read_format(scan, unstable, options)) {
        return std::move(*refused);
    }
    options.show_output = scan.given(ShowOutput);
    // Read after the command-line checks, so that a refused option is reported before a bad
    // sharding setting can stop the run.
    options.shard = read_shard(settings);
    options.isolate_all = settings.other_than_zero(Setting::Isolate);
    options.case_time_limit = read_case_time_limit(settings);
    // A filter set to the empty string counts as no filter.
    if (auto const& filter = settings.text(Setting::BuildFilter);
        filter.is_set() && !filter.value.empty()) {
        options.build_filter = filter.value;
    }
    return options;
}

} // namespace

// Fills each line with as many words as fit in 54 bytes, which together with the 24-column indent
// of render_help ends at column 78. Stored lines are wrapped separately and never joined, and runs
// of spaces shrink to one. A stored line without words gives nothing, so the line feed that ends
// the `color` description adds no blank line.
std::vector<std::string> wrap_description(std::string_view description) {
    constexpr std::size_t width = 54;
    auto const is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::vector<std::string> lines;
    while (!description.empty()) {
        std::size_t const end = description.find('\n');
        std::string_view const stored = description.substr(0, end);
        // The test for npos has to come first: npos + 1 wraps round to 0, which would hand back
        // the whole text and keep the loop going for ever.
        description =
            end == std::string_view::npos ? std::string_view{} : description.substr(end + 1);
        std::string line;
        bool any = false;
        std::size_t at = 0;
        while (at < stored.size()) {
            while (at < stored.size() && is_space(stored[at])) {
                ++at;
            }
            std::size_t const start = at;
            while (at < stored.size() && !is_space(stored[at])) {
                ++at;
            }
            // No word was found, so only spaces were left on this stored line.
            if (start == at) {
                break;
            }
            std::string_view const word = stored.substr(start, at - start);
            if (!any) {
                line = word;
                // The 1 is the joining space. After 50 bytes a three-letter word makes 54 and
                // fits, while a four-letter word makes 55 and starts a new line. A word longer
                // than the width is not cut; it gets a line to itself.
                any = true;
            } else if (line.size() + 1 + word.size() <= width) {
                line += ' ';
                line += word;
            } else {
                lines.push_back(std::move(line));
                // The old text has just been moved out, so the line must be assigned afresh and
                // not appended to.
                line = word;
            }
        }
        if (any) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::string render_help(std::string_view program_name) {
    std::string text =
        "Usage: " + std::string(program_name) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    auto const& table = option_table();
    std::string const indent(24, ' ');
    for (std::size_t row = 0; row < HiddenNocapture; ++row) {
        auto const& option = table[row];
        std::string head = "    ";
        if (option.short_name != '\0') {
            head += '-';
            head += option.short_name;
            head += option.long_name.empty() ? " " : ", ";
        } else {
            head += "    ";
        }
        if (!option.long_name.empty()) {
            head += "--";
            head += option.long_name;
            head += ' ';
        }
        if (option.kind != OptionKind::Flag) {
            head += option.hint;
        }
        // "    -h, --help " has 15 characters and is padded to 24, so its description starts on
        // the same line. The head for --test-threads, with its eight leading spaces and its hint,
        // has 32, so its description starts on the next line at the same column. A head of exactly
        // 24 also breaks, as no gap would be left.
        if (head.size() < indent.size()) {
            head.resize(indent.size(), ' ');
        } else {
            head += '\n';
            head += indent;
        }
        text += head;
        auto const lines = wrap_description(option.description);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                text += '\n';
                text += indent;
            }
            text += lines[i];
        }
        text += '\n';
    }
    text += explanation;
    return text;
}

ParsedOptions parse_runner_options(const std::vector<std::string>& arguments,
                                   const Settings& settings) {
    auto scanned = scan_arguments(arguments);
    if (auto const* error = std::get_if<std::string>(&scanned)) {
        return CommandLineError{*error};
    }
    auto const& scan = std::get<Scan>(scanned);
    // Help wins over errors in option values: `--help --test-threads 0` prints the help. An
    // unknown or repeated option has already been refused above, and no setting has been read yet.
    if (scan.given(Help)) {
        auto const written = platform::write_all(
            platform::StdStream::Out, render_help(arguments.empty() ? "..." : arguments[0]));
        if (!written) {
            return written.error();
        }
        return HelpShown{};
    }
    auto interpreted = interpret(scan, settings);
    if (auto const* error = std::get_if<std::string>(&interpreted)) {
        return CommandLineError{*error};
    }
    auto& options = std::get<RunnerOptions>(interpreted);
    // Reached only once interpret has accepted the command line, so a refused one gives its error
    // without this warning.
    if (options.logfile) {
        // On standard error, so that machine-readable reports on standard output stay whole.
        auto const written =
            platform::write_all(platform::StdStream::Err, "warning: `--logfile` is deprecated\n");
        if (!written) {
            return written.error();
        }
    }
    // This is a reference into the variant and not a local object, so without std::move the
    // options would be copied.
    return std::move(options);
}

} // namespace verdict
