// The intake cases against tools that misbehave and a system that fails them.
#include "new_alarm_intake.hpp"

#include "fake_tool_env.hpp"
#include "intake/fixture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/child_process.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::ScopedEnv;

class ToolFaults : public ::testing::Test {
protected:
    void SetUp() override { selftest::use_fake_tool(env_, tmp_.path()); }
    void TearDown() override {
        platform::faults::disarm_all();
        EXPECT_TRUE(selftest::home_like_entries(tmp_.path()).empty()) << "a home was left behind";
    }

    // The failure message of the stdin case, or "" when it passes.
    std::string stdin_case_failure() {
        try {
            stdin_body_accepted();
        } catch (const verdict::AssertionFailure& failure) {
            return *failure.message();
        }
        return "";
    }

    ScopedEnv env_;
    selftest::ScratchDir tmp_;
    selftest::CapturedStderr reports_;
};

TEST_F(ToolFaults, AToolThatNeverReadsAndFloodsBothStreamsStillCompletes) {
    // Under the output limit, so that both streams are kept whole.
    env_.set("VERDICT_CHILD_OUTPUT_LIMIT", std::to_string(128u << 20));
    env_.set("FAKE_QUILL_READ_STDIN", "0")
        .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED")
        .set("FAKE_QUILL_BULK_BYTES", std::to_string(64u << 20));
    EXPECT_EQ(stdin_case_failure(), "");

    // And when it fails, both streams arrive whole in the message.
    env_.set("FAKE_QUILL_EXIT", "1");
    std::string const message = stdin_case_failure();
    std::size_t const out_at = message.find(" stdout=") + 8;
    std::size_t const err_at = message.find(" stderr=");
    EXPECT_EQ(err_at - out_at, 64u << 20);
    EXPECT_EQ(message.size() - (err_at + 8), (64u << 20) + 19);
}

TEST_F(ToolFaults, AToolKilledByASignalFailsWithTheConventionalStatus) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "Windows processes end with an exit code, never a signal";
    }
    env_.set("FAKE_QUILL_ABORT", "1").set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    EXPECT_EQ(stdin_case_failure(), "expected success; status=ExitStatus(ExitStatus(134)) stdout= "
                                    "stderr=NEW-ALARM-SCHEDULED");
}

TEST_F(ToolFaults, AToolThatCannotBeStartedFailsWithTheStartText) {
    platform::faults::arm(platform::faults::Point::ChildStart,
                          verdict::custom_error(verdict::IoErrorKind::OutOfMemory, "no room"));
    EXPECT_EQ(stdin_case_failure(), "spawn quill: OutOfMemory: no room");
}

TEST_F(ToolFaults, ThousandsOfToolRunsLeaveNoFilesOrThreadsBehind) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "counts /proc entries";
    }
    auto const count = [](const char* directory) {
        return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
    };
    platform::ChildCommand command;
    command.program = selftest::fake_quill().native();
    command.input = std::string(1, 'x');
    auto const run_once = [&] {
        auto const ran = platform::run_child(command);
        ASSERT_TRUE(ran.ok()) << ran.error().describe();
    };
    run_once();
    auto const files = count("/proc/self/fd");
    auto const threads = count("/proc/self/task");
    for (int i = 0; i < 10000; ++i) {
        run_once();
    }
    // A joined thread can linger in /proc for a moment after the join returns.
    for (int wait = 0; wait < 100 && count("/proc/self/task") > threads; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(count("/proc/self/fd"), files);
    EXPECT_EQ(count("/proc/self/task"), threads);
}

TEST_F(ToolFaults, HomesAreGoneAfterAPassAFailureAndASetupError) {
    // (That a home is open to its owner only is checked where homes are made.)
    env_.set("FAKE_QUILL_RECORD", (tmp_ / "record").string())
        .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    EXPECT_EQ(stdin_case_failure(), "");
    std::string const record = selftest::read_file(tmp_ / "record");
    std::size_t const at = record.find("env:HOME=") + 9;
    fs::path const home = record.substr(at, record.find('\n', at) - at);
    EXPECT_EQ(home.parent_path(), tmp_.path());
    EXPECT_FALSE(fs::exists(home));

    env_.set("FAKE_QUILL_EXIT", "9");
    EXPECT_NE(stdin_case_failure(), "");
    env_.set_path("VERDICT_TOOL_quill", tmp_ / "absent");
    EXPECT_NE(stdin_case_failure(), "");
    // TearDown checks that no home of the three runs is left.
}

} // namespace

