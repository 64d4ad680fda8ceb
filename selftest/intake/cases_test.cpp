/*
 * Runs the bodies of the three intake cases directly, outside the runner, and checks whether each
 * passes or fails, with what message and at which source position. A test sets the fake tool's
 * exit code and output through environment variables, calls run(), and compares the Outcome made
 * from the assertion it caught. Other tests put obstacles in the file system or read the fake's
 * record of its arguments, input and environment. The expected positions are literal line and
 * column numbers, so moving code in the sources they refer to means updating them here.
 */
#include "new_alarm_intake.hpp"

#include "fake_tool_env.hpp"
#include "intake/fixture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/files.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::ScopedEnv;

// Holds a plain function pointer, so that a test can call a case body itself and catch its
// assertion, with no runner in between.
struct Case {
    const char* name;
    void (*body)();
};
constexpr Case stdin_case{"stdin_body_accepted", stdin_body_accepted};
constexpr Case message_case{"message_file_body_accepted", message_file_body_accepted};
constexpr Case positional_case{"positional_mangled_body_rejected",
                               positional_mangled_body_rejected};
constexpr Case all_cases[] = {message_case, positional_case, stdin_case};

struct Outcome {
    bool failed = false;
    std::string message;
    std::string position; // "line:column"
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << (outcome.failed ? "failed at " + outcome.position + ": " + outcome.message
                                  : std::string("passed"));
}

// Turns a case body into a value: a normal return gives the default Outcome, which means passed,
// and an AssertionFailure gives its text and position. Any other exception goes through to the
// caller, which on a bare thread would end the process.
Outcome run(const Case& which) {
    try {
        which.body();
    } catch (const verdict::AssertionFailure& failure) {
        auto const where = failure.where();
        // A failure can carry no text message, so the pointer is tested before it is read.
        return {true, failure.message() ? *failure.message() : "(not text)",
                std::to_string(where.line) + ":" + std::to_string(where.column)};
    }
    return {};
}

// Every case runs with its homes in a scratch temporary directory, against the fake tool unless
// a test says otherwise, and must leave no home behind.
class Cases : public ::testing::Test {
protected:
    void SetUp() override { selftest::use_fake_tool(env_, tmp_.path()); }
    // Runs before the members are destroyed, so the scratch directory still exists and a home left
    // by the test can still be seen in it.
    void TearDown() override {
        EXPECT_TRUE(selftest::home_like_entries(tmp_.path()).empty()) << "a home was left behind";
    }

    // The fake tool's behaviour for the next run.
    void tool(std::string_view exit, std::string_view err, std::string_view out = "") {
        env_.set("FAKE_QUILL_EXIT", exit)
            .set("FAKE_QUILL_STDERR", err)
            .set("FAKE_QUILL_STDOUT", out);
    }

    ScopedEnv env_;
    selftest::ScratchDir tmp_;
    // Collects the failure reports written to standard error. One test reads them back.
    selftest::CapturedStderr reports_;
};

TEST_F(Cases, AllPassAgainstTheStandIn) {
    // Replaces the fake tool that SetUp chose. The temporary directory set there stays in force.
    env_.set_path("VERDICT_TOOL_quill", selftest::standin_quill());
    for (auto const& which : all_cases) {
        // The streamed part is evaluated only when the expectation fails, so the second run
        // happens only then, and the outcome it prints is that of the repeat.
        EXPECT_FALSE(run(which).failed) << which.name << ": " << run(which);
    }
}

