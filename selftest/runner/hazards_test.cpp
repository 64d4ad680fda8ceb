// The run ended by an interruption, a crash or an early stop while another case runs a tool with
// a child of its own: the reports stay whole, and no tool process and no home outlives the run.
// Real signals and real process trees, through bash.
#include "report_support.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;

bool posix() {
    return platform::path_separator == '/';
}

// The processes whose HOME lies in the directory: tools of the run that outlived it.
std::vector<std::string> tools_with_home_in(const fs::path& directory) {
    std::vector<std::string> found;
    std::string const wanted = "HOME=" + directory.string() + "/";
    std::error_code ignored;
    for (auto const& entry : fs::directory_iterator("/proc", ignored)) {
        std::string const pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string const environment = selftest::read_file(entry.path() / "environ");
        for (std::size_t at = 0; at < environment.size();) {
            std::size_t const end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, wanted.size(), wanted) == 0) {
                found.push_back(pid);
            }
            at = end + 1;
        }
    }
    return found;
}

struct Ended {
    std::uint32_t status = 0; // as the shell saw it: 128 + N for a process ended by signal N
    std::string out;
    std::string err;
    std::vector<std::uint64_t> tool_pids; // the tool's and its child's
};

class Hazards : public ::testing::Test {
protected:
    void SetUp() override {
        if (!posix()) {
            GTEST_SKIP() << "POSIX signals, sent from a POSIX shell";
        }
        fs::create_directories(tmp_);
        for (auto const name : selftest::runner_settings) {
            env_.unset(name);
        }
        env_.set_path("TMPDIR", tmp_)
            .set_path("VERDICT_TOOL_quill", selftest::fake_quill())
            .set("VERDICT_UNSTABLE", "")
            .set("FAKE_QUILL_SLEEP_MS", "60000")
            .set("FAKE_QUILL_CHILD_SLEEP_MS", "60000")
            .set_path("FAKE_QUILL_PIDS", pids_)
            .set_path("HAZARD_PIDS", pids_);
    }

    // Runs the hazards suite with the arguments; `signal`, when given, is sent to it once the tool
    // has started its child.
    Ended run(const std::string& arguments, const std::string& signal = "",
              const std::vector<std::pair<std::string, std::string>>& settings = {}) {
        std::string exports;
        for (auto const& [name, value] : settings) {
            exports += name + "='" + value + "' ";
        }
        std::string line = "set -m\n" + exports + "\"$0\" " + arguments + " > '" +
                           (scratch_ / "out").string() + "' 2> '" + (scratch_ / "err").string() +
                           "' &\nsuite=$!\n";
        if (!signal.empty()) {
            line += "i=0\nwhile [ $i -lt 1000 ] && [ \"$(cat '" + pids_.string() +
                    "' 2>/dev/null | wc -l)\" -lt 2 ]; do sleep 0.01; i=$((i+1)); done\n"
                    "kill -" +
                    signal + " $suite\n";
        }
        line += "wait $suite\necho $?\n";
        // bash, whose job control works without a terminal: a background job then keeps SIGINT,
        // where a plain shell would have it ignored.
        auto const ran = selftest::run_shell(line, selftest::hazards_suite(), "bash");
        Ended ended;
        ended.status = static_cast<std::uint32_t>(std::stoul(ran.out.empty() ? "0" : ran.out));
        ended.out = selftest::read_file(scratch_ / "out");
        ended.err = selftest::read_file(scratch_ / "err");
        std::istringstream pids(selftest::read_file(pids_));
        for (std::uint64_t pid = 0; pids >> pid;) {
            ended.tool_pids.push_back(pid);
        }
        return ended;
    }

    // Nothing of the run is left: no tool process, nothing in the temporary directory.
    void expect_nothing_left(const Ended& ended) {
        EXPECT_EQ(ended.tool_pids.size(), 2u) << "the tool never ran its child";
        EXPECT_TRUE(selftest::all_gone(ended.tool_pids)) << "a tool process outlived the run";
        std::string left;
        for (auto const& entry : fs::recursive_directory_iterator(tmp_)) {
            // The thread sanitizer's scratch file, which a tool process ended while the
            // sanitizer starts up leaves behind: not the run's.
            if (entry.path().filename().string().rfind("tsan.rodata.", 0) != 0) {
                left.append(" ").append(entry.path().lexically_relative(tmp_).string());
            }
        }
        EXPECT_EQ(left, "") << "a home outlived the run";
    }

    // What one of many runs left in its directory: its status, standard output and error, its
    // record, its temporary directory, the file the tools write their ids to.
    struct ManyRun {
        fs::path directory;
        bool junit = false; // reported with --format junit, else in the pretty form
        std::uint32_t status = 0;
        std::string out;
        std::string err;
    };

    // 104 runs, 8 at a time, each in a directory of its own ($d) with its own temporary directory
    // ($d/tmp), tool ids ($d/pids) and record ($d/record.xml); every other one reports in JUnit
    // ($format holds the arguments for it). `body` runs the suite ("$0") with standard output to
    // $d/out and standard error to $d/err, and ends with the suite's status in $?.
    std::vector<ManyRun> many_runs(const std::string& body) {
        auto const runs = scratch_ / "runs";
        std::string const line =
            "ulimit -c 0\n"
            "for worker in 0 1 2 3 4 5 6 7; do ( set -m\n"
            "  for run in $(seq 13); do\n"
            "    d='" +
            runs.string() +
            "'/$worker-$run; mkdir -p $d/tmp\n"
            "    export TMPDIR=$d/tmp FAKE_QUILL_PIDS=$d/pids HAZARD_PIDS=$d/pids "
            "XML_OUTPUT_FILE=$d/record.xml\n"
            "    format=; [ $((run % 2)) = 0 ] && format='-Z unstable-options "
            "--format junit'\n" +
            body +
            "\n"
            "    echo $? > $d/status\n"
            "  done) &\n"
            "done\n"
            "wait\n";
        auto const ran = selftest::run_shell(line, selftest::hazards_suite(), "bash");
        EXPECT_EQ(ran.exit_code, 0u) << ran.err;
        std::vector<ManyRun> found;
        for (auto const& entry : fs::directory_iterator(runs)) {
            ManyRun run;
            run.directory = entry.path();
            run.junit = std::stoi(entry.path().filename().string().substr(2)) % 2 == 0;
            auto const status = selftest::read_file(run.directory / "status");
            run.status = static_cast<std::uint32_t>(std::stoul(status.empty() ? "0" : status));
            run.out = selftest::read_file(run.directory / "out");
            run.err = selftest::read_file(run.directory / "err");
            found.push_back(std::move(run));
        }
        EXPECT_EQ(found.size(), 104u);
        return found;
    }

