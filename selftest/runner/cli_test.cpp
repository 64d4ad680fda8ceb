// The runner's command line and listing, seen from outside: the built intake suite is run as a
// child process and its exact output and exit status are checked.
#include "runner/report_support.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::read_file;
using selftest::run_program;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a new process for each call, so no state passes from one run to the next except through
// files and the environment given here. The result carries the exit status and both output streams
// separately, which lets tests require that one of them is empty.
platform::ChildOutput suite(const std::vector<std::string>& arguments,
                            const Environment& environment = {}) {
    return run_program(selftest::intake_suite(), arguments, environment);
}

// Lets the program accept -Z unstable-options. The same option without this setting is refused
// with the error about the nightly compiler that a later test expects.
const Environment unstable = {{"VERDICT_UNSTABLE", "1"}};

// The names are in alphabetical order, followed by a blank line and the counts. With -q the blank
// line and the counts are left out.
constexpr std::string_view full_listing = "message_file_body_accepted: test\n"
                                          "positional_mangled_body_rejected: test\n"
                                          "stdin_body_accepted: test\n"
                                          "\n"
                                          "3 tests, 0 benchmarks\n";

TEST(Cli, HelpIsTheReferenceTextWithTheProgramsName) {
    // The request for help wins over the format beside it: the program prints the text and ends
    // with status 0, without complaint about xml.
    auto const shown = suite({"--help", "--format=xml"});
    EXPECT_EQ(shown.exit_code, 0u);
    EXPECT_EQ(shown.err, "");
    std::string expected = read_file(selftest::source_root() / "selftest/data/help.txt");
    // Replaces the first PROG, four characters long, with the program's path. If the text had no
    // such word, find would return npos and replace would throw.
    expected.replace(expected.find("PROG"), 4, selftest::intake_suite().string());
    EXPECT_EQ(shown.out, expected);
}

