/*
 * Checks how command-line words and environment settings become runner options, an error message
 * or a shown help text. The fixture clears the settings, and its helpers run the parser and pick
 * one alternative out of the result, so a test can compare plain options or a plain message.
 * Settings are read again on each parse through those helpers, so a variable changed between two
 * calls in one test counts for the second. Rows with two mistakes pin which one is reported. The
 * help tests do without the fixture.
 */
#include "runner/case/failure_report.hpp"
#include "runner/front/options.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace {

using selftest::ScopedEnv;
using verdict::ColorChoice;
using verdict::IgnoredMode;
using verdict::ReportFormat;
using verdict::RunnerOptions;

// Every setting the command line reads starts unset; a test sets what it needs.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is kept by hand: a setting missing from it would leak in from the shell that
        // runs the tests and upset those that expect defaults.
        for (auto const* name :
             {"VERDICT_UNSTABLE", "VERDICT_NOCAPTURE", "VERDICT_SHUFFLE", "VERDICT_SHUFFLE_SEED",
              "VERDICT_TIME_UNIT", "VERDICT_TIME_INTEGRATION", "VERDICT_TIME_DOC"}) {
            env_.unset(name);
        }
    }

    // Puts a name in front, because the parser takes the first word for the program and not for an
    // argument. Variables must be set before the call, as the settings are read during it.
    verdict::ParsedOptions parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "PROG");
        return verdict::parse_runner_options(arguments, verdict::Settings::read());
    }
    // For command lines that should be accepted. An error is recorded as a failure and default
    // options come back, so the test runs on and later checks may fail as well. Shown help is
    // neither alternative: std::get then throws.
    RunnerOptions options(std::vector<std::string> arguments) {
        auto parsed = parse(std::move(arguments));
        if (auto const* error = std::get_if<verdict::CommandLineError>(&parsed)) {
            ADD_FAILURE() << "unexpected error: " << error->message;
            return {};
        }
        return std::get<RunnerOptions>(parsed);
    }
    // Options and shown help both give the placeholder, which equals no expected message, so a
    // command line accepted by mistake fails at the caller's comparison.
    std::string error(std::vector<std::string> arguments) {
        auto parsed = parse(std::move(arguments));
        if (auto const* error = std::get_if<verdict::CommandLineError>(&parsed)) {
            return error->message;
        }
        return "(no error)";
    }

    ScopedEnv env_;
};

TEST_F(Options, NoArgumentsGiveTheDefaults) {
    EXPECT_EQ(options({}), RunnerOptions{});
    EXPECT_EQ(verdict::parse_runner_options({}, verdict::Settings::read()).index(), 0u)
        << "an empty list has no name";
}

// VERDICT_UNSTABLE stays unset, so gated flags and even a correct -Z are refused. The reported
// word need not be the first given: --ensure-time with --force-run-in-process names the second,
// and an unknown option is reported even after --help.
TEST_F(Options, CommandLineErrorsComeOutInTheirOrder) {
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // A value is taken from the next word even if it looks like an option: --test-threads --list
    // tries to read --list as a number. An empty value after the equals sign still counts as
    // given, and a prefix such as --exa does not stand for --exact.
    Row const rows[] = {
        {{"-h", "-h"}, "Option 'help' given more than once"},
        {{"-h", "--help"}, "Option 'help' given more than once"},
        {{"--help", "--verbose"}, "Unrecognized option: 'verbose'"},
        {{"--exact", "--exact"}, "Option 'exact' given more than once"},
        {{"--list=yes"}, "Option 'list' does not take an argument"},
        {{"--list="}, "Option 'list' does not take an argument"},
        {{"--x"}, "Unrecognized option: 'x'"},
        {{"--exa"}, "Unrecognized option: 'exa'"},
        {{"-x"}, "Unrecognized option: 'x'"},
        {{"-qx"}, "Unrecognized option: 'x'"},
        {{"--test-threads"}, "Argument to option 'test-threads' missing"},
        {{"-Z"}, "Argument to option 'Z' missing"},
        {{"--test-threads", "--list"},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads=0"}, "argument for --test-threads must not be 0"},
        {{"--test-threads=-1"},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads="},
         "argument for --test-threads must be a number > 0 (error: cannot "
         "parse integer from empty string)"},
        {{"--format="}, "argument for --format must be pretty, terse, json or junit (was )"},
        {{"--format", "xml"},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"--color", "Always"}, "argument for --color must be auto, always, or never (was Always)"},
        {{"--include-ignored", "--ignored"},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"-Z", "unstable-options"}, "the option `Z` is only accepted on the nightly compiler"},
        {{"--shuffle", "--format", "json"},
         "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--fail-fast", "--shuffle"},
         "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--ensure-time", "--force-run-in-process"},
         "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--shuffle-seed", "1"},
         "The \"shuffle-seed\" option is only accepted on the nightly "
         "compiler with -Z unstable-options"},
        {{"--format", "json"},
         "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=junit"},
         "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--skip"}, "Argument to option 'skip' missing"},
        {{"--nocapture", "--nocapture"}, "Option 'nocapture' given more than once"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(error(row.arguments), row.message) << ::testing::PrintToString(row.arguments);
    }
}