TEST_F(Cases, FailWithTheirExactTextsAndPositions) {
    // One run of a case: what the fake tool does, then what must come of it. For a passing row the
    // message and position are not compared and stay empty.
    struct Row {
        Case which;
        const char* exit;
        const char* err;
        const char* out;
        bool failed;
        const char* message;
        const char* position;
    };
    // The doubled backslashes reach the fake as escapes, which it turns into bytes. Bytes that are
    // not UTF-8 become U+FFFD in the message: \xff and the cut-off \xc3 give one each, while
    // \xe2\x82, the start of a three-byte character, gives a single one. The markers are matched
    // as substrings, with case, and on standard error only. A rejection needs a non-zero exit and
    // either marker: exit 0 fails even with both present.
    Row const rows[] = {
        {stdin_case, "0", "x NEW-ALARM-SCHEDULED y", "", false, "", ""},
        {stdin_case, "0", "", "NEW-ALARM-SCHEDULED", true,
         "expected scheduled status; stderr=", "59:5"},
        {stdin_case, "0", "new-alarm-scheduled\\n", "", true,
         "expected scheduled status; stderr=new-alarm-scheduled\n", "59:5"},
        {stdin_case, "1", "boom\\n", "printed", true,
         "expected success; status=ExitStatus(ExitStatus(1)) stdout=printed stderr=boom\n", "52:5"},
        {stdin_case, "7", "bad \\xff\\xc3 bytes", "\\xe2\\x82", true,
         "expected success; status=ExitStatus(ExitStatus(7)) stdout=\xEF\xBF\xBD stderr=bad "
         "\xEF\xBF\xBD\xEF\xBF\xBD bytes",
         "52:5"},
        {message_case, "0", "NEW-ALARM-SCHEDULED", "", false, "", ""},
        {message_case, "2", "no\\nway", "not shown", true,
         "expected success; status=ExitStatus(ExitStatus(2)) stderr=no\nway", "84:5"},
        {message_case, "0", "NEW-ALARM-INVALID", "", true,
         "expected scheduled status; stderr=NEW-ALARM-INVALID", "90:5"},
        {positional_case, "1", "MSYS-mangled", "", false, "", ""},
        {positional_case, "1", "NEW-ALARM-INVALID", "", false, "", ""},
        {positional_case, "0", "MSYS-mangled NEW-ALARM-INVALID", "", true,
         "expected non-zero exit; stderr=MSYS-mangled NEW-ALARM-INVALID", "112:5"},
        {positional_case, "1", "msys-mangled new-alarm-invalid", "", true,
         "expected rejection diagnostic; stderr=msys-mangled new-alarm-invalid", "117:5"},
        {positional_case, "3", "", "MSYS-mangled", true,
         "expected rejection diagnostic; stderr=", "117:5"},
    };
    for (auto const& row : rows) {
        tool(row.exit, row.err, row.out);
        Outcome const outcome = run(row.which);
        EXPECT_EQ(outcome.failed, row.failed) << row.which.name << " " << row.err;
        if (row.failed) {
            EXPECT_EQ(outcome.message, row.message) << row.which.name;
            // The position depends on where the compiler places a macro's call, so it is compared
            // only where that is the macro's name. The message is compared everywhere.
            if (verdict::positions_at_macro_name) {
                EXPECT_EQ(outcome.position, row.position) << row.which.name;
            }
        }
    }
}

TEST_F(Cases, ReportNamesTheSuiteSourceAndTheCheckPosition) {
    if (!verdict::positions_at_macro_name) {
        GTEST_SKIP() << "this compiler places assertion positions elsewhere";
    }
    // Exit 0 is a failure for the positional case, which expects its tool to reject the input, so
    // this setting is enough to produce a report.
    tool("0", "");
    ASSERT_TRUE(run(positional_case).failed);
    std::string const file =
        std::string("tests") + platform::path_separator + "new_alarm_intake.cpp";
    // The search text starts at a closing parenthesis, which leaves whatever the report prints
    // before it unchecked.
    EXPECT_NE(reports_.text().find(") panicked at " + file +
                                   ":112:5:\n"
                                   "expected non-zero exit; stderr=\n"),
              std::string::npos)
        << reports_.text();
}

