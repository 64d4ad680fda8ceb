// What the runner does when the system fails it: the fault suite's entry arms the platform
// layer's faults, and the built suites are run under hostile conditions.
#include "runner/platform/files.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace platform = verdict::platform;
using selftest::run_program;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The `FAULT_*` variables go into the child's environment, so a fault is armed in that one process
// and not in the test's own.
platform::ChildOutput fault_suite(const std::vector<std::string>& arguments,
                                  const Environment& environment) {
    return run_program(selftest::fault_suite(), arguments, environment);
}

bool posix() {
    return platform::path_separator == '/';
}

// Runs a shell command line with the given program as $0.

TEST(Faults, ACaseRefusedAThreadAtTheLimitRunsOnTheRunLoopsThread) {
    for (auto const* threads : {"1", "2"}) {
        // Without `--exact` the words select by substring, which is how two words give three
        // cases.
        auto const ran =
            fault_suite({"reports_thread", "passes", "--show-output", "--test-threads", threads},
                        {{"FAULT_THREAD_START", "wouldblock"}});
        EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
        EXPECT_NE(ran.out.find("---- reports_thread stdout ----\non thread main\n"),
                  std::string::npos)
            << ran.out;
        EXPECT_NE(ran.out.find("3 passed; 0 failed"), std::string::npos); // passes, passes_too
    }
}

// Where `wouldblock` above lets the case run without a new thread, `refused` ends the whole run
// with 101.
TEST(Faults, AnyOtherThreadRefusalIsAFatalStop) {
    auto const ran = fault_suite({"passes"}, {{"FAULT_THREAD_START", "refused"}});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_EQ(ran.out.find("test result:"), std::string::npos) << "no summary after a fatal stop";
    // `regex_match` has to cover all of standard error, so anything written besides this one
    // report fails the test. Either path separator is accepted, and the thread id, line and column
    // may be any digits.
    std::regex const report("\nthread 'main' \\([0-9]+\\) panicked at "
                            "runner[/\\\\]run[/\\\\]thread_starters\\.cpp:[0-9]+:"
                            "[0-9]+:\nfailed to spawn thread to run test: PermissionDenied: "
                            "thread creation refused\nnote: run with `VERDICT_BACKTRACE=1` "
                            "environment variable to display a backtrace\n");
    EXPECT_TRUE(std::regex_match(ran.err, report)) << ran.err;
}