TEST_F(Options, UnstableOptionsNeedTheGateAndTheExactValue) {
    env_.set("VERDICT_UNSTABLE", "");
    EXPECT_EQ(error({"-Z", "foo"}), "Unrecognized option to `Z`");
    // What follows a short option in the same word is its value as it stands, so here Z gets
    // =unstable-options with the equals sign, which is not the exact text.
    EXPECT_EQ(error({"-Z=unstable-options"}), "Unrecognized option to `Z`");
    EXPECT_EQ(error({"-Z", "unstable-options", "-Z", "unstable-options"}),
              "Option 'Z' given more than once");
    // One more than the largest 64-bit unsigned number, 18446744073709551615, so the digits are
    // fine but the value does not fit.
    EXPECT_EQ(error({"-Zunstable-options", "--shuffle-seed", "18446744073709551616"}),
              "argument for --shuffle-seed must be a number (error: number too large to fit in "
              "target type)");

    auto const unstable =
        options({"-Zunstable-options", "--shuffle-seed", "0", "--fail-fast", "--format=json",
                 "--exclude-should-panic", "--force-run-in-process"});
    EXPECT_EQ(unstable.shuffle_seed, 0u);
    EXPECT_TRUE(unstable.fail_fast);
    EXPECT_TRUE(unstable.exclude_should_panic);
    EXPECT_TRUE(unstable.force_run_in_process);
    EXPECT_EQ(unstable.format, ReportFormat::Json);
    EXPECT_EQ(options({"--Z", "unstable-options", "--format", "junit"}).format,
              ReportFormat::Junit);
}