namespace {

TEST_F(ToolFaults, AToolPastTheTimeLimitIsEndedWithEverythingItStarted) {
    // A tool that never exits, with a child sharing its output, and with a daemon that left its
    // session. The limit leaves room for a loaded machine (or wine) to start them; the tool
    // sleeps far past it.
    for (auto const* how : {"", "daemon"}) {
        auto const pid_file = tmp_ / (std::string("hangs-") + how + ".pids");
        env_.set("VERDICT_CHILD_TIMEOUT", "3")
            .set("FAKE_QUILL_SLEEP_MS", "600000")
            .set("FAKE_QUILL_CHILD_SLEEP_MS", "600000")
            .set("FAKE_QUILL_CHILD_HOW", how)
            .set_path("FAKE_QUILL_PIDS", pid_file);
        auto const started = std::chrono::steady_clock::now();
        std::string const message = stdin_case_failure();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << how;
        EXPECT_EQ(message.rfind("quill did not finish within the VERDICT_CHILD_TIMEOUT of 3 s and "
                                "was ended with every process it started; status=",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find(" stdout= stderr="), std::string::npos) << message;
        auto const pids = selftest::tool_pids(pid_file);
        ASSERT_EQ(pids.size(), 2u) << how;
        EXPECT_TRUE(selftest::all_gone(pids)) << how << ": the tool or its child still runs";
    }
}

TEST_F(ToolFaults, WhatAToolLeavesRunningIsEndedWhenItExits) {
    // A background child holding the output, one with its output elsewhere, one in a session of
    // its own holding the output (on Windows: a process group of its own), and a daemon whose
    // go-between has gone. The time limit only keeps a fault from hanging the test.
    for (auto const* how : {"", "quiet", "session", "daemon"}) {
        auto const pid_file = tmp_ / (std::string("leaves-") + how + ".pids");
        env_.set("VERDICT_CHILD_TIMEOUT", "60")
            .set("FAKE_QUILL_CHILD_SLEEP_MS", "600000")
            .set("FAKE_QUILL_CHILD_HOW", how)
            .set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED")
            .set_path("FAKE_QUILL_PIDS", pid_file);
        auto const started = std::chrono::steady_clock::now();
        EXPECT_EQ(stdin_case_failure(), "") << how;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << how;
        auto const pids = selftest::tool_pids(pid_file);
        ASSERT_EQ(pids.size(), 2u) << how;
        // Gone when the case's run of the tool returned, not a while later.
        EXPECT_FALSE(platform::process_running(pids[1])) << how << ": the tool's child still runs";
        EXPECT_TRUE(selftest::all_gone(pids)) << how;
    }
}

TEST_F(ToolFaults, AToolThatStopsItselfIsEndedAtTheTimeLimit) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "a POSIX shell script stops itself with SIGSTOP";
    }
    auto const script = tmp_ / "stops";
    ASSERT_TRUE(platform::write_file(script, "#!/bin/sh\necho stopping >&2\nkill -STOP $$\n").ok());
    fs::permissions(script, fs::perms::owner_all);
    env_.set_path("VERDICT_TOOL_quill", script).set("VERDICT_CHILD_TIMEOUT", "0.3");
    std::string const message = stdin_case_failure();
    EXPECT_EQ(message.rfind("quill did not finish within the VERDICT_CHILD_TIMEOUT of 0.3 s", 0),
              0u)
        << message;
    EXPECT_NE(message.find("stderr=stopping\n"), std::string::npos) << message;
}

TEST_F(ToolFaults, MalformedToolSettingsFailTheCaseAndNameTheSetting) {
    env_.set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    for (auto const* value : {"", "0", "0.0", "-1", "1e3", "abc", "1.", " 1", "1,5"}) {
        env_.set("VERDICT_CHILD_TIMEOUT", value);
        EXPECT_EQ(stdin_case_failure(), "VERDICT_CHILD_TIMEOUT is `" + std::string(value) +
                                            "`, should be a positive number of seconds, such as "
                                            "30 or 2.5");
    }
    for (auto const* value : {"30", "1000"}) {
        env_.set("VERDICT_CHILD_TIMEOUT", value);
        EXPECT_EQ(stdin_case_failure(), "") << value;
    }
    // Short limits are taken and kept, by a tool that sleeps far past them.
    env_.set("FAKE_QUILL_SLEEP_MS", "600000");
    for (auto const* value : {"2.5", ".25"}) {
        env_.set("VERDICT_CHILD_TIMEOUT", value);
        EXPECT_EQ(stdin_case_failure().rfind("quill did not finish within the "
                                             "VERDICT_CHILD_TIMEOUT of " +
                                                 std::string(value) + " s and was ended",
                                             0),
                  0u)
            << value;
    }
    env_.unset("VERDICT_CHILD_TIMEOUT").unset("FAKE_QUILL_SLEEP_MS");
    for (auto const* value : {"", "0", "-5", "1k", "18446744073709551616"}) {
        env_.set("VERDICT_CHILD_OUTPUT_LIMIT", value);
        EXPECT_EQ(stdin_case_failure(), "VERDICT_CHILD_OUTPUT_LIMIT is `" + std::string(value) +
                                            "`, should be a positive number of bytes");
    }
}