    // Each run's record, and its JUnit document on standard output, read back whole by a parser,
    // with `selected` cases (the record lists every one, the document counts every one); each
    // case the pretty report says passed passed in the record. Nothing of any run is left: no
    // home, and no tool (known by its ids when `by_ids`, else by its home).
    void expect_whole_records(const std::vector<ManyRun>& runs, std::uint64_t selected,
                              bool by_ids) {
        std::vector<fs::path> documents;
        for (auto const& run : runs) {
            documents.push_back(run.directory / "record.xml");
            if (run.junit) {
                documents.push_back(run.directory / "out");
            }
        }
        auto const read = selftest::report::read_records(documents);
        std::size_t next = 0;
        for (auto const& run : runs) {
            std::string const seen = run.directory.string() + " (status " +
                                     std::to_string(run.status) + "):\n" + run.out + run.err;
            auto const& record = read[next++];
            EXPECT_EQ(record.problem, "") << seen;
            EXPECT_EQ(record.tests, selected) << seen;
            EXPECT_EQ(record.cases.size(), selected) << seen;
            if (run.junit) {
                auto const& document = read[next++];
                EXPECT_EQ(document.problem, "") << seen;
                EXPECT_EQ(document.tests, selected) << seen;
            } else {
                for (std::size_t at = run.out.find("test "); at != std::string::npos;
                     at = run.out.find("\ntest ", at + 1)) {
                    std::size_t const begin = run.out.find("test ", at) + 5;
                    std::size_t const end = run.out.find('\n', begin);
                    std::string const line = run.out.substr(begin, end - begin);
                    if (!line.ends_with(" ... ok")) {
                        continue;
                    }
                    std::string const name = line.substr(0, line.size() - 7);
                    bool const passed = std::any_of(
                        record.cases.begin(), record.cases.end(), [&](const auto& read_case) {
                            return read_case.name == name && read_case.outcome == "passed";
                        });
                    EXPECT_TRUE(passed) << name << " is not passed in the record: " << seen;
                }
            }
            std::string left;
            for (auto const& entry : fs::recursive_directory_iterator(run.directory / "tmp")) {
                if (entry.path().filename().string().rfind("tsan.rodata.", 0) != 0) {
                    left.append(" ").append(entry.path().filename().string());
                }
            }
            EXPECT_EQ(left, "") << "a home outlived the run: " << seen;
            if (by_ids) {
                EXPECT_TRUE(selftest::all_gone(selftest::tool_pids(run.directory / "pids")))
                    << "a tool outlived the run: " << seen;
            }
        }
        // Quick tools' ids may be another process's by now: they are known by their homes.
        EXPECT_TRUE(tools_with_home_in(scratch_ / "runs").empty()) << "a tool outlived its run";
    }

    selftest::ScratchDir scratch_;
    fs::path const tmp_ = scratch_ / "tmp";
    fs::path const pids_ = scratch_ / "pids";
    selftest::ScopedEnv env_;
};

TEST_F(Hazards, AnInterruptionEndsTheToolsRemovesTheHomesAndEndsBySignal) {
    for (auto const& [signal, number] :
         {std::pair{"INT", 2u}, {"TERM", 15u}, {"HUP", 1u}, {"QUIT", 3u}}) {
        auto const ended = run("--exact holds_a_tool_tree", signal);
        EXPECT_EQ(ended.status, 128 + number) << signal << ": " << ended.err;
        EXPECT_EQ(ended.out, "\nrunning 1 test\n") << signal;
        expect_nothing_left(ended);
        fs::remove(pids_);
    }
}

TEST_F(Hazards, AnInterruptionCompletesTheJunitDocumentsWithTheRunningCasesFailedByIt) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the documents back";
    }
    auto const xml_file = scratch_ / "build-system.xml";
    for (auto const& [signal, cause] :
         {std::pair{"INT", "SIGINT"}, {"TERM", "SIGTERM"}, {"HUP", "SIGHUP"}}) {
        // `passes` is reported before the tool has started, `prints_and_waits` runs after it
        // and `waits_its_turn` never starts.
        auto const ended = run("-Z unstable-options --format junit --test-threads 2 --exact "
                               "holds_a_tool_tree passes prints_and_waits waits_its_turn",
                               signal, {{"XML_OUTPUT_FILE", xml_file.string()}});
        std::string const interrupted =
            std::string("the run was interrupted while the case ran: ") + cause;
        auto const record = selftest::read_file(xml_file);
        for (auto const& document : {ended.out, record}) {
            EXPECT_EQ(selftest::report::run_script("read_xml.py", document).exit_code, 0u)
                << signal << ": " << document;
            EXPECT_NE(document.find("name=\"holds_a_tool_tree\" time=\""), std::string::npos)
                << document;
            EXPECT_NE(document.find("<failure message=\"" + interrupted + "\""), std::string::npos)
                << document;
            EXPECT_NE(document.find("name=\"passes\" time=\""), std::string::npos) << document;
        }
        EXPECT_NE(ended.out.find("failures=\"2\" tests=\"4\""), std::string::npos) << ended.out;
        EXPECT_NE(record.find("tests=\"4\" failures=\"2\" errors=\"0\" skipped=\"1\""),
                  std::string::npos)
            << record;
        EXPECT_NE(record.find("name=\"waits_its_turn\" time=\"0\"><skipped message=\"not run: "
                              "the run was interrupted\"/>"),
                  std::string::npos)
            << record;
        expect_nothing_left(ended);
        fs::remove(pids_);
    }
}

