// The intake cases against tools that misbehave and a system that fails them.
#include "new_alarm_intake.hpp"

#include "fake_tool_env.hpp"
#include "intake/fixture.hpp"
#include "runner/failure.hpp"
#include "runner/platform/faults.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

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
        ASSERT_TRUE(ran.ok());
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