TEST(Cli, ListingsSelectByFilterSkipExactAndIgnoredMode) {
    struct Row {
        std::vector<std::string> arguments;
        std::string_view out;
    };
    // Several filters widen the choice, so "stdin" and "message" select two cases, and letter case
    // counts. A skip narrows it: "accepted" selects two and skipping "stdin" leaves one. With
    // --exact the skip must be a whole name too, so "stdin" then removes nothing.
    Row const rows[] = {
        {{"--list"}, full_listing},
        {{"--list", "--bench"}, full_listing},
        {{"--list", "stdin"}, "stdin_body_accepted: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "STDIN"}, "0 tests, 0 benchmarks\n"},
        {{"stdin", "--list", "message"},
         "message_file_body_accepted: test\nstdin_body_accepted: test\n\n2 tests, 0 benchmarks\n"},
        {{"--list", "body", "accepted"},
         "message_file_body_accepted: test\npositional_mangled_body_rejected: test\n"
         "stdin_body_accepted: test\n\n3 tests, 0 benchmarks\n"},
        {{"--list", ""}, full_listing},
        {{"--list", "", "--exact"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--exact", "stdin"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--exact", "stdin_body_accepted"},
         "stdin_body_accepted: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "accepted", "--skip", "stdin"},
         "message_file_body_accepted: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "--skip", "stdin", "--exact"}, full_listing},
        {{"--list", "--ignored"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--include-ignored"}, full_listing},
        {{"--list", "-q"},
         "message_file_body_accepted: test\npositional_mangled_body_rejected: test\n"
         "stdin_body_accepted: test\n"},
        {{"--list", "-q", "nothing"}, ""},
    };
    for (auto const& row : rows) {
        auto const listed = suite(row.arguments);
        // The arguments are printed with a mismatch because the rows share this one line and could
        // not be told apart otherwise.
        EXPECT_EQ(listed.out, row.out) << ::testing::PrintToString(row.arguments);
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.exit_code, 0u);
    }
    // Asking for the junit format does not change a listing, which stays plain text.
    auto const junit = suite({"--list", "-Zunstable-options", "--format", "junit"}, unstable);
    EXPECT_EQ(junit.out, full_listing);
}

TEST(Cli, JsonListingShowsEveryRecord) {
    auto const listed = suite({"--list", "-Z", "unstable-options", "--format=json"}, unstable);
    EXPECT_EQ(listed.exit_code, 0u);
    // A backslash has to be doubled inside a JSON string, so the separator takes two characters
    // there when paths use backslashes.
    std::string const path = std::string("tests") +
                             (platform::path_separator == '\\' ? "\\\\" : "/") +
                             "new_alarm_intake.cpp";
    // A case's name stands on one line, so the start and end lines are equal. The columns follow
    // from the name's length: it starts at column 4, and the 26 characters of
    // message_file_body_accepted end it at 30.
    auto const record = [&](std::string_view name, int line, int end) {
        return "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + std::string(name) +
               "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" + path +
               "\", \"start_line\": " + std::to_string(line) +
               ", \"start_col\": 4, \"end_line\": " + std::to_string(line) +
               ", \"end_col\": " + std::to_string(end) + " }\n";
    };
    // The records are sorted by name, not by line: 67 and 98 come before 42. The line numbers are
    // those of the cases in the suite's source and have to be updated here when cases move.
    EXPECT_EQ(listed.out, "{ \"type\": \"suite\", \"event\": \"discovery\" }\n" +
                              record("message_file_body_accepted", 67, 30) +
                              record("positional_mangled_body_rejected", 98, 36) +
                              record("stdin_body_accepted", 42, 23) +
                              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, "
                              "\"benchmarks\": 0, \"total\": 3, \"ignored\": 0 }\n");
}

constexpr std::string_view logfile_warning = "warning: `--logfile` is deprecated\n";

TEST(Cli, LogFileGetsOneLinePerListedCaseAndTheWarningGoesToStandardError) {
    selftest::ScratchDir scratch;
    auto const log = scratch / "run.log";
    // Filled beforehand to show that the log file is replaced. If the program appended to it, the
    // old words would stand before the three lines expected below.
    ASSERT_TRUE(platform::write_file(log, "old content that must go").ok());
    auto const listed = suite({"--logfile", log.string(), "--list"});
    EXPECT_EQ(listed.exit_code, 0u);
    EXPECT_EQ(listed.out, full_listing);
    EXPECT_EQ(listed.err, logfile_warning);
    EXPECT_EQ(read_file(log), "test message_file_body_accepted\n"
                              "test positional_mangled_body_rejected\n"
                              "test stdin_body_accepted\n");

    // The folder "no" was not created, so the log file cannot be opened. The run then fails before
    // it lists a single case.
    auto const missing = suite({"--list", "--logfile", (scratch / "no" / "run.log").string()});
    EXPECT_EQ(missing.exit_code, 101u);
    EXPECT_EQ(missing.out, "");
    // Compares the beginning up to the kind of error and leaves out what follows, because the
    // words after it may differ between systems.
    EXPECT_EQ(missing.err.rfind(std::string(logfile_warning) +
                                    "error: io error when listing tests: NotFound: ",
                                0),
              0u)
        << missing.err;
    EXPECT_EQ(missing.err.back(), '\n');
}

TEST(Cli, LogFileWarningLeavesMachineReadableReportsWhole) {
    selftest::ScratchDir scratch;
    auto const log = (scratch / "run.log").string();
    // Selects one case by its whole name and runs it, so this is a real report and not a listing.
    auto const json = suite({"-Z", "unstable-options", "--format", "json", "--logfile", log,
                             "--exact", "stdin_body_accepted"},
                            unstable);
    EXPECT_EQ(json.exit_code, 0u) << json.out << json.err;
    EXPECT_EQ(json.err, logfile_warning);

    auto const junit = suite({"-Zunstable-options", "--format=junit", "--logfile", log, "--exact",
                              "stdin_body_accepted"},
                             unstable);
    EXPECT_EQ(junit.exit_code, 0u) << junit.out << junit.err;
    EXPECT_EQ(junit.err, logfile_warning);
    // The XML declaration must be the first thing on standard output; a warning printed there
    // would come before it and make the document unreadable.
    EXPECT_EQ(junit.out.rfind("<?xml ", 0), 0u) << junit.out;

    // Placed after the junit checks, so a machine without Python still makes those and skips just
    // the reading of the JSON lines.
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 is not installed; it reads the JSON lines back";
    }
    // Adding 1 keeps the newline that ends the line. With no newline in the output, npos + 1 wraps
    // round to 0 and the script receives an empty text, which the checks below would show.
    auto const first_line = json.out.substr(0, json.out.find('\n') + 1);
    auto const read = selftest::report::run_script("check_json_lines.py", first_line);
    EXPECT_EQ(read.exit_code, 0u) << read.err << json.out;
    // The reader gives text as hexadecimal bytes: "suite" is 7375697465.
    EXPECT_EQ(read.out.rfind("type:str:7375697465 ", 0), 0u) << read.out;
}

TEST(Cli, CommandLineErrorsWriteOneLineAndNothingElse) {
    struct Row {
        std::vector<std::string> arguments;
        Environment environment;
        std::string_view err;
    };
    // The row with --logfile also has a wrong colour. Its expected text is the error alone, so the
    // arguments have to be checked in full before the warning about the log file is written.
    Row const rows[] = {
        {{"-h", "-h"}, {}, "error: Option 'help' given more than once\n"},
        {{"--list=yes"}, {}, "error: Option 'list' does not take an argument\n"},
        {{"--logfile", "x.log", "--color", "Always"},
         {},
         "error: argument for --color must be auto, always, or never (was Always)\n"},
        {{"-Z", "unstable-options", "--list"},
         {},
         "error: the option `Z` is only accepted on the nightly compiler\n"},
        {{"-Z", "foo", "--list"}, unstable, "error: Unrecognized option to `Z`\n"},
        {{"--shuffle", "--format", "json"},
         {},
         "error: The \"shuffle\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options\n"},
    };
    for (auto const& row : rows) {
        auto const failed = suite(row.arguments, row.environment);
        EXPECT_EQ(failed.exit_code, 101u);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, row.err) << "no log-file warning before a failed check";
    }
}

TEST(Cli, AnUnknownShortLetterIsReportedAsAWholeCharacter) {
    struct Row {
        std::string argument;
        std::string_view err;
    };
    // The letters take two or three bytes in UTF-8. In the second row q is accepted as an option
    // and the reading goes on with the next letter, which must be reported with both its bytes,
    // not just \xC3.
    Row const rows[] = {
        {"-\xC3\xA9", "error: Unrecognized option: '\xC3\xA9'\n"},
        {"-q\xC3\xA9", "error: Unrecognized option: '\xC3\xA9'\n"},
        {"--\xC3\xA9", "error: Unrecognized option: '\xC3\xA9'\n"},
        {"-\xE2\x82\xAC", "error: Unrecognized option: '\xE2\x82\xAC'\n"},
    };
    for (auto const& row : rows) {
        auto const failed = suite({"--list", row.argument});
        EXPECT_EQ(failed.exit_code, 101u);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, row.err) << ::testing::PrintToString(row.argument);
    }
}