TEST_F(Cases, SetupFailuresAreReportedWhereTheyHappen) {
    // Homes cannot be made in a directory that does not exist.
    env_.set_path(selftest::temp_dir_variable(), tmp_ / "missing");
    std::string const lead = "an error was found where a successful result was required: ";
    for (auto const& [which, position] :
         {std::pair{stdin_case, "43:35"}, {message_case, "68:35"}, {positional_case, "99:35"}}) {
        Outcome const outcome = run(which);
        EXPECT_EQ(outcome.position, position) << which.name;
        // Finding the text at index 0 makes this a prefix check. The rest of the message is left
        // open.
        EXPECT_EQ(outcome.message.rfind(lead + "NotFound: ", 0), 0u) << outcome;
    }
    // The temporary directory has to work again from here on, or every later run would stop at
    // making its home and never reach the tool.
    env_.set_path(selftest::temp_dir_variable(), tmp_.path());

    // A tool that cannot be started.
    ASSERT_TRUE(platform::write_file(tmp_ / "not-a-program", "text").ok());
    // An ordinary text file is enough for the lookup, which asks for a regular file, so this
    // failure comes only when the tool is started, at a later position than the lookup's.
    env_.set_path("VERDICT_TOOL_quill", tmp_ / "not-a-program");
    for (auto const& [which, position] :
         {std::pair{stdin_case, "48:10"}, {message_case, "81:10"}, {positional_case, "109:10"}}) {
        Outcome const outcome = run(which);
        EXPECT_EQ(outcome.position, position) << which.name;
        EXPECT_EQ(outcome.message.rfind("spawn quill: PermissionDenied: ", 0), 0u) << outcome;
    }
    fs::remove(tmp_ / "not-a-program");

    // A tool that is not there at all.
    env_.set_path("VERDICT_TOOL_quill", tmp_ / "absent");
    Outcome const absent = run(stdin_case);
    EXPECT_EQ(absent.position, "34:45");
    EXPECT_EQ(absent.message,
              lead + "NotFound: " + verdict::quoted_form((tmp_ / "absent").string()));
}

TEST_F(Cases, FixtureStepsFailWhereTheyHappen) {
    // Returns the position of the failed step as text. "no failure" can equal no expected
    // position, so a step that unexpectedly succeeds shows up in the comparison.
    auto const fixture_failure = [](const fs::path& home) -> std::string {
        try {
            build_home_fixture(home);
        } catch (const verdict::AssertionFailure& failure) {
            return std::to_string(failure.where().line) + ":" +
                   std::to_string(failure.where().column);
        }
        return "no failure";
    };
    // Each step is made to fail by putting something in the way of what it creates.
    std::vector<intake::IsolatedHome> homes;
    // The vector keeps each home alive until the test body ends, since a home must still be held
    // for the fixture to accept it. The lambda returns a copy of the path, which stays valid when
    // the vector grows.
    auto const fresh = [&] {
        homes.push_back(intake::make_home().value());
        return homes.back().path();
    };
    // The obstacles follow the order of the fixture's steps, as the rising positions show: a file
    // in place of a directory stops the first and the last of the four, a directory in place of a
    // file the two between.
    auto const claude_blocked = fresh();
    ASSERT_TRUE(platform::write_file(claude_blocked / ".claude", "").ok());
    EXPECT_EQ(fixture_failure(claude_blocked), "18:37");

    auto const settings_blocked = fresh();
    fs::create_directories(settings_blocked / ".claude" / "settings.json");
    EXPECT_EQ(fixture_failure(settings_blocked), "24:60");

    auto const ids_blocked = fresh();
    fs::create_directories(ids_blocked / ".claude" / "LIVE_AGENT_IDS.json");
    EXPECT_EQ(fixture_failure(ids_blocked), "29:6");

    auto const spt_blocked = fresh();
    ASSERT_TRUE(platform::write_file(spt_blocked / "spt", "").ok());
    EXPECT_EQ(fixture_failure(spt_blocked), "32:35");

    // A path that is no home this process holds is refused before anything is written there.
    auto const elsewhere = tmp_ / "elsewhere";
    fs::create_directories(elsewhere);
    EXPECT_EQ(fixture_failure(elsewhere), "18:37");
    // The directory must still be empty, which shows that the refusal came before the first write
    // and not after a partial one.
    EXPECT_TRUE(fs::is_empty(elsewhere));

    ScopedEnv no_tool;
    no_tool.set_path("VERDICT_TOOL_quill", tmp_ / "absent");
    // With nothing in the way, the fixture gets as far as looking up the tool, its last step to
    // fail here.
    EXPECT_EQ(fixture_failure(fresh()), "34:45");
}