TEST_F(Options, ValuesFreeArgumentsAndShortGroups) {
    // Word by word: b is a filter, --skip takes a, the lone dash and the empty word are filters,
    // and after -- nothing is an option any more, so --list and -q become filters too. The two
    // skip values add up instead of counting as a duplicate.
    auto const mixed = options({"b", "--skip", "a", "-", "--skip=b", "", "--", "--list", "-q"});
    EXPECT_EQ(mixed.filters, (std::vector<std::string>{"b", "-", "", "--list", "-q"}));
    EXPECT_EQ(mixed.skip, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(mixed.list);

    EXPECT_EQ(options({"--test-threads=+4"}).test_threads, 4u);
    EXPECT_EQ(options({"--test-threads", "007"}).test_threads, 7u);
    EXPECT_EQ(options({"-q"}).format, ReportFormat::Terse);
    EXPECT_EQ(options({"--q"}).format, ReportFormat::Terse);
    EXPECT_EQ(options({"-q", "--format", "pretty"}).format, ReportFormat::Pretty);
    EXPECT_EQ(options({"--format=terse"}).format, ReportFormat::Terse);
    EXPECT_EQ(options({"--color=never"}).color, ColorChoice::Never);
    EXPECT_EQ(options({"--color", "always"}).color, ColorChoice::Always);
    EXPECT_EQ(options({"--include-ignored"}).ignored_mode, IgnoredMode::Include);
    EXPECT_EQ(options({"--ignored"}).ignored_mode, IgnoredMode::Only);
    EXPECT_EQ(options({"--skip", "--exact"}).skip, std::vector<std::string>{"--exact"});

    auto const bench = options({"--bench"});
    EXPECT_TRUE(bench.run_benchmarks);
    EXPECT_FALSE(bench.run_tests);
    auto const both = options({"--bench", "--test"});
    EXPECT_TRUE(both.run_benchmarks);
    EXPECT_TRUE(both.run_tests);
    EXPECT_TRUE(options({"--show-output"}).show_output);
    EXPECT_TRUE(options({"--exact", "--list"}).exact);
}

TEST_F(Options, ShortGroupsAreReadOneCharacterAtATime) {
    env_.set("VERDICT_UNSTABLE", "");
    // Written as UTF-8 bytes so the rows do not depend on how the source is encoded. A character
    // of two, three or four bytes must come back whole in the message, not cut after its first
    // byte.
    std::string const e_acute = "\xC3\xA9";
    std::string const euro = "\xE2\x82\xAC";
    std::string const clef = "\xF0\x9D\x84\x9E"; // four bytes
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Reading stops at the first unknown character: -q followed by the euro sign and h names the
    // euro sign, though q and h are known. After two dashes the name runs up to the equals sign,
    // so a value is left out of the message.
    Row const rows[] = {
        {{"-" + e_acute}, "Unrecognized option: '" + e_acute + "'"},
        {{"-q" + e_acute}, "Unrecognized option: '" + e_acute + "'"},
        {{"-" + e_acute + "q"}, "Unrecognized option: '" + e_acute + "'"},
        {{"-q" + euro + "h"}, "Unrecognized option: '" + euro + "'"},
        {{"-" + clef}, "Unrecognized option: '" + clef + "'"},
        // A combining accent is a character of its own: the letter before it is the one reported.
        {{"-e\xCC\x81"}, "Unrecognized option: 'e'"},
        {{"--" + e_acute}, "Unrecognized option: '" + e_acute + "'"},
        {{"--" + e_acute + "=1"}, "Unrecognized option: '" + e_acute + "'"},
        {{"--" + e_acute + e_acute}, "Unrecognized option: '" + e_acute + e_acute + "'"},
        {{"--h=" + e_acute}, "Option 'h' does not take an argument"},
        // After Z the rest of the group is its value, not more letters.
        {{"-Z" + e_acute}, "Unrecognized option to `Z`"},
        {{"-qZ" + e_acute + "x"}, "Unrecognized option to `Z`"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(error(row.arguments), row.message) << ::testing::PrintToString(row.arguments);
    }
    EXPECT_EQ(options({"-qZunstable-options", "--format=json"}).format, ReportFormat::Json);
}

TEST_F(Options, HelpComesBeforeAnyValueIsLookedAt) {
    selftest::CapturedStderr quiet;
    // The values xml, 0 and x would each be an error if the help flag were not there.
    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{"--help", "--format=xml"},
          {"-hq"},
          {"--h"},
          {"-h", "--test-threads=0", "-Z", "x"}}) {
        EXPECT_TRUE(std::holds_alternative<verdict::HelpShown>(parse(arguments)))
            << ::testing::PrintToString(arguments);
    }
}

TEST_F(Options, NoCaptureComesFromEitherFlagOrTheSetting) {
    EXPECT_TRUE(options({"--nocapture"}).no_capture);
    EXPECT_TRUE(options({"--nocapture", "--no-capture"}).no_capture);
    // Of these values just 0 leaves capture on: an empty text and even the word false count as
    // yes.
    for (auto const& [value, expected] :
         {std::pair{"0", false}, {"", true}, {"false", true}, {"1", true}}) {
        env_.set("VERDICT_NOCAPTURE", value);
        EXPECT_EQ(options({}).no_capture, expected) << value;
    }
}