TEST_F(Hazards, AnInterruptionAtAnyEarlyMomentLeavesNoHomeAndNoTool) {
    // 240 runs of 40 cases that each make a home and run a quick tool, 8 at a time, each sent
    // one of the interruptions within its first 40 ms: while the handlers are installed, while
    // homes are made and filled, while tools start and end.
    env_.set("FAKE_QUILL_SLEEP_MS", "")
        .set("FAKE_QUILL_CHILD_SLEEP_MS", "")
        .set("FAKE_QUILL_PIDS", "")
        .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    auto const statuses = scratch_ / "statuses";
    std::string const line =
        "ulimit -c 0\n"
        "signals='INT TERM HUP QUIT'\n"
        "for worker in 0 1 2 3 4 5 6 7; do ( set -m\n"
        "  for run in $(seq 30); do\n"
        "    \"$0\" makes_a_home --test-threads 16 >/dev/null 2>&1 &\n"
        "    suite=$!\n"
        "    sleep 0.0$(printf %02d $((RANDOM % 40)))\n"
        "    set -- $signals; shift $((RANDOM % 4)); kill -$1 $suite 2>/dev/null\n"
        "    wait $suite; echo $? >> '" +
        statuses.string() +
        "'\n"
        "  done) &\n"
        "done\n"
        "wait\n";
    auto const ran = selftest::run_shell(line, selftest::hazards_suite(), "bash");
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    std::istringstream lines(selftest::read_file(statuses));
    int runs = 0;
    int interrupted = 0;
    for (std::uint32_t status = 0; lines >> status; ++runs) {
        // Ended by the signal, or done before it came: never failed by the interruption.
        EXPECT_TRUE(status == 0 || status == 129 || status == 130 || status == 131 || status == 143)
            << status;
        interrupted += status != 0 ? 1 : 0;
    }
    EXPECT_EQ(runs, 240);
    EXPECT_GT(interrupted, 120) << "too few runs were interrupted to tell";
    std::string left;
    for (auto const& entry : fs::recursive_directory_iterator(tmp_)) {
        if (entry.path().filename().string().rfind("tsan.rodata.", 0) != 0) {
            left.append(" ").append(entry.path().lexically_relative(tmp_).string());
        }
    }
    EXPECT_EQ(left, "") << "a home outlived its run";
    EXPECT_TRUE(tools_with_home_in(tmp_).empty()) << "a tool outlived its run";
}

TEST_F(Hazards, ACrashIsReportedAsTheCasesFailureWithTheSummaryAndTheCrashesStatus) {
    struct Row {
        const char* crashing;
        std::uint32_t status;
        const char* blamed; // the case the report names
        const char* note;
    };
    Row const rows[] = {
        {"crashes_by_invalid_access", 139, "crashes_by_invalid_access",
         "before the crash\nnote: the case crashed the process: SIGSEGV (invalid memory access)"},
        {"terminates", 134, "terminates",
         "before terminate\nnote: the case crashed the process: terminate called"},
        // On a thread the case started: its stack's overflow is still reported.
        {"overflows_on_a_capturing_thread", 139, "overflows_on_a_capturing_thread",
         "before the overflow\nnote: the case crashed the process: SIGSEGV (invalid memory "
         "access)"},
        // The crashed thread holds its home's lock, which removal would wait for.
        {"crashes_holding_its_home", 139, "crashes_holding_its_home",
         "note: the case crashed the process: SIGSEGV (invalid memory access)"},
        // A plain thread belongs to no case: every case still running went down with it.
        {"throws_from_a_plain_thread", 134, "throws_from_a_plain_thread",
         "note: the process crashed while the case ran: terminate called after an exception of "
         "type std::runtime_error escaped: escaped its thread"},
    };
    for (auto const& row : rows) {
        auto const ended =
            run(std::string("--test-threads 2 --exact holds_a_tool_tree ") + row.crashing);
        EXPECT_EQ(ended.status, row.status) << row.crashing << ": " << ended.err;
        EXPECT_NE(ended.out.find(std::string("test ") + row.blamed + " ... FAILED\n"),
                  std::string::npos)
            << ended.out;
        EXPECT_NE(ended.out.find(std::string("---- ") + row.blamed + " stdout ----\n" + row.note),
                  std::string::npos)
            << ended.out;
        EXPECT_NE(ended.out.find("\ntest result: FAILED. 0 passed; "), std::string::npos)
            << ended.out;
        EXPECT_NE(ended.err.find("error: the process crashed: "), std::string::npos) << ended.err;
        expect_nothing_left(ended);
        fs::remove(pids_);
    }
}

TEST_F(Hazards, ACrashWhoseHandlerCannotFinishStillEndsTheToolsAndSaysSo) {
    // The crashed case holds the lock of every allocation, which the reports need.
    auto const ended =
        run("--test-threads 2 --exact holds_a_tool_tree crashes_holding_the_allocator");
    EXPECT_EQ(ended.status, 139u) << ended.err;
    EXPECT_NE(ended.err.find("error: the process crashed: SIGSEGV (invalid memory access); its "
                             "reports could not be completed in time\n"),
              std::string::npos)
        << ended.err;
    EXPECT_EQ(ended.tool_pids.size(), 2u);
    EXPECT_TRUE(selftest::all_gone(ended.tool_pids)) << "a tool process outlived the run";
    // Its home stays: removing it takes what the crashed case holds.
}

