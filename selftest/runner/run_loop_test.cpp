// The run loop and the judging rules, driven in this process with a recording report writer.
#include "runner/case/failure_report.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/threads.hpp"
#include "runner/run/execute.hpp"
#include "runner/run/judge.hpp"
#include "runner/run/run.hpp"
#include "verdict/checks.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using verdict::CaseDescriptor;
using verdict::CaseEnding;
using verdict::CaseOutcome;
using verdict::ExpectedFailure;

// Turns the calls of a run into lines of text, so that tests can check their order and content by
// comparing strings. The vector has no lock, so it relies on the run loop making one call at a
// time. Listing calls leave no trace.
class RecordingReporter : public verdict::Reporter {
public:
    // With one worker the order is fixed: the run line at 0, then a start and a result for each
    // case, so the first result is at index 2 and the second at 4.
    std::vector<std::string> events;

    verdict::Result<void> listing_start() override { return {}; }
    verdict::Result<void> case_listed(const CaseDescriptor&, bool) override { return {}; }
    verdict::Result<void> listing_end(const verdict::ListingCounts&) override { return {}; }
    verdict::Result<void> run_start(std::uint64_t count, std::optional<std::uint64_t>) override {
        events.push_back("run " + std::to_string(count));
        return {};
    }
    verdict::Result<void> case_start(const CaseDescriptor& d) override {
        events.push_back("start " + d.name);
        return {};
    }
    verdict::Result<void> case_timeout(const CaseDescriptor& d) override {
        events.push_back("timeout " + d.name);
        return {};
    }
    verdict::Result<void> case_result(const CaseDescriptor& d, const CaseOutcome& outcome,
                                      std::optional<verdict::Duration>,
                                      const verdict::CapturedOutput& output,
                                      const verdict::RunCounters&) override {
        // An outcome that is neither a pass nor a failure with a message stays "not ok", so a case
        // past its time limit would look like a plain failure here.
        std::string word = std::holds_alternative<verdict::Passed>(outcome) ? "ok" : "not ok";
        if (auto const* failed = std::get_if<verdict::FailedWithMessage>(&outcome)) {
            word = "failed: " + failed->message;
        }
        // The brackets appear only when something was captured: "result d ok" means that the case
        // printed nothing.
        events.push_back("result " + d.name + " " + word +
                         (output.empty() ? "" : " [" + output + "]"));
        return {};
    }
    verdict::Result<bool> run_end(const verdict::RunCounters& counters) override {
        events.push_back("end");
        return counters.failed == 0;
    }
};

// The default of 60 seconds is well above what the cases here take, so timeout events appear only
// in tests that pass a shorter time.
std::vector<std::string> run(const std::vector<verdict::Case>& cases, std::uint64_t workers,
                             verdict::Duration long_running_after = 60s) {
    RecordingReporter reporter;
    selftest::CapturedStderr quiet;
    auto const verdict = verdict::run_with_reporter(verdict::RunnerOptions{}, cases, reporter,
                                                    workers, {long_running_after});
    // Only says that the run and its reporting worked. It holds for runs with failed cases too, so
    // those have to be checked through the events.
    EXPECT_TRUE(verdict.ok());
    return reporter.events;
}

TEST(RunLoop, WarnsOnceAboutACaseStillRunningWithSeveralWorkersOnly) {
    std::vector<verdict::Case> const cases = {
        verdict::test("quick", [] {}),
        verdict::test("slow", [] { std::this_thread::sleep_for(300ms); }),
    };
    // The slow case sleeps six times the 50ms limit, which leaves room for a late check, yet the
    // warning must come exactly once.
    auto const several = run(cases, 2, 50ms);
    EXPECT_EQ(std::count(several.begin(), several.end(), "timeout slow"), 1)
        << ::testing::PrintToString(several);
    EXPECT_EQ(std::count(several.begin(), several.end(), "timeout quick"), 0);
    auto const warned = std::find(several.begin(), several.end(), "timeout slow");
    auto const result = std::find(several.begin(), several.end(), "result slow ok");
    EXPECT_LT(warned, result) << "the warning comes while the case runs";

    // The same case is just as far past the limit, but with a single worker no warning is given.
    auto const one = run(cases, 1, 50ms);
    EXPECT_EQ(std::count(one.begin(), one.end(), "timeout slow"), 0);
}