TEST_F(Options, ShuffleSettingsCountOnlyWithUnstableOptions) {
    env_.set("VERDICT_SHUFFLE", "1").set("VERDICT_SHUFFLE_SEED", "99");
    // Without -Z the settings are passed over in silence, while the flags of the same name would
    // be an error.
    auto const plain = options({});
    EXPECT_FALSE(plain.shuffle);
    EXPECT_EQ(plain.shuffle_seed, std::nullopt);

    env_.set("VERDICT_UNSTABLE", "yes");
    auto const unstable = options({"-Z", "unstable-options"});
    EXPECT_TRUE(unstable.shuffle);
    EXPECT_EQ(unstable.shuffle_seed, 99u);
    EXPECT_EQ(options({"-Z", "unstable-options", "--shuffle-seed", "5"}).shuffle_seed, 5u);
    env_.set("VERDICT_SHUFFLE", "0");
    EXPECT_FALSE(options({"-Z", "unstable-options"}).shuffle);

    // A bad setting does not come back as a CommandLineError but as an exception, hence the try
    // block. The seed is checked although VERDICT_SHUFFLE is 0 by now.
    env_.set("VERDICT_SHUFFLE_SEED", "-3");
    selftest::CapturedStderr quiet;
    try {
        (void)parse({"-Z", "unstable-options"});
        ADD_FAILURE() << "a bad seed setting must stop the runner";
    } catch (const verdict::AssertionFailure& failure) {
        EXPECT_EQ(*failure.message(), "VERDICT_SHUFFLE_SEED is `-3`, should be a number.");
    }
}

TEST_F(Options, TimeOptionsReadTheThresholdSettings) {
    using namespace std::chrono_literals;
    env_.set("VERDICT_UNSTABLE", "1").set("VERDICT_TIME_INTEGRATION", "10,20");
    EXPECT_EQ(options({}).time_options, std::nullopt);
    auto const reported = options({"-Zunstable-options", "--report-time"});
    ASSERT_TRUE(reported.time_options.has_value());
    EXPECT_FALSE(reported.time_options->fail_on_excess);
    EXPECT_EQ(reported.time_options->integration, (verdict::TimeThreshold{10ms, 20ms}));
    // VERDICT_TIME_UNIT is unset, so the built-in thresholds apply, untouched by the integration
    // setting.
    EXPECT_EQ(reported.time_options->unit, (verdict::TimeThreshold{50ms, 100ms}));
    auto const ensured = options({"-Zunstable-options", "--ensure-time"});
    ASSERT_TRUE(ensured.time_options.has_value());
    EXPECT_TRUE(ensured.time_options->fail_on_excess);
}

TEST(HelpText, WrapsDescriptionsAt54Columns) {
    // Runs of spaces shrink to one, a newline ends the line, and a blank line leaves no empty
    // entry.
    EXPECT_EQ(verdict::wrap_description("  a   b \n\n  c  "),
              (std::vector<std::string>{"a b", "c"}));
    std::string const long_word(60, 'w');
    EXPECT_EQ(verdict::wrap_description("x " + long_word + " y"),
              (std::vector<std::string>{"x", long_word, "y"}));
    // 49 letters, a space and 4 letters make exactly 54 columns, which still fits; efgh would
    // bring the line to 59.
    std::string const fits(49, 'f');
    EXPECT_EQ(verdict::wrap_description(fits + " abcd efgh"),
              (std::vector<std::string>{fits + " abcd", "efgh"}));
}

TEST(HelpText, MatchesTheReferenceByteForByte) {
    auto const expected = selftest::read_file(selftest::source_root() / "selftest/data/help.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(verdict::render_help("PROG"), expected);
}

} // namespace