TEST_F(Hazards, AfterACrashTheMachineReadableReportsAreComplete) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the reports back";
    }
    auto const xml_file = scratch_ / "build-system.xml";
    std::string const crash = "--test-threads 2 --exact holds_a_tool_tree terminates";
    auto const json = run("-Z unstable-options --format json " + crash, "",
                          {{"XML_OUTPUT_FILE", xml_file.string()}});
    EXPECT_EQ(json.status, 134u);
    auto const lines = selftest::report::run_script("check_json_lines.py", json.out);
    EXPECT_EQ(lines.exit_code, 0u) << json.out;
    EXPECT_NE(json.out.find(R"("name": "terminates", "event": "failed")"), std::string::npos)
        << json.out;
    // The case still running when the other crashed went down unfinished: it failed too.
    EXPECT_NE(json.out.find(R"("name": "holds_a_tool_tree", "event": "failed", "message": )"
                            R"("the process crashed in another case while this one ran: )"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.rfind(R"({ "type": "suite", "event": "failed", "passed": 0, "failed": 2)"),
              json.out.find(R"({ "type": "suite", "event": "failed")"))
        << json.out;
    expect_nothing_left(json);
    fs::remove(pids_);

    auto const junit = run("-Z unstable-options --format junit " + crash);
    EXPECT_EQ(junit.status, 134u);
    for (auto const& document : {junit.out, selftest::read_file(xml_file)}) {
        auto const read = selftest::report::run_script("read_xml.py", document);
        EXPECT_EQ(read.exit_code, 0u) << document;
        EXPECT_TRUE(
            std::regex_search(document, std::regex(R"(name="terminates" time="[0-9.]+">)"
                                                   R"(<failure message="the case crashed)")))
            << document;
    }
    expect_nothing_left(junit);
}

TEST_F(Hazards, AnEarlyStopEndsTheCasesItLeavesRunningSilently) {
    // A write error of the log file, and a failure with --fail-fast, while the tool runs and
    // another case prints on both streams until the process ends: nothing of theirs comes after
    // the run's last words.
    std::string const cases = " --test-threads 3 --exact holds_a_tool_tree prints_until_the_end "
                              "fails_at_once";
    struct Row {
        std::string arguments;
        const char* last_out; // what begins the last line of standard output
        const char* last_err; // what begins the last line of standard error; null: uncaptured
    };
    Row const rows[] = {
        {"--logfile /dev/full" + cases, "running 3 tests", "error: io error when listing tests: "},
        {"-Z unstable-options --fail-fast" + cases, "test result: FAILED. ", ""},
        {"-Z unstable-options --fail-fast --no-capture" + cases, "test result: FAILED. ", nullptr},
        {"-Z unstable-options --format json --fail-fast" + cases, R"({ "type": "suite", )", ""},
    };
    auto const last_line_begins = [](const std::string& text, std::string_view begin) {
        std::string_view line(text);
        while (line.ends_with("\n")) {
            line.remove_suffix(1);
        }
        line.remove_prefix(line.rfind('\n') == std::string_view::npos ? 0 : line.rfind('\n') + 1);
        return begin.empty() ? text.empty() : line.starts_with(begin);
    };
    for (auto const& row : rows) {
        // The failing case fails once the tool runs.
        auto const ended = run(row.arguments);
        EXPECT_EQ(ended.status, 101u) << row.arguments << ": " << ended.err;
        EXPECT_TRUE(last_line_begins(ended.out, row.last_out))
            << row.arguments << ": " << ended.out;
        if (row.last_err != nullptr) {
            // Captured, its printing shows nowhere.
            EXPECT_EQ(ended.out.find("still printing"), std::string::npos) << row.arguments;
            EXPECT_TRUE(last_line_begins(ended.err, row.last_err))
                << row.arguments << ": " << ended.err;
        }
        if (row.arguments.find("json") != std::string::npos && selftest::report::have_python()) {
            EXPECT_EQ(selftest::report::run_script("check_json_lines.py", ended.out).exit_code, 0u)
                << ended.out;
        }
        expect_nothing_left(ended);
        fs::remove(pids_);
    }
}

TEST_F(Hazards, AnExitDuringTheRunIsReportedAsTheCasesFailureAndEndsTheTools) {
    for (auto const* exiting : {"exits", "quick_exits"}) {
        auto const ended =
            run(std::string("--test-threads 2 --exact holds_a_tool_tree ") + exiting);
        std::string const how = std::string(exiting) == "exits" ? "exit()" : "quick_exit()";
        EXPECT_EQ(ended.status, 101u) << exiting << ": " << ended.err;
        EXPECT_NE(ended.out.find(std::string("---- ") + exiting + " stdout ----\nbefore " +
                                 how.substr(0, how.size() - 2) +
                                 "\nnote: the case ended the process with " + how + "\n"),
                  std::string::npos)
            << ended.out;
        EXPECT_NE(ended.out.find("---- holds_a_tool_tree stdout ----\nnote: the process was ended "
                                 "by " +
                                 how + " in another case while this one ran\n"),
                  std::string::npos)
            << ended.out;
        EXPECT_NE(ended.out.find("\ntest result: FAILED. 0 passed; 2 failed;"), std::string::npos)
            << ended.out;
        EXPECT_EQ(ended.err, "error: the process was ended by " + how + " during the run\n");
        expect_nothing_left(ended);
        fs::remove(pids_);
    }
}

TEST_F(Hazards, ACrashHoldingStandardOutputsLockStillCompletesTheReportsInTime) {
    // The crashed thread holds standard output's lock, which the reports never wait for: they
    // go straight to the descriptor.
    auto const start = std::chrono::steady_clock::now();
    auto const ended =
        run("--test-threads 2 --exact holds_a_tool_tree crashes_holding_the_output_lock");
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ended.status, 139u) << ended.err;
    // Far below the 10 seconds the reports would be waited for.
    EXPECT_LT(took, std::chrono::seconds(14));
    EXPECT_NE(ended.out.find("test crashes_holding_the_output_lock ... FAILED\n"),
              std::string::npos)
        << ended.out;
    EXPECT_NE(ended.out.find("\ntest result: FAILED. 0 passed; 2 failed;"), std::string::npos)
        << ended.out;
    EXPECT_EQ(ended.err, "error: the process crashed: SIGSEGV (invalid memory access)\n");
    expect_nothing_left(ended);
}

TEST_F(Hazards, ACaseAtItsTimeLimitHoldingStandardOutputsLockLeavesEveryReportWhole) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the documents back";
    }
    // Forty cases that make homes and run a quick tool, four at a time, beside one that takes
    // standard output's lock at a random moment and keeps it past the run's time limit.
    env_.set("FAKE_QUILL_SLEEP_MS", "")
        .set("FAKE_QUILL_CHILD_SLEEP_MS", "")
        .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED")
        .set("VERDICT_CASE_TIME_LIMIT", "0.3");
    auto const runs = many_runs("HAZARD_LOCK_AFTER_MS=$((RANDOM % 150)) \"$0\" $format "
                                "--test-threads 4 makes_a_home hangs_holding_the_output_lock "
                                "> $d/out 2> $d/err");
    for (auto const& run : runs) {
        EXPECT_EQ(run.status, 101u) << run.directory << ": " << run.err;
        EXPECT_NE(run.err.find("error: the run was ended: a case did not finish within 0.3 s\n"),
                  std::string::npos)
            << run.directory << ": " << run.err;
    }
    expect_whole_records(runs, 41, false);
}