TEST(RunLoop, ResultsComeInCompletionOrderWithAtMostNRunning) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> short_ones_done{0};
    auto const enter = [&] {
        int const now = ++running;
        most = std::max(most.load(), now);
    };
    auto const short_one = [&] {
        enter();
        std::this_thread::sleep_for(10ms);
        --running;
        // Counted inside the case body, so the count can reach three before the last short case's
        // result has been reported.
        ++short_ones_done;
    };
    // The first case to start ends only after the other three (or, should they never run beside
    // it, after ten seconds), however slow the machine is.
    auto const late_one = [&] {
        // Waiting for the other three makes the completion order certain without relying on sleep
        // times. The ten seconds only keep the test from hanging if the others never get to run.
        enter();
        auto const give_up = std::chrono::steady_clock::now() + 10s;
        while (short_ones_done < 3 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        --running;
    };
    std::vector<verdict::Case> const cases = {
        verdict::test("a_late", late_one),
        verdict::test("b_early", short_one),
        verdict::test("c", short_one),
        verdict::test("d", short_one),
    };
    auto const events = run(cases, 2);
    // An event that is missing gives the size of the list, which is larger than any real position.
    auto const at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    EXPECT_EQ(events.front(), "run 4");
    // Both workers are filled before a result is awaited, so two starts come first. The late case
    // cannot end yet, so the next event must be the result of b_early.
    EXPECT_EQ(events[1], "start a_late");
    EXPECT_EQ(events[2], "start b_early");
    EXPECT_EQ(events[3], "result b_early ok") << ::testing::PrintToString(events);
    // With one worker held by the late case, d can start only once c is finished, and the late
    // case waits for d. The result of d is not compared, as it may be reported on either side of
    // the late one.
    EXPECT_LT(at("result c ok"), at("result a_late ok")) << ::testing::PrintToString(events);
    // The check above would also pass if the late result were missing, so its presence is checked
    // separately.
    EXPECT_LT(at("result a_late ok"), std::ssize(events)) << ::testing::PrintToString(events);
    EXPECT_EQ(short_ones_done.load(), 3);
    EXPECT_LE(most.load(), 2);
}

TEST(RunLoop, LongCasesEachRunOnAFreshThreadOfTheirOwnStartedAndReportedInOrder) {
    // Busy cases, many more than the workers: each still has a thread of its own, and the
    // events keep their order.
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> reused{0};
    std::vector<verdict::Case> cases;
    for (int i = 0; i < 60; ++i) {
        // Counting from 100 gives all names the same width, case_100 to case_159, which the fixed
        // eight-character cut below depends on.
        cases.push_back(verdict::test("case_" + std::to_string(100 + i), [&] {
            // Starts at zero on every new thread, so a count other than one means that an earlier
            // case ran on this same thread.
            thread_local int cases_on_this_thread = 0;
            if (++cases_on_this_thread != 1) {
                ++reused;
            }
            int const now = ++running;
            most = std::max(most.load(), now);
            // Spins on the thread's own processor time instead of sleeping, so each case does a
            // full millisecond of work even when the machine is loaded.
            auto const until = verdict::platform::thread_cpu_time() + 1ms;
            while (verdict::platform::thread_cpu_time() < until) {
            }
            --running;
            // The printed name ends up in the result event and shows on which thread the case ran.
            std::cout << verdict::current_thread_name();
        }));
    }
    auto const events = run(cases, 4);
    EXPECT_EQ(reused.load(), 0);
    EXPECT_LE(most.load(), 4);
    std::set<std::string> started;
    int unreported = 0;
    for (auto const& event : events) {
        if (event.rfind("start ", 0) == 0) {
            started.insert(event.substr(6));
            // Counts cases started but not yet reported, which must not exceed the four workers
            // either.
            EXPECT_LE(++unreported, 4) << ::testing::PrintToString(events);
        } else if (event.rfind("result ", 0) == 0) {
            std::string const name = event.substr(7, 8);
            EXPECT_EQ(started.count(name), 1u) << name << " reported before its start";
            // The name in brackets was printed by the case itself, so a match shows both that it
            // ran on a thread named after it and that its output was not mixed with another's.
            EXPECT_EQ(event, "result " + name + " ok [" + name + "]");
            --unreported;
        }
    }
    // A set holds each name once, so 60 means that every case was started, not merely that there
    // were 60 start events.
    EXPECT_EQ(started.size(), 60u);
    EXPECT_EQ(unreported, 0);
    EXPECT_EQ(events.back(), "end");
}

