// Isolated cases through the built suite: each runs in a child of its own, so that a crash, an
// exit or a hang fails it alone and the run goes on; its outcome and output come back as if it had
// run in the suite's process. Time limits end an isolated case's tree, and end a run whose
// in-process case hangs with every report complete.
#include "report_support.hpp"
#include "support/support.hpp"

#include "runner/authoring/suite_table.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/util/decimal.hpp"
#include "verdict/verdict.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using namespace std::chrono_literals;

// Tells the platforms apart at run time by the path separator, so the POSIX and the other
// expectations both compile everywhere. The tests ask it before they compare signal names or send
// signals.
bool posix() {
    return platform::path_separator == '/';
}

// Starts the isolation suite as a separate process and waits for its exit status, standard output
// and standard error. A test that sets nothing in the environment leaves `env` out.
platform::ChildOutput run_suite(const std::vector<std::string>& arguments,
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return selftest::run_program(selftest::isolation_suite(), arguments, env);
}

// What the report says of the case: from its "---- NAME stdout ----" block to the next.
std::string block_of(const std::string& out, const std::string& name) {
    // The closing dashes and the line break belong to the searched text, so the name has to match
    // up to its end and the returned text starts at the first line the case printed.
    std::string const head = "---- " + name + " stdout ----\n";
    std::size_t const start = out.find(head);
    // A missing block comes back as an empty string. A check that some text is absent would then
    // pass by itself, so pair it with one that needs text to be present.
    if (start == std::string::npos) {
        return {};
    }
    // Whichever comes first ends the block: the next case's header or the list of failures. If one
    // of them is missing, its position is `npos` and the minimum picks the other. The `+ 1` keeps
    // the line break at which the match begins. With "---- a stdout ----\nx\n\nfailures:\n" the
    // header is 19 characters long, the match is at 21, and 21 - 19 + 1 = 3 characters come back:
    // "x\n\n". If both are missing, `substr` cuts the huge count to the end of the text.
    std::size_t const end = out.find("\n---- ", start + head.size());
    std::size_t const summary = out.find("\nfailures:\n", start + head.size());
    return out.substr(start + head.size(), std::min(end, summary) - start - head.size() + 1);
}