TEST_F(Hazards, ACrashAndAnInterruptionAtNearlyTheSameMomentEndAsTheFirstWithEveryReportWhole) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the documents back";
    }
    // SIGTERM is sent once the crashing case has made its file, which it crashes up to 3 ms
    // after: one comes first, the other during the end it began.
    auto const runs = many_runs(
        "HAZARD_CRASHING=$d/crashing HAZARD_CRASH_AFTER_US=$((RANDOM % 3000)) \"$0\" $format "
        "--test-threads 4 --exact holds_a_tool_tree crashes_when_the_file_is_made passes "
        "waits_its_turn > $d/out 2> $d/err &\n"
        "    suite=$!; i=0\n"
        "    while [ ! -e $d/crashing ] && [ $i -lt 5000 ]; do sleep 0.001; i=$((i+1)); done\n"
        "    kill -TERM $suite; wait $suite");
    int crashed = 0;
    for (auto const& run : runs) {
        // Ended by the crash or by the interruption, whichever came first, as that one reports.
        EXPECT_TRUE(run.status == 139 || run.status == 143) << run.directory << ": " << run.err;
        if (run.status == 139) {
            ++crashed;
            EXPECT_NE(run.err.find("error: the process crashed: SIGSEGV"), std::string::npos)
                << run.directory << ": " << run.err;
        }
        EXPECT_EQ(selftest::tool_pids(run.directory / "pids").size(), 2u) << run.directory;
    }
    EXPECT_GT(crashed, 0) << "the interruption always came first";
    expect_whole_records(runs, 4, true);
}

TEST_F(Hazards, ASecondInterruptionRightAfterTheFirstStillRemovesTheHomesAndCompletesTheRecord) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the documents back";
    }
    // Once the first home is made, one of the interruptions at a random moment of the next 9 ms,
    // and another up to 4 ms after it. (The thread sanitizer's scratch file, made there as the
    // process starts, is no home.)
    env_.set("FAKE_QUILL_SLEEP_MS", "")
        .set("FAKE_QUILL_CHILD_SLEEP_MS", "")
        .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    auto const runs = many_runs(
        "\"$0\" $format --test-threads 16 makes_a_home > $d/out 2> $d/err &\n"
        "    suite=$!; i=0\n"
        "    while [ -z \"$(ls -A $d/tmp | grep -v '^tsan[.]rodata[.]')\" ] && [ $i -lt 5000 ]; do "
        "sleep 0.001; i=$((i+1)); "
        "done\n"
        "    signals='INT TERM HUP'\n"
        "    sleep 0.00$((RANDOM % 10)); set -- $signals; shift $((RANDOM % 3)); kill -$1 $suite\n"
        "    sleep 0.00$((RANDOM % 5)); set -- $signals; shift $((RANDOM % 3)); kill -$1 $suite\n"
        "    wait $suite");
    int interrupted = 0;
    for (auto const& run : runs) {
        EXPECT_TRUE(run.status == 0 || run.status == 129 || run.status == 130 || run.status == 143)
            << run.directory << ": " << run.err;
        interrupted += run.status != 0 ? 1 : 0;
    }
    EXPECT_GT(interrupted, 52) << "too few runs were interrupted to tell";
    expect_whole_records(runs, 40, false);
}

TEST(HelperThreads, AFailedCheckOnAHelperFailsItsCaseAndTheRunGoesOn) {
    auto const ran = selftest::run_program(
        selftest::hazards_suite(), {"--test-threads", "1", "--exact", "fails_on_a_helper_thread",
                                    "fails_after_a_helper_joined_as_a_plain_thread", "passes"});
    EXPECT_EQ(ran.exit_code, 101u) << ran.err;
    EXPECT_NE(ran.out.find("test fails_on_a_helper_thread ... FAILED\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test fails_after_a_helper_joined_as_a_plain_thread ... FAILED\n"),
              std::string::npos);
    EXPECT_NE(ran.out.find("test passes ... ok\n"), std::string::npos);
    // Reported on the helper, which has no name, and the case stops at the join.
    EXPECT_NE(ran.out.find("---- fails_on_a_helper_thread stdout ----\non the helper\n\n"
                           "thread '<unnamed>' ("),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(":\nthe helper's check failed\n"), std::string::npos);
    EXPECT_EQ(ran.out.find("the case went on after"), std::string::npos);
    // A helper held as a plain std::thread fails its case when the case ends.
    EXPECT_NE(ran.out.find(":\nthe plain helper's check failed\n"), std::string::npos);
    EXPECT_NE(ran.out.find("the case went on to its end\n"), std::string::npos);
    EXPECT_NE(ran.out.find("test result: FAILED. 1 passed; 2 failed;"), std::string::npos);
}

