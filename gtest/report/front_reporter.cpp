/*
 * Turns the events of a run loop into records, listener calls, console text and an XML document.
 * run_start notes the clocks; case_result updates the plan's test and suite, tells the listeners
 * and writes the test's block; run_end and run_interrupted both close through finish, which acts
 * once. The plan is the shared state, so a failure has to be in its records before text or the
 * final result is taken from them.
 */
#include "gtest/report/front_reporter.hpp"

#include "runner/platform/files.hpp"
#include "runner/report/report_file.hpp"
#include "gtest/report/listeners.hpp"
#include "gtest/report/xml.hpp"

#include <variant>

namespace verdict::gtest {

// Keeps a reference to the plan and pointers to its tests, so the plan has to outlive the reporter
// and its tests must stay in place. When two tests share a full name, emplace keeps the first.
FrontReporter::FrontReporter(Plan& plan, ConsoleStyle style, Iteration iteration,
                             std::optional<std::string> xml_path,
                             std::function<void()> before_summary)
    : plan_(plan), style_(style), iteration_(iteration), xml_path_(std::move(xml_path)),
      before_summary_(std::move(before_summary)) {
    for (auto& test : plan_.tests) {
        by_name_.emplace(test.full_name, &test);
    }
}

Result<void> FrontReporter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    // The head is the caller's, written before the environments' set-ups.
    started_ = std::chrono::system_clock::now();
    // The steady clock measures the run's length, which a change of the system time must not
    // disturb.
    clock_start_ = std::chrono::steady_clock::now();
    return {};
}

// Null for a name the plan does not hold; the callers pass over such a case without an error.
PlannedTest* FrontReporter::test_named(const std::string& name) {
    auto const found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : found->second;
}

// With no file and line -1 the part reads as "unknown file". The wait for the record's lock is
// bounded, as a thread may still hold it when a run crashes.
void FrontReporter::fail_by_runner(PlannedTest& test, const std::string& why) {
    test.record.add_within(Part{testing::TestPartResult::kFatalFailure, {}, -1, why},
                           std::chrono::milliseconds(100));
}

Result<void> FrontReporter::case_result(const CaseDescriptor& descriptor,
                                        const CaseOutcome& outcome,
                                        std::optional<Duration> exec_time,
                                        const CapturedOutput& output, const RunCounters&) {
    PlannedTest* const test = test_named(descriptor.name);
    if (test == nullptr) {
        return {};
    }
    std::string shown = output;
    // Failures found by the runner are recorded and also added to the text, so the block says why
    // the test failed.
    if (auto const* message = std::get_if<FailedWithMessage>(&outcome)) {
        fail_by_runner(*test, message->message);
        shown += "unknown file: Failure\n" + message->message + "\n";
    } else if (std::holds_alternative<TimeLimitExceeded>(outcome)) {
        fail_by_runner(*test, "the test reached its time limit");
        shown += "unknown file: Failure\nthe test reached its time limit\n";
    } else if (auto const* failed = std::get_if<Failed>(&outcome);
               failed != nullptr && !test->record.failed()) {
        // A failure the front's checks did not record: verdict's own report, in the output.
        std::string why;
        // The reports are joined without a separator, and only when no check recorded a failure,
        // so one failure is not recorded twice.
        for (auto const& report : failed->reports) {
            why += report;
        }
        fail_by_runner(*test, why.empty() ? "the test failed" : why);
    }
    auto const elapsed = exec_time.value_or(Duration{});
    // Fractions are cut: 1.9 ms becomes 1, and two such tests add 2 ms to the suite. A missing
    // execution time counts as zero.
    test->elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    // Worked back from the moment the result arrives: a 250 ms test reported at 10:00:01.000 gets
    // 10:00:00.750.
    test->started = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
    test->reported = true;
    PlannedSuite& suite = plan_.suites[test->suite];
    if (suite.reported == 0) {
        suite.started = test->started;
    }
    // Raised before tell_test and console_test_block, which both read 1 as the suite's first test
    // and run_count as its last.
    ++suite.reported;
    suite.elapsed_ms += test->elapsed_ms;
    // Listeners come before the block, so a failure their checks add to the record still shows in
    // the printed verdict.
    tell_test(*test, suite);
    if (!console_listening()) {
        return {};
    }
    return platform::write_all(platform::StdStream::Out,
                               console_test_block(plan_, *test, shown, style_));
}