TEST_F(ToolFaults, OutputPastTheLimitKeepsItsEndsAndStillFindsTheMarkers) {
    // The marker lies in the middle, which is not kept.
    env_.set("VERDICT_CHILD_OUTPUT_LIMIT", "1024")
        .set("FAKE_QUILL_STDERR", std::string(600, 'a') + "NEW-ALARM-SCHEDULED")
        .set("FAKE_QUILL_BULK_BYTES", std::to_string(1u << 20));
    EXPECT_EQ(stdin_case_failure(), "");

    env_.set("FAKE_QUILL_EXIT", "1");
    std::string const message = stdin_case_failure();
    std::uint64_t const err_total = 600 + 19 + (1u << 20);
    std::string const err_note =
        "\n[... " + std::to_string(err_total - 1024) +
        " bytes of standard error left out here: bytes 512 to " + std::to_string(err_total - 513) +
        " of " + std::to_string(err_total) + ", over the VERDICT_CHILD_OUTPUT_LIMIT of 1024 ...]\n";
    EXPECT_NE(message.find(" stderr=" + std::string(512, 'a') + err_note + std::string(512, 'e')),
              std::string::npos)
        << message.substr(0, 3000);
    EXPECT_NE(message.find(" stdout=" + std::string(512, 'o') + "\n[... " +
                           std::to_string((1u << 20) - 1024) +
                           " bytes of standard output left out here: bytes 512 to "),
              std::string::npos);
    EXPECT_LT(message.size(), 2 * 1024 + 2 * err_note.size() + 100);
}

TEST_F(ToolFaults, TheHomeIsRemovedWhateverRightsTheToolLeftInIt) {
    env_.set("FAKE_QUILL_LEAVE", "1").set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    EXPECT_EQ(stdin_case_failure(), "");
    // TearDown checks that the home is gone.
}

} // namespace

namespace {

TEST(ToolLocation, ARelativeToolPathIsTheFileInTheWorkingDirectoryNeverOneOnPath) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "POSIX shell scripts stand in for the tools";
    }
    selftest::ScratchDir scratch;
    fs::create_directories(scratch / "work");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directories(scratch / "tmp");
    auto const script = [](const fs::path& path, std::string_view body) {
        ASSERT_TRUE(platform::write_file(path, "#!/bin/sh\n" + std::string(body)).ok());
        fs::permissions(path, fs::perms::owner_all);
    };
    script(scratch / "work" / "quill", "echo NEW-ALARM-SCHEDULED >&2\n");
    script(scratch / "elsewhere" / "quill", "echo 'the wrong quill' >&2\nexit 1\n");
    auto const ran = selftest::run_shell(
        "cd '" + (scratch / "work").string() + "' && PATH='" + (scratch / "elsewhere").string() +
            ":'\"$PATH\" TMPDIR='" + (scratch / "tmp").string() +
            "' VERDICT_TOOL_quill=quill \"$0\" --exact stdin_body_accepted",
        selftest::intake_suite());
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_EQ(ran.out.find("the wrong quill"), std::string::npos) << ran.out;
}