TEST(PlainThreads, AFailedCheckOnAThreadOfNoCaseNeverLetsTheRunPass) {
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> failed; // case, what its output holds
        const char* summary;
        std::vector<std::pair<std::string, std::string>> env;
    };
    std::string const foreign =
        "note: a check failed on a thread that belongs to no case while this case ran";
    Row const rows[] = {
        // The only case running: its own failed check, reported with its output.
        {{"--test-threads", "1", "--exact", "checks_on_a_plain_thread", "asserts_on_a_plain_thread",
          "passes"},
         {{"checks_on_a_plain_thread", "`3 == 4` does not hold"},
          {"checks_on_a_plain_thread", ":\n1 check failed\n"},
          {"asserts_on_a_plain_thread", ":\nasserted on a plain thread\n"},
          {"asserts_on_a_plain_thread", ":\n1 check failed\n"}},
         "test result: FAILED. 1 passed; 2 failed;",
         {}},
        // Several running: each of them fails, saying so.
        {{"--test-threads", "2", "--exact", "checks_on_a_plain_thread", "sleeps_a_while"},
         {{"checks_on_a_plain_thread", "`3 == 4` does not hold"},
          {"checks_on_a_plain_thread", foreign},
          {"sleeps_a_while", "`3 == 4` does not hold"},
          {"sleeps_a_while", foreign}},
         "test result: FAILED. 0 passed; 2 failed;",
         {{"HAZARD_WITH_SLEEPER", "1"}}},
    };
    for (auto const& row : rows) {
        auto const ran = selftest::run_program(selftest::hazards_suite(), row.arguments, row.env);
        EXPECT_EQ(ran.exit_code, 101u) << ran.err;
        for (auto const& [name, shown] : row.failed) {
            EXPECT_NE(ran.out.find("test " + name + " ... FAILED\n"), std::string::npos) << ran.out;
            auto const block = ran.out.find("---- " + name + " stdout ----\n");
            ASSERT_NE(block, std::string::npos) << ran.out;
            auto const end = ran.out.find("\n---- ", block + 1);
            EXPECT_NE(ran.out.substr(block, end - block).find(shown), std::string::npos)
                << name << ": " << ran.out;
        }
        EXPECT_NE(ran.out.find(row.summary), std::string::npos) << ran.out;
        // Shown with the cases it failed, not apart from them.
        EXPECT_EQ(ran.err.find("panicked"), std::string::npos) << ran.err;
    }
}

TEST(ThreadEnd, AFailedCheckAsACasesThreadEndsFailsThatCaseAndNoOther) {
    struct Row {
        std::vector<std::string> options;
        std::vector<std::string> waiters; // cases running beside it until its thread has ended
        const char* summary;
    };
    Row const rows[] = {
        {{"--test-threads", "1"}, {"waits_for_a_thread_end"}, "1 passed; 1 failed;"},
        {{"--test-threads", "2"}, {"waits_for_a_thread_end"}, "1 passed; 1 failed;"},
        {{"--test-threads", "3"},
         {"waits_for_a_thread_end", "waits_for_a_thread_end_too"},
         "2 passed; 1 failed;"},
        // Uncaptured, the report leaves on standard error as the case's own printing does.
        {{"--test-threads", "1", "--no-capture"},
         {"waits_for_a_thread_end"},
         "1 passed; 1 failed;"},
    };
    std::string const report = "`5 == 6` does not hold\n";
    for (auto const& row : rows) {
        bool const captured = row.options.back() != "--no-capture";
        bool const side_by_side = row.options[1] != "1";
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"--exact", "fails_as_its_thread_ends"});
        arguments.insert(arguments.end(), row.waiters.begin(), row.waiters.end());
        selftest::ScratchDir scratch;
        auto const record = scratch / "record.xml";
        auto const ran = selftest::run_program(
            selftest::hazards_suite(), arguments,
            {{"HAZARD_THREAD_END_WAITERS",
              side_by_side ? std::to_string(row.waiters.size()) : std::string("0")},
             {"XML_OUTPUT_FILE", record.string()}});
        std::string const seen = ::testing::PrintToString(arguments) + "\n" + ran.out + ran.err;
        EXPECT_EQ(ran.exit_code, 101u) << seen;
        EXPECT_NE(ran.out.find("\ntest result: FAILED. " + std::string(row.summary)),
                  std::string::npos)
            << seen;
        for (auto const& waiter : row.waiters) {
            EXPECT_NE(ran.out.find("test " + waiter + " ... ok\n"), std::string::npos) << seen;
        }
        EXPECT_NE(ran.out.find("\nfailures:\n    fails_as_its_thread_ends\n\ntest result"),
                  std::string::npos)
            << seen;
        // Shown once, with the case it failed; no failure is left to no case.
        auto const block = ran.out.find("---- fails_as_its_thread_ends stdout ----\n");
        if (block == std::string::npos) {
            ADD_FAILURE() << seen;
            continue;
        }
        auto const note = ran.out.find("note: panicked after reporting success\n", block);
        EXPECT_NE(note, std::string::npos) << seen;
        if (captured) {
            EXPECT_NE(ran.out.substr(block, note - block).find(report), std::string::npos) << seen;
            EXPECT_EQ(ran.err, "") << seen;
        } else {
            EXPECT_EQ(ran.out.find(report), std::string::npos) << seen;
            EXPECT_NE(ran.err.find(report), std::string::npos) << seen;
            EXPECT_EQ(ran.err.find("error:"), std::string::npos) << seen;
        }
        // The build engine's record says the same.
        std::string const xml = selftest::read_file(record);
        EXPECT_NE(xml.find("tests=\"" + std::to_string(row.waiters.size() + 1) +
                           "\" failures=\"1\" errors=\"0\""),
                  std::string::npos)
            << xml;
        EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"fails_as_its_thread_ends\" "
                                                      "time=\"[0-9.]+\"><failure ")))
            << xml;
    }
}