TEST_F(Cases, ToolReceivesTheCasesArgumentsInputAndHome) {
    auto const record = tmp_ / "record";
    env_.set_path("FAKE_QUILL_RECORD", record);

    tool("0", "NEW-ALARM-SCHEDULED");
    ASSERT_FALSE(run(stdin_case).failed);
    std::string const seen = selftest::read_file(record);
    // The record opens with the number of arguments, then one line for each. Comparing everything
    // before "env:" also catches an extra or reordered argument.
    EXPECT_EQ(seen.substr(0, seen.find("env:")), "3\narg:new-alarm\narg:test-id\narg:+1h\n");
    EXPECT_NE(seen.find("\nstdin:19\n"), std::string::npos) << seen;

    tool("1", "MSYS-mangled");
    ASSERT_FALSE(run(positional_case).failed);
    std::string const positional = selftest::read_file(record);
    // The path with a space in it must arrive as one argument, which is why the count is 5 and not
    // 6. The record begins afresh with this run, with nothing kept from the one before.
    EXPECT_EQ(positional.substr(0, positional.find("env:")),
              "5\narg:new-alarm\narg:test-id\narg:+1h\narg:--\n"
              "arg:C:/Program Files/Git/gsd-plan-phase 19\n");
    EXPECT_NE(positional.find("\nstdin:0\n"), std::string::npos);

    tool("0", "NEW-ALARM-SCHEDULED");
    ASSERT_FALSE(run(message_case).failed);
    std::string const message = selftest::read_file(record);
    // The home is gone by now, so only the shape of what the tool saw can be checked.
    std::size_t const home_at = message.find("env:HOME=") + 9;
    // Cuts the value out between the end of "env:HOME=", which is 9 characters long, and the next
    // newline.
    std::string const home = message.substr(home_at, message.find('\n', home_at) - home_at);
    EXPECT_EQ(fs::path(home).parent_path(), tmp_.path());
    std::string const separator(1, platform::path_separator);
    EXPECT_NE(message.find("arg:" + home + separator + "msg.txt\n"), std::string::npos) << message;
    EXPECT_NE(message.find("env:USERPROFILE=" + home + "\n"), std::string::npos);
    EXPECT_NE(message.find("env:SPT_HOME=" + home + separator + "spt\n"), std::string::npos);
}

TEST_F(Cases, ToolThatIgnoresItsInputOrFloodsItsOutputsStillCompletes) {
    tool("0", "NEW-ALARM-SCHEDULED");
    // A tool that exits without reading its input must not fail the case, although the 19 bytes
    // meant for it may find no reader.
    env_.set("FAKE_QUILL_READ_STDIN", "0");
    EXPECT_FALSE(run(stdin_case).failed);

    // 16 << 20 is 16,777,216 bytes, far more than a pipe holds. The tool can finish only if its
    // output is drained while it runs.
    env_.set("FAKE_QUILL_READ_STDIN", "1").set("FAKE_QUILL_BULK_BYTES", std::to_string(16 << 20));
    EXPECT_FALSE(run(stdin_case).failed);
}

TEST_F(Cases, ConcurrentCasesDoNotSeeEachOther) {
    env_.set_path("VERDICT_TOOL_quill", selftest::standin_quill());
    // Sized before the threads start, so that each one writes to its own element without a lock
    // and nothing is reallocated meanwhile. Six runs over three cases run each case twice.
    std::vector<Outcome> outcomes(6);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        workers.emplace_back([&, i] { outcomes[i] = run(all_cases[i % 3]); });
    }
    // All threads are joined before an outcome is read. The joins also make their writes visible
    // here.
    for (auto& worker : workers) {
        worker.join();
    }
    for (auto const& outcome : outcomes) {
        EXPECT_FALSE(outcome.failed) << outcome;
    }
}

} // namespace