TEST(RunLoop, CasesRefusedAThreadMidRunRunOnTheRunLoopsThread) {
    // A long run makes its case threads on threads of its own; the first few starts (those
    // threads, then some cases) succeed and every later one meets the thread limit.
    std::vector<verdict::Case> cases;
    for (int i = 0; i < 40; ++i) {
        cases.push_back(verdict::test("case_" + std::to_string(100 + i),
                                      [] { std::cout << verdict::current_thread_name(); }));
    }
    // Has to be armed before the run and disarmed right after it, as the fault applies to the
    // whole process and would otherwise refuse threads to later tests.
    verdict::platform::faults::arm(
        verdict::platform::faults::Point::ThreadStart,
        verdict::custom_error(verdict::IoErrorKind::WouldBlock, "Resource temporarily unavailable"),
        8);
    auto const events = run(cases, 4);
    verdict::platform::faults::disarm_all();
    // The run loop works on the thread that called it, which is this one, so a case that got no
    // thread of its own prints this name.
    std::string const loop_thread = verdict::current_thread_name();
    int on_own = 0;
    int on_loop = 0;
    for (auto const& event : events) {
        if (event.rfind("result ", 0) != 0) {
            continue;
        }
        std::string const name = event.substr(7, 8);
        if (event == "result " + name + " ok [" + name + "]") {
            ++on_own;
        } else {
            EXPECT_EQ(event, "result " + name + " ok [" + loop_thread + "]");
            ++on_loop;
        }
    }
    // A refused thread must not lose a case: all 40 have a result, wherever they ran.
    EXPECT_EQ(on_own + on_loop, 40) << ::testing::PrintToString(events);
    // Proves that the limit was really met; without it the test would pass even if no start had
    // been refused.
    EXPECT_GT(on_loop, 0);
    EXPECT_EQ(events.back(), "end");
}

TEST(RunLoop, WorkersAreNamedAfterTheirCaseAndCaptureTheirOutput) {
    std::vector<verdict::Case> const cases = {
        verdict::test("named case", [] { std::cout << verdict::current_thread_name(); }),
    };
    auto const events = run(cases, 1);
    EXPECT_EQ(events[2], "result named case ok [named case]");
}

TEST(RunLoop, AThreadFailingAfterItsPassingResultFailsTheCase) {
    std::vector<verdict::Case> const cases = {
        verdict::test(
            "late_failure",
            [] { verdict::on_thread_exit([] { VERDICT_ASSERT(false, "while ending"); }); }),
        verdict::test("late_failure_of_a_failed_case",
                      []() -> verdict::EntryOutcome {
                          verdict::on_thread_exit([] { VERDICT_ASSERT(false, "while ending"); });
                          return "failed already";
                      }),
    };
    auto const events = run(cases, 1);
    // The late failure's report goes with the case's output.
    EXPECT_EQ(events[2].rfind("result late_failure failed: panicked after reporting success [\n"
                              "thread 'late_failure' (",
                              0),
              0u)
        << events[2];
    EXPECT_NE(events[2].find(":\nwhile ending\n"), std::string::npos) << events[2];
    // Its returned text is reported like a failed check's, at the case's declared position.
    EXPECT_EQ(events[4].rfind("result late_failure_of_a_failed_case not ok [\nthread "
                              "'late_failure_of_a_failed_case' (",
                              0),
              0u)
        << events[4];
    // Fixes the order of the two reports: the returned text first, then a blank line, then the
    // late failure. The outcome stays the plain "not ok", without the message about reporting
    // success.
    EXPECT_NE(events[4].find(":\nfailed already\n\nthread 'late_failure_of_a_failed_case' ("),
              std::string::npos)
        << events[4];
    EXPECT_NE(events[4].find(":\nwhile ending\n"), std::string::npos) << events[4];
}

// A writer whose run end shows no captured output, and what its counters still held then.
class OutputlessReporter : public RecordingReporter {
public:
    std::size_t held_at_end = 0;
    // Asks for neither kind of captured output at the end, which allows the run to drop the text
    // early.
    EndOutputs outputs_at_end(bool) const override { return {false, false}; }
    verdict::Result<bool> run_end(const verdict::RunCounters& counters) override {
        // Adds up the output still stored with passed and failed cases; zero means that every
        // stored text is empty.
        for (auto const* list : {&counters.successes, &counters.failures}) {
            for (auto const& entry : *list) {
                held_at_end += entry.output.size();
            }
        }
        return RecordingReporter::run_end(counters);
    }
};

TEST(RunLoop, OutputNoReportShowsAtTheEndIsNotKeptUntilThen) {
    std::vector<verdict::Case> const cases = {
        verdict::test("prints", [] { std::cout << std::string(1000, 'p'); }),
        verdict::test("prints_and_fails",
                      [] {
                          // The failing case puts an entry in the failures list as well, so both
                          // lists are covered by the sum.
                          std::cout << std::string(1000, 'f');
                          VERDICT_ASSERT(false, "failed");
                      }),
    };
    OutputlessReporter reporter;
    selftest::CapturedStderr quiet;
    // The helper above makes its own reporter and returns only the events, so the run is started
    // directly here to keep held_at_end readable.
    ASSERT_TRUE(verdict::run_with_reporter(verdict::RunnerOptions{}, cases, reporter, 1, {}).ok());
    EXPECT_EQ(reporter.held_at_end, 0u);
    // Each result still carried its output when it was reported.
    EXPECT_EQ(reporter.events[2], "result prints ok [" + std::string(1000, 'p') + "]");
}