TEST(HelperThreads, AFailedCheckAsAHelperEndsFailsItsCaseAndNoOther) {
    struct Row {
        std::vector<std::string> options;
        const char* ender;   // the case whose helper checks as it ends
        const char* went_on; // what it prints after the join
        bool goes_on;        // held as a plain std::thread, whose join cannot fail
        const char* summary;
    };
    Row const rows[] = {
        {{"--test-threads", "2"},
         "fails_as_its_helper_ends",
         "the case went on after the join\n",
         false,
         "1 passed; 1 failed;"},
        {{"--test-threads", "2"},
         "fails_as_its_plain_helper_ends",
         "the case went on to its end\n",
         true,
         "1 passed; 1 failed;"},
        // Uncaptured, the report leaves on standard error as it comes.
        {{"--test-threads", "2", "--no-capture"},
         "fails_as_its_helper_ends",
         "the case went on after the join\n",
         false,
         "1 passed; 1 failed;"},
    };
    std::string const report = "`5 == 6` does not hold\n";
    for (auto const& row : rows) {
        bool const captured = row.options.back() != "--no-capture";
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"--exact", row.ender, "waits_for_a_thread_end"});
        selftest::ScratchDir scratch;
        auto const record = scratch / "record.xml";
        auto const ran = selftest::run_program(
            selftest::hazards_suite(), arguments,
            {{"HAZARD_THREAD_END_WAITERS", "1"}, {"XML_OUTPUT_FILE", record.string()}});
        std::string const seen = ::testing::PrintToString(arguments) + "\n" + ran.out + ran.err;
        EXPECT_EQ(ran.exit_code, 101u) << seen;
        EXPECT_NE(ran.out.find("\ntest result: FAILED. " + std::string(row.summary)),
                  std::string::npos)
            << seen;
        // The case running beside it, which waited for the helper's end, is not charged.
        EXPECT_NE(ran.out.find("test waits_for_a_thread_end ... ok\n"), std::string::npos) << seen;
        EXPECT_NE(ran.out.find("\nfailures:\n    " + std::string(row.ender) + "\n\ntest result"),
                  std::string::npos)
            << seen;
        EXPECT_EQ(ran.out.find("belongs to no case"), std::string::npos) << seen;
        // A join as a capturing thread fails in the case; a plain std::thread's lets it go on.
        EXPECT_EQ(ran.out.find(row.went_on) != std::string::npos, row.goes_on) << seen;
        auto const block = ran.out.find("---- " + std::string(row.ender) + " stdout ----\n");
        if (captured) {
            ASSERT_NE(block, std::string::npos) << seen;
            // Reported on the helper, and shown once: at the join, or at the case's end.
            auto const shown = ran.out.find("\nthread '<unnamed>' (", block);
            EXPECT_NE(shown, std::string::npos) << seen;
            EXPECT_EQ(ran.out.find(report, block), ran.out.rfind(report)) << seen;
            EXPECT_NE(ran.out.find(report, shown), std::string::npos) << seen;
            EXPECT_EQ(ran.err, "") << seen;
            // The build engine's record holds it as the case's failure.
            std::string const xml = selftest::read_file(record);
            EXPECT_NE(xml.find("failures=\"1\" errors=\"0\""), std::string::npos) << xml;
            EXPECT_TRUE(std::regex_search(
                xml, std::regex("name=\"" + std::string(row.ender) +
                                "\" time=\"[0-9.]+\"><failure message=\"`5 == 6` does not hold\"")))
                << xml;
        } else {
            EXPECT_EQ(ran.out.find(report), std::string::npos) << seen;
            EXPECT_NE(ran.err.find(report), std::string::npos) << seen;
            EXPECT_EQ(ran.err.find("error:"), std::string::npos) << seen;
        }
    }
}

