// What the runner does when the system fails it: the fault suite's entry arms the platform
// layer's faults, and the built suites are run under hostile conditions.
#include "report_support.hpp"
#include "runner/platform/files.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace platform = verdict::platform;
using selftest::run_program;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the built fault suite as a child process. The variables in the environment choose what goes
// wrong there, so nothing is made to fail in the process that runs these tests.
platform::ChildOutput fault_suite(const std::vector<std::string>& arguments,
                                  const Environment& environment) {
    return run_program(selftest::fault_suite(), arguments, environment);
}

// Tells the system by its path separator. Tests that need a POSIX shell, /dev/full or a file size
// limit skip themselves where this is false.
bool posix() {
    return platform::path_separator == '/';
}

// Runs a shell command line with the given program as $0.

TEST(Faults, ACaseRefusedAThreadAtTheLimitRunsOnTheRunLoopsThread) {
    // The refusal must be survived both with one worker and with several. The case then runs on
    // the thread that drives the run, which is why its own output names thread main.
    for (auto const* threads : {"1", "2"}) {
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

TEST(Faults, AnyOtherThreadRefusalIsAFatalStop) {
    auto const ran = fault_suite({"passes"}, {{"FAULT_THREAD_START", "refused"}});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_EQ(ran.out.find("test result:"), std::string::npos) << "no summary after a fatal stop";
    // The pattern must match the whole of standard error, so any further line there fails the
    // test. Either path separator is accepted, and the thread id and position are left open
    // because they vary.
    std::regex const report("\nthread 'main' \\([0-9]+\\) panicked at "
                            "runner[/\\\\]run[/\\\\]thread_starters\\.cpp:[0-9]+:"
                            "[0-9]+:\nfailed to spawn thread to run test: PermissionDenied: "
                            "thread creation refused\nnote: run with `VERDICT_BACKTRACE=1` "
                            "environment variable to display a backtrace\n");
    EXPECT_TRUE(std::regex_match(ran.err, report)) << ran.err;
}

TEST(Faults, AChildThatCannotStartFailsOnlyItsCase) {
    // The failed start is charged to the case that wanted the child. The run goes on to the two
    // other cases, and the exit code is 101 because one case failed, not because the run was cut
    // short.
    auto const ran =
        fault_suite({"runs_a_child", "passes", "--test-threads=1"}, {{"FAULT_CHILD_START", "1"}});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_NE(ran.out.find("test runs_a_child ... FAILED\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("could not start: OutOfMemory: no room to start\n"), std::string::npos);
    EXPECT_NE(ran.out.find("2 passed; 1 failed"), std::string::npos); // passes, passes_too
}

TEST(Faults, FailedWritesEndTheListingOrTheRunWithTheIoError) {
    // The same wording is expected whether the write that failed belonged to a listing, to a run's
    // report or to the log file, so this one line serves the first two parts and the third differs
    // only by the file it names.
    std::string const line =
        "error: io error when listing tests: BrokenPipe: the reader has gone\n";
    // Two writes pass and the third is refused. Each listed case is one write, so exactly two
    // names come out and the closing count does not.
    auto const listing = fault_suite({"--list"}, {{"FAULT_STDOUT_AFTER", "2"}});
    EXPECT_EQ(listing.exit_code, 101u);
    EXPECT_EQ(listing.out, "passes: test\npasses_too: test\n") << "what was written stays";
    EXPECT_EQ(listing.err, line);

    // Here the two writes that pass are the heading and the start of the case's line. The third,
    // which would have carried the result, is refused, so the output stops after "... ".
    auto const run = fault_suite({"passes", "--test-threads=1"}, {{"FAULT_STDOUT_AFTER", "2"}});
    EXPECT_EQ(run.exit_code, 101u);
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest passes ... ");
    EXPECT_EQ(run.err, line);

    selftest::ScratchDir scratch;
    // The log's first write passes and a later one fails. Standard output still works here, yet
    // the run must stop without a summary, and the deprecation warning comes before the error.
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
    // Two suites, two ways of running them and three broken outputs make twelve runs.
    for (auto const& suite : {selftest::intake_suite(), selftest::showcase_suite()}) {
        for (auto const* arguments : {"--list", "--exact passes"}) {
            // /dev/full refuses writes for lack of space, ">&-" starts the suite with descriptor 1
            // closed, and "| true" leaves a pipe that nobody reads. The status is echoed to
            // standard error because standard output is unusable. In the pipeline the echo sits
            // inside the braces, since the shell's own status would be that of true.
            for (std::string const redirect : {"> /dev/full", ">&-", "| true"}) {
                // With "| true" the reader is gone before the suite writes its first byte.
                std::string const line = redirect == "| true"
                                             ? std::string("{ sleep 0.3; \"$0\" ") + arguments +
                                                   "; echo \"status $?\" >&2; } " + redirect
                                             : std::string("\"$0\" ") + arguments + " " + redirect +
                                                   "; echo \"status $?\" >&2";
                auto const ran = selftest::run_shell(line, suite);
                // A search with rfind from position 0 can match only at the start, so this asks
                // that the error be the first thing written.
                EXPECT_EQ(ran.err.rfind("error: io error when listing tests: ", 0), 0u)
                    << suite << " " << line << ": " << ran.err;
                EXPECT_NE(ran.err.find("\nstatus 101\n"), std::string::npos) << ran.err;
            }
        }
    }
}

TEST(Faults, TerminatingWithCaptureOnShowsTheCapturedBytesFirst) {
    auto const ran = fault_suite({"--exact", "prints_then_terminates"}, {});
    // The test asks only for a nonzero code, not a particular one. What matters is that output
    // held back by the capture is not lost when the process ends abruptly.
    EXPECT_NE(ran.exit_code, 0u);
    EXPECT_NE(ran.out.find("captured before the end\n"), std::string::npos) << ran.out;
}

TEST(Faults, AMissingTemporaryDirectoryFailsEachIntakeCaseAndTheRunGoesOn) {
    selftest::ScratchDir scratch;
    ASSERT_TRUE(platform::write_file(scratch / "a-file", "").ok());
    // One path does not exist and the other is a regular file, which is why the pattern below
    // accepts both NotFound and NotADirectory.
    for (auto const& tmp : {scratch / "missing", scratch / "a-file"}) {
        // All three variables are set so that the unusable directory is chosen whichever of them
        // the system consults.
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
        // The path was put into the pattern with its special characters escaped, so a dot in it
        // matches only a dot. Three matches mean that each of the three failed cases names the
        // directory.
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
    // The UTF-8 form of the replacement character U+FFFD. The well-formed two-byte letter after
    // "caf" must come through unchanged, while the bytes that are not text appear as two of these.
    // The case passes printed nothing, so it may appear in the list of names but must have no
    // output block before this one.
    std::string const fffd = "\xEF\xBF\xBD";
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
    // 64 threads run 20,000 cases that each print their own name 1,000 times, so a line captured
    // for the wrong case shows up as a foreign name in a block.
    auto const ran =
        run_program(selftest::many_cases_suite(), {"--test-threads", "64", "--show-output", "-q"},
                    {{"MANY_CASES_COUNT", "20000"}, {"MANY_CASES_NAME_LINES", "1000"}});
    ASSERT_EQ(ran.exit_code, 0u);
    std::string_view out = ran.out;
    std::size_t blocks = 0;
    // Each round handles one block, from its heading to the end of its body. The search resumes
    // behind the body, so the printed lines are not scanned for headings.
    for (std::size_t at = out.find("---- "); at != std::string_view::npos;
         at = out.find("---- ", at)) {
        std::size_t const name_end = out.find(" stdout ----\n", at);
        ASSERT_NE(name_end, std::string_view::npos);
        std::string const name(out.substr(at + 5, name_end - at - 5));
        // The text " stdout ----\n" is 13 characters long, so the body starts that far behind the
        // end of the name. The 5 above is the length of "---- ".
        std::size_t const body = name_end + 13;
        std::string const line = name + "\n";
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(out.substr(body + i * line.size(), line.size()), line)
                << "line " << i << " of " << name;
        }
        // A blank line right after the thousandth line shows that the block holds no extra line
        // from another case.
        ASSERT_EQ(out.substr(body + 1000 * line.size(), 1), "\n");
        at = body + 1000 * line.size();
        ++blocks;
    }
    EXPECT_EQ(blocks, 20000u);
}

// --- A temporary directory that fills ------------------------------------------------------

// 24 cases printing 70,000 bytes and their name, one at a time: each output passes the 64 KiB
// from which a kept output is set aside in a scratch file, and the record's cases together pass
// the megabyte from which they are.
Environment large_outputs(const std::filesystem::path& tmp) {
    // In numbers, 70,000 bytes exceed 65,536, and 24 times 70,000 gives 1,680,000. The child uses
    // tmp as its temporary directory, so a test can look there afterwards for files left behind.
    return {{"FAULT_LARGE_CASES", "24"},
            {"VERDICT_UNSTABLE", "1"},
            {std::string(selftest::temp_dir_variable()), tmp.string()}};
}
// One test thread keeps the cases in a fixed order, without which two runs' reports could not be
// compared as text.
std::vector<std::string> const large_arguments = {"large_", "--show-output", "--test-threads", "1"};
std::vector<std::string> const large_junit_arguments = {
    "large_", "-Z", "unstable-options", "--format", "junit", "--test-threads", "1"};

// A report with what differs from one run to the next taken out: the times.
std::string without_times(const std::string& report) {
    std::string_view const markers[] = {"finished in ", "time=\"", "timestamp=\""};
    // Holds the next known place of each marker, or npos once there is none. Each marker is
    // searched for again only after the copy has passed its last place, so a report of more than a
    // megabyte is not rescanned for each time found.
    std::size_t found[std::size(markers)];
    for (std::size_t i = 0; i < std::size(markers); ++i) {
        found[i] = report.find(markers[i]);
    }
    std::string kept;
    for (std::size_t at = 0;;) {
        std::size_t next = std::string::npos;
        std::size_t length = 0;
        for (std::size_t i = 0; i < std::size(markers); ++i) {
            // An exhausted marker stays at npos, which is not less than at, so it is not searched
            // for again.
            if (found[i] < at) {
                found[i] = report.find(markers[i], at);
            }
            if (found[i] < next) {
                next = found[i];
                length = markers[i].size();
            }
        }
        if (next == std::string::npos) {
            return kept.append(report, at);
        }
        // Copies up to and including the marker, then puts TIME for the value. "finished in 0.42s"
        // becomes "finished in TIMEs", and time="0.031" becomes time="TIME".
        kept.append(report, at, next + length - at).append("TIME");
        // Skips the characters that numbers and timestamps are made of. If they run to the end of
        // the report the search gives npos, which min turns into the report's size so that the
        // final append stays in range.
        at = std::min(report.find_first_not_of("0123456789.:-TZ", next + length), report.size());
    }
}

TEST(Faults, AScratchWriteThatFailsCostsNoResultNoKeptOutputAndNoRecord) {
    selftest::ScratchDir scratch;
    // The child's temporary directory is kept apart from the record, so that it can be required to
    // be empty at the end.
    std::filesystem::create_directory(scratch / "tmp");
    auto const record = scratch / "record.xml";
    auto environment = large_outputs(scratch / "tmp");
    environment.emplace_back("XML_OUTPUT_FILE", record.string());
    for (auto const* arguments : {&large_arguments, &large_junit_arguments}) {
        auto const reference = fault_suite(*arguments, environment);
        ASSERT_EQ(reference.exit_code, 0u) << reference.err;
        // The later runs write their record to the same path, so the reference is read before they
        // start.
        std::string const reference_record = without_times(selftest::read_file(record));
        ASSERT_NE(reference_record.find("name=\"large_023\""), std::string::npos);
        // The first write refused, one among the outputs, the last output's, the record's.
        for (auto const* passing : {"0", "5", "23", "24"}) {
            auto faulty = environment;
            // The value is the number of scratch writes that succeed first. With 24 outputs to set
            // aside, 0 refuses the first, 23 the last, and 24 the write after them.
            faulty.emplace_back("FAULT_SCRATCH_AFTER", passing);
            auto const ran = fault_suite(*arguments, faulty);
            EXPECT_EQ(ran.exit_code, 0u) << passing << ": " << ran.err;
            EXPECT_EQ(ran.err, "") << passing;
            // Compared as a plain condition because EXPECT_EQ would print both texts, each well
            // over a megabyte. The message shows just the last 500 bytes.
            EXPECT_TRUE(without_times(ran.out) == without_times(reference.out))
                << passing << ": the report differs: "
                << ran.out.substr(ran.out.size() > 500 ? ran.out.size() - 500 : 0);
            EXPECT_TRUE(without_times(selftest::read_file(record)) == reference_record)
                << passing << ": the record differs";
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "tmp")) << "a scratch file was left behind";
}

TEST(Faults, AFullTemporaryDirectoryAtAnyMomentLeavesEveryReportAndRecordWhole) {
    if (!posix()) {
        GTEST_SKIP() << "uses a POSIX shell and its file size limit";
    }
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the documents back";
    }
    // 104 runs, 8 at a time, each with a file size limit drawn at random (SIGXFSZ ignored): the
    // scratch files fill at any moment, from the first output to the record's last cases, and
    // writes fail part-way with EFBIG. The reports and the record go to pipes, which the limit
    // does not reach; half the runs report in JUnit.
    selftest::ScratchDir scratch;
    std::filesystem::create_directory(scratch / "tmp");
    auto const environment = large_outputs(scratch / "tmp");
    std::string exports;
    for (auto const& [name, value] : environment) {
        // The values stand between single quotes in the script, so none of them may contain one.
        exports += "export " + name + "='" + value + "'\n";
    }
    // The script expands $arguments unquoted and relies on word splitting, so no argument may
    // contain a space.
    auto const join = [](const std::vector<std::string>& words) {
        std::string line;
        for (auto const& word : words) {
            line += " " + word;
        }
        return line;
    };
    std::string const runs = (scratch / "runs").string();
    // Eight background workers do 13 runs each. The limit is set in an inner subshell, so it binds
    // the suite but not the cat processes that store its output. Descriptor 3 is the pipe for the
    // record and descriptor 4 leads to the outer pipe for the report, so 3>&1 must come before
    // 1>&4. An ignored signal stays ignored across exec, so an oversized write returns an error
    // instead of killing the suite. PIPESTATUS[0] gives the suite's status rather than that of
    // cat.
    std::string const line =
        exports +
        "for worker in 0 1 2 3 4 5 6 7; do (\n"
        "  for run in $(seq 13); do\n"
        "    d='" +
        runs +
        "'/$worker-$run; mkdir -p $d\n"
        "    if [ $((run % 2)) = 0 ]; then arguments='" +
        join(large_arguments) + "'; else arguments='" + join(large_junit_arguments) +
        "'; fi\n"
        "    { { ( ulimit -f $((RANDOM % 1800 + 1)); trap '' XFSZ\n"
        "          XML_OUTPUT_FILE=/dev/fd/3 exec \"$0\" $arguments 2> $d/err ) 3>&1 1>&4 |\n"
        "        cat > $d/record; echo ${PIPESTATUS[0]} > $d/status; } 4>&1 | cat > $d/out; }\n"
        "  done) &\n"
        "done\n"
        "wait\n";
    // RANDOM and PIPESTATUS are features of bash, so the default shell is not enough.
    auto const ran = selftest::run_shell(line, selftest::fault_suite(), "bash");
    ASSERT_EQ(ran.exit_code, 0u) << ran.err;

    // What a run with room for its files reports.
    std::vector<std::filesystem::path> documents;
    std::vector<std::string> references;
    // Fills references in pairs: 0 and 1 are the report and record of the plain run, 2 and 3 those
    // of the JUnit run. The size is 0 and then 2 when a record is named, which gives 0.xml and
    // 2.xml.
    for (auto const* arguments : {&large_arguments, &large_junit_arguments}) {
        auto reference_environment = environment;
        auto const record = scratch / (std::to_string(references.size()) + ".xml");
        reference_environment.emplace_back("XML_OUTPUT_FILE", record.string());
        auto const reference = fault_suite(*arguments, reference_environment);
        ASSERT_EQ(reference.exit_code, 0u) << reference.err;
        references.push_back(without_times(reference.out));
        references.push_back(without_times(selftest::read_file(record)));
        documents.push_back(record);
    }
    int checked = 0;
    for (auto const& entry : std::filesystem::directory_iterator(runs)) {
        auto const& run = entry.path();
        // Directories are named worker-run with a one-digit worker, so dropping two characters
        // leaves the run's number. "3-12" gives 12, an even run, which the script started without
        // JUnit.
        bool const junit = std::stoi(run.filename().string().substr(2)) % 2 != 0;
        EXPECT_EQ(selftest::read_file(run / "status"), "0\n")
            << run << selftest::read_file(run / "err");
        EXPECT_EQ(selftest::read_file(run / "err"), "") << run;
        EXPECT_TRUE(without_times(selftest::read_file(run / "out")) == references[junit ? 2 : 0])
            << run << ": the report differs";
        EXPECT_TRUE(without_times(selftest::read_file(run / "record")) == references[junit ? 3 : 1])
            << run << ": the record differs";
        documents.push_back(run / "record");
        // A JUnit report is itself an XML document, so it is parsed along with the records.
        if (junit) {
            documents.push_back(run / "out");
        }
        ++checked;
    }
    // Without this count, runs that left no directory would go unnoticed.
    EXPECT_EQ(checked, 104);
    auto const read = selftest::report::read_records(documents);
    // Results are matched to documents by index. The list holds 2 reference records, 104 records
    // and 56 JUnit reports, as 7 of each worker's 13 runs are odd.
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].problem, "") << documents[i];
        EXPECT_EQ(read[i].tests, 24u) << documents[i];
        EXPECT_EQ(read[i].cases.size(), 24u) << documents[i];
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "tmp")) << "a scratch file was left behind";
}

} // namespace