void FrontReporter::tell_test(PlannedTest& test, PlannedSuite& suite) {
    auto const* unit = testing::UnitTest::GetInstance();
    auto const* registered = unit->GetTestSuite(static_cast<int>(suite.registered_index));
    // What a listener's checks find goes to the test it is told of.
    RecordScope const scope(test.record, listener_scope, test.info);
    if (suite.reported == 1) {
        tell_listeners([&](testing::TestEventListener& listener) {
            listener.OnTestSuiteStart(*registered);
            listener.OnTestCaseStart(*registered);
        });
    }
    tell_listeners([&](testing::TestEventListener& listener) { listener.OnTestStart(*test.info); });
    // The loop walks a copy: a part a listener adds during it is not told here, while one added in
    // OnTestStart is. If the lock stays held, the parts go untold but the end events still follow.
    if (auto const parts = test.record.parts_within(std::chrono::milliseconds(100))) {
        for (auto const& part : *parts) {
            // GoogleTest marks an unknown file by a null pointer, not by an empty name.
            testing::TestPartResult const result(part.type,
                                                 part.file.empty() ? nullptr : part.file.c_str(),
                                                 part.line, part.message.c_str());
            tell_listeners(
                [&](testing::TestEventListener& listener) { listener.OnTestPartResult(result); });
        }
    }
    tell_listeners_reversed(
        [&](testing::TestEventListener& listener) { listener.OnTestEnd(*test.info); });
    if (suite.reported == suite.run_count) {
        tell_listeners_reversed([&](testing::TestEventListener& listener) {
            listener.OnTestSuiteEnd(*registered);
            listener.OnTestCaseEnd(*registered);
        });
    }
}

// Skips do not count against the run, and tests that do not run are passed over.
bool FrontReporter::passed() const {
    bool passed = !failed_outside_tests() && !plan_.environments.failed();
    for (auto const& test : plan_.tests) {
        passed = passed && !(test.runs && test.record.failed());
    }
    for (auto const& suite : plan_.suites) {
        passed = passed && !suite.hooks.failed();
    }
    return passed;
}

Result<void> FrontReporter::finish(std::uint64_t elapsed_ms, bool whole_run) {
    if (finished_) {
        return {};
    }
    // Set before the first write, so a finish that returned an error is not begun again by a later
    // call.
    finished_ = true;
    bool const console = console_listening();
    if (console && iteration_.tears_down) {
        if (auto written =
                platform::write_all(platform::StdStream::Out, console_tear_down_line(style_));
            !written) {
            return written;
        }
    }
    auto* const unit = testing::UnitTest::GetInstance();
    // Listeners and before_summary_ may run user code, which must not happen after a crash or an
    // interruption.
    if (whole_run && iteration_.tears_down) {
        tell_listeners([&](testing::TestEventListener& listener) {
            listener.OnEnvironmentsTearDownStart(*unit);
        });
        if (before_summary_) {
            before_summary_();
        }
        tell_listeners_reversed([&](testing::TestEventListener& listener) {
            listener.OnEnvironmentsTearDownEnd(*unit);
        });
    }
    // Judged after before_summary_, so failures it records still count, and before
    // OnTestIterationEnd, where a listener can ask the unit for the result.
    unit->set_passed(passed());
    if (xml_path_ && xml_listening()) {
        auto file = ReportFile::create(*xml_path_);
        if (!file) {
            return std::move(file).error();
        }
        // An error here returns at once, before the summary and the iteration's end.
        if (auto written = file.value().write(xml_document(plan_, started_, elapsed_ms));
            !written) {
            return written;
        }
    }
    if (console) {
        if (auto written = platform::write_all(platform::StdStream::Out,
                                               console_summary(plan_, elapsed_ms, style_));
            !written) {
            return written;
        }
    }
    if (whole_run) {
        // One pass gives both events, so a listener gets its program end straight after its
        // iteration end, before the next listener hears of either.
        tell_listeners_reversed([&](testing::TestEventListener& listener) {
            listener.OnTestIterationEnd(*unit, iteration_.index);
            if (iteration_.ends_program) {
                listener.OnTestProgramEnd(*unit);
            }
        });
    }
    return {};
}

// If cases_not_run came earlier, ended_early_ makes finish leave the listeners alone. A write
// error is returned in place of the result.
Result<bool> FrontReporter::run_end(const RunCounters&) {
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clock_start_);
    if (auto written = finish(static_cast<std::uint64_t>(elapsed.count()), !ended_early_);
        !written) {
        return std::move(written).error();
    }
    return passed();
}

Result<void> FrontReporter::cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                          const std::string& reason) {
    // Told only when a crash or an exit ends the run: no user code runs after it.
    ended_early_ = true;
    for (auto const* descriptor : cases) {
        // These tests get no block; the failure recorded here puts them in the summary's failed
        // list, where they would otherwise count as passed.
        if (PlannedTest* const test = test_named(descriptor->name)) {
            fail_by_runner(*test, "the test did not run: " + reason);
        }
    }
    return {};
}

Result<void> FrontReporter::run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                            const std::vector<const CaseDescriptor*>& not_run,
                                            const std::string& cause, const RunCounters&) {
    for (auto const* descriptor : running) {
        if (PlannedTest* const test = test_named(descriptor->name)) {
            fail_by_runner(*test, "the run was interrupted while the test ran: " + cause);
        }
    }
    // Also sets ended_early_, even when `not_run` is empty. The reasons nest: "the test did not
    // run: the run was interrupted: " and then the cause.
    if (auto marked = cases_not_run(not_run, "the run was interrupted: " + cause); !marked) {
        return marked;
    }
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clock_start_);
    // Comes after the marking above, since the document and the summary are built from those
    // records.
    return finish(static_cast<std::uint64_t>(elapsed.count()), false);
}

} // namespace verdict::gtest