// The reports of a run whose detached thread failed a check after its case had been reported
// passed, each in its own form.
TEST(DetachedThreads, AFailureAfterTheCasesResultFailsTheRunInEveryReport) {
    struct Row {
        std::vector<std::string> format;
        std::vector<std::string> shown; // on standard output
    };
    std::string const late = "leaves_a_thread_failing_after_its_result";
    Row const rows[] = {
        {{},
         {"test " + late + " ... ok\n", "test waits_for_the_left_thread ... ok\n",
          "\ntest result: FAILED. 2 passed; 0 failed;"}},
        {{"-Z", "unstable-options", "--format", "json"},
         {"{ \"type\": \"test\", \"name\": \"" + late + "\", \"event\": \"ok\" }\n",
          "{ \"type\": \"test\", \"event\": \"failed_after_result\", \"name\": \"" + late +
              "\", \"message\": \"a check failed on a thread of the case after its result was "
              "reported\", \"stdout\": \"\\nthread '<unnamed>' (",
          "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 0,"}},
        {{"-Z", "unstable-options", "--format", "junit"},
         {"errors=\"1\" failures=\"0\" tests=\"2\"",
          "<system-out/><system-err><![CDATA[" + late +
              ": a check failed on a thread of the case after its result was reported]]>&#xA;"}},
    };
    std::string const report = "`9 == 10` does not hold\n";
    for (auto const& row : rows) {
        std::vector<std::string> arguments = row.format;
        arguments.insert(arguments.end(),
                         {"--test-threads", "1", "--exact", late, "waits_for_the_left_thread"});
        selftest::ScratchDir scratch;
        auto const record = scratch / "record.xml";
        auto const ran =
            selftest::run_program(selftest::hazards_suite(), arguments,
                                  {{"VERDICT_UNSTABLE", ""}, {"XML_OUTPUT_FILE", record.string()}});
        std::string const seen = ::testing::PrintToString(arguments) + "\n" + ran.out + ran.err;
        EXPECT_EQ(ran.exit_code, 101u) << seen;
        for (auto const& shown : row.shown) {
            EXPECT_NE(ran.out.find(shown), std::string::npos) << shown << "\n" << seen;
        }
        // Its report on standard error as it came, the error line naming the case at the end.
        auto const at = ran.err.find(report);
        EXPECT_NE(at, std::string::npos) << seen;
        EXPECT_NE(ran.err.find("\nerror: a check failed on a thread of " + late +
                                   " after the case had ended and its result was reported; the "
                                   "run fails\n",
                               at),
                  std::string::npos)
            << seen;
        EXPECT_EQ(ran.out.find("FAILED\n"), std::string::npos) << seen;
        std::string const xml = selftest::read_file(record);
        EXPECT_NE(xml.find("tests=\"2\" failures=\"0\" errors=\"1\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("</testcase><system-err><![CDATA[" + late + ": a check failed"),
                  std::string::npos)
            << xml;
        if (selftest::report::have_xmllint()) {
            auto const schema =
                selftest::source_root() / "selftest" / "data" / "jenkins-xunit-junit-10.xsd";
            auto const documents = row.format.empty() || row.format.back() != "junit"
                                       ? std::vector<std::string>{xml}
                                       : std::vector<std::string>{xml, ran.out};
            for (auto const& document : documents) {
                auto const valid = selftest::report::run_tool(
                    "xmllint", {"--noout", "--schema", schema.string(), "-"}, document);
                ASSERT_TRUE(valid.has_value());
                EXPECT_EQ(valid->exit_code, 0u) << valid->err << document;
            }
        }
    }
}

TEST(DetachedThreads, AFailureAfterTheCaseEndedFailsItWhileItsResultIsToCome) {
    auto const ran = selftest::run_program(
        selftest::hazards_suite(),
        {"--test-threads", "1", "--exact", "leaves_a_thread_failing_before_its_result"});
    EXPECT_EQ(ran.exit_code, 101u) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("test result: FAILED. 0 passed; 1 failed;"), std::string::npos)
        << ran.out;
    auto const block =
        ran.out.find("---- leaves_a_thread_failing_before_its_result stdout ----\n\nthread "
                     "'<unnamed>' (");
    ASSERT_NE(block, std::string::npos) << ran.out;
    auto const note = ran.out.find("note: panicked after reporting success\n", block);
    EXPECT_NE(note, std::string::npos) << ran.out;
    EXPECT_NE(ran.out.substr(block, note - block).find("`9 == 10` does not hold\n"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.err, "");
}

TEST(ProcessEnd, ACaseThatEndsTheProcessFailsAndTheCasesNeverStartedAreListed) {
    struct Row {
        std::string ender;
        std::string note;    // the ending case's
        std::string not_run; // the line after the summary
        std::string others;  // the other running case's note
    };
    std::vector<Row> rows = {
        {"exits", "note: the case ended the process with exit()",
         "1 test not run: the process was ended by exit() in exits", ""},
        {"crashes_when_another_printed", "note: the case crashed the process: ",
         "1 test not run: the process crashed in crashes_when_another_printed",
         "---- prints_and_waits stdout ----\nwaiting for the end\nnote: the process crashed in "
         "another case while this one ran: "},
    };
    for (auto const& row : rows) {
        std::vector<std::string> arguments = {"--test-threads", "2", "--exact", row.ender,
                                              "waits_its_turn"};
        if (!row.others.empty()) {
            arguments.push_back("prints_and_waits");
        } else {
            arguments[1] = "1";
        }
        auto const ran = selftest::run_program(selftest::hazards_suite(), arguments);
        EXPECT_NE(ran.exit_code, 0u);
        EXPECT_NE(ran.out.find("test " + row.ender + " ... FAILED\n"), std::string::npos)
            << ran.out;
        EXPECT_NE(ran.out.find(row.note), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find(row.others), std::string::npos) << ran.out;
        auto const summary = ran.out.find("\ntest result: FAILED. 0 passed; ");
        ASSERT_NE(summary, std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("finished in", summary) != std::string::npos &&
                      ran.out.ends_with("\n\n" + row.not_run + "\n"),
                  true)
            << ran.out;
    }
}

TEST(ProcessEnd, AfterACrashTheMachineReadableReportsListTheCasesNeverStarted) {
    if (!selftest::report::have_python()) {
        GTEST_SKIP() << "python3 reads the reports back";
    }
    selftest::ScratchDir scratch;
    auto const xml_file = scratch / "record.xml";
    auto const ran = selftest::run_program(
        selftest::hazards_suite(),
        {"-Z", "unstable-options", "--format", "json", "--test-threads", "2", "--exact",
         "crashes_when_another_printed", "prints_and_waits", "waits_its_turn"},
        {{"VERDICT_UNSTABLE", ""}, {"XML_OUTPUT_FILE", xml_file.string()}});
    EXPECT_NE(ran.exit_code, 0u);
    EXPECT_EQ(selftest::report::run_script("check_json_lines.py", ran.out).exit_code, 0u)
        << ran.out;
    // Told apart from a result by its event, before the run's end.
    auto const not_run = ran.out.find(R"({ "type": "test", "event": "not_run", "name": )"
                                      R"("waits_its_turn", "reason": "the process crashed in )"
                                      R"(crashes_when_another_printed" })");
    EXPECT_NE(not_run, std::string::npos) << ran.out;
    EXPECT_LT(not_run, ran.out.find(R"({ "type": "suite", "event": "failed")")) << ran.out;
    EXPECT_NE(ran.out.find(R"("name": "prints_and_waits", "event": "failed", "stdout": )"
                           R"("waiting for the end\n")"),
              std::string::npos)
        << ran.out;
    auto const record = selftest::read_file(xml_file);
    EXPECT_EQ(selftest::report::run_script("read_xml.py", record).exit_code, 0u) << record;
    EXPECT_NE(record.find("tests=\"3\" failures=\"2\" errors=\"0\" skipped=\"1\""),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("name=\"waits_its_turn\" time=\"0\"><skipped message=\"not run: the "
                          "process crashed in crashes_when_another_printed\"/>"),
              std::string::npos)
        << record;
}

TEST(OutOfMemory, AnAllocationFailureFailsOnlyItsCase) {
    // The sanitizer builds report such a request instead of failing it, unless told not to.
    auto const ran =
        selftest::run_program(selftest::hazards_suite(), {"--exact", "exhausts_memory", "passes"},
                              {{"ASAN_OPTIONS", "allocator_may_return_null=1"},
                               {"TSAN_OPTIONS", "allocator_may_return_null=1"}});
    EXPECT_EQ(ran.exit_code, 101u) << ran.err;
    EXPECT_NE(ran.out.find(":\nout of memory while running the case\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos);
}

} // namespace