// The fatal-stop form: the main thread's failure report, once, then the note.
void expect_fatal_stop(const platform::ChildOutput& stopped, std::string_view message) {
    EXPECT_EQ(stopped.exit_code, 101u);
    EXPECT_EQ(stopped.out, "");
    // The thread number, file, line and column may vary, so the pattern accepts any of the right
    // form. [^]* also matches newlines, which a dot would not, so messages of several lines fit.
    std::regex const form(
        "\nthread 'main' \\([0-9]+\\) panicked at runner(?:[/\\\\][a-z_]+)+\\.cpp:"
        "[0-9]+:[0-9]+:\n([^]*)\nnote: run with `VERDICT_BACKTRACE=1` "
        "environment variable to display a backtrace\n");
    std::smatch parts;
    // The whole of standard error must fit the form. On a mismatch this leaves the helper but not
    // the test that called it, which goes on with its next statement.
    ASSERT_TRUE(std::regex_match(stopped.err, parts, form)) << stopped.err;
    // The captured part could also take in a second report, so comparing it with the exact message
    // is what ensures that the failure appears once.
    EXPECT_EQ(parts[1].str(), message);
}

TEST(Cli, BadSettingsAreFatalStops) {
    // The seed has to be a number as a whole. The digits at the start of 12a are not enough, and
    // the message quotes the value as it was given.
    expect_fatal_stop(suite({"-Zunstable-options", "--list"},
                            {{"VERDICT_UNSTABLE", ""}, {"VERDICT_SHUFFLE_SEED", "12a"}}),
                      "VERDICT_SHUFFLE_SEED is `12a`, should be a number.");
    // The first number is the warning time and the second the critical one. 900 is greater than
    // 500, so the pair is refused.
    expect_fatal_stop(suite({"-Zunstable-options", "--ensure-time", "--list"},
                            {{"VERDICT_UNSTABLE", "1"}, {"VERDICT_TIME_DOC", "900,500"}}),
                      "Test execution warn time should be less or equal to the critical time");
    // Without --report-time or --ensure-time the thresholds are not read at all.
    EXPECT_EQ(suite({"--list"}, {{"VERDICT_TIME_DOC", "900,500"}}).exit_code, 0u);
}