TEST(Isolation, ACrashOrExitInAnIsolatedCaseFailsItAloneWithHowItsProcessEnded) {
    struct Row {
        std::string name;
        std::string printed;    // what it printed before it ended
        std::string posix_line; // what its process said of its crash, when it crashed
        // What the runner says of the child's end, which can differ from what the child said
        // itself: `terminates` reports "terminate called" from inside, while from outside the end
        // is seen as SIGABRT.
        std::string posix_note;
    };
    std::vector<Row> const rows = {
        {"aborts", "before abort\n", "error: the case's process crashed: SIGABRT (aborted)\n",
         "note: the isolated case crashed: signal SIGABRT (aborted)"},
        {"exits_with_zero", "before exit\n", "",
         "note: the isolated case ended its process with exit status 0 before the case finished"},
        {"overflows_its_stack", "",
         "error: the case's process crashed: SIGSEGV (invalid memory access)\n",
         "note: the isolated case crashed: signal SIGSEGV (invalid memory access)"},
        {"terminates", "before terminate\n",
         "error: the case's process crashed: terminate called\n",
         "note: the isolated case crashed: signal SIGABRT (aborted)"},
        {"writes_to_null", "before the write\n",
         "error: the case's process crashed: SIGSEGV (invalid memory access)\n",
         "note: the isolated case crashed: signal SIGSEGV (invalid memory access)"},
    };
    for (auto const& row : rows) {
        // The in-process case comes after it in table order, on the one worker.
        auto const ran =
            run_suite({"--test-threads", "1", "--exact", row.name, "passes_in_process"});
        // The run ends with 101 because a case failed, whatever status the child had.
        // `exits_with_zero` shows the difference: its child ends with 0 and the case still counts
        // as failed.
        EXPECT_EQ(ran.exit_code, 101u) << ran.out;
        EXPECT_NE(ran.out.find("test " + row.name + " ... FAILED\n"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("test passes_in_process ... ok\n"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos)
            << ran.out;
        std::string const block = block_of(ran.out, row.name);
        // `overflows_its_stack` has nothing printed beforehand, and an empty prefix matches
        // whatever the block holds. The next check is the one that proves the block was found.
        EXPECT_TRUE(block.starts_with(row.printed)) << block;
        EXPECT_NE(block.find("note: the isolated case "), std::string::npos) << block;
        // The run goes on: what the child says of its crash is of the case's process alone.
        EXPECT_EQ(block.find("error: the process crashed"), std::string::npos) << block;
        if (posix()) {
            // Compares two truth values, so it works both ways: a crashed child must have left its
            // own line, and `exits_with_zero`, whose `posix_line` is empty, must have none.
            EXPECT_EQ(block.find("error: the case's process crashed: ") != std::string::npos,
                      !row.posix_line.empty())
                << block;
            // Searching for the joined text also fixes the order: the child's line, directly after
            // it the runner's note, then a blank line and the failure list. Text that slipped in
            // between would break the match.
            EXPECT_NE(ran.out.find(row.posix_line + row.posix_note + "\n\nfailures:\n"),
                      std::string::npos)
                << ran.out;
        }
    }
}

TEST(Isolation, TheOutcomeAndOutputComeBackAsFromACaseInTheProcess) {
    // `--show-output` is needed because `prints_in_order` passes and its block is still read
    // below. The failing cases beside it account for the status 101.
    auto const ran = run_suite({"--test-threads", "1", "--exact", "fails_isolated",
                                "prints_in_order", "should_fail_matched", "should_fail_unmatched",
                                "skips_isolated", "--show-output"});
    EXPECT_EQ(ran.exit_code, 101u) << ran.out;
    EXPECT_NE(ran.out.find("test skips_isolated ... ignored, not on this machine\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test should_fail_matched - should panic ... ok\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test prints_in_order ... ok\n"), std::string::npos) << ran.out;
    // Both streams share the child's one pipe: the order they were written in stays.
    EXPECT_EQ(block_of(ran.out, "prints_in_order"), "out 1\nerr 2\nout 3\nout 4\n\n");
    std::string const failed = block_of(ran.out, "fails_isolated");
    // The prefix stops at the opening parenthesis because the thread's id follows it and differs
    // from run to run. The text after the id is searched for separately.
    EXPECT_TRUE(failed.starts_with("about to fail\n\nthread 'fails_isolated' (")) << failed;
    EXPECT_NE(failed.find(") panicked at selftest"), std::string::npos) << failed;
    EXPECT_NE(failed.find("`1 + 1 == 3` does not hold\n"), std::string::npos) << failed;
    EXPECT_NE(block_of(ran.out, "should_fail_unmatched")
                  .find("note: panic did not contain expected string\n"
                        "      panic message: \"bang\"\n"
                        " expected substring: \"boom\""),
              std::string::npos)
        << ran.out;
    // The backtrace note follows the run's first failure report only, as in one process.
    std::size_t const first_note = ran.out.find("note: run with `VERDICT_BACKTRACE=1`");
    // This has to hold for the next check to mean something: were the note missing, `npos + 1`
    // would wrap to 0, the second search would find nothing either, and that check would pass.
    EXPECT_NE(first_note, std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("note: run with `VERDICT_BACKTRACE=1`", first_note + 1),
              std::string::npos)
        << ran.out;
}

TEST(Isolation, EverySettingIsolatedRunMatchesTheInProcessRunButForOrderAndThreadIds) {
    // Both runs use one worker, so their cases finish in the same order and the two outputs can be
    // compared as whole texts. The variable in the second run is the sole difference between them.
    auto const in_process =
        selftest::run_program(selftest::showcase_suite(), {"--test-threads", "1"});
    auto const isolated = selftest::run_program(selftest::showcase_suite(), {"--test-threads", "1"},
                                                {{"VERDICT_ISOLATE", "1"}});
    // Replaces what differs between two equal runs. "thread 'a' (4711)" becomes "thread 'a' (ID)",
    // with the name kept so that a wrong one still shows, and "finished in 0.52s" becomes
    // "finished in".
    auto const comparable = [](std::string out) {
        out = std::regex_replace(out, std::regex(R"(thread '([^']*)' \([0-9]+\))"),
                                 "thread '$1' (ID)");
        return std::regex_replace(out, std::regex("finished in [0-9.]+s"), "finished in");
    };
    // The two statuses are compared with each other and not with a fixed number, so the showcase
    // suite can gain or lose failing cases without a change here.
    EXPECT_EQ(isolated.exit_code, in_process.exit_code);
    EXPECT_EQ(comparable(isolated.out), comparable(in_process.out));
}

TEST(Isolation, AnIsolatedCasePastItsLimitIsEndedWithWhatItLeftAndTheRunGoesOn) {
    // The limit is the case's own: a child slower to start than the limit still runs the case.
    for (std::string const slow_start_ms : {"0", "1500"}) {
        SCOPED_TRACE("a start " + slow_start_ms + " ms slow");
        // Serves as the suite's temporary directory, so whatever the ended case leaves there can
        // be seen from here. A fresh one for each start time keeps the two runs apart.
        selftest::ScratchDir scratch;
        auto const start = std::chrono::steady_clock::now();
        auto const ran =
            run_suite({"--exact", "hangs_isolated", "passes_in_process"},
                      {{std::string(selftest::temp_dir_variable()), scratch.path().string()},
                       {"ISOLATION_SLOW_START_MS", slow_start_ms}});
        // Looked at as soon as the suite has returned, so the removal has to be finished by the
        // time the run ends. The case was ended by force and could not tidy up itself.
        EXPECT_TRUE(fs::is_empty(scratch.path())) << "the isolated case's files outlived it";
        // Far above the 0.5 s limit and the 1.5 s start together, so a slow machine passes, while
        // a run that waited for the hanging case would not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        EXPECT_EQ(ran.exit_code, 101u) << ran.out;
        EXPECT_TRUE(block_of(ran.out, "hangs_isolated")
                        .starts_with("hanging in a child\nnote: did not finish within 0.5 s\n"))
            << ran.out;
        EXPECT_NE(ran.out.find("test passes_in_process ... ok\n"), std::string::npos) << ran.out;
    }
}

TEST(Isolation, WhatAnIsolatedCaseStartsEndsWithIt) {
    selftest::ScratchDir scratch;
    auto const pids = scratch / "pids";
    auto const ran = run_suite(
        {"--exact", "leaves_a_background_process"},
        {{"ISOLATION_TOOL", selftest::fake_quill().string()}, {"ISOLATION_PIDS", pids.string()}});
    // A process left running in the background does not fail the case: it is ended and the case
    // still passes.
    EXPECT_EQ(ran.exit_code, 0u) << ran.out;
    std::ifstream file(pids);
    std::uint64_t pid = 0;
    // Stops the test here if no id was written. `pid` would otherwise be 0, and the check that
    // follows would say nothing about the background process.
    ASSERT_TRUE(file >> pid) << ran.out;
    EXPECT_TRUE(selftest::all_gone({pid})) << "the background process outlived its case";
}

TEST(Isolation, AnAnswerCountsOnlyOnceItsProcessHasEndedWell) {
    struct Row {
        std::string name;
        std::vector<std::string> shown; // in its report's block, in order
    };
    std::string const then = "note: the isolated case passed, but its process then ";
    // Other platforms describe an abort in other words. There this part is empty and the rows
    // below check the note as far as "but its process then ".
    std::string const aborted = posix() ? "crashed: signal SIGABRT (aborted)" : "";
    std::vector<Row> const rows = {
        {"passes_then_aborts_at_exit", {then + aborted}},
        {"passes_then_a_static_aborts", {then + aborted}},
        {"passes_then_exits_with_three", {then + "ended with exit status 3\n"}},
        // As its thread ends, after the case: the process's end fails.
        {"fails_in_a_thread_local_destructor",
         {"checked as the thread ended\n",
          "error: a check failed on a thread that belongs to no case after the case ended\n",
          then + "ended with exit status 101\n"}},
        // A thread of no case while the case runs: the case's own failed check.
        {"fails_on_a_plain_thread", {"`3 == 4` does not hold\n", ":\n1 check failed\n"}},
    };
    // One run takes the in-process case and the five rows together, which gives the "1 passed; 5
    // failed" expected below. A new row changes that count.
    std::vector<std::string> arguments = {"--test-threads", "1", "--exact", "passes_in_process"};
    for (auto const& row : rows) {
        arguments.push_back(row.name);
    }
    auto const ran = run_suite(arguments);
    EXPECT_EQ(ran.exit_code, 101u) << ran.out;
    EXPECT_NE(ran.out.find("test result: FAILED. 1 passed; 5 failed;"), std::string::npos)
        << ran.out;
    for (auto const& row : rows) {
        EXPECT_NE(ran.out.find("test " + row.name + " ... FAILED\n"), std::string::npos) << ran.out;
        std::string const block = block_of(ran.out, row.name);
        // Carries the position of the last match into the next search, so the texts have to appear
        // in the order listed. Once one is missing, `at` is `npos`, and the searches after it fail
        // as well.
        std::size_t at = 0;
        for (auto const& shown : row.shown) {
            at = block.find(shown, at);
            EXPECT_NE(at, std::string::npos) << row.name << ": " << shown << "\n" << block;
        }
    }
}

TEST(Isolation, NothingTheCasePrintsOrSendsElsewhereTakesThePlaceOfItsAnswer) {
    selftest::ScratchDir scratch;
    auto const ran =
        run_suite({"--exact", "fails_after_printing_a_forged_answer",
                   "passes_with_standard_output_reopened", "passes_with_a_file_on_descriptor_one"},
                  {{std::string(selftest::temp_dir_variable()), scratch.path().string()}});
    // The status comes from the forging case alone, as the other two are expected to pass even
    // though they changed where their standard output goes.
    EXPECT_EQ(ran.exit_code, 101u) << ran.out;
    EXPECT_NE(ran.out.find("test passes_with_standard_output_reopened ... ok\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test passes_with_a_file_on_descriptor_one ... ok\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test fails_after_printing_a_forged_answer ... FAILED\n"),
              std::string::npos)
        << ran.out;
    // What it printed is its output, as printed.
    std::string const forged = block_of(ran.out, "fails_after_printing_a_forged_answer");
    // The hex escape ends after "1e" because "v" is not a hex digit, so the text is the byte 0x1e
    // followed by "verdict-answer-". Its presence in the block shows that the imitation was
    // handled as ordinary output.
    EXPECT_TRUE(forged.starts_with("\x1everdict-answer-")) << forged;
    // The case's real failure has to stand in the same block. It shows that the outcome was taken
    // from the real answer and that the printed one did not hide it.
    EXPECT_NE(forged.find(":\nthe case failed\n"), std::string::npos) << forged;
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "the isolated cases' files outlived them";
}

TEST(Isolation, ACrashOfTheSuiteKeepsWhatARunningIsolatedCaseHadPrinted) {
    std::string const waiting = "prints_then_waits_isolated";
    for (std::string const format : {"pretty", "json", "junit"}) {
        SCOPED_TRACE(format);
        selftest::ScratchDir scratch;
        auto const xml_file = scratch / "record.xml";
        // Two workers are needed: the crash has to happen while the isolated case is still
        // running, and with one worker the two cases could not overlap.
        auto const ran =
            run_suite({"-Z", "unstable-options", "--format", format, "--test-threads", "2",
                       "--exact", waiting, "crashes_once_the_isolated_case_printed"},
                      {{"VERDICT_UNSTABLE", "1"},
                       {"ISOLATION_READY", (scratch / "ready").string()},
                       {"XML_OUTPUT_FILE", xml_file.string()}});
        // Asks merely for a status other than 0, since the number a crashed process ends with
        // depends on the platform.
        EXPECT_NE(ran.exit_code, 0u) << ran.out;
        std::string const in_another =
            "note: the process crashed in another case while this one ran: ";
        if (format == "pretty") {
            EXPECT_TRUE(
                block_of(ran.out, waiting).starts_with("printed before the crash\n" + in_another))
                << ran.out;
        } else if (format == "json") {
            // In a raw string "\n" is a backslash and an "n", which is how JSON writes the line
            // break inside the value.
            EXPECT_NE(ran.out.find(R"("name": "prints_then_waits_isolated", "event": "failed", )"
                                   R"("stdout": "printed before the crash\n)"),
                      std::string::npos)
                << ran.out;
        }
        // The record named by XML_OUTPUT_FILE is wanted whatever the format on standard output, so
        // it is checked in each round. With junit, standard output is a second document of the
        // same shape.
        for (auto const& document : format == "junit"
                                        ? std::vector{ran.out, selftest::read_file(xml_file)}
                                        : std::vector{selftest::read_file(xml_file)}) {
            std::size_t const at = document.find("name=\"" + waiting + "\"");
            // Has to stop the test, because `substr` throws when it is given `npos` as its start.
            ASSERT_NE(at, std::string::npos) << document;
            // Cutting at the closing tag keeps the search within this case's element, so the same
            // text under another case cannot satisfy it. In the XML the printed line stands
            // without its final line break, unlike in the other two formats.
            std::size_t const end = document.find("</testcase>", at);
            EXPECT_NE(document.substr(at, end - at)
                          .find("<system-out><![CDATA[printed before the crash]]>"),
                      std::string::npos)
                << document;
        }
    }
}

TEST(Isolation, AnIsolatedCaseEndedFromOutsideTakesItsWholeTreeAndDirectoryWithIt) {
    struct Row {
        std::string how;
        std::string signal;             // sent once the trees run (POSIX), or none
        std::vector<std::string> extra; // arguments before the cases
        std::string in_process;         // a case in the suite's process beside them, or none
        std::uint32_t status;           // the suite's own: 128 + N after signal N
    };
    // The four ways an isolated case can be ended from outside it. The name in the first row is
    // more than a label: the settings below compare against it to choose the time limit, so
    // renaming it there alone would leave that row with the long one.
    std::vector<Row> const rows = {
        {"its time limit", "", {}, "", 101},
        {"an early stop",
         "",
         {"-Z", "unstable-options", "--fail-fast"},
         "fails_once_the_trees_run",
         101},
        {"SIGTERM", "TERM", {}, "", 128 + 15},
        {"SIGINT", "INT", {}, "", 128 + 2},
    };
    for (auto const& row : rows) {
        if (!row.signal.empty() && !posix()) {
            continue;
        }
        SCOPED_TRACE(row.how);
        selftest::ScratchDir scratch;
        // A directory of its own below the scratch one. The id files and the captured output lie
        // beside it, so they are not taken for something a case left behind.
        auto const tmp = scratch / "tmp";
        fs::create_directories(tmp);
        auto const pids = scratch / "pids";
        auto const death_pid = scratch / "death";
        // The limit is 3 s in the row that tests it and 600 s in the others, so that there the
        // early stop or the signal is what ends the trees, not the clock.
        std::vector<std::pair<std::string, std::string>> const settings = {
            {std::string(selftest::temp_dir_variable()), tmp.string()},
            {"ISOLATION_TOOL", selftest::fake_quill().string()},
            {"ISOLATION_PIDS", pids.string()},
            {"ISOLATION_DEATH_PID", death_pid.string()},
            {"VERDICT_UNSTABLE", "1"},
            {"VERDICT_CASE_TIME_LIMIT", row.how == "its time limit" ? "3" : "600"}};
        std::vector<std::string> arguments = row.extra;
        // Three workers let both isolated cases and the in-process case, where a row has one, run
        // at the same time. With fewer, one tree might not have started when the end comes.
        for (std::string const argument :
             {"--test-threads", "3", "--exact", "runs_a_tool_tree", "hangs_in_a_death_check"}) {
            arguments.push_back(argument);
        }
        if (!row.in_process.empty()) {
            arguments.push_back(row.in_process);
        }
        std::uint32_t status = 0;
        std::string out;
        if (row.signal.empty()) {
            auto const ran = run_suite(arguments, settings);
            status = ran.exit_code;
            out = ran.out;
        } else {
            // Through bash, whose job control keeps SIGINT for a background job; sent once the
            // tool, its child and the death check's child have written their ids.
            selftest::ScopedEnv env;
            // Clears the runner's settings before this row's are set, so those of a surrounding
            // run do not reach the suite. In the other order, a name in both lists would lose its
            // value. `env` has to live until the shell has run, since bash inherits these
            // variables.
            for (auto const name : selftest::runner_settings) {
                env.unset(name);
            }
            for (auto const& [name, value] : settings) {
                env.set(name, value);
            }
            // "$0" is the suite's path, handed over as the second argument of `run_shell`. The
            // arguments are joined without quotes, so they must hold no spaces or characters that
            // mean something to the shell.
            std::string line = "set -m\n\"$0\"";
            for (auto const& argument : arguments) {
                line += " " + argument;
            }
            // Waits until the two id files hold three lines between them, in at most 2000 steps of
            // 0.01 s, so about 20 s of sleeping. The signal is sent even when that runs out, and
            // the count of processes below then fails. The suite's output goes to a file, which
            // leaves the status from `echo $?` alone on the shell's standard output.
            line += " > '" + (scratch / "out").string() +
                    "' &\nsuite=$!\ni=0\n"
                    "while [ $i -lt 2000 ] && [ \"$(cat '" +
                    pids.string() + "' '" + death_pid.string() +
                    "' 2>/dev/null | wc -l)\" -lt 3 ]; do sleep 0.01; i=$((i+1)); done\n"
                    "kill -" +
                    row.signal + " $suite\nwait $suite\necho $?\n";
            auto const ran = selftest::run_shell(line, selftest::isolation_suite(), "bash");
            // `std::stoul` throws on an empty string. Reading that as 0 makes the comparison below
            // fail with the output shown, as no row expects 0.
            status = static_cast<std::uint32_t>(std::stoul(ran.out.empty() ? "0" : ran.out));
            out = selftest::read_file(scratch / "out");
        }
        EXPECT_EQ(status, row.status) << out;
        std::vector<std::uint64_t> processes;
        // The two texts are joined as they are, so the first file has to end with a line break.
        // Without it, its last id and the first id of the second file would be read as one number.
        std::istringstream numbers(selftest::read_file(pids) + selftest::read_file(death_pid));
        for (std::uint64_t pid = 0; numbers >> pid;) {
            processes.push_back(pid);
        }
        // Guards the next check: if a tree had not started in full, there would be fewer ids to
        // look for, and finding them gone would prove too little.
        EXPECT_EQ(processes.size(), 3u) << "the trees never ran in full\n" << out;
        EXPECT_TRUE(selftest::all_gone(processes)) << "a process of an isolated case outlived it";
        // Collects the paths and does not just test for emptiness, so a failure names what was
        // left, relative to the temporary directory.
        std::string left;
        for (auto const& entry : fs::recursive_directory_iterator(tmp)) {
            left.append(" ").append(entry.path().lexically_relative(tmp).string());
        }
        EXPECT_EQ(left, "") << "an isolated case's temporary directory outlived it";
    }
}

TEST(Isolation, AnInProcessCasePastTheRunsLimitEndsTheRunWithEveryReportComplete) {
    // Where python3 cannot run, the documents are looked at but not read back by a parser.
    bool const read_back = selftest::report::have_python();
    selftest::ScratchDir scratch;
    auto const xml_file = scratch / "record.xml";
    // One worker: the case after the hung one never starts, and the reports list it.
    std::vector<std::string> const cases = {"--test-threads",   "1",
                                            "--exact",          "fails_isolated",
                                            "hangs_in_process", "passes_in_process"};
    for (std::string const format : {"json", "junit"}) {
        std::vector<std::string> arguments = {"-Z", "unstable-options", "--format", format};
        arguments.insert(arguments.end(), cases.begin(), cases.end());
        auto const start = std::chrono::steady_clock::now();
        // The limit comes from the environment here and covers the in-process case, which cannot
        // be ended without ending the suite's own process. That is why the run stops instead of
        // going on.
        auto const ran = run_suite(arguments, {{"VERDICT_UNSTABLE", "1"},
                                               {"VERDICT_CASE_TIME_LIMIT", "1"},
                                               {"XML_OUTPUT_FILE", xml_file.string()}});
        auto const took = std::chrono::steady_clock::now() - start;
        // Ended at the limit, not left to hang: a bound far above the limit, the suite's start
        // and the end of the reports, however slowly a sanitizer or wine runs them.
        EXPECT_LT(took, 20s);
        // The status is that of an ordinary failed run, although the suite ended with a case still
        // hanging in it.
        EXPECT_EQ(ran.exit_code, 101u) << ran.out << ran.err;
        EXPECT_NE(ran.err.find("error: the run was ended: a case did not finish within 1 s"),
                  std::string::npos)
            << ran.err;
        if (format == "json") {
            if (read_back) {
                auto const lines = selftest::report::run_script("check_json_lines.py", ran.out);
                EXPECT_EQ(lines.exit_code, 0u) << ran.out << lines.out << lines.err;
            }
            // Expects both what the hung case had printed and the reason for its failure in one
            // event, so its output is reported although it never returned.
            EXPECT_NE(
                ran.out.find(
                    R"("name": "hangs_in_process", "event": "failed", )"
                    R"("stdout": "hanging here\n", "message": "did not finish within 1 s" })"),
                std::string::npos)
                << ran.out;
        }
        for (auto const& document : format == "junit"
                                        ? std::vector{ran.out, selftest::read_file(xml_file)}
                                        : std::vector{selftest::read_file(xml_file)}) {
            if (read_back) {
                auto const read = selftest::report::run_script("read_xml.py", document);
                EXPECT_EQ(read.exit_code, 0u) << document;
            }
            // Accepts the closing root tag with or without a final line break. This check needs no
            // parser, so a document cut short is noticed even where python3 is missing.
            EXPECT_TRUE(document.ends_with("</testsuites>\n") ||
                        document.ends_with("</testsuites>"))
                << document;
            EXPECT_NE(document.find(R"(<failure message="did not finish within 1 s")"),
                      std::string::npos)
                << document;
        }
    }
}

TEST(Isolation, ManyShortCasesUnderARunWideLimitPassWhileTheirWatchesComeAndGo) {
    // Each case's watch is taken away as it ends, while the watching thread waits for the
    // soonest deadline: under the address sanitizer a wait on a watch gone shows at once.
    auto const ran =
        selftest::run_program(selftest::many_cases_suite(), {"--test-threads", "8"},
                              {{"MANY_CASES_COUNT", "3000"}, {"VERDICT_CASE_TIME_LIMIT", "600"}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    // The number also proves that MANY_CASES_COUNT was taken. On failure just the last 2000
    // characters of the output are shown, where the summary is; shorter output is shown from its
    // start.
    EXPECT_NE(ran.out.find("test result: ok. 3000 passed; 0 failed;"), std::string::npos)
        << ran.out.substr(ran.out.size() > 2000 ? ran.out.size() - 2000 : 0) << ran.err;
}

TEST(Isolation, ACrashedIsolatedCaseIsAFailureInTheMachineReadableReports) {
    bool const read_back = selftest::report::have_python();
    std::string const crashed = posix() ? "the isolated case crashed: signal SIGSEGV (invalid "
                                          "memory access)"
                                        : "the isolated case crashed: EXCEPTION_ACCESS_VIOLATION";
    for (std::string const format : {"json", "junit"}) {
        auto const ran = run_suite({"-Z", "unstable-options", "--format", format, "--exact",
                                    "writes_to_null", "passes_in_process"},
                                   {{"VERDICT_UNSTABLE", "1"}});
        EXPECT_EQ(ran.exit_code, 101u) << ran.out;
        if (read_back) {
            auto const read = selftest::report::run_script(
                format == "json" ? "check_json_lines.py" : "read_xml.py", ran.out);
            EXPECT_EQ(read.exit_code, 0u) << ran.out << read.out << read.err;
        }
        // The formats order their parts differently. In json the output follows the event, so the
        // message is left to the check after this one, while in junit the failure's message comes
        // first and is part of this text.
        std::string const failure =
            format == "json" ? R"("name": "writes_to_null", "event": "failed", "stdout": )"
                               R"("before the write\n)"
                             : R"(name="writes_to_null" time="0"><failure message=")" + crashed;
        EXPECT_NE(ran.out.find(failure), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find(crashed), std::string::npos) << ran.out;
    }
}

TEST(Isolation, ARequestTheRunnerWouldNotMakeIsRefused) {
    // Each value fails at a different point and gets words of its own: text that is no request, a
    // request for a name not in the table, and one whose channel does not exist.
    for (auto const& [value, words] : std::vector<std::pair<std::string, std::string>>{
             {"not a request", "VERDICT_INTERNAL_ISOLATED_RUN is the runner's own"},
             {"0123 0 no_such_case", "no case is named no_such_case to run in a child"},
             {"99 0 passes_in_process", "the runner's channel is not there: "}}) {
        // No arguments are passed, so without the variable the whole suite would run and print its
        // report. The empty standard output below shows that it stopped before that.
        auto const ran = run_suite({}, {{"VERDICT_INTERNAL_ISOLATED_RUN", value}});
        EXPECT_EQ(ran.exit_code, 101u) << value;
        EXPECT_EQ(ran.out, "") << value;
        EXPECT_NE(ran.err.find("error: " + words), std::string::npos) << ran.err;
    }
}

TEST(Isolation, AMalformedRunWideTimeLimitIsAFatalStopThatNamesTheSetting) {
    // An empty value is refused like the rest and not treated as if the variable were unset. Zero,
    // a sign, an exponent, a trailing point and a decimal comma are refused too.
    for (std::string const value : {"", "x", "0", "0.0", "-1", "1e3", "1.", "1,5"}) {
        auto const ran =
            run_suite({"--exact", "passes_in_process"}, {{"VERDICT_CASE_TIME_LIMIT", value}});
        EXPECT_EQ(ran.exit_code, 101u) << value;
        // Nothing on standard output means that the setting was judged before a case was reported,
        // although the case asked for would have passed.
        EXPECT_EQ(ran.out, "") << value;
        EXPECT_NE(ran.err.find("VERDICT_CASE_TIME_LIMIT is `" + value +
                               "`, should be a number of seconds above 0"),
                  std::string::npos)
            << ran.err;
    }
}

TEST(Isolation, SecondsReadToTheNanosecond) {
    struct Row {
        std::string_view text;
        std::chrono::nanoseconds seconds;
    };
    // Digits after the ninth decimal place are dropped, not rounded: 1.0000000019 is 1 s and 1.9
    // ns and gives 1 s and 1 ns. Leading zeros are allowed, so "007" is 7 s.
    for (auto const& row : {Row{"30", 30s}, Row{"2.5", 2500ms}, Row{"0.000000001", 1ns},
                            Row{"1.0000000019", 1s + 1ns}, Row{"007", 7s}}) {
        EXPECT_EQ(verdict::parse_seconds(row.text), row.seconds) << row.text;
    }
    // A tenth of a nanosecond is cut to 0, and 0 is not a valid limit, so the text is refused
    // although the number written is above 0.
    EXPECT_EQ(verdict::parse_seconds("0.0000000001"), std::nullopt);
    // A missing whole part is allowed, while a point with nothing after it, as in "5." below, is
    // not.
    EXPECT_EQ(verdict::parse_seconds(".5"), 500ms);
    // The number does not fit in 64 bits, and the result is held at 100 years of 365 days, which
    // is 3,153,600,000 s. As nanoseconds that still fits a signed 64-bit count. The `ll` makes the
    // product 64 bits wide; as a 32-bit `int` it would overflow.
    EXPECT_EQ(verdict::parse_seconds("99999999999999999999"),
              std::chrono::seconds(100ll * 365 * 24 * 3600));
    for (auto const* refused : {"", ".", "5.", "0", "0.0", "-1", "1e3", " 1"}) {
        EXPECT_EQ(verdict::parse_seconds(refused), std::nullopt) << refused;
    }
}

TEST(Isolation, ACaseWhoseTimeLimitIsNotAPositiveNumberOfSecondsIsRefused) {
    std::vector<verdict::Case> table;
    // The limit is accepted while the case is being described. It is `suite_table` that refuses
    // it, so the throwing call is the one inside the `try`.
    table.push_back(verdict::test("endless", [] {}).at(3, 1).time_limit(0s));
    try {
        (void)verdict::suite_table(std::move(table));
        // Reached when nothing was thrown. Without it the test would pass silently, as the other
        // check stands in the handler.
        ADD_FAILURE() << "a limit of 0 s was taken";
    } catch (const verdict::AssertionFailure& failure) {
        EXPECT_NE(verdict::payload_text(failure.payload()).find("the case \"endless\" at selftest"),
                  std::string::npos);
    }
}

} // namespace

namespace {

TEST(DeathChecks, TheStatementRunsInAChildThatMustEndAsTheCheckSays) {
    struct Row {
        std::string name;
        bool passes;
        // Searched for inside the case's block, so a row may give part of the message. It stays
        // empty, and is not read, for the rows that pass.
        std::string message; // the failure's, when it fails
    };
    std::vector<Row> const rows = {
        {"death_by_abort", true, ""},
        {"death_by_exit_status", true, ""},
        {"death_by_matcher", true, ""},
        // The child runs the case again up to the second check, past the first.
        {"death_after_an_earlier_one", true, ""},
        {"death_in_an_isolated_case", true, ""},
        {"death_not_met_by_a_return", false,
         "the statement did not end the process\n  statement: std::cout << \"still here\\n\"\n"},
        {"death_not_met_by_another_status", false,
         "the statement's process ended with exit status 2, not with exit status 3\n"},
        {"death_not_met_by_exit_zero", false,
         "the statement's process ended with exit status 0, not by a crash or an abnormal end\n"},
        {"death_not_met_by_its_words", false,
         ", but its standard error does not match\n  standard error: \"other words\\n"},
        // The check form reports and lets the case go on, which fails at its end.
        {"death_check_lets_the_case_go_on", false,
         "the statement did not end the process\n  statement: static_cast<void>(0)\n"},
    };
    // A run of its own for each row makes the exit status speak for that one case: 0 when the
    // check was met, 101 when it was not.
    for (auto const& row : rows) {
        auto const ran = run_suite({"--exact", row.name});
        EXPECT_EQ(ran.exit_code, row.passes ? 0u : 101u) << row.name << "\n" << ran.out;
        if (row.passes) {
            EXPECT_NE(ran.out.find("test " + row.name + " ... ok\n"), std::string::npos) << ran.out;
        } else {
            EXPECT_NE(block_of(ran.out, row.name).find(row.message), std::string::npos) << ran.out;
        }
    }
    // The loop above has checked that this case fails. This run looks for what it prints after the
    // failed check, which proves that the statements behind the check still ran.
    auto const went_on = run_suite({"--exact", "death_check_lets_the_case_go_on"});
    EXPECT_NE(block_of(went_on.out, "death_check_lets_the_case_go_on").find("went on\n"),
              std::string::npos)
        << went_on.out;
}

TEST(DeathChecks, AProcessOutOfReachHoldingTheChildsOutputIsNotWaitedFor) {
    if (!posix()) {
        GTEST_SKIP() << "a session of its own";
    }
    // The child's own process, in a death check or as an isolated case, starts one that keeps the
    // child's output for a minute and that the runner cannot end; the run ends without it.
    for (std::string const name :
         {"death_leaves_one_holding_its_output", "leaves_one_holding_its_output"}) {
        selftest::ScratchDir scratch;
        auto const pids = scratch / "pids";
        auto const ran =
            run_suite({"--exact", name}, {{"ISOLATION_TOOL", selftest::fake_quill().string()},
                                          {"ISOLATION_PIDS", pids.string()}});
        std::ifstream file(pids);
        std::uint64_t pid = 0;
        // Has to stop the test when no id could be read: `pid` would still be 0, and `kill -9 0`
        // further down would hit the whole process group it is run in.
        ASSERT_TRUE(file >> pid) << ran.out;
        // Still running: the run did not wait for its minute to end.
        EXPECT_FALSE(selftest::all_gone({pid})) << name;
        // The runner could not end this process, so the test does it, after the check that needs
        // it running. That check is an EXPECT and does not return, so the process is ended even
        // when it fails.
        selftest::run_shell("kill -9 \"$0\"", std::to_string(pid));
        EXPECT_EQ(ran.exit_code, 0u) << name << "\n" << ran.out << ran.err;
    }
}

} // namespace