TEST(SharedTemporaryDirectory, OneAnotherUserCouldRenameEntriesInIsRefusedByName) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "POSIX mode bits and owners";
    }
    using fs::perms;
    struct Row {
        perms mode;
        bool another_owner;  // given to the user nobody (65534), where this test may do so
        const char* refusal; // none: accepted
    };
    Row const rows[] = {
        {perms::all, false, "is writable by other users and has no sticky bit"},
        {perms::owner_all | perms::group_all, false,
         "is writable by other users and has no sticky bit"},
        {perms::owner_all | perms::group_read | perms::group_exec | perms::others_write |
             perms::others_exec,
         false, "is writable by other users and has no sticky bit"},
        {perms::all | perms::sticky_bit, false, nullptr},
        {perms::owner_all, false, nullptr},
        // Its owner may rename what others made in it, sticky bit or not.
        {perms::all | perms::sticky_bit, true, "belongs to another user"},
        {perms::owner_all, true, "belongs to another user"},
    };
    for (auto const& row : rows) {
        selftest::ScratchDir scratch;
        auto const shared = scratch / "shared";
        fs::create_directories(shared);
        if (row.another_owner &&
            selftest::run_shell("chown 65534 \"$0\" 2>/dev/null", shared).exit_code != 0) {
            continue; // only root may give a directory away
        }
        fs::permissions(shared, row.mode);
        std::vector<std::pair<std::string, std::string>> const environment = {
            {"TMPDIR", shared.string()},
            {"VERDICT_TOOL_quill", selftest::standin_quill().string()}};
        auto const ran = selftest::run_program(selftest::intake_suite(), {}, environment);
        if (row.refusal == nullptr) {
            EXPECT_EQ(ran.exit_code, 0u) << ran.out;
        } else {
            EXPECT_EQ(ran.exit_code, 101u);
            EXPECT_NE(ran.out.find("0 passed; 3 failed"), std::string::npos) << ran.out;
            EXPECT_NE(ran.out.find("an error was found where a successful result was required: "
                                   "PermissionDenied: the temporary directory " +
                                   verdict::quoted_form(shared.string()) + " " + row.refusal +
                                   "\n"),
                      std::string::npos)
                << ran.out;
        }
        EXPECT_TRUE(fs::is_empty(shared));
    }
}

TEST(DescriptorShortage, NoHomeIsLeftAndTheShortageIsNamedWhateverTheLimit) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "ulimit in a POSIX shell";
    }
    selftest::ScratchDir scratch;
    selftest::ScopedEnv env;
    selftest::use_fake_tool(env, scratch.path());
    // The tool leaves entries that removal must open up, one directory inside another.
    env.set("FAKE_QUILL_LEAVE", "1").set("FAKE_QUILL_STDERR", "NEW-ALARM-SCHEDULED");
    bool named = false;
    bool passed = false;
    for (int limit = 8; limit <= 40; limit += 2) {
        auto const ran = selftest::run_shell(
            "ulimit -n " + std::to_string(limit) + " && exec \"$0\"", selftest::intake_suite());
        // The undefined-behaviour sanitizer's check of dynamic types reads memory through a
        // pipe of its own: left without a descriptor it reports an object of the right type as
        // of the wrong one, and stops the process.
        bool const sanitizer_short =
            ran.err.find("runtime error: member ") != std::string::npos &&
            ran.err.find("which does not point to an object of type") != std::string::npos;
        EXPECT_TRUE(ran.exit_code == 101u || sanitizer_short) << limit << ": " << ran.err;
        named = named || ran.out.find("TooManyOpenFiles: Too many open files (os error 24)") !=
                             std::string::npos;
        // (The rejection case fails with this tool, whatever the limit.)
        passed = passed || ran.out.find("test stdin_body_accepted ... ok\n") != std::string::npos;
        EXPECT_EQ(ran.out.find("Other: Too many open files"), std::string::npos) << ran.out;
        if (sanitizer_short) {
            // The sanitizer ended the process on the spot, nothing released: not this test's.
            for (auto const& left : selftest::home_like_entries(scratch.path())) {
                selftest::run_shell("chmod -R u+rwx \"$0\"; rm -rf \"$0\"", left);
            }
            continue;
        }
        auto const left = selftest::home_like_entries(scratch.path());
        if (!left.empty()) {
            ADD_FAILURE() << "with " << limit << " descriptors a home was left, holding:\n"
                          << selftest::run_shell("ls -lAR \"$0\"", left.front().string()).out
                          << ran.out << ran.err;
            for (auto const& home : left) {
                selftest::run_shell("chmod -R u+rwx \"$0\"; rm -rf \"$0\"", home);
            }
        }
    }
    EXPECT_TRUE(named) << "no limit was short enough to show the error";
    EXPECT_TRUE(passed) << "no limit was long enough to pass";
}