TEST(Cli, BacktraceSettingReplacesTheNote) {
    auto const stopped = suite(
        {"-Zunstable-options", "--list"},
        {{"VERDICT_UNSTABLE", ""}, {"VERDICT_SHUFFLE_SEED", "x"}, {"VERDICT_BACKTRACE", "1"}});
    EXPECT_EQ(stopped.exit_code, 101u);
    // Requires that the advice to set the variable is gone once it is set. What stands in its
    // place is not checked, since a backtrace differs between machines.
    EXPECT_EQ(stopped.err.find("note: run with"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("VERDICT_SHUFFLE_SEED is `x`, should be a number.\n"),
              std::string::npos);
}

TEST(Cli, ListingToAFullOutputIsAnInputOutputError) {
    if (platform::path_separator == '\\') {
        GTEST_SKIP() << "needs /dev/full";
    }
    // The program's path is given to the shell as $0 and not written into the script, so blanks in
    // it need no further quoting. Writing to /dev/full fails with the error for a full disk,
    // number 28 on Linux.
    auto const ran = selftest::run_shell("\"$0\" --list > /dev/full", selftest::intake_suite());
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_EQ(ran.err,
              "error: io error when listing tests: StorageFull: No space left on device (os error "
              "28)\n");
}

TEST(Cli, AnArgumentThatIsNotTextStopsTheSuiteBeforeTheRunner) {
    if (platform::path_separator == '\\') {
        GTEST_SKIP() << "Windows arguments are UTF-16; unpaired surrogates cannot be passed here";
    }
    // The byte FF cannot occur in UTF-8. The count starts after the program's name, so --list is
    // argument 1 and this one is 2.
    auto const stopped = suite({"--list", "bad\xff"});
    EXPECT_EQ(stopped.exit_code, 101u);
    EXPECT_EQ(stopped.out, "");
    // The message shows the unreadable byte as the replacement character, EF BF BD in UTF-8, so
    // the report itself stays valid text.
    EXPECT_NE(
        stopped.err.find("\ncommand-line argument 2 is not valid text: \"bad\xEF\xBF\xBD\"\n"),
        std::string::npos)
        << stopped.err;
}

} // namespace