// Builds the ending of a case that failed with this payload. A default CaseEnding, written {}
// below, stands for a case that returned normally.
CaseEnding failure(std::any payload) {
    return {true, std::move(payload)};
}

TEST(JudgeOutcome, FollowsTheExpectedFailure) {
    CaseDescriptor plain;
    plain.source_path = "src/x.cpp";
    plain.start_line = 7;
    plain.start_col = 4;
    CaseDescriptor any = plain;
    any.expected_failure = {ExpectedFailure::Kind::Any, {}};
    CaseDescriptor boom = plain;
    boom.expected_failure = {ExpectedFailure::Kind::WithMessage, "boom"};

    // Passing no time options and no duration keeps time limits out of the judgement.
    auto const judged = [](const CaseDescriptor& d, const CaseEnding& ending) {
        return verdict::judge_outcome(d, ending, std::nullopt, std::nullopt);
    };
    // Outcomes without a message give a placeholder, so a wrong kind of outcome shows up as a text
    // mismatch instead of a null access.
    auto const message = [&](const CaseDescriptor& d, const CaseEnding& ending) {
        auto const outcome = judged(d, ending);
        auto const* failed = std::get_if<verdict::FailedWithMessage>(&outcome);
        return failed ? failed->message : std::string("(no message)");
    };

    EXPECT_TRUE(std::holds_alternative<verdict::Passed>(judged(plain, {})));
    EXPECT_TRUE(std::holds_alternative<verdict::Failed>(judged(plain, failure(std::string("x")))));
    EXPECT_TRUE(std::holds_alternative<verdict::Passed>(judged(any, failure(42))));
    // The expected text needs to occur somewhere in the message, not to equal it.
    EXPECT_TRUE(std::holds_alternative<verdict::Passed>(
        judged(boom, failure(std::string("it went boom here")))));
    EXPECT_EQ(message(boom, failure(std::string("bang"))),
              "panic did not contain expected string\n      panic message: \"bang\"\n expected "
              "substring: \"boom\"");
    EXPECT_EQ(message(boom, failure(42)), "expected panic with string value,\n found non-string "
                                          "value: `int`\n     expected substring: \"boom\"");
    // A payload of this type is described by the name it carries, where the plain 42 above is
    // described by its own type, int.
    EXPECT_EQ(message(boom, failure(verdict::NonTextPayload{"my::Error"})),
              "expected panic with string value,\n found non-string value: `my::Error`\n     "
              "expected substring: \"boom\"");
    EXPECT_EQ(message(any, {}), "test did not panic as expected at src/x.cpp:7:4");
    // Without a source path there is no position to show, so the message ends before " at",
    // although line and column are still set.
    CaseDescriptor nowhere = any;
    nowhere.source_path.clear();
    EXPECT_EQ(message(nowhere, {}), "test did not panic as expected");
    // The comparison is case-sensitive, so "Boom" does not satisfy "boom". The first 37 characters
    // are exactly the opening phrase, without the details after it.
    EXPECT_EQ(message(boom, failure(std::string("Boom"))).substr(0, 37),
              "panic did not contain expected string");
}

TEST(JudgeOutcome, OnlyAPassingCaseCanExceedItsTimeLimit) {
    verdict::TimeOptions ensure;
    ensure.fail_on_excess = true;
    CaseDescriptor integration;
    auto const judged = [&](const CaseEnding& ending, verdict::Duration time, bool fail) {
        // Works on a copy, so the flag of one call does not carry over into the next.
        auto options = ensure;
        options.fail_on_excess = fail;
        return verdict::judge_outcome(integration, ending, options, time);
    };
    EXPECT_TRUE(std::holds_alternative<verdict::TimeLimitExceeded>(judged({}, 1200ms, true)));
    // The limit is inclusive: exactly 1000ms already counts as exceeded. The 700ms below is past
    // the 500ms warn time, which alone does not fail a case.
    EXPECT_TRUE(std::holds_alternative<verdict::TimeLimitExceeded>(judged({}, 1000ms, true)));
    EXPECT_TRUE(std::holds_alternative<verdict::Passed>(judged({}, 700ms, true)));
    EXPECT_TRUE(std::holds_alternative<verdict::Passed>(judged({}, 5s, false)));
    // A case that failed by itself keeps that outcome even when it is far past the limit, so the
    // real failure is not hidden behind the time.
    EXPECT_TRUE(
        std::holds_alternative<verdict::Failed>(judged(failure(std::string("x")), 5s, true)));
}

} // namespace
