// Runs, seen from outside: the built suites are run as child processes and their exact reports,
// log files and exit statuses are checked.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace platform = verdict::platform;
using selftest::read_file;
using selftest::run_program;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the showcase suite as a child process with the given arguments and extra variables. The
// suite has 16 cases, a total that the filtered-out counts in the expected reports add up to.
platform::ChildOutput showcase(const std::vector<std::string>& arguments,
                               const Environment& environment = {}) {
    return run_program(selftest::showcase_suite(), arguments, environment);
}

// The environment has no default here, because each caller names the tool that the suite is to
// drive.
platform::ChildOutput intake(const std::vector<std::string>& arguments,
                             const Environment& environment) {
    return run_program(selftest::intake_suite(), arguments, environment);
}

// Times and thread ids vary from run to run; they are put in a fixed form before comparing.
std::string steady(std::string text) {
    // "finished in 0.03s" becomes "finished in T". The times printed after single results are left
    // alone and are matched by pattern where they occur.
    text = std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in T");
    // The quote before the bracket ends the thread's name, so only the number in "thread 'x' (123)
    // panicked at" is replaced and other numbers in brackets stay.
    text =
        std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at "), "' (ID) panicked at ");
    return text;
}

// Lets the expected texts be written with forward slashes on every platform; where the separator
// is not a backslash they come back unchanged.
std::string with_separators(std::string text) {
    // Source paths in reports use the platform's separator.
    if (platform::path_separator == '\\') {
        for (auto const* path :
             {"examples/showcase.cpp", "examples/tour.cpp", "tests/new_alarm_intake.cpp"}) {
            std::string native = path;
            // Each listed path has one slash, so changing the first is enough. A path with more
            // folders would need every slash changed.
            native[native.find('/')] = '\\';
            // A replaced path no longer matches the search, so the loop ends once no forward-slash
            // form is left.
            for (std::size_t at; (at = text.find(path)) != std::string::npos;) {
                text.replace(at, native.size(), native);
            }
        }
    }
    return text;
}