TEST(MemoryShortage, CasesThatCannotGetMemoryFailAndTheRunStillEndsWhole) {
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "ulimit in a POSIX shell";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps far more address space than any of these limits";
#endif
    selftest::ScratchDir scratch;
    auto const record = scratch / "record.xml";
    // The stand-in tool, four workers whatever the machine, and address space from where nothing
    // can start to where every case passes: the runner's own allocations (thread stacks, capture,
    // the case's result, a home's removal) fail somewhere along the way.
    std::string const settings = "TMPDIR='" + scratch.path().string() + "' XML_OUTPUT_FILE='" +
                                 record.string() + "' VERDICT_TEST_THREADS=4 ";
    bool failed_for_memory = false;
    bool passed = false;
    for (int limit = 10'000; limit <= 50'000; limit += 500) {
        fs::remove(record);
        auto const ran = selftest::run_shell("ulimit -v " + std::to_string(limit) + " && " +
                                                 settings + "exec \"$0\"",
                                             selftest::intake_suite());
        EXPECT_TRUE(ran.exit_code == 0u || ran.exit_code == 101u)
            << limit << " KiB: " << ran.exit_code << "\n"
            << ran.out << ran.err;
        EXPECT_NE(ran.out.find("\ntest result: "), std::string::npos) << limit << " KiB:\n"
                                                                      << ran.out;
        EXPECT_TRUE(selftest::read_file(record).ends_with("</testsuites>\n"))
            << limit << " KiB: the record is not whole";
        EXPECT_TRUE(selftest::home_like_entries(scratch.path()).empty())
            << limit << " KiB: a home was left:\n"
            << ran.out;
        failed_for_memory =
            failed_for_memory ||
            ran.out.find("out of memory while running the case") != std::string::npos;
        passed = passed || ran.out.find("3 passed; 0 failed") != std::string::npos;
        for (auto const& left : selftest::home_like_entries(scratch.path())) {
            fs::remove_all(left);
        }
    }
    EXPECT_TRUE(failed_for_memory) << "no limit was short enough to fail a case";
    EXPECT_TRUE(passed) << "no limit was long enough to pass";
}

TEST(UnprivilegedRemoval, ClosedDirectoriesTheToolLeftAreOpenedUpAndRemoved) {
    // As root nothing is closed to this process: the suite runs as the user nobody, where it can.
    if (platform::path_separator != '/') {
        GTEST_SKIP() << "POSIX users";
    }
    selftest::ScratchDir scratch;
    auto const tmp = scratch / "tmp";
    fs::create_directories(tmp);
    fs::permissions(scratch.path(), fs::perms::all);
    if (selftest::run_shell("chown 65534 \"$0\" 2>/dev/null && command -v setpriv >/dev/null", tmp)
            .exit_code != 0) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    // A private TMPDIR (one that only its owner may enter, as mktemp -d makes) or build tree
    // closes the directory or the programs to that user.
    auto const reachable = selftest::run_shell(
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd \"$1\" && test -w . "
        "&& test -x \"$2\" && test -x \"$3\"' sh \"$0\" '" +
            selftest::intake_suite().string() + "' '" + selftest::fake_quill().string() + "'",
        tmp);
    if (reachable.exit_code != 0) {
        GTEST_SKIP() << "the user nobody cannot reach " << tmp << " or start the suite and the "
                     << "tool: a directory above them is closed to it";
    }
    auto const ran = selftest::run_shell(
        "TMPDIR='" + tmp.string() + "' VERDICT_TOOL_quill='" + selftest::fake_quill().string() +
            "' FAKE_QUILL_LEAVE=1 FAKE_QUILL_STDERR=NEW-ALARM-SCHEDULED exec setpriv --reuid=65534 "
            "--regid=65534 --clear-groups \"$0\" --exact stdin_body_accepted",
        selftest::intake_suite());
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the home was left";
}

} // namespace

namespace {

TEST(WorkerStack, ASmallSettingStillLeavesRoomForTheRunnersOwnFrames) {
    // Below the runner's own needs the run crashed outside any case, and in a Release build its
    // reports and homes were then left as they stood.
    for (std::string const stack : {"1", "16384"}) {
        selftest::ScratchDir scratch;
        auto const record = scratch / "record.xml";
        auto const ran = selftest::run_program(
            selftest::intake_suite(), {},
            {{std::string(selftest::temp_dir_variable()), scratch.path().string()},
             {"XML_OUTPUT_FILE", record.string()},
             {"VERDICT_MIN_STACK", stack}});
        EXPECT_EQ(ran.exit_code, 0u) << stack << ":\n" << ran.out << ran.err;
        EXPECT_NE(ran.out.find("3 passed; 0 failed"), std::string::npos) << ran.out;
        std::string const written = selftest::read_file(record);
        EXPECT_NE(written.find("tests=\"3\" failures=\"0\""), std::string::npos) << written;
        EXPECT_TRUE(written.ends_with("</testsuites>\n")) << written;
        EXPECT_EQ(selftest::home_like_entries(scratch.path()).size(), 0u) << stack;
    }
}

} // namespace