TEST(Faults, AChildThatCannotStartFailsOnlyItsCase) {
    auto const ran =
        fault_suite({"runs_a_child", "passes", "--test-threads=1"}, {{"FAULT_CHILD_START", "1"}});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_NE(ran.out.find("test runs_a_child ... FAILED\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("could not start: OutOfMemory: no room to start\n"), std::string::npos);
    EXPECT_NE(ran.out.find("2 passed; 1 failed"), std::string::npos); // passes, passes_too
}

TEST(Faults, FailedWritesEndTheListingOrTheRunWithTheIoError) {
    // The same sentence, `when listing tests` included, is expected after a failed write of a
    // listing and of a run.
    std::string const line =
        "error: io error when listing tests: BrokenPipe: the reader has gone\n";
    // With the value 2 the two case lines get out; the blank line and the count that end a full
    // listing do not.
    auto const listing = fault_suite({"--list"}, {{"FAULT_STDOUT_AFTER", "2"}});
    EXPECT_EQ(listing.exit_code, 101u);
    EXPECT_EQ(listing.out, "passes: test\npasses_too: test\n") << "what was written stays";
    EXPECT_EQ(listing.err, line);

    auto const run = fault_suite({"passes", "--test-threads=1"}, {{"FAULT_STDOUT_AFTER", "2"}});
    EXPECT_EQ(run.exit_code, 101u);
    // The output stops inside a line: the heading and the case's name got out, its outcome did
    // not.
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest passes ... ");
    EXPECT_EQ(run.err, line);

    selftest::ScratchDir scratch;
    auto const logged = fault_suite({"passes", "--logfile", (scratch / "log").string()},
                                    {{"FAULT_LOG_AFTER", "1"}});
    EXPECT_EQ(logged.exit_code, 101u);
    // The error names the file it concerns.
    EXPECT_EQ(logged.err, "warning: `--logfile` is deprecated\n"
                          "error: io error when listing tests: StorageFull: the disk is full: " +
                              verdict::quoted_form((scratch / "log").string()) + "\n");
    EXPECT_EQ(logged.out.find("test result:"), std::string::npos);
}

TEST(Faults, StandardOutputClosedFullOrWithoutAReader) {
    if (!posix()) {
        GTEST_SKIP() << "uses a POSIX shell and /dev/full";
    }
    for (auto const& suite : {selftest::intake_suite(), selftest::showcase_suite()}) {
        for (auto const* arguments : {"--list", "--exact passes"}) {
            // `redirect` is a `std::string` so that `==` below compares text and not pointers. The
            // three forms make writes fail in different ways: no space left, a closed descriptor,
            // and a pipe whose reader exits without reading.
            for (std::string const redirect : {"> /dev/full", ">&-", "| true"}) {
                // With "| true" the reader is gone before the suite writes its first byte.
                std::string const line = redirect == "| true"
                                             ? std::string("{ sleep 0.3; \"$0\" ") + arguments +
                                                   "; echo \"status $?\" >&2; } " + redirect
                                             : std::string("\"$0\" ") + arguments + " " + redirect +
                                                   "; echo \"status $?\" >&2";
                // The status goes to standard error because standard output is the broken stream.
                // In the pipe form the braces make `$?` the suite's status and not the pipeline's.
                auto const ran = selftest::run_shell(line, suite);
                EXPECT_EQ(ran.err.rfind("error: io error when listing tests: ", 0), 0u)
                    << suite << " " << line << ": " << ran.err;
                EXPECT_NE(ran.err.find("\nstatus 101\n"), std::string::npos) << ran.err;
            }
        }
    }
}

TEST(Faults, TerminatingWithCaptureOnShowsTheCapturedBytesFirst) {
    auto const ran = fault_suite({"--exact", "prints_then_terminates"}, {});
    EXPECT_NE(ran.exit_code, 0u);
    EXPECT_NE(ran.out.find("captured before the end\n"), std::string::npos) << ran.out;
}

TEST(Faults, AMissingTemporaryDirectoryFailsEachIntakeCaseAndTheRunGoesOn) {
    selftest::ScratchDir scratch;
    ASSERT_TRUE(platform::write_file(scratch / "a-file", "").ok());
    // One path does not exist and the other is a regular file, so neither can hold a new
    // directory.
    for (auto const& tmp : {scratch / "missing", scratch / "a-file"}) {
        // All three variables get the same bad path, so it does not matter which of them the
        // system consults.
        auto const ran = run_program(selftest::intake_suite(), {"--test-threads=1"},
                                     {{"TMPDIR", tmp.string()},
                                      {"TMP", tmp.string()},
                                      {"TEMP", tmp.string()},
                                      {"VERDICT_TOOL_quill", selftest::standin_quill().string()}});
        EXPECT_EQ(ran.exit_code, 101u);
        EXPECT_NE(ran.out.find("0 passed; 3 failed"), std::string::npos) << ran.out;
        // The error names the temporary directory that could not be used.
        std::regex const creation(
            "an error was found where a successful result was required: (NotFound|NotADirectory)"
            R"(: [^\n]*\(os error [0-9]+\): )" +
            std::regex_replace(verdict::quoted_form(tmp.string()),
                               std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)"));
        // The path went into the pattern with a backslash before each special character (`a.b`
        // becomes `a\.b`), so it matches only itself. Counting the matches shows that all three
        // cases failed for this reason, which a single match would not.
        auto const found = std::distance(
            std::sregex_iterator(ran.out.begin(), ran.out.end(), creation), std::sregex_iterator());
        EXPECT_EQ(found, 3) << ran.out;
    }
}

TEST(Faults, KeptOutputThatIsNotTextIsShownInItsLossyFormAndEmptyOutputOnlyByName) {
    auto const ran = fault_suite({"--exact", "passes", "prints_bytes_that_are_not_text",
                                  "--show-output", "--test-threads", "1"},
                                 {});
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    std::string const fffd = "\xEF\xBF\xBD";
    // The valid two-byte letter stays as it is, and the bytes that are not UTF-8 come out as two
    // replacement characters. `passes` printed nothing, so it has no `----` block and appears in
    // the list of names alone.
    std::string const section = "\nsuccesses:\n\n"
                                "---- prints_bytes_that_are_not_text stdout ----\n"
                                "caf\xc3\xa9 " +
                                fffd + fffd +
                                " end\n\n"
                                "\nsuccesses:\n"
                                "    passes\n"
                                "    prints_bytes_that_are_not_text\n"
                                "\ntest result: ok.";
    EXPECT_NE(ran.out.find(section), std::string::npos) << ran.out;
}

TEST(Faults, ManyCasesAtOnceEachCaptureOnlyTheirOwnLines) {
    // 20000 cases each write their own name 1000 times on up to 64 threads, so a line captured by
    // the wrong case shows up as a foreign name inside a block.
    auto const ran =
        run_program(selftest::many_cases_suite(), {"--test-threads", "64", "--show-output", "-q"},
                    {{"MANY_CASES_COUNT", "20000"}, {"MANY_CASES_NAME_LINES", "1000"}});
    ASSERT_EQ(ran.exit_code, 0u);
    // A view keeps the up to twenty million `substr` calls below from copying.
    std::string_view out = ran.out;
    std::size_t blocks = 0;
    for (std::size_t at = out.find("---- "); at != std::string_view::npos;
         at = out.find("---- ", at)) {
        std::size_t const name_end = out.find(" stdout ----\n", at);
        ASSERT_NE(name_end, std::string_view::npos);
        // 5 is the length of `---- `, and the 13 below is that of ` stdout ----` with its newline.
        std::string const name(out.substr(at + 5, name_end - at - 5));
        std::size_t const body = name_end + 13;
        std::string const line = name + "\n";
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(out.substr(body + i * line.size(), line.size()), line)
                << "line " << i << " of " << name;
        }
        ASSERT_EQ(out.substr(body + 1000 * line.size(), 1), "\n");
        at = body + 1000 * line.size();
        ++blocks;
    }
    // The loop checks the blocks it finds; this count catches blocks that are missing altogether.
    EXPECT_EQ(blocks, 20000u);
}

} // namespace