// Joined into the expected reports as a whole line, so it carries its own line feed.
const std::string note =
    "note: run with `VERDICT_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(Run, TheIntakeSuitePassesAgainstTheStandIn) {
    auto const ran = intake({}, {{"VERDICT_TOOL_quill", selftest::standin_quill().string()}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    // The number of workers is left to the runner, so the three results may come in any order, and
    // the time is matched by its shape.
    std::regex const form("\nrunning 3 tests\n"
                          "(test (message_file_body_accepted|positional_mangled_body_rejected|"
                          "stdin_body_accepted) \\.\\.\\. ok\n){3}"
                          "\ntest result: ok\\. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
                          "filtered out; finished in [0-9]+\\.[0-9]{2}s\n\n");
    // The whole output has to match, so an extra line anywhere fails the test.
    EXPECT_TRUE(std::regex_match(ran.out, form)) << ran.out;
    // The pattern would also accept one name three times, so each name is looked for separately.
    for (auto const* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_NE(ran.out.find(std::string("test ") + name + " ... ok\n"), std::string::npos);
    }
}

// The fake tool accepts every body, so the rejection case fails.
Environment accepting_tool() {
    // The text set for the tool's error stream comes back in the failure message of the rejection
    // case, as "stderr=NEW-ALARM-SCHEDULED".
    return {{"VERDICT_TOOL_quill", selftest::fake_quill().string()},
            {"FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED"}};
}

TEST(Run, PrettyReportOfAFailedCaseIsTheReferenceForm) {
    // One worker makes the order of the results fixed, so the whole report can be compared.
    auto const ran = intake({"--test-threads", "1"}, accepting_tool());
    EXPECT_EQ(ran.exit_code, 101u);
    // The position 112:5 is that of the check in the intake suite, so moving that check means
    // changing it here and in the terse test below.
    EXPECT_EQ(steady(ran.out),
              with_separators("\n"
                              "running 3 tests\n"
                              "test message_file_body_accepted ... ok\n"
                              "test positional_mangled_body_rejected ... FAILED\n"
                              "test stdin_body_accepted ... ok\n"
                              "\n"
                              "failures:\n"
                              "\n"
                              "---- positional_mangled_body_rejected stdout ----\n"
                              "\n"
                              "thread 'positional_mangled_body_rejected' (ID) panicked at "
                              "tests/new_alarm_intake.cpp:112:5:\n"
                              "expected non-zero exit; stderr=NEW-ALARM-SCHEDULED\n" +
                              note +
                              "\n"
                              "\n"
                              "failures:\n"
                              "    positional_mangled_body_rejected\n"
                              "\n"
                              "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 "
                              "filtered out; finished in T\n"
                              "\n"));
}

TEST(Run, TerseReportOfAFailedCaseIsTheReferenceForm) {
    auto const ran = intake({"-q", "--test-threads=1"}, accepting_tool());
    EXPECT_EQ(ran.exit_code, 101u);
    // A failure interrupts the row of dots: the row is closed with the count so far, ". 1/3", the
    // failed case gets a line of its own, and the next dot starts a new row.
    EXPECT_EQ(steady(ran.out),
              with_separators("\n"
                              "running 3 tests\n"
                              ". 1/3\n"
                              "positional_mangled_body_rejected --- FAILED\n"
                              ".\n"
                              "failures:\n"
                              "\n"
                              "---- positional_mangled_body_rejected stdout ----\n"
                              "\n"
                              "thread 'positional_mangled_body_rejected' (ID) panicked at "
                              "tests/new_alarm_intake.cpp:112:5:\n"
                              "expected non-zero exit; stderr=NEW-ALARM-SCHEDULED\n" +
                              note +
                              "\n"
                              "\n"
                              "failures:\n"
                              "    positional_mangled_body_rejected\n"
                              "\n"
                              "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 "
                              "filtered out; finished in T\n"
                              "\n"));
}

TEST(Run, ShowcaseGivesEveryOutcome) {
    // With one worker each result is written as one unbroken line, which the searches below depend
    // on.
    auto const ran = showcase({"--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 101u);
    std::string const out = steady(ran.out);
    // Each line is looked for on its own, so the order is not checked here. The counts add up to
    // the suite: 9 passed, 5 failed and 2 ignored make 16, with the two benchmarks run as ordinary
    // cases and nothing measured.
    for (auto const* line : {
             "test bench_sum_bytes ... ok\n",
             "test bench_without_measure ... ok\n",
             "test expect_fail_any - should panic ... ok\n",
             "test expect_fail_match - should panic ... ok\n",
             "test expect_fail_mismatch - should panic ... FAILED\n",
             "test expect_fail_not - should panic ... FAILED\n",
             "test fails_assertion ... FAILED\n",
             "test fails_by_return ... FAILED\n",
             "test fails_non_text ... FAILED\n",
             "test ignored_plain ... ignored\n",
             "test ignored_with_reason ... ignored, slow\n",
             "test parser::tests::empty ... ok\n",
             "test passes ... ok\n",
             "test prints_and_passes ... ok\n",
             "test prints_from_thread ... ok\n",
             "test sleeps ... ok\n",
             "test result: FAILED. 9 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out; "
             "finished in T\n\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    // The case did fail, but with the wrong text, so its own failure report comes first and the
    // note about the expected text follows it.
    EXPECT_NE(out.find(with_separators(
                  "---- expect_fail_mismatch stdout ----\n\nthread 'expect_fail_mismatch' (ID) "
                  "panicked at examples/showcase.cpp:28:31:\nbang\n"
                  "note: panic did not contain expected string\n"
                  "      panic message: \"bang\"\n"
                  " expected substring: \"boom\"\n")),
              std::string::npos)
        << out;
    // This case never failed, so there is no failure report in its section, just the note with the
    // declared position.
    EXPECT_NE(out.find(with_separators("---- expect_fail_not stdout ----\n"
                                       "note: test did not panic as expected at "
                                       "examples/showcase.cpp:29:6\n")),
              std::string::npos);
    // The closing list has all five failed cases in the order of their names.
    EXPECT_NE(out.find("\nfailures:\n    expect_fail_mismatch\n    expect_fail_not\n"
                       "    fails_assertion\n    fails_by_return\n    fails_non_text\n"),
              std::string::npos);
    // A returned failure text is reported like a failed check's, at the case's declared position.
    EXPECT_NE(out.find(with_separators("---- fails_by_return stdout ----\n\nthread "
                                       "'fails_by_return' (")),
              std::string::npos)
        << out;
    // The second half of the same report, searched for separately so that the thread's number
    // between the two halves does not matter.
    EXPECT_NE(out.find(with_separators(") panicked at examples/showcase.cpp:38:23:\n"
                                       "returned failure\n")),
              std::string::npos);
    // An exception of another type is reported at the case's declared position.
    EXPECT_NE(out.find(with_separators("panicked at examples/showcase.cpp:40:6:\n"
                                       "a failure payload of type int\n")),
              std::string::npos);
    // Nothing a case prints reaches the console while captured.
    EXPECT_EQ(ran.err, "");
    // Output of passing cases is not listed without --show-output, so these texts may not appear
    // in the report either.
    EXPECT_EQ(out.find("to stdout"), std::string::npos);
    EXPECT_EQ(out.find("from child thread"), std::string::npos);
}

TEST(Run, ShowOutputListsTheCapturedOutputOfPassingCases) {
    // The filter matches part of a name and picks two of the 16 cases, which leaves 14 filtered
    // out.
    auto const ran = showcase({"prints_", "--show-output", "--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 0u);
    // Both streams of a case land in one captured text in the order they were written, and output
    // from a thread started by the case belongs to that case.
    EXPECT_EQ(steady(ran.out), "\nrunning 2 tests\n"
                               "test prints_and_passes ... ok\n"
                               "test prints_from_thread ... ok\n"
                               "\nsuccesses:\n"
                               "\n"
                               "---- prints_and_passes stdout ----\n"
                               "to stdout\nto stderr\n\n"
                               "---- prints_from_thread stdout ----\n"
                               "from child thread\n\n"
                               "\nsuccesses:\n"
                               "    prints_and_passes\n"
                               "    prints_from_thread\n"
                               "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 14 "
                               "filtered out; finished in T\n\n");

    // An ignored case is not a success, yet both headings are still printed, with nothing under
    // them.
    auto const nothing = showcase({"--exact", "ignored_plain", "--show-output"});
    EXPECT_EQ(steady(nothing.out), "\nrunning 1 test\n"
                                   "test ignored_plain ... ignored\n"
                                   "\nsuccesses:\n"
                                   "\nsuccesses:\n"
                                   "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; "
                                   "15 filtered out; finished in T\n\n");
}

TEST(Run, LargeKeptOutputsShowTheSameWhetherSetAsideInAFileOrHeld) {
    // Case 0 prints its name only: a held output comes before the set-aside ones in the section.
    selftest::ScratchDir scratch;
    // Only "tmp" is created. The second run is pointed at "missing", which does not exist, so no
    // file can be made there and the outputs have to be held in memory.
    std::filesystem::create_directory(scratch / "tmp");
    auto const run_with_temporary = [&](const std::filesystem::path& temporary) {
        // From case 1 on, each case prints 70000 bytes before its name, while case 0 prints its
        // name alone. That puts a small output and two large ones in the same report.
        Environment environment = {
            {"MANY_CASES_COUNT", "3"},
            {"MANY_CASES_PRINT_BYTES", "70000"},
            {"MANY_CASES_PRINT_FROM", "1"},
            {"MANY_CASES_NAME_LINES", "1"},
            {std::string(selftest::temp_dir_variable()), temporary.string()}};
        return run_program(selftest::many_cases_suite(), {"--show-output", "--test-threads", "1"},
                           environment);
    };
    auto const set_aside = run_with_temporary(scratch / "tmp");
    auto const held = run_with_temporary(scratch / "missing");
    std::string const large = std::string(70000, 'x');
    // One expected text serves both runs, since where the outputs were kept must not show.
    std::string const expected = "\nrunning 3 tests\n"
                                 "test case_000000 ... ok\n"
                                 "test case_000001 ... ok\n"
                                 "test case_000002 ... ok\n"
                                 "\nsuccesses:\n"
                                 "\n---- case_000000 stdout ----\ncase_000000\n"
                                 "\n---- case_000001 stdout ----\n" +
                                 large +
                                 "case_000001\n"
                                 "\n---- case_000002 stdout ----\n" +
                                 large +
                                 "case_000002\n"
                                 "\n"
                                 "\nsuccesses:\n"
                                 "    case_000000\n"
                                 "    case_000001\n"
                                 "    case_000002\n"
                                 "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
                                 "filtered out; finished in T\n\n";
    EXPECT_EQ(set_aside.exit_code, 0u) << set_aside.err;
    // Compared as a plain truth value, because a failing equality check would print both reports
    // with their 140000 filler characters. The first 300 characters are enough to see what went
    // wrong.
    EXPECT_TRUE(steady(set_aside.out) == expected) << steady(set_aside.out).substr(0, 300);
    EXPECT_TRUE(steady(held.out) == expected) << steady(held.out).substr(0, 300);
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "tmp")) << "the scratch file was left behind";
}

TEST(Run, WithoutCaptureOutputLandsBetweenTheNameAndTheResult) {
    auto const ran = showcase({"--exact", "prints_and_passes", "--nocapture", "--test-threads=1"});
    EXPECT_EQ(ran.exit_code, 0u);
    // The name is written before the case runs and the result after it, so the printed line falls
    // between them and "ok" starts a new line.
    EXPECT_EQ(steady(ran.out), "\nrunning 1 test\ntest prints_and_passes ... to stdout\nok\n"
                               "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 15 "
                               "filtered out; finished in T\n\n");
    // The two streams stay separate when nothing is captured, so the report has only what went to
    // standard output.
    EXPECT_EQ(ran.err, "to stderr\n");

    // The variable alone must have the effect of the flag, which shows in the error text reaching
    // the console.
    auto const by_setting =
        showcase({"--exact", "prints_and_passes"}, {{"VERDICT_NOCAPTURE", "1"}});
    EXPECT_EQ(by_setting.err, "to stderr\n");
}

TEST(Run, IgnoredModesAndBenchmarkMode) {
    // Selects the two ignored cases and runs them, which leaves the other 14 filtered out.
    auto const only = showcase({"--ignored", "--test-threads=1"});
    EXPECT_EQ(only.exit_code, 101u) << "ignored_plain fails when it runs";
    EXPECT_NE(only.out.find("test ignored_plain ... FAILED\ntest ignored_with_reason ... ok\n"),
              std::string::npos)
        << only.out;
    EXPECT_NE(steady(only.out).find("1 passed; 1 failed; 0 ignored; 0 measured; 14 filtered out"),
              std::string::npos);

    // In this mode the ordinary cases are what is ignored: 14 of them, with the 2 benchmarks
    // measured. The exit status is 0 because the failing cases do not run.
    auto const bench = showcase({"--bench", "--test-threads=1"});
    EXPECT_EQ(bench.exit_code, 0u);
    std::string const out = steady(bench.out);
    EXPECT_NE(out.find("test passes ... ignored\n"), std::string::npos);
    EXPECT_NE(out.find("test ignored_with_reason ... ignored, slow\n"), std::string::npos);
    // Measured figures differ from run to run, so they are matched by shape. The shorter name is
    // padded to the longer one, 15 characters plus 6 spaces against 21. The benchmark that
    // measures nothing shows zeros and no throughput.
    std::regex const measured("test bench_sum_bytes       \\.\\.\\. bench: +[0-9,]+\\.[0-9]{2} "
                              "ns/iter \\(\\+/- [0-9,]+\\.[0-9]{2}\\) = [0-9]+ MB/s\n"
                              "test bench_without_measure \\.\\.\\. bench:           0\\.00 "
                              "ns/iter \\(\\+/- 0\\.00\\)\n");
    EXPECT_TRUE(std::regex_search(out, measured)) << out;
    EXPECT_NE(out.find("test result: ok. 0 passed; 0 failed; 14 ignored; 2 measured; 0 filtered "
                       "out; finished in T\n"),
              std::string::npos);
}

TEST(Run, EnsureTimeFailsACaseOverItsCriticalTime) {
    // The two times are 1 ms for the warning and 5 ms for the critical limit. The case sleeps for
    // 30 ms and so is well past both.
    Environment const slow = {{"VERDICT_UNSTABLE", "1"},
                              {"VERDICT_TIME_INTEGRATION", "1,5"},
                              {"SHOWCASE_SLEEP_MS", "30"}};
    auto const ran =
        showcase({"-Zunstable-options", "--ensure-time", "--exact", "sleeps", "passes"}, slow);
    EXPECT_EQ(ran.exit_code, 101u);
    std::string const out = steady(ran.out);
    // The time taken is added after the result, and its digits are matched by shape because they
    // vary.
    EXPECT_TRUE(std::regex_search(out, std::regex("test sleeps \\.\\.\\. FAILED \\(time limit "
                                                  "exceeded\\) <0\\.[0-9]{3}s>\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("test passes \\.\\.\\. ok <0\\.[0-9]{3}s>\n")));
    // Cases over their time have a section of their own. Its heading comes twice, first for the
    // details, which are empty because the case printed nothing, and then for the names.
    EXPECT_NE(out.find("\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n"
                       "    sleeps\n"),
              std::string::npos)
        << out;

    // Reporting times alone fails nothing; the terse report counts a time failure but lists it
    // nowhere.
    auto const reported =
        showcase({"-Zunstable-options", "--report-time", "--exact", "sleeps"}, slow);
    EXPECT_EQ(reported.exit_code, 0u);
    auto const terse =
        showcase({"-Zunstable-options", "--ensure-time", "-q", "--exact", "sleeps"}, slow);
    // The summary counts one failure, but both failure lists are empty, since the time failure is
    // not put among the ordinary ones.
    EXPECT_EQ(steady(terse.out), "\nrunning 1 test\nsleeps --- FAILED\n\nfailures:\n\nfailures:\n"
                                 "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 "
                                 "measured; 15 filtered out; finished in T\n\n");
}

// The example report in the readme is compared with a real run, so changing the tour or the report
// format means updating the readme as well.
TEST(Run, TheTourPrintsWhatTheReadmeShows) {
    std::string const readme = read_file(selftest::source_root() / "README.md");
    // The search starts from this sentence, so rewording it in the readme makes the test stop at
    // the assertion below.
    std::size_t const lead = readme.find("`examples/tour.cpp` is a complete suite");
    ASSERT_NE(lead, std::string::npos);
    // The opening fence with its line feed is 8 characters long, so this is the first character of
    // the report shown.
    std::size_t const begin = readme.find("```text\n", lead) + 8;
    std::string const shown = readme.substr(begin, readme.find("```\n", begin) - begin);
    auto const ran = run_program(selftest::tour_suite(), {"--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 101u);
    // The readme shows a real time and thread number, so both sides are put in the fixed form. The
    // run ends with one more empty line than the readme block has, hence the added line feed.
    EXPECT_EQ(steady(ran.out), with_separators(steady(shown) + "\n"));
}

TEST(Run, FailFastStopsAfterTheFirstFailure) {
    Environment const gate = {{"VERDICT_UNSTABLE", "1"}};
    auto const one = showcase({"-Zunstable-options", "--fail-fast", "--test-threads=1"}, gate);
    EXPECT_EQ(one.exit_code, 101u);
    std::string const out = steady(one.out);
    // Cases run in the order of their names, so four passes come before this first failure: the
    // two benchmarks and the two expected failures that go as declared.
    auto const failed_at = out.find("test expect_fail_mismatch - should panic ... FAILED\n");
    ASSERT_NE(failed_at, std::string::npos) << out;
    EXPECT_EQ(out.find("test expect_fail_not"), std::string::npos);
    // Cases that were not reached are counted nowhere: the summary adds up to 5 of the 16, with
    // none filtered out.
    EXPECT_NE(out.find("test result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 "
                       "filtered out"),
              std::string::npos)
        << out;

    // With four workers the sleeping case may already be running when the first failure arrives.
    // Its five seconds make sure it would be noticed if the runner waited for its result.
    auto const several = showcase({"-Zunstable-options", "--fail-fast", "--test-threads=4"},
                                  {{"VERDICT_UNSTABLE", "1"}, {"SHOWCASE_SLEEP_MS", "5000"}});
    EXPECT_EQ(several.exit_code, 101u);
    EXPECT_EQ(steady(several.out).find("test sleeps ..."), std::string::npos)
        << "the sleeping case is never waited for";
}

TEST(Run, LogFileHasALinePerResult) {
    selftest::ScratchDir scratch;
    auto const log = scratch / "run.log";
    // A case is chosen when any filter matches part of its name: two for "ignored", three for
    // "fails_" and two for "passes", seven in all.
    auto const ran =
        showcase({"--logfile", log.string(), "--test-threads=1", "ignored", "fails_", "passes"});
    EXPECT_EQ(ran.out.rfind("\nrunning 7 tests\n", 0), 0u) << ran.out;
    EXPECT_EQ(ran.err, "warning: `--logfile` is deprecated\n");
    // Each line has the outcome first and the name last. The reason for ignoring a case stands
    // between them, so the line does not begin with the name.
    EXPECT_EQ(read_file(log), "failed fails_assertion\n"
                              "failed fails_by_return\n"
                              "failed fails_non_text\n"
                              "ignored ignored_plain\n"
                              "ignored: slow ignored_with_reason\n"
                              "ok passes\n"
                              "ok prints_and_passes\n");

    // The folder "no" was not created, so the log cannot be opened. The run ends before the report
    // begins, which is why standard output stays empty.
    auto const missing = showcase({"--logfile", (scratch / "no" / "x.log").string()});
    EXPECT_EQ(missing.exit_code, 101u);
    EXPECT_EQ(missing.out, "");
    // Compared up to the kind of error only, since the words after it come from the system.
    EXPECT_EQ(missing.err.rfind("warning: `--logfile` is deprecated\n"
                                "error: io error when listing tests: NotFound: ",
                                0),
              0u)
        << missing.err;
}

TEST(Run, EmptySelectionReportsAtOnce) {
    // A filter that matches nothing is not an error: the exit status is 0 and all 16 cases count
    // as filtered out.
    auto const ran = showcase({"no such case"});
    EXPECT_EQ(ran.exit_code, 0u);
    EXPECT_EQ(steady(ran.out), "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 "
                               "ignored; 0 measured; 16 filtered out; finished in T\n\n");
}

TEST(Run, ATerseSingleIgnoredCaseShowsItsReason) {
    auto const ran = showcase({"-q", "--exact", "ignored_with_reason"});
    // The single mark "i" has no room for a reason, so the reason is printed after the result
    // line.
    EXPECT_EQ(steady(ran.out), "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 "
                               "ignored; 0 measured; 15 filtered out; finished in T\n\n"
                               "test: ignored_with_reason, ignore_message: slow\n\n");
}

TEST(Run, ColoursComeFromTheTerminalDescription) {
    if (platform::path_separator == '\\') {
        GTEST_SKIP() << "Windows colours are console attributes, not sequences";
    }
    // The output goes to a pipe here, so colour has to be asked for; the second run below shows
    // that a pipe gets none otherwise.
    auto const ran = showcase({"--color", "always", "--exact", "passes", "ignored_plain", "-q"},
                              {{"TERM", "xterm-256color"}});
    std::string const green = "\x1b[32m";
    std::string const yellow = "\x1b[33m";
    // The reset sequence of this terminal type, which also selects the plain character set. It
    // shows that the sequences follow the terminal's description and not a fixed reset.
    std::string const reset = "\x1b(B\x1b[m";
    EXPECT_NE(ran.out.find(yellow + "i" + reset), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(green + "." + reset), std::string::npos);
    EXPECT_NE(ran.out.find("test result: " + green + "ok" + reset + ". 1 passed"),
              std::string::npos);

    auto const plain = showcase({"--exact", "passes"}, {{"TERM", "xterm-256color"}});
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << "a pipe gets no colour by default";
    // Without a usable description there are no sequences to write, so even a direct request for
    // colour gives plain text.
    auto const unknown = showcase({"--color=always", "--exact", "passes"}, {{"TERM", "no-such"}});
    EXPECT_EQ(unknown.out.find('\x1b'), std::string::npos);
}

TEST(Run, OnATerminalNoColorTurnsColourOffUnlessItIsAskedFor) {
    if (platform::path_separator == '\\') {
        GTEST_SKIP() << "runs the suite on a pseudo-terminal through script(1)";
    }
    auto const on_terminal = [](const std::string& settings, const std::string& arguments) {
        // The outer shell replaces $0 with the suite's path, and the escaped quotes keep that path
        // one word for the shell that script(1) starts. The recording goes to /dev/null, so what
        // comes back is the text shown on the terminal.
        return selftest::run_shell("TERM=xterm-256color " + settings +
                                       " script -qec \"\\\"$0\\\" --exact passes " + arguments +
                                       "\" /dev/null",
                                   selftest::showcase_suite())
            .out;
    };
    EXPECT_NE(on_terminal("", "").find('\x1b'), std::string::npos) << "colour on a terminal";
    EXPECT_EQ(on_terminal("NO_COLOR=1", "").find('\x1b'), std::string::npos);
    // A variable that is set but empty does not turn colour off, so its mere presence must not be
    // tested.
    EXPECT_NE(on_terminal("NO_COLOR=", "").find('\x1b'), std::string::npos) << "empty: unset";
    // The option on the command line outranks the variable.
    EXPECT_NE(on_terminal("NO_COLOR=1", "--color always").find('\x1b'), std::string::npos);
}

TEST(Run, AFullStandardOutputIsAnInputOutputError) {
    if (platform::path_separator == '\\') {
        GTEST_SKIP() << "needs /dev/full";
    }
    // Each write to /dev/full fails as if the disk were full, so the report cannot be written
    // although the selected case passes.
    auto const ran =
        selftest::run_shell("\"$0\" --exact passes > /dev/full", selftest::showcase_suite());
    EXPECT_EQ(ran.exit_code, 101u);
    // The error goes to the other stream, which still works. Number 28 is the system's code for a
    // full device on Linux.
    EXPECT_EQ(ran.err,
              "error: io error when listing tests: StorageFull: No space left on device (os error "
              "28)\n");
}

TEST(Run, ShuffledRunsStartInTheSeedsOrderWhateverTheWorkers) {
    std::vector<std::string> orders;
    // The seed fixes the order in which cases start. With three workers the results may come in
    // another order, so only the started events are compared.
    for (auto const* threads : {"1", "3"}) {
        // The JSON format writes an event for each start, which the other reports do not show.
        auto const ran = intake({"-Zunstable-options", "--shuffle-seed", "42", "--test-threads",
                                 threads, "--format", "json"},
                                {{"VERDICT_UNSTABLE", "1"},
                                 {"VERDICT_TOOL_quill", selftest::standin_quill().string()}});
        std::string order;
        std::regex const started("\"event\": \"started\", \"name\": \"([a-z_]+)\"");
        for (std::sregex_iterator it(ran.out.begin(), ran.out.end(), started), end; it != end;
             ++it) {
            // A space follows each name, the last one too, which is why the expected order ends
            // with a space.
            order += (*it)[1].str() + " ";
        }
        orders.push_back(order);
        // The seed is reported at the start of the run, so that a shuffled order can be repeated.
        EXPECT_NE(ran.out.find("\"test_count\": 3, \"shuffle_seed\": 42 }"), std::string::npos);
    }
    // The order the independent reference gives for seed 42.
    EXPECT_EQ(orders[0], "stdin_body_accepted positional_mangled_body_rejected "
                         "message_file_body_accepted ");
    EXPECT_EQ(orders[1], orders[0]);
}

} // namespace

namespace {

TEST(Run, TerseProgressCountsEndEveryFullLine) {
    auto const ran =
        run_program(selftest::many_cases_suite(), {"-q"}, {{"MANY_CASES_COUNT", "200"}});
    EXPECT_EQ(ran.exit_code, 0u);
    std::string const dots(87, '.');
    // 87 + 87 + 26 makes 200. A full row ends with the running count, 87 and then 174, while the
    // last row is short and has none. All cases pass, so the marks are the same whichever worker
    // finishes first.
    EXPECT_EQ(steady(ran.out),
              "\nrunning 200 tests\n" + dots + " 87/200\n" + dots + " 174/200\n" +
                  std::string(26, '.') +
                  "\ntest result: ok. 200 passed; 0 failed; 0 ignored; 0 measured; "
                  "0 filtered out; finished in T\n\n");
}

TEST(Run, ABacktraceNamesWhereEachFrameIs) {
    // Run with capture on, so the backtrace is part of the failed case's output and arrives on
    // standard output.
    auto const ran = showcase({"--exact", "fails_assertion"}, {{"VERDICT_BACKTRACE", "1"}});
    EXPECT_NE(ran.out.find("stack backtrace:\n  0: "), std::string::npos) << ran.out;
    // The form of a frame differs by platform: a module with an offset on Windows, a function name
    // elsewhere.
    if (platform::path_separator == '\\') {
        // The module and the offset into it.
        EXPECT_NE(ran.out.find(" showcase.exe+0x"), std::string::npos) << ran.out;
    } else {
        // The runner's own functions by name, however the program was linked.
        EXPECT_NE(ran.out.find("report_failure"), std::string::npos) << ran.out;
    }
}

} // namespace
