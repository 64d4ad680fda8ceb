/*
 * Checks how a failed assertion behaves inside the process that raises it. Several tests raise a
 * failure, catch the AssertionFailure and compare its message or position, while those about the
 * written report read it back from CapturedStderr. The report goes out when the failure is raised,
 * so it is already captured by the time the catch block is left. The thread name and the failure
 * hook outlive a single test, so a test that sets one puts it back.
 */
#include "runner/case/failure_report.hpp"
#include "runner/platform/threads.hpp"
#include "verdict/checks.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view note =
    "note: run with `VERDICT_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(Failure, AssertCarriesItsMessageAndPosition) {
    selftest::CapturedStderr captured;
    try {
        // The line expected below is __LINE__ - 5u, so a line added or removed between this
        // assertion and that expectation breaks the test.
        VERDICT_ASSERT(1 + 1 == 3, std::string("arithmetic ") + "is off");
        FAIL() << "no failure raised";
    } catch (const verdict::AssertionFailure& failure) {
        ASSERT_NE(failure.message(), nullptr);
        EXPECT_EQ(*failure.message(), "arithmetic is off");
        EXPECT_EQ(failure.where().line, __LINE__ - 5u);
        // Column 9 is where the macro's name starts after eight spaces of indentation, so it can
        // be compared only if positions point at the name.
        if (verdict::positions_at_macro_name) {
            EXPECT_EQ(failure.where().column, 9u);
        }
        EXPECT_EQ(std::string_view(failure.where().file),
                  std::string_view("selftest/runner/failure_test.cpp"));
    }
}

TEST(Failure, MessageIsBuiltOnlyWhenTheCheckFails) {
    int built = 0;
    auto const message = [&] {
        ++built;
        return std::string("unused");
    };
    // Evaluating the second argument before the condition is known to be false would leave built
    // at 1.
    VERDICT_ASSERT(true, message());
    EXPECT_EQ(built, 0);
}

TEST(Failure, ReportFormIsWrittenAtRaiseTimeWithTheNoteAtMostOnce) {
    selftest::CapturedStderr captured;
    verdict::SourcePosition where;
    // Both failures come from one source line, so the single position kept in where describes both
    // reports.
    for (int i = 0; i < 2; ++i) {
        try {
            VERDICT_ASSERT(false, "first line\nsecond line");
        } catch (const verdict::AssertionFailure& failure) {
            where = failure.where();
        }
    }
    std::string const text = captured.text();
    std::string const id = std::to_string(verdict::platform::current_thread_id());
    std::string const file = std::string("selftest") + verdict::platform::path_separator +
                             "runner" + verdict::platform::path_separator + "failure_test.cpp";
    std::string const report = "\nthread '<unnamed>' (" + id + ") panicked at " + file + ":" +
                               std::to_string(where.line) + ":" + std::to_string(where.column) +
                               ":\nfirst line\nsecond line\n";
    // Only the process's first report carries the note; an earlier test may have had it.
    EXPECT_TRUE(text == report + std::string(note) + report || text == report + report) << text;
}

TEST(Failure, ThreadNameAppearsInTheReport) {
    selftest::CapturedStderr captured;
    verdict::set_current_thread_name("some case");
    try {
        VERDICT_ASSERT(false, "x");
    } catch (const verdict::AssertionFailure&) {
    }
    // Other tests on this thread expect '<unnamed>' in their reports.
    verdict::set_current_thread_name("<unnamed>");
    EXPECT_NE(captured.text().find("\nthread 'some case' ("), std::string::npos);
}

TEST(Failure, OkYieldsTheValueOrFailsWithTheErrorText) {
    selftest::CapturedStderr captured;
    verdict::Result<int> const good = 7;
    EXPECT_EQ(good.VERDICT_OK, 7);

    verdict::Result<int> bad = verdict::custom_error(verdict::IoErrorKind::NotFound, "gone");
    try {
        (void)std::move(bad).VERDICT_OK;
        FAIL() << "no failure raised";
    } catch (const verdict::AssertionFailure& failure) {
        EXPECT_EQ(*failure.message(),
                  "an error was found where a successful result was required: NotFound: gone");
    }

    // An error that is already a string becomes the message as it stands, without the prefix the
    // I/O error above gets.
    verdict::Result<int, std::string> worded = std::string("the whole text");
    try {
        (void)worded.VERDICT_OK;
        FAIL() << "no failure raised";
    } catch (const verdict::AssertionFailure& failure) {
        EXPECT_EQ(*failure.message(), "the whole text");
    }
}

TEST(Failure, HookCanWrapTheDefaultReport) {
    std::vector<std::string> seen;
    verdict::FailureHook previous;
    previous = verdict::set_failure_hook([&](const verdict::FailureReport& report) {
        seen.push_back(verdict::payload_text(report.payload));
    });
    try {
        // An int payload carries no text, so message() is null and payload_text names the type
        // instead.
        verdict::raise_payload(std::any(42), verdict::SourcePosition{});
    } catch (const verdict::AssertionFailure& failure) {
        EXPECT_EQ(failure.message(), nullptr);
    }
    // The hook holds seen by reference, so it is replaced before seen goes away and before an
    // ASSERT can return early.
    verdict::set_failure_hook(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "a failure payload of type int");
}

} // namespace
